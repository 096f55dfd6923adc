/*
 * Puts an FlvEngine behind a widget: calls are forwarded to the engine, and its fsCommand signal
 * comes out as FSCommand. The picture is a child view that exists only for a rendering player
 * whose core has started, so until then view() is null and code that touches it tests the pointer.
 * Colour and size set earlier are not lost, because createView() reads them from the palette and
 * the rectangle.
 */
#include "FlashPlayerControl.h"

#include "FlvEngine.h"
#include "FlvMovie.h"
#include "MpvPlayer.h"
#include "VideoView.h"

#include <QResizeEvent>

namespace tavimo {

struct FlashPlayerControl::Private
{
    std::unique_ptr<FlvEngine> ownEngine;
    FlvEngine* engine = nullptr;
    VideoView* view = nullptr;
};

FlashPlayerControl::FlashPlayerControl(QWidget* parent, bool headless)
    : FlashPlayerControl(*new FlvEngine(headless ? MpvPlayer::Video::None : MpvPlayer::Video::Render), parent)
{
    // Ownership is taken here because d exists only once the delegated constructor has run.
    d->ownEngine.reset(d->engine);
}

FlashPlayerControl::FlashPlayerControl(FlvEngine& engine, QWidget* parent)
    : QWidget(parent), d(std::make_unique<Private>())
{
    d->engine = &engine;
    if (engine.player().video() == MpvPlayer::Video::Render) {
        // The view and its render context come with the player's core, which starts with the
        // first medium: a control that never shows one costs neither.
        if (engine.player().isStarted())
            createView();
        else
            connect(&engine.player(), &MpvPlayer::coreStarted, this, [this] { createView(); });
    }
    connect(&engine, &FlvEngine::fsCommand, this, &FlashPlayerControl::FSCommand);
    setAutoFillBackground(true);
}

void FlashPlayerControl::createView()
{
    // Keeps a repeated coreStarted from making a second view.
    if (d->view)
        return;
    d->view = VideoView::create(d->engine->player(), this);
    // The control's size alone decides the picture's shape.
    d->view->setKeepAspect(false);
    d->view->setBackgroundColor(palette().color(QPalette::Window));
    d->view->setGeometry(rect());
    d->view->show();
}

// Left to QWidget, the child view would be deleted after the members, when an owned engine and its
// player are already gone.
FlashPlayerControl::~FlashPlayerControl()
{
    // The view draws the engine's player: it goes first.
    delete d->view;
}

void FlashPlayerControl::LoadMovie()
{
    d->engine->loadMovie();
}

QString FlashPlayerControl::CallFunction(const QString& request)
{
    return d->engine->invoke(request);
}

void FlashPlayerControl::setBackgroundColor(const QColor& colour)
{
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colour);
    // Stored in the palette too, so a view created later starts with this colour.
    setPalette(palette);
    if (d->view)
        d->view->setBackgroundColor(colour);
}

void FlashPlayerControl::setGlobalVolume(int percent)
{
    d->engine->setVolume(percent);
}

void FlashPlayerControl::setGlobalSound(bool on)
{
    d->engine->setMute(!on);
}

FlvEngine& FlashPlayerControl::engine()
{
    return *d->engine;
}

MpvPlayer& FlashPlayerControl::player()
{
    return d->engine->player();
}

FlvMovie& FlashPlayerControl::movie()
{
    return d->engine->movie();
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
