// Enhanced FLV through the streaming transmux against a legacy H.264 FLV of the same size that
// libavformat reads itself, in the FLV engine over the real libmpv (no picture or sound output),
// side by side in one run, runs interleaved, medians:
//   1. open to the first picture: the first open of each file and a reopen;
//   2. paused seeks to 10 % and 90 %: time from the seek to the picture, and where it landed
//      against the frame asked for (a frame is 1/30 s here), a second into a picture group;
// A third row, for the codec's own share: the same HEVC in Matroska, which libmpv reads itself.
//   3. live: open to the first picture of a paced HTTP-FLV server on 127.0.0.1 that sends the
//      stream in real time from the keyframe before its edge (the tests' own live server), the
//      HEVC as Enhanced FLV through the transmux against the H.264 as legacy FLV, which libmpv
//      reads itself. 20 s of the 720p pictures loop there.
// Then whether anything was written to the cache folder.
//   build-test/bench/bench_stream [SIZE_MB [RUNS]]
// Makes a 720p HEVC + AAC recording in Enhanced FLV of about SIZE_MB megabytes (default 1000) and
// the same pictures as H.264 in legacy FLV, in a temporary folder removed at the end.
#include "RepeatedFlv.h"
#include "FlvEngine.h"
#include "FlvTagSource.h"
#include "LiveServer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <vector>

using namespace tavimo;
using namespace tavimo::bench;

