// The program started on a medium, as a desktop starts it: the medium named on the command line
// plays, pictures and all, in the engine that takes it, whether it was opened ahead or not. Each
// case runs the whole start-up in a child process of this program (one application object per
// process), under the offscreen platform.
#include "FlashPlayerControl.h"
#include "FlvEngine.h"
#include "FlvFileReader.h"
#include "FlvReader.h"
#include "FlvScanner.h"
#include "FlvTag.h"
#include "FormMaster.h"
#include "FormSelectLanguage.h"
#include "LiveServer.h"
#include "MediaEngine.h"
#include "MediaPlayerControl.h"
#include "MpvPlayer.h"
#include "PlaybackMedia.h"
#include "PlaybackSession.h"
#include "ConfigurationStore.h"
#include "PlayerSettings.h"
#include "StreamRecorder.h"
#include "Startup.h"
#include "VideoView.h"

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <mpv/client.h>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

using namespace tavimo;
using tavimo::test::Clip;
using tavimo::test::TestMedia;
using tavimo::test::LiveFlvServer;

namespace {

// The child: starts the player on its argument (or on nothing, and then opens `later` from the
// window, as a user does) and, once a picture is shown and the medium has played a little, prints
// what it found (and the windows' icon sizes that show something) and quits.
int playChild(int argc, char* argv[], const QString& later = {})
{
    return runTavimo(argc, argv, [later](FormMaster& form) {
        if (!later.isEmpty())
            QTimer::singleShot(0, &form, [&form, later] { form.OpenMedia(later, false); });
        auto* poll = new QTimer(&form);
        QObject::connect(poll, &QTimer::timeout, &form, [&form] {
            const bool flash = form.flashActive();
            const VideoView* view = flash ? form.flashControl()->view() : form.mediaPlayer()->view();
            MpvPlayer& player =
                flash ? form.session().flvEngine().player() : form.session().mediaEngine().player();
            if (!view || view->lastFrame().isNull() || player.timePos() < 0.3)
                return;
            int64_t entry = -1;
            mpv_get_property(player.handle(), "playlist/0/id", MPV_FORMAT_INT64, &entry);
            // The windows' icon: the sizes that show something.
            QStringList drawn;
            const QIcon icon = QApplication::windowIcon();
            for (const QSize& size : icon.availableSizes()) {
                const QImage image = icon.pixmap(size).toImage();
                bool opaque = false;
                for (int y = 0; y < image.height() && !opaque; ++y)
                    for (int x = 0; x < image.width() && !opaque; ++x)
                        opaque = qAlpha(image.pixel(x, y)) == 255;
                if (opaque && image.size() == size)
                    drawn.append(QString::number(size.width()));
            }
            std::printf("engine=%s entry=%lld paused=%d icon=%s\n", flash ? "flv" : "media",
                        static_cast<long long>(entry), player.paused() ? 1 : 0,
                        qPrintable(drawn.join(QLatin1Char(','))));
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
        poll->start(10);
        QTimer::singleShot(20000, &form, [] { QCoreApplication::exit(3); });
    });
}

// The first run's child: answers each box as it comes (the language given in TAVIMO_TEST_LANGUAGE,
// No to every question, Cancel to the skin), then prints a line for each question box ("box TITLE |
// YES/NO") and the window's title ("window TITLE") and quits.
QStringList firstRunBoxes;

void answerFirstRunDialogs()
{
    auto* poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, [] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* chooser = qobject_cast<TFormSelectLanguage*>(modal)) {
            chooser->selectLanguage(qEnvironmentVariable("TAVIMO_TEST_LANGUAGE"));
            chooser->accept();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            QAbstractButton* yes = box->button(QMessageBox::Yes);
            QAbstractButton* no = box->button(QMessageBox::No);
            firstRunBoxes.append(
                QStringLiteral("box %1 | %2/%3")
                    .arg(box->windowTitle(), yes ? yes->text() : QString(), no ? no->text() : QString()));
            (no ? no : box->buttons().value(0))->click();
        } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        }
    });
    poll->start(10);
}

