// The media engine's control over the real libmpv, with media files made by ffmpeg. Logic tests
// run headless (no pictures, null audio output); one test shows pictures through the software view
// under the offscreen platform.
#include "MediaPlayerControl.h"

#include "MpvPlayer.h"
#include "VideoView.h"

#include <gtest/gtest.h>
#include <memory>
#include <mpv/client.h>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using tavimo::MediaPlayerControl;

namespace {

// An upper limit, not a delay: waitFor returns as soon as its condition holds. The clips last two
// seconds, so even a test that plays one several times stays far below it.
constexpr int kWaitMs = 20000;
// MediaPlayerControl::Open, hidden by the member function of that name.
constexpr auto kOpen = MediaPlayerControl::Opened;

// Runs the event loop between checks, so the control's signals and libmpv's events are delivered
// while a test waits. Returns false on a timeout, which the caller has to assert. A condition on
// an exact count or trail must hold at the moment of a check, so wait for a value that lasts.
template <typename Predicate> bool waitFor(Predicate predicate, int timeoutMs = kWaitMs)
{
    return QTest::qWaitFor(predicate, timeoutMs);
}

// Everything the control reports, in order, as text: "ready:1", "open", "stream", "play:0>2"; and
// what a host reads in the open and stream handlers.
class EventLog final
{
public:
    // The control must outlive the use of this log, because two handlers read it back through the
    // captured reference. They read it inside the signal on purpose: the tests then see what a
    // host sees at that moment, not what is true later.
    explicit EventLog(MediaPlayerControl& control)
    {
        QObject::connect(&control, &MediaPlayerControl::ReadyStateChange, &m_context,
                         [this](int state) { m_events << QStringLiteral("ready:%1").arg(state); });
        QObject::connect(&control, &MediaPlayerControl::OpenComplete, &m_context, [this, &control] {
            m_events << QStringLiteral("open");
            m_openSize = QSize(control.ImageSourceWidth(), control.ImageSourceHeight());
        });
        QObject::connect(&control, &MediaPlayerControl::NewStream, &m_context, [this, &control] {
            m_events << QStringLiteral("stream");
            m_streamDuration = control.Duration();
        });
        QObject::connect(
            &control, &MediaPlayerControl::PlayStateChange, &m_context,
            [this](int from, int to) { m_events << QStringLiteral("play:%1>%2").arg(from).arg(to); });
    }

