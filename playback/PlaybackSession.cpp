/*
 * Drives two playback engines, one for FLV sources and one for other media, behind a single set of
 * transport commands, and keeps the state that is shown of them. An open ends or rests what played
 * before, raises the open serial, resets the state and hands the engine a request. The engines'
 * news comes back through the event loop, is checked against that serial and the active engine,
 * and ends in setters that emit only on a change. LiveStream sees the FLV engine's events first
 * and may take them over; its answer to live() decides about duration, seeking, speed and
 * buffering.
 */
#include "PlaybackSession.h"

#include "FlvEngine.h"
#include "FlvMetadataSource.h"
#include "FlvMovie.h"
#include "LiveStream.h"
#include "MediaEngine.h"
#include "MediaExtensions.h"
#include "StreamRecorder.h"

#include <algorithm>
#include <cmath>
#include <QUrl>

namespace tavimo {

PlaybackSession::PlaybackSession(VideoOutput video, QObject* parent)
    : QObject(parent), m_flv(std::make_unique<FlvEngine>(
                           video == VideoOutput::Render ? MpvPlayer::Video::Render : MpvPlayer::Video::None)),
      m_media(std::make_unique<MediaEngine>(video == VideoOutput::Render ? MpvPlayer::Video::Render
                                                                         : MpvPlayer::Video::None)),
      m_ownEngines(true)
{
    init();
}

// Leaves m_ownEngines false, so flvEngine() and mediaEngine() must not be called on a session made
// this way.
PlaybackSession::PlaybackSession(std::unique_ptr<PlaybackEngine> flv, std::unique_ptr<PlaybackEngine> media,
                                 QObject* parent)
    : QObject(parent), m_flv(std::move(flv)), m_media(std::move(media))
{
    init();
}

// The arguments are captured by value because the queued call outlives the references the signal
// passed. With `this` as its context, a call still waiting when the session is destroyed is
// dropped by Qt.
template <typename Signal, typename Handler> void PlaybackSession::listen(Signal signal, Handler handler)
{
    for (PlaybackEngine* engine : {m_flv.get(), m_media.get()}) {
        connect(engine, signal, this, [this, engine, handler](const auto&... args) {
            // Taken as it comes, acted on once the engine's own handling has returned: nothing
            // here runs inside an engine's event, and nothing an engine said of a medium that was
            // replaced meanwhile counts.
            const quint64 serial = m_openSerial;
            QMetaObject::invokeMethod(
                this,
                [this, engine, handler, serial, args...] {
                    // Two tests, as neither covers the other. The serial catches a new open: news
                    // queued at serial 7 is dropped once beginOpen() has made it 8, even if the
                    // same engine plays on. The engine test catches activateEngine(), which
                    // changes the engine without raising the serial.
                    if (serial == m_openSerial && engine == &activeEngine())
                        (this->*handler)(args...);
                },
                Qt::QueuedConnection);
        });
    }
}

void PlaybackSession::onTracksChanged()
{
    // A selection made here may bring another tracksChanged from the engine. That does not go
    // round for ever: applyTrackChoice() sends nothing once the choice is met.
    applyTrackChoice();
    emit tracksChanged();
}

// Shared by both constructors. The handlers connected first may use m_liveStream, which is made
// further down; that works because listen() queues them, so none runs before init() has returned.
void PlaybackSession::init()
{
    listen(&PlaybackEngine::event, &PlaybackSession::onEngineEvent);
    listen(&PlaybackEngine::durationChanged, &PlaybackSession::setDuration);
    listen(&PlaybackEngine::videoSizeChanged, &PlaybackSession::setVideoSize);
    listen(&PlaybackEngine::bufferStatusChanged, &PlaybackSession::setBufferStatus);
    listen(&PlaybackEngine::metadataItem, &PlaybackSession::onMetadataItem);
    listen(&PlaybackEngine::webMediumKnown, &PlaybackSession::onWebMediumKnown);
    listen(&PlaybackEngine::tracksChanged, &PlaybackSession::onTracksChanged);
    for (PlaybackEngine* engine : {m_flv.get(), m_media.get()}) {
        // The engines start from the session's own values, so that the getters and both engines
        // agree before any setter is called.
        engine->setVolume(m_volume);
        engine->setMute(m_muted);
    }
    // Must exist before the first open or duration: setDuration(), seek() and flvRequest() all ask
    // live(), which goes straight through this pointer.
    m_liveStream = new LiveStream(*this, *m_flv);
    connect(m_flv.get(), &PlaybackEngine::liveConnectionEnded, this, [this] {
        // Taken on a fresh stack, as the engines' other news.
        const quint64 serial = m_openSerial;
        QMetaObject::invokeMethod(
            this,
            [this, serial] {
                if (serial == m_openSerial && m_engine == EngineKind::Flv)
                    m_liveStream->onConnectionEnded();
            },
            Qt::QueuedConnection);
    });
}

// The engines are members and are destroyed after this body, so they are cut off first: a signal
// sent while they shut down would otherwise reach a session that is partly gone.
PlaybackSession::~PlaybackSession()
{
    // No news from engines that are going.
    m_flv->disconnect(this);
    m_media->disconnect(this);
}

FlvEngine& PlaybackSession::flvEngine()
{
    // The cast below checks nothing at run time, and Q_ASSERT is compiled out of release builds,
    // so the caller has to know which constructor made the session.
    Q_ASSERT(m_ownEngines);
    return static_cast<FlvEngine&>(*m_flv);
}

MediaEngine& PlaybackSession::mediaEngine()
{
    Q_ASSERT(m_ownEngines);
    return static_cast<MediaEngine&>(*m_media);
}

PlaybackEngine& PlaybackSession::engine(EngineKind kind)
{
    return kind == EngineKind::Flv ? *m_flv : *m_media;
}

PlaybackEngine& PlaybackSession::activeEngine()
{
    return engine(m_engine);
}

void PlaybackSession::activateEngine(EngineKind kind)
{
    if (kind == m_engine)
        return;
    // Paused before the switch, since activeEngine() means the other engine afterwards. No open
    // takes place: the serial, source, state and duration stay as they are.
    activeEngine().pause();
    setEngine(kind);
}

QString PlaybackSession::displayName() const
{
    return mediaDisplayName(m_source);
}

bool PlaybackSession::hasMedium() const
{
    // The FLV side goes by the source it was given, so it counts as having a medium even after
    // that source failed to open.
    if (m_engine == EngineKind::Flv)
        return flvLoaded();
    return m_media->hasMedium();
}

// --- Opening ------------------------------------------------------------------------------------

BufferPolicy PlaybackSession::flvBufferPolicy() const
{
    // Asked before the address test, because a live stream is a web address too and would
    // otherwise get the larger web caches.
    if (live())
        return m_liveStream->bufferPolicy();
    // What a web source may keep in memory, ahead of and behind the playhead.
    if (FlvMetadataSource::isWebAddress(m_flvSource))
        return {FlvBufferTime, WebCacheAhead, WebCacheBehind};
    return {FlvBufferTime, -1, -1};
}

OpenRequest PlaybackSession::flvRequest(const QString& source) const
{
    OpenRequest request;
    request.source = source;
    request.buffer = flvBufferPolicy();
    request.smoothing = m_smoothing;
    // A live stream's pace is set by LiveStream; the speed the user chose stays in m_userSpeed for
    // the next medium that is not live.
    request.speed = live() ? m_liveStream->speed() : m_userSpeed;
    // Only a reconnection may open paused: with the buttons showing Play and attempt 2 under way,
    // the stream comes back paused. At attempt 0 the request says play, whatever the buttons show,
    // as openFlv() sets them only after the open.
    request.paused = !m_showsPlaying && reconnectAttempt() > 0;
    return request;
}

void PlaybackSession::beginOpen(EngineKind kind, const QString& source)
{
    // Raised before anything else, so that news the earlier medium has already queued is stale by
    // the time the resets below send their signals.
    ++m_openSerial;
    setEngine(kind);
    setSource(source);
    setDuration(0);
    setVideoSize(QSize());
    setState(State::Opening);
    setNotice({});
    setBufferStatus(BufferStatus());
    // Sent last, so that a listener finds the new source and the reset state. It also comes when
    // the same source is opened again, where sourceChanged stays silent.
    emit opening(kind, source);
}

void PlaybackSession::stopRecording()
{
    // An engine may have no recorder, hence the null test.
    if (StreamRecorder* recorder = m_flv->recorder())
        recorder->stop();
}

void PlaybackSession::openFlv(const QString& source)
{
    // Sent before anything is touched, so that a listener can still read the position and source
    // of the medium that is about to go.
    emit aboutToOpen();
    stopRecording();
    // Ended before the request is built and the duration is reset, as both depend on live().
    m_liveStream->end();
    m_media->stop();
    m_metadataLines.clear();
    emit metadataChanged();
    // Has to be set before flvRequest(), whose buffer policy looks at m_flvSource and not at the
    // argument.
    m_flvSource = source;
    beginOpen(EngineKind::Flv, source);
    m_flv->open(flvRequest(source));
    m_liveStream->begin(FlvMetadataSource::isWebAddress(source));
    setShowsPlaying(true);
}

void PlaybackSession::openMedia(const QString& path)
{
    emit aboutToOpen();
    stopRecording();
    m_liveStream->end();
    if (flvLoaded()) {
        // Whatever the FLV engine plays rests at its start.
        m_flv->seek(0);
        m_flv->pause();
    }
    beginOpen(EngineKind::Media, path);
    // Fields not set here, such as the buffer and smoothing, keep the defaults of OpenRequest.
    OpenRequest request;
    request.source = path;
    request.speed = m_userSpeed;
    m_media->open(request);
    setShowsPlaying(true);
}

void PlaybackSession::refuse(const Notice& reason)
{
    setNotice(reason);
}

// --- Transport ----------------------------------------------------------------------------------

PlaybackSession::State PlaybackSession::runningState() const
{
    // The buttons come first: a live stream that was paused is Paused, not Live.
    if (!m_showsPlaying)
        return State::Paused;
    return live() ? State::Live : State::Playing;
}

bool PlaybackSession::togglePlayPause()
{
    return setPlaying(!m_showsPlaying);
}

bool PlaybackSession::setPlaying(bool play)
{
    if (m_engine == EngineKind::Flv) {
        if (!flvLoaded())
            return false;
        if (play)
            m_flv->play();
        else
            m_flv->pause();
    } else if (play) {
        m_media->play();
    } else {
        m_media->pause();
    }
    setShowsPlaying(play);
    // While Opening or in Error only the buttons change. When the engine then reports Started,
    // runningState() reads m_showsPlaying, so a pause given during the open ends in Paused.
    if (hasMedium() && m_state != State::Error && m_state != State::Opening) {
        if (!play)
            setState(State::Paused);
        else if (m_state != State::Buffering)
            setState(live() ? State::Live : State::Playing);
    }
    return true;
}

bool PlaybackSession::runs() const
{
    return m_state == State::Playing || m_state == State::Live || m_state == State::Buffering ||
           m_state == State::Opening;
}

void PlaybackSession::stop()
{
    // Recording and reconnecting end even when the FLV engine has no source and the rest is
    // skipped.
    stopRecording();
    m_liveStream->stopReconnecting();
    if (m_engine == EngineKind::Flv) {
        if (!flvLoaded())
            return;
        // For a live stream the seek does nothing, so stopping it comes down to the pause.
        seek(0);
        pause(true);
    } else {
        m_media->pause();
        seek(0);
    }
    setShowsPlaying(false);
    // On the FLV path pause(true) may already have announced Paused; Stopped replaces it, so
    // listeners can see both in turn.
    setState(State::Stopped);
}

void PlaybackSession::pause(bool pause)
{
    if (pause)
        activeEngine().pause();
    else
        activeEngine().play();
    // What really happens, whatever the buttons show: the seek bar pauses while it is held and
    // plays on when it is let go, without touching them.
    if (!hasMedium() || m_state == State::Error || m_state == State::Opening || m_state == State::Stopped)
        return;
    // Only a running state turns into Paused, and only Paused turns back, so Ended is left alone.
    // A wait that was paused comes back as Playing or Live, not as Buffering.
    if (pause && (m_state == State::Playing || m_state == State::Live || m_state == State::Buffering))
        setState(State::Paused);
    else if (!pause && m_state == State::Paused)
        setState(live() ? State::Live : State::Playing);
}

void PlaybackSession::replay(EndCause cause)
{
    if (m_engine == EngineKind::Flv && cause == EndCause::SeekRefused) {
        // The movie stays where it was and plays on as it did: only the position goes back.
        seek(0);
        return;
    }
    if (m_engine == EngineKind::Flv) {
        // The movie at its end takes a seek only while paused.
        m_flv->pause();
        m_flv->seek(0);
        m_flv->play();
        // The engine was called directly, past seek(), so the jump has to be announced here.
        emit seeked(0);
    } else {
        seek(0);
        m_media->play();
    }
    // The medium arrives here as Ended; this takes it out of that state without waiting for an
    // engine event.
    setState(State::Playing);
}

void PlaybackSession::seek(double seconds)
{
    // A live stream has nothing to seek to: its edge is where it plays.
    if (live())
        return;
    double x = seconds > 0 ? seconds : 0; // not a number counts as 0 too
    const double maximum = seekRange().maximum;
    // Written as a negation so that a maximum that is not a number also takes this branch. With a
    // maximum of 100, 130 becomes 100, -5 has already become 0 and 40 stays. Listeners of seeked
    // get the held value, not the one asked for.
    if (!(maximum > x))
        x = maximum;
    activeEngine().seek(x);
    emit seeked(x);
}

void PlaybackSession::step(int direction)
{
    // The target may lie outside the medium; seek() holds it, so a rewind 3 seconds after the
    // start lands at 0.
    seek(position() + direction * EngineStep(m_duration));
}

double PlaybackSession::position()
{
    return activeEngine().position();
}

void PlaybackSession::setVideoSmoothing(bool on)
{
    m_smoothing = on;
    // With the other engine active nothing is sent now; the next flvRequest() carries the stored
    // value.
    if (m_engine == EngineKind::Flv && flvLoaded())
        m_flv->setSmoothing(on);
}

// --- State --------------------------------------------------------------------------------------

void PlaybackSession::setRepeat(bool on)
{
    if (on == m_repeat)
        return;
    m_repeat = on;
    emit repeatChanged(on);
}

void PlaybackSession::setMuted(bool muted)
{
    // Both engines are told before the comparison, so a repeated call still brings them in line,
    // while the signal comes only on a change. setVolume() works the same way.
    m_flv->setMute(muted);
    m_media->setMute(muted);
    if (muted == m_muted)
        return;
    m_muted = muted;
    emit mutedChanged(muted);
}

void PlaybackSession::setVolume(int percent)
{
    percent = std::clamp(percent, 0, 100);
    m_flv->setVolume(percent);
    m_media->setVolume(percent);
    if (percent == m_volume)
        return;
    m_volume = percent;
    emit volumeChanged(percent);
}

const QList<double>& PlaybackSession::speedSteps()
{
    static const QList<double> steps = {0.25, 0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4};
    return steps;
}

void PlaybackSession::setSpeed(double speed)
{
    speed = std::clamp(speed, MinSpeed, MaxSpeed);
    m_media->setSpeed(speed);
    // A live stream keeps its own pace, but the choice is still stored and announced below, and
    // flvRequest() uses it for the next FLV that is not live.
    if (!live())
        m_flv->setSpeed(speed);
    // qFuzzyCompare is unfit for values near 0; the clamp above keeps both sides at 0.25 or more.
    if (qFuzzyCompare(speed, m_userSpeed))
        return;
    m_userSpeed = speed;
    emit speedChanged(speed);
}

void PlaybackSession::slower()
{
    const QList<double>& steps = speedSteps();
    // Goes down from the fastest step and takes the first one below the speed now: 1.3 gives 1.25,
    // and 1.25 gives 1. The small margin keeps a rounding difference from choosing the step
    // already in use. At 0.25 nothing is found and nothing changes.
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        if (*step < m_userSpeed - 1e-6) {
            setSpeed(*step);
            return;
        }
    }
}

