#include "FlashPlayerControl.h"

#include "FlvMovie.h"
#include "MpvPlayer.h"
#include "VideoView.h"

#include <QResizeEvent>

namespace tavimo {

struct FlashPlayerControl::Private
{
    MpvPlayer* player = nullptr;
    VideoView* view = nullptr;
    FlvMovie* movie = nullptr;
};

FlashPlayerControl::FlashPlayerControl(QWidget* parent, bool headless)
    : QWidget(parent), d(std::make_unique<Private>())
{
    d->player = new MpvPlayer(headless ? MpvPlayer::Video::None : MpvPlayer::Video::Render, this);
    if (!headless) {
        d->view = VideoView::create(*d->player, this);
        // The control's size alone decides the picture's shape.
        d->view->setKeepAspect(false);
        d->view->setGeometry(rect());
    }
    d->movie = new FlvMovie(*d->player, this);
    connect(d->movie, &FlvMovie::fsCommand, this, &FlashPlayerControl::FSCommand);
    setAutoFillBackground(true);
}

FlashPlayerControl::~FlashPlayerControl()
{
    // The movie listens to the player and the view draws it: both go before the player.
    delete d->movie;
    delete d->view;
    delete d->player;
}

void FlashPlayerControl::LoadMovie()
{
    d->movie->load();
}

QString FlashPlayerControl::CallFunction(const QString& request)
{
    return d->movie->callFunction(request);
}

void FlashPlayerControl::setBackgroundColor(const QColor& colour)
{
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colour);
    setPalette(palette);
    if (d->view)
        d->view->setBackgroundColor(colour);
}

void FlashPlayerControl::setGlobalVolume(int percent)
{
    d->player->setVolume(percent);
}

void FlashPlayerControl::setGlobalSound(bool on)
{
    d->player->setMute(!on);
}

MpvPlayer& FlashPlayerControl::player()
{
    return *d->player;
}

FlvMovie& FlashPlayerControl::movie()
{
    return *d->movie;
}

VideoView* FlashPlayerControl::view() const
{
    return d->view;
}

void FlashPlayerControl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (d->view)
        d->view->setGeometry(rect());
}

} // namespace tavimo
