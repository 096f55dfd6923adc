#pragma once

#include <memory>
#include <QColor>
#include <QWidget>

namespace tavimo {

class FlvMovie;
class MpvPlayer;
class VideoView;

// The FLV engine's control: the FLV movie, its player and its picture, stretched to the control
// exactly (the control's size alone decides the picture's shape). The host drives it with
// CallFunction() and hears from it through FSCommand(). User-interface thread only.
class FlashPlayerControl final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlashPlayerControl)

public:
    // `headless` plays without pictures (vo=null), for tests without a display.
    explicit FlashPlayerControl(QWidget* parent = nullptr, bool headless = false);
    ~FlashPlayerControl() override;

    // Loads the movie afresh (no metadata, a fresh stream, buffer time 0).
    void LoadMovie();
    // One request to the movie and its reply; empty when the movie cannot answer.
    QString CallFunction(const QString& request);
    void setBackgroundColor(const QColor& colour);
    // Volume 0..100 and sound on/off, for all the sound this engine makes.
    void setGlobalVolume(int percent);
    void setGlobalSound(bool on);

    MpvPlayer& player();
    FlvMovie& movie();
    VideoView* view() const; // null when headless

signals:
    void FSCommand(const QString& command, const QString& args);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tavimo