    const QStringList& events() const { return m_events; }
    // An event counts only when its whole text matches, so "play:2>0" and "play:2>1" are counted
    // apart.
    int count(const QString& event) const { return int(m_events.count(event)); }
    // Gives -1 for an event that never came, which would sort before every real one. Check the
    // counts before comparing two positions.
    qsizetype indexOf(const QString& event) const { return m_events.indexOf(event); }
    // The ready states in order, as the host's trail of digits.
    QString readyTrail() const
    {
        QString trail;
        for (const QString& event : m_events) {
            // The prefix is six characters long, so mid(6) leaves the number: "ready:0", "open",
            // "ready:1" gives "01".
            if (event.startsWith(QLatin1String("ready:")))
                trail += event.mid(6);
        }
        return trail;
    }
    double streamDuration() const { return m_streamDuration; }
    QSize openSize() const { return m_openSize; }
    // Forgets the events only; the stream duration and the open size keep their last values.
    void clear() { m_events.clear(); }

private:
    // The receiver of every connection. Its destruction cuts them, so no handler runs on a log
    // that is gone.
    QObject m_context;
    QStringList m_events;
    // Stays at -1 until a stream is reported, which sets it apart from the 0 the control gives
    // with nothing open.
    double m_streamDuration = -1;
    QSize m_openSize;
};

// Splits at every space, so an argument that itself holds a space cannot pass through here. That
// is why the output path is added to the ffmpeg arguments as a list of its own.
QStringList words(const char* text)
{
    return QString::fromLatin1(text).split(u' ', Qt::SkipEmptyParts);
}

// The media files, made once for the whole executable.
class Media final
{
public:
    static Media& instance()
    {
        // Built at the first call and destroyed at exit, when the temporary folder goes too. The
        // constructor does not run again after a failure: the error stays, and each test that
        // needs the files fails with the same message.
        static Media media;
        return media;
    }

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    QString path(const QString& name) const { return m_dir.filePath(name); }

private:
    // Makes the files one after another and stops at the first failure. An empty m_error is the
    // sole sign of success, so every way out on failure has to set it. Needs an ffmpeg on the
    // search path with the encoders named below.
    Media()
    {
        if (!m_dir.isValid()) {
            m_error = QStringLiteral("no temporary folder");
            return;
        }
        // Two seconds of a 320 x 240 test picture at 25 frames per second and a 440 Hz tone.
        const char* const sources = "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 "
                                    "-f lavfi -i sine=frequency=440:duration=2";
        const struct
        {
            const char* name;
            const char* codecs;
        } files[] = {
            {"clip.avi", "-c:v mpeg4 -c:a libmp3lame"},
            {"clip.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac"},
            {"clip.mkv", "-c:v libx264 -pix_fmt yuv420p -c:a libmp3lame"},
            {"clip.wmv", "-c:v wmv2 -c:a wmav2"},
            {"clip.mov", "-c:v libx264 -pix_fmt yuv420p -c:a aac"},
            {"clip.3gp", "-c:v libx264 -pix_fmt yuv420p -c:a aac"},
            {"clip.mpg", "-c:v mpeg2video -c:a mp2 -f vob"},
            // A valid AVI whose video stream is MPEG-4 data under the FourCC "QQQQ", which no decoder
            // knows; the MP3 sound is intact. libmpv opens the container, fails to set up a video
            // decoder and ends the file with an error; without video the sound plays.
            {"undecodable.avi", "-c:v mpeg4 -tag:v QQQQ -strict unofficial -c:a libmp3lame"},
        };
        for (const auto& file : files) {
            QProcess ffmpeg;
            // ffmpeg writes its errors to the error channel; merged, readAll can put them into the
            // message.
            ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
            ffmpeg.start(QStringLiteral("ffmpeg"), words("-v error -y") + words(sources) +
                                                       words(file.codecs) +
                                                       QStringList{path(QLatin1String(file.name))});
            // waitForFinished is false both when ffmpeg cannot be started and when it takes longer
            // than two minutes. The exit status is tested before the exit code because the code
            // means nothing after a crash.
            if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitStatus() != QProcess::NormalExit ||
                ffmpeg.exitCode() != 0) {
                m_error = QStringLiteral("ffmpeg failed for %1: %2")
                              .arg(QLatin1String(file.name), QString::fromLocal8Bit(ffmpeg.readAll()));
                return;
            }
        }
        // Plain text under a film's name: the file exists and can be read, but holds no medium. It
        // covers another failure than missing.avi, which is deliberately not made here.
        QFile text(path(QStringLiteral("notes.avi")));
        if (!text.open(QIODevice::WriteOnly) || text.write("These are notes, not a film.\n") < 0)
            m_error = QStringLiteral("cannot write notes.avi");
    }

    // Initialised before the constructor body runs, which tests it first: path() gives usable
    // names only when the folder is valid.
    QTemporaryDir m_dir;
    QString m_error;
};

// Asks libmpv itself instead of the control, whose own state may change before libmpv has carried
// out a command. The result is -1 when libmpv has no value to give, such as a position without a
// file.
double mpvDouble(MediaPlayerControl& control, const char* name)
{
    double value = -1;
    mpv_get_property(control.player().handle(), name, MPV_FORMAT_DOUBLE, &value);
    return value;
}

bool mpvFlag(MediaPlayerControl& control, const char* name)
{
    // libmpv writes a flag as an int, so a bool here would be too small for it.
    int value = 0;
    mpv_get_property(control.player().handle(), name, MPV_FORMAT_FLAG, &value);
    return value != 0;
}