int firstRunChild(int argc, char* argv[])
{
    qAddPreRoutine(answerFirstRunDialogs);
    return runTavimo(argc, argv, [](FormMaster& form) {
        QTimer::singleShot(0, &form, [&form] {
            for (const QString& line : firstRunBoxes)
                std::printf("%s\n", line.toUtf8().constData());
            std::printf("window %s\n", form.windowTitle().toUtf8().constData());
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
        QTimer::singleShot(20000, &form, [] { QCoreApplication::exit(3); });
    });
}

struct ChildRun
{
    int exitCode = -1;
    QString out;
    QString trace;
};

// Runs the child on `medium`, or with no medium and `later` opened from the window; or, with
// `firstRunLanguage`, a first run in that language.
ChildRun runChild(const QString& medium, const QString& later = {}, const QString& firstRunLanguage = {})
{
    QTemporaryDir home;
    // A later run: no first-run questions.
    if (firstRunLanguage.isEmpty())
        QFile(home.filePath(QStringLiteral("configuration"))).open(QIODevice::WriteOnly);
    const QString trace = home.filePath(QStringLiteral("trace.txt"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TAVIMO_HOME"), home.path());
    environment.insert(QStringLiteral("TAVIMO_STARTUP_TRACE"), trace);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TAVIMO_TEST_LANGUAGE"), firstRunLanguage);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        const QString dir = home.filePath(QString::fromLatin1(name));
        QDir().mkpath(dir);
        environment.insert(QString::fromLatin1(name), dir);
    }
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!firstRunLanguage.isEmpty())
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--first-run")});
    else
        child.start(QCoreApplication::applicationFilePath(),
                    later.isEmpty() ? QStringList{QStringLiteral("--play"), medium}
                                    : QStringList{QStringLiteral("--play-later"), later});
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished();
    }
    ChildRun run;
    run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    run.out = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    QFile traceFile(trace);
    if (traceFile.open(QIODevice::ReadOnly))
        run.trace = QString::fromUtf8(traceFile.readAll());
    return run;
}

QString makeMp4(const QString& path)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc=size=320x240:rate=25:duration=3"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=duration=3"),
                  QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-c:a"),
                  QStringLiteral("aac"), QStringLiteral("-shortest"), path});
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0 ? path : QString();
}

TEST(StartupPlayTest, TheMediumOnTheCommandLinePlaysInItsEngine)
{
    QTemporaryDir scratch;
    const QString mp4 = makeMp4(scratch.filePath(QStringLiteral("clip.mp4")));
    ASSERT_FALSE(mp4.isEmpty());
    const QString flv = TestMedia::instance().path(Clip::SparkMp3);
    ASSERT_FALSE(flv.isEmpty());
    // A relative path names the same file: it is opened ahead all the same.
    const QString relative = QDir::current().relativeFilePath(flv);
    const struct
    {
        QString medium;
        const char* expected;
    } cases[] = {
        {flv, "engine=flv entry=1 paused=0 icon=16,32,64"},
        {relative, "engine=flv entry=1 paused=0 icon=16,32,64"},
        {mp4, "engine=media entry=1 paused=0 icon=16,32,64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.medium.toStdString());
        const ChildRun run = runChild(c.medium);
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
        // Entry 1: the file opened ahead was taken over, never loaded a second time.
        EXPECT_EQ(run.out, QString::fromLatin1(c.expected));
        EXPECT_TRUE(run.trace.contains(QStringLiteral("medium preloaded"))) << run.trace.toStdString();
    }
}

// Started on nothing, the engine starts once the window is up, and the first medium opened from
// the window plays in it.
TEST(StartupPlayTest, AMediumOpenedAfterAStartOnNothingPlays)
{
    const QString flv = TestMedia::instance().path(Clip::SparkMp3);
    ASSERT_FALSE(flv.isEmpty());
    const ChildRun run = runChild({}, flv);
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_EQ(run.out, QStringLiteral("engine=flv entry=1 paused=0 icon=16,32,64"));
    EXPECT_FALSE(run.trace.contains(QStringLiteral("medium preloaded"))) << run.trace.toStdString();
}

// The first run's question about updates, before the window is up: the window's own title (not
// the program file's name), and Yes and No in the language just chosen.
TEST(StartupPlayTest, TheFirstRunsQuestionHasTheWindowsTitleAndTheLanguagesButtons)
{
    const struct
    {
        const char* language;
        QString buttons;
    } cases[] = {
        {"Chinese_Simplified", QStringLiteral("\u662F/\u5426")}, // 是/否
        {"German", QStringLiteral("Ja/Nein")},
        {"English", QStringLiteral("Yes/No")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        const ChildRun run = runChild({}, {}, QLatin1String(c.language));
        ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();
        const QStringList lines = run.out.split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 2) << run.out.toStdString();
        ASSERT_TRUE(lines[1].startsWith(QStringLiteral("window Tavimo Free FLV Player V.")))
            << run.out.toStdString();
        const QString title = lines[1].mid(7);
        EXPECT_EQ(lines[0], QStringLiteral("box %1 | %2").arg(title, c.buttons));
    }
}

// The child that waits to be ended: the player, its volume changed as a user would, saying when it
// is ready and then doing nothing until a signal comes.
int waitChild(int argc, char* argv[])
{
    return runTavimo(argc, argv, [](FormMaster& form) {
        QTimer::singleShot(0, &form, [&form] {
            form.session().setVolume(37);
            std::printf("ready\n");
            std::fflush(stdout);
        });
        QTimer::singleShot(30000, &form, [] { QCoreApplication::exit(3); });
    });
}

// A logout (SIGHUP), a shutdown or `kill` (SIGTERM) and Ctrl+C (SIGINT) close the player as Exit
// does: the settings of the run are saved, and the program ends normally.
TEST(StartupPlayTest, ATerminationSignalSavesTheSettingsAsExitDoes)
{
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        QTemporaryDir home;
        // A later run: no first-run questions; the stored file holds nothing yet.
        QFile(home.filePath(QStringLiteral("configuration"))).open(QIODevice::WriteOnly);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TAVIMO_HOME"), home.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--wait")});
        ASSERT_TRUE(child.waitForStarted(10000));
        QByteArray out;
        while (!out.contains("ready") && child.waitForReadyRead(30000))
            out += child.readAllStandardOutput();
        ASSERT_TRUE(out.contains("ready"));
        ::kill(pid_t(child.processId()), signal);
        ASSERT_TRUE(child.waitForFinished(30000));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0);

        ConfigurationStore store(home.path() + QLatin1Char('/'));
        store.load();
        EXPECT_TRUE(store.loadError().isEmpty()) << store.loadError().toStdString();
        EXPECT_EQ(store.configuration().readInteger(playersettings::General, playersettings::Volume, -1), 37);
    }
}

