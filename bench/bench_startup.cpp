// Start-up time to the first shown window: the player (a later run, so no dialogue) against a bare
// Qt window. Run it where windows can be shown, e.g. `xvfb-run -a build-test/bench/bench_startup`.
// Each sample is a new process; the time runs from just before the process is started to the
// moment its main window is exposed, and is split at the child's main(). Prints figures, asserts
// nothing.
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

// When the child's main() began: the process start before it is the dynamic loader's, the same for
// both kinds of child (one executable), and where this machine's noise mostly lands.
long long g_mainAt = 0;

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
            std::printf("%lld %lld\n", monotonicMicroseconds(), g_mainAt);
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

struct Sample
{
    double total = -1;    // process start to the window exposed, ms
    double afterMain = 0; // main() to the window exposed, ms
};

Sample sample(const QString& program, const QString& mode, const QProcessEnvironment& env)
{
    QProcess child;
    child.setProcessEnvironment(env);
    const long long start = monotonicMicroseconds();
    child.start(program, {mode});
    if (!child.waitForFinished(60000))
        return {};
    const QList<QByteArray> words = QByteArray(child.readAllStandardOutput()).trimmed().split(' ');
    const long long shown = words.value(0).toLongLong();
    const long long mainAt = words.value(1).toLongLong();
    if (shown <= start || mainAt < start || mainAt > shown)
        return {};
    return {double(shown - start) / 1000.0, double(shown - mainAt) / 1000.0};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void report(const char* name, const std::vector<Sample>& samples)
{
    std::vector<double> totals;
    std::vector<double> afterMain;
    std::vector<double> beforeMain;
    for (const Sample& s : samples) {
        totals.push_back(s.total);
        afterMain.push_back(s.afterMain);
        beforeMain.push_back(s.total - s.afterMain);
    }
    std::sort(totals.begin(), totals.end());
    std::printf("%-28s median %7.1f ms   min %7.1f ms   max %7.1f ms   (%zu runs)\n", name, median(totals),
                totals.front(), totals.back(), totals.size());
    std::printf("%-28s before main() %5.1f ms, main() to the window %5.1f ms (medians)\n", "", median(beforeMain),
                median(afterMain));
    // Every sample, so that a machine's noise shows.
    std::printf("%-28s", "");
    for (const double total : totals)
        std::printf(" %.0f", total);
    std::printf("\n");
}

} // namespace

int main(int argc, char* argv[])
{
    g_mainAt = monotonicMicroseconds();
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
    std::vector<Sample> bare, player;
    const QString program = QCoreApplication::applicationFilePath();
    sample(program, QStringLiteral("--child-player"), env); // warm-up
    for (int i = 0; i < Runs; ++i) {
        bare.push_back(sample(program, QStringLiteral("--child-bare"), env));
        player.push_back(sample(program, QStringLiteral("--child-player"), env));
    }
    const auto failed = [](const Sample& s) { return s.total < 0; };
    if (std::any_of(bare.begin(), bare.end(), failed) || std::any_of(player.begin(), player.end(), failed)) {
        std::fprintf(stderr, "a child did not show its window (is there a display?)\n");
        return 1;
    }
    report("bare Qt window", bare);
    report("Tavimo main window", player);
    return 0;
}
