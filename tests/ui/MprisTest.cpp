// Desktop media control of the main window on a session bus of the test's own, driven by the
// playerctl command and watched through a second bus connection.
#include "Mpris.h"

#include "PlaybackSession.h"

#include "FormPlaylist.h"
#include "LiveServer.h"
#include "MediaTypes.h"
#include "MprisBridge.h"
#include "PlaybackMedia.h"
#include "PlayerCore.h"
#include "ShellFixture.h"

#include <csignal>
#include <memory>
#include <QAction>
#include <QCheckBox>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <sys/prctl.h>

using namespace tavimo;
using tavimo::test::Clip;
using tavimo::test::HttpFileServer;
using tavimo::test::TestMedia;
using tavimo::test::waitUntil;

namespace {

// Interface names for the bus calls. property() and setProperty() pass them on as the first
// argument of Get and Set, and BusRecorder compares PlayerInterface with the interface named in a
// change signal.
constexpr char RootInterface[] = "org.mpris.MediaPlayer2";
constexpr char PlayerInterface[] = "org.mpris.MediaPlayer2.Player";
// Environment variable that splits MprisNoBusTest in two. The parent process sets it to "1" for
// the child it starts, and a process that finds it non-empty runs the real test instead of
// starting another child.
constexpr char NoBusChild[] = "TAVIMO_MPRIS_NO_BUS_CHILD";

// Result of one command. An exit code of -1 stands for a program that did not start, ran too long
// or crashed, so a comparison with 0 catches all three.
struct ProgramRun
{
    int exitCode = -1;
    QString out;
};

// Runs a program to its end while the event loop goes on.
ProgramRun runProgram(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    // A program that cannot be started gives the default result: exit code -1 and empty output.
    if (!process.waitForStarted(10000))
        return {};
    // The player that playerctl talks to lives in this same process and answers from its event
    // loop. A blocking waitForFinished() here would keep it from replying, and both sides would
    // wait until the time ran out.
    waitUntil([&] { return process.state() == QProcess::NotRunning; }, 20000);
    // Still running after 20 seconds: the process is killed and waited for before the local
    // QProcess is destroyed, and its partial output is dropped.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        return {};
    }
    // QProcess::exitCode() means something only after a normal exit, so a crash is turned into -1.
    // The output is kept in both cases, without the line break at its end, so tests can compare it
    // with plain words.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()).trimmed()};
}

// What the player announces on the bus, in order.
class BusRecorder final : public QObject
{
    Q_OBJECT

public:
    // The lists grow in order of arrival and keep repeats. Tests compare whole lists, so an
    // announcement too many is noticed as well as a missing one.
    QStringList statuses;   // PlaybackStatus values announced
    QList<double> volumes;  // Volume values announced
    QStringList loops;      // LoopStatus values announced
    QList<double> rates;    // Rate values announced
    QList<qlonglong> seeks; // Seeked positions

public slots:
    // Connected by its signature as text in SetUp, so a change of the parameter types must be made
    // there too. The last parameter, the names of invalidated properties, is not used.
    void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&)
    {
        // The signal belongs to the object, not to one interface: changes of the root interface,
        // such as Fullscreen, would arrive here through the same connection.
        if (interface != QLatin1String(PlayerInterface))
            return;
        // A signal carries only the properties that changed. Without the contains() checks, a
        // change of volume would also append an empty status, an empty loop and a rate of 0.
        if (changed.contains(QStringLiteral("PlaybackStatus")))
            statuses.append(changed.value(QStringLiteral("PlaybackStatus")).toString());
        if (changed.contains(QStringLiteral("Volume")))
            volumes.append(changed.value(QStringLiteral("Volume")).toDouble());
        if (changed.contains(QStringLiteral("LoopStatus")))
            loops.append(changed.value(QStringLiteral("LoopStatus")).toString());
        if (changed.contains(QStringLiteral("Rate")))
            rates.append(changed.value(QStringLiteral("Rate")).toDouble());
    }
    // Positions are in microseconds, as MPRIS defines them: a jump to two seconds arrives as
    // 2000000.
    void seeked(qlonglong position) { seeks.append(position); }
};

