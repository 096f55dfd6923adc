// The program started on a medium, as a desktop starts it: the medium named on the command line
// plays, pictures and all, in the engine that takes it, whether it was opened ahead or not. Each
// case runs the whole start-up in a child process of this program (one application object per
// process), under the offscreen platform.
#include "FlashPlayerControl.h"
#include "FlvEngine.h"
#include "FormMaster.h"
#include "FormSelectLanguage.h"
#include "MediaEngine.h"
#include "MediaPlayerControl.h"
#include "MpvPlayer.h"
#include "PlaybackMedia.h"
#include "PlaybackSession.h"
#include "ConfigurationStore.h"
#include "PlayerSettings.h"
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
    if (argc == 2 && qstrcmp(argv[1], "--first-run") == 0) {
        char* childArgv[] = {argv[0], nullptr};
        return firstRunChild(1, childArgv);
    }
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
