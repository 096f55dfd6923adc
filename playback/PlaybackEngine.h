#pragma once

#include "MediaTrack.h"
#include "Notice.h"
#include "WebMedium.h"

#include <functional>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <utility>

namespace tavimo {

class StreamRecorder;

// Whether an engine makes pictures for a window (Render) or plays without any (None: headless
// use, tests).
enum class VideoOutput
{
    None,
    Render,
};

// The two engines of the player.
enum class EngineKind
{
    Flv,   // the FLV movie and its bridge
    Media, // every other format
};

// What an engine tells the session about the medium it plays.
enum class EngineEvent
{
    Started,     // the source is open and plays (or waits paused)
    Running,     // playback runs again: after a seek or a refilled buffer
    Buffering,   // playback waits for data
    SeekRefused, // a seek beyond the known duration; nothing moved (FLV only)
    Ended,       // the end of the medium was reached; with a notice when its data stopped short
                 // of its length (a web file cut off), which is then no end of the medium
    Failed,      // the source cannot be opened or played; the notice says why
    Undecodable, // the source opens but its video cannot be decoded; the notice names the format
};

// How far a network stream's buffer has filled while playback waits for it.
struct BufferStatus
{
    int fillPercent = -1;      // of what playback waits for; -1 while unknown
    double secondsAhead = 0;   // of the medium read ahead of the position
    double bytesPerSecond = 0; // the transfer rate

    friend bool operator==(const BufferStatus&, const BufferStatus&) = default;
};

// How a medium is read ahead of its position.
struct BufferPolicy
{
    // Seconds read ahead before playback starts, and waited for again after running dry; 0 leaves
    // it to the engine's own default.
    double seconds = 0;
    // Bytes the demuxer may hold ahead of and behind the position; -1 leaves libmpv's defaults,
    // 0 behind keeps nothing already played.
    qint64 cacheAhead = -1;
    qint64 cacheBehind = -1;
    // A live stream the engine reads itself: everything that arrives is read at once (no read-ahead
    // limit), so that what the player holds is what came and a seek to the edge finds it.
    bool live = false;

    friend bool operator==(const BufferPolicy&, const BufferPolicy&) = default;
};

// How a live web stream that the engine reads itself arrives (not one its player reads).
struct LiveFeedStatus
{
    bool readHere = false;   // the engine reads the stream, and reconnects it without reopening
    bool connected = false;  // a connection is open
    int connection = 0;      // 1, 2, ...: the connection that feeds the stream
    qint64 silenceMs = -1;   // since bytes last came
    double edgeSeconds = -1; // the newest tag received, on the position's timeline
    double jitterSeconds = 0; // how much the arrivals vary against the timestamps (see FlvArrivalJitter)

    friend bool operator==(const LiveFeedStatus&, const LiveFeedStatus&) = default;
};

// Everything one open needs. An engine applies all of it at every open and keeps nothing of an
// earlier request: whatever the caller wants for this medium travels with it.
struct OpenRequest
{
    OpenRequest() = default;
    // `source` with the engine's own defaults for everything else.
    OpenRequest(QString source) : source(std::move(source)) {}

    QString source; // a path or a web address
    BufferPolicy buffer;
    bool smoothing = true;   // smooth the picture when it is scaled (the FLV engine)
    double startSeconds = 0; // where playback starts
    double speed = 1;        // the playback speed, the pitch kept
    bool paused = false;     // open paused instead of playing
};

// One playback engine. Commands return at once; what follows arrives as signals on the thread that
// created the engine (the user-interface thread), possibly during a command. Create, use and
// destroy it on that thread.
class PlaybackEngine : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PlaybackEngine)

public:
    using QObject::QObject;
    ~PlaybackEngine() override = default;

    virtual EngineKind kind() const = 0;
    // Replaces whatever is open by `request.source` and plays it as the request says.
    virtual void open(const OpenRequest& request) = 0;
    // Closes the medium: nothing is shown or played until the next open().
    virtual void close() = 0;
    // Whether a medium is open, or being opened.
    virtual bool hasMedium() const = 0;
    // Play and pause the open medium; nothing without one.
    virtual void play() = 0;
    virtual void pause() = 0;
    // Pauses and goes back to the start; the medium stays open.
    virtual void stop() = 0;
    // Absolute position in seconds; what lies beyond the end is the engine's own rule.
    virtual void seek(double seconds) = 0;
    // Seconds into the medium; 0 without one.
    virtual double position() = 0;
    // Seconds; 0 while unknown.
    virtual double duration() const = 0;
    // Native picture size; empty while unknown.
    virtual QSize videoSize() const = 0;
    // Loudness 0..100 percent, and mute, for all the sound the engine makes; kept across opens.
    virtual void setVolume(int percent) = 0;
    virtual void setMute(bool mute) = 0;
    // The speed of the open medium, the pitch kept (a factor; 1 is normal); the next open brings
    // its own.
    virtual void setSpeed(double speed) = 0;
    // One picture forward or back; the medium is paused then.
    virtual void stepFrame(bool forward) = 0;
    // How the open medium is read ahead from now on; the next open brings its own.
    virtual void setBufferPolicy(const BufferPolicy& policy) = 0;
    // Picture smoothing for the open medium; engines without it ignore it.
    virtual void setSmoothing(bool on) = 0;
    // The buffer as last reported; reset at every open.
    virtual BufferStatus bufferStatus() const = 0;
    // The current frame at its native size, handed to `done` later on this thread (never during
    // the call); a null image without a picture.
    virtual void captureFrame(std::function<void(QImage)> done) = 0;
    // What records the live stream this engine plays; null for an engine that records nothing.
    virtual StreamRecorder* recorder() { return nullptr; }

    // --- A live web stream the engine reads itself ---
    virtual LiveFeedStatus liveFeed() const { return {}; }
    // A new connection for it now, its tags going on in the same stream (the position and the
    // picture go on); false when the engine cannot, and the stream must be opened again.
    virtual bool reconnectLive() { return false; }
    // Ends it for good: playback reaches its end after what is held.
    virtual void endLive() {}

    // --- Tracks ---
    // The open medium's audio, video and subtitle tracks; empty without one.
    virtual QList<MediaTrack> tracks() = 0;
    // Plays track `id` of `kind` from tracks(); 0 plays none of that kind (subtitles off).
    virtual void selectTrack(TrackKind kind, int id) = 0;
    // Loads the subtitle file at `path` for the open medium and shows it; tracksChanged() follows
    // once it is read.
    virtual void addSubtitleFile(const QString& path) = 0;
    // Decoding on the graphics hardware where that is safe, else in software (the default); kept
    // from medium to medium.
    virtual void setHardwareDecoding(bool on) = 0;

signals:
    // `notice` says why, for Failed and Undecodable, and for an Ended that cut the medium off;
    // empty otherwise.
    void event(tavimo::EngineEvent event, const tavimo::Notice& notice);
    // One item of the medium's own description, as it arrives ("duration", "10.025").
    void metadataItem(const QString& name, const QString& value);
    void durationChanged(double seconds);
    void videoSizeChanged(QSize size);
    void bufferStatusChanged(const tavimo::BufferStatus& status);
    // What the engine learnt of the web address it plays: the server's range support and the
    // medium's size and its declared duration. Once per opened address, soon after the open.
    void webMediumKnown(const tavimo::WebMedium& medium);
    // tracks() changed: another medium, a track chosen or a subtitle file added.
    void tracksChanged();
    // The connection of the live stream read here ended or failed; it waits for reconnectLive()
    // or endLive().
    void liveConnectionEnded();
};

} // namespace tavimo
