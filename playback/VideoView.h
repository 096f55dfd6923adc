#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

namespace tavimo {

class MpvPlayer;

// A widget that shows an MpvPlayer's pictures (the player must use MpvPlayer::Video::Render). The
// render path is chosen at run time: OpenGL in a QOpenGLWidget when a hardware GL context is
// available, otherwise libmpv's software renderer into an image painted by a plain widget; under
// the offscreen platform always software. The view never takes keyboard focus and lets mouse
// events through to its parents. Never reparent it: its render context belongs to its window.
class VideoView : public QWidget
{
    Q_OBJECT

public:
    // Creates the view that suits the platform, as a child of `parent`.
    static VideoView* create(MpvPlayer& player, QWidget* parent);

    // What is shown where no picture is (letterbox bands, before the first frame).
    virtual void setBackgroundColor(const QColor& colour) = 0;
    // Smooth scaling on (a bilinear filter) or off (nearest neighbour).
    virtual void setSmoothing(bool on) = 0;
    // Keep the picture's aspect ratio inside the view (bands), or stretch it to the view exactly.
    virtual void setKeepAspect(bool keep) = 0;
    // The picture as last shown, at the view's size; null when none was shown.
    virtual QImage lastFrame() const = 0;

protected:
    using QWidget::QWidget;
};

} // namespace tavimo
