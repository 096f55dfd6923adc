#include "MediaPlayerControl.h"

#include "MpvPlayer.h"
#include "VideoView.h"

#include <algorithm>
#include <mpv/client.h>
#include <optional>
#include <QMouseEvent>
#include <QPalette>
#include <QPointer>
#include <QResizeEvent>

// Life of one open, as reported to the host:
//   Open()                      ready state 0, play state -> 0 if something played
//   start-file                  ready state 1
//   first playback-restart      ready states 3 and 4, open state 6, OpenComplete, NewStream, play state 2
//   eof-reached                 play state 2 -> 0; the file stays open (keep-open), paused at its end
// Duration and picture size are read from libmpv when the open completes (observed properties can
// arrive after the event), then follow the observed values.
// A file whose container opens but whose video cannot be decoded ends with an error after
// file-loaded; it is reported as ready state 0 and loaded again without video, and its first
// playback-restart (or the failure of that second load) reports ready state 4: the trail 0, 1, 0, 4
// that makes the host ask about the codec. A file that cannot be opened at all reports 0, 1, 0 and
// never completes its open.
//
// The player reports the events of its latest load only; events before that load's start-file
// are ignored here as well, as they can only concern the file being replaced.
//
// The help key needs nothing here: the player shows no help of its own on this platform.

namespace tavimo {

namespace {

// Options of every load: keep the file open at its end, so that it can be sought back and played
// again. The pause at the end is this control's own: libmpv's comes a little later and would race
// with a seek the host makes at once.
const QString kFileOptions = QStringLiteral("keep-open=yes,keep-open-pause=no");
const QString kAudioOnlyOptions = kFileOptions + QStringLiteral(",vid=no");

constexpr int kSilence = -10000;

// MediaPlayerControl::Open, which the member function Open() hides inside the class.
constexpr auto kOpenState = MediaPlayerControl::Opened;

// mpv_end_file_reason values.
constexpr int kEndEof = 0;
constexpr int kEndError = 4;

int volumeToPercent(int volume)
{
    return (std::clamp(volume, kSilence, 0) - kSilence) / 100;
}

// The picture of libmpv's raw screenshot (w, h, stride, format, data); null for anything else.
QImage screenshotImage(const QVariantMap& shot)
{
    const int width = shot.value(QStringLiteral("w")).toInt();
    const int height = shot.value(QStringLiteral("h")).toInt();
    const qsizetype stride = shot.value(QStringLiteral("stride")).toLongLong();
    const QString format = shot.value(QStringLiteral("format")).toString();
    const QByteArray data = shot.value(QStringLiteral("data")).toByteArray();
    if (width <= 0 || height <= 0 || stride < qsizetype(width) * 4 || data.size() < stride * height)
        return {};
    // Bytes B, G, R, X (or A) per pixel.
    if (format != QLatin1String("bgr0") && format != QLatin1String("bgra"))
        return {};
    const auto* bits = reinterpret_cast<const uchar*>(data.constData());
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    return QImage(bits, width, height, stride, QImage::Format_RGB32).copy();
#else
    return QImage(bits, width, height, stride, QImage::Format_RGBX8888).rgbSwapped();
#endif
}

} // namespace

struct MediaPlayerControl::Private
{
    struct Load
    {
        QString path;
        bool audioOnly = false;
    };

    std::unique_ptr<MpvPlayer> player;
    QPointer<VideoView> view;

    QString fileName;
    int volume = 0;
    bool mute = false;
    QColor background = Qt::black;

    // The latest load, and whether its start-file came: the player reports the latest load's
    // events only, and whatever comes before its start has to do with the file it replaces.
    std::optional<Load> current;
    bool started = false;

    // Per open. The generation changes with every Open(): a handler that emits several signals
    // stops when a slot has opened another file.
    quint64 generation = 0;
    OpenState openState = Closed;
    PlayState playState = Stopped;
    bool fileLoaded = false;
    bool newStreamSent = false;
    bool pausedByUser = false; // what Play/Pause/Stop asked for; mpv's own pause at the end is not a pause
    bool atEnd = false;        // ended and not played since
    bool soughtSinceEnd = false;
    std::optional<double> seekTarget; // until the seek has completed
    double duration = 0;              // seconds, 0 when unknown
    QSize videoSize;                  // native picture size, empty without a picture

    explicit Private(MediaPlayerControl* owner) : q(owner) {}

    void issueLoad(const Load& load);
    void reachEnd();
    void updatePlayState();
    void layoutView();
    bool readStreamInfo();

