// Live HTTP-FLV: how far behind the live edge the player plays, against the mpv command line with
// its defaults and with its low-latency profile, all three at once on the same stream and the same
// link, without picture or sound output. Two servers: node-media-server (from npm; fed over RTMP
// by ffmpeg in real time) and the project's own paced server (tests/core/LiveServer.h); three
// links between server and player, each a jitter relay (JitterRelay.h): clean, holds of
// 300 ± 200 ms every second, holds of 1500 ± 1000 ms every 3 s (the same holds for every player
// and in every run).
//
// Figures, per player:
// - latency: the edge's timestamp (the newest the relay read from the server, moved on by the wall
//   time since) minus the player's stream time (where its connection's stream starts plus its
//   position; the player, which goes on in one stream across its connections, reports its
//   position from where the current connection's stream starts); median and 95th percentile over samples every 100 ms from 5 s after the first
//   picture;
// - stalls: spans in which the position advanced less than 20 % of the wall time over 0.5 s or
//   more: how many, and their seconds;
// - the time from the open to the first picture (mpv: its playback-restart event; the player: the
//   first report of playing with a position past 0, the clock moving on from the first picture);
// - the time from the server's return to a picture from the new connection, after the relay
//   dropped every connection and refused new ones for 2 s;
// - resident memory of the player's process at 1 minute (or near the end of a shorter run) and at
//   the end; connections the player made after its first picture, and each connection's span.
// Positions are as last reported (mpv on each change, the player every 20 ms), so a latency can be
// a frame or so high; mpv's own start time is checked against the relay's.
// The player runs in a child process of this program (bench_live --tavimo URL), driven through
// PlayerCore as the program drives it; mpv answers through its IPC socket. With TAVIMO_BENCH_TRACE
// set, what each player shows after a drop goes to the standard error.
// Usage: bench_live [SECONDS per link, default 60] [NODE_MEDIA_SERVER_APP_JS | ""] [ONLY]
// ONLY: a comma-separated choice of servers (nms, paced) and links (clean, short, long), each kind
// all when none is named; e.g. "paced,clean" for a long memory run.
// (without the second argument, or when it cannot start, only the paced server is measured)
#include "FlvEngine.h"
#include "FlvMovie.h"
#include "FlvTransmux.h"
#include "JitterRelay.h"
#include "LiveServer.h"
#include "PlayerCore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <utility>
#include <vector>

using tavimo::bench::HoldSchedule;
using tavimo::bench::JitterRelay;
using tavimo::bench::LinkPattern;
using tavimo::bench::monotonicMs;
using tavimo::test::LiveFlvServer;

namespace {

constexpr LinkPattern kLinks[] = {
    {"clean", 0, 0, 0},
    {"holds 300±200 ms / 1 s", 1000, 300, 200},
    {"holds 1500±1000 ms / 3 s", 3000, 1500, 1000},
};
// What ONLY calls the links, in the order of kLinks.
constexpr const char* kLinkKeys[] = {"clean", "short", "long"};
constexpr int kSampleMs = 100;
constexpr int kWarmUpMs = 5000;
constexpr int kDropMs = 2000;
constexpr int kBackWaitMs = 10000;

// Runs the event loop for `ms` milliseconds (the relays and players go on meanwhile).
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitFor(int ms, const std::function<bool()>& done)
{
    const qint64 until = monotonicMs() + ms;
    while (!done()) {
        if (monotonicMs() >= until)
            return false;
        wait(20);
    }
    return true;
}

double rssMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (pid <= 0 || !status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A player under measurement. The position is in seconds from the start of the stream the player
// got (negative while unknown), as last reported, with the monotonic time of that report.
class Player : public QObject
{
public:
    explicit Player(const char* name) : m_name(name) {}
    ~Player() override { stop(); }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    virtual void open(const QString& url) = 0;
    // Where the player's position 0 is in the stream's time, when it says (NaN: it does not).
    virtual double startTime() const { return NAN; }
    // Whether the player ended its stream (as a file that ends) since the open.
    virtual bool endedStream() const { return false; }
    const char* name() const { return m_name; }
    qint64 pid() const { return m_process.state() == QProcess::Running ? m_process.processId() : 0; }
    double position() const { return m_position; }
    qint64 openedMs() const { return m_openedMs; }
    qint64 firstPictureMs() const { return m_firstPictureMs; }
    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

protected:
    const char* m_name;
    QProcess m_process;
    double m_position = -1;
    qint64 m_openedMs = 0;
    qint64 m_firstPictureMs = 0;
};

// The player itself, in a child process (runChild below), reporting on its standard output.
class TavimoPlayer final : public Player
{
public:
    TavimoPlayer() : Player("tavimo")
    {
        m_process.setStandardErrorFile(QProcess::nullDevice());
        connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] {
            while (m_process.canReadLine()) {
                const QList<QByteArray> words = m_process.readLine().trimmed().split(' ');
                if (words.value(0) == "open")
                    m_openedMs = words.value(1).toLongLong();
                else if (words.value(0) == "first")
                    m_firstPictureMs = words.value(1).toLongLong();
                else if (words.value(0) == "pos")
                    m_position = words.value(1).toDouble();
            }
        });
    }