// Gives each test a fresh control and log, so no state passes from one test to the next; only the
// media files are shared.
class MediaPlayerControlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
        // control and the log without checking them.
        ASSERT_TRUE(Media::instance().ok()) << Media::instance().error().toStdString();
        m_control = std::make_unique<MediaPlayerControl>(nullptr, true);
        ASSERT_TRUE(m_control->player().isValid());
        // Set before any file is opened. The null output takes the sound without an audio device,
        // so the tests also run on a machine that has none.
        m_control->player().setProperty("ao", QStringLiteral("null"));
        m_log = std::make_unique<EventLog>(*m_control);
    }

    // Only starts the open. The result arrives later through the event loop, so a test has to wait
    // for a logged event before it checks the file's size, duration or playing state.
    void open(const QString& name)
    {
        m_control->setFileName(Media::instance().path(name));
        m_control->Open();
    }

    MediaPlayerControl& control() { return *m_control; }
    EventLog& log() { return *m_log; }

    std::unique_ptr<MediaPlayerControl> m_control;
    // Declared after the control so that it is destroyed first, while the control it refers to
    // still exists.
    std::unique_ptr<EventLog> m_log;
};

// --- Every format: open, stream, play to the end, play again ---------------------------------------

class MediaFormatTest : public MediaPlayerControlTest, public ::testing::WithParamInterface<const char*>
{};

TEST_P(MediaFormatTest, OpensPlaysToTheEndAndPlaysAgain)
{
    open(QLatin1String(GetParam()));
    // Playing is the last step of an open, so once it is logged the checks below need no further
    // waiting.
    ASSERT_TRUE(waitFor([&] { return log().count(QStringLiteral("play:0>2")) == 1; }))
        << log().events().join(u' ').toStdString();
    EXPECT_EQ(control().openState(), kOpen);
    EXPECT_EQ(control().FileName(), Media::instance().path(QLatin1String(GetParam())));

    // Ready states first (never the codec trail), then the completed open, the stream and playing.
    EXPECT_TRUE(log().readyTrail().startsWith(QLatin1String("01"))) << log().readyTrail().toStdString();
    // "0104" is how the trail of undecodable.avi begins. Seeing it here would mean that the
    // picture of an ordinary format was not decoded.
    EXPECT_FALSE(log().readyTrail().startsWith(QLatin1String("0104")));
    EXPECT_EQ(log().count(QStringLiteral("open")), 1);
    EXPECT_EQ(log().count(QStringLiteral("stream")), 1);
    EXPECT_LT(log().indexOf(QStringLiteral("open")), log().indexOf(QStringLiteral("stream")));
    EXPECT_LT(log().indexOf(QStringLiteral("stream")), log().indexOf(QStringLiteral("play:0>2")));
    // The tolerance is for containers that round the length: the WMV clip reports about 2.09
    // seconds for its two.
    EXPECT_NEAR(log().streamDuration(), 2.0, 0.2);
    EXPECT_EQ(log().openSize(), QSize(320, 240));
    EXPECT_EQ(control().ImageSourceWidth(), 320);
    EXPECT_EQ(control().ImageSourceHeight(), 240);

    // Nobody called Stop, so this change can only come from the end of the file. The file stays
    // open and the position stays near the end instead of returning to 0.
    ASSERT_TRUE(waitFor([&] { return log().count(QStringLiteral("play:2>0")) == 1; }));
    EXPECT_EQ(control().playState(), MediaPlayerControl::Stopped);
    EXPECT_EQ(control().openState(), kOpen);
    EXPECT_GT(control().CurrentPosition(), 1.5);

    // The host's repeat rule.
    log().clear();
    // Playing again does not reopen the file. The exact list below shows it: after the log is
    // cleared there are no ready, open or stream events, just the start and the end.
    control().setCurrentPosition(0);
    control().Play();
    // Checked without running the event loop: Play changes the state before it returns.
    EXPECT_EQ(control().playState(), MediaPlayerControl::Playing);
    ASSERT_TRUE(waitFor([&] { return log().count(QStringLiteral("play:2>0")) == 1; }));
    EXPECT_EQ(log().events(), (QStringList{QStringLiteral("play:0>2"), QStringLiteral("play:2>0")}));
}