namespace {

void spinUntil(const std::function<bool()>& done, int timeoutMs = 120000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs) {
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Figures
{
    std::vector<double> firstOpen, reopen, seek10, seek90;
    double land10 = 0, land90 = 0; // seconds past the target, the last run's
};

// One open of `file`: milliseconds to the first picture; then, when `seeks`, the two seeks.
double openOnce(const QString& file, bool seeks, Figures& figures, double duration)
{
    FlvEngine engine(MpvPlayer::Video::None);
    engine.player().setProperty("ao", QStringLiteral("null"));
    bool running = false;
    QObject::connect(&engine, &PlaybackEngine::event, &engine, [&](EngineEvent event, const Notice&) {
        running = running || event == EngineEvent::Running;
    });
    QElapsedTimer timer;
    timer.start();
    engine.open(file);
    spinUntil([&] { return running; });
    const double first = running ? double(timer.nsecsElapsed()) / 1e6 : -1;
    if (seeks && running) {
        engine.pause();
        spinUntil([&] { return engine.player().paused(); }, 5000);
        for (const double share : {0.1, 0.9}) {
            // A second into a picture group of 2 s (about 30 pictures to decode from its keyframe
            // in every file), half a frame past a frame.
            const double target = std::floor(duration * share / 2) * 2 + 1 + 0.5 / 30;
            running = false;
            timer.restart();
            engine.seek(target);
            spinUntil([&] { return running; });
            const double took = double(timer.nsecsElapsed()) / 1e6;
            const double landed = engine.player().timePos() - target;
            (share < 0.5 ? figures.seek10 : figures.seek90).push_back(took);
            (share < 0.5 ? figures.land10 : figures.land90) = landed;
        }
    }
    return first;
}

} // namespace

int main(int argc, char* argv[])
{
    QTemporaryDir cache;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000;
    const int runs = argc > 2 ? QByteArray(argv[2]).toInt() : 5;
    QTemporaryDir dir(QDir::temp().filePath(QStringLiteral("tavimo-stream-bench-XXXXXX")));
    const QString enhanced = dir.filePath(QStringLiteral("hevc.flv"));
    const QString legacy = dir.filePath(QStringLiteral("h264.flv"));
    std::printf("making %lld MB files ...\n", static_cast<long long>(megabytes));
    const QStringList source = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                "testsrc2=size=1280x720:rate=30:duration=20", "-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=48000:duration=20"};
    const QString hevc = dir.filePath(QStringLiteral("hevc.mp4"));
    const QString h264 = dir.filePath(QStringLiteral("h264-clip.flv"));
    const QString hevcFlv = dir.filePath(QStringLiteral("hevc-clip.flv"));
    double enhancedSeconds = 0;
    double legacySeconds = 0;
    if (!run(QStringLiteral("ffmpeg"), source + QStringList{"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                                            "log-level=error", "-b:v", "20M", "-g", "60", "-c:a",
                                                            "aac", "-shortest", hevc}) ||
        !run(QStringLiteral("ffmpeg"), source + QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-b:v", "20M",
                                                            "-g", "60", "-c:a", "aac", "-shortest", h264}) ||
        !run(QStringLiteral(TAVIMO_TEST_EFLV), {hevcFlv, hevc}) ||
        !repeatFlvTags(hevcFlv, enhanced, megabytes * 1000 * 1000, 33, &enhancedSeconds) ||
        !repeatFlvTags(h264, legacy, megabytes * 1000 * 1000, 33, &legacySeconds) ||
        !run(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-stream_loop",
                                        QString::number(int(std::ceil(enhancedSeconds / 20)) - 1), "-i", hevc, "-c",
                                        "copy", dir.filePath(QStringLiteral("hevc.mkv"))})) {
        std::fprintf(stderr, "could not make the files (are ffmpeg and its libx265 installed?)\n");
        return 1;
    }
    for (const QString& file : {enhanced, legacy}) {
        QFile warm(file);
        if (warm.open(QIODevice::ReadOnly))
            while (!warm.read(1 << 20).isEmpty()) {
            }
    }
    std::printf("Enhanced FLV: %.0f MB, %.0f s of HEVC 720p30 and AAC; legacy FLV: %.0f MB, %.0f s of H.264\n",
                double(QFileInfo(enhanced).size()) / 1e6, enhancedSeconds, double(QFileInfo(legacy).size()) / 1e6,
                legacySeconds);

    {
        // The restart's own share of a seek: finding the keyframe before 90 %.
        QElapsedTimer search;
        search.start();
        qint64 at = 0;
        const auto offset = flvKeyframeAtOrBefore(enhanced, qint64(enhancedSeconds * 900), &at);
        std::printf("keyframe at or before 90 %%: %.2f ms (at %lld ms, offset %lld)\n",
                    double(search.nsecsElapsed()) / 1e6, static_cast<long long>(at),
                    static_cast<long long>(offset.value_or(-1)));
    }

    const QString matroska = dir.filePath(QStringLiteral("hevc.mkv"));
    Figures figures[3];
    const QString files[3] = {enhanced, legacy, matroska};
    const double lengths[3] = {enhancedSeconds, legacySeconds, enhancedSeconds};
    for (int round = 0; round < runs; ++round) {
        for (int i = 0; i < 3; ++i) {
            figures[i].firstOpen.push_back(openOnce(files[i], false, figures[i], lengths[i]));
            figures[i].reopen.push_back(openOnce(files[i], true, figures[i], lengths[i]));
        }
    }
    const char* names[3] = {"Enhanced HEVC FLV (transmux)", "legacy H.264 FLV            ",
                            "HEVC in Matroska (reference)"};
    std::printf("\nmedians of %d runs, ms          first open  reopen  seek 10%%  seek 90%%  landed 10%% / 90%% (frames past)\n",
                runs);
    for (int i = 0; i < 3; ++i)
        std::printf("%s     %8.0f %7.0f %9.0f %9.0f      %+.2f / %+.2f\n", names[i], median(figures[i].firstOpen),
                    median(figures[i].reopen), median(figures[i].seek10), median(figures[i].seek90),
                    figures[i].land10 * 30 - 0.5, figures[i].land90 * 30 - 0.5);
    std::printf("ratios Enhanced / legacy: first open %.2f, reopen %.2f, seek 10%% %.2f, seek 90%% %.2f\n",
                median(figures[0].firstOpen) / median(figures[1].firstOpen),
                median(figures[0].reopen) / median(figures[1].reopen),
                median(figures[0].seek10) / median(figures[1].seek10),
                median(figures[0].seek90) / median(figures[1].seek90));
    // Live: each server started once, each viewer joining a few seconds into the stream.
    std::vector<double> live[2];
    {
        test::LiveFlvServer enhancedLive(hevcFlv);
        test::LiveFlvServer legacyLive(h264);
        test::LiveFlvServer* servers[2] = {&enhancedLive, &legacyLive};
        for (int round = 0; round < runs; ++round) {
            for (int i = 0; i < 2; ++i) {
                Figures unused;
                live[i].push_back(openOnce(servers[i]->url(), false, unused, 0));
            }
        }
    }
    std::printf(
        "live from a paced server, open to first picture: Enhanced HEVC %.0f ms, legacy H.264 %.0f ms "
        "(ratio %.2f)\n",
        median(live[0]), median(live[1]), median(live[0]) / median(live[1]));
    const QString remuxCache = cache.filePath(QStringLiteral("tavimo/remux"));
    std::printf("ratios Enhanced FLV / HEVC in Matroska: seek 10%% %.2f, seek 90%% %.2f\n",
                median(figures[0].seek10) / median(figures[2].seek10),
                median(figures[0].seek90) / median(figures[2].seek90));
    std::printf("written to the cache folder: %lld files\n",
                static_cast<long long>(QDir(remuxCache).entryList(QDir::Files).size()));
    return 0;
}