// Player and test share one process and one thread but use two connections to a private bus: the
// player has sessionBus(), the test has m_client. Commands go out through playerctl or call(), the
// player answers from the event loop, and m_recorder collects its signals. The suite starts the
// bus once; each test then makes a fresh window, attaches the service and subscribes. Waiting must
// therefore keep the event loop running.
class MprisTest : public ShellFixture
{
protected:
    // One session bus for the whole program, started before anything touches D-Bus here.
    static void SetUpTestSuite()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        // Without the daemon s_address stays empty, which is what SetUp looks at to skip each
        // test.
        if (daemon.isEmpty())
            return;
        s_daemon = std::make_unique<QProcess>();
        // Runs in the child between fork and exec. The kernel then sends the daemon SIGTERM when
        // its parent goes away, so a crashed test program, which does not reach TearDownTestSuite,
        // leaves no daemon behind.
        s_daemon->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        // --nofork keeps the daemon as the direct child of this QProcess, so that killing it
        // reaches the right process. --print-address writes the address it chose to standard
        // output as one line.
        s_daemon->start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                 QStringLiteral("--nopidfile"), QStringLiteral("--print-address")});
        QByteArray line;
        // The address may come in several pieces, so reading goes on up to the line break. It also
        // ends when nothing arrives for ten seconds or the daemon exits.
        while (!line.contains('\n') && s_daemon->waitForReadyRead(10000))
            line += s_daemon->readAllStandardOutput();
        s_address = QString::fromUtf8(line).trimmed();
        // Must happen before the first use of QDBusConnection::sessionBus(), because Qt reads the
        // address once and keeps that connection for the whole process. The playerctl processes
        // inherit the variable and so find the same bus.
        if (!s_address.isEmpty())
            qputenv("DBUS_SESSION_BUS_ADDRESS", s_address.toUtf8());
    }
    static void TearDownTestSuite()
    {
        // The pointer is null when no dbus-daemon was found. The wait lets the killed process end
        // before its QProcess is destroyed.
        if (s_daemon) {
            s_daemon->kill();
            s_daemon->waitForFinished(5000);
            s_daemon.reset();
        }
    }

    void SetUp() override
    {
        // A skip leaves SetUp at once, but GoogleTest still calls TearDown, which is why TearDown
        // checks form.
        if (s_address.isEmpty())
            GTEST_SKIP() << "dbus-daemon is not available";
        if (QStandardPaths::findExecutable(QStringLiteral("playerctl")).isEmpty())
            GTEST_SKIP() << "playerctl is not available";
        // A named connection of its own, apart from sessionBus(). The test is thus a real second
        // client, and its calls travel through the daemon like those of a desktop.
        m_client = QDBusConnection::connectToBus(s_address, QStringLiteral("mpris-test-client"));
        ASSERT_TRUE(m_client.isConnected());
        // Asks the test's daemon for the unique name of the program's connection. Had something
        // opened sessionBus() before the address was set, the player would sit on another bus and
        // the commands would miss it.
        ASSERT_TRUE(m_client.interface()->isServiceRegistered(QDBusConnection::sessionBus().baseService()))
            << "the program's session bus is not the test's own";
        ShellFixture::SetUp();
        start();
        finish(); // past the first run
        // Messages from the first run must not count for messageShown(), which searches this log.
        answers.log.clear();
        start();
        // Needs the window that start() has just made. The service name has to be on the bus when
        // this returns, for the check below does not wait.
        attachMpris(*form);
        m_service = QString::fromLatin1(MprisService::BaseServiceName);
        ASSERT_TRUE(m_client.interface()->isServiceRegistered(m_service));
        // Signals sent before this subscription do not reach the recorder. A test that needs an
        // exact list counts from here, and what openPlaying() causes is part of it. The signatures
        // in SLOT() are matched as text with those of BusRecorder.
        m_client.connect(m_service, QString::fromLatin1(MprisService::ObjectPath),
                         QStringLiteral("org.freedesktop.DBus.Properties"),
                         QStringLiteral("PropertiesChanged"), &m_recorder,
                         SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
        m_client.connect(m_service, QString::fromLatin1(MprisService::ObjectPath),
                         QString::fromLatin1(PlayerInterface), QStringLiteral("Seeked"), &m_recorder,
                         SLOT(seeked(qlonglong)));
    }
    void TearDown() override
    {
        // There is no window when SetUp skipped the test.
        if (form)
            finish();
        // Gives the name free, so that the next SetUp gets a new connection; connectToBus() would
        // otherwise hand back the one already registered under it.
        QDBusConnection::disconnectFromBus(QStringLiteral("mpris-test-client"));
        ShellFixture::TearDown();
    }

    // The --player option restricts playerctl to this player.
    ProgramRun playerctl(const QStringList& args)
    {
        return runProgram(QStringLiteral("playerctl"), QStringList{QStringLiteral("--player=tavimo")} + args);
    }
    QString playerctlOut(const QStringList& args) { return playerctl(args).out; }

    // Sends a method call from the test's connection and returns the reply. It is sent
    // asynchronously because the receiver runs in this very thread: a blocking call would stop the
    // event loop that has to produce the answer.
    QDBusMessage call(const QString& interface, const QString& method, const QVariantList& args = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            m_service, QString::fromLatin1(MprisService::ObjectPath), interface, method);
        message.setArguments(args);
        QDBusPendingCall pending = m_client.asyncCall(message);
        waitUntil([&] { return pending.isFinished(); });
        return pending.reply();
    }
    QVariant property(const char* interface, const char* name)
    {
        const QDBusMessage reply =
            call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                 {QLatin1String(interface), QLatin1String(name)});
        // Get returns its value wrapped in a D-Bus variant, which is taken off here. An error
        // reply gives an invalid QVariant, which reads as false, 0 or empty text.
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }
    // Returns only after the reply has come, so a caller can check at once what the player did
    // during the call. The value is wrapped because Set takes a D-Bus variant. The player must
    // also accept values that it limits or ignores, for an error reply fails the test.
    void setProperty(const char* interface, const char* name, const QVariant& value)
    {
        const QDBusMessage reply =
            call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
                 {QLatin1String(interface), QLatin1String(name), QVariant::fromValue(QDBusVariant(value))});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    // Looks for the button by object name, "Pause" giving "PNGButtonPause". It asks isHidden(),
    // the button's own state, because isVisible() would also be false while the window itself is
    // not on the screen. A missing button counts as not visible.
    bool visible(const char* key) const
    {
        const auto* button = form->findChild<QWidget*>(QStringLiteral("PNGButton") + QLatin1String(key));
        return button && !button->isHidden();
    }
    QSlider* volumeSlider() const { return form->findChild<QSlider*>(QStringLiteral("spSkinSliderVolume")); }
    // True if the log holds a line that starts with "message:"; other entries do not count.
    bool messageShown() const
    {
        return std::any_of(answers.log.cbegin(), answers.log.cend(),
                           [](const QString& line) { return line.startsWith(QStringLiteral("message:")); });
    }
    // Opens a clip and waits until it plays with its metadata read.
    void openPlaying(Clip clip)
    {
        const QString file = TestMedia::instance().path(clip);
        ASSERT_FALSE(file.isEmpty()) << "ffmpeg could not make the clip";
        form->OpenMedia(file, false);
        // The Pause button shows that the clip plays; length and picture width show that its
        // metadata has been read. Tests that go on to compare durations or seek rely on all three.
        ASSERT_TRUE(waitUntil([&] {
            return visible("Pause") && form->session().duration() > 0 &&
                   form->session().videoSize().width() > 0;
        }));
    }

    // Shared by the tests of the suite, since the bus address can take effect only once per
    // process.
    static inline std::unique_ptr<QProcess> s_daemon;
    static inline QString s_address;
    // QDBusConnection has no default constructor, so the member starts as a placeholder that SetUp
    // replaces.
    QDBusConnection m_client{QString()};
    QString m_service;
    BusRecorder m_recorder;
};