INSTANTIATE_TEST_SUITE_P(Formats, MediaFormatTest,
                         ::testing::Values("clip.avi", "clip.mp4", "clip.mkv", "clip.wmv", "clip.mov",
                                           "clip.3gp", "clip.mpg"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Cuts off "clip.", so "clip.avi" becomes "avi". GoogleTest allows
                             // only letters, digits and underscores in these names, so the dot has
                             // to go.
                             return std::string(info.param).substr(5);
                         });

// --- Transport ------------------------------------------------------------------------------------

TEST_F(MediaPlayerControlTest, CommandsWithNothingOpenDoNothing)
{
    control().Play();
    control().Pause();
    control().Stop();
    control().setCurrentPosition(1);
    // Opening with an empty name must do nothing at all: the log stays empty, without even the
    // "ready:0" that a real open reports at once.
    control().setFileName(QString());
    control().Open();
    // The absence of an event cannot be waited for, so a late one is given time to appear before
    // the log is checked.
    QTest::qWait(300);

    EXPECT_TRUE(log().events().isEmpty());
    EXPECT_EQ(control().playState(), MediaPlayerControl::Stopped);
    EXPECT_EQ(control().openState(), MediaPlayerControl::Closed);
    EXPECT_EQ(control().CurrentPosition(), 0.0);
    EXPECT_EQ(control().Duration(), 0.0);
    EXPECT_EQ(control().ImageSourceWidth(), 0);
    EXPECT_EQ(control().ImageSourceHeight(), 0);
    EXPECT_TRUE(mpvFlag(control(), "idle-active"));
}

TEST_F(MediaPlayerControlTest, PauseIsPausedAndStopRewindsKeepingTheFile)
{
    open(QStringLiteral("clip.mkv"));
    ASSERT_TRUE(waitFor([&] { return control().playState() == MediaPlayerControl::Playing; }));

    control().Pause();
    EXPECT_EQ(control().playState(), MediaPlayerControl::Paused);
    // The control's state changes at once, but libmpv follows in its own time, hence a plain check
    // above and a wait here.
    EXPECT_TRUE(waitFor([&] { return mpvFlag(control(), "pause"); }));
    control().Pause(); // not playing: nothing
    control().Play();
    EXPECT_EQ(control().playState(), MediaPlayerControl::Playing);

    control().Stop();
    // Stop leads to Paused, not Stopped: the file stays open at its beginning, and Stopped is left
    // for the end of a file or none playing. The position already reads 0 here, before libmpv has
    // finished the seek.
    EXPECT_EQ(control().playState(), MediaPlayerControl::Paused);
    EXPECT_EQ(control().openState(), kOpen);
    EXPECT_EQ(control().CurrentPosition(), 0.0);
    EXPECT_TRUE(
        waitFor([&] { return mpvFlag(control(), "pause") && mpvDouble(control(), "time-pos") < 0.05; }));
    // With the seek done, the control and the player must give exactly the same position.
    EXPECT_EQ(control().CurrentPosition(), control().player().timePos());

    // Beyond the duration: ignored; within: the paused picture moves there.
    control().setCurrentPosition(control().Duration() + 5);
    // About 2 + 5 = 7 seconds lies beyond the end. The request is dropped, not clamped, as the
    // position would otherwise be near 2.
    EXPECT_EQ(control().CurrentPosition(), 0.0);
    control().setCurrentPosition(1.0);
    // Frames are 0.04 seconds apart at 25 per second, so 0.1 allows for landing a frame or two
    // away.
    EXPECT_TRUE(waitFor([&] { return std::abs(mpvDouble(control(), "time-pos") - 1.0) < 0.1; }));
    EXPECT_NEAR(control().CurrentPosition(), 1.0, 0.1);

    // Play on opening, Pause, Play, Stop. The second Pause and both seeks add nothing to the list.
    EXPECT_EQ(log().events().filter(QStringLiteral("play:")),
              (QStringList{QStringLiteral("play:0>2"), QStringLiteral("play:2>1"), QStringLiteral("play:1>2"),
                           QStringLiteral("play:2>1")}));
    EXPECT_EQ(control().FileName(), Media::instance().path(QStringLiteral("clip.mkv")));
}

