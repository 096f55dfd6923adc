// What the remuxer costs on an Enhanced FLV, which Debian 12's libavformat cannot demux (the FLV
// engine plays such a file through the streaming transmux instead; bench_stream measures that).
//   build-test/bench/bench_remux [SIZE_MB]
// Makes a 720p HEVC + AAC recording in Enhanced FLV of about SIZE_MB megabytes (default 1000) in
// /tmp once, by repeating the tags of a 20-second encode, and the same recording as H.264 in
// legacy FLV for reference. Prints how long the check "does it need the transmux" takes, the
// remux's speed and peak memory, and the time from opening to the first frame in the FLV engine:
// the Enhanced file twice (through the streaming transmux) and the legacy one.
// Then "Save as MP4" of the legacy file (index at the front) against `ffmpeg -i IN -map 0 -c copy
// OUT.mp4` and against `cp` of the same file from a warm cache, best of three each, with the
// ratios, and the remuxer's peak memory on the whole file and on a tenth of it.
#include "RepeatedFlv.h"
#include "FlvEngine.h"
#include "FlvRemux.h"
#include "FlvTransmux.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <string>

using namespace tavimo;
using namespace tavimo::bench;

namespace {

double seconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// The peak of this process's resident memory since the last reset, in megabytes.
long peakMegabytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6)) / 1024;
    return -1;
}

void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Milliseconds from opening `file` in a fresh FLV engine to its first frame; -1 when it fails.
double firstFrameMs(const QString& file)
{
    FlvEngine engine(MpvPlayer::Video::None);
    engine.player().setProperty("ao", QStringLiteral("null"));
    bool started = false;
    QObject::connect(&engine, &PlaybackEngine::event, &engine, [&](EngineEvent event, const Notice&) {
        started = started || event == EngineEvent::Running;
    });
    QElapsedTimer timer;
    timer.start();
    engine.open({file});
    while (!started && timer.elapsed() < 600000) {
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return started ? double(timer.nsecsElapsed()) / 1e6 : -1;
}

} // namespace

