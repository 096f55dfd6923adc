// Live HTTP-FLV: how far behind the live edge the player plays, against the mpv command line with
// its defaults and with its low-latency profile, in one run, one player after the other, on the
// same paced server of our own on 127.0.0.1 (chunked, no length, onMetaData duration 0, the GOP
// before the edge sent at once, then the stream as it goes). All without picture or sound output.
// Latency at a moment: the server's edge minus the stream time the player shows (where the
// viewer's stream started plus the player's position). Also: stalls (times the player waited for
// data), resident memory at the first minute and at the end, and the time from the server's return
// after a dropped connection to playing again.
// Usage: bench_live [SECONDS per player, default 60]
#include "LiveServer.h"
#include "PlayerCore.h"

#include <algorithm>
#include <cstdio>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <vector>

using tavimo::test::LiveFlvServer;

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

double rssMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

struct Figures
{
    std::vector<double> latency; // seconds, one per sample after the first 5 s
    int stalls = 0;
    double memoryFirstMinute = 0;
    double memoryEnd = 0;
    double reconnect = -1; // seconds from the server's return to playing again; -1: never
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// One player, measured: `position` answers the player's position (negative while unknown),
// `waiting` whether it waits for data.
Figures measure(LiveFlvServer& server, int seconds, qint64 pid, const std::function<double()>& position,
                const std::function<bool()>& waiting)
{
    Figures out;
    QElapsedTimer clock;
    clock.start();
    bool wasWaiting = false;
    while (clock.elapsed() < qint64(seconds) * 1000) {
        spin(200);
        const double p = position();
        const bool w = waiting();
        if (w && !wasWaiting && clock.elapsed() > 5000)
            ++out.stalls;
        wasWaiting = w;
        if (p >= 0 && clock.elapsed() > 5000)
            out.latency.push_back((double(server.edgeMs() - server.lastBaseMs()) / 1000.0) - p);
        if (out.memoryFirstMinute == 0 && clock.elapsed() >= std::min(60000, seconds * 1000 - 1000))
            out.memoryFirstMinute = rssMiB(pid);
    }
    out.memoryEnd = rssMiB(pid);
    // A dropped connection: the server is away 2 s.
    const double before = position();
    server.dropFor(2000);
    spin(2000);
    QElapsedTimer back;
    back.start();
    double last = -1;
    while (back.elapsed() < 20000) {
        spin(100);
        const double p = position();
        // Playing again: the position moves on from where a new connection starts.
        if (p >= 0 && last >= 0 && p > last && (p < before || p > before + 2.5) && !waiting()) {
            out.reconnect = back.elapsed() / 1000.0;
            break;
        }
        last = p;
    }
    return out;
}

void report(const char* name, const Figures& f)
{
    std::printf("%-28s latency median %5.2f s  p95 %5.2f s  stalls %2d  memory %6.1f MiB -> %6.1f MiB  ", name,
                percentile(f.latency, 0.5), percentile(f.latency, 0.95), f.stalls, f.memoryFirstMinute,
                f.memoryEnd);
    if (f.reconnect >= 0)
        std::printf("plays again %.1f s after the server's return\n", f.reconnect);
    else
        std::printf("does not play again after a drop\n");
    std::fflush(stdout);
}

// mpv on the command line, asked for its position through its IPC socket.
Figures measureMpv(LiveFlvServer& server, int seconds, const QStringList& extra, const QString& socketPath)
{
    QProcess mpv;
    mpv.start(QStringLiteral("mpv"), QStringList{QStringLiteral("--no-config"), QStringLiteral("--vo=null"),
                                                 QStringLiteral("--ao=null"), QStringLiteral("--idle=no"),
                                                 QStringLiteral("--input-ipc-server=") + socketPath} +
                                         extra + QStringList{server.url()});
    mpv.waitForStarted();
    QLocalSocket socket;
    for (int i = 0; i < 100 && socket.state() != QLocalSocket::ConnectedState; ++i) {
        socket.connectToServer(socketPath);
        socket.waitForConnected(100);
        spin(50);
    }
    auto ask = [&socket](const char* property) -> QJsonValue {
        if (socket.state() != QLocalSocket::ConnectedState)
            return {};
        socket.write(QByteArray("{\"command\":[\"get_property\",\"") + property + "\"]}\n");
        socket.flush();
        QElapsedTimer wait;
        wait.start();
        QByteArray line;
        while (wait.elapsed() < 500) {
            socket.waitForReadyRead(50);
            while (socket.canReadLine()) {
                line = socket.readLine();
                const QJsonObject reply = QJsonDocument::fromJson(line).object();
                if (reply.contains(QStringLiteral("error")) && !reply.contains(QStringLiteral("event")))
                    return reply.value(QStringLiteral("data"));
            }
        }
        return {};
    };
    const Figures f = measure(
        server, seconds, mpv.processId(),
        [&] {
            const QJsonValue v = ask("time-pos");
            return v.isDouble() ? v.toDouble() : -1.0;
        },
        [&] { return ask("paused-for-cache").toBool(); });
    mpv.kill();
    mpv.waitForFinished(5000);
    return f;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(10, QByteArray(argv[1]).toInt()) : 60;
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("live.flv"));
    if (!LiveFlvServer::makeClip(clip, 10)) {
        std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return 1;
    }
    std::printf("Live HTTP-FLV, %d s a player, 160x120 Spark + MP3, a keyframe a second; no outputs\n", seconds);

    {
        LiveFlvServer server(clip);
        tavimo::PlayerCore core(tavimo::PlayerCore::Options{});
        core.session().flvEngine();
        core.openAddress(server.url());
        tavimo::PlaybackSession& session = core.session();
        const Figures f = measure(
            server, seconds, QCoreApplication::applicationPid(),
            [&] {
                const auto state = session.state();
                return state == tavimo::PlaybackSession::State::Live ||
                               state == tavimo::PlaybackSession::State::Playing
                           ? session.position()
                           : -1.0;
            },
            [&] { return session.state() == tavimo::PlaybackSession::State::Buffering; });
        report("tavimo", f);
    }
    // "bench_live 1800 tavimo": the long memory run, without the competitors' half hours.
    if (argc > 2 && QByteArray(argv[2]) == "tavimo")
        return 0;
    if (QStandardPaths::findExecutable(QStringLiteral("mpv")).isEmpty()) {
        std::printf("mpv: not installed (scripts/deps.sh bench)\n");
        return 0;
    }
    {
        LiveFlvServer server(clip);
        report("mpv", measureMpv(server, seconds, {}, dir.filePath(QStringLiteral("mpv1"))));
    }
    {
        LiveFlvServer server(clip);
        report("mpv --profile=low-latency",
               measureMpv(server, seconds, {QStringLiteral("--profile=low-latency")}, dir.filePath(QStringLiteral("mpv2"))));
    }
    return 0;
}
