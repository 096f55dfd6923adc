// The seek-bar preview's decoder on a local 720p clip (H.264, a keyframe every 2 s, made by
// ffmpeg in /tmp): how long from a hover request at a new second to its picture, as median and
// 90th percentile over requests at scattered times that are not cached yet. Then the frames that
// playback of the same clip (headless, decoding in real time) drops in 8 s, without and with a new
// preview request every 100 ms.
#include "MediaEngine.h"
#include "PlaybackSession.h"
#include "SeekPreviewer.h"

#include <algorithm>
#include <cstdio>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

using namespace tavimo;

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

    // Frames dropped by playback, as libmpv counts them (decoder and output).
    auto dropped = [&](bool previewing) {
        PlaybackSession session(MpvPlayer::Video::None);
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
    return 0;
}