void PlaybackSession::faster()
{
    // The mirror of slower(): 1.3 gives 1.5, and at 4 no step is left.
    for (const double step : speedSteps()) {
        if (step > m_userSpeed + 1e-6) {
            setSpeed(step);
            return;
        }
    }
}

void PlaybackSession::stepFrame(bool forward)
{
    // The state must be exactly Paused; Stopped and Ended do not count. A duration of 0 stands for
    // a medium that is not seekable.
    if (m_state != State::Paused || live() || m_duration <= 0)
        return;
    activeEngine().stepFrame(forward);
}

QList<MediaTrack> PlaybackSession::tracks()
{
    return activeEngine().tracks();
}

void PlaybackSession::selectTrack(TrackKind kind, int id)
{
    const QList<MediaTrack> all = tracks();
    const auto track = std::find_if(all.begin(), all.end(),
                                    [&](const MediaTrack& t) { return t.kind == kind && t.id == id; });
    // An unknown id returns before the choice is stored, so an outdated menu entry cannot
    // overwrite the run's language. Id 0 is never looked up as an error: it means no track.
    if (id != 0 && track == all.end())
        return;
    // Id 0 and a track without a language both give an empty string, which applyTrackChoice()
    // takes as no preference.
    const QString language = track == all.end() ? QString() : track->language;
    if (kind == TrackKind::Audio) {
        m_audioLanguage = language;
    } else if (kind == TrackKind::Subtitle) {
        m_subtitlesOff = id == 0;
        m_subtitleLanguage = language;
    }
    activeEngine().selectTrack(kind, id);
}