TEST_F(MediaPlayerControlTest, OpeningAnotherFileStopsThePlayingOneFirst)
{
    open(QStringLiteral("clip.avi"));
    ASSERT_TRUE(waitFor([&] { return control().playState() == MediaPlayerControl::Playing; }));
    log().clear();

    open(QStringLiteral("clip.mp4"));
    // Stopped at once, before the new open's first ready state: the host has reset its open flag.
    ASSERT_GE(log().events().size(), 2);
    // No event loop has run since the second open, so both events must have been sent from within
    // the call itself.
    EXPECT_EQ(log().events().mid(0, 2), (QStringList{QStringLiteral("play:2>0"), QStringLiteral("ready:0")}));
    EXPECT_EQ(control().openState(), MediaPlayerControl::Opening);
    // The old clip was 320 wide; its size must not be reported for a file that is still opening.
    EXPECT_EQ(control().ImageSourceWidth(), 0);

    ASSERT_TRUE(waitFor([&] { return log().count(QStringLiteral("play:0>2")) == 1; }));
    // The full trail of an open that succeeds; the state 2 is not reported.
    EXPECT_EQ(log().readyTrail(), QStringLiteral("0134"));
    EXPECT_EQ(log().count(QStringLiteral("open")), 1);
    EXPECT_EQ(control().FileName(), Media::instance().path(QStringLiteral("clip.mp4")));
    EXPECT_EQ(control().player().source(), Media::instance().path(QStringLiteral("clip.mp4")));
}

TEST_F(MediaPlayerControlTest, OnlyTheLastOfQuickOpensIsReported)
{
    open(QStringLiteral("clip.avi"));
    open(QStringLiteral("clip.wmv"));
    ASSERT_TRUE(waitFor([&] { return control().playState() == MediaPlayerControl::Playing; }));
    QTest::qWait(300);
    // Each open reports its 0 at once. The first is replaced before it gets further, so its 0 is
    // followed by the complete "0134" of the second.
    EXPECT_EQ(log().readyTrail(), QStringLiteral("00134"));
    EXPECT_EQ(log().count(QStringLiteral("open")), 1);
    EXPECT_EQ(log().count(QStringLiteral("stream")), 1);
    EXPECT_NEAR(log().streamDuration(), 2.09, 0.1); // the WMV's own length
    EXPECT_EQ(control().FileName(), Media::instance().path(QStringLiteral("clip.wmv")));
}

