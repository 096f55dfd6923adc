// FLV scan and repair speed from a warm cache, against flvmeta on the same file in the same run.
//   build-test/bench/bench_flvscan [SIZE_MB] [FILE]
// Makes FILE (default /tmp/tavimo-flvscan-bench.flv, about SIZE_MB megabytes, default 1000) once by
// repeating the tags of a short ffmpeg clip with shifted timestamps, reads it once to warm the
// cache, then prints the best of three scans in MB/s against `flvmeta --check`, the best of three
// repairs (`tavimo-flv fix`) against `flvmeta --update` with each one's peak memory, both as ratios,
// and how long a seek takes in the file and in its repaired copy.
#include "FlvRepair.h"
#include "FlvScanner.h"
#include "MpvPlayer.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

using namespace tavimo;

namespace {

quint32 be(const uchar* p, int bytes)
{
    quint32 value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | p[i];
    return value;
}

bool makeLarge(const QString& path, qint64 bytes)
{
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("clip.flv"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel",  "error",     "-y",
                  "-f",           "lavfi",      "-i",        "testsrc=size=640x360:rate=25:duration=20",
                  "-f",           "lavfi",      "-i",        "sine=duration=20",
                  "-c:v",         "flv1",       "-q:v",      "4",
                  "-c:a",         "libmp3lame", "-shortest", clip});
    if (!ffmpeg.waitForFinished(300000) || ffmpeg.exitCode() != 0)
        return false;
    QFile in(clip);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray source = in.readAll();
    const auto* s = reinterpret_cast<const uchar*>(source.constData());
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(source.left(13));
    qint64 written = 13;
    qint64 shift = 0;
    qint64 lastTimestamp = 0;
    while (written < bytes) {
        qint64 pos = 13;
        while (pos + 11 <= source.size()) {
            const qint64 size = be(s + pos + 1, 3);
            if (pos + 11 + size + 4 > source.size())
                break;
            QByteArray tag = source.mid(pos, 11 + size + 4);
            if ((s[pos] & 0x1F) != 18) {
                const qint64 t = (qint64(be(s + pos + 4, 3)) | (qint64(s[pos + 7]) << 24)) + shift;
                lastTimestamp = std::max(lastTimestamp, t);
                tag[4] = char(t >> 16);
                tag[5] = char(t >> 8);
                tag[6] = char(t);
                tag[7] = char(t >> 24);
                out.write(tag);
                written += tag.size();
            }
            pos += 11 + size + 4;
        }
        shift = lastTimestamp + 40;
    }
    return true;
}