void PlaybackSession::addSubtitleFile(const QString& path)
{
    // A file the user loads is shown, whatever was chosen before.
    m_subtitlesOff = false;
    // Otherwise applyTrackChoice(), run when the tracks change, could switch from the new file
    // back to a track of the language chosen earlier.
    m_subtitleLanguage.clear();
    activeEngine().addSubtitleFile(path);
}

void PlaybackSession::setHardwareDecoding(bool on)
{
    // libmpv decodes in software unless told otherwise: nothing to send at every start.
    if (on == m_hardwareDecoding)
        return;
    m_hardwareDecoding = on;
    m_flv->setHardwareDecoding(on);
    m_media->setHardwareDecoding(on);
}

void PlaybackSession::applyTrackChoice()
{
    const QList<MediaTrack> all = tracks();
    const auto choose = [&](TrackKind kind, const QString& language) {
        if (language.isEmpty())
            return;
        bool chosenPlays = false;
        int chosen = 0;
        for (const MediaTrack& track : all) {
            if (track.kind != kind || track.language != language)
                continue;
            // Any selected track of the language will do. With tracks 1 (en), 2 (en, selected) and
            // 3 (de) and the choice en, nothing is sent, so a user's pick of the second English
            // track holds. Were 3 selected, 1 would be sent, being the first match.
            chosenPlays = chosenPlays || track.selected;
            if (chosen == 0)
                chosen = track.id;
        }
        // When the medium has no track of that language, chosen is still 0 and the medium's own
        // selection stays.
        if (chosen != 0 && !chosenPlays)
            activeEngine().selectTrack(kind, chosen);
    };
    choose(TrackKind::Audio, m_audioLanguage);
    if (m_subtitlesOff) {
        // Turned off only if a subtitle is selected, so that the engine's report of the change
        // does not cause the same command again.
        if (std::any_of(all.begin(), all.end(),
                        [](const MediaTrack& t) { return t.kind == TrackKind::Subtitle && t.selected; }))
            activeEngine().selectTrack(TrackKind::Subtitle, 0);
    } else {
        choose(TrackKind::Subtitle, m_subtitleLanguage);
    }
}

