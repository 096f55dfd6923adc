#pragma once

#include "PlaybackEngine.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace tavimo {

class PlaybackSession;

// A web source in the FLV engine, watched while it plays, and the live stream it may turn out to
// be. Owns:
//   - live detection: a medium without a length of any kind (no size, no ranges, no duration
//     above 0, see isLiveMedium()), or one the engine's own reader reads as live;
//   - the watchdog (every WatchIntervalMs): a picture that stands still while it should play says
//     "Waiting for data…" (within StallNoticeMs), nothing to show NoPictureTimeoutMs after the
//     open is an error, a live stream without data for ReconnectAfterMs is reconnected;
//   - reconnection: a lost connection is tried again, in place where the engine reads the stream
//     itself (the same stream plays on: the position and the picture go on) and by opening it
//     again where it cannot; the notices Reconnecting and, two minutes after the last data,
//     LiveLost;
//   - the latency: how far behind the edge it plays. The target is what the link's jitter allows,
//     with a margin, widened after a stall and narrowed again slowly while the link is steady,
//     the safer-buffer setting as its floor; behind it playback runs at most 1.1 times as fast (the
//     pitch kept), and far behind it, or at the start (the picture group a server sends first), it goes to the edge at
//     once, by a seek within what libmpv holds;
//   - the buffer policy and the speed of every open request for a live stream.
// The figures are the session's (PlaybackSession's constants). User-interface thread.
class LiveStream final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveStream)

public:
    LiveStream(PlaybackSession& session, PlaybackEngine& engine);
    ~LiveStream() override;

    // A source was opened in the FLV engine: watched when it is a web address.
    void begin(bool web);
    // The FLV engine's source is left (another open, a stop, the media engine): nothing live.
    void end();
    // Stops trying to reconnect; the stream stays as it is.
    void stopReconnecting();

    bool live() const { return m_live; }
    int reconnectAttempt() const { return m_reconnectAttempt; }
    void setSafeBuffer(bool safe);
    bool safeBuffer() const { return m_safeBuffer; }
    // The buffer a live stream plays with, and its speed now.
    BufferPolicy bufferPolicy() const;
    double speed() const { return m_speed; }
    // How far behind its edge it plays now, and what it aims at, in seconds; -1 while unknown.
    double latency() const;
    double target() const;

    // What the engine says of the medium; onEngineEvent() returns true when it was the live
    // stream's to handle (a lost connection), and the session does nothing more with it.
    void onWebMediumKnown(const WebMedium& medium);
    bool onEngineEvent(EngineEvent event);
    void onConnectionEnded();

    // Live detection by the session's own state changes (the medium plays).
    void setLive(bool live);

private:
    void tick();
    void watchLatency(const LiveFeedStatus& feed, double position);
    void reconnectLater();
    void reconnectNow();
    void reconnected();
    // Milliseconds since the stream's last data.
    qint64 sinceData(const LiveFeedStatus& feed) const;

    PlaybackSession& m_session;
    PlaybackEngine& m_engine;
    bool m_web = false;
    bool m_live = false;
    bool m_safeBuffer = false;
    bool m_candidate = false; // the web medium looks live; it is once it plays
    int m_reconnectAttempt = 0;
    bool m_inPlace = false;      // the try under way reconnects in the same stream
    int m_tryConnection = 0;     // the connection the try under way opened
    QElapsedTimer m_tryStarted;
    QTimer m_reconnectTimer;
    QTimer m_watch;
    QElapsedTimer m_openedAt;     // of the current web source
    QElapsedTimer m_bufferingSince;
    QElapsedTimer m_lastData;     // since the picture last moved on
    QElapsedTimer m_stalledSince; // of a picture that stands still while it should play
    double m_lastPosition = 0;
    bool m_pictureShown = false;
    double m_speed = 1;
    // The latency control: what a stall added to the target, when the link was last unsteady,
    // and whether the first jump to the edge was made.
    double m_widening = 0;
    QElapsedTimer m_steadySince;
    bool m_stalled = false;
    QElapsedTimer m_jumpedAt;
    double m_latency = -1;
};

} // namespace tavimo
