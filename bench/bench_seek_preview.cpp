// The seek-bar preview's decoder on a local 720p clip (H.264, a keyframe every 2 s, made by
// ffmpeg in /tmp): how long from a hover request at a new second to its picture, as median and
// 90th percentile over requests at scattered times that are not cached yet. Then the frames that
// playback of the same clip (headless, decoding in real time) drops in 8 s, without and with a new
// preview request every 100 ms. Run under Xvfb (bench/seek_preview_x11.sh), it also plays the
// clip through a real video output (x11, a window of its own) and prints libmpv's frame-drop-count
// and vo-delayed-frame-count over 8 s without and with previews.
#include "FlvScanner.h"
#include "MediaEngine.h"
#include "PlaybackSession.h"
#include "SeekPreviewer.h"

#include <algorithm>
#include <cstdio>
#include <mpv/client.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

using namespace tavimo;

namespace {

qint64 intProperty(mpv_handle* mpv, const char* name)
{
    int64_t value = -1;
    mpv_get_property(mpv, name, MPV_FORMAT_INT64, &value);
    return value;
}

// Bytes this process has read through read() and its kin so far.
qint64 bytesRead()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// The picture at `second`: how long it took and how many bytes were read meanwhile.
std::pair<double, qint64> timedPicture(SeekPreviewer& previewer, int second)
{
    QEventLoop loop;
    QElapsedTimer timer;
    const qint64 before = bytesRead();
    auto done = QObject::connect(&previewer, &SeekPreviewer::pictureReady, &loop, [&](double s) {
        if (int(s) == second)
            loop.quit();
    });
    auto failed = QObject::connect(&previewer, &SeekPreviewer::pictureFailed, &loop, &QEventLoop::quit);
    timer.start();
    previewer.request(second);
    loop.exec();
    QObject::disconnect(done);
    QObject::disconnect(failed);
    return {timer.nsecsElapsed() / 1e6, bytesRead() - before};
}

void drainEvents(mpv_handle* mpv)
{
    while (mpv_wait_event(mpv, 0)->event_id != MPV_EVENT_NONE) {
    }
}

// Runs the event loop for `ms`, taking libmpv's events meanwhile so that its queue never fills.
void play(mpv_handle* mpv, int ms)
{
    QEventLoop loop;
    QTimer drain;
    QObject::connect(&drain, &QTimer::timeout, [mpv] { drainEvents(mpv); });
    drain.start(50);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("clip720.mp4"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=1280x720:rate=25:duration=120",
                  "-c:v", "libx264", "-preset", "veryfast", "-g", "50", clip});
    if (!ffmpeg.waitForFinished(300000) || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return 1;
    }
    SeekPreviewer previewer;
    previewer.setSource(clip);
    QList<int> seconds;
    for (int s = 0; s < 120; ++s)
        seconds.append(s);
    std::shuffle(seconds.begin(), seconds.end(), *QRandomGenerator::global());
    seconds.resize(40);

    // The first picture opens the file; it is timed on its own.
    QList<double> times;
    double first = 0;
    for (int i = 0; i <= seconds.size(); ++i) {
        const int second = i == 0 ? 60 : seconds[i - 1];
        if (i > 0 && second == 60)
            continue;
        QEventLoop loop;
        QElapsedTimer timer;
        auto done = QObject::connect(&previewer, &SeekPreviewer::pictureReady, &loop, [&](double s) {
            if (int(s) == second)
                loop.quit();
        });
        QObject::connect(&previewer, &SeekPreviewer::pictureFailed, &loop, &QEventLoop::quit);
        timer.start();
        previewer.request(second);
        loop.exec();
        const double ms = timer.nsecsElapsed() / 1e6;
        QObject::disconnect(done);
        if (i == 0)
            first = ms;
        else
            times.append(ms);
    }
    std::sort(times.begin(), times.end());
    std::printf("seek preview, 720p H.264, keyframe every 2 s: first picture (opening) %.1f ms\n", first);
    std::printf(
        "hover to picture over %lld new times: median %.1f ms, 90th percentile %.1f ms, max %.1f ms\n",
        qlonglong(times.size()), times[times.size() / 2], times[times.size() * 9 / 10], times.last());