void PlaybackSession::setState(State state, const Notice& reason)
{
    // The reason is compared too, so that a second Error with a more precise reason gets through
    // while an identical one is dropped.
    if (state == m_state && reason == m_errorReason)
        return;
    m_state = state;
    // Stored before the signal, so a listener of stateChanged can read errorReason(). Leaving
    // Error empties it, but not the notice, which stays until setNotice() replaces it.
    m_errorReason = state == State::Error ? reason : Notice();
    emit stateChanged(state);
    if (state == State::Error)
        setNotice(reason);
}

// As in the setters that follow, the value is stored before the signal is sent, so a listener that
// reads the session back finds the new one.
void PlaybackSession::setBufferStatus(const BufferStatus& status)
{
    if (status == m_buffer)
        return;
    m_buffer = status;
    emit bufferStatusChanged(status);
}

void PlaybackSession::setNotice(const Notice& notice)
{
    if (notice == m_notice)
        return;
    m_notice = notice;
    emit noticeChanged(notice);
}

void PlaybackSession::setShowsPlaying(bool playing)
{
    if (playing == m_showsPlaying)
        return;
    m_showsPlaying = playing;
    emit showsPlayingChanged(playing);
}

void PlaybackSession::setDuration(double seconds)
{
    // A value that is not a number must be caught here: it never equals m_duration, so each report
    // of it would send the signal again.
    if (!std::isfinite(seconds) || seconds < 0 || live())
        seconds = 0;
    if (seconds == m_duration)
        return;
    m_duration = seconds;
    emit durationChanged(seconds);
}

