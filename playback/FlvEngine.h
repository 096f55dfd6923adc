#pragma once

#include "FlvBridgeCodec.h"
#include "MpvPlayer.h"
#include "PlaybackEngine.h"

#include <memory>

namespace tavimo {

class FlvMovie;
class StreamRecorder;

// The FLV engine: the host's half of the bridge to our FLV movie, which plays through its own
// libmpv player. Commands are the movie's typed calls; what the engine learns comes from the
// movie's status and metadata signals, read here as the host reads its FSCommand events:
//   - the metadata items "duration", "width" and "height" are taken the first time they are known
//     (a duration of 0 or a size that is no whole number leaves them open);
//   - a stream whose metadata leaves the duration open takes the length its own tags give
//     (FlvMovie::lengthKnown), right after its metadata items;
//   - PlayStart is Started, BufferFull Running, PlayStop Ended, SeekInvalidTime SeekRefused,
//     StreamNotFound Failed;
//   - BufferEmpty is Ended within a fifteenth of the duration from the end, else Buffering;
//     always Buffering for a file still being written, whose duration grows with it.
// User-interface thread only.
class FlvEngine final : public PlaybackEngine
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlvEngine)

public:
    explicit FlvEngine(MpvPlayer::Video video, QObject* parent = nullptr);
    ~FlvEngine() override;

    EngineKind kind() const override { return EngineKind::Flv; }
    // Loads the movie afresh, applies the request's buffer, caches, smoothing and speed, and plays
    // its source (from its start position).
    void open(const OpenRequest& request) override;
    void close() override;
    bool hasMedium() const override { return !m_source.isEmpty(); }
    void play() override;
    void pause() override;
    void stop() override;
    void seek(double seconds) override;
    double position() override;
    double duration() const override { return m_duration; }
    QSize videoSize() const override { return QSize(m_videoWidth, m_videoHeight); }
    int videoWidth() const { return m_videoWidth; }
    int videoHeight() const { return m_videoHeight; }
    void setVolume(int percent) override;
    void setMute(bool mute) override;
    void setSpeed(double speed) override;
    void stepFrame(bool forward) override;
    void setBufferPolicy(const BufferPolicy& policy) override;
    void setSmoothing(bool on) override;
    BufferStatus bufferStatus() const override { return m_buffer; }
    void captureFrame(std::function<void(QImage)> done) override;
    StreamRecorder* recorder() override { return m_recorder.get(); }
    LiveFeedStatus liveFeed() const override;
    bool reconnectLive() override;
    void endLive() override;
    QList<MediaTrack> tracks() override;
    void selectTrack(TrackKind kind, int id) override;
    void addSubtitleFile(const QString& path) override;
    void setHardwareDecoding(bool on) override;

    // The player underneath, for the view that shows its pictures.
    MpvPlayer& player() { return *m_player; }
    FlvMovie& movie() { return *m_movie; }

    // --- The host's wire ---
    // One XML request and its reply; empty when the movie cannot answer.
    QString invoke(const QString& request);
    // A fresh movie: no stream, no metadata, buffer time 0; the figures above go back to 0.
    void loadMovie();
    void setPaused(bool paused);
    // Reads one FSCommand event as the host does; the movie's own events come by their typed
    // signals, anyone may feed more.
    void handleCommand(const QString& command, const QString& args);

signals:
    // Every event the movie raises, as it is on the wire.
    void fsCommand(const QString& command, const QString& args);

private:
    void onStatus(FlvBridgeCodec::Status status);
    void onMetadataItem(const QString& name, const QString& value);
    void onPlayerProperty(MpvProperty property);
    void onFollowedLength(double seconds);

    std::unique_ptr<MpvPlayer> m_player;
    FlvMovie* m_movie = nullptr;
    std::unique_ptr<StreamRecorder> m_recorder;
    double m_duration = 0;
    int m_videoWidth = 0;
    int m_videoHeight = 0;
    BufferStatus m_buffer;
    // What the last open() was given, why it cannot be read when that is known, and whether the
    // movie has reported it as not found.
    QString m_source;
    Notice m_failureReason;
    bool m_failed = false;
};

} // namespace tavimo
