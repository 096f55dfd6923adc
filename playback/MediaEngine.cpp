#include "MediaEngine.h"

#include "CacheStatus.h"
#include "MediaExtensions.h"

#include <algorithm>
#include <optional>
#include <QFileInfo>
#include <QPointer>

namespace tavimo {

namespace {

// Options of every load: keep the file open at its end, so that it can be sought back and played
// again. The pause at the end is this engine's own: libmpv's comes a little later and would race
// with a seek the host makes at once.
const MpvPlayer::FileOptions kFileOptions{.keepOpen = true, .pauseAtEnd = false};
const MpvPlayer::FileOptions kAudioOnlyOptions{.keepOpen = true, .pauseAtEnd = false, .video = false};

} // namespace

struct MediaEngine::Private
{
    struct Load
    {
        QString path;
        bool audioOnly = false;
    };

    explicit Private(MediaEngine* owner, MpvPlayer::Video video) : q(owner), player(video) {}

    BufferStatus buffer; // as libmpv last reported it for the current file

    void issueLoad(const Load& load);
    void reachEnd();
    void updatePlayState();
    bool readStreamInfo();
    bool videoDropped();
    // Records and reports one ready state; false when a slot opened another file meanwhile.
    bool ready(MediaReadyState state);

    MediaEngine* const q;
    MpvPlayer player;

    QString fileName;
    int volume = 100; // percent
    bool mute = false;

    // The latest load, and whether its start-file came: the player reports the latest load's
    // events only, and whatever comes before its start has to do with the file it replaces.
    std::optional<Load> current;
    bool started = false;