TEST_F(MediaPlayerControlTest, PlayAfterTheEndStartsAgainFromTheBeginning)
{
    open(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(waitFor([&] { return log().count(QStringLiteral("play:2>0")) == 1; }));
    // The host's rule without repeat: back to 0 and a pause, which a stopped file ignores.
    control().setCurrentPosition(0);
    control().Pause();
    EXPECT_EQ(control().playState(), MediaPlayerControl::Stopped);
    // A seek works on a stopped file too. libmpv stays paused after it, and the wait below makes
    // sure that playback does not start by itself.
    EXPECT_TRUE(waitFor([&] { return mpvDouble(control(), "time-pos") < 0.05; }));
    QTest::qWait(300);
    EXPECT_TRUE(mpvFlag(control(), "pause"));
    EXPECT_LT(mpvDouble(control(), "time-pos"), 0.05);

    control().Play();
    EXPECT_EQ(control().playState(), MediaPlayerControl::Playing);
    // The log is not cleared in this test, so the end reached after opening counts as the first.
    ASSERT_TRUE(waitFor([&] { return log().count(QStringLiteral("play:2>0")) == 2; }));

    // Play at the end itself also starts from the beginning.
    control().Play();
    // This time nothing has moved the position back, so Play has to do the rewind itself.
    EXPECT_EQ(control().playState(), MediaPlayerControl::Playing);
    EXPECT_TRUE(waitFor([&] { return mpvDouble(control(), "time-pos") < 1.0; }));
    EXPECT_TRUE(waitFor([&] { return log().count(QStringLiteral("play:2>0")) == 3; }));
}

// --- Files that do not play -----------------------------------------------------------------------

TEST_F(MediaPlayerControlTest, UndecodableVideoReportsTheCodecTrailAndPlaysTheSound)
{
    open(QStringLiteral("undecodable.avi"));
    // At least four, not exactly four: the trail may grow further as the file opens for its sound,
    // so only its beginning is compared.
    ASSERT_TRUE(waitFor([&] { return log().readyTrail().size() >= 4; }));
    EXPECT_EQ(log().readyTrail().left(4), QStringLiteral("0104"));

    // The sound plays on, as an open file without picture.
    ASSERT_TRUE(waitFor([&] { return control().CurrentPosition() > 0.5; }));
    EXPECT_EQ(log().count(QStringLiteral("open")), 1);
    EXPECT_EQ(control().openState(), kOpen);
    // A width of 0 on an open file is how a host can tell that there is sound but no picture.
    EXPECT_EQ(control().ImageSourceWidth(), 0);
    EXPECT_NEAR(control().Duration(), 2.0, 0.2);
    EXPECT_TRUE(waitFor([&] { return log().count(QStringLiteral("play:2>0")) == 1; }));
}

class UnopenableFileTest : public MediaPlayerControlTest, public ::testing::WithParamInterface<const char*>
{};

TEST_P(UnopenableFileTest, NeverCompletesTheOpenNorEnds)
{
    open(QLatin1String(GetParam()));
    // The trail goes from 0 to 1 and back to 0, and must stop there. The wait after it catches
    // anything reported late.
    ASSERT_TRUE(waitFor([&] { return log().readyTrail() == QLatin1String("010"); }))
        << log().events().join(u' ').toStdString();
    QTest::qWait(300);
    EXPECT_EQ(log().count(QStringLiteral("open")), 0);
    EXPECT_EQ(log().count(QStringLiteral("stream")), 0);
    EXPECT_TRUE(log().events().filter(QStringLiteral("play:")).isEmpty());
    EXPECT_EQ(control().openState(), MediaPlayerControl::Closed);
    EXPECT_EQ(control().playState(), MediaPlayerControl::Stopped);
    // The name survives the failed open, although the state is Closed again.
    EXPECT_EQ(control().FileName(), Media::instance().path(QLatin1String(GetParam())));

    control().Play();
    EXPECT_EQ(control().playState(), MediaPlayerControl::Stopped);
}

INSTANTIATE_TEST_SUITE_P(Files, UnopenableFileTest, ::testing::Values("missing.avi", "notes.avi"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Keeps the part before the dot, "missing" or "notes", since a dot is
                             // not allowed in a test name.
                             return std::string(info.param).substr(0, std::string(info.param).find('.'));
                         });

// --- Sound ----------------------------------------------------------------------------------------

TEST_F(MediaPlayerControlTest, VolumeMapsLinearlyToTheLoudnessAndMuteIsMpvMute)
{
    // The volume runs from -10000 to 0 and the percentage is (volume + 10000) / 100, so -2500
    // gives 75. Values outside are clamped before they are stored: -12000 becomes -10000 and 0
    // percent, 300 becomes 0 and 100 percent.
    const struct
    {
        int volume;
        int stored;
        double percent;
    } cases[] = {
        {0, 0, 100},        {-5000, -5000, 50},  {-10000, -10000, 0},
        {-2500, -2500, 75}, {-12000, -10000, 0}, {300, 0, 100},
    };
    for (const auto& c : cases) {
        control().setVolume(c.volume);
        EXPECT_EQ(control().Volume(), c.stored) << c.volume;
        // Comparing doubles exactly works here because every percentage in the table is a whole
        // number.
        EXPECT_TRUE(waitFor([&] { return mpvDouble(control(), "volume") == c.percent; }))
            << c.volume << " gave " << mpvDouble(control(), "volume");
    }

    control().setMute(true);
    EXPECT_TRUE(control().Mute());
    EXPECT_TRUE(waitFor([&] { return mpvFlag(control(), "mute"); }));
    control().setMute(false);
    EXPECT_FALSE(control().Mute());
    EXPECT_TRUE(waitFor([&] { return !mpvFlag(control(), "mute"); }));
}

// --- Mouse ----------------------------------------------------------------------------------------

TEST_F(MediaPlayerControlTest, MouseReleaseAndDoubleClickAreReported)
{
    // Large enough for the points clicked below to lie inside the control.
    control().resize(200, 100);
    QSignalSpy released(&control(), &MediaPlayerControl::MouseUp);
    QSignalSpy doubleClicked(&control(), &MediaPlayerControl::DblClick);

    // A release without a press before it: the control must report it on its own, with button,
    // modifiers and position in that order.
    QTest::mouseRelease(&control(), Qt::RightButton, Qt::ShiftModifier, QPoint(30, 40));
    ASSERT_EQ(released.count(), 1);
    EXPECT_EQ(released[0][0].value<Qt::MouseButton>(), Qt::RightButton);
    EXPECT_EQ(released[0][1].value<Qt::KeyboardModifiers>(), Qt::ShiftModifier);
    EXPECT_EQ(released[0][2].toInt(), 30);
    EXPECT_EQ(released[0][3].toInt(), 40);

    QTest::mouseDClick(&control(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(doubleClicked.count(), 1);
}

// --- Pictures -------------------------------------------------------------------------------------

TEST(MediaPlayerControlViewTest, ShowsPicturesAcrossTheFullWidthCentred)
{
    // This test does not use the fixture, so it has to check the media files and set the null
    // audio output itself.
    ASSERT_TRUE(Media::instance().ok()) << Media::instance().error().toStdString();
    MediaPlayerControl control;
    control.player().setProperty("ao", QStringLiteral("null"));
    control.setBackgroundColor(Qt::darkBlue);
    // The view comes with the player's core, which the first medium starts.
    EXPECT_EQ(control.view(), nullptr);
    control.resize(640, 600);
    control.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&control));

    control.setFileName(Media::instance().path(QStringLiteral("clip.mp4")));
    control.Open();
    ASSERT_TRUE(waitFor([&] { return control.playState() == MediaPlayerControl::Playing; }));
    // An assertion that ends the test, because everything below goes through this pointer.
    ASSERT_NE(control.view(), nullptr);

    // 320 x 240 across 640 pixels is 480 high, centred in 600.
    EXPECT_EQ(control.view()->geometry(), QRect(0, 60, 640, 480));
    control.resize(640, 240);
    // The width alone decides the scale. The picture stays 480 high in a control of 240, so its
    // top is at (240 - 480) / 2 = -120 and as much is cut off below.
    EXPECT_EQ(control.view()->geometry(), QRect(0, -120, 640, 480));

    // A real frame: not empty and not one flat colour.
    const auto varied = [&] {
        // The frame is null until the view has drawn one; that counts as not yet, and waitFor asks
        // again.
        const QImage frame = control.view()->lastFrame();
        if (frame.isNull())
            return false;
        const QRgb first = frame.pixel(0, 0);
        // Comparing every seventh pixel each way with the first is enough to find a second colour
        // in the test picture, and keeps the repeated checks short.
        for (int y = 0; y < frame.height(); y += 7) {
            for (int x = 0; x < frame.width(); x += 7) {
                if (frame.pixel(x, y) != first)
                    return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(waitFor(varied));

    // The picture lets the mouse through to the control, in the control's coordinates.
    QSignalSpy released(&control, &MediaPlayerControl::MouseUp);
    QTest::mouseRelease(control.view(), Qt::MiddleButton, {}, QPoint(10, 200));
    ASSERT_EQ(released.count(), 1);
    EXPECT_EQ(released[0][0].value<Qt::MouseButton>(), Qt::MiddleButton);
    // The view still begins 120 pixels above the control, so its point (10, 200) is (10, 80) in
    // the control. Unconverted coordinates would show up in y, as x is the same in both.
    const QPoint inControl = control.view()->mapTo(&control, QPoint(10, 200));
    EXPECT_EQ(released[0][2].toInt(), inControl.x());
    EXPECT_EQ(released[0][3].toInt(), inControl.y());
}

} // namespace