    void open(const QString& url) override
    {
        m_process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--tavimo"), url});
        m_process.waitForStarted();
    }
};

// The mpv command line, idle until it is told to load, observed through its IPC socket.
class MpvPlayer final : public Player
{
public:
    MpvPlayer(const char* name, QStringList options, QString socketPath)
        : Player(name), m_options(std::move(options)), m_socketPath(std::move(socketPath))
    {
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        connect(&m_socket, &QLocalSocket::readyRead, this, [this] {
            while (m_socket.canReadLine())
                onMessage(QJsonDocument::fromJson(m_socket.readLine()).object());
        });
    }

    // Where mpv's own position 0 is in the stream's time (NaN while unknown).
    double startTime() const override { return m_startTime; }
    bool endedStream() const override { return m_ended; }

    void open(const QString& url) override
    {
        QFile::remove(m_socketPath);
        m_process.start(QStringLiteral("mpv"),
                        QStringList{QStringLiteral("--no-config"), QStringLiteral("--vo=null"),
                                    QStringLiteral("--ao=null"), QStringLiteral("--idle=yes"),
                                    QStringLiteral("--input-ipc-server=") + m_socketPath} +
                            m_options);
        m_process.waitForStarted();
        waitFor(10000, [this] {
            if (m_socket.state() != QLocalSocket::ConnectedState) {
                m_socket.connectToServer(m_socketPath);
                m_socket.waitForConnected(50);
            }
            return m_socket.state() == QLocalSocket::ConnectedState;
        });
        send({QStringLiteral("observe_property"), 1, QStringLiteral("time-pos")});
        send({QStringLiteral("observe_property"), 2, QStringLiteral("demuxer-start-time")});
        m_openedMs = monotonicMs();
        send({QStringLiteral("loadfile"), url});
    }

private:
    void send(const QJsonArray& command)
    {
        m_socket.write(
            QJsonDocument(QJsonObject{{QStringLiteral("command"), command}}).toJson(QJsonDocument::Compact) +
            '\n');
        m_socket.flush();
    }

    void onMessage(const QJsonObject& message)
    {
        const QString event = message.value(QStringLiteral("event")).toString();
        if (event == QLatin1String("property-change") && message.value(QStringLiteral("id")).toInt() == 1) {
            const QJsonValue v = message.value(QStringLiteral("data"));
            m_position = v.isDouble() ? v.toDouble() : -1.0;
        } else if (event == QLatin1String("property-change") &&
                   message.value(QStringLiteral("id")).toInt() == 2) {
            const QJsonValue v = message.value(QStringLiteral("data"));
            m_startTime = v.isDouble() ? v.toDouble() : NAN;
        } else if (event == QLatin1String("playback-restart") && m_firstPictureMs == 0) {
            m_firstPictureMs = monotonicMs();
        } else if (event == QLatin1String("end-file")) {
            m_position = -1;
            m_ended = true;
        }
    }

    QStringList m_options;
    QString m_socketPath;
    double m_startTime = NAN;
    bool m_ended = false;
    QLocalSocket m_socket;
};

struct Sample
{
    qint64 ms = 0;
    double stream = NAN; // the stream time the player shows; NaN while unknown
    double latency = NAN;
};

