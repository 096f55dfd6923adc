// Web FLV files whose transfer is cut off, in the player (PlayerCore as the program drives it, the
// FLV engine over the real libmpv without picture or sound) against the mpv command line
// (--no-config, null outputs), each on a fresh HTTP server of the tests' own on 127.0.0.1, in one
// run. The server cuts every connection off after a quarter of the file, with or without ranges
// and a length, or goes away for any resume; two complete files follow, one behind a 10 MB header
// line, one that declares duration 0 (as written to a pipe) from a server without ranges. For each
// player: how it ended (played to the end, a notice, or still going), the seconds of the film it
// reached, the connections and body bytes it took, the seconds to its end, and the connections in
// the 10 s after it (what a player taking the file for live keeps making).
// A run goes on for at most SECONDS (default 60). Figures only; nothing is asserted.
//   build/bench/bench_web_end [SECONDS]
#include "NoticeText.h"
#include "PlaybackMedia.h"
#include "PlayerCore.h"

#include <algorithm>
#include <cstdio>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

using namespace tavimo;
using namespace tavimo::test;

namespace {

struct Behaviour
{
    const char* name;
    bool cut = true; // every connection closed after a quarter of the file
    bool ranges = true;
    bool length = true;
    bool resumesRefused = false;
    qint64 headerPadding = 0;
    bool piped = false; // the clip as written to a pipe: its onMetaData declares duration 0
};

struct Outcome
{
    QString end;         // how it ended, in a few words
    double reached = 0;  // seconds of the film
    int connections = 0; // until its end
    qint64 bytes = 0;    // body bytes served until its end
    double seconds = 0;  // from the open to its end (or the limit)
    int after = 0;       // connections in the 10 s after its end
};

QString pipedPath(const QString& clip)
{
    return clip + QStringLiteral(".piped.flv");
}

void configure(HttpFileServer& server, const Behaviour& b, const QString& clip, qint64 size)
{
    server.addFile(QStringLiteral("/film.flv"), b.piped ? pipedPath(clip) : clip);
    server.closeEachAfter(b.cut ? size / 4 : 0);
    server.setRangesAccepted(b.ranges);
    server.setLengthSent(b.length);
    server.setResumesRefused(b.resumesRefused);
    server.padHeader(b.headerPadding);
}

Outcome runPlayer(PlayerCore& core, const Behaviour& b, const QString& clip, qint64 size, int limitMs)
{
    HttpFileServer server;
    configure(server, b, clip, size);
    PlaybackSession& session = core.session();
    bool ended = false;
    bool wentLive = false;
    const QMetaObject::Connection endWatch =
        QObject::connect(&session, &PlaybackSession::mediumEnded, [&ended] { ended = true; });
    const QMetaObject::Connection liveWatch = QObject::connect(&session, &PlaybackSession::liveChanged,
                                                               [&wentLive](bool live) { wentLive |= live; });
    Outcome outcome;
    QElapsedTimer clock;
    clock.start();
    core.openAddress(server.url(QStringLiteral("/film.flv")));
    waitUntil(
        [&] {
            outcome.reached = std::max(outcome.reached, session.position());
            return ended || session.state() == PlaybackSession::State::Error;
        },
        limitMs);
    outcome.seconds = clock.elapsed() / 1000.0;
    outcome.connections = server.requests();
    outcome.bytes = server.bodyBytes();
    if (ended)
        outcome.end = QStringLiteral("played to its end");
    else if (session.state() == PlaybackSession::State::Error)
        outcome.end =
            QStringLiteral("notice: ") + noticeText(session.notice()).section(QLatin1Char(' '), 0, 4);
    else
        outcome.end = wentLive ? QStringLiteral("still going, as live") : QStringLiteral("still going");
    spin(10000);
    outcome.after = server.requests() - outcome.connections;
    QObject::disconnect(endWatch);
    QObject::disconnect(liveWatch);
    session.stop();
    return outcome;
}

// The mpv command line on the same server: its exit is its end; a small script reports the last
// position and how the file ended.
Outcome runMpv(const Behaviour& b, const QString& clip, qint64 size, int limitMs, const QString& script)
{
    HttpFileServer server;
    configure(server, b, clip, size);
    QProcess mpv;
    mpv.setProcessChannelMode(QProcess::MergedChannels);
    Outcome outcome;
    QElapsedTimer clock;
    clock.start();
    mpv.start(QStringLiteral("mpv"), {"--no-config", "--vo=null", "--ao=null", "--ytdl=no", "--really-quiet",
                                      "--script=" + script, server.url(QStringLiteral("/film.flv"))});
    waitUntil([&] { return mpv.state() == QProcess::NotRunning; }, limitMs);
    outcome.seconds = clock.elapsed() / 1000.0;
    outcome.connections = server.requests();
    outcome.bytes = server.bodyBytes();
    const bool exited = mpv.state() == QProcess::NotRunning;
    if (!exited) {
        mpv.terminate();
        mpv.waitForFinished(5000);
    }
    QString reason = QStringLiteral("?");
    for (const QByteArray& line : mpv.readAll().split('\n')) {
        if (line.startsWith("bench-end ")) {
            const QList<QByteArray> fields = line.split(' ');
            reason = QString::fromUtf8(fields.value(1));
            outcome.reached = fields.value(2).toDouble();
        }
    }
    outcome.end = exited ? QStringLiteral("exited, end-file %1").arg(reason) : QStringLiteral("still going");
    spin(10000);
    outcome.after = server.requests() - outcome.connections;
    return outcome;
}

void print(const char* player, const Outcome& o, double length)
{
    std::printf("  %-7s %-42s %5.1f / %.1f s  %3d conn  %8lld B  %5.1f s  %2d after\n", player,
                qPrintable(o.end), o.reached, length, o.connections, static_cast<long long>(o.bytes),
                o.seconds, o.after);
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    const int limitMs = (argc > 1 ? std::max(20, QByteArray(argv[1]).toInt()) : 60) * 1000;
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("film.flv"));
    constexpr double Length = 8;
    if (!runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=8", "-f", "lavfi", "-i",
                    "sine=frequency=440:duration=8", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25",
                    "-c:a", "aac", "-shortest", clip})) {
        std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return 1;
    }
    {
        QProcess ffmpeg;
        ffmpeg.setStandardOutputFile(pipedPath(clip));
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-v", "error", "-i", clip, "-c", "copy", "-f", "flv", "pipe:1"});
        ffmpeg.waitForFinished(60000);
    }
    const QString script = dir.filePath(QStringLiteral("end.lua"));
    {
        QFile file(script);
        file.open(QIODevice::WriteOnly);
        file.write(
            "local last = 0\n"
            "mp.observe_property('time-pos', 'number', function(_, v) if v then last = v end end)\n"
            "mp.register_event('end-file', function(e)\n"
            "  io.stdout:write(string.format('bench-end %s %.2f\\n', e.reason, last)) io.stdout:flush()\n"
            "end)\n");
    }
    const qint64 size = QFileInfo(clip).size();
    const Behaviour behaviours[] = {
        {"cut off after each quarter, ranges and a length"},
        {"cut off after each quarter, a length, no ranges", true, false, true},
        {"cut off after each quarter, neither ranges nor a length", true, false, false},
        {"cut off, the server gone for every resume", true, true, true, true},
        {"complete behind a 10 MB header line", false, true, true, false, 10 * 1024 * 1024},
        {"complete, declaring duration 0, a length and no ranges", false, false, true, false, 0, true},
    };
    std::printf("An 8 s H.264/AAC FLV of %lld bytes over HTTP on 127.0.0.1; each run at most %d s.\n",
                static_cast<long long>(size), limitMs / 1000);
    std::printf("  player  end                                        reached          connections  bytes  "
                "to the end  connections in the 10 s after\n");
    PlayerCore core{PlayerCore::Options{}};
    core.session().setRepeat(false);
    for (const Behaviour& b : behaviours) {
        std::printf("%s\n", b.name);
        print("tavimo", runPlayer(core, b, clip, size, limitMs), Length);
        print("mpv", runMpv(b, clip, size, limitMs, script), Length);
        std::fflush(stdout);
    }
    return 0;
}