// Milliseconds from a seek to 80 % of `file` until playback restarts there, median of five seeks,
// in libmpv without pictures or sound; -1 when it does not work.
double seekMs(const QString& file)
{
    MpvPlayer player(MpvPlayer::Video::None);
    player.setProperty("ao", QStringLiteral("null"));
    int restarts = 0;
    QObject::connect(&player, &MpvPlayer::playbackRestart, &player, [&] { ++restarts; });
    auto waitFor = [](const std::function<bool()>& done) {
        QElapsedTimer limit;
        limit.start();
        while (!done() && limit.elapsed() < 60000) {
            QEventLoop loop;
            QTimer::singleShot(1, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return done();
    };
    player.loadFile(file, QStringLiteral("pause=yes"));
    if (!waitFor([&] { return player.duration() > 0 && restarts > 0; }))
        return -1;
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        const int before = restarts;
        QElapsedTimer timer;
        timer.start();
        player.seek(player.duration() * (i % 2 ? 0.2 : 0.8));
        if (!waitFor([&] { return restarts > before; }))
            return -1;
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double seconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

struct Run
{
    double seconds = -1; // -1 when the program could not run or failed
    long peakMegabytes = 0;
};

// Runs a program to its end, timing it and reading its own peak memory from the kernel.
Run runMeasured(const QStringList& command)
{
    std::vector<QByteArray> bytes;
    for (const QString& part : command)
        bytes.push_back(QFile::encodeName(part));
    std::vector<char*> argv;
    for (QByteArray& part : bytes)
        argv.push_back(part.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    QElapsedTimer timer;
    timer.start();
    pid_t child = 0;
    Run run;
    if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        struct rusage usage
        {};
        if (wait4(child, &status, 0, &usage) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            run.seconds = seconds(timer);
            run.peakMegabytes = usage.ru_maxrss / 1024;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000;
    const QString path =
        argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("/tmp/tavimo-flvscan-bench.flv");
    if (QFileInfo(path).size() < megabytes * 1000 * 1000 * 9 / 10) {
        std::printf("making %s ...\n", qPrintable(path));
        if (!makeLarge(path, megabytes * 1000 * 1000)) {
            std::fprintf(stderr, "could not make the file (is ffmpeg installed?)\n");
            return 1;
        }
    }
    QFile warm(path);
    if (warm.open(QIODevice::ReadOnly))
        while (!warm.read(1 << 20).isEmpty()) {
        }
    const double size = double(QFileInfo(path).size());

    double best = 1e9;
    FlvScan scan;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        scan = scanFlvFile(path);
        best = std::min(best, seconds(timer));
    }
    struct rusage usage
    {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("file: %.1f MB, %lld video + %lld audio tags, %zu keyframes, %lld problems\n", size / 1e6,
                static_cast<long long>(scan.videoTags), static_cast<long long>(scan.audioTags),
                scan.keyframes.size(), static_cast<long long>(scan.problems.size()));
    std::printf("tavimo scan: %.3f s, %.0f MB/s, peak memory %ld MB\n", best, size / 1e6 / best,
                usage.ru_maxrss / 1024);

    QProcess flvmeta;
    QElapsedTimer timer;
    timer.start();
    flvmeta.start(QStringLiteral("flvmeta"), {QStringLiteral("--check"), QStringLiteral("-q"), path});
    if (!flvmeta.waitForStarted() || !flvmeta.waitForFinished(600000)) {
        std::printf("flvmeta --check: not available\n");
    } else {
        const double check = seconds(timer);
        std::printf("flvmeta --check: %.3f s, %.0f MB/s\n", check, size / 1e6 / check);
        std::printf("ratio (flvmeta time / tavimo time): %.1f\n", check / best);
    }

    // Repair: ours and flvmeta's, turn about, each writing a copy beside the file. The big file has
    // no onMetaData and so no keyframe index: both add one.
    const QString ours = path + QStringLiteral(".repaired.flv");
    const QString theirs = path + QStringLiteral(".flvmeta.flv");
    Run bestOurs;
    Run bestTheirs;
    for (int run = 0; run < 3; ++run) {
        QFile::remove(ours);
        QFile::remove(theirs);
        const Run a = runMeasured({QStringLiteral(TAVIMO_FLV_TOOL), QStringLiteral("fix"), path, ours});
        const Run b = runMeasured({QStringLiteral("flvmeta"), QStringLiteral("--update"), path, theirs});
        if (a.seconds < 0) {
            std::printf("tavimo-flv fix failed\n");
            return 1;
        }
        if (bestOurs.seconds < 0 || a.seconds < bestOurs.seconds)
            bestOurs = a;
        if (b.seconds >= 0 && (bestTheirs.seconds < 0 || b.seconds < bestTheirs.seconds))
            bestTheirs = b;
    }
    std::printf("tavimo-flv fix: %.3f s, %.0f MB/s, peak memory %ld MB\n", bestOurs.seconds,
                size / 1e6 / bestOurs.seconds, bestOurs.peakMegabytes);
    if (bestTheirs.seconds > 0) {
        std::printf("flvmeta --update: %.3f s, %.0f MB/s, peak memory %ld MB\n", bestTheirs.seconds,
                    size / 1e6 / bestTheirs.seconds, bestTheirs.peakMegabytes);
        std::printf("ratio (flvmeta time / tavimo time): %.1f\n", bestTheirs.seconds / bestOurs.seconds);
    }
    QFile::remove(theirs);
    const QString repaired = ours;
    const double original = seekMs(path);
    const double indexed = seekMs(repaired);
    std::printf("seek to first new frame: original %.1f ms, repaired %.1f ms, ratio %.1f\n", original,
                indexed, indexed > 0 ? original / indexed : 0.0);
    QFile::remove(repaired);
    return 0;
}