TEST_F(MprisTest, DescribesThePlayerAndStartsStopped)
{
    // Goes past playerctl(), whose --player option is not wanted when the point is which players
    // are found.
    const ProgramRun list = runProgram(QStringLiteral("playerctl"), {QStringLiteral("--list-all")});
    EXPECT_TRUE(list.out.split(QLatin1Char('\n')).contains(QStringLiteral("tavimo")))
        << list.out.toStdString();

    EXPECT_EQ(property(RootInterface, "Identity").toString(), QStringLiteral("Tavimo Free FLV Player"));
    EXPECT_EQ(property(RootInterface, "DesktopEntry").toString(), QStringLiteral("org.tavimo.Player"));
    EXPECT_TRUE(property(RootInterface, "CanQuit").toBool());
    EXPECT_TRUE(property(RootInterface, "CanRaise").toBool());
    EXPECT_FALSE(property(RootInterface, "HasTrackList").toBool());
    EXPECT_EQ(property(RootInterface, "SupportedUriSchemes").toStringList(),
              (QStringList{QStringLiteral("file"), QStringLiteral("http"), QStringLiteral("https")}));
    // The types of the desktop entry, from the same table.
    const QStringList mimeTypes = property(RootInterface, "SupportedMimeTypes").toStringList();
    EXPECT_EQ(mimeTypes, playerMimeTypes());
    EXPECT_FALSE(mimeTypes.contains(QStringLiteral("audio/mpeg"))) << "an MP3 is not played";
    for (const char* type : {"video/x-flv", "video/mp4", "video/x-matroska", "application/x-tavimo-playlist"})
        EXPECT_TRUE(mimeTypes.contains(QLatin1String(type))) << type;
    // A set drops repeats, so equal sizes mean that no type is listed twice.
    EXPECT_EQ(mimeTypes.size(), QSet<QString>(mimeTypes.cbegin(), mimeTypes.cend()).size());
    EXPECT_TRUE(mimeTypes.contains(QStringLiteral("video/mp2t"))) << "a .ts is a transport stream";
    for (const QString& type : mimeTypes) {
        EXPECT_TRUE(type.startsWith(QLatin1String("video/")) || type.startsWith(QLatin1String("audio/")) ||
                    type.startsWith(QLatin1String("application/")))
            << type.toStdString();
    }
    // Nothing to play, pause or seek yet.
    for (const char* capability : {"CanPlay", "CanPause", "CanSeek"})
        EXPECT_FALSE(property(PlayerInterface, capability).toBool()) << capability;

    // A rate is reported even with nothing loaded, and it is the normal speed.
    EXPECT_EQ(property(PlayerInterface, "Rate").toDouble(), 1.0);
    EXPECT_EQ(playerctlOut({QStringLiteral("status")}), QStringLiteral("Stopped"));

    // Nothing loaded: the transport commands change nothing and ask nothing (playerctl itself
    // refuses those the player says it cannot do).
    for (const char* command : {"play", "play-pause", "pause", "stop", "next", "previous"})
        playerctl({QLatin1String(command)});
    // The exit codes above are left alone, since playerctl may refuse a command. What counts is
    // that the status stays the same and that no message box came up.
    EXPECT_EQ(playerctlOut({QStringLiteral("status")}), QStringLiteral("Stopped"));
    EXPECT_FALSE(messageShown()) << answers.log.join(QLatin1Char('|')).toStdString();
}

TEST_F(MprisTest, PlayAndPauseFollowTheButtons)
{
    openPlaying(Clip::Long);
    ASSERT_EQ(playerctlOut({QStringLiteral("status")}), QStringLiteral("Playing"));
    const struct
    {
        // The repeated "pause" and "play" check that a command for a state already reached changes
        // nothing and, above all, does not toggle.
        const char* command;
        bool playing;
    } steps[] = {
        {"pause", false}, {"pause", false},      {"play", true},
        {"play", true},   {"play-pause", false}, {"play-pause", true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.command);
        ASSERT_EQ(playerctl({QLatin1String(step.command)}).exitCode, 0);
        // Both buttons are checked, because exactly one of them must be showing after each step.
        ASSERT_TRUE(
            waitUntil([&] { return visible("Pause") == step.playing && visible("Play") != step.playing; }));
        EXPECT_EQ(playerctlOut({QStringLiteral("status")}),
                  step.playing ? QStringLiteral("Playing") : QStringLiteral("Paused"));
    }
    // Five announcements come from one start and six commands: Playing from openPlaying(), then
    // Paused, Playing, Paused, Playing. The second "pause" and the second "play" add none, and the
    // comparison of the whole list would show it if they did.
    ASSERT_TRUE(waitUntil([&] { return m_recorder.statuses.size() >= 5; }, 3000));
    EXPECT_EQ(m_recorder.statuses,
              (QStringList{QStringLiteral("Playing"), QStringLiteral("Paused"), QStringLiteral("Playing"),
                           QStringLiteral("Paused"), QStringLiteral("Playing")}));
}

