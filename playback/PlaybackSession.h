#pragma once

#include "MetadataLines.h"
#include "PlaybackEngine.h"
#include "SeekBar.h"

#include <memory>
#include <QElapsedTimer>
#include <QObject>
#include <QSize>
#include <QStringList>
#include <QTimer>

namespace tavimo {

class FlvEngine;
class LiveStream;
class MediaEngine;
class StreamRecorder;

// What is playing, and the one place that drives it: both engines, the medium, its state and the
// transport. Windows, desktop media control and the playlist read the session and send it
// commands; none of them keeps a copy. Every change is announced by its own signal.
//
// The engines' news reaches the session queued, on a fresh stack after the engine's own event
// handling has returned, and news of a medium that was replaced meanwhile is dropped. The end of
// a medium is announced (mediumEnded()) from there; what follows it is the player core's rule,
// carried out through stop(), replay() or another open, none of them inside an engine's event.
//
// Every open hands the engine an OpenRequest made here from the session's state (buffer, caches,
// smoothing, speed): a reconnection, a replay or another medium never falls back to an engine's
// defaults.
//
// The transport's own state (`showsPlaying`) is what the play and pause buttons show: it changes
// with the user's commands and the end rule, not with failures, so a source that cannot be played
// keeps showing Pause until the user acts. `state` is what really happens.
// User-interface thread only.
class PlaybackSession final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PlaybackSession)

