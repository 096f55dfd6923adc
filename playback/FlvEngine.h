#pragma once

#include "MpvPlayer.h"
#include "PlaybackEngine.h"

#include <memory>

namespace tavimo {

class FlvMovie;

// The FLV engine: the host's half of the bridge to our FLV movie, which plays through its own
// libmpv player. Every command is a request to the movie; everything the engine learns comes from
// the movie's FSCommand events, read here as the host reads them:
//   - the metadata items "duration", "width" and "height" are taken the first time they are known
//     (a duration of 0 or a size that is no whole number leaves them open);
//   - Play.Start is Started, Buffer.Full Running, Play.Stop Ended, Seek.InvalidTime SeekRefused,
//     StreamNotFound Failed;
//   - Buffer.Empty is Ended within a fifteenth of the duration from the end, else Buffering.
// User-interface thread only.
class FlvEngine final : public PlaybackEngine
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlvEngine)

public:
    explicit FlvEngine(MpvPlayer::Video video, QObject* parent = nullptr);
    ~FlvEngine() override;

    EngineKind kind() const override { return EngineKind::Flv; }
    // Loads the movie afresh, sets a 5-second buffer, plays `source` and sets the smoothing.
    void open(const QString& source) override;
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
    void captureFrame(std::function<void(QImage)> done) override;
    MpvPlayer& player() override { return *m_player; }
    FlvMovie& movie() { return *m_movie; }

    // --- The movie's requests ---
    // One request and its reply; empty when the movie cannot answer.
    QString invoke(const QString& request);
    // A fresh movie: no stream, no metadata, buffer time 0; the figures above go back to 0.
    void loadMovie();
    void setPaused(bool paused);
    void setBufferTime(double seconds);
    void setSmoothing(bool on);
    // What the smoothing request of the next open() says.
    void setSmoothingOnOpen(bool on) { m_smoothingOnOpen = on; }

    // Reads one FSCommand event as the host does. The movie's own events come here by themselves;
    // anyone may feed more.
    void handleCommand(const QString& command, const QString& args);

signals:
    // Every event the movie raises, as it is on the wire.
    void fsCommand(const QString& command, const QString& args);

private:
    std::unique_ptr<MpvPlayer> m_player;
    FlvMovie* m_movie = nullptr;
    double m_duration = 0;
    int m_videoWidth = 0;
    int m_videoHeight = 0;
    bool m_smoothingOnOpen = true;
    // What the last open() was given, why it cannot be read when that is known, and whether the
    // movie has reported it as not found.
    QString m_source;
    QString m_failureReason;
    bool m_failed = false;
};

} // namespace tavimo
