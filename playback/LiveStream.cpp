#include "LiveStream.h"

#include "PlaybackSession.h"

#include <algorithm>
#include <cmath>

namespace tavimo {

namespace {

using State = PlaybackSession::State;

// What the target keeps above the jitter measured: a decoded picture and the sound output's own
// buffer must be there when the link has paused its longest. A link whose pauses are long varies
// more than a minute of it shows: past a second, a share of the spread on top.
constexpr double JitterMargin = 0.08;
constexpr double LongJitterShare = 0.15;
// The smallest target: a clean link still delivers a picture group's frames unevenly.
constexpr double MinimumTarget = 0.15;
constexpr double MaximumTarget = 8.0;
// What one stall adds to the target, at most in all; and how it is taken back while the link is
// steady: this much every SteadyStepMs without a stall.
constexpr double StallWidening = 0.3;
constexpr double MaximumWidening = 4.0;
constexpr double SteadyNarrowing = 0.1;
constexpr qint64 SteadyStepMs = 5000;
// Above the target by this much, playback runs faster; back at the target, at its own pace. (Never
// slower: below the target is where a pause of the link takes it, and it comes back with the
// burst that follows.)
constexpr double CatchUpSpeed = 1.1;
constexpr double CatchUpAbove = 0.08;
// Further behind than this, it goes to the edge at once (a seek within what libmpv holds) rather
// than catching up for many seconds; at the start (the picture group a server sends first) any
// distance that is worth a seek.
constexpr double JumpAbove = 2.0;
constexpr double StartJumpAbove = 0.3;
constexpr qint64 StartMs = 4000;
constexpr qint64 JumpQuietMs = 3000;
// A new connection's first try comes soon (a server that restarts is usually back within a
// second or two), then one every half second: reconnecting in place costs one request.
constexpr int InPlaceDelaysMs[] = {200, 300, 500};
// Opening the stream again costs more: pauses that grow, then one every 10 s.
constexpr int ReopenDelaysMs[] = {1000, 2000, 4000, 8000};
constexpr int ReopenDelayLastMs = 10000;

} // namespace

LiveStream::LiveStream(PlaybackSession& session, PlaybackEngine& engine)
    : QObject(&session), m_session(session), m_engine(engine)
{
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &LiveStream::reconnectNow);
    m_watch.setInterval(PlaybackSession::WatchIntervalMs);
    connect(&m_watch, &QTimer::timeout, this, &LiveStream::tick);
}

LiveStream::~LiveStream() = default;

void LiveStream::begin(bool web)
{
    stopReconnecting();
    setLive(false);
    m_web = web;
    m_candidate = false;
    m_pictureShown = false;
    m_lastPosition = 0;
    m_lastData.start();
    m_stalledSince.invalidate();
    m_bufferingSince.invalidate();
    m_widening = 0;
    m_stalled = false;
    m_steadySince.start();
    m_jumpedAt.invalidate();
    m_latency = -1;
    if (web) {
        m_openedAt.start();
        m_watch.start();
    } else {
        m_watch.stop();
    }
}

void LiveStream::end()
{
    stopReconnecting();
    setLive(false);
    m_web = false;
    m_watch.stop();
}

void LiveStream::stopReconnecting()
{
    m_reconnectTimer.stop();
    m_reconnectAttempt = 0;
    m_inPlace = false;
    m_tryStarted.invalidate();
}

BufferPolicy LiveStream::bufferPolicy() const
{
    // Close to the edge: play after a short refill rather than the buffer a file gets, keep
    // nothing already played, and hold what arrives in libmpv's cache.
    BufferPolicy policy{m_safeBuffer ? PlaybackSession::SafeLiveRefill : PlaybackSession::LiveRefill,
                        PlaybackSession::WebCacheAhead, 0};
    policy.live = m_engine.liveFeed().readHere;
    return policy;
}

double LiveStream::latency() const
{
    return m_live ? m_latency : -1;
}

double LiveStream::target() const
{
    if (!m_live)
        return -1;
    const LiveFeedStatus feed = m_engine.liveFeed();
    if (!feed.readHere)
        return m_safeBuffer ? PlaybackSession::SafeLiveLatencyTarget : PlaybackSession::LiveLatencyTarget;
    const double floor = m_safeBuffer ? PlaybackSession::SafeLiveLatencyTarget : MinimumTarget;
    const double margin = JitterMargin + LongJitterShare * std::max(0.0, feed.jitterSeconds - 1.0);
    return std::clamp(std::max(floor, feed.jitterSeconds + margin) + m_widening, floor, MaximumTarget);
}

void LiveStream::setSafeBuffer(bool safe)
{
    m_safeBuffer = safe;
    if (m_live)
        m_engine.setBufferPolicy(bufferPolicy());
}