    MediaPlayerControl* const q;
};

void MediaPlayerControl::Private::issueLoad(const Load& load)
{
    current = load;
    started = false;
    player->loadFile(load.path, load.audioOnly ? kAudioOnlyOptions : kFileOptions);
}

void MediaPlayerControl::Private::reachEnd()
{
    if (atEnd)
        return;
    atEnd = true;
    soughtSinceEnd = false;
    pausedByUser = false;
    player->setPaused(true);
    updatePlayState();
}

void MediaPlayerControl::Private::updatePlayState()
{
    PlayState state = Stopped;
    if (openState == kOpenState && !atEnd)
        state = pausedByUser ? Paused : Playing;
    if (state == playState)
        return;
    const PlayState old = playState;
    playState = state;
    emit q->PlayStateChange(old, state);
}

void MediaPlayerControl::Private::layoutView()
{
    if (!view)
        return;
    // The picture spans the full width at its native ratio, centred; a taller picture is cut at
    // top and bottom by the control's bounds.
    const QSize native(q->ImageSourceWidth(), q->ImageSourceHeight());
    const QRect area = q->rect();
    if (native.width() <= 0 || native.height() <= 0 || area.width() <= 0) {
        view->setGeometry(area);
        return;
    }
    const int h = qRound(double(area.width()) * native.height() / native.width());
    view->setGeometry(0, (area.height() - h) / 2, area.width(), h);
}

// Reads duration and picture size and answers whether the file is already at its end. A short
// synchronous read: libmpv has the values once playback has started.
bool MediaPlayerControl::Private::readStreamInfo()
{
    duration = 0;
    videoSize = QSize();
    mpv_handle* handle = player->handle();
    if (!handle)
        return false;
    double seconds = 0;
    if (mpv_get_property(handle, "duration", MPV_FORMAT_DOUBLE, &seconds) >= 0 && seconds > 0)
        duration = seconds;
    int64_t width = 0;
    int64_t height = 0;
    if (mpv_get_property(handle, "video-params/dw", MPV_FORMAT_INT64, &width) >= 0 &&
        mpv_get_property(handle, "video-params/dh", MPV_FORMAT_INT64, &height) >= 0 && width > 0 &&
        height > 0)
        videoSize = QSize(int(width), int(height));
    int eof = 0;
    return mpv_get_property(handle, "eof-reached", MPV_FORMAT_FLAG, &eof) >= 0 && eof != 0;
}

MediaPlayerControl::MediaPlayerControl(QWidget* parent, bool headless)
    : QWidget(parent), d(std::make_unique<Private>(this))
{
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);

    d->player = std::make_unique<MpvPlayer>(headless ? MpvPlayer::Video::None : MpvPlayer::Video::Render);
    if (!headless) {
        d->view = VideoView::create(*d->player, this);
        d->view->setKeepAspect(true);
        d->view->setGeometry(rect());
    }
    setBackgroundColor(d->background);
    d->player->setVolume(volumeToPercent(d->volume));
    d->player->setMute(d->mute);

    MpvPlayer* player = d->player.get();

    // The current load's events; the last signal of a handler may open another file.
    connect(player, &MpvPlayer::startFile, this, [this] {
        if (!d->current || d->started)
            return;
        d->started = true;
        if (!d->current->audioOnly)
            emit ReadyStateChange(1);
    });

    connect(player, &MpvPlayer::fileLoaded, this, [this] {
        if (!d->started)
            return;
        d->fileLoaded = true;
    });

    connect(player, &MpvPlayer::playbackRestart, this, [this] {
        if (!d->started)
            return;
        if (d->openState == kOpenState) {
            d->seekTarget.reset();
            return;
        }
        const quint64 generation = d->generation;
        d->openState = kOpenState;
        const bool endedAlready = d->readStreamInfo();
        d->layoutView();
        if (!d->current->audioOnly) {
            emit ReadyStateChange(3);
            if (generation != d->generation)
                return;
        }
        emit ReadyStateChange(4);
        if (generation != d->generation)
            return;
        emit OpenComplete();
        if (generation != d->generation)
            return;
        if (d->duration > 0) {
            d->newStreamSent = true;
            emit NewStream();
            if (generation != d->generation)
                return;
        }
        d->updatePlayState();
        if (generation != d->generation)
            return;
        if (endedAlready)
            d->reachEnd();
    });

    connect(player, &MpvPlayer::endFile, this, [this](int reason, int error) {
        Q_UNUSED(error)
        if (!d->started)
            return;
        const Private::Load ended = *d->current;
        const bool wasOpen = d->openState == kOpenState;
        d->current.reset();
        d->started = false;
        d->openState = Closed;
        d->seekTarget.reset();
        const quint64 generation = d->generation;

        if (reason == kEndError && !wasOpen) {
            if (!ended.audioOnly && d->fileLoaded) {
                // The container opened but the video could not be decoded: play the sound alone.
                d->openState = Opening;
                emit ReadyStateChange(0);
                if (generation != d->generation)
                    return;
                d->issueLoad({ended.path, true});
            } else if (ended.audioOnly) {
                emit ReadyStateChange(4);
            } else {
                emit ReadyStateChange(0);
            }
            return;
        }
        if (reason == kEndEof && wasOpen)
            d->atEnd = true;
        d->layoutView();
        d->updatePlayState();
    });