public:
    // Why a medium stopped playing on its own.
    enum class EndCause
    {
        Finished,    // the medium reached its end
        SeekRefused, // the FLV movie refused a seek past its end; it stays where it was
    };

    enum class State
    {
        Stopped, // nothing open, or stopped by the user or the end rule
        Opening, // a source was handed to an engine and is not open yet
        Playing,
        Live, // a live stream plays (near its edge)
        Paused,
        Buffering, // playback waits for data
        Ended,     // the end was reached (only until the end rule has acted)
        Error,     // the source cannot be played; errorReason() says why
    };

    // Over the two libmpv engines; `video`: Render for engines whose pictures a window shows,
    // None for headless use.
    explicit PlaybackSession(VideoOutput video, QObject* parent = nullptr);
    // Over any two engines (`flv` of kind Flv, `media` of kind Media), for tests.
    PlaybackSession(std::unique_ptr<PlaybackEngine> flv, std::unique_ptr<PlaybackEngine> media,
                    QObject* parent = nullptr);
    ~PlaybackSession() override;

    // The libmpv engines, for the views that show their pictures: only for a session made over
    // them.
    FlvEngine& flvEngine();
    MediaEngine& mediaEngine();
    PlaybackEngine& engine(EngineKind kind);
    PlaybackEngine& activeEngine();
    EngineKind engineKind() const { return m_engine; }
    // Makes `kind` the active engine without opening anything; the other one is stopped.
    void activateEngine(EngineKind kind);

    // --- Opening ---
    // Plays a path or address in the FLV engine.
    void openFlv(const QString& source);
    // Plays a local file in the media engine.
    void openMedia(const QString& path);
    // Whether the medium about to play, or playing, came from the playlist.
    bool fromPlaylist() const { return m_fromPlaylist; }
    void setFromPlaylist(bool fromPlaylist) { m_fromPlaylist = fromPlaylist; }
    // What was opened last in the active engine (a path or an address) and its display name.
    QString source() const { return m_source; }
    QString displayName() const;
    // The last source given to the FLV engine in this run; empty before the first.
    QString flvSource() const { return m_flvSource; }
    // Whether the FLV engine has had a source in this run.
    bool flvLoaded() const { return !m_flvSource.isEmpty(); }
    // Whether a medium is open in the active engine (or being opened).
    bool hasMedium() const;
    // A source the window does not hand to an engine (a missing file, a type it does not play):
    // nothing changes but the notice, which says `reason`.
    void refuse(const Notice& reason);
    // What failed last and why; empty when nothing has since the last open.
    Notice notice() const { return m_notice; }

    // --- Transport ---
    bool showsPlaying() const { return m_showsPlaying; }
    // Play or pause, as the play/pause command does: the opposite of what the buttons show. False
    // (and nothing happens) when the FLV engine is active and has had no source yet.
    bool togglePlayPause();
    // Plays (or pauses) the medium, and the buttons show it. False as for togglePlayPause().
    bool setPlaying(bool play);
    // Whether the medium plays or is about to (opening, or waiting for data).
    bool runs() const;
    // Pauses and goes back to the start; the buttons show Play. Nothing when the FLV engine is
    // active without a source.
    void stop();
    // Pauses or plays on without touching the buttons (the seek bar while it is held); the state
    // says what really happens.
    void pause(bool pause);
    // The same medium again from its start, playing, the buttons as they are (repeat).
    void replay(EndCause cause);
    // Seeks to `seconds`, held within 0 and the seek range's maximum.
    void seek(double seconds);
    // One rewind (-1) or fast-forward (+1) step: a twentieth of the duration.
    void step(int direction);
    double position();
    SeekBarRange seekRange() const { return PrepareSeekBarRange(m_duration); }
    // What the FLV engine's smoothing request says, now (when an FLV is open) and at every open.
    void setVideoSmoothing(bool on);

    // --- Live streams ---
    // Whether the FLV engine plays a live stream: a web address without a length of any kind (no
    // size, no ranges, no duration above 0).
    // A live stream has no duration and no seeking, plays close to its edge (slightly faster
    // while it is behind), keeps a bounded cache, is never replayed, and is reconnected when its
    // connection ends or stalls.
    // A live stream read by the engine itself is reconnected in place: the same stream plays on,
    // its position going on (see LiveStream, which owns all of it).
    bool live() const;
    // The reconnection under way (1, 2, ...), 0 when none.
    int reconnectAttempt() const;
    // How far behind its edge the live stream plays, and what it aims at now, in seconds; -1 when
    // nothing live plays or it is not known yet.
    double liveLatency() const;
    double liveLatencyTarget() const;
    // What the FLV engine receives of a live stream, written to a file while it plays: started
    // only for a live stream; ended by a stop, another open, or a stream whose tries ran out.
    // Across reconnections it is one file, on the stream's one timeline.
    StreamRecorder& recorder() { return *m_flv->recorder(); }
    bool startRecording(const QString& path);
    // Seconds an FLV reads ahead before it plays, and waits for after running dry.
    static constexpr double FlvBufferTime = 5;
    // How many seconds of the medium a live stream that libmpv reads itself keeps read ahead
    // before it plays faster (one read here aims at what its jitter allows, the safer buffer's
    // target as its floor), and what it refills before playing on after a stall; the safer buffer
    // is for poor networks, where a short one stalls again and again.
    static constexpr double LiveLatencyTarget = 1.0;
    static constexpr double LiveRefill = 0.5;
    static constexpr double SafeLiveLatencyTarget = 4.0;
    static constexpr double SafeLiveRefill = 2.0;
    void setLiveSafeBuffer(bool safe);
    bool liveSafeBuffer() const;
    // Demuxer cache of web sources, in bytes: ahead of the playhead, and behind it (live: none).
    static constexpr qint64 WebCacheAhead = 64 * 1024 * 1024;
    static constexpr qint64 WebCacheBehind = 16 * 1024 * 1024;
    // A web source that shows no picture this long after its open fails (a hostile body that
    // expands without end, or a server that sends nothing playable).
    static constexpr int NoPictureTimeoutMs = 15000;
    // How often a web source is watched; a picture that stands still this long while it should
    // play says "Waiting for data…"; a live stream reconnects after this long without data, and is
    // given up this long after its last data.
    static constexpr int WatchIntervalMs = 250;
    static constexpr int StallNoticeMs = 1500;
    static constexpr int ReconnectAfterMs = 5000;
    static constexpr qint64 LiveGiveUpMs = 120000;

    // --- State ---
    State state() const { return m_state; }
    Notice errorReason() const { return m_errorReason; }
    double duration() const { return m_duration; }
    QSize videoSize() const { return m_videoSize; }
    // Each item of the FLV's metadata as "name=value", in order; a line that is already there
    // without regard to case is not added again.
    const QStringList& metadataLines() const { return m_metadataLines.lines(); }
    // The active engine's buffer, as it last reported it; reset at every open.
    BufferStatus bufferStatus() const { return m_buffer; }
    bool repeat() const { return m_repeat; }
    void setRepeat(bool on);
    bool muted() const { return m_muted; }
    void setMuted(bool muted);
    int volume() const { return m_volume; }
    void setVolume(int percent);
    // The playback speed chosen, kept from medium to medium, the pitch kept; a live stream plays
    // at its own pace (its edge decides) whatever is chosen.
    double speed() const { return m_userSpeed; }
    void setSpeed(double speed);
    // The next step of speedSteps() down or up from the speed now.
    void slower();
    void faster();
    static const QList<double>& speedSteps();
    static constexpr double MinSpeed = 0.25;
    static constexpr double MaxSpeed = 4;
    // One picture forward or back, while paused (a seekable medium only).
    void stepFrame(bool forward);

    // --- Tracks ---
    // The active engine's tracks: audio, video and subtitles of the medium open there.
    QList<MediaTrack> tracks();
    // Plays track `id` of `kind` (0: no subtitles). The choice holds for the rest of the run: a
    // later medium plays the audio and the subtitles of the chosen track's language when it has
    // them, and no subtitles after they were turned off.
    void selectTrack(TrackKind kind, int id);
    // Loads a subtitle file for the medium that plays and shows it.
    void addSubtitleFile(const QString& path);
    // Hardware decoding in both engines, for this medium and the next ones; off at first.
    void setHardwareDecoding(bool on);
    bool hardwareDecoding() const { return m_hardwareDecoding; }

