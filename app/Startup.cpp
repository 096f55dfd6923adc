#include "Startup.h"

#include "AppDir.h"
#include "CommandLine.h"
#include "DataModuleMaster.h"
#include "FormMaster.h"
#include "InstanceChannel.h"
#include "MediaExtensions.h"
#include "MprisBridge.h"
#include "PlayerCore.h"
#include "ProgramVersion.h"
#include "MpvLibrary.h"
#include "MpvPlayer.h"
#include "RuntimeChecks.h"
#include "Skins.h"
#include "StartupTrace.h"
#include "TerminationSignals.h"
#include "WidgetInteraction.h"

#include <clocale>
#include <fontconfig/fontconfig.h>
#include <future>
#include <locale.h>
#include <optional>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QResource>
#include <QTimer>
#include <QWindow>
#include <thread>

static void initWindowIconResource()
{
    Q_INIT_RESOURCE(window_icon);
}

namespace tavimo {

namespace {

// A medium named on the command line starts opening in the first engine's core as soon as that
// core exists, beside the window's construction: opening a file (probing its format, its
// decoders, the sound device) takes about as long as building the window. The engine that then
// plays it takes it over; any other first step of that engine stops it unseen. Playlists and what
// the player does not play are left to the window.
QString mediumToPreload(const QStringList& sources)
{
    if (sources.isEmpty())
        return {};
    // The first source plays, alone or as the first of a playlist.
    const QString path = localSource(sources.first());
    const QString extension = mediaExtension(path);
    if (extension == QLatin1String(".tvpl") || !SupportedMediaExtensions().contains(extension) ||
        !QFileInfo(path).isFile())
        return {};
    return path;
}

// The fonts: the toolkit's font database and the window's font are loaded by the first label,
// and the font configuration under them takes tens of milliseconds to read. It is read on a
// thread of its own from the start, beside the application object's construction; the database
// and the skin's font follow once that object exists and the skin is applied. Both are
// thread-safe; the faces loaded here are shared with the user-interface thread.
class FontWarmer
{
public:
    FontWarmer()
        : m_thread([this] {
              // The configuration's numbers are read in the "C" locale whatever the application
              // object sets meanwhile: this thread keeps a locale of its own.
              const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
              if (c != locale_t(nullptr))
                  uselocale(c);
              FcInit();
              if (c != locale_t(nullptr)) {
                  uselocale(LC_GLOBAL_LOCALE);
                  freelocale(c);
              }
              m_configured.set_value();
              const std::optional<QFont> font = m_font.get_future().get();
              if (!font)
                  return;
              QFontDatabase::families();
              QFontMetrics(*font).horizontalAdvance(QStringLiteral("00:00:00"));
          })
    {}
    ~FontWarmer() { finish(); }
    // Waits until the font configuration is read. A thread that asks for a font before that reads
    // the whole configuration a second time beside this one, rather than waiting for it.
    void waitForConfiguration() { m_configuredFuture.wait(); }
    // The application object exists: the database and this font can be loaded.
    void loadFont(const QFont& font)
    {
        m_font.set_value(font);
        m_fontSent = true;
    }
    void finish()
    {
        if (!m_fontSent) {
            m_font.set_value(std::nullopt);
            m_fontSent = true;
        }
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::promise<void> m_configured;
    std::future<void> m_configuredFuture = m_configured.get_future();
    std::promise<std::optional<QFont>> m_font;
    bool m_fontSent = false;
    std::thread m_thread;
};

// Calls `then` once, from the event loop, when `window` is first exposed, or after a second if it
// is not (a window started minimised).
void whenFirstExposed(QWidget& window, std::function<void()> then)
{
    class Watcher final : public QObject
    {
    public:
        Watcher(QWindow* window, std::function<void()> then) : QObject(window), m_then(std::move(then))
        {
            window->installEventFilter(this);
            QTimer::singleShot(1000, this, [this] { fire(); });
        }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed())
                QTimer::singleShot(0, this, [this] { fire(); });
            return false;
        }

    private:
        void fire()
        {
            if (m_then)
                std::exchange(m_then, {})();
            deleteLater();
        }

