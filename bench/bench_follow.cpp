// A recording in progress, watched while it is written: an H.264 + AAC FLV written tag by tag at
// real time (as a recorder writes it), opened once 2 s are written, sought to the written edge as a
// viewer who wants to see what is happening now does, then sampled once a second for the run's
// length. Figures: how far the position lags behind what is written (median, 95th percentile,
// maximum, share of samples within 2 s), how far the seek bar's range (the session's duration)
// lags behind it, the time spent waiting for data, and, once writing stops, how long until the
// medium ends. The same figures, in the same run, for the mpv command line opened on the same file at
// the same moment and sought to the same place: once on the path (it reads the file as far as it was
// written when it opened) and once through its appending:// protocol (which reads on as the file
// grows). No player has picture or sound output. Nothing is asserted.
// Usage: bench_follow [SECONDS of recording, default 180]; TAVIMO_BENCH_TRACE=1 also prints the
// first seconds after the open and after the seek, five times a second; TAVIMO_BENCH_EDGE=1 seeks
// to the very end of what is written instead of where the seek bar's end lands.
#include "FlvEngine.h"
#include "FlvGrowingFile.h"
#include "FlvMovie.h"
#include "GrowingFlv.h"
#include "PlaybackSession.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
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

// What one player showed, sampled once a second while the recording is written.
struct Figures
{
    std::vector<double> playLag;
    std::vector<double> rangeLag;
    int waiting = 0;
    int endedWhileWritten = -1; // seconds written when it ended; -1: it did not
    double endDelay = -1;       // seconds from the writing's stop to the end; -1: no end seen

    void sample(double written, double position, double duration, bool wait)
    {
        playLag.push_back(written - position);
        rangeLag.push_back(written - duration);
        waiting += wait ? 1 : 0;
    }
    double within2s() const
    {
        const auto near =
            std::count_if(playLag.begin(), playLag.end(), [](double lag) { return lag <= 2.0; });
        return 100.0 * double(near) / double(std::max<size_t>(1, playLag.size()));
    }
};

// The mpv command line without outputs, idle until it is told to load, observed through its IPC
// socket: position, length, whether it waits for data, and its end.
class MpvWatch
{
public:
    explicit MpvWatch(QString socketPath) : m_socketPath(std::move(socketPath))
    {
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        QObject::connect(&m_socket, &QLocalSocket::readyRead, [this] {
            while (m_socket.canReadLine())
                onMessage(QJsonDocument::fromJson(m_socket.readLine()).object());
        });
    }
    ~MpvWatch()
    {
        m_socket.abort();
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool start()
    {
        QFile::remove(m_socketPath);
        m_process.start(QStringLiteral("mpv"), {QStringLiteral("--no-config"), QStringLiteral("--vo=null"),
                                                QStringLiteral("--ao=null"), QStringLiteral("--idle=yes"),
                                                QStringLiteral("--input-ipc-server=") + m_socketPath});
        if (!m_process.waitForStarted(5000))
            return false;
        const bool connected = spinUntil(
            [this] {
                if (m_socket.state() != QLocalSocket::ConnectedState) {
                    m_socket.connectToServer(m_socketPath);
                    m_socket.waitForConnected(50);
                }
                return m_socket.state() == QLocalSocket::ConnectedState;
            },
            10000);
        if (!connected)
            return false;
        int id = 0;
        for (const char* property : {"time-pos", "duration", "paused-for-cache"})
            send({QStringLiteral("observe_property"), ++id, QLatin1String(property)});
        return true;
    }
    void load(const QString& url) { send({QStringLiteral("loadfile"), url}); }
    void seek(double seconds) { send({QStringLiteral("seek"), seconds, QStringLiteral("absolute")}); }

    // The position it shows: where it stopped once it has ended.
    double position() const { return m_position; }
    double duration() const { return m_duration; }
    bool waiting() const { return m_waiting; }
    bool ended() const { return m_ended; }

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
        if (event == QLatin1String("property-change")) {
            const QJsonValue data = message.value(QStringLiteral("data"));
            switch (message.value(QStringLiteral("id")).toInt()) {
            case 1:
                if (data.isDouble())
                    m_position = data.toDouble();
                break;
            case 2:
                if (data.isDouble())
                    m_duration = data.toDouble();
                break;
            case 3:
                m_waiting = data.toBool();
                break;
            }
        } else if (event == QLatin1String("end-file")) {
            m_ended = true;
            m_waiting = false;
        }
    }

    QString m_socketPath;
    QProcess m_process;
    QLocalSocket m_socket;
    double m_position = 0;
    double m_duration = 0;
    bool m_waiting = false;
    bool m_ended = false;
};