void PlaybackSession::setVideoSize(QSize size)
{
    if (size == m_videoSize)
        return;
    m_videoSize = size;
    emit videoSizeChanged(size);
}

void PlaybackSession::setSource(const QString& source)
{
    if (source == m_source)
        return;
    m_source = source;
    emit sourceChanged(source);
}

void PlaybackSession::setEngine(EngineKind kind)
{
    if (kind == m_engine)
        return;
    m_engine = kind;
    emit engineChanged(kind);
    // tracks() reads the active engine, so its answer has changed although neither engine reported
    // anything.
    emit tracksChanged();
}

// --- What the engines say -----------------------------------------------------------------------

void PlaybackSession::onMetadataItem(const QString& name, const QString& value)
{
    if (m_metadataLines.add(name, value))
        emit metadataChanged();
}

void PlaybackSession::onWebMediumKnown(const WebMedium& medium)
{
    if (m_engine != EngineKind::Flv)
        return;
    // LiveStream is told first, so that listeners of the signal below ask live() after it has
    // taken in the server's answer.
    m_liveStream->onWebMediumKnown(medium);
    emit webMediumKnown(m_flvSource, medium);
}

void PlaybackSession::onEngineEvent(EngineEvent event, const Notice& notice)
{
    const EngineKind kind = m_engine;
    // True means that LiveStream has dealt with the event, and the general rules below must not
    // act on it as well.
    if (kind == EngineKind::Flv && m_liveStream->onEngineEvent(event))
        return;
    switch (event) {
    case EngineEvent::Started:
        setState(runningState());
        break;
    case EngineEvent::Running:
        clearLocalWaitNotice();
        // Other states stay: a late Running must not wake a medium that was paused or stopped, nor
        // hide an error.
        if (m_state == State::Opening || m_state == State::Buffering)
            setState(runningState());
        break;
    case EngineEvent::Buffering:
        // A file still being written says that it waits for more, as a stalled stream does.
        if (notice.kind == NoticeKind::WaitingForData && m_notice.isEmpty())
            setNotice(notice);
        if (m_state == State::Playing || m_state == State::Opening)
            setState(State::Buffering);
        break;
    case EngineEvent::SeekRefused:
        // The state is left alone, as the movie has not ended; replay() treats this cause as a
        // mere seek to 0.
        emit mediumEnded(EndCause::SeekRefused);
        break;
    case EngineEvent::Ended:
        clearLocalWaitNotice();
        if (!notice.isEmpty()) {
            // Cut off, not ended: said, and neither replayed nor followed by the next entry.
            setShowsPlaying(false);
            setState(State::Error, notice);
            break;
        }
        setState(State::Ended);
        // Sent last, because a listener may replay or open another medium from inside this signal,
        // and the state set above must not overwrite what that leads to.
        emit mediumEnded(EndCause::Finished);
        break;
    case EngineEvent::Failed:
        if (m_state == State::Error) {
            // The FLV engine tells its failure again when it learns the precise reason later (an
            // HTTP status that arrives after the player gave up): the reason changes, the report
            // is not repeated. The media engine's first reason is the one that says most.
            if (kind == EngineKind::Flv && !notice.isEmpty())
                setState(State::Error, notice);
            break;
        }
        // Only the first failure of an open gets here, so streamNotFound comes once for it. The
        // buttons are not touched and go on showing what the user asked for.
        setState(State::Error, notice);
        if (kind == EngineKind::Flv)
            emit streamNotFound();
        break;
    case EngineEvent::Undecodable:
        setState(State::Error, notice);
        emit codecProblem(notice.subject);
        break;
    }
}