struct Figures
{
    std::vector<Sample> samples;
    double latencyMedian = NAN;
    double latencyP95 = NAN;
    int stalls = 0;
    double stallSeconds = 0;
    double measuredSeconds = 0;
    double firstPicture = -1; // seconds from the open; -1: none
    double back = -1;         // seconds from the server's return to a new picture; -1: none
    double memoryFirstMinute = 0;
    double memoryEnd = 0;
    int reconnections = 0;    // connections made after the first picture
    double startOffset = NAN; // mpv only: its own start time minus the relay's (a check of the rig)
    QString connections;      // each: when it opened after the open, how long it lasted, its tags
    bool ended = false;       // the player's process was gone at the end of the measured time
    bool endedAtDrop = false; // the player ended the stream at the drop and did not play again
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// Stalls in a run of samples: every window of 0.5 s or more (sample to sample) in which the stream
// time advanced less than 20 % of the wall time; overlapping windows make one stall.
void countStalls(Figures& f, qint64 fromMs)
{
    std::vector<std::pair<qint64, qint64>> spans;
    double lastKnown = NAN;
    std::vector<std::pair<qint64, double>> series; // unknown positions hold the last known one
    for (const Sample& s : f.samples) {
        if (s.ms < fromMs)
            continue;
        if (!std::isnan(s.stream))
            lastKnown = s.stream;
        series.emplace_back(s.ms, std::isnan(lastKnown) ? 0.0 : lastKnown);
    }
    size_t j = 0;
    for (size_t i = 0; i < series.size(); ++i) {
        while (j + 1 < i && series[i].first - series[j + 1].first >= 500)
            ++j;
        const qint64 span = series[i].first - series[j].first;
        if (span < 500)
            continue;
        if (series[i].second - series[j].second < 0.2 * double(span) / 1000.0) {
            if (!spans.empty() && series[j].first <= spans.back().second)
                spans.back().second = series[i].first;
            else
                spans.emplace_back(series[j].first, series[i].first);
        }
    }
    f.stalls = int(spans.size());
    for (const auto& [from, to] : spans)
        f.stallSeconds += double(to - from) / 1000.0;
}

// One player and its relay, sampled together.
struct Run
{
    Player* player;
    JitterRelay* relay;
    Figures figures;
    const JitterRelay::Connection* playingFrom = nullptr;
    double base = NAN; // where the player's position 0 is in the stream's time
    double lastPosition = NAN;
    bool connectionChanged = false;
    bool clockRestarted = false;

    // The connection the player plays from: of those open, the one that brought the most media
    // (a player may read a stream's start on the side, as for its metadata); else the latest.
    const JitterRelay::Connection* playing() const
    {
        const JitterRelay::Connection* best = nullptr;
        for (const auto& c : relay->connections()) {
            if (c->sawMedia && c->closedMs == 0 && (!best || c->mediaTags > best->mediaTags))
                best = c.get();
        }
        if (best)
            return best;
        for (auto c = relay->connections().rbegin(); c != relay->connections().rend(); ++c) {
            if ((*c)->sawMedia)
                return c->get();
        }
        return nullptr;
    }

    // The player's stream time now, NaN while unknown. A player that restarts its clock (its
    // position goes back) and plays from a new connection counts from that connection's start;
    // one that goes on keeps the start of its first.
    double streamTime()
    {
        const JitterRelay::Connection* now = playing();
        const double p = player->position();
        if (!now || p < 0)
            return NAN;
        if (!playingFrom) {
            playingFrom = now;
            base = now->base;
        } else if (now != playingFrom) {
            playingFrom = now;
            connectionChanged = true;
        }
        if (!std::isnan(lastPosition) && p < lastPosition - 1.0)
            clockRestarted = true;
        if (connectionChanged && clockRestarted) {
            base = now->base;
            connectionChanged = clockRestarted = false;
        }
        lastPosition = p;
        return base + p;
    }

