// A recording in progress, watched while it is written: an H.264 + AAC FLV written tag by tag at
// real time (as a recorder writes it), opened once 2 s are written, sought to the written edge as a
// viewer who wants to see what is happening now does, then sampled once a second for the run's
// length. Figures: how far the position lags behind what is written (median, 95th percentile,
// maximum, share of samples within 2 s), how far the seek bar's range (the session's duration)
// lags behind it, the time spent waiting for data, and, once writing stops, how long until the
// medium ends. The player has no picture or sound output. Nothing is asserted.
// Usage: bench_follow [SECONDS of recording, default 180]; TAVIMO_BENCH_TRACE=1 also prints the
// first seconds after the open and after the seek, five times a second.
#include "FlvEngine.h"
#include "FlvGrowingFile.h"
#include "FlvMovie.h"
#include "GrowingFlv.h"
#include "PlaybackSession.h"

#include <algorithm>
#include <cstdio>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <vector>

using namespace tavimo;
using tavimo::test::GrowingFlv;

namespace {

void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

bool spinUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() >= ms)
            return false;
        spin(20);
    }
    return true;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(20, QByteArray(argv[1]).toInt()) : 180;
    QTemporaryDir dir;
    std::printf("A recording written at 1x: %d s of 640x360 H.264 + AAC, opened after 2 s; no outputs\n",
                seconds);
    std::fflush(stdout);
    const QByteArray clip = GrowingFlv::makeClip(dir.filePath(QStringLiteral("clip.flv")), seconds + 2,
                                                 GrowingFlv::Codecs::H264Aac, QStringLiteral("640x360"));
    if (clip.isEmpty()) {
        std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return 1;
    }
    const QString path = dir.filePath(QStringLiteral(".recording.part1.flv"));
    PlaybackSession session(VideoOutput::None);
    session.setRepeat(false);
    session.setFromPlaylist(false);
    int ended = 0;
    QObject::connect(&session, &PlaybackSession::mediumEnded, [&] { ++ended; });

    GrowingFlv writer(path, clip);
    spinUntil([&] { return writer.writtenMs() >= 2000; }, 30000);
    QElapsedTimer sinceOpen;
    sinceOpen.start();
    session.openFlv(path);
    if (!spinUntil([&] { return session.state() == PlaybackSession::State::Playing; }, 30000)) {
        std::fprintf(stderr, "the recording does not play (state %d)\n", int(session.state()));
        return 1;
    }
    std::printf("playing after %lld ms, followed: %s\n", qint64(sinceOpen.elapsed()),
                session.flvEngine().movie().following() ? "yes" : "NO");
    const bool trace = qEnvironmentVariableIsSet("TAVIMO_BENCH_TRACE");
    for (int i = 0; i < 5; ++i) {
        spin(200);
        if (trace)
            std::printf("    opened: written %.2f position %.2f duration %.2f state %d\n",
                        double(writer.writtenMs()) / 1000.0, session.position(), session.duration(),
                        int(session.state()));
    }
    // To the edge, as the viewer's End key would take it.
    const double target = std::max(0.0, session.duration() - 0.5);
    session.seek(target);
    if (trace) {
        for (int i = 0; i < 15; ++i) {
            spin(200);
            std::printf("    seek to %.2f: written %.2f position %.2f duration %.2f state %d\n", target,
                        double(writer.writtenMs()) / 1000.0, session.position(), session.duration(),
                        int(session.state()));
        }
    } else {
        spin(3000);
    }

    std::vector<double> playLag;
    std::vector<double> rangeLag;
    int waiting = 0;
    int rangeMismatch = 0;
    while (!writer.done()) {
        spin(1000);
        if (writer.done())
            break;
        const double written = double(writer.writtenMs()) / 1000.0;
        playLag.push_back(written - session.position());
        rangeLag.push_back(written - session.duration());
        if (session.seekRange().maximum != int(session.duration()))
            ++rangeMismatch;
        if (session.state() == PlaybackSession::State::Buffering)
            ++waiting;
        if (playLag.size() % 30 == 0 || playLag.size() <= 10) {
            std::printf("  %5.0f s written: position lag %.2f s, range lag %.2f s\n", written, playLag.back(),
                        rangeLag.back());
            std::fflush(stdout);
        }
    }
    const double within =
        double(std::count_if(playLag.begin(), playLag.end(), [](double lag) { return lag <= 2.0; })) /
        double(std::max<size_t>(1, playLag.size()));
    std::printf("samples: %zu (one a second)\n", playLag.size());
    std::printf(
        "position behind what is written: median %.2f s, p95 %.2f s, max %.2f s; within 2 s: %.1f %%\n",
        percentile(playLag, 0.5), percentile(playLag, 0.95), percentile(playLag, 1.0), within * 100);
    std::printf("seek bar's range behind what is written: median %.2f s, p95 %.2f s, max %.2f s; "
                "range != duration: %d samples\n",
                percentile(rangeLag, 0.5), percentile(rangeLag, 0.95), percentile(rangeLag, 1.0),
                rangeMismatch);
    std::printf("samples waiting for data: %d; ended while written: %d\n", waiting, ended);
    QElapsedTimer sinceStop;
    sinceStop.start();
    spinUntil([&] { return ended > 0; }, FlvFollowQuietMs + 60000);
    std::printf("ended %.1f s after writing stopped (quiet time %d s)%s\n",
                double(sinceStop.elapsed()) / 1000.0, FlvFollowQuietMs / 1000,
                ended ? "" : " -- DID NOT END");
    return 0;
}