void PlaybackSession::clearLocalWaitNotice()
{
    // The web's own wait is the watchdog's to clear.
    if (m_notice.kind == NoticeKind::WaitingForData && !webFlv())
        setNotice({});
}

// --- Live streams ---------------------------------------------------------------------------------

bool PlaybackSession::webFlv() const
{
    return FlvMetadataSource::isWebAddress(m_flvSource);
}

bool PlaybackSession::live() const
{
    return m_liveStream->live();
}

int PlaybackSession::reconnectAttempt() const
{
    return m_liveStream->reconnectAttempt();
}

double PlaybackSession::liveLatency() const
{
    return m_liveStream->latency();
}

double PlaybackSession::liveLatencyTarget() const
{
    return m_liveStream->target();
}

void PlaybackSession::setLiveSafeBuffer(bool safe)
{
    m_liveStream->setSafeBuffer(safe);
}

bool PlaybackSession::liveSafeBuffer() const
{
    return m_liveStream->safeBuffer();
}

bool PlaybackSession::startRecording(const QString& path)
{
    StreamRecorder* recorder = m_flv->recorder();
    // The tests run from left to right, so the recorder is used only when there is one, and
    // start() is not called for anything but a live stream in the active FLV engine.
    return live() && m_engine == EngineKind::Flv && recorder && recorder->start(path);
}

} // namespace tavimo
