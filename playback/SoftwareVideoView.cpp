#include "SoftwareVideoView.h"

#include "MpvPlayer.h"

#include <mpv/render.h>
#include <QPainter>
#include <QResizeEvent>

namespace tavimo {

namespace {

constexpr qsizetype kAlignment = 64;

} // namespace

SoftwareVideoView::SoftwareVideoView(MpvPlayer& player, QWidget* parent)
    : VideoView(parent), m_host(player, this, [this] { onRenderUpdate(); })
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    m_videoSize = player.videoSize();
    connect(&player, &MpvPlayer::videoSizeChanged, this, [this](QSize size) {
        m_videoSize = size;
        m_dirty = true;
        update();
    });
    // The picture is placed by this widget; libmpv fills whatever rectangle it is given.
    player.setKeepAspect(false);
    char api[] = MPV_RENDER_API_TYPE_SW;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, api},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    m_host.create(params);
}

SoftwareVideoView::~SoftwareVideoView() = default;

void SoftwareVideoView::setBackgroundColor(const QColor& colour)
{
    m_background = colour;
    if (MpvPlayer* player = m_host.player())
        player->setBackground(colour);
    update();
}

void SoftwareVideoView::setSmoothing(bool on)
{
    if (MpvPlayer* player = m_host.player())
        player->setSmoothing(on);
    m_dirty = true;
    update();
}

void SoftwareVideoView::setKeepAspect(bool keep)
{
    m_keepAspect = keep;
    m_dirty = true;
    update();
}

QImage SoftwareVideoView::lastFrame() const
{
    if (!m_hasFrame)
        return {};
    QImage shown(size(), QImage::Format_RGB32);
    shown.fill(m_background);
    QPainter painter(&shown);
    painter.drawImage(m_frameRect, m_frame);
    painter.end();
    return shown.copy(rect());
}

void SoftwareVideoView::paintEvent(QPaintEvent*)
{
    if (m_dirty)
        renderFrame();
    QPainter painter(this);
    if (!m_hasFrame || m_videoSize.isEmpty()) {
        painter.fillRect(rect(), m_background);
        return;
    }
    const QRegion bands = QRegion(rect()) - QRegion(m_frameRect);
    for (const QRect& band : bands)
        painter.fillRect(band, m_background);
    painter.drawImage(m_frameRect, m_frame);
}

void SoftwareVideoView::resizeEvent(QResizeEvent* event)
{
    VideoView::resizeEvent(event);
    m_dirty = true;
}

void SoftwareVideoView::onRenderUpdate()
{
    if (!(mpv_render_context_update(m_host.context()) & MPV_RENDER_UPDATE_FRAME))
        return;
    if (isVisible()) {
        // Drawn into the buffer now, not at the next paint: libmpv's output waits for each frame
        // to be taken before it goes on, and a window the desktop has not mapped yet gets no paint
        // at all. The paint then only copies the buffer.
        renderFrame();
        update();
        return;
    }
    // Nobody sees it: let libmpv drop the frame rather than wait for it to be drawn.
    m_host.takeFrameUndrawn();
    m_dirty = true;
}

QRect SoftwareVideoView::pictureRect() const
{
    if (!m_keepAspect || m_videoSize.isEmpty())
        return rect();
    QSize fitted = m_videoSize.scaled(size(), Qt::KeepAspectRatio);
    fitted = fitted.expandedTo(QSize(1, 1));
    return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

bool SoftwareVideoView::renderFrame()
{
    m_dirty = false;
    mpv_render_context* context = m_host.context();
    if (!context)
        return false;
    const QRect target = pictureRect();
    if (m_videoSize.isEmpty() || target.isEmpty()) {
        // The first frame can come before its size: libmpv reports the size only once that frame
        // has been taken, and its output waits up to 200 ms for it. Take it undrawn; the size (or
        // the view's own) follows and the frame is drawn then (libmpv draws its last frame again).
        m_host.takeFrameUndrawn();
        return false;
    }
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(target.size()) * ratio).toSize().expandedTo(QSize(1, 1));
    if (m_frame.size() != pixels) {
        const qsizetype stride = (qsizetype(pixels.width()) * 4 + kAlignment - 1) / kAlignment * kAlignment;
        m_buffer.reset(new uchar[stride * pixels.height() + kAlignment]);
        auto* aligned = reinterpret_cast<uchar*>(
            (reinterpret_cast<quintptr>(m_buffer.get()) + kAlignment - 1) / kAlignment * kAlignment);
        // The layout of the window's own backing store (0xffRRGGBB words): drawing the frame is
        // then a plain copy, with no per-pixel swizzle.
        m_frame = QImage(aligned, pixels.width(), pixels.height(), stride, QImage::Format_RGB32);
        m_frame.setDevicePixelRatio(ratio);
    }
    uchar* bits = m_frame.bits();
    int size[2] = {m_frame.width(), m_frame.height()};
    // QImage::Format_RGB32 in memory.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    char format[] = "bgr0";
#else
    char format[] = "0rgb";
#endif
    size_t stride = size_t(m_frame.bytesPerLine());
    int block = 0;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_SW_SIZE, size},
        {MPV_RENDER_PARAM_SW_FORMAT, format},
        {MPV_RENDER_PARAM_SW_STRIDE, &stride},
        {MPV_RENDER_PARAM_SW_POINTER, bits},
        {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    if (mpv_render_context_render(context, params) < 0)
        return false;
    m_frameRect = target;
    m_hasFrame = true;
    return true;
}

} // namespace tavimo