TEST_F(MprisTest, StopGoesBackToTheStartAndPlayResumes)
{
    openPlaying(Clip::Long);
    // Playback must first have left the start, or the return to 0 after the stop would prove
    // nothing.
    ASSERT_TRUE(waitUntil([&] { return form->GetPlaybackPosition() > 0.3; }));
    ASSERT_EQ(playerctl({QStringLiteral("stop")}).exitCode, 0);
    ASSERT_TRUE(waitUntil([&] { return visible("Play") && form->GetPlaybackPosition() < 0.05; }));
    EXPECT_EQ(playerctlOut({QStringLiteral("status")}), QStringLiteral("Stopped"));
    ASSERT_TRUE(waitUntil([&] { return m_recorder.statuses.contains(QStringLiteral("Stopped")); }, 3000));

    // The medium stays loaded after a stop, so Play starts it again without another OpenMedia().
    ASSERT_EQ(playerctl({QStringLiteral("play")}).exitCode, 0);
    ASSERT_TRUE(waitUntil([&] { return visible("Pause"); }));
    EXPECT_EQ(playerctlOut({QStringLiteral("status")}), QStringLiteral("Playing"));
}

// The desktop's Play sent at once after a medium ended, and Stop right after a restart: each is
// taken, for the end rule has finished before any command can come in.
TEST_F(MprisTest, PlayRightAfterTheEndAndStopRightAfterARestartAreTaken)
{
    // A visible ToggleRepeat button means that repeat is on. It has to be off here, for a repeated
    // clip would begin again at its end and not reach the Stopped state.
    if (visible("ToggleRepeat"))
        form->action(QStringLiteral("ActionRepeatONRepatOFF"))->trigger();
    ASSERT_FALSE(form->session().repeat());
    // From the second round on, the clip is opened after a Stop from the bus, not in a fresh
    // window.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        openPlaying(Clip::SparkMp3);
        // The end: stopped at the start, Play shown.
        ASSERT_TRUE(waitUntil([&] { return visible("Play") && form->session().state() == PlaybackSession::State::Stopped; },
                              15000));
        // Sent by call() and not by playerctl, because starting a process would take long enough
        // to hide a command that comes too early.
        call(QString::fromLatin1(PlayerInterface), QStringLiteral("Play"));
        // The position is checked as well as the button: it has to move on, which shows that the
        // medium really plays again. Stop then follows with little delay.
        ASSERT_TRUE(waitUntil([&] { return visible("Pause") && form->GetPlaybackPosition() > 0.3; }, 10000));
        EXPECT_EQ(playerctlOut({QStringLiteral("status")}), QStringLiteral("Playing"));
        call(QString::fromLatin1(PlayerInterface), QStringLiteral("Stop"));
        ASSERT_TRUE(waitUntil([&] { return visible("Play") && form->GetPlaybackPosition() < 0.05; }, 10000));
        EXPECT_EQ(playerctlOut({QStringLiteral("status")}), QStringLiteral("Stopped"));
    }
}