    void sample()
    {
        Sample s;
        s.ms = monotonicMs();
        s.stream = streamTime();
        if (!std::isnan(s.stream))
            s.latency = playingFrom->edgeAt(s.ms) - s.stream;
        figures.samples.push_back(s);
    }
};

// The three players on one server through one link.
std::vector<Figures> measureLink(quint16 serverPort, const QString& path, const LinkPattern& link,
                                 int seconds, const QString& socketDir)
{
    auto schedule = std::make_shared<HoldSchedule>(link, 20270104);
    schedule->start();
    TavimoPlayer tavimo;
    MpvPlayer mpv("mpv", {}, socketDir + QStringLiteral("/mpv1"));
    MpvPlayer lowLatency("mpv --profile=low-latency", {QStringLiteral("--profile=low-latency")},
                         socketDir + QStringLiteral("/mpv2"));
    std::vector<std::unique_ptr<JitterRelay>> relays;
    std::vector<Run> runs;
    for (Player* p : std::initializer_list<Player*>{&tavimo, &mpv, &lowLatency}) {
        relays.push_back(std::make_unique<JitterRelay>(serverPort, schedule));
        runs.push_back(Run{p, relays.back().get(), {}});
    }
    for (Run& r : runs)
        r.player->open(QStringLiteral("http://127.0.0.1:%1%2").arg(r.relay->port()).arg(path));

    QTimer sampler;
    sampler.setInterval(kSampleMs);
    QObject::connect(&sampler, &QTimer::timeout, [&runs] {
        for (Run& r : runs)
            r.sample();
    });
    sampler.start();
    const qint64 startMs = monotonicMs();
    const qint64 minuteMs = startMs + std::min(60000, seconds * 1000 - 1000);
    while (monotonicMs() < startMs + qint64(seconds) * 1000) {
        wait(200);
        for (Run& r : runs) {
            if (r.figures.memoryFirstMinute == 0 && monotonicMs() >= minuteMs)
                r.figures.memoryFirstMinute = rssMiB(r.player->pid());
        }
    }
    for (Run& r : runs) {
        Figures& f = r.figures;
        f.memoryEnd = rssMiB(r.player->pid());
        const qint64 first = r.player->firstPictureMs();
        for (const auto& c : r.relay->connections())
            f.reconnections += first > 0 && c->openedMs > first ? 1 : 0;
        if (first > 0)
            f.firstPicture = double(first - r.player->openedMs()) / 1000.0;
        const qint64 from = first > 0 ? first : monotonicMs();
        std::vector<double> latencies;
        for (const Sample& s : f.samples) {
            if (s.ms >= from + kWarmUpMs && !std::isnan(s.latency))
                latencies.push_back(s.latency);
        }
        f.latencyMedian = percentile(latencies, 0.5);
        f.latencyP95 = percentile(latencies, 0.95);
        countStalls(f, from);
        if (r.playingFrom)
            f.startOffset = r.player->startTime() - r.base;
        f.measuredSeconds = double(monotonicMs() - from) / 1000.0;
    }
    sampler.stop();

    // The server goes away for 2 s; then, for each player, the first sample on a connection made
    // since whose stream time has reached that connection's start and moves on.
    for (Run& r : runs) {
        const qint64 opened = r.player->openedMs();
        QStringList list;
        for (const auto& c : r.relay->connections()) {
            list += QStringLiteral("+%1 s for %2 s (%3 tags)")
                        .arg(double(c->openedMs - opened) / 1000.0, 0, 'f', 2)
                        .arg(double((c->closedMs ? c->closedMs : monotonicMs()) - c->openedMs) / 1000.0, 0,
                             'f', 1)
                        .arg(c->mediaTags);
        }
        r.figures.connections = list.join(QStringLiteral(", "));
        r.figures.ended = r.player->pid() == 0;
    }
    for (Run& r : runs)
        r.relay->dropFor(kDropMs);
    wait(kDropMs);
    const qint64 returnMs = monotonicMs();
    struct Seen
    {
        const JitterRelay::Connection* from = nullptr;
        double base = NAN;
        double position = -1;
    };
    std::vector<Seen> last(runs.size());
    const bool trace = qEnvironmentVariableIsSet("TAVIMO_BENCH_TRACE");
    waitFor(kBackWaitMs, [&] {
        bool all = true;
        for (size_t i = 0; i < runs.size(); ++i) {
            Run& r = runs[i];
            if (r.figures.back >= 0)
                continue;
            const double t = r.streamTime();
            const Seen now{r.playingFrom, r.base, std::isnan(t) ? -1.0 : r.player->position()};
            if (trace)
                std::fprintf(stderr,
                             "%s +%lld ms: position %.2f, stream %.2f, on a connection from +%lld ms\n",
                             r.player->name(), monotonicMs() - returnMs, now.position, t,
                             now.from ? now.from->openedMs - returnMs : 0);
            // Moving on, on a connection made since, from that connection's start.
            // The server is back for this player when its relay takes connections again: a player
            // that tries often may connect a few milliseconds before this loop's own clock says so.
            const qint64 backMs = r.relay->refusesUntilMs();
            if (now.from && now.from->openedMs >= backMs && now.from == last[i].from &&
                now.base == last[i].base && last[i].position >= 0 && now.position > last[i].position &&
                t >= now.from->base - 0.05)
                r.figures.back = double(monotonicMs() - backMs) / 1000.0;
            else
                all = false;
            last[i] = now;
        }
        return all;
    });
    std::vector<Figures> out;
    for (Run& r : runs) {
        r.figures.endedAtDrop = r.figures.back < 0 && r.player->endedStream();
        r.player->stop();
        out.push_back(std::move(r.figures));
    }
    return out;
}

QString fmtSeconds(double s, int width = 5)
{
    return std::isnan(s) || s < 0 ? QStringLiteral("%1").arg(QStringLiteral("—"), width)
                                  : QStringLiteral("%1").arg(s, width, 'f', 2);
}

QString ratio(double value, double reference)
{
    if (std::isnan(value) || std::isnan(reference) || value < 0 || reference <= 0.005)
        return QStringLiteral("   —  ");
    return QStringLiteral("×%1").arg(value / reference, 5, 'f', 2);
}

const char* kPlayers[] = {"tavimo", "mpv", "mpv --profile=low-latency"};

void report(const QString& server, const LinkPattern& link, const std::vector<Figures>& figures)
{
    std::printf("\n%s, %s\n", qPrintable(server), link.name);
    std::printf("  %-26s %-15s %-16s %-9s %-11s %-19s %s\n", "", "latency med/p95", "stalls", "first pic",
                "back after", "memory 1 min → end", "reconn.");
    for (size_t i = 0; i < figures.size(); ++i) {
        const Figures& f = figures[i];
        std::printf("  %-26s %s / %s s  %2d, %5.1f s in %3.0f s  %s s   %s s   %6.1f → %6.1f MiB  %d\n",
                    kPlayers[i], qPrintable(fmtSeconds(f.latencyMedian)),
                    qPrintable(fmtSeconds(f.latencyP95)), f.stalls, f.stallSeconds, f.measuredSeconds,
                    qPrintable(fmtSeconds(f.firstPicture)), qPrintable(fmtSeconds(f.back)),
                    f.memoryFirstMinute, f.memoryEnd, f.reconnections);
    }
    for (size_t i = 0; i < figures.size(); ++i) {
        std::printf("  %-26s connections: %s\n", kPlayers[i], qPrintable(figures[i].connections));
        if (figures[i].ended)
            std::printf("  (%s ended before the end of the measured time)\n", kPlayers[i]);
        if (figures[i].endedAtDrop)
            std::printf("  (%s ended the stream at the drop and did not open it again)\n", kPlayers[i]);
        if (!std::isnan(figures[i].startOffset) && std::abs(figures[i].startOffset) > 0.05)
            std::printf("  (%s puts its start %.3f s from the relay's: its latency is off by that)\n",
                        kPlayers[i], figures[i].startOffset);
    }
    // The competitors as ratios of the player's figures (below 1: the competitor does better).
    for (size_t i = 1; i < figures.size(); ++i) {
        std::printf("  %-26s latency median %s, p95 %s, first picture %s, back after a drop %s of tavimo's\n",
                    kPlayers[i], qPrintable(ratio(figures[i].latencyMedian, figures[0].latencyMedian)),
                    qPrintable(ratio(figures[i].latencyP95, figures[0].latencyP95)),
                    qPrintable(ratio(figures[i].firstPicture, figures[0].firstPicture)),
                    qPrintable(ratio(figures[i].back, figures[0].back)));
    }
    std::fflush(stdout);
}

QString cell(const Figures& f)
{
    return QStringLiteral("%1 / %2 s, %3 (%4 s in %5 s)")
        .arg(fmtSeconds(f.latencyMedian, 0), fmtSeconds(f.latencyP95, 0))
        .arg(f.stalls)
        .arg(f.stallSeconds, 0, 'f', 1)
        .arg(f.measuredSeconds, 0, 'f', 0);
}

// node-media-server on two free ports of 127.0.0.1, published to by ffmpeg in real time.
class NodeMediaServer final
{
public:
    bool start(const QString& appJs, const QString& dir)
    {
        m_rtmpPort = freePort();
        m_httpPort = freePort();
        const QString config = dir + QStringLiteral("/nms.json");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(
            QJsonDocument(
                QJsonObject{
                    {QStringLiteral("bind"), QStringLiteral("127.0.0.1")},
                    {QStringLiteral("rtmp"), QJsonObject{{QStringLiteral("port"), m_rtmpPort}}},
                    {QStringLiteral("http"), QJsonObject{{QStringLiteral("port"), m_httpPort}}},
                    {QStringLiteral("store"), QJsonObject{{QStringLiteral("path"), dir + "/nms-data"},
                                                          {QStringLiteral("maxHistory"), 100}}},
                    {QStringLiteral("auth"), QJsonObject{{QStringLiteral("play"), false},
                                                         {QStringLiteral("publish"), false},
                                                         {QStringLiteral("secret"), "bench"}}},
                    {QStringLiteral("webadmin"), QJsonObject{{QStringLiteral("enable"), false}}},
                    {QStringLiteral("record"), QJsonObject{{QStringLiteral("auto"), false},
                                                           {QStringLiteral("path"), dir + "/nms-rec"}}},
                    {QStringLiteral("notify"), QJsonObject{{QStringLiteral("url"), ""}}},
                })
                .toJson());
        file.close();
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.setStandardOutputFile(dir + QStringLiteral("/nms.log"));
        m_server.start(QStringLiteral("node"),
                       {appJs, QStringLiteral("-c"), config, QStringLiteral("--no-admin")});
        if (!m_server.waitForStarted() || !waitFor(10000, [this] { return listening(m_rtmpPort); }))
            return false;
        m_ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
        m_ffmpeg.setStandardOutputFile(dir + QStringLiteral("/ffmpeg.log"));
        m_ffmpeg.start(
            QStringLiteral("ffmpeg"),
            QStringList{"-v", "error", "-re"} + encoding() +
                QStringList{"-f", "flv", QStringLiteral("rtmp://127.0.0.1:%1/live/bench").arg(m_rtmpPort)});
        // Ready once a viewer gets media.
        return m_ffmpeg.waitForStarted() && waitFor(15000, [this] { return serves(); });
    }