    // An FLV with and without the keyframe index in its onMetaData (60 s, about 40 MB, a keyframe
    // every 2 s): the first preview far into the file after it opened, as time and bytes read.
    for (const bool indexed : {true, false}) {
        const QString flv =
            dir.filePath(indexed ? QStringLiteral("indexed.flv") : QStringLiteral("plain.flv"));
        QStringList arguments = {"-v",
                                 "error",
                                 "-y",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "testsrc=size=320x240:rate=25:duration=60,noise=alls=40:allf=t",
                                 "-c:v",
                                 "flv1",
                                 "-q:v",
                                 "3",
                                 "-g",
                                 "50"};
        if (indexed)
            arguments << "-flvflags"
                      << "add_keyframe_index";
        QProcess make;
        make.start(QStringLiteral("ffmpeg"), arguments << flv);
        if (!make.waitForFinished(300000) || make.exitCode() != 0)
            continue;
        SeekPreviewer flvPreviewer;
        flvPreviewer.setSource(flv);
        const auto [openMs, openBytes] = timedPicture(flvPreviewer, 1);
        const auto [farMs, farBytes] = timedPicture(flvPreviewer, 55);
        const auto [backMs, backBytes] = timedPicture(flvPreviewer, 30);
        if (!indexed) {
            // What a scan for the keyframe list (as the FLV check makes it) reads of the same file.
            const qint64 before = bytesRead();
            QElapsedTimer timer;
            timer.start();
            const FlvScan scan = scanFlvFile(flv);
            std::printf("FLV scan for its %zu keyframes: %.1f ms, %.2f MB read\n", scan.keyframes.size(),
                        timer.nsecsElapsed() / 1e6, (bytesRead() - before) / 1e6);
        }
        std::printf(
            "FLV %s keyframe index (%.1f MB): opening %.1f ms %.2f MB read; then 55 s: %.1f ms %.2f MB "
            "read; then 30 s: %.1f ms %.2f MB read\n",
            indexed ? "with" : "without", QFile(flv).size() / 1e6, openMs, openBytes / 1e6, farMs,
            farBytes / 1e6, backMs, backBytes / 1e6);
    }

    // Frames dropped by playback, as libmpv counts them (decoder and output).
    auto dropped = [&](bool previewing) {
        PlaybackSession session(VideoOutput::None);
        session.openMedia(clip);
        QEventLoop wait;
        QTimer::singleShot(1000, &wait, &QEventLoop::quit);
        wait.exec();
        QTimer hover;
        QObject::connect(&hover, &QTimer::timeout,
                         [&] { previewer.request(QRandomGenerator::global()->bounded(120) + 0.5); });
        // An empty cache, so the requests reach the decoder.
        previewer.setSource(QString());
        previewer.setSource(clip);
        if (previewing)
            hover.start(100);
        QEventLoop play;
        QTimer::singleShot(8000, &play, &QEventLoop::quit);
        play.exec();
        hover.stop();
        QString counts;
        QEventLoop reply;
        session.mediaEngine().player().command(
            {QStringLiteral("expand-text"),
             QStringLiteral("${frame-drop-count}+${decoder-frame-drop-count}")},
            [&](int, const QVariant& result) {
                counts = result.toString();
                reply.quit();
            });
        reply.exec();
        return counts;
    };
    const QString quiet = dropped(false);
    const QString busy = dropped(true);
    std::printf("playback frames dropped in 8 s (output+decoder): without previews %s, with a request every "
                "100 ms %s\n",
                qPrintable(quiet), qPrintable(busy));

    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return 0;
    // The same through a real output: the pictures are scaled and shown in an X window, so output
    // and previews compete for the processor as in the program.
    auto shown = [&](bool previewing) {
        mpv_handle* mpv = mpv_create();
        const std::pair<const char*, const char*> options[] = {
            {"vo", "x11"},
            {"ao", "null"},
            {"terminal", "no"},
            {"config", "no"},
            {"osc", "no"},
            {"keep-open", "yes"},
            {"hwdec", "no"},
            {"input-default-bindings", "no"},
            {"geometry", "1280x720"},
        };
        for (const auto& [name, value] : options)
            mpv_set_option_string(mpv, name, value);
        if (mpv_initialize(mpv) < 0) {
            mpv_terminate_destroy(mpv);
            return QStringLiteral("(x11 output not available)");
        }
        const QByteArray path = clip.toUtf8();
        const char* load[] = {"loadfile", path.constData(), nullptr};
        mpv_command(mpv, load);
        play(mpv, 1500);
        const qint64 drops = intProperty(mpv, "frame-drop-count");
        const qint64 delayed = intProperty(mpv, "vo-delayed-frame-count");
        const qint64 decoderDrops = intProperty(mpv, "decoder-frame-drop-count");
        previewer.setSource(QString());
        previewer.setSource(clip);
        const int decodedBefore = previewer.decodedCount();
        QTimer hover;
        QObject::connect(&hover, &QTimer::timeout,
                         [&] { previewer.request(QRandomGenerator::global()->bounded(120) + 0.5); });
        if (previewing)
            hover.start(100);
        play(mpv, 8000);
        hover.stop();
        char* vo = mpv_get_property_string(mpv, "current-vo");
        const QByteArray currentVo = vo ? QByteArray(vo) : QByteArray("none");
        mpv_free(vo);
        const QString figures = QStringLiteral("frame-drop-count %1, vo-delayed-frame-count %2, "
                                               "decoder-frame-drop-count %3, previews made %4, output %5")
                                    .arg(intProperty(mpv, "frame-drop-count") - drops)
                                    .arg(intProperty(mpv, "vo-delayed-frame-count") - delayed)
                                    .arg(intProperty(mpv, "decoder-frame-drop-count") - decoderDrops)
                                    .arg(previewer.decodedCount() - decodedBefore)
                                    .arg(QString::fromUtf8(currentVo));
        mpv_terminate_destroy(mpv);
        return figures;
    };
    std::printf("x11 output, 8 s of playback without previews: %s\n", qPrintable(shown(false)));
    std::printf("x11 output, 8 s of playback with a request every 100 ms: %s\n", qPrintable(shown(true)));
    return 0;
}
