/*
 * Puts a media engine behind a widget that shows the picture and reports playback as plain
 * numbers. Commands go straight to the engine and its signals come back re-emitted, so the control
 * itself remembers only the file name, the background colour and the view. The view appears once
 * the player's core runs, and is placed again whenever the control is resized or the engine
 * reports a new layout. Both constructors end in the same setup; they differ only in who owns the
 * engine.
 */
#include "MediaPlayerControl.h"

#include "MediaEngine.h"
#include "MpvPlayer.h"
#include "VideoView.h"

#include <algorithm>
#include <QMouseEvent>
#include <QPalette>
#include <QPointer>
#include <QResizeEvent>

// The help key needs nothing here: the player shows no help of its own on this platform.

namespace tavimo {

namespace {

constexpr int kSilence = -10000;

} // namespace

struct MediaPlayerControl::Private
{
    // Stays null when the caller supplied the engine, so destroying the control then leaves that
    // engine alone.
    std::unique_ptr<MediaEngine> ownEngine;
    MediaEngine* engine = nullptr;
    QPointer<VideoView> view;
    QString fileName;
    QColor background = Qt::black;

    void layoutView(const MediaPlayerControl* q);
};

// Height follows from width: a 640 x 480 video in an 800 x 400 control gives h = 600 and y = -100,
// cutting 100 pixels off the top and bottom.
void MediaPlayerControl::Private::layoutView(const MediaPlayerControl* q)
{
    if (!view)
        return;
    // The picture spans the full width at its native ratio, centred; a taller picture is cut at
    // top and bottom by the control's bounds.
    const QSize native(q->ImageSourceWidth(), q->ImageSourceHeight());
    const QRect area = q->rect();
    // Without a known size there is no ratio to divide by, so the view simply covers the control.
    if (native.width() <= 0 || native.height() <= 0 || area.width() <= 0) {
        view->setGeometry(area);
        return;
    }
    const int h = qRound(double(area.width()) * native.height() / native.width());
    view->setGeometry(0, (area.height() - h) / 2, area.width(), h);
}

MediaPlayerControl::MediaPlayerControl(QWidget* parent, bool headless)
    : MediaPlayerControl(*new MediaEngine(headless ? MpvPlayer::Video::None : MpvPlayer::Video::Render),
                         parent)
{
    // The delegated constructor creates d, so ownership can be taken only here, after it has run.
    d->ownEngine.reset(d->engine);
}

MediaPlayerControl::MediaPlayerControl(MediaEngine& engine, QWidget* parent)
    : QWidget(parent), d(std::make_unique<Private>())
{
    d->engine = &engine;
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
    // No view exists yet, so this sets only the palette; createView() passes the stored colour on.
    setBackgroundColor(d->background);
    if (engine.player().video() == MpvPlayer::Video::Render) {
        // The view and its render context come with the player's core, which starts with the
        // first medium this engine plays: an engine the run never needs costs neither.
        if (engine.player().isStarted())
            createView();
        else
            connect(&engine.player(), &MpvPlayer::coreStarted, this, [this] { createView(); });
    }

    connect(&engine, &MediaEngine::layoutChanged, this, [this] { d->layoutView(this); });
    connect(&engine, &MediaEngine::newStream, this, &MediaPlayerControl::NewStream);
    connect(&engine, &MediaEngine::openComplete, this, &MediaPlayerControl::OpenComplete);
    connect(&engine, &MediaEngine::playStateChanged, this,
            [this](MediaPlayState from, MediaPlayState to) { emit PlayStateChange(int(from), int(to)); });
    connect(&engine, &MediaEngine::readyStateChanged, this,
            [this](MediaReadyState state) { emit ReadyStateChange(int(state)); });
}

// Returns early when a view exists, so a repeated coreStarted cannot make a second one. The
// explicit show() is needed because a child added to a visible widget stays hidden.
void MediaPlayerControl::createView()
{
    if (d->view)
        return;
    d->view = VideoView::create(d->engine->player(), this);
    d->view->setKeepAspect(true);
    d->view->setBackgroundColor(d->background);
    d->layoutView(this);
    d->view->show();
}

MediaPlayerControl::~MediaPlayerControl()
{
    // The view's render context must go before the player it belongs to.
    d->engine->disconnect(this);
    // Left to QWidget's own child cleanup, the view would go only after d and any engine owned
    // there.
    delete d->view.data();
}

// Only stores the name; what is playing is unaffected until Open() hands it to the engine.
void MediaPlayerControl::setFileName(const QString& path)
{
    d->fileName = path;
}

QString MediaPlayerControl::FileName() const
{
    return d->fileName;
}

void MediaPlayerControl::Open()
{
    d->engine->open({d->fileName});
}

void MediaPlayerControl::Play()
{
    d->engine->play();
}

void MediaPlayerControl::Pause()
{
    d->engine->pause();
}

void MediaPlayerControl::Stop()
{
    d->engine->stop();
}

double MediaPlayerControl::CurrentPosition() const
{
    return d->engine->position();
}

void MediaPlayerControl::setCurrentPosition(double seconds)
{
    d->engine->seek(seconds);
}

double MediaPlayerControl::Duration() const
{
    return d->engine->duration();
}

// An invalid QSize has sides of -1, which are reported as 0.
int MediaPlayerControl::ImageSourceWidth() const
{
    return std::max(d->engine->videoSize().width(), 0);
}

int MediaPlayerControl::ImageSourceHeight() const
{
    return std::max(d->engine->videoSize().height(), 0);
}

int MediaPlayerControl::Volume() const
{
    return d->engine->volume() * 100 + kSilence;
}

// Clamps first, then divides with truncation: -2550 becomes 7450 / 100 = 74 percent, which
// Volume() reads back as -2600.
void MediaPlayerControl::setVolume(int volume)
{
    d->engine->setVolume((std::clamp(volume, kSilence, 0) - kSilence) / 100);
}

bool MediaPlayerControl::Mute() const
{
    return d->engine->muted();
}

void MediaPlayerControl::setMute(bool mute)
{
    d->engine->setMute(mute);
}

void MediaPlayerControl::setBackgroundColor(const QColor& colour)
{
    d->background = colour;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, colour);
    setPalette(pal);
    if (d->view)
        d->view->setBackgroundColor(colour);
}

int MediaPlayerControl::openState() const
{
    return int(d->engine->openState());
}

int MediaPlayerControl::playState() const
{
    return int(d->engine->playState());
}

void MediaPlayerControl::captureFrame(std::function<void(QImage)> done)
{
    d->engine->captureFrame(std::move(done));
}

MediaEngine& MediaPlayerControl::engine()
{
    return *d->engine;
}

MpvPlayer& MediaPlayerControl::player()
{
    return d->engine->player();
}

// Also null while a rendering player's core has not started.
VideoView* MediaPlayerControl::view() const
{
    return d->view.data();
}

// Accepting keeps the event from the parent widget. Qt sends a release after the double-click too,
// so DblClick comes before the second MouseUp.
void MediaPlayerControl::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    emit DblClick();
}

void MediaPlayerControl::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    const QPoint pos = event->position().toPoint();
    emit MouseUp(event->button(), event->modifiers(), pos.x(), pos.y());
}

// A change of height alone moves the picture without scaling it.
void MediaPlayerControl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    d->layoutView(this);
}

} // namespace tavimo