TEST_F(MprisTest, PositionIsSetAndSeeked)
{
    openPlaying(Clip::Long);
    // While paused the position stands still, so it can be compared with fixed values.
    ASSERT_EQ(playerctl({QStringLiteral("pause")}).exitCode, 0);
    ASSERT_TRUE(waitUntil([&] { return visible("Play"); }));

    // A plain number is a position from the start, here 2 seconds. Below, "1-" goes back one
    // second from there, to about 1.
    ASSERT_EQ(playerctl({QStringLiteral("position"), QStringLiteral("2")}).exitCode, 0);
    ASSERT_TRUE(waitUntil([&] { return qAbs(form->GetPlaybackPosition() - 2.0) < 0.3; }))
        << form->GetPlaybackPosition();
    EXPECT_NEAR(playerctlOut({QStringLiteral("position")}).toDouble(), 2.0, 0.3);

    ASSERT_EQ(playerctl({QStringLiteral("position"), QStringLiteral("1-")}).exitCode, 0);
    ASSERT_TRUE(waitUntil([&] { return qAbs(form->GetPlaybackPosition() - 1.0) < 0.3; }))
        << form->GetPlaybackPosition();
    // One Seeked signal for each jump. The first carries exactly the position asked for, 2 s =
    // 2000000. The second was reckoned from the current position, so it may differ by up to 0.3 s.
    ASSERT_TRUE(waitUntil([&] { return m_recorder.seeks.size() == 2; }, 3000));
    EXPECT_EQ(m_recorder.seeks.value(0), 2000000);
    EXPECT_NEAR(double(m_recorder.seeks.value(1)), 1e6, 0.3e6);

    // Past the end, or for another track: ignored.
    ASSERT_EQ(playerctl({QStringLiteral("position"), QStringLiteral("100")}).exitCode, 0);
    // Asks for 3 seconds, which would be a valid position, but for a track id that is not the
    // current one.
    call(QLatin1String(PlayerInterface), QStringLiteral("SetPosition"),
         {QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/tavimo/track/999"))), qlonglong(3000000)});
    // That something does not happen cannot be waited for, so the event loop runs for a fixed time
    // before position and signal count are checked.
    tavimo::test::spin(300);
    EXPECT_NEAR(form->GetPlaybackPosition(), 1.0, 0.3);
    EXPECT_EQ(m_recorder.seeks.size(), 2);

    // A jump made in the window is announced too: stop goes back to the start.
    form->action(QStringLiteral("ActionStop"))->trigger();
    ASSERT_TRUE(waitUntil([&] { return m_recorder.seeks.size() == 3; }, 3000));
    EXPECT_EQ(m_recorder.seeks.value(2), 0);
}

TEST_F(MprisTest, VolumeFollowsTheSlider)
{
    // The bus counts volume from 0 to 1, the slider from 0 to 100: 0.3 becomes 30, and 55 below
    // reads back as 0.55.
    ASSERT_EQ(playerctl({QStringLiteral("volume"), QStringLiteral("0.3")}).exitCode, 0);
    ASSERT_TRUE(waitUntil([&] { return volumeSlider()->value() == 30; }, 5000)) << volumeSlider()->value();

    volumeSlider()->setValue(55);
    EXPECT_EQ(playerctlOut({QStringLiteral("volume")}).toDouble(), 0.55);
    ASSERT_TRUE(waitUntil([&] { return m_recorder.volumes.contains(0.55); }, 3000));

    const struct
    {
        // The first two levels lie outside the range and end at its limits. The last two are
        // rounded to the nearest slider step: 0.004 is 0.4 and becomes 0, 0.996 is 99.6 and
        // becomes 100.
        double level;
        int slider;
    } clamps[] = {{-0.5, 0}, {1.7, 100}, {0.004, 0}, {0.996, 100}};
    for (const auto& clamp : clamps) {
        // No waiting is needed for the slider, since setProperty() returns after the player has
        // answered.
        setProperty(PlayerInterface, "Volume", clamp.level);
        EXPECT_EQ(volumeSlider()->value(), clamp.slider) << clamp.level;
    }
}

TEST_F(MprisTest, MetadataOfTheFlv)
{
    const QString file = TestMedia::instance().path(Clip::SparkMp3);
    openPlaying(Clip::SparkMp3);
    // openPlaying() has waited for the width only, and the expected text below holds the height
    // too.
    ASSERT_TRUE(waitUntil([&] { return form->session().videoSize().height() > 0; }));
    const QString format = QStringLiteral("{{mpris:trackid}}|{{xesam:title}}|{{xesam:url}}|{{mpris:length}}|"
                                          "{{tavimo:width}}x{{tavimo:height}}");
    // The track id is in quotes because playerctl prints an object path that way. The length is in
    // microseconds, so 3.0 seconds becomes 3000000, and the URL must be fully encoded to match.
    const QString expected = QStringLiteral("'/org/tavimo/track/1'|spark|%1|%2|320x240")
                                 .arg(QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded))
                                 .arg(qRound64(form->session().duration() * 1e6));
    // Polled, because the metadata on the bus may be a little behind the session. The command runs
    // again after a failure to show what was read last.
    ASSERT_TRUE(waitUntil(
        [&] {
            return playerctlOut({QStringLiteral("metadata"), QStringLiteral("--format"), format}) == expected;
        },
        5000))
        << playerctlOut({QStringLiteral("metadata"), QStringLiteral("--format"), format}).toStdString();
    EXPECT_NEAR(form->session().duration(), 3.0, 0.2);
}

// A live stream: "LIVE" for the total, no seek bar to drag, and the desktop is told it has no
// length and cannot seek.
TEST_F(MprisTest, ALiveStreamHasNoLengthAndNoSeeking)
{
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("live.flv"));
    ASSERT_TRUE(tavimo::test::LiveFlvServer::makeClip(clip, 4));
    tavimo::test::LiveFlvServer server(clip);
    ASSERT_TRUE(server.isValid());
    form->OpenFLVURL(server.url());
    // A live stream has a state of its own in the session and does not count as Playing there,
    // while the bus status below still says "Playing".
    ASSERT_TRUE(waitUntil([&] { return form->session().state() == PlaybackSession::State::Live; }, 20000));
    auto* total = form->findChild<QLabel*>(QStringLiteral("spSkinShadowLabelTotalTime"));
    auto* bar = form->findChild<QSlider*>(QStringLiteral("spSkinScrollBarSeek"));
    ASSERT_NE(total, nullptr);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(total->text(), QStringLiteral("LIVE"));
    EXPECT_FALSE(bar->isEnabled());
    EXPECT_TRUE(waitUntil([&] { return !property(PlayerInterface, "CanSeek").toBool(); }, 5000));
    EXPECT_EQ(playerctlOut({QStringLiteral("status")}), QStringLiteral("Playing"));
    // With no length in the metadata, playerctl prints nothing for it.
    EXPECT_EQ(playerctlOut({QStringLiteral("metadata"), QStringLiteral("mpris:length")}), QString());
    // Its edge sets the pace: one rate, which a client cannot change.
    EXPECT_EQ(property(PlayerInterface, "MinimumRate").toDouble(), 1.0);
    EXPECT_EQ(property(PlayerInterface, "MaximumRate").toDouble(), 1.0);
    // The request gets a normal reply, which setProperty() checks, but the rate and the session's
    // speed stay at 1.0.
    setProperty(PlayerInterface, "Rate", 2.0);
    EXPECT_EQ(property(PlayerInterface, "Rate").toDouble(), 1.0);
    EXPECT_EQ(form->session().speed(), 1.0);

    // Recorded from the popup menu: "REC" over the picture while it runs, then what was saved.
    QAction* record = form->popupMenu()->findChild<QAction*>(QStringLiteral("MenuItemRecordStream"));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->text(), QStringLiteral("Record stream…"));
    // Emits the menu's signal without opening the menu, so that whatever prepares the entries for
    // display runs before the action is checked.
    QMetaObject::invokeMethod(form->popupMenu(), "aboutToShow");
    EXPECT_TRUE(record->isEnabled());
    // The chosen name has no extension; the file saved below is "kept.flv", so the player adds it.
    answers.saveFileAnswer = dir.filePath(QStringLiteral("kept"));
    record->trigger();
    auto* rec = form->findChild<QLabel*>(QStringLiteral("LabelRecording"));
    ASSERT_NE(rec, nullptr);
    EXPECT_FALSE(rec->isHidden());
    // The last digit is left open, which allows for up to nine seconds before the text is read.
    EXPECT_TRUE(rec->text().startsWith(QStringLiteral("REC 00:00:0"))) << rec->text().toStdString();
    EXPECT_TRUE(record->isChecked());
    // Lets the recording run for a while, so that the file has some content: more than 1000 bytes
    // are expected at the end.
    tavimo::test::spin(2500);
    // The first entry after this must be the message about the saved file. It is waited for, as it
    // may come after the action has returned.
    answers.log.clear();
    record->trigger(); // stops it
    EXPECT_FALSE(record->isChecked());
    EXPECT_TRUE(rec->isHidden());
    ASSERT_TRUE(waitUntil([&] { return !answers.log.isEmpty(); }, 20000));
    EXPECT_EQ(answers.log.first(), QStringLiteral("message:Recorded: kept.flv")) << answers.log.first().toStdString();
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("kept.flv"))).size() > 1000);
    // Another medium: a length and a seek bar again.
    openPlaying(Clip::SparkMp3);
    EXPECT_TRUE(bar->isEnabled());
    EXPECT_TRUE(waitUntil([&] { return property(PlayerInterface, "CanSeek").toBool(); }, 5000));
}

