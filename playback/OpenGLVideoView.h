#pragma once

#include "MpvRenderHost.h"
#include "VideoView.h"

#include <memory>

class QOpenGLWidget;

namespace tavimo {

// libmpv's OpenGL renderer in a QOpenGLWidget that fills this view. Needs a hardware GL context.
class OpenGLVideoView final : public VideoView
{
    Q_OBJECT

public:
    OpenGLVideoView(MpvPlayer& player, QWidget* parent);
    ~OpenGLVideoView() override;

    void setBackgroundColor(const QColor& colour) override;
    void setSmoothing(bool on) override;
    void setKeepAspect(bool keep) override;
    QImage lastFrame() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class Surface;
    Surface* m_surface = nullptr;
};

} // namespace tavimo
