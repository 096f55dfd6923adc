#pragma once

#include <memory>
#include <QColor>
#include <QWidget>

namespace tavimo {

class FlvEngine;
class FlvMovie;
class MpvPlayer;
class VideoView;

// The FLV engine's control: shows an FlvEngine's picture, stretched to the control exactly (the
// control's size alone decides the picture's shape), and speaks to its movie the way a Flash host
// control does: CallFunction() and FSCommand(). User-interface thread only.
class FlashPlayerControl final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlashPlayerControl)

public:
    // Over an engine of its own; `headless` plays without pictures (vo=null).
    explicit FlashPlayerControl(QWidget* parent = nullptr, bool headless = false);
    // Over `engine`, which must outlive the control; pictures when its player renders.
    FlashPlayerControl(FlvEngine& engine, QWidget* parent);
    ~FlashPlayerControl() override;

    // Loads the movie afresh (no metadata, a fresh stream, buffer time 0).
    void LoadMovie();
    // One request to the movie and its reply; empty when the movie cannot answer.
    QString CallFunction(const QString& request);
    void setBackgroundColor(const QColor& colour);
    // Volume 0..100 and sound on/off, for all the sound this engine makes.
    void setGlobalVolume(int percent);
    void setGlobalSound(bool on);

    FlvEngine& engine();
    MpvPlayer& player();
    FlvMovie& movie();
    VideoView* view() const; // null when headless

signals:
    void FSCommand(const QString& command, const QString& args);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void createView();
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tavimo