int main(int argc, char* argv[])
{
    // The remuxed copies go to a cache folder of the benchmark's own.
    QTemporaryDir cache;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000;
    const QString enhanced = QStringLiteral("/tmp/tavimo-remux-bench-hevc.flv");
    const QString legacy = QStringLiteral("/tmp/tavimo-remux-bench-h264.flv");
    if (QFileInfo(enhanced).size() < megabytes * 1000 * 1000 * 9 / 10 ||
        QFileInfo(legacy).size() < megabytes * 1000 * 1000 * 9 / 10) {
        std::printf("making %s and %s ...\n", qPrintable(enhanced), qPrintable(legacy));
        QTemporaryDir dir;
        const QStringList source = {"-hide_banner",
                                    "-loglevel",
                                    "error",
                                    "-nostdin",
                                    "-y",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "testsrc2=size=1280x720:rate=30:duration=20",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "sine=frequency=440:sample_rate=48000:duration=20"};
        const QString hevc = dir.filePath(QStringLiteral("hevc.mp4"));
        const QString h264 = dir.filePath(QStringLiteral("h264.flv"));
        const QString hevcFlv = dir.filePath(QStringLiteral("hevc.flv"));
        if (!run(QStringLiteral("ffmpeg"),
                 source + QStringList{"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                      "log-level=error", "-b:v", "20M", "-g", "60", "-c:a", "aac",
                                      "-shortest", hevc}) ||
            !run(QStringLiteral("ffmpeg"),
                 source + QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-b:v", "20M", "-g", "60",
                                      "-c:a", "aac", "-shortest", h264}) ||
            !run(QStringLiteral(TAVIMO_TEST_EFLV), {hevcFlv, hevc}) ||
            !repeatFlvTags(hevcFlv, enhanced, megabytes * 1000 * 1000, 40) ||
            !repeatFlvTags(h264, legacy, megabytes * 1000 * 1000, 40)) {
            std::fprintf(stderr, "could not make the files (are ffmpeg and its libx265 installed?)\n");
            return 1;
        }
    }
    for (const QString& file : {enhanced, legacy}) {
        QFile warm(file);
        if (warm.open(QIODevice::ReadOnly))
            while (!warm.read(1 << 20).isEmpty()) {
            }
    }
    const double size = double(QFileInfo(enhanced).size());
    std::printf("Enhanced FLV: %.1f MB of HEVC 720p and AAC; legacy FLV: %.1f MB of H.264 and AAC\n",
                size / 1e6, double(QFileInfo(legacy).size()) / 1e6);

    QElapsedTimer timer;
    timer.start();
    const bool needs = FlvTransmux::needsTransmux(enhanced);
    const bool legacyNeeds = FlvTransmux::needsTransmux(legacy);
    std::printf("needs the remux (first tags read): %s / %s, %.2f ms for both\n", needs ? "yes" : "no",
                legacyNeeds ? "yes" : "no", double(timer.nsecsElapsed()) / 1e6);

    double best = 1e9;
    long peak = 0;
    for (int round = 0; round < 3; ++round) {
        const QString out = QDir::temp().filePath(QStringLiteral("tavimo-remux-bench.mkv"));
        resetPeak();
        timer.restart();
        const FlvRemuxResult result = remuxFlv(enhanced, out);
        const double took = seconds(timer);
        peak = std::max(peak, peakMegabytes());
        QFile::remove(out);
        if (!result.ok) {
            std::printf("remux failed: %s\n", qPrintable(result.error));
            return 1;
        }
        best = std::min(best, took);
    }
    std::printf("remux to Matroska: %.3f s, %.0f MB/s, peak memory %ld MB\n", best, size / 1e6 / best, peak);

    // Save as MP4: the legacy file, as a user's recording would be.
    const QString mp4 = QDir::temp().filePath(QStringLiteral("tavimo-remux-bench.mp4"));
    const QString copied = QDir::temp().filePath(QStringLiteral("tavimo-remux-bench-copy.flv"));
    const auto bestOf = [&](const std::function<bool()>& work) {
        double fastest = 1e9;
        for (int round = 0; round < 3; ++round) {
            QFile::remove(mp4);
            QFile::remove(copied);
            timer.restart();
            if (!work())
                return -1.0;
            fastest = std::min(fastest, seconds(timer));
        }
        QFile::remove(mp4);
        QFile::remove(copied);
        return fastest;
    };
    const auto saveAsMp4 = [&](const QString& in, long& peakMb) {
        resetPeak();
        const FlvRemuxResult result = remuxFlv(in, mp4, flvSaveOptions(mp4));
        peakMb = std::max(peakMb, peakMegabytes());
        if (!result.ok)
            std::printf("save as MP4 failed: %s\n", qPrintable(result.error));
        return result.ok;
    };
    long mp4Peak = 0;
    const double ours = bestOf([&] { return saveAsMp4(legacy, mp4Peak); });
    const double ffmpeg = bestOf([&] {
        return run(QStringLiteral("ffmpeg"),
                   {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", legacy, "-map", "0", "-c", "copy", mp4});
    });
    const double cp = bestOf([&] { return run(QStringLiteral("cp"), {legacy, copied}); });
    // Memory against size: the same on a tenth of the file.
    const QString tenth = QDir::temp().filePath(QStringLiteral("tavimo-remux-bench-tenth.flv"));
    {
        QFile in(legacy);
        QFile out(tenth);
        if (in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly))
            for (qint64 left = in.size() / 10; left > 0;) {
                const QByteArray chunk = in.read(std::min<qint64>(left, 1 << 20));
                if (chunk.isEmpty())
                    break;
                out.write(chunk);
                left -= chunk.size();
            }
    }
    long tenthPeak = 0;
    saveAsMp4(tenth, tenthPeak);
    QFile::remove(tenth);
    QFile::remove(mp4);
    const double legacySize = double(QFileInfo(legacy).size());
    std::printf("save as MP4 (%.0f MB, index at the front): %.3f s (%.0f MB/s); ffmpeg -c copy %.3f s; cp %.3f s\n",
                legacySize / 1e6, ours, legacySize / 1e6 / ours, ffmpeg, cp);
    std::printf("ratios: ffmpeg / ours %.2f, ours / cp %.2f\n", ffmpeg / ours, ours / cp);
    std::printf("peak memory of the save as MP4: %ld MB on the whole file, %ld MB on a tenth of it\n", mp4Peak,
                tenthPeak);

    const double first = firstFrameMs(enhanced);
    const double again = firstFrameMs(enhanced);
    const double reference = firstFrameMs(legacy);
    std::printf("open to first frame in the FLV engine: Enhanced FLV %.0f ms (streaming transmux), again %.0f ms, "
                "legacy FLV %.0f ms\n",
                first, again, reference);
    std::printf("ratios to the legacy FLV: first open %.1f, again %.1f\n", first / reference,
                again / reference);
    return 0;
}
