#pragma once

#include <functional>
#include <memory>
#include <QColor>
#include <QImage>
#include <QWidget>

namespace tavimo {

class MediaEngine;
class MpvPlayer;
class VideoView;

// The media engine's control for every format but FLV: shows a MediaEngine's pictures and speaks
// its states and events as the classic media-control component does (plain numbers). The picture
// fills the control's width at its native aspect ratio, centred (bands of the background colour,
// or cut at top and bottom). User-interface thread only.
class MediaPlayerControl final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MediaPlayerControl)

public:
    enum PlayState
    {
        Stopped = 0,
        Paused = 1,
        Playing = 2,
    };
    enum OpenState
    {
        Closed = 0,
        Opening = 3,
        Opened = 6,
    };

    // Over an engine of its own; `headless` plays without pictures (vo=null).
    explicit MediaPlayerControl(QWidget* parent = nullptr, bool headless = false);
    // Over `engine`, which must outlive the control; pictures when its player renders.
    MediaPlayerControl(MediaEngine& engine, QWidget* parent);
    ~MediaPlayerControl() override;

    void setFileName(const QString& path);
    QString FileName() const;
    // Opens FileName(); nothing for an empty name; a playing file is stopped first; playback
    // starts by itself once the file is open.
    void Open();
    // Only when a file is open.
    void Play();
    // Only when a file is open and playing.
    void Pause();
    // When a file is open: stops and goes back to position 0, keeping the file open.
    void Stop();

    double CurrentPosition() const;
    // Ignored beyond the duration.
    void setCurrentPosition(double seconds);
    double Duration() const;
    int ImageSourceWidth() const; // 0 while nothing is open
    int ImageSourceHeight() const;
    // 0 is full level, -10000 silence; maps linearly to the loudness 0..100 % the FLV engine uses.
    int Volume() const;
    void setVolume(int volume);
    bool Mute() const;
    void setMute(bool mute);
    void setBackgroundColor(const QColor& colour);
    int openState() const;
    int playState() const;

    // The current video frame at the video's native size, handed to `done` later on this thread
    // (never during the call); a null image when no file is open, the file has no picture or the
    // capture fails. Playback goes on meanwhile. Dropped when the control is destroyed first.
    void captureFrame(std::function<void(QImage)> done);

    MediaEngine& engine();
    MpvPlayer& player();
    VideoView* view() const; // null when headless

signals:
    void DblClick();
    void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);
    void NewStream();
    void OpenComplete();
    // A pause is never reported as stopped: 2 -> 0 means the end of the file.
    void PlayStateChange(int oldState, int newState);
    // A file that opens but cannot be decoded reports 0, 1, 0, 4 as its first ready states.
    void ReadyStateChange(int state);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void createView();
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tavimo
