#include "VideoView.h"

#include "OpenGLVideoView.h"
#include "SoftwareVideoView.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

namespace tavimo {

namespace {

bool hasGraphicsDevice()
{
    const QDir dri(QStringLiteral("/dev/dri"));
    return !dri.entryList({QStringLiteral("renderD*"), QStringLiteral("card*")}, QDir::System).isEmpty() ||
           QFileInfo::exists(QStringLiteral("/dev/nvidiactl"));
}

// Whether OpenGL is drawn by a graphics card rather than a software rasteriser. Asked once; never
// under the offscreen platform, whose GL widgets are unusable.
bool hardwareOpenGl()
{
    static const bool hardware = [] {
        if (QGuiApplication::platformName().startsWith(QLatin1String("offscreen")) ||
            QGuiApplication::platformName() == QLatin1String("minimal"))
            return false;
        // "software" or "opengl" overrides the choice, for diagnosis.
        const QByteArray forced = qgetenv("TAVIMO_VIDEO_RENDERER");
        if (forced == "software" || forced == "opengl")
            return forced == "opengl";
        // Without a graphics device node no driver can draw in hardware; asking would only load a
        // software rasteriser, which costs tens of megabytes and milliseconds at the first picture.
        if (!hasGraphicsDevice())
            return false;
        QOffscreenSurface surface;
        surface.create();
        QOpenGLContext context;
        if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface))
            return false;
        const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
        const QByteArray renderer = name ? QByteArray(name) : QByteArray();
        context.doneCurrent();
        return !renderer.isEmpty() && !renderer.contains("llvmpipe") && !renderer.contains("softpipe") &&
               !renderer.contains("Software") && !renderer.contains("software");
    }();
    return hardware;
}

} // namespace

VideoView* VideoView::create(MpvPlayer& player, QWidget* parent)
{
    if (hardwareOpenGl())
        return new OpenGLVideoView(player, parent);
    return new SoftwareVideoView(player, parent);
}

} // namespace tavimo