void printFigures(const char* name, const Figures& f)
{
    std::printf("| %-22s | %5.2f | %5.2f | %6.2f | %5.1f %% | %5.2f | %5.2f | %4d | ", name,
                percentile(f.playLag, 0.5), percentile(f.playLag, 0.95), percentile(f.playLag, 1.0),
                f.within2s(), percentile(f.rangeLag, 0.5), percentile(f.rangeLag, 1.0), f.waiting);
    if (f.endedWhileWritten >= 0)
        std::printf("ended while written, at %d s |\n", f.endedWhileWritten);
    else if (f.endDelay >= 0)
        std::printf("%.1f s after writing stopped |\n", f.endDelay);
    else
        std::printf("did not end |\n");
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
    // The competitor, started before the writing so that its start-up costs nothing in the run.
    struct Competitor
    {
        const char* name;
        QString url;
        std::unique_ptr<MpvWatch> mpv;
        Figures figures;
    };
    std::vector<Competitor> competitors;
    competitors.push_back({"mpv (the path)", path, nullptr, {}});
    competitors.push_back({"mpv appending://", QStringLiteral("appending://") + path, nullptr, {}});
    for (size_t i = 0; i < competitors.size(); ++i) {
        competitors[i].mpv = std::make_unique<MpvWatch>(dir.filePath(QStringLiteral("mpv%1.socket").arg(i)));
        if (!competitors[i].mpv->start()) {
            std::fprintf(stderr, "mpv does not start\n");
            return 1;
        }
    }

    GrowingFlv writer(path, clip);
    spinUntil([&] { return writer.writtenMs() >= 2000; }, 30000);
    QElapsedTimer sinceOpen;
    sinceOpen.start();
    session.openFlv(path);
    for (Competitor& competitor : competitors)
        competitor.mpv->load(competitor.url);
    if (!spinUntil([&] { return session.state() == PlaybackSession::State::Playing; }, 30000)) {
        std::fprintf(stderr, "the recording does not play (state %d)\n", int(session.state()));
        return 1;
    }
    std::printf("playing after %lld ms, followed: %s\n", qint64(sinceOpen.elapsed()),
                session.flvEngine().movie().following() ? "yes" : "NO");
    const bool trace = qEnvironmentVariableIsSet("TAVIMO_BENCH_TRACE");
    const auto traceLine = [&](const char* when) {
        std::printf("    %s: written %.2f position %.2f read ahead %.2f duration %.2f state %d;", when,
                    double(writer.writtenMs()) / 1000.0, session.position(),
                    session.flvEngine().movie().bufferLength(), session.duration(), int(session.state()));
        for (const Competitor& competitor : competitors)
            std::printf(" %s %.2f%s", competitor.name, competitor.mpv->position(),
                        competitor.mpv->ended()     ? " (ended)"
                        : competitor.mpv->waiting() ? " (waits)"
                                                    : "");
        std::printf("\n");
    };
    for (int i = 0; i < 5; ++i) {
        spin(200);
        if (trace)
            traceLine("opened");
    }
    // Near the edge, as a viewer who wants to see what is happening now takes it; the seek bar's
    // range stops at whole seconds, and the competitors go where it lands. TAVIMO_BENCH_EDGE=1: to
    // the last tag written instead, through the engine, where playback runs dry at once.
    const bool edge = qEnvironmentVariableIsSet("TAVIMO_BENCH_EDGE");
    const double target = edge ? session.duration() : std::max(0.0, session.duration() - 0.5);
    const double landed = edge ? target : std::min(target, double(session.seekRange().maximum));
    if (edge)
        session.flvEngine().seek(target);
    else
        session.seek(target);
    for (Competitor& competitor : competitors)
        competitor.mpv->seek(landed);
    std::printf("sought to %.2f (asked %.2f) with %.2f s written\n", landed, target,
                double(writer.writtenMs()) / 1000.0);
    for (int i = 0; i < 15; ++i) {
        spin(200);
        if (trace)
            traceLine("sought");
    }

    Figures ours;
    int rangeMismatch = 0;
    while (!writer.done()) {
        spin(1000);
        if (writer.done())
            break;
        const double written = double(writer.writtenMs()) / 1000.0;
        ours.sample(written, session.position(), session.duration(),
                    session.state() == PlaybackSession::State::Buffering);
        if (session.seekRange().maximum != int(session.duration()))
            ++rangeMismatch;
        if (ended > 0 && ours.endedWhileWritten < 0)
            ours.endedWhileWritten = int(written);
        for (Competitor& competitor : competitors) {
            MpvWatch& mpv = *competitor.mpv;
            competitor.figures.sample(written, mpv.position(), mpv.duration(), mpv.waiting());
            if (mpv.ended() && competitor.figures.endedWhileWritten < 0)
                competitor.figures.endedWhileWritten = int(written);
        }
        if (ours.playLag.size() % 30 == 0 || ours.playLag.size() <= 10) {
            std::printf("  %5.0f s written: position lag %.2f s, range lag %.2f s;", written,
                        ours.playLag.back(), ours.rangeLag.back());
            for (const Competitor& competitor : competitors)
                std::printf(" %s %.2f s", competitor.name, competitor.figures.playLag.back());
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    QElapsedTimer sinceStop;
    sinceStop.start();
    const auto allEnded = [&] {
        bool done = ended > 0;
        for (const Competitor& competitor : competitors)
            done = done && competitor.mpv->ended();
        return done;
    };
    const auto noteEnds = [&] {
        const double at = double(sinceStop.elapsed()) / 1000.0;
        if (ended > 0 && ours.endedWhileWritten < 0 && ours.endDelay < 0)
            ours.endDelay = at;
        for (Competitor& competitor : competitors) {
            Figures& f = competitor.figures;
            if (competitor.mpv->ended() && f.endedWhileWritten < 0 && f.endDelay < 0)
                f.endDelay = at;
        }
    };
    spinUntil(
        [&] {
            noteEnds();
            return allEnded();
        },
        FlvFollowQuietMs + 60000);

    std::printf("\nsamples: %zu (one a second); lag: seconds behind what is written; range: the seek bar's "
                "end (the length) behind it; waiting: samples waiting for data; the seek bar's range != the "
                "length in %d samples\n",
                ours.playLag.size(), rangeMismatch);
    std::printf("| player | lag median | p95 | max | within 2 s | range median | max | waiting | end |\n"
                "|---|---|---|---|---|---|---|---|---|\n");
    printFigures("tavimo", ours);
    for (const Competitor& competitor : competitors)
        printFigures(competitor.name, competitor.figures);
    std::printf("tavimo ends once the file has stood still for %d s, or at once when its recorder lets go\n",
                FlvFollowQuietMs / 1000);
    return 0;
}
