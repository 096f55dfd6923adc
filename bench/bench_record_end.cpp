// What a live recording keeps when its player ends abruptly: the program (`tavimo --record FILE
// URL`) beside `mpv --stream-record=FILE URL`, both recording the same stream of the project's own
// paced server (tests/core/LiveServer.h) at the same time, both ended by the same signal at the
// same moment: SIGTERM (a logout or shutdown) and SIGKILL (a crash). For each: the seconds of stream
// in the file against the seconds the recorder ran, whether the file is whole tags to its end,
// whether it starts on a keyframe, what `tavimo-flv check` says (0: nothing but notes) and whether
// its onMetaData has a keyframe index.
//   build/bench/bench_record_end [SECONDS, default 8]
#include "FlvFileReader.h"
#include "FlvReader.h"
#include "FlvScanner.h"
#include "FlvTag.h"
#include "LiveServer.h"

#include <csignal>
#include <cstdio>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

using namespace tavimo;

namespace {

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Kept
{
    qint64 bytes = 0;
    double seconds = 0;
    bool whole = false;
    bool keyframeFirst = false;
    bool index = false;
    int check = -1;
};

Kept look(const QString& path)
{
    Kept out;
    if (!QFileInfo::exists(path))
        return out;
    out.bytes = QFileInfo(path).size();
    FlvFileReader file(path);
    FlvTagReader tags(file, 64);
    bool picture = false;
    for (FlvReadEvent event = tags.next();; event = tags.next()) {
        if (event.kind == FlvReadEvent::Kind::End) {
            out.whole = tags.header().has_value();
            break;
        }
        if (!event.isTag())
            break;
        if (event.header.type == FlvVideoTag && !picture) {
            const auto info = parseFlvVideoTag(event.body, event.bodyBytes, event.header.bodySize);
            if (info && info->hasPicture()) {
                picture = true;
                out.keyframeFirst = info->isKeyframe();
            }
        }
    }
    const FlvScan scan = scanFlvFile(path);
    out.seconds = scan.hasVideo() || scan.hasAudio() ? scan.duration() : 0;
    out.index = scan.metadata && scan.metadata->member(u"keyframes");
    QProcess check;
    check.start(QStringLiteral(TAVIMO_FLV_TOOL), {QStringLiteral("check"), path});
    if (check.waitForFinished(30000) && check.exitStatus() == QProcess::NormalExit)
        out.check = check.exitCode();
    return out;
}

void print(const char* who, const Kept& kept, double ran)
{
    std::printf("  %-22s %8.1f KB  %5.2f s of %5.2f s (%3.0f %%)  whole %-3s  keyframe first %-3s  index "
                "%-3s  check %d\n",
                who, double(kept.bytes) / 1024.0, kept.seconds, ran, ran > 0 ? 100.0 * kept.seconds / ran : 0,
                kept.whole ? "yes" : "no", kept.keyframeFirst ? "yes" : "no", kept.index ? "yes" : "no",
                kept.check);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 8;
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("live.flv"));
    if (!test::LiveFlvServer::makeClip(clip, 6)) {
        std::fprintf(stderr, "could not make the clip\n");
        return 1;
    }
    test::LiveFlvServer server(clip);
    std::printf("recording %d s of a paced live HTTP-FLV (Sorenson Spark and MP3), then the signal\n",
                seconds);
    for (const int signal : {SIGTERM, SIGKILL}) {
        const QString round =
            dir.filePath(signal == SIGTERM ? QStringLiteral("term") : QStringLiteral("kill"));
        QDir().mkpath(round);
        const QString ours = round + QStringLiteral("/tavimo.flv");
        const QString theirs = round + QStringLiteral("/mpv.flv");
        QFile(round + QStringLiteral("/configuration")).open(QIODevice::WriteOnly);
        QProcess tavimo;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TAVIMO_HOME"), round);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        tavimo.setProcessEnvironment(environment);
        tavimo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcess mpv;
        mpv.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tavimo.start(QStringLiteral(TAVIMO_PROGRAM), {QStringLiteral("--record"), ours, server.url()});
        mpv.start(QStringLiteral("mpv"), {QStringLiteral("--no-config"), QStringLiteral("--vo=null"),
                                          QStringLiteral("--ao=null"), QStringLiteral("--really-quiet"),
                                          QStringLiteral("--stream-record=") + theirs, server.url()});
        // Each recorder's time runs from its file's first appearance.
        QElapsedTimer oursRan, theirsRan;
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired() &&
               (!oursRan.isValid() || !theirsRan.isValid() || oursRan.elapsed() < seconds * 1000)) {
            if (!oursRan.isValid() && QFileInfo::exists(ours))
                oursRan.start();
            if (!theirsRan.isValid() && QFileInfo::exists(theirs))
                theirsRan.start();
            spin(10);
        }
        const double oursSeconds = oursRan.isValid() ? double(oursRan.elapsed()) / 1000.0 : 0;
        const double theirsSeconds = theirsRan.isValid() ? double(theirsRan.elapsed()) / 1000.0 : 0;
        ::kill(pid_t(tavimo.processId()), signal);
        ::kill(pid_t(mpv.processId()), signal);
        QDeadlineTimer ends(60000);
        while (!ends.hasExpired() &&
               (tavimo.state() != QProcess::NotRunning || mpv.state() != QProcess::NotRunning))
            spin(10);
        std::printf("%s:\n", signal == SIGTERM ? "SIGTERM" : "SIGKILL");
        print("tavimo", look(ours), oursSeconds);
        print("mpv --stream-record", look(theirs), theirsSeconds);
        if (signal == SIGKILL) {
            // The program's next start finishes what the crash left.
            QProcess next;
            next.setProcessEnvironment(environment);
            next.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            next.start(QStringLiteral(TAVIMO_PROGRAM), {});
            QDeadlineTimer finished(30000);
            while (!finished.hasExpired() &&
                   QFileInfo::exists(round + QStringLiteral("/recordings-under-way")))
                spin(20);
            spin(500);
            ::kill(pid_t(next.processId()), SIGTERM);
            next.waitForFinished(30000);
            print("tavimo, next start", look(ours), oursSeconds);
        }
    }
    return 0;
}