// The rate is the speed of the Speed submenu: read, set to the nearest of its steps, announced
// whoever changes it; 0 pauses, as the interface says.
TEST_F(MprisTest, RateIsThePlaybackSpeed)
{
    openPlaying(Clip::Long);
    EXPECT_EQ(property(PlayerInterface, "Rate").toDouble(), 1.0);
    EXPECT_EQ(property(PlayerInterface, "MinimumRate").toDouble(), 0.25);
    EXPECT_EQ(property(PlayerInterface, "MaximumRate").toDouble(), 4.0);

    const struct
    {
        // A value goes to the nearest step: 0.6 is 0.1 from 0.5 but 0.15 from 0.75, so it becomes
        // 0.5. Values outside the range end at its limits, 10.0 at 4.0 and -3.0 at 0.25.
        double set;
        double speed; // the session's afterwards
    } cases[] = {
        {2.0, 2.0}, {0.6, 0.5},  {0.625, 0.5}, // halfway between two steps: the slower
        {2.6, 3.0}, {10.0, 4.0}, {0.01, 0.25}, {-3.0, 0.25}, {1.1, 1.0},
    };
    QList<double> announced;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        setProperty(PlayerInterface, "Rate", c.set);
        EXPECT_EQ(form->session().speed(), c.speed);
        EXPECT_EQ(property(PlayerInterface, "Rate").toDouble(), c.speed);
        // Only a real change is announced. 0.6 and 0.625 both give 0.5, and 0.01 and -3.0 both
        // give 0.25, so eight requests lead to six announcements: 2, 0.5, 3, 4, 0.25 and 1.
        if (announced.isEmpty() || announced.constLast() != c.speed)
            announced.append(c.speed);
        EXPECT_TRUE(waitUntil([&] { return m_recorder.rates == announced; }, 3000))
            << QDebug::toString(m_recorder.rates).toStdString();
    }
    auto* speedMenu = form->popupMenu()->findChild<QMenu*>(QStringLiteral("MenuItemSpeed"));
    ASSERT_NE(speedMenu, nullptr);
    auto* normal = speedMenu->findChild<QAction*>(QStringLiteral("MenuItemSpeed100"));
    ASSERT_NE(normal, nullptr);
    // The last case above, 1.1, has left the speed at 1.0, so the entry for normal speed must be
    // the checked one.
    EXPECT_TRUE(normal->isChecked()) << "the submenu shows the speed a client chose";

    // The window's own change of speed is announced too.
    form->action(QStringLiteral("ActionSpeedUp"))->trigger();
    // One step up from 1.0. On an empty list the index would be -1, for which value() returns 0
    // and the wait simply goes on.
    EXPECT_TRUE(waitUntil([&] { return m_recorder.rates.value(m_recorder.rates.size() - 1) == 1.25; }, 3000));
    EXPECT_EQ(property(PlayerInterface, "Rate").toDouble(), 1.25);

    // 0 pauses and keeps the speed.
    setProperty(PlayerInterface, "Rate", 0.0);
    ASSERT_TRUE(waitUntil([&] { return visible("Play"); }));
    EXPECT_EQ(playerctlOut({QStringLiteral("status")}), QStringLiteral("Paused"));
    EXPECT_EQ(form->session().speed(), 1.25);
    // Not a speed for a medium that does not play: nothing happens.
    form->action(QStringLiteral("ActionStop"))->trigger();
    // The medium is stopped now; a rate of 0 must not turn that into Paused.
    setProperty(PlayerInterface, "Rate", 0.0);
    EXPECT_EQ(playerctlOut({QStringLiteral("status")}), QStringLiteral("Stopped"));
}

// Seek past the end goes on as Next does: the playlist's next entry, or a stop without one.
TEST_F(MprisTest, SeekPastTheEndIsNext)
{
    const QString first = TestMedia::instance().path(Clip::Long);
    const QString second = TestMedia::instance().path(Clip::SparkMp3);
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    const struct
    {
        // Decides how the first clip is opened: as entry 0 of a playlist of two, or alone with the
        // playlist empty.
        bool playlist;
        QString after; // what plays afterwards; empty: stopped
    } cases[] = {{true, second}, {false, QString()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.playlist);
        PlaylistController& playlist = form->core().playlist();
        // The model outlives a round. Without this, the entries of the first round would still be
        // there to go on to in the second.
        playlist.model().clear();
        if (c.playlist) {
            ASSERT_EQ(playlist.model().addFiles({first, second}), 2);
            playlist.PlayItem(0);
        } else {
            form->OpenMedia(first, false);
        }
        ASSERT_TRUE(waitUntil([&] {
            return form->session().flvSource() == first && visible("Pause") && form->session().duration() > 0;
        }));
        // A "Stopped" from before the seek would otherwise satisfy the wait below.
        m_recorder.statuses.clear();
        // Seek moves by an offset, here 100 seconds forward in microseconds, well past the end of
        // the clip. An absolute position past the end is ignored instead, as
        // PositionIsSetAndSeeked checks.
        call(QLatin1String(PlayerInterface), QStringLiteral("Seek"), {qlonglong(100'000'000)});
        if (c.playlist) {
            EXPECT_TRUE(
                waitUntil([&] { return form->session().flvSource() == c.after && visible("Pause"); }));
            EXPECT_TRUE(waitUntil(
                [&] {
                    return playerctlOut({QStringLiteral("metadata"), QStringLiteral("xesam:title")}) ==
                           "spark";
                },
                5000));
        } else {
            EXPECT_TRUE(waitUntil([&] { return visible("Play") && form->GetPlaybackPosition() < 0.05; }));
            EXPECT_TRUE(
                waitUntil([&] { return m_recorder.statuses.contains(QStringLiteral("Stopped")); }, 3000));
            // A stop at the end keeps the medium loaded.
            EXPECT_EQ(form->session().flvSource(), first);
        }
    }
}

