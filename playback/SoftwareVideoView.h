#pragma once

#include "MpvRenderHost.h"
#include "VideoView.h"

#include <memory>
#include <QImage>

namespace tavimo {

// libmpv's software renderer drawing into an image that a plain widget paints. Used where there is
// no hardware OpenGL (the offscreen platform, software rasterisers).
class SoftwareVideoView final : public VideoView
{
    Q_OBJECT

public:
    SoftwareVideoView(MpvPlayer& player, QWidget* parent);
    ~SoftwareVideoView() override;

    void setBackgroundColor(const QColor& colour) override;
    void setSmoothing(bool on) override;
    void setKeepAspect(bool keep) override;
    QImage lastFrame() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void onRenderUpdate();
    QRect pictureRect() const;
    bool renderFrame();

    MpvRenderHost m_host;
    QColor m_background = Qt::black;
    bool m_keepAspect = true;
    bool m_dirty = false;
    bool m_hasFrame = false;
    QSize m_videoSize;
    // 64-byte aligned rows for libmpv; m_frame wraps m_buffer.
    std::unique_ptr<uchar[]> m_buffer;
    QImage m_frame;
    QRect m_frameRect;
};

} // namespace tavimo