    ~NodeMediaServer()
    {
        for (QProcess* p : {&m_ffmpeg, &m_server}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(3000)) {
                    p->kill();
                    p->waitForFinished(3000);
                }
            }
        }
    }

    quint16 httpPort() const { return m_httpPort; }
    static QString path() { return QStringLiteral("/live/bench.flv"); }
    bool running() const
    {
        return m_server.state() == QProcess::Running && m_ffmpeg.state() == QProcess::Running;
    }

    // The source both servers send: 320 x 240 H.264 at 25 fps (no B-frames, a keyframe a second)
    // with AAC sound, a clock in the picture. Without the duration: endless, as a live source.
    static QStringList encoding(int duration = 0)
    {
        const QString length = duration > 0 ? QStringLiteral(":duration=%1").arg(duration) : QString();
        return {"-f",       "lavfi",
                "-i",       QStringLiteral("testsrc=size=320x240:rate=25") + length,
                "-f",       "lavfi",
                "-i",       QStringLiteral("sine=frequency=440:sample_rate=44100") + length,
                "-c:v",     "libx264",
                "-preset",  "ultrafast",
                "-tune",    "zerolatency",
                "-g",       "25",
                "-pix_fmt", "yuv420p",
                "-c:a",     "aac",
                "-b:a",     "64k"};
    }