TEST_F(MprisTest, LoopStatusFollowsRepeat)
{
    // Brings repeat to off as a known start. The announcement is waited for before the list is
    // cleared, or it could arrive later and spoil the count at the end.
    if (visible("ToggleRepeat")) {
        form->action(QStringLiteral("ActionRepeatONRepatOFF"))->trigger();
        ASSERT_TRUE(waitUntil([&] { return m_recorder.loops == QStringList{QStringLiteral("None")}; }, 3000));
        m_recorder.loops.clear();
    }
    const struct
    {
        // What a client sets and what it reads back differ for "Playlist": the window can only
        // repeat its one medium, so the answer is "Track".
        const char* set;
        bool repeat;
        const char* reads;
    } cases[] = {
        // The window's repeat plays the same medium again: a track loop.
        {"Playlist", true, "Track"}, {"None", false, "None"}, {"Track", true, "Track"},
        {"Playlist", true, "Track"}, {"None", false, "None"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        ASSERT_EQ(playerctl({QStringLiteral("loop"), QLatin1String(c.set)}).exitCode, 0);
        EXPECT_TRUE(waitUntil([&] { return visible("ToggleRepeat") == c.repeat; }, 5000));
        EXPECT_EQ(playerctlOut({QStringLiteral("loop")}), QLatin1String(c.reads));
    }
    // The window's own command is announced too.
    form->action(QStringLiteral("ActionRepeatONRepatOFF"))->trigger();
    // Five announcements: Track, None, Track and None from the cases, then Track from the window's
    // command. The second "Playlist" adds none, because repeat is already on and reads as "Track".
    ASSERT_TRUE(waitUntil([&] { return m_recorder.loops.size() == 5; }, 3000))
        << m_recorder.loops.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(m_recorder.loops,
              (QStringList{QStringLiteral("Track"), QStringLiteral("None"), QStringLiteral("Track"),
                           QStringLiteral("None"), QStringLiteral("Track")}));
}

TEST_F(MprisTest, LoopStatusIsThePlaylistsOwnWhileItDrivesPlayback)
{
    form->ShowPlaylistWindow(false);
    FormPlaylist* playlist = form->playlistWindow();
    ASSERT_NE(playlist, nullptr);
    // Kept to show at the end that the client's "None" went to the playlist's option and left this
    // one alone.
    const bool windowRepeat = form->session().repeat();
    // The other tests pass false here. With true the playlist drives playback, which shows below
    // as a loop status of "Playlist", its own repeat being on at the start.
    form->OpenMedia(TestMedia::instance().path(Clip::Long), true);
    ASSERT_TRUE(
        waitUntil([&] { return playerctlOut({QStringLiteral("status")}) == QLatin1String("Playing"); }));
    EXPECT_TRUE(property(PlayerInterface, "CanSeek").toBool());
    EXPECT_EQ(playerctlOut({QStringLiteral("loop")}), QStringLiteral("Playlist"));
    ASSERT_EQ(playerctl({QStringLiteral("loop"), QStringLiteral("None")}).exitCode, 0);
    EXPECT_TRUE(waitUntil([&] { return !playlist->controller().options().repeat; }, 5000));
    EXPECT_EQ(playerctlOut({QStringLiteral("loop")}), QStringLiteral("None"));
    EXPECT_EQ(form->session().repeat(), windowRepeat) << "the window's own repeat is not the playlist's";
}

TEST_F(MprisTest, OpensFilesAndWebAddresses)
{
    const QString file = TestMedia::instance().path(Clip::SparkMp3);
    ASSERT_FALSE(file.isEmpty());
    HttpFileServer server;
    server.addFile(QStringLiteral("/media/clip.flv"), file);
    const QString web = server.url(QStringLiteral("/media/clip.flv"));

    const struct
    {
        // The title is the file name without its extension, for a web address as well:
        // "/media/clip.flv" gives "clip".
        QString uri;
        QString opened; // FLVURL afterwards
        QString title;
    } cases[] = {
        {QUrl::fromLocalFile(file).toString(), file, QStringLiteral("spark")},
        {web, web, QStringLiteral("clip")},
        {file, file, QStringLiteral("spark")},
    };
    int track = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri.toStdString());
        if (c.uri.startsWith(u'/')) // a bare path, which playerctl would turn into a file URL
            call(QLatin1String(PlayerInterface), QStringLiteral("OpenUri"), {c.uri});
        else
            ASSERT_EQ(playerctl({QStringLiteral("open"), c.uri}).exitCode, 0);
        ASSERT_TRUE(waitUntil([&] { return form->session().flvSource() == c.opened && visible("Pause"); }));
        // The number in the track id goes up with each opened medium, even if it was open before:
        // the first and the third case play the same file but are tracks 1 and 3.
        ++track;
        const QString id = QStringLiteral("'/org/tavimo/track/%1'").arg(track); // as playerctl prints it
        EXPECT_TRUE(waitUntil(
            [&] {
                return playerctlOut({QStringLiteral("metadata"), QStringLiteral("--format"),
                                     QStringLiteral("{{mpris:trackid}} {{xesam:title}}")}) ==
                       id + QLatin1Char(' ') + c.title;
            },
            5000));
        EXPECT_EQ(playerctlOut({QStringLiteral("status")}), QStringLiteral("Playing"));
    }
    EXPECT_FALSE(messageShown()) << answers.log.join(QLatin1Char('|')).toStdString();
}

