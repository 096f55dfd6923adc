#include "Startup.h"

#include "AppDir.h"
#include "DataModuleMaster.h"
#include "FormMaster.h"
#include "MediaExtensions.h"
#include "MprisBridge.h"
#include "MpvPlayer.h"
#include "RuntimeChecks.h"
#include "Skins.h"
#include "StartupTrace.h"
#include "WidgetInteraction.h"

#include <clocale>
#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QIcon>
#include <thread>

namespace tavimo {

namespace {

// A medium named on the command line starts opening in the first engine's core at once, beside
// the window's construction: opening a file (probing its format, its decoders, the sound device)
// takes about as long as building the window. The engine that then plays it takes it over; any
// other first step of that engine stops it unseen. Playlists and what the player does not play
// are left to the window.
bool preloadCommandLineMedium(const QStringList& arguments)
{
    if (arguments.size() < 2)
        return false;
    const QString& path = arguments.at(1);
    const QString extension = mediaExtension(path);
    if (extension == QLatin1String(".tvpl") || !SupportedMediaExtensions().contains(extension) ||
        !QFileInfo(path).isFile())
        return false;
    return MpvPlayer::preloadInSpareCore(path);
}

} // namespace

int runTavimo(int argc, char* argv[], const std::function<void(FormMaster&)>& afterShow)
{
    // Before anything else, and before the application object changes the locale: can our FLV
    // engine start at all? The answer is the core the first medium will play in, started now
    // rather than thrown away and started again.
    startupMark("main");
    MpvRuntimeProbe probe([] { return MpvPlayer::startSpareCore(MpvPlayer::Video::Render); });
    const bool flashUnavailable = CheckFlashRuntime(probe);
    startupMark("engine runtime probe");

    QApplication app(argc, argv);
    // libmpv reads numbers with "." only; the application object has just adopted the user's
    // locale.
    std::setlocale(LC_NUMERIC, "C");
    startupMark("application object");
    // Not before: libmpv reads numbers while it opens a file, and the locale was not "C" for a
    // moment.
    if (preloadCommandLineMedium(QCoreApplication::arguments()))
        startupMark("medium preloaded");
    // The font database and the window's font are loaded on first use, by the first label: tens
    // of milliseconds that can run beside reading the configuration and building the window. The
    // font database is thread-safe; the faces it loads are shared with the user-interface thread.
    std::thread fontWarmer([font = QApplication::font()] {
        QFontDatabase::families();
        QFontMetrics(font).horizontalAdvance(QStringLiteral("00:00:00"));
    });
    // No application display name: the toolkit would append it to every window's title, and each
    // window here says exactly what it is.
    QApplication::setApplicationName(QStringLiteral("tavimo"));

    WidgetInteraction interaction;
    DataModuleMaster dataModule(resolveAppDir(QCoreApplication::applicationDirPath()), interaction);
    startupMark("configuration read");
    dataModule.bringToFront = [] {
        if (QWidget* window = QApplication::activeWindow())
            window->raise();
    };
    // The look follows the current skin from the first dialog on.
    dataModule.onSkinChanged = [](int index) { applySkin(index); };
    applySkin(dataModule.currentSkin());
    startupMark("skin");
    dataModule.DataModuleCreate();
    startupMark("languages");

    int exitCode = 0;
    {
        FormMaster::Context context;
        context.dataModule = &dataModule;
        context.programPath = QCoreApplication::applicationFilePath();
        context.arguments = QCoreApplication::arguments().mid(1);
        context.flashUnavailable = flashUnavailable;
        context.flashRuntimeInstalled = probe.FlashRuntimeInstalled();
        context.flashRuntimeVersion = probe.FlashRuntimeVersion();
        context.windowsVersion = GetWindowsVersion();
        FormMaster form(context);
        startupMark("window created");
        fontWarmer.join();
        // Desktop media controls, when there is a session bus.
        attachMpris(form);
        startupMark("media controls");
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/tavimo.svg")));
        interaction.setParentWidget(&form);
        form.show();
        startupMark("window shown");
        if (afterShow)
            afterShow(form);
        exitCode = QApplication::exec();
        startupMark("event loop left");
        interaction.setParentWidget(nullptr);
    }
    startupMark("window destroyed");
    dataModule.DataModuleDestroy();
    startupMark("configuration saved");
    MpvPlayer::dropSpareCore();
    return exitCode;
}

} // namespace tavimo