void LiveStream::setLive(bool live)
{
    if (live == m_live)
        return;
    m_live = live;
    m_speed = 1;
    if (live) {
        m_session.setDuration(0);
        m_engine.setBufferPolicy(bufferPolicy());
        m_engine.setSpeed(1);
        if (m_session.m_state == State::Playing)
            m_session.setState(State::Live);
    } else {
        m_engine.setSpeed(m_session.m_userSpeed);
        m_bufferingSince.invalidate();
        if (m_session.m_state == State::Live)
            m_session.setState(State::Playing);
    }
    emit m_session.liveChanged(live);
}

// --- What the engine says -----------------------------------------------------------------------

void LiveStream::onWebMediumKnown(const WebMedium& medium)
{
    // Only what has no length of any kind goes on for as long as the server sends; known once it
    // plays (a failed request has no length either). The medium comes before its metadata.
    if (m_web && isLiveMedium(medium)) {
        m_candidate = true;
        const State state = m_session.m_state;
        if (state == State::Playing || state == State::Paused || state == State::Buffering)
            setLive(true);
    }
}

bool LiveStream::onEngineEvent(EngineEvent event)
{
    // The engine's reader may know before the session does (from the stream's first bytes).
    if (event == EngineEvent::Started && (m_candidate || m_engine.liveFeed().readHere))
        setLive(true);
    if (!m_live)
        return false;
    // A live stream's end or failure is a lost connection: it is tried again.
    if (event == EngineEvent::Ended || event == EngineEvent::Failed) {
        reconnectLater();
        return true;
    }
    if (event == EngineEvent::Started && m_reconnectAttempt > 0)
        reconnected();
    return false;
}

void LiveStream::onConnectionEnded()
{
    if (m_live)
        reconnectLater();
}

// --- Reconnection -------------------------------------------------------------------------------

qint64 LiveStream::sinceData(const LiveFeedStatus& feed) const
{
    if (feed.readHere && feed.silenceMs >= 0)
        return feed.silenceMs;
    return m_lastData.isValid() ? m_lastData.elapsed() : 0;
}

void LiveStream::reconnectLater()
{
    // One lost connection is told more than once (its end, its failure, its reason later).
    if (m_reconnectTimer.isActive())
        return;
    const LiveFeedStatus feed = m_engine.liveFeed();
    if (sinceData(feed) >= PlaybackSession::LiveGiveUpMs) {
        const QString source = m_session.m_flvSource;
        m_session.stopRecording();
        stopReconnecting();
        m_engine.endLive();
        m_engine.close();
        m_watch.stop();
        // Given up here, not refused by the source: nothing plays any more, and the buttons say so.
        m_session.setShowsPlaying(false);
        m_session.setState(State::Error, {NoticeKind::LiveLost, source});
        return;
    }
    ++m_reconnectAttempt;
    const int index = m_reconnectAttempt - 1;
    int delay = 0;
    if (feed.readHere)
        delay = InPlaceDelaysMs[std::min<int>(index, int(std::size(InPlaceDelaysMs)) - 1)];
    else
        delay = index < int(std::size(ReopenDelaysMs)) ? ReopenDelaysMs[index] : ReopenDelayLastMs;
    delay = int(std::min<qint64>(delay, std::max<qint64>(0, PlaybackSession::LiveGiveUpMs - sinceData(feed))));
    m_bufferingSince.invalidate();
    m_session.setState(State::Buffering);
    m_session.setNotice({NoticeKind::Reconnecting, QString::number(m_reconnectAttempt)});
    m_reconnectTimer.start(delay);
}

void LiveStream::reconnectNow()
{
    if (!m_live || m_session.m_engine != EngineKind::Flv)
        return;
    m_tryStarted.start();
    // In the same stream where the engine reads it: libmpv plays on, the position goes on.
    if (m_engine.reconnectLive()) {
        m_inPlace = true;
        m_tryConnection = m_engine.liveFeed().connection;
        return;
    }
    // From the live edge: the stream opens again as it is now.
    m_inPlace = false;
    m_pictureShown = false;
    m_openedAt.start();
    // The same request as the stream's own: a live buffer, not a file's. What the lost connection
    // still has to say no longer counts.
    ++m_session.m_openSerial;
    m_engine.open(m_session.flvRequest(m_session.m_flvSource));
}

void LiveStream::reconnected()
{
    stopReconnecting();
    // The new connection's first picture is on its way: a stall counts from here, and the one the
    // lost server made says nothing of the link.
    m_stalledSince.invalidate();
    m_stalled = false;
    m_session.setNotice({});
    if (m_session.m_state == State::Buffering)
        m_session.setState(m_session.runningState());
}

// --- The watchdog -------------------------------------------------------------------------------

