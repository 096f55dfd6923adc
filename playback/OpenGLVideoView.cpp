#include "OpenGLVideoView.h"

#include "MpvPlayer.h"

#include <mpv/render.h>
#include <mpv/render_gl.h>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QResizeEvent>

namespace tavimo {

namespace {

void* procAddress(void*, const char* name)
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void*>(context->getProcAddress(name)) : nullptr;
}

} // namespace

// The GL surface; a child so that the outer view keeps plain QWidget behaviour.
class OpenGLVideoView::Surface final : public QOpenGLWidget
{
public:
    Surface(MpvPlayer& player, QWidget* parent)
        : QOpenGLWidget(parent), m_host(player, this, [this] { onRenderUpdate(); })
    {
        setFocusPolicy(Qt::NoFocus);
        m_hasVideo = !player.videoSize().isEmpty();
        connect(&player, &MpvPlayer::videoSizeChanged, this, [this](QSize size) {
            m_hasVideo = !size.isEmpty();
            update();
        });
        connect(this, &QOpenGLWidget::frameSwapped, this, [this] {
            if (m_host.context())
                mpv_render_context_report_swap(m_host.context());
        });
    }

    ~Surface() override
    {
        makeCurrent();
        m_host.free();
        doneCurrent();
    }

    MpvRenderHost& host() { return m_host; }
    bool hasFrame() const { return m_hasFrame; }
    QColor background = Qt::black;

protected:
    void initializeGL() override
    {
        if (!context())
            return;
        // The GL context is replaced only if the widget is moved to another window: start over.
        connect(
            context(), &QOpenGLContext::aboutToBeDestroyed, this,
            [this] {
                makeCurrent();
                m_host.free();
                doneCurrent();
            },
            Qt::DirectConnection);
        mpv_opengl_init_params gl{procAddress, nullptr};
        char api[] = MPV_RENDER_API_TYPE_OPENGL;
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_API_TYPE, api},
            {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        m_host.create(params);
    }

    void paintGL() override
    {
        QOpenGLFunctions* gl = context()->functions();
        if (!m_host.context() || !m_hasVideo) {
            gl->glClearColor(background.redF(), background.greenF(), background.blueF(), 1.0f);
            gl->glClear(GL_COLOR_BUFFER_BIT);
            // The first frame can come before its size: libmpv reports the size only once that
            // frame has been taken, and its output waits up to 200 ms for it. Take it undrawn; the
            // size follows at once and the frame is drawn then (libmpv draws its last frame again).
            m_host.takeFrameUndrawn();
            return;
        }
        const qreal ratio = devicePixelRatioF();
        mpv_opengl_fbo fbo{int(defaultFramebufferObject()), int(width() * ratio), int(height() * ratio), 0};
        int flip = 1;
        int block = 0;
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
            {MPV_RENDER_PARAM_FLIP_Y, &flip},
            {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        if (mpv_render_context_render(m_host.context(), params) >= 0)
            m_hasFrame = true;
    }

private:
    void onRenderUpdate()
    {
        if (!(mpv_render_context_update(m_host.context()) & MPV_RENDER_UPDATE_FRAME))
            return;
        if (isVisible()) {
            update();
            return;
        }
        // Nobody sees it: let libmpv drop the frame rather than wait for it to be drawn.
        makeCurrent();
        m_host.takeFrameUndrawn();
        doneCurrent();
    }

    MpvRenderHost m_host;
    bool m_hasVideo = false;
    bool m_hasFrame = false;
};

OpenGLVideoView::OpenGLVideoView(MpvPlayer& player, QWidget* parent) : VideoView(parent)
{
    setFocusPolicy(Qt::NoFocus);
    m_surface = new Surface(player, this);
    m_surface->setGeometry(rect());
}

OpenGLVideoView::~OpenGLVideoView() = default;

void OpenGLVideoView::setBackgroundColor(const QColor& colour)
{
    m_surface->background = colour;
    if (MpvPlayer* player = m_surface->host().player())
        player->setBackground(colour);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colour);
    setPalette(palette);
    setAutoFillBackground(true);
    m_surface->update();
}

void OpenGLVideoView::setSmoothing(bool on)
{
    if (MpvPlayer* player = m_surface->host().player())
        player->setSmoothing(on);
}

void OpenGLVideoView::setKeepAspect(bool keep)
{
    if (MpvPlayer* player = m_surface->host().player())
        player->setKeepAspect(keep);
}

QImage OpenGLVideoView::lastFrame() const
{
    if (!m_surface->hasFrame())
        return {};
    return m_surface->grabFramebuffer();
}

void OpenGLVideoView::resizeEvent(QResizeEvent* event)
{
    VideoView::resizeEvent(event);
    m_surface->setGeometry(rect());
}

} // namespace tavimo