// The child that records: started on a live address with --record, it says "recording" once the
// recording has run two seconds, and then ends as `way` says: "exit" (the Exit command, which
// MPRIS Quit also triggers), "close" (the window closed), or "signal" (it waits for one).
int recordChild(int argc, char* argv[], const QString& way)
{
    return runTavimo(argc, argv, [way](FormMaster& form) {
        auto* poll = new QTimer(&form);
        QObject::connect(poll, &QTimer::timeout, &form, [&form, poll, way] {
            StreamRecorder& recorder = form.session().recorder();
            if (!recorder.active() || recorder.seconds() < 2)
                return;
            poll->stop();
            std::printf("recording\n");
            std::fflush(stdout);
            if (way == QLatin1String("exit"))
                form.closeAsExit();
            else if (way == QLatin1String("close"))
                form.close();
        });
        poll->start(20);
        QTimer::singleShot(40000, &form, [] { QCoreApplication::exit(3); });
    });
}

// Whether the FLV at `path` is whole tags to its last byte, and whether its first picture is a
// keyframe.
struct RecordedFile
{
    bool whole = false;
    bool keyframeFirst = false;
    bool indexed = false; // onMetaData with a duration and the keyframe index
    int check = -1;       // what `tavimo-flv check` exits with
    std::string report;   // and what it says
};

RecordedFile lookAt(const QString& path)
{
    RecordedFile out;
    FlvFileReader file(path);
    FlvTagReader tags(file, 64);
    bool pictureSeen = false;
    for (FlvReadEvent event = tags.next();; event = tags.next()) {
        if (event.kind == FlvReadEvent::Kind::End) {
            out.whole = tags.header().has_value();
            break;
        }
        if (!event.isTag() || event.previousSize != quint32(event.header.size()))
            break;
        if (event.header.type != FlvVideoTag || pictureSeen)
            continue;
        const auto info = parseFlvVideoTag(event.body, event.bodyBytes, event.header.bodySize);
        if (info && info->hasPicture()) {
            pictureSeen = true;
            out.keyframeFirst = info->isKeyframe();
        }
    }
    const FlvScan scan = scanFlvFile(path);
    out.indexed = scan.metadata && scan.metadata->member(u"keyframes") && scan.metadata->member(u"duration") &&
                  scan.metadata->member(u"duration")->number > 0;
    QProcess check;
    check.start(QStringLiteral(TAVIMO_FLV_TOOL), {QStringLiteral("check"), path});
    if (check.waitForFinished(30000) && check.exitStatus() == QProcess::NormalExit)
        out.check = check.exitCode();
    out.report = check.readAll().toStdString();
    return out;
}

// Whether libmpv plays the file at `path` (without pictures or sound) for half a second.
bool plays(const QString& path)
{
    MpvPlayer player(MpvPlayer::Video::None);
    player.setProperty("ao", QStringLiteral("null"));
    player.loadFile(path);
    return tavimo::test::waitUntil([&] { return player.timePos() > 0.5; }, 20000);
}

// A child of this program in its own home, on `arguments`; its output as it comes.
struct Child
{
    explicit Child(QTemporaryDir* in) : home(in) {}