void LiveStream::tick()
{
    if (m_session.m_engine != EngineKind::Flv || !m_web || m_session.m_state == State::Error) {
        m_watch.stop();
        return;
    }
    const LiveFeedStatus feed = m_engine.liveFeed();
    const double position = m_engine.position();
    if (position > 0.1)
        m_pictureShown = true;
    const bool showsPlaying = m_session.m_showsPlaying;
    // Nothing to show this long after the open: a body that is no playable stream, or one that
    // expands without end.
    if (!m_pictureShown && showsPlaying && m_reconnectAttempt == 0 && m_openedAt.isValid() &&
        m_openedAt.elapsed() >= PlaybackSession::NoPictureTimeoutMs) {
        m_engine.close();
        m_watch.stop();
        m_session.setShowsPlaying(false);
        m_session.setState(State::Error, {NoticeKind::NoPicture, m_session.m_flvSource,
                                          QString::number(PlaybackSession::NoPictureTimeoutMs / 1000)});
        return;
    }
    // A try in place has worked once the new connection brings data.
    if (m_reconnectAttempt > 0 && m_inPlace && feed.connected && feed.connection == m_tryConnection &&
        feed.silenceMs >= 0 && m_tryStarted.isValid() && feed.silenceMs < m_tryStarted.elapsed())
        reconnected();
    // A try whose connection opened but brings nothing is given up for the next one.
    if (m_reconnectAttempt > 0 && m_inPlace && !m_reconnectTimer.isActive() && m_tryStarted.isValid() &&
        m_tryStarted.elapsed() >= PlaybackSession::ReconnectAfterMs)
        reconnectLater();
    // The watchdog: a picture that stands still while it should play is a stall, whatever libmpv
    // says (a connection that stops sending need not run its buffer dry for a long while).
    const bool moved = std::abs(position - m_lastPosition) > 0.02;
    m_lastPosition = position;
    const State state = m_session.m_state;
    if (moved || !showsPlaying || state == State::Paused || !m_pictureShown) {
        if (moved)
            m_lastData.start();
        if (m_stalledSince.isValid() && m_stalled) {
            // The link paused longer than the target allowed: aim further behind for a while.
            m_widening = std::min(MaximumWidening, m_widening + StallWidening);
        }
        m_stalledSince.invalidate();
        m_stalled = false;
        if (m_session.m_notice.kind == NoticeKind::WaitingForData) {
            m_session.setNotice({});
            if (state == State::Buffering)
                m_session.setState(m_session.runningState());
        }
    } else if (!m_stalledSince.isValid()) {
        m_stalledSince.start();
    } else {
        if (m_stalledSince.elapsed() >= 2 * PlaybackSession::WatchIntervalMs) {
            m_stalled = true;
            m_steadySince.start();
        }
        if (m_stalledSince.elapsed() >= PlaybackSession::StallNoticeMs && m_reconnectAttempt == 0 &&
            m_session.m_notice.isEmpty()) {
            m_session.setNotice({NoticeKind::WaitingForData});
            if (state == State::Playing || state == State::Live)
                m_session.setState(State::Buffering);
        }
    }
    if (!m_live || m_reconnectAttempt > 0)
        return;
    // A live stream without data this long has lost its server: reconnect.
    if (feed.readHere) {
        if (feed.silenceMs >= PlaybackSession::ReconnectAfterMs) {
            reconnectLater();
            return;
        }
    } else if (state == State::Buffering || m_stalledSince.isValid()) {
        if (!m_bufferingSince.isValid())
            m_bufferingSince.start();
        else if (m_bufferingSince.elapsed() >= PlaybackSession::ReconnectAfterMs)
            reconnectLater();
        return;
    } else {
        m_bufferingSince.invalidate();
    }
    if (m_stalledSince.isValid())
        return;
    watchLatency(feed, position);
}

void LiveStream::watchLatency(const LiveFeedStatus& feed, double position)
{
    // The link has been steady a while: the target comes back towards what the jitter allows.
    if (m_widening > 0 && m_steadySince.elapsed() >= SteadyStepMs) {
        m_widening = std::max(0.0, m_widening - SteadyNarrowing);
        m_steadySince.start();
    }
    const double aim = target();
    double speed = m_speed;
    if (feed.readHere && feed.edgeSeconds >= 0) {
        m_latency = std::max(0.0, feed.edgeSeconds - position);
        const bool starting = m_openedAt.isValid() && m_openedAt.elapsed() < StartMs;
        const double behind = m_latency - aim;
        const bool quiet = !m_jumpedAt.isValid() || m_jumpedAt.elapsed() >= JumpQuietMs;
        // What libmpv holds ahead: a seek to the edge lands within it.
        const double held = m_engine.bufferStatus().secondsAhead;
        if (m_session.m_showsPlaying && quiet && behind > (starting ? StartJumpAbove : JumpAbove) &&
            held >= behind) {
            m_jumpedAt.start();
            m_engine.seek(feed.edgeSeconds - aim);
            return;
        }
        speed = behind > CatchUpAbove ? CatchUpSpeed : behind <= 0 ? 1.0 : m_speed;
    } else {
        // Read by libmpv itself: what it holds ahead is how far behind it plays.
        const double ahead = m_engine.bufferStatus().secondsAhead;
        m_latency = ahead;
        speed = ahead > aim ? CatchUpSpeed : ahead < aim / 2 ? 1.0 : m_speed;
    }
    if (speed != m_speed) {
        m_speed = speed;
        m_engine.setSpeed(speed);
    }
}

} // namespace tavimo