private:
    static bool listening(quint16 port)
    {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        return probe.waitForConnected(200);
    }

    bool serves() const
    {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_httpPort);
        if (!probe.waitForConnected(500))
            return false;
        probe.write("GET " + path().toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        QByteArray got;
        const qint64 until = monotonicMs() + 2000;
        while (got.size() < 16384 && monotonicMs() < until && probe.waitForReadyRead(200))
            got += probe.readAll();
        return got.startsWith("HTTP/1.1 200") && got.size() >= 16384;
    }

    QProcess m_server;
    QProcess m_ffmpeg;
    quint16 m_rtmpPort = 0;
    quint16 m_httpPort = 0;
};

// bench_live --tavimo URL: plays URL through PlayerCore and reports on standard output, with
// monotonic milliseconds: "open MS" when it opens, "first MS" at the first picture (playing with a
// position past 0), "restart MS" at libmpv's first playback restart (its first frame decoded and
// handed to the video output; live_enhanced.py measures to it, as it does mpv's), "size W H" once
// libmpv has decoded a picture of that size, and "pos SECONDS" (-1 while unknown) every 20 ms: the
// position from where the current connection's stream starts, as the relay sees that connection
// (its timeline goes on in one stream across connections; the relay's and mpv's start again with
// each).
int runChild(const QString& url)
{
    tavimo::PlayerCore core(tavimo::PlayerCore::Options{});
    tavimo::PlaybackSession& session = core.session();
    bool restarted = false;
    QObject::connect(&session.flvEngine(), &tavimo::PlaybackEngine::event,
                     [&restarted](tavimo::EngineEvent event, const tavimo::Notice&) {
                         if (event != tavimo::EngineEvent::Running || std::exchange(restarted, true))
                             return;
                         std::printf("restart %lld\n", monotonicMs());
                         std::fflush(stdout);
                     });
    bool sized = false;
    QObject::connect(&session.flvEngine().player(), &tavimo::MpvPlayer::videoSizeChanged,
                     [&sized](QSize size) {
                         if (size.isEmpty() || std::exchange(sized, true))
                             return;
                         std::printf("size %d %d\n", size.width(), size.height());
                         std::fflush(stdout);
                     });
    const tavimo::FlvTransmux& transmux = session.flvEngine().movie().transmux();
    auto playing = [&session] {
        const auto state = session.state();
        return state == tavimo::PlaybackSession::State::Live ||
               state == tavimo::PlaybackSession::State::Playing;
    };
    bool first = false;
    QTimer report;
    report.setInterval(20);
    QObject::connect(&report, &QTimer::timeout, [&] {
        const bool known = playing() || session.state() == tavimo::PlaybackSession::State::Buffering;
        const double p = known ? std::max(0.0, session.position() - transmux.liveConnectionStart()) : -1.0;
        // The first picture is shown once the clock moves on from it (the stream is loaded before).
        if (!first && playing() && session.position() > 0) {
            first = true;
            std::printf("first %lld\n", monotonicMs());
        }
        std::printf("pos %.3f\n", p);
        std::fflush(stdout);
    });
    std::printf("open %lld\n", monotonicMs());
    std::fflush(stdout);
    core.openAddress(url);
    report.start();
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc > 2 && QByteArray(argv[1]) == "--tavimo")
        return runChild(QString::fromLocal8Bit(argv[2]));
    const int seconds = argc > 1 ? std::max(15, QByteArray(argv[1]).toInt()) : 60;
    const QString appJs = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const QStringList only = argc > 3 ? QString::fromLocal8Bit(argv[3]).split(',') : QStringList();
    auto chosen = [&only](std::initializer_list<const char*> kind, const char* one) {
        const bool any = std::any_of(kind.begin(), kind.end(),
                                     [&only](const char* k) { return only.contains(QLatin1String(k)); });
        return !any || only.contains(QLatin1String(one));
    };
    std::vector<const LinkPattern*> links;
    for (size_t i = 0; i < std::size(kLinks); ++i) {
        if (chosen({"clean", "short", "long"}, kLinkKeys[i]))
            links.push_back(&kLinks[i]);
    }
    if (QStandardPaths::findExecutable(QStringLiteral("mpv")).isEmpty()) {
        std::fprintf(stderr, "mpv: not installed (scripts/deps.sh bench)\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("live.flv"));
    {
        QProcess ffmpeg;
        ffmpeg.setStandardOutputFile(clip);
        ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error"} + NodeMediaServer::encoding(10) +
                                                   QStringList{"-shortest", "-f", "flv", "pipe:1"});
        if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
            std::fprintf(stderr, "ffmpeg could not make the clip\n");
            return 1;
        }
    }
    std::printf(
        "Live HTTP-FLV, %d s a link, the three players at once; 320x240 H.264 + AAC, a keyframe a second; "
        "no outputs\n",
        seconds);
    std::fflush(stdout);

    struct Table
    {
        QString server;
        std::vector<std::pair<const LinkPattern*, std::vector<Figures>>> links;
    };
    std::vector<Table> tables;
    {
        NodeMediaServer nms;
        if (!chosen({"nms", "paced"}, "nms")) {
        } else if (appJs.isEmpty()) {
            std::printf(
                "node-media-server: not given (scripts/deps.sh bench installs it; bench/live.sh finds it)\n");
        } else if (!nms.start(appJs, dir.path())) {
            std::printf("node-media-server: did not start or serve (see %s/nms.log)\n",
                        qPrintable(dir.path()));
            dir.setAutoRemove(false);
        } else {
            Table table{QStringLiteral("node-media-server, ffmpeg -re over RTMP"), {}};
            for (const LinkPattern* link : links) {
                table.links.emplace_back(
                    link, measureLink(nms.httpPort(), NodeMediaServer::path(), *link, seconds, dir.path()));
                report(table.server, *link, table.links.back().second);
                if (!nms.running())
                    std::printf("  (node-media-server or its ffmpeg ended during this link)\n");
            }
            tables.push_back(std::move(table));
        }
    }
    if (chosen({"nms", "paced"}, "paced")) {
        LiveFlvServer server(clip);
        Table table{QStringLiteral("paced server (tests/core/LiveServer.h)"), {}};
        const QString path = QUrl(server.url()).path();
        for (const LinkPattern* link : links) {
            table.links.emplace_back(
                link, measureLink(quint16(QUrl(server.url()).port()), path, *link, seconds, dir.path()));
            report(table.server, *link, table.links.back().second);
        }
        tables.push_back(std::move(table));
    }

    std::printf("\nLatency median / p95, stalls (their seconds in the measured time)\n");
    for (const Table& table : tables) {
        std::printf("\n%s\n| link | tavimo | mpv | mpv --profile=low-latency |\n|---|---|---|---|\n",
                    qPrintable(table.server));
        for (const auto& [link, f] : table.links) {
            std::printf("| %s | %s | %s | %s |\n", link->name, qPrintable(cell(f[0])), qPrintable(cell(f[1])),
                        qPrintable(cell(f[2])));
        }
        std::printf("\n| link | first picture (s) | back after a 2 s drop (s) | memory 1 min → end (MiB) |\n"
                    "|---|---|---|---|\n");
        for (const auto& [link, f] : table.links) {
            std::printf("| %s | %s / %s / %s | %s / %s / %s | %.1f → %.1f / %.1f → %.1f / %.1f → %.1f |\n",
                        link->name, qPrintable(fmtSeconds(f[0].firstPicture, 0)),
                        qPrintable(fmtSeconds(f[1].firstPicture, 0)),
                        qPrintable(fmtSeconds(f[2].firstPicture, 0)), qPrintable(fmtSeconds(f[0].back, 0)),
                        qPrintable(fmtSeconds(f[1].back, 0)), qPrintable(fmtSeconds(f[2].back, 0)),
                        f[0].memoryFirstMinute, f[0].memoryEnd, f[1].memoryFirstMinute, f[1].memoryEnd,
                        f[2].memoryFirstMinute, f[2].memoryEnd);
        }
    }
    std::printf("(each: tavimo / mpv / mpv --profile=low-latency; — : none, or not within %d s)\n",
                kBackWaitMs / 1000);
    return 0;
}