    QTemporaryDir* home = nullptr;
    QProcess process;

    void start(const QStringList& arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TAVIMO_HOME"), home->path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(), arguments);
    }
    // Runs the event loop (the test's server lives on it) until the child has said `word`.
    bool says(const char* word)
    {
        QByteArray out;
        return tavimo::test::waitUntil(
            [&] {
                out += process.readAllStandardOutput();
                return out.contains(word) || process.state() == QProcess::NotRunning;
            },
            60000) &&
               out.contains(word);
    }
    bool ends() { return tavimo::test::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 30000); }
};

// However the player ends while it records (Exit, MPRIS Quit, the window closed, a logout, a
// shutdown, or kill -9), the recording is a file under its chosen name that starts on a keyframe,
// plays, and has nothing wrong with it; finished there and then, or, after kill -9, at the next start.
TEST(StartupPlayTest, AnEndWhileRecordingLeavesThePlayableFileUnderItsName)
{
    QTemporaryDir media;
    const QString clip = media.filePath(QStringLiteral("live.flv"));
    ASSERT_TRUE(LiveFlvServer::makeClip(clip, 6));
    LiveFlvServer server(clip);
    ASSERT_TRUE(server.isValid());
    const struct
    {
        const char* name;
        const char* way;
        int signal;
    } cases[] = {
        {"Exit", "exit", 0},        {"window closed", "close", 0}, {"SIGTERM", "signal", SIGTERM},
        {"SIGHUP", "signal", SIGHUP}, {"kill -9", "signal", SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        QFile(home.filePath(QStringLiteral("configuration"))).open(QIODevice::WriteOnly);
        const QString target = home.filePath(QStringLiteral("recorded.flv"));
        const QString journal = home.filePath(QStringLiteral("recordings-under-way"));
        Child child(&home);
        child.start({QStringLiteral("--record-then"), QLatin1String(c.way), target, server.url()});
        ASSERT_TRUE(child.says("recording"));
        if (c.signal)
            ::kill(pid_t(child.process.processId()), c.signal);
        ASSERT_TRUE(child.ends());
        const RecordedFile left = lookAt(target);
        EXPECT_TRUE(left.whole);
        EXPECT_TRUE(left.keyframeFirst);
        EXPECT_EQ(left.check, 0) << left.report;
        EXPECT_TRUE(plays(target));
        if (c.signal == SIGKILL) {
            EXPECT_EQ(child.process.exitStatus(), QProcess::CrashExit);
            EXPECT_TRUE(QFile::exists(journal)) << "still under way";
            // The next start finishes it where it is.
            Child next(&home);
            next.start({QStringLiteral("--wait")});
            ASSERT_TRUE(next.says("ready"));
            ASSERT_TRUE(tavimo::test::waitUntil([&] { return !QFile::exists(journal); }, 20000));
            ::kill(pid_t(next.process.processId()), SIGTERM);
            ASSERT_TRUE(next.ends());
        } else {
            EXPECT_EQ(child.process.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(child.process.exitCode(), 0);
        }
        const RecordedFile finished = lookAt(target);
        EXPECT_TRUE(finished.indexed);
        EXPECT_TRUE(finished.whole);
        EXPECT_TRUE(finished.keyframeFirst);
        EXPECT_EQ(finished.check, 0) << finished.report;
        EXPECT_FALSE(QFile::exists(journal));
        EXPECT_EQ(QDir(home.path()).entryList({QStringLiteral("*.flv"), QStringLiteral(".*.flv*")},
                                              QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("recorded.flv")});
    }
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc == 2 && qstrcmp(argv[1], "--wait") == 0) {
        char* childArgv[] = {argv[0], nullptr};
        return waitChild(1, childArgv);
    }
    if (argc == 3 && qstrcmp(argv[1], "--play") == 0) {
        char* childArgv[] = {argv[0], argv[2], nullptr};
        return playChild(2, childArgv);
    }
    if (argc == 3 && qstrcmp(argv[1], "--play-later") == 0) {
        char* childArgv[] = {argv[0], nullptr};
        return playChild(1, childArgv, QString::fromLocal8Bit(argv[2]));
    }
    if (argc == 5 && qstrcmp(argv[1], "--record-then") == 0) {
        char record[] = "--record";
        char* childArgv[] = {argv[0], record, argv[3], argv[4], nullptr};
        return recordChild(4, childArgv, QString::fromLatin1(argv[2]));
    }
    if (argc == 2 && qstrcmp(argv[1], "--first-run") == 0) {
        char* childArgv[] = {argv[0], nullptr};
        return firstRunChild(1, childArgv);
    }
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