        std::function<void()> m_then;
    };
    window.winId();
    new Watcher(window.windowHandle(), std::move(then));
}

// The program's icon for its windows, at the sizes window managers show, drawn from its SVG at
// build time and kept as raw pixels in the program (one SIZE.argb32 a size): drawing it here, or
// decoding a picture file, cost more than anything else between the window's construction and its
// showing.
QIcon windowIcon()
{
    initWindowIconResource();
    const QString folder = QStringLiteral(":/window-icon/");
    QIcon icon;
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        const int size = QFileInfo(name).baseName().toInt();
        const QResource pixels(folder + name);
        if (size <= 0 || pixels.compressionAlgorithm() != QResource::NoCompression ||
            pixels.size() != qint64(size) * size * 4)
            continue;
        // The image only wraps the resource's bytes, which live as long as the program.
        const QImage image(pixels.data(), size, size, size * 4, QImage::Format_ARGB32_Premultiplied);
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

} // namespace

int runTavimo(int argc, char* argv[], const std::function<void(FormMaster&)>& afterShow)
{
    startupMark("main");
    // The engine's library is loaded on first use (see MpvLibrary.cpp). A medium on the command
    // line needs it at once: it is loaded before anything else, since the system's loader takes
    // one library at a time and the application object loads its own plugins. Without a medium
    // it loads once the window is up.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // The options were answered before (main()): what is left are the sources.
    const CommandLine commandLine = parseCommandLine(arguments);
    const QStringList& sources = commandLine.sources;
    // One window for every open: a player that runs already (and listens: it does not open each
    // file in a window of its own) plays what this start was given, and this start ends. Before
    // the application object, so that the hand-over needs no display connection. A recording
    // belongs to the start that asked for it.
    const QString exeFolder =
        QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
    const QString instanceSocket = instanceSocketPath(resolveAppDir(exeFolder));
    if (!sources.isEmpty() && commandLine.recordFile.isEmpty() &&
        handOverToRunningPlayer(instanceSocket, absoluteSources(sources, QDir::currentPath()))) {
        startupMark("handed over to the running player");
        return 0;
    }
    // Not before: a start that hands its sources over reads no fonts.
    FontWarmer fontWarmer;

    const QString preload = mediumToPreload(sources);
    if (!preload.isEmpty() && loadMpvLibrary())
        startupMark("engine library loaded");

    QApplication app(argc, argv);
    // libmpv reads numbers with "." only; the application object has just adopted the user's
    // locale.
    std::setlocale(LC_NUMERIC, "C");
    startupMark("application object");
    // Can our FLV engine start at all? The core that answers is the one the first medium plays in.
    // It starts on a thread of its own, and the window asks for the answer when it first needs
    // it: at once when a medium on the command line can start opening in it while the window is
    // built, otherwise once the window is up. Not before the application object: libmpv reads
    // numbers while it starts and opens a file, and the locale was not "C" until now.
    MpvRuntimeProbe probe([] { return MpvPlayer::startSpareCore(MpvPlayer::Video::Render); });
    const auto startEngine = [&preload] {
        MpvPlayer::startSpareCoreInBackground(MpvPlayer::Video::Render, preload,
                                              [] { startupMark("medium preloaded"); });
    };
    if (!preload.isEmpty())
        startEngine();
    // No application display name: the toolkit would append it to every window's title, and each
    // window here says exactly what it is.
    QApplication::setApplicationName(QStringLiteral("tavimo"));

    // A logout, a shutdown or `kill` closes the player as Exit does: settings and playlist saved.
    // Open dialogs are answered with Cancel first, so the close is not left waiting behind them.
    FormMaster* runningForm = nullptr;
    bool terminationRequested = false;
    const auto closeForTermination = [&] {
        while (QWidget* modal = QApplication::activeModalWidget()) {
            if (!modal->close())
                break;
        }
        if (runningForm)
            runningForm->closeAsExit();
    };
    TerminationSignals terminationSignals([&](int) {
        terminationRequested = true;
        closeForTermination();
    });

    const QString programVersion = GetProgramVersion(QCoreApplication::applicationFilePath());
    WidgetInteraction interaction;
    // The boxes before the window exists (the first run's questions) carry its title all the same.
    interaction.setProgramTitle(FormMaster::programCaption(programVersion));
    DataModuleMaster dataModule(resolveAppDir(QCoreApplication::applicationDirPath()), interaction);
    // The buttons' texts in the user's language, English until the languages are read.
    interaction.setTexts([&dataModule](const char* key, const char* english) {
        return dataModule.GetLanguageString("various", key, english);
    });
    startupMark("configuration read");
    dataModule.bringToFront = [] {
        if (QWidget* window = QApplication::activeWindow())
            window->raise();
    };
    // The look follows the current skin from the first dialog on.
    dataModule.onSkinChanged = [](int index) { applySkin(index); };
    applySkin(dataModule.currentSkin());
    startupMark("skin");
    fontWarmer.loadFont(QApplication::font());
    dataModule.DataModuleCreate();
    startupMark("languages");

    int exitCode = 0;
    {
        FormMaster::Context context;
        context.dataModule = &dataModule;
        context.programPath = QCoreApplication::applicationFilePath();
        context.programVersion = programVersion;
        context.arguments = sources;
        context.recordFile = commandLine.recordFile.isEmpty()
                                 ? QString()
                                 : QFileInfo(commandLine.recordFile).absoluteFilePath();
        context.settleFlashRuntime = [&probe](FormMaster::Context& settled) {
            settled.flashUnavailable = CheckFlashRuntime(probe);
            settled.flashRuntimeInstalled = probe.FlashRuntimeInstalled();
            settled.flashRuntimeVersion = probe.FlashRuntimeVersion();
            startupMark("engine runtime checked");
        };
        context.windowsVersion = GetWindowsVersion();
        context.instanceSocket = instanceSocket;
        // The window's labels are the first to ask for fonts.
        fontWarmer.waitForConfiguration();
        FormMaster form(context);
        runningForm = &form;
        startupMark("window created");
        fontWarmer.finish();
        QApplication::setWindowIcon(windowIcon());
        interaction.setParentWidget(&form);
        form.show();
        startupMark("window shown");
        // The steps the window can show without wait until it is on the screen: the display server
        // and the window manager need the processor to put it there.
        whenFirstExposed(form, [&] {
            // Started on nothing, the engine starts (and libmpv loads) now. Unless a player has
            // started meanwhile (a playlist on the command line, a medium opened at once): it started its
            // own core, and a spare would wait unused.
            if (preload.isEmpty() && !MpvPlayer::anyStarted())
                startEngine();
            // Desktop media controls, when there is a session bus.
            attachMpris(form);
            startupMark("media controls");
        });
        if (afterShow)
            afterShow(form);
        // A signal during the first-run questions: the window goes as soon as it is there.
        if (terminationRequested)
            QTimer::singleShot(0, &form, [&] { closeForTermination(); });
        exitCode = QApplication::exec();
        runningForm = nullptr;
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