TEST_F(MprisTest, ShuffleIsThePlaylistsOptionAndNextNeedsEntries)
{
    form->ShowPlaylistWindow(false);
    auto* shuffle = form->findChild<QCheckBox*>(QStringLiteral("spSkinCheckRadioBoxShuffle"));
    ASSERT_NE(shuffle, nullptr);
    // An empty playlist has nothing to go on with.
    EXPECT_FALSE(property(PlayerInterface, "CanGoNext").toBool());
    const QString clip = TestMedia::instance().path(Clip::SparkMp3);
    ASSERT_EQ(form->core().playlist().model().addFiles({clip}), 1);
    // A single entry is enough for both Next and Previous to be offered. The change reaches the
    // bus without the file being played.
    EXPECT_TRUE(waitUntil([&] { return property(PlayerInterface, "CanGoNext").toBool(); }, 5000));
    EXPECT_TRUE(property(PlayerInterface, "CanGoPrevious").toBool());
    // Ends with shuffle on, so that "Off" after the window is deleted is a real change.
    for (const bool on : {true, false, true}) {
        ASSERT_EQ(playerctl({QStringLiteral("shuffle"), on ? QStringLiteral("On") : QStringLiteral("Off")})
                      .exitCode,
                  0);
        EXPECT_TRUE(waitUntil([&] { return shuffle->isChecked() == on; }, 5000));
        EXPECT_EQ(playerctlOut({QStringLiteral("shuffle")}),
                  on ? QStringLiteral("On") : QStringLiteral("Off"));
    }

    // The playlist is the player's, not its window's: without the window the option still switches.
    delete form->playlistWindow();
    ASSERT_EQ(form->findChild<QWidget*>(QStringLiteral("FormPlaylist")), nullptr);
    ASSERT_EQ(playerctl({QStringLiteral("shuffle"), QStringLiteral("Off")}).exitCode, 0);
    // Read from the controller and no longer from the check box, since the playlist window has
    // been deleted.
    EXPECT_TRUE(waitUntil([&] { return !form->core().playlist().options().shuffle; }, 5000));
    form->core().playlist().model().clear();
    EXPECT_TRUE(waitUntil([&] { return !property(PlayerInterface, "CanGoNext").toBool(); }, 5000));
}

TEST_F(MprisTest, FullScreenRaiseAndQuit)
{
    // Full screen, minimizing and raising are states of a window on the screen, so this test shows
    // it first.
    form->show();
    ASSERT_TRUE(waitUntil([&] { return form->isVisible(); }));
    for (const bool on : {true, false}) {
        setProperty(RootInterface, "Fullscreen", on);
        EXPECT_TRUE(waitUntil([&] { return form->InFullScreen() == on; }, 5000));
        EXPECT_EQ(property(RootInterface, "Fullscreen").toBool(), on);
    }
    // Raise has to undo this: the window must be visible and no longer minimized.
    form->showMinimized();
    EXPECT_EQ(call(QLatin1String(RootInterface), QStringLiteral("Raise")).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(waitUntil([&] { return form->isVisible() && !form->isMinimized(); }, 5000));

    // The call must be answered before the program goes down, or the client would get an error.
    // Here quitting shows as the window closing, while the test process runs on.
    EXPECT_EQ(call(QLatin1String(RootInterface), QStringLiteral("Quit")).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(waitUntil([&] { return !form->isVisible(); }, 5000));
}

// The program without any session bus: it starts and plays without a word about it.
class MprisNoBusTest : public ShellFixture
{};

TEST_F(MprisNoBusTest, StartsQuietlyWithoutASessionBus)
{
    // sessionBus() is opened once per process, and other tests may already have connected it. Only
    // a new process can be sure to start without a bus.
    if (qEnvironmentVariableIsEmpty(NoBusChild)) {
        // A process of this program without a bus address, runtime folder or display to find one.
        QTemporaryDir runtime;
        ASSERT_TRUE(runtime.isValid());
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.remove(QStringLiteral("DISPLAY"));
        // An empty folder of its own, so that no bus socket is found at the usual place in the
        // user's runtime folder.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QLatin1String(NoBusChild), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The child is this same program, limited to this one test. With the variable set it skips
        // this block and runs the part below.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=MprisNoBusTest.StartsQuietlyWithoutASessionBus")});
        ASSERT_TRUE(child.waitForStarted(10000));
        ASSERT_TRUE(waitUntil([&] { return child.state() == QProcess::NotRunning; }, 60000));
        const QString output = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        // The exit code alone is not enough: it is also 0 when the filter matches no test or the
        // test is skipped. This line proves that one test really ran and passed.
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
        return;
    }
    ASSERT_FALSE(QDBusConnection::sessionBus().isConnected()) << "a session bus was found after all";
    start();
    finish();
    // From here on the log must stay empty to the end; what the first run asked does not count.
    answers.log.clear();
    start();
    // Must return normally although there is no bus to register on.
    attachMpris(*form);
    const QString clip = TestMedia::instance().path(Clip::SparkMp3);
    ASSERT_FALSE(clip.isEmpty());
    form->OpenMedia(clip, false);
    ASSERT_TRUE(waitUntil([&] { return form->session().duration() > 0; }));
    tavimo::test::spin(700); // past a round of change polling
    // The window's own control still has to work: this pauses the clip, and the Play button
    // appears.
    form->action(QStringLiteral("ActionPlayPause"))->trigger();
    EXPECT_TRUE(
        waitUntil([&] { return !form->findChild<QWidget*>(QStringLiteral("PNGButtonPlay"))->isHidden(); }));
    EXPECT_TRUE(answers.log.isEmpty()) << answers.log.join(QLatin1Char('|')).toStdString();
    finish();
}

} // namespace

#include "MprisTest.moc"
