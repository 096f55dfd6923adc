// Start-up time to the first shown window: the player (a later run, so no dialogue) against a bare
// Qt window. Run it where windows can be shown, e.g. `xvfb-run -a build-test/bench/bench_startup`.
// Each sample is a new process; the time runs from just before the process is started to the
// moment its main window is exposed. Prints figures, asserts nothing.
#include "FormMaster.h"
#include "Startup.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

long long monotonicMicroseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Prints the moment `window` is first exposed, then quits.
class ExposeWatcher final : public QObject
{
public:
    explicit ExposeWatcher(QWidget& window)
    {
        window.winId();
        m_window = window.windowHandle();
        m_window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && m_window->isExposed() && !m_done) {
            m_done = true;
            std::printf("%lld\n", monotonicMicroseconds());
            std::fflush(stdout);
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        }
        return false;
    }

private:
    QWindow* m_window = nullptr;
    bool m_done = false;
};

int childBare(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(830, 459);
    window.show();
    ExposeWatcher watcher(window);
    return QApplication::exec();
}

int childPlayer(int argc, char* argv[])
{
    std::unique_ptr<ExposeWatcher> watcher;
    return tavimo::runTavimo(argc, argv, [&](tavimo::FormMaster& form) {
        watcher = std::make_unique<ExposeWatcher>(form);
    });
}

double sampleMilliseconds(const QString& program, const QString& mode, const QProcessEnvironment& env)
{
    QProcess child;
    child.setProcessEnvironment(env);
    const long long start = monotonicMicroseconds();
    child.start(program, {mode});
    if (!child.waitForFinished(60000))
        return -1;
    const long long shown = QByteArray(child.readAllStandardOutput()).trimmed().toLongLong();
    return shown > start ? double(shown - start) / 1000.0 : -1;
}

void report(const char* name, std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    std::printf("%-28s median %7.1f ms   min %7.1f ms   max %7.1f ms   (%zu runs)\n", name,
                samples[samples.size() / 2], samples.front(), samples.back(), samples.size());
    // Every sample, so that a machine's noise shows.
    std::printf("%-28s", "");
    for (const double sample : samples)
        std::printf(" %.0f", sample);
    std::printf("\n");
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--child-bare") == 0)
        return childBare(1, argv);
    if (argc > 1 && qstrcmp(argv[1], "--child-player") == 0)
        return childPlayer(1, argv);

    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    {
        // An existing, empty configuration: a later run with every default, no dialogue.
        QFile config(home.filePath(QStringLiteral("configuration")));
        config.open(QIODevice::WriteOnly);
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TAVIMO_HOME"), home.path());

    constexpr int Runs = 15;
    std::vector<double> bare, player;
    sampleMilliseconds(QCoreApplication::applicationFilePath(), QStringLiteral("--child-player"), env); // warm-up
    for (int i = 0; i < Runs; ++i) {
        bare.push_back(sampleMilliseconds(QCoreApplication::applicationFilePath(), QStringLiteral("--child-bare"), env));
        player.push_back(
            sampleMilliseconds(QCoreApplication::applicationFilePath(), QStringLiteral("--child-player"), env));
    }
    if (std::count(bare.begin(), bare.end(), -1.0) || std::count(player.begin(), player.end(), -1.0)) {
        std::fprintf(stderr, "a child did not show its window (is there a display?)\n");
        return 1;
    }
    report("bare Qt window", bare);
    report("Tavimo main window", player);
    return 0;
}
