#pragma once

#include "MpvPlayer.h"
#include "PlaybackEngine.h"

#include <memory>

namespace tavimo {

// The play states of the classic media-control component.
enum class MediaPlayState
{
    Stopped = 0,
    Paused = 1,
    Playing = 2,
};

enum class MediaOpenState
{
    Closed = 0,
    Opening = 3,
    Opened = 6,
};

// Its ready states: a file that opens but cannot be decoded reports Uninitialized, Loading,
// Uninitialized, Complete as its first ones.
enum class MediaReadyState
{
    Uninitialized = 0,
    Loading = 1,
    Interactive = 3,
    Complete = 4,
};

// The media engine for every format but FLV, over its own libmpv player, with the states and
// events of a classic media-control component. Life of one open:
//   open()                      ready state 0, play state -> Stopped if something played
//   start-file                  ready state 1
//   first playback-restart      ready states 3 and 4, open state Opened, openComplete, newStream,
//                               play state Playing
//   eof-reached                 play state Playing -> Stopped; the file stays open (keep-open),
//                               paused at its end
// Duration and picture size are read from libmpv when the open completes, then follow libmpv's
// values (a raw MPEG stream's duration grows while it plays).
// A file whose container opens but whose video cannot be decoded is loaded again without video, so
// its sound plays; it reports the ready states 0, 1, 0, 4 and the engine event Undecodable. A file
// that cannot be opened at all reports 0, 1, 0, never completes its open and ends in Failed.
// User-interface thread only.
class MediaEngine final : public PlaybackEngine
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MediaEngine)

public:
    explicit MediaEngine(MpvPlayer::Video video, QObject* parent = nullptr);
    ~MediaEngine() override;

    EngineKind kind() const override { return EngineKind::Media; }
    // Opens the request's source with its settings; nothing for an empty one; playback starts by
    // itself once the file is open, unless the request says paused.
    void open(const OpenRequest& request) override;
    void close() override;
    bool hasMedium() const override;
    // Only when a file is open.
    void play() override;
    // Only when a file is open and playing.
    void pause() override;
    // When a file is open: pauses and goes back to position 0, keeping the file open.
    void stop() override;
    // Ignored beyond the duration.
    void seek(double seconds) override;
    double position() override;
    double duration() const override;
    QSize videoSize() const override;
    void setVolume(int percent) override;
    void setMute(bool mute) override;
    void setSpeed(double speed) override;
    // Only when a file is open.
    void stepFrame(bool forward) override;
    void setBufferPolicy(const BufferPolicy& policy) override;
    void setSmoothing(bool on) override;
    BufferStatus bufferStatus() const override;
    void captureFrame(std::function<void(QImage)> done) override;
    QList<MediaTrack> tracks() override;
    void selectTrack(TrackKind kind, int id) override;
    void addSubtitleFile(const QString& path) override;
    void setHardwareDecoding(bool on) override;
    // The player underneath, for the view that shows its pictures.
    MpvPlayer& player();

    QString fileName() const;
    int volume() const; // percent
    bool muted() const;
    MediaOpenState openState() const;
    MediaPlayState playState() const;
    // The ready states since the last open, as digits ("0134").
    QString readyStateTrail() const;
    // Whether the file plays without its video (the video could not be decoded).
    bool audioOnly() const;

signals:
    void newStream();
    void openComplete();
    // A pause is never reported as stopped: Playing -> Stopped means the end of the file.
    void playStateChanged(tavimo::MediaPlayState oldState, tavimo::MediaPlayState newState);
    void readyStateChanged(tavimo::MediaReadyState state);
    // The file's place or shape changed (opened, closed, new picture size): views lay out again.
    void layoutChanged();

private:
    void onPlayerProperty(MpvProperty property);
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tavimo