signals:
    // Another source (or the same one again) is about to be opened; the medium playing now is
    // still there, at its position.
    void aboutToOpen();
    // A source was handed to an engine (also the same one again).
    void opening(tavimo::EngineKind kind, const QString& source);
    void sourceChanged(const QString& source);
    void engineChanged(tavimo::EngineKind kind);
    void stateChanged(tavimo::PlaybackSession::State state);
    void showsPlayingChanged(bool playing);
    void durationChanged(double seconds);
    void videoSizeChanged(QSize size);
    void metadataChanged();
    void repeatChanged(bool on);
    void mutedChanged(bool muted);
    void volumeChanged(int percent);
    void speedChanged(double speed);
    // Playback jumped to `seconds`: any seek, stop or end rule.
    void seeked(double seconds);
    // The FLV engine could not open or play its source.
    void streamNotFound();
    // The media engine opened a file whose video it cannot decode; `extension` without the dot.
    void codecProblem(const QString& extension);
    // What failed and why, for the line in the video area; an empty notice when a new open
    // clears it. Comes with every failure, also with a refused source, and again when an engine
    // learns a more precise reason later.
    void noticeChanged(const tavimo::Notice& notice);
    void bufferStatusChanged(const tavimo::BufferStatus& status);
    // What the FLV engine's metadata read learnt of the web address `source` it plays: the
    // server's range support and the medium's size. Once per opened address, soon after opening().
    void webMediumKnown(const QString& source, const tavimo::WebMedium& medium);
    // The medium stopped on its own (state Ended, for a finished one); the player core decides
    // what follows, at once, from this signal (delivered on a fresh stack: it may open another).
    void mediumEnded(tavimo::PlaybackSession::EndCause cause);
    void liveChanged(bool live);
    // tracks() changed (also when the other engine became the active one).
    void tracksChanged();

private:
    friend class LiveStream;

    // Connects `signal` of both engines to `handler`, queued: the handler runs after the engine's
    // own handling returned, and only for the active engine's current medium.
    template <typename Signal, typename Handler> void listen(Signal signal, Handler handler);
    void onEngineEvent(EngineEvent event, const Notice& notice);
    void onMetadataItem(const QString& name, const QString& value);
    void onWebMediumKnown(const WebMedium& medium);
    void onTracksChanged();
    void setState(State state, const Notice& reason = {});
    void setNotice(const Notice& notice);
    void setBufferStatus(const BufferStatus& status);
    void setShowsPlaying(bool playing);
    void setDuration(double seconds);
    void setVideoSize(QSize size);
    void setSource(const QString& source);
    void setEngine(EngineKind kind);
    void beginOpen(EngineKind kind, const QString& source);
    // What an open of `source` in the FLV engine needs now: a file's buffer, a web source's
    // caches, a live stream's short refill; and the speed and smoothing chosen.
    OpenRequest flvRequest(const QString& source) const;
    BufferPolicy flvBufferPolicy() const;
    // Playing (Live) or Paused, as the transport shows, for a medium that runs.
    State runningState() const;
    // The "waiting for data" of a local file being written, once it plays again or has ended.
    void clearLocalWaitNotice();
    bool webFlv() const;
    void stopRecording();
    // Brings the active engine's tracks in line with the run's choice.
    void applyTrackChoice();

    void init();

    std::unique_ptr<PlaybackEngine> m_flv;
    std::unique_ptr<PlaybackEngine> m_media;
    bool m_ownEngines = false; // the libmpv engines, made here
    EngineKind m_engine = EngineKind::Media;
    // Changes with every open: news that an engine gave about an earlier medium is dropped.
    quint64 m_openSerial = 0;
    State m_state = State::Stopped;
    Notice m_errorReason;
    Notice m_notice;
    bool m_smoothing = true;
    BufferStatus m_buffer;
    QString m_source;
    QString m_flvSource;
    bool m_fromPlaylist = false;
    bool m_showsPlaying = false;
    double m_duration = 0;
    QSize m_videoSize;
    MetadataLines m_metadataLines;
    bool m_repeat = true;
    // The FLV engine's web source: its watchdog, and the live stream it may be.
    LiveStream* m_liveStream = nullptr;
    double m_userSpeed = 1; // what was chosen
    bool m_muted = false;
    int m_volume = 100;
    bool m_hardwareDecoding = false;
    // The run's choice of tracks: a language (empty: the medium's own choice), and no subtitles.
    QString m_audioLanguage;
    QString m_subtitleLanguage;
    bool m_subtitlesOff = false;
};

} // namespace tavimo
