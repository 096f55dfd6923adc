#pragma once

#include "MpvProperties.h"

#include <functional>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>

namespace tavimo {

class MpvPlayer;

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
    Ended,       // the end of the medium was reached
    Failed,      // the source cannot be opened or played; the detail says why
    Undecodable, // the source opens but its video cannot be decoded; the detail names the format
};

// One playback engine. Commands return at once; what follows arrives as signals on the thread that
// created the engine (the user-interface thread). Create, use and destroy it on that thread.
class PlaybackEngine : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PlaybackEngine)

public:
    using QObject::QObject;
    ~PlaybackEngine() override = default;

    virtual EngineKind kind() const = 0;
    // Replaces whatever is open by `source` (a path or an address) and plays it.
    virtual void open(const QString& source) = 0;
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
    // Loudness 0..100 percent, and mute, for all the sound the engine makes.
    virtual void setVolume(int percent) = 0;
    virtual void setMute(bool mute) = 0;
    // The current frame at its native size, handed to `done` later on this thread (never during
    // the call); a null image without a picture.
    virtual void captureFrame(std::function<void(QImage)> done) = 0;
    // The libmpv player underneath, for the view that shows its pictures.
    virtual MpvPlayer& player() = 0;

    // --- Tracks (optional: by default those of player(), which suits an engine that hands the
    // medium to libmpv) ---
    // The open medium's audio, video and subtitle tracks; empty without one.
    virtual QList<MediaTrack> tracks();
    // Plays track `id` of `kind` from tracks(); 0 plays none of that kind (subtitles off).
    virtual void selectTrack(TrackKind kind, int id);
    // Loads the subtitle file at `path` for the open medium and shows it; tracksChanged() follows
    // once it is read.
    virtual void addSubtitleFile(const QString& path);
    // Decoding on the graphics hardware where that is safe, else in software (the default); kept
    // from medium to medium.
    virtual void setHardwareDecoding(bool on);

signals:
    void event(tavimo::EngineEvent event, const QString& detail);
    // One item of the medium's own description, as it arrives ("duration", "10.025").
    void metadataItem(const QString& name, const QString& value);
    void durationChanged(double seconds);
    void videoSizeChanged(QSize size);
    // tracks() changed: another medium, a track chosen or a subtitle file added.
    void tracksChanged();
};

} // namespace tavimo