    // Per open. The generation changes with every open(): a handler that emits several signals
    // stops when a slot has opened another file.
    quint64 generation = 0;
    MediaOpenState openState = MediaOpenState::Closed;
    MediaPlayState playState = MediaPlayState::Stopped;
    QString trail;
    bool fileLoaded = false;
    bool newStreamSent = false;
    bool audioOnly = false;
    bool pausedByUser = false; // what play/pause/stop asked for; mpv's own pause at the end is not a pause
    bool atEnd = false;        // ended and not played since
    bool soughtSinceEnd = false;
    bool buffering = false;
    std::optional<double> seekTarget; // until the seek has completed
    double duration = 0;              // seconds, 0 when unknown
    QSize videoSize;                  // native picture size, empty without a picture
};

void MediaEngine::Private::issueLoad(const Load& load)
{
    current = load;
    started = false;
    player.loadFile(load.path, load.audioOnly ? kAudioOnlyOptions : kFileOptions);
}

void MediaEngine::Private::reachEnd()
{
    if (atEnd)
        return;
    atEnd = true;
    soughtSinceEnd = false;
    pausedByUser = false;
    player.setPaused(true);
    updatePlayState();
}

void MediaEngine::Private::updatePlayState()
{
    MediaPlayState state = MediaPlayState::Stopped;
    if (openState == MediaOpenState::Opened && !atEnd)
        state = pausedByUser ? MediaPlayState::Paused : MediaPlayState::Playing;
    if (state == playState)
        return;
    const MediaPlayState old = playState;
    playState = state;
    const quint64 before = generation;
    emit q->playStateChanged(old, state);
    // Playing to stopped is the end of the file (a pause is never reported as stopped); a new
    // open is not.
    if (before == generation && old == MediaPlayState::Playing && state == MediaPlayState::Stopped &&
        openState != MediaOpenState::Opening)
        emit q->event(EngineEvent::Ended, {});
}

bool MediaEngine::Private::ready(MediaReadyState state)
{
    const quint64 before = generation;
    trail += QString::number(int(state));
    emit q->readyStateChanged(state);
    if (before != generation)
        return false;
    if (trail == QLatin1String("0104")) {
        emit q->event(EngineEvent::Undecodable, {NoticeKind::NoDecoder, mediaExtension(fileName).mid(1)});
        return before == generation;
    }
    return true;
}

// Reads duration and picture size and answers whether the file is already at its end. A short
// synchronous read: libmpv has the values once playback has started.
bool MediaEngine::Private::readStreamInfo()
{
    const MpvPlayer::StreamNow now = player.readStreamNow();
    duration = now.duration;
    videoSize = now.videoSize;
    return now.atEnd;
}

bool MediaEngine::Private::videoDropped()
{
    return player.videoTrackDropped();
}

MediaEngine::MediaEngine(MpvPlayer::Video video, QObject* parent)
    : PlaybackEngine(parent), d(std::make_unique<Private>(this, video))
{
    MpvPlayer* player = &d->player;
    player->setVolume(d->volume);
    player->setMute(d->mute);
    connect(player, &MpvPlayer::propertyChanged, this, &MediaEngine::onPlayerProperty);

    // The current load's events; the last signal of a handler may open another file.
    connect(player, &MpvPlayer::startFile, this, [this] {
        if (!d->current || d->started)
            return;
        d->started = true;
        if (!d->current->audioOnly)
            d->ready(MediaReadyState::Loading);
    });

    connect(player, &MpvPlayer::fileLoaded, this, [this] {
        if (!d->started)
            return;
        d->fileLoaded = true;
    });

    connect(player, &MpvPlayer::playbackRestart, this, [this] {
        if (!d->started)
            return;
        if (d->openState == MediaOpenState::Opened) {
            d->seekTarget.reset();
            return;
        }
        const quint64 generation = d->generation;
        d->openState = MediaOpenState::Opened;
        const bool endedAlready = d->readStreamInfo();
        const bool videoDropped = !d->current->audioOnly && d->videoDropped();
        emit layoutChanged();
        if (generation != d->generation)
            return;
        if (videoDropped) {
            // The sound plays on its own already: the same trail as a load without video.
            d->audioOnly = true;
            if (!d->ready(MediaReadyState::Uninitialized))
                return;
        } else if (!d->current->audioOnly && !d->ready(MediaReadyState::Interactive)) {
            return;
        }
        if (!d->ready(MediaReadyState::Complete))
            return;
        emit openComplete();
        if (generation != d->generation)
            return;
        emit event(EngineEvent::Started, {});
        if (generation != d->generation)
            return;
        emit durationChanged(d->duration);
        if (generation != d->generation)
            return;
        emit videoSizeChanged(d->videoSize);
        if (generation != d->generation)
            return;
        if (d->duration > 0) {
            d->newStreamSent = true;
            emit newStream();
            if (generation != d->generation)
                return;
        }
        d->updatePlayState();
        if (generation != d->generation)
            return;
        if (endedAlready)
            d->reachEnd();
    });

    connect(player, &MpvPlayer::endFile, this, [this](MpvPlayer::EndReason reason, int error) {
        if (!d->started)
            return;
        const Private::Load ended = *d->current;
        const bool wasOpen = d->openState == MediaOpenState::Opened;
        d->current.reset();
        d->started = false;
        d->openState = MediaOpenState::Closed;
        d->seekTarget.reset();
        const quint64 generation = d->generation;

        if (reason == MpvPlayer::EndReason::Error && !wasOpen) {
            // libmpv gives up before file-loaded when no stream of a readable container can be
            // decoded; a file without sound ends the same way without its video.
            const bool containerOpened = d->fileLoaded || MpvPlayer::isNothingToPlay(error);
            if (!ended.audioOnly && containerOpened) {
                // The container opened but the video could not be decoded: play the sound alone.
                d->openState = MediaOpenState::Opening;
                d->audioOnly = true;
                if (!d->ready(MediaReadyState::Uninitialized))
                    return;
                d->issueLoad({ended.path, true});
            } else if (ended.audioOnly) {
                // Nothing at all can be played.
                if (!d->ready(MediaReadyState::Complete))
                    return;
                emit event(EngineEvent::Failed, {NoticeKind::CannotPlay, QFileInfo(d->fileName).fileName(),
                                                 MpvPlayer::errorText(error)});
            } else {
                if (!d->ready(MediaReadyState::Uninitialized))
                    return;
                emit event(EngineEvent::Failed, {NoticeKind::CannotPlay, QFileInfo(d->fileName).fileName(),
                                                 MpvPlayer::errorText(error)});
            }
            return;
        }
        if (reason == MpvPlayer::EndReason::Eof && wasOpen)
            d->atEnd = true;
        emit layoutChanged();
        if (generation != d->generation)
            return;
        d->updatePlayState();
    });

    connect(player, &MpvPlayer::propertyChanged, this, [this](MpvProperty property, const QVariant&) {
        if (!d->started || d->openState != MediaOpenState::Opened)
            return;
        if (property == MpvProperty::EofReached) {
            if (d->player.eofReached())
                d->reachEnd();
        } else if (property == MpvProperty::Duration) {
            const double seconds = std::max(d->player.duration(), 0.0);
            if (seconds == d->duration)
                return;
            d->duration = seconds;
            const quint64 generation = d->generation;
            emit durationChanged(seconds);
            if (generation == d->generation && !d->newStreamSent && seconds > 0) {
                d->newStreamSent = true;
                emit newStream();
            }
        } else if (property == MpvProperty::PausedForCache) {
            const bool waiting = d->player.pausedForCache();
            if (waiting == d->buffering)
                return;
            d->buffering = waiting;
            emit event(waiting ? EngineEvent::Buffering : EngineEvent::Running, {});
        }
    });

    connect(player, &MpvPlayer::propertyChanged, this, [this](MpvProperty property, const QVariant&) {
        if (property == MpvProperty::TrackList)
            emit tracksChanged();
    });

    connect(player, &MpvPlayer::videoSizeChanged, this, [this](QSize size) {
        if (!d->started || d->openState != MediaOpenState::Opened || size == d->videoSize)
            return;
        d->videoSize = size;
        emit layoutChanged();
        emit videoSizeChanged(size);
    });
}

MediaEngine::~MediaEngine()
{
    d->player.disconnect(this);
}

QString MediaEngine::fileName() const
{
    return d->fileName;
}

void MediaEngine::open(const OpenRequest& request)
{
    const QString& source = request.source;
    if (source.isEmpty())
        return;
    // Everything this file plays with comes with it: nothing of an earlier open stays.
    setBufferPolicy(request.buffer);
    d->player.setSpeed(request.speed);
    d->player.setProperty("start", request.startSeconds > 0
                                       ? QVariant(QString::number(request.startSeconds, 'f', 3))
                                       : QVariant(QStringLiteral("none")));
    d->buffer = {};
    emit bufferStatusChanged(d->buffer);
    d->fileName = source;
    const quint64 generation = ++d->generation;

    d->current.reset();
    d->openState = MediaOpenState::Opening;
    d->trail.clear();
    d->fileLoaded = false;
    d->newStreamSent = false;
    d->audioOnly = false;
    d->pausedByUser = false;
    d->atEnd = false;
    d->soughtSinceEnd = false;
    d->buffering = false;
    d->seekTarget.reset();
    emit layoutChanged();
    if (generation != d->generation)
        return;

    d->updatePlayState();
    if (generation != d->generation)
        return;
    if (!d->ready(MediaReadyState::Uninitialized))
        return;

    // mpv keeps "pause" from file to file; a new file starts playing unless asked otherwise.
    d->player.setPaused(request.paused);
    d->issueLoad({source, false});
}

void MediaEngine::play()
{
    if (d->openState != MediaOpenState::Opened || d->playState == MediaPlayState::Playing)
        return;
    if (d->atEnd && !d->soughtSinceEnd) {
        d->player.seek(0);
        d->seekTarget = 0.0;
    }
    d->atEnd = false;
    d->pausedByUser = false;
    d->player.setPaused(false);
    d->updatePlayState();
}

void MediaEngine::pause()
{
    if (d->openState != MediaOpenState::Opened || d->playState != MediaPlayState::Playing)
        return;
    d->pausedByUser = true;
    d->player.setPaused(true);
    d->updatePlayState();
}

void MediaEngine::stop()
{
    if (d->openState != MediaOpenState::Opened)
        return;
    d->pausedByUser = true;
    d->atEnd = false;
    d->player.setPaused(true);
    d->player.seek(0);
    d->seekTarget = 0.0;
    d->updatePlayState();
}

double MediaEngine::position()
{
    if (d->openState != MediaOpenState::Opened)
        return 0;
    if (d->seekTarget)
        return *d->seekTarget;
    return d->player.timePos();
}

void MediaEngine::seek(double seconds)
{
    if (d->openState != MediaOpenState::Opened)
        return;
    if (!(seconds > 0))
        seconds = 0;
    if (seconds > duration())
        return;
    d->player.seek(seconds);
    d->seekTarget = seconds;
    if (d->atEnd)
        d->soughtSinceEnd = true;
}

double MediaEngine::duration() const
{
    return d->openState == MediaOpenState::Opened ? d->duration : 0.0;
}

QSize MediaEngine::videoSize() const
{
    return d->openState == MediaOpenState::Opened && d->videoSize.isValid() ? d->videoSize : QSize();
}

void MediaEngine::setVolume(int percent)
{
    d->volume = std::clamp(percent, 0, 100);
    d->player.setVolume(d->volume);
}

int MediaEngine::volume() const
{
    return d->volume;
}

void MediaEngine::setMute(bool mute)
{
    d->mute = mute;
    d->player.setMute(mute);
}

bool MediaEngine::muted() const
{
    return d->mute;
}

void MediaEngine::captureFrame(std::function<void(QImage)> done)
{
    if (d->openState != MediaOpenState::Opened) {
        QMetaObject::invokeMethod(
            this, [done = std::move(done)] { done(QImage()); }, Qt::QueuedConnection);
        return;
    }
    d->player.captureFrame(this, std::move(done));
}

MpvPlayer& MediaEngine::player()
{
    return d->player;
}

QList<MediaTrack> MediaEngine::tracks()
{
    return d->player.tracks();
}

void MediaEngine::selectTrack(TrackKind kind, int id)
{
    d->player.selectTrack(kind, id);
}

void MediaEngine::addSubtitleFile(const QString& path)
{
    d->player.addSubtitleFile(path);
}

void MediaEngine::setHardwareDecoding(bool on)
{
    d->player.setHardwareDecoding(on);
}

void MediaEngine::close()
{
    d->player.stop();
    d->openState = MediaOpenState::Closed;
    emit layoutChanged();
}

bool MediaEngine::hasMedium() const
{
    return d->openState != MediaOpenState::Closed;
}

void MediaEngine::setSpeed(double speed)
{
    d->player.setSpeed(speed);
}

void MediaEngine::stepFrame(bool forward)
{
    if (d->openState != MediaOpenState::Opened)
        return;
    d->player.command({forward ? QStringLiteral("frame-step") : QStringLiteral("frame-back-step")});
}

void MediaEngine::setBufferPolicy(const BufferPolicy& policy)
{
    if (policy.seconds > 0) {
        d->player.setReadAhead(policy.seconds);
        d->player.setCachePauseWait(policy.seconds);
    }
    d->player.setCacheLimits(policy.cacheAhead, policy.cacheBehind);
}

void MediaEngine::setSmoothing(bool)
{
    // Media files are always scaled smoothly.
}

BufferStatus MediaEngine::bufferStatus() const
{
    return d->buffer;
}

void MediaEngine::onPlayerProperty(MpvProperty property)
{
    const BufferStatus status = withCacheProperty(d->buffer, d->player, property);
    if (status == d->buffer)
        return;
    d->buffer = status;
    emit bufferStatusChanged(status);
}

MediaOpenState MediaEngine::openState() const
{
    return d->openState;
}

MediaPlayState MediaEngine::playState() const
{
    return d->playState;
}

QString MediaEngine::readyStateTrail() const
{
    return d->trail;
}

bool MediaEngine::audioOnly() const
{
    return d->audioOnly;
}

} // namespace tavimo
