// Start-up time to the first shown window: the player (a later run, so no dialogue) against a bare
// Qt window, twice: in a program that links Qt Widgets alone (bench_bare_window, beside this
// program), and in this program, which links everything the player links. Run it where windows can
// be shown, e.g. `xvfb-run -a build-test/bench/bench_startup`. Each sample is a new process; the
// time runs from just before the process is started to the moment its main window is exposed, and
// is split at the child's main(): what comes before is the system's loader. Prints figures,
// asserts nothing.
#include "ExposeWatcher.h"
#include "FormMaster.h"
#include "Startup.h"
#include "StartupTrace.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <vector>

namespace {

long long g_mainAt = 0;

int childPlayer(int argc, char* argv[])
{
    std::unique_ptr<ExposeWatcher> watcher;
    return tavimo::runTavimo(argc, argv, [&](tavimo::FormMaster& form) {
        watcher =
            std::make_unique<ExposeWatcher>(form, g_mainAt, [] { tavimo::startupMark("window exposed"); });
    });
}

struct Sample
{
    double total = -1;    // process start to the window exposed, ms
    double afterMain = 0; // main() to the window exposed, ms
};

Sample sample(const QString& program, const QStringList& arguments, const QProcessEnvironment& env)
{
    // The last child's window is still being taken down by the display server and the window
    // manager when it exits; the next child would start beside that work and pay for it.
    QThread::msleep(300);
    QProcess child;
    child.setProcessEnvironment(env);
    const long long start = monotonicMicroseconds();
    child.start(program, arguments);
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

// Prints the samples' figures; returns their median total.
double report(const char* name, const std::vector<Sample>& samples)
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
    return median(totals);
}

} // namespace

int main(int argc, char* argv[])
{
    g_mainAt = monotonicMicroseconds();
    if (argc > 1 && qstrcmp(argv[1], "--child-bare") == 0)
        return runBareWindow(1, argv, g_mainAt);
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
    std::vector<Sample> bare, bareHere, player;
    const QString program = QCoreApplication::applicationFilePath();
    const QString bareProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_bare_window");
    sample(program, {QStringLiteral("--child-player")}, env); // warm-up
    for (int i = 0; i < Runs; ++i) {
        bare.push_back(sample(bareProgram, {}, env));
        bareHere.push_back(sample(program, {QStringLiteral("--child-bare")}, env));
        player.push_back(sample(program, {QStringLiteral("--child-player")}, env));
    }
    const auto failed = [](const Sample& s) { return s.total < 0; };
    for (const auto* samples : {&bare, &bareHere, &player}) {
        if (std::any_of(samples->begin(), samples->end(), failed)) {
            std::fprintf(stderr, "a child did not show its window (is there a display?)\n");
            return 1;
        }
    }
    const double bareMedian = report("bare Qt window", bare);
    const double bareHereMedian = report("bare Qt window, this program", bareHere);
    const double playerMedian = report("Tavimo main window", player);
    std::printf("ratio Tavimo / bare Qt window %.2f   (/ bare Qt window in this program %.2f)\n",
                playerMedian / bareMedian, playerMedian / bareHereMedian);
    return 0;
}