    connect(player, &MpvPlayer::propertyChanged, this, [this](const QByteArray& name, const QVariant& value) {
        if (!d->started || d->openState != kOpenState)
            return;
        if (name == "eof-reached") {
            if (value.toBool())
                d->reachEnd();
        } else if (name == "duration") {
            d->duration = std::max(value.toDouble(), 0.0);
            if (!d->newStreamSent && d->duration > 0) {
                d->newStreamSent = true;
                emit NewStream();
            }
        }
    });

    connect(player, &MpvPlayer::videoSizeChanged, this, [this](QSize size) {
        if (!d->started || d->openState != kOpenState)
            return;
        d->videoSize = size;
        d->layoutView();
    });
}

MediaPlayerControl::~MediaPlayerControl()
{
    // The view's render context must go before the player it belongs to.
    d->player->disconnect(this);
    delete d->view.data();
}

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
    if (d->fileName.isEmpty())
        return;
    const quint64 generation = ++d->generation;
    const QString path = d->fileName;

    d->current.reset();
    d->openState = Opening;
    d->fileLoaded = false;
    d->newStreamSent = false;
    d->pausedByUser = false;
    d->atEnd = false;
    d->soughtSinceEnd = false;
    d->seekTarget.reset();
    d->layoutView();

    d->updatePlayState();
    if (generation != d->generation)
        return;
    emit ReadyStateChange(0);
    if (generation != d->generation)
        return;

    // mpv keeps "pause" from file to file; a new file always starts playing.
    d->player->setPaused(false);
    d->issueLoad({path, false});
}

void MediaPlayerControl::Play()
{
    if (d->openState != kOpenState || d->playState == Playing)
        return;
    if (d->atEnd && !d->soughtSinceEnd) {
        d->player->seek(0);
        d->seekTarget = 0.0;
    }
    d->atEnd = false;
    d->pausedByUser = false;
    d->player->setPaused(false);
    d->updatePlayState();
}

void MediaPlayerControl::Pause()
{
    if (d->openState != kOpenState || d->playState != Playing)
        return;
    d->pausedByUser = true;
    d->player->setPaused(true);
    d->updatePlayState();
}

void MediaPlayerControl::Stop()
{
    if (d->openState != kOpenState)
        return;
    d->pausedByUser = true;
    d->atEnd = false;
    d->player->setPaused(true);
    d->player->seek(0);
    d->seekTarget = 0.0;
    d->updatePlayState();
}

double MediaPlayerControl::CurrentPosition() const
{
    if (d->openState != kOpenState)
        return 0;
    if (d->seekTarget)
        return *d->seekTarget;
    return d->player->timePos();
}

void MediaPlayerControl::setCurrentPosition(double seconds)
{
    if (d->openState != kOpenState)
        return;
    if (!(seconds > 0))
        seconds = 0;
    if (seconds > Duration())
        return;
    d->player->seek(seconds);
    d->seekTarget = seconds;
    if (d->atEnd)
        d->soughtSinceEnd = true;
}

double MediaPlayerControl::Duration() const
{
    return d->openState == kOpenState ? d->duration : 0.0;
}

int MediaPlayerControl::ImageSourceWidth() const
{
    return d->openState == kOpenState ? std::max(d->videoSize.width(), 0) : 0;
}

int MediaPlayerControl::ImageSourceHeight() const
{
    return d->openState == kOpenState ? std::max(d->videoSize.height(), 0) : 0;
}

int MediaPlayerControl::Volume() const
{
    return d->volume;
}

void MediaPlayerControl::setVolume(int volume)
{
    d->volume = std::clamp(volume, kSilence, 0);
    d->player->setVolume(volumeToPercent(d->volume));
}

bool MediaPlayerControl::Mute() const
{
    return d->mute;
}

void MediaPlayerControl::setMute(bool mute)
{
    d->mute = mute;
    d->player->setMute(mute);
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
    return d->openState;
}

int MediaPlayerControl::playState() const
{
    return d->playState;
}

void MediaPlayerControl::captureFrame(std::function<void(QImage)> done)
{
    auto deliver = [this, done = std::move(done)](const QImage& image) {
        QMetaObject::invokeMethod(
            this, [done, image] { done(image); }, Qt::QueuedConnection);
    };
    if (d->openState != kOpenState) {
        deliver(QImage());
        return;
    }
    // The decoded frame, without the view's scaling; the player owns the reply and dies with us.
    d->player->command({QStringLiteral("screenshot-raw"), QStringLiteral("video")},
                       [deliver = std::move(deliver)](int error, const QVariant& result) {
                           deliver(error >= 0 ? screenshotImage(result.toMap()) : QImage());
                       });
}

MpvPlayer& MediaPlayerControl::player()
{
    return *d->player;
}

VideoView* MediaPlayerControl::view() const
{
    return d->view.data();
}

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

void MediaPlayerControl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    d->layoutView();
}

} // namespace tavimo
