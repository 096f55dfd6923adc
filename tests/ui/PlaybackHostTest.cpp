// The main window driving the real engines (headless): opening, the FLV movie's events, the end
// rules, transport and media input.
#include "NoticeText.h"
#include "FlashPlayerControl.h"
#include "FlvCheckDialog.h"
#include "FlvEngine.h"
#include "ImageButton.h"
#include "MediaExtensions.h"
#include "MediaPlayerControl.h"
#include "PlaybackMedia.h"
#include "PlaybackSession.h"
#include "ShellFixture.h"
#include "TimeFormat.h"
#include "VideoNotice.h"
#include "VideoPlacement.h"
#include "WebSite.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QSlider>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

using namespace tavimo;
using tavimo::test::Clip;
using tavimo::test::TestMedia;
using tavimo::test::waitUntil;

namespace {

// Runs the main window against the real playback engines and judges it by what a user would
// notice: which button of a pair shows, label texts, message boxes, opened web pages and the
// stored settings. Input goes in through named actions, popup menu entries, mouse events or the
// FLV movie's command handler, and the answers come back through the shared log and page list.
// Engine news arrives by the event loop, so results that depend on it are polled with waitUntil,
// while direct effects are checked at once. Where a test closes and starts the window again, child
// pointers taken before belong to the old window and must be looked up anew.
class PlaybackHostTest : public ShellFixture
{
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        start();
        finish(); // past the first run
        // Emptied before the second start and not after it, so a message raised by that start
        // would still fail the tests that expect an empty log.
        answers.log.clear();
        start();
    }
    void TearDown() override
    {
        // Closes the window only if there is one, and does so before the base fixture takes down
        // what the window was running on.
        if (form)
            finish();
        ShellFixture::TearDown();
    }

    // Tells whether the button with this name ending is showing. It asks isHidden() and not
    // isVisible(), because most tests never show the window, and a child of an unshown window is
    // never visible to Qt. The key must name an existing button, as the lookup is not checked for
    // null.
    bool visible(const char* key) const
    {
        return !form->findChild<ImageButton*>(QStringLiteral("PNGButton") + QLatin1String(key))->isHidden();
    }
    QSlider* seekBar() const { return form->findChild<QSlider*>(QStringLiteral("spSkinScrollBarSeek")); }
    // Reads the text of a label by its object name, which must exist in the window.
    QString label(const char* name) const { return form->findChild<QLabel*>(QLatin1String(name))->text(); }
    void trigger(const char* name) { form->action(QLatin1String(name))->trigger(); }
    // Looks for a message box whose text begins with the given words, anywhere in the log. An
    // earlier box still counts, so a test clears the log first when it wants to know about a new
    // one.
    bool messageShown(const char* start) const
    {
        return std::any_of(answers.log.cbegin(), answers.log.cend(), [&](const QString& line) {
            return line.startsWith(QStringLiteral("message:") + QLatin1String(start));
        });
    }
    // Brings repeat into a known state whatever the settings held. The visible ToggleRepeat button
    // means repeat is on, and the action only flips it, so it is triggered just when the two
    // differ.
    void setRepeat(bool on)
    {
        if (visible("ToggleRepeat") != on)
            trigger("ActionRepeatONRepatOFF");
    }
};

TEST_F(PlaybackHostTest, FlvPlaysWithItsMetadataAndStopsAtTheEnd)
{
    // The path is checked first, since an empty one would make the later failures look like
    // playback faults.
    const QString clip = TestMedia::instance().path(Clip::SparkMp3);
    ASSERT_FALSE(clip.isEmpty());
    // With repeat on, the clip would start again and the Play button waited for at the end would
    // not appear.
    setRepeat(false);
    form->OpenMedia(clip, false);
    // The engine, title and buttons are settled within OpenMedia itself, so these checks need no
    // waiting.
    EXPECT_TRUE(form->flashActive());
    EXPECT_TRUE(form->mediaPlayer()->isHidden());
    EXPECT_EQ(form->session().flvSource(), clip);
    EXPECT_EQ(form->windowTitle(), mediaDisplayName(clip));
    EXPECT_TRUE(visible("Pause"));
    EXPECT_FALSE(form->session().fromPlaylist());

    // Duration, width and height are separate reports from the movie, so all three are waited for
    // before any is compared.
    ASSERT_TRUE(waitUntil([&] {
        return form->session().duration() > 0 && form->session().videoSize().width() > 0 &&
               form->session().videoSize().height() > 0;
    }));
    EXPECT_NEAR(form->session().duration(), 3.0, 0.2);
    EXPECT_EQ(form->session().videoSize().width(), 320);
    EXPECT_EQ(form->session().videoSize().height(), 240);
    // The bar counts whole seconds and the fraction is cut off, so a duration of 3.05 gives a
    // maximum of 3. It is compared with the session's own value because the clip may be slightly
    // longer or shorter than 3 seconds.
    EXPECT_EQ(seekBar()->maximum(), int(form->session().duration()));
    EXPECT_EQ(label("spSkinShadowLabelTotalTime"), FormatTime(seekBar()->maximum()));
    EXPECT_TRUE(form->session().metadataLines().contains(QStringLiteral("width=320")));

    // The end without repeat: stop, that is paused at 0 with Play showing.
    ASSERT_TRUE(waitUntil([&] { return visible("Play"); }, 30000));
    EXPECT_FALSE(visible("Pause"));
    // The buttons swap before the engine has gone back to the start, so the position gets a wait
    // of its own.
    ASSERT_TRUE(waitUntil([&] { return form->GetPlaybackPosition() < 0.5; }));
}

TEST_F(PlaybackHostTest, FlvWithRepeatPlaysAgain)
{
    const QString clip = TestMedia::instance().path(Clip::H264Aac);
    setRepeat(true);
    form->OpenMedia(clip, false);
    // Playback has to be seen beyond 2.0 first. A position below 1.5 after that can only mean it
    // went back, where without this step the first seconds of the first pass would satisfy the
    // next wait.
    ASSERT_TRUE(waitUntil([&] { return form->GetPlaybackPosition() > 2.0; }, 30000));
    // Past the end it starts over, still showing Pause.
    ASSERT_TRUE(waitUntil(
        [&] { return form->GetPlaybackPosition() > 0.1 && form->GetPlaybackPosition() < 1.5; }, 30000));
    // Together with the lower bound of 0.1 above, which a clip resting at 0 would not reach, this
    // tells a restart from a stop.
    EXPECT_TRUE(visible("Pause"));
}

TEST_F(PlaybackHostTest, MetadataGuardsAndStatusCodes)
{
    // No movie is loaded; the FLV engine is only made current so that the commands sent below by
    // hand are taken as its own.
    form->session().activateEngine(tavimo::EngineKind::Flv);
    // The reports are sent in this order on purpose. Duration goes 0, 10.025, 20 and ends at
    // 10.025; width goes 426.5, which counts as 0, then 640 and ends at 640; height takes 360 and
    // ignores 480. The command names must keep the spelling used here, as that is what the handler
    // recognises.
    const std::pair<const char*, const char*> events[] = {
        {"netstream.onmetamata.duration", "0"},        // 0 leaves Duration open
        {" NetStream.onMetaMata.Duration ", "10.025"}, // mixed case and blanks
        {"netstream.onmetamata.duration", "20"},       // later reports change nothing
        {"netstream.onmetamata.width", "426.5"},       // not a whole number: 0
        {"netstream.onmetamata.width", "640"},         {"netstream.onmetamata.height", "360"},
        {"netstream.onmetamata.height", "480"},        {"netstream.onmetamata.Encoder", "Lavf59"},
        {"netstream.onmetamata.encoder", "LAVF59"}, // the same line without regard to case
    };
    for (const auto& [command, args] : events)
        form->FlashPlayerControlFLVPlayerFSCommand(QLatin1String(command), QLatin1String(args));
    // The session takes the engine's news from the event loop.
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(form->session().duration(), 10.025);
    // The maximum is the duration without its fraction, so 10.025 becomes 10 and the total time
    // reads 00:00:10.
    EXPECT_EQ(seekBar()->maximum(), 10);
    EXPECT_EQ(label("spSkinShadowLabelTotalTime"), QStringLiteral("00:00:10"));
    EXPECT_EQ(form->session().videoSize().width(), 640);
    EXPECT_EQ(form->session().videoSize().height(), 360);
    // The list of lines is kept apart from the guarded values: reports that were turned down, such
    // as duration=0 and height=480, are still listed in the order they came. Names appear in lower
    // case and values as sent. The second encoder line is dropped because it differs from the
    // first only in case, and the first spelling stays.
    EXPECT_EQ(form->session().metadataLines(),
              QStringList({"duration=0", "duration=10.025", "duration=20", "width=426.5", "width=640",
                           "height=360", "height=480", "encoder=Lavf59"}));

    // The blanks around the code are part of the test: the value has to be trimmed before it is
    // matched.
    form->FlashPlayerControlFLVPlayerFSCommand(QStringLiteral("netstream.onstatus.code"),
                                               QStringLiteral("  NetStream.Play.StreamNotFound "));
    QCoreApplication::processEvents();
    EXPECT_TRUE(messageShown("Stream not found."));
    form->FlashPlayerControlFLVPlayerFSCommand(QStringLiteral("netstream.onstatus.level"),
                                               QStringLiteral("error"));
    // Still the one entry from the missing stream, so the level report added no box.
    EXPECT_EQ(answers.log.size(), 1) << "levels and other codes do nothing";
}

TEST_F(PlaybackHostTest, UnplayableSourcesAreReported)
{
    form->OpenMedia(TestMedia::instance().path(Clip::Corrupt), false);
    // The file exists and is accepted for opening, and only the engine finds out that it cannot be
    // played, so the message comes later.
    ASSERT_TRUE(waitUntil([&] { return messageShown("Stream not found."); }));
    EXPECT_TRUE(visible("Pause")) << "the transport stays as it was";

    answers.log.clear();
    form->OpenFLVURL(QStringLiteral("not a url"));
    // A malformed address is refused within the call, before any connection is tried, so there is
    // nothing to wait for.
    EXPECT_TRUE(messageShown("Invalid URL please retype"));
    answers.log.clear();
    form->OpenFLVURL(QStringLiteral("   "));
    // An address of blanks alone counts as no input and is dropped without a message.
    EXPECT_TRUE(answers.log.isEmpty());

    // Kept to show that a failed open leaves the current source in place, although the playlist
    // flag has already changed.
    const QString before = form->session().flvSource();
    form->OpenMedia(path(QStringLiteral("missing.flv")), true);
    EXPECT_TRUE(form->session().fromPlaylist()) << "set before anything is checked";
    EXPECT_EQ(form->session().flvSource(), before);
}

TEST_F(PlaybackHostTest, MediaEngineEndRuleAndCodecQuestion)
{
    const QString clip = path(QStringLiteral("clip.avi"));
    QProcess ffmpeg;
    // Makes a two second AVI with picture and tone, which goes to the media engine and not to the
    // FLV one.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-f",
                  "lavfi", "-i", "sine=duration=2", "-c:v", "mpeg4", "-c:a", "libmp3lame", "-shortest",
                  clip});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000));
    // Finishing in time does not mean success, so the exit code is checked as well and ffmpeg's
    // own words go into the failure text.
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();

    setRepeat(false);
    form->OpenMedia(clip, false);
    EXPECT_FALSE(form->flashActive());
    EXPECT_FALSE(form->mediaPlayer()->isHidden());
    // Opening runs in the background. The seek bar reaches 2 only once the length is known, so
    // both conditions are needed before the total time is read.
    ASSERT_TRUE(waitUntil([&] {
        return form->session().mediaEngine().openState() == tavimo::MediaOpenState::Opened &&
               seekBar()->maximum() == 2;
    }));
    EXPECT_EQ(label("spSkinShadowLabelTotalTime"), QStringLiteral("00:00:02"));
    ASSERT_TRUE(waitUntil([&] { return visible("Play"); }, 30000)) << "the end without repeat pauses at 0";
}

TEST_F(PlaybackHostTest, UndecodableVideoRaisesTheCodecQuestionFromTheRealEngine)
{
    // A video no decoder can read: without sound nothing plays and the session says why; with
    // sound the sound plays on. Either way the question comes, and the transport stays as it was.
    const struct
    {
        // The same unreadable video is tried with and without a sound track, since the sound
        // decides whether the session ends in an error or keeps playing.
        bool withSound;
        PlaybackSession::State state;
    } cases[] = {
        {false, PlaybackSession::State::Error},
        {true, PlaybackSession::State::Playing},
    };
    for (const auto& c : cases) {
        const QString name =
            c.withSound ? QStringLiteral("undecodable-sound.avi") : QStringLiteral("undecodable.avi");
        const QString clip = tavimo::test::undecodableAvi(path(name), c.withSound);
        ASSERT_FALSE(clip.isEmpty());
        // The log and the page list are emptied for each case, or the message and page of the
        // first would satisfy the waits of the second.
        answers.log.clear();
        webPages.clear();
        // Yes to the codec question, which is what makes the help page open.
        answers.yesNoAnswers = {true};
        form->OpenMedia(clip, false);
        ASSERT_TRUE(waitUntil([&] { return messageShown("Unable to play this file."); })) << c.withSound;
        // The trail has to be the same in both cases even though the session ends in different
        // states.
        EXPECT_EQ(form->session().mediaEngine().readyStateTrail(), QStringLiteral("0104"));
        ASSERT_TRUE(waitUntil([&] { return form->session().state() == c.state; }))
            << c.withSound << " " << int(form->session().state());
        // With sound the session goes on playing, so only the silent file has an error reason to
        // compare.
        if (!c.withSound) {
            EXPECT_EQ(noticeText(form->session().errorReason()), QStringLiteral("No decoder for this video (AVI)"));
        }
        EXPECT_TRUE(visible("Pause"));
        EXPECT_TRUE(form->URLToOpen.endsWith(QLatin1String("avi-codec.htm")))
            << form->URLToOpen.toStdString();
        // The address is noted as soon as the question is answered, but the page itself opens a
        // little later.
        ASSERT_TRUE(waitUntil([&] { return !webPages.isEmpty(); }));
        EXPECT_EQ(webPages.first(), form->URLToOpen);
    }
}

// A line wider than the video area goes on over more lines, and an address too long for a line
// keeps its start and its end: nothing is cut at the edge.
TEST_F(PlaybackHostTest, ALongNoticeWrapsAndShortensAnAddressInItsMiddle)
{
    QWidget area;
    // Narrow enough that neither the sentence nor the 168 character address fits on one line, so
    // both wrapping and shortening are needed.
    area.resize(320, 240);
    VideoNotice notice(&area);
    area.show();
    const QString address = QStringLiteral("http://streams.example.org/live/") + QString(120, QLatin1Char('x')) +
                            QStringLiteral("/channel-end.flv");
    notice.say(QStringLiteral("Live stream lost, no answer for 2 minutes: ") + address);
    EXPECT_LE(notice.geometry().right(), area.width());
    EXPECT_GE(notice.geometry().left(), 0);
    EXPECT_GT(notice.height(), notice.fontMetrics().height() * 2) << "more than one line";
    EXPECT_TRUE(notice.text().startsWith(QStringLiteral("Live stream lost, no answer for 2 minutes: http://")))
        << notice.text().toStdString();
    EXPECT_TRUE(notice.text().endsWith(QStringLiteral("end.flv"))) << notice.text().toStdString();
    // The ellipsis character marks the place in the middle where the address was cut.
    EXPECT_TRUE(notice.text().contains(QChar(0x2026)));
    // fullText() keeps the line as it was given while text() holds what was fitted into the area.
    // Here that is 43 characters of sentence plus 168 of address, 211 in all.
    EXPECT_EQ(notice.fullText().size(), 43 + address.size());
    // Room again: the whole line.
    area.resize(4000, 240);
    QCoreApplication::processEvents();
    EXPECT_EQ(notice.text(), notice.fullText());
}

TEST_F(PlaybackHostTest, TheVideoAreaSaysWhatFailedUntilTheNextOpen)
{
    // No file is added to this server, so the address below is answered with a 404.
    tavimo::test::HttpFileServer server;
    QTcpServer closed;
    // Port 0 lets the system pick a free port. Its number is read while the server still listens,
    // and closing it afterwards leaves an address where connections are refused.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QString refused = QStringLiteral("http://127.0.0.1:%1/clip.flv").arg(closed.serverPort());
    closed.close();
    const QString missingAddress = server.url(QStringLiteral("/gone.flv"));
    const QString notes = path(QStringLiteral("notes.txt"));
    {
        QFile file(notes);
        // The file has to exist, even empty, or the notice would speak of a missing file and not
        // of its type.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString undecodable = tavimo::test::undecodableAvi(path(QStringLiteral("undecodable.avi")), false);
    ASSERT_FALSE(undecodable.isEmpty());
    // A folder with a video file's ending, so the name alone does not give it away.
    const QString folder = path(QStringLiteral("holiday.flv"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The notice names only as much as helps: the bare file name for a local file, the whole
    // address for an HTTP error and just the host for a refused connection. The three sources
    // turned down before an engine sees them show no box, so their message is null.
    const struct
    {
        QString source;
        bool address;
        QString line;
        const char* message; // the box the window shows as well, or none
    } cases[] = {
        {path(QStringLiteral("nowhere/clip.flv")), false, QStringLiteral("File not found: clip.flv"),
         nullptr},
        {notes, false, QStringLiteral("Unsupported file type: notes.txt"), nullptr},
        {folder, false, QStringLiteral("holiday.flv is a folder, not a file"), nullptr},
        {missingAddress, true, QStringLiteral("HTTP 404 Not Found: ") + missingAddress, "Stream not found."},
        {refused, true, QStringLiteral("Connection refused: 127.0.0.1"), "Stream not found."},
        {undecodable, false, QStringLiteral("No decoder for this video (AVI)"), "Unable to play this file."},
    };
    const VideoNotice& notice = form->videoNotice();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        answers.log.clear();
        // No to the codec question that the undecodable file raises, so that no help page opens.
        answers.yesNoAnswers = {false};
        if (c.address)
            form->OpenFLVURL(c.source);
        else
            form->OpenMedia(c.source, false);
        // The full line is compared because the shown text may have been shortened to fit the
        // area.
        ASSERT_TRUE(waitUntil([&] { return notice.fullText() == c.line; })) << notice.fullText().toStdString();
        EXPECT_FALSE(notice.isHidden());
        // The box can come after the notice and is waited for. Where none is expected, the log
        // must still be empty once the notice has appeared.
        if (c.message)
            EXPECT_TRUE(waitUntil([&] { return messageShown(c.message); }));
        else
            EXPECT_TRUE(answers.log.isEmpty()) << answers.log.join(QLatin1Char('|')).toStdString();

        // The next open takes the line away.
        form->OpenMedia(TestMedia::instance().path(Clip::SparkMp3), false);
        // The notice goes within the open call, before the new clip has delivered anything.
        EXPECT_TRUE(notice.isHidden());
        EXPECT_TRUE(notice.text().isEmpty());
    }
}

TEST_F(PlaybackHostTest, TransportWithoutMedia)
{
    // Play with nothing opened swaps the buttons without a message.
    EXPECT_TRUE(visible("Play"));
    trigger("ActionPlayPause");
    EXPECT_TRUE(visible("Pause"));
    trigger("ActionStop");
    EXPECT_TRUE(visible("Play"));
    EXPECT_TRUE(answers.log.isEmpty());

    // Volume steps of 10 within 0..100.
    auto* volume = form->findChild<QSlider*>(QStringLiteral("spSkinSliderVolume"));
    // Starting at 95, a full step up would give 105, so the value stops at 100. The step down from
    // there gives 90, which shows that the cut-off part is not remembered.
    volume->setValue(95);
    trigger("ActionVolumeUp");
    EXPECT_EQ(volume->value(), 100);
    EXPECT_EQ(label("spSkinShadowLabelVolume"), QStringLiteral("100 %"));
    trigger("ActionVolumeDown");
    EXPECT_EQ(form->session().volume(), 90);
    // The player control has a scale of its own, on which 90 percent is -1000.
    EXPECT_EQ(form->mediaPlayer()->Volume(), -1000);

    // Mute and repeat swap their buttons and follow with the check marks.
    trigger("ActionMuteONMuteOFF");
    EXPECT_TRUE(visible("ToggleMute"));
    EXPECT_TRUE(form->mediaPlayer()->Mute());
    EXPECT_TRUE(form->popupMenu()->findChild<QAction*>(QStringLiteral("MenuItemMute"))->isChecked());
    trigger("ActionMuteONMuteOFF");
    EXPECT_TRUE(visible("Mute"));
    // The starting state of repeat comes from the settings, so the test checks that button and
    // check mark both flip and does not assume either state.
    const bool repeat = visible("ToggleRepeat");
    trigger("ActionRepeatONRepatOFF");
    EXPECT_EQ(visible("ToggleRepeat"), !repeat);
    EXPECT_EQ(form->popupMenu()->findChild<QAction*>(QStringLiteral("MenuItemRepeat"))->isChecked(), !repeat);

    // A click on the time switches to the remaining time, of which there is none with nothing open
    // (not the seek bar's idle range).
    auto* time = form->findChild<QLabel*>(QStringLiteral("spSkinShadowLabelTimeElapsed"));
    // The click changes the display, the tool tip and the stored setting together; the following
    // checks cover all three.
    QTest::mouseClick(time, Qt::LeftButton);
    EXPECT_EQ(label("spSkinShadowLabelTimeElapsed"), QStringLiteral("00:00:00"));
    EXPECT_EQ(time->toolTip(), QStringLiteral("Time Remaining (click to show Elapsed)"));
    EXPECT_FALSE(form->settings().showElapsedTime);
}

TEST_F(PlaybackHostTest, FlvTransportClampsAndStops)
{
    // Flash engine active but nothing loaded: stop does nothing, play asks to open something.
    form->session().activateEngine(tavimo::EngineKind::Flv);
    trigger("ActionStop");
    EXPECT_TRUE(answers.log.isEmpty());
    trigger("ActionPlayPause");
    EXPECT_TRUE(messageShown("FLV not loaded."));

    answers.log.clear();
    form->OpenMedia(TestMedia::instance().path(Clip::SparkMp3), false);
    // The duration has to be known because the seek below is limited by the bar's maximum, and the
    // clip must have moved for the return to the start to mean anything.
    ASSERT_TRUE(
        waitUntil([&] { return form->session().duration() > 0 && form->GetPlaybackPosition() > 0.2; }));
    trigger("ActionStop");
    EXPECT_TRUE(visible("Play"));
    ASSERT_TRUE(waitUntil([&] { return form->GetPlaybackPosition() < 0.05; }));
    // The clip lasts about 3 seconds, so a target of 1000 ends up at the bar's maximum. Playback
    // is stopped here, so a position past 1.5 can only come from the seek.
    form->SeekPlayback(1000); // clamped to the bar's maximum
    ASSERT_TRUE(waitUntil([&] { return form->GetPlaybackPosition() > 1.5; }));
    EXPECT_TRUE(answers.log.isEmpty()) << answers.log.join(QLatin1Char('|')).toStdString();
}

// [ and ] step the speed through the menu's steps within 0.25x..4x, Backspace goes back to normal;
// the speed reaches the next medium, is shown for a moment and is kept for the next run. . and ,
// step a picture while paused.
TEST_F(PlaybackHostTest, SpeedAndFrameStepKeys)
{
    form->OpenMedia(TestMedia::instance().path(Clip::H264Aac), false);
    ASSERT_TRUE(waitUntil([&] { return form->session().duration() > 0 && form->GetPlaybackPosition() > 0.2; }));
    QLabel* line = form->findChild<QLabel*>(QStringLiteral("LabelSpeed"));
    // Returns the name of the first checked entry in the speed menu, or an empty string if none is
    // checked.
    auto checked = [this] {
        const QMenu* menu = form->popupMenu()->findChild<QMenu*>(QStringLiteral("MenuItemSpeed"));
        for (const QAction* item : menu->actions()) {
            if (item->isChecked())
                return item->objectName();
        }
        return QString();
    };
    EXPECT_EQ(checked(), QStringLiteral("MenuItemSpeed100"));
    // The keys themselves are the actions' shortcuts (the main window's test presses them).
    const struct
    {
        const char* action;
        int presses;
        double speed;
    } steps[] = {
        {"ActionSpeedUp", 1, 1.25},    {"ActionSpeedDown", 3, 0.5}, {"ActionSpeedDown", 5, 0.25},
        {"ActionSpeedNormal", 1, 1},   {"ActionSpeedUp", 12, 4},    {"ActionSpeedDown", 3, 1.5},
    };
    // The rows build on one another, as the speed carries over. One step up from 1 gives 1.25 and
    // three down give 0.5; five more stop at the lower limit of 0.25. After a return to normal,
    // twelve up stop at 4, and three down from there give 1.5, the speed the rest of the test
    // relies on.
    for (const auto& step : steps) {
        for (int i = 0; i < step.presses; ++i)
            trigger(step.action);
        EXPECT_DOUBLE_EQ(form->session().speed(), step.speed) << step.action;
        // Menu entries are named by percent, so 1.25 must check MenuItemSpeed125. Rounding keeps a
        // tiny floating-point error from giving the wrong name.
        EXPECT_EQ(checked(), QStringLiteral("MenuItemSpeed%1").arg(qRound(step.speed * 100)));
    }
    EXPECT_FALSE(line->isHidden());
    EXPECT_EQ(line->text(), QStringLiteral("Speed 1.5\u00D7"));
    EXPECT_TRUE(waitUntil([&] { return line->isHidden(); }, 4000));
    // The player really plays at it.
    EXPECT_TRUE(waitUntil([&] { return form->session().mediaEngine().player().speed() == 1.5; }));

    // A picture at a time, forward and back, only while paused.
    form->OpenMedia(TestMedia::instance().path(Clip::SparkMp3), false);
    ASSERT_TRUE(waitUntil([&] { return form->GetPlaybackPosition() > 0.5; }));
    // This clip was opened after the speed was set, so its player must have been given the speed
    // without another key press.
    EXPECT_TRUE(waitUntil([&] { return form->session().flvEngine().player().speed() == 1.5; }));
    trigger("ActionPlayPause");
    ASSERT_TRUE(waitUntil([&] { return form->session().state() == PlaybackSession::State::Paused; }));
    // The position may still move a little after the state says paused. The wait lets it settle,
    // so that the value read next is a steady base for the comparison.
    QTest::qWait(300);
    const double paused = form->GetPlaybackPosition();
    trigger("ActionFrameForward");
    // A step is small but not zero: more than 0.01 and less than 0.2 seconds tells a single
    // picture from both no movement and an ordinary seek.
    ASSERT_TRUE(waitUntil([&] { return form->GetPlaybackPosition() > paused + 0.01; }));
    const double stepped = form->GetPlaybackPosition();
    EXPECT_LT(stepped, paused + 0.2) << "one picture, not a jump";
    trigger("ActionFrameBack");
    EXPECT_TRUE(waitUntil([&] { return form->GetPlaybackPosition() < stepped - 0.01; }));
    EXPECT_EQ(form->session().state(), PlaybackSession::State::Paused);

    finish();
    // Read after the window has closed. The speed is stored as a whole percentage, so 1.5 becomes
    // 150.
    EXPECT_EQ(storedConfiguration().readInteger("general", "CFG_Speed", 0), 150);
    start();
    EXPECT_DOUBLE_EQ(form->session().speed(), 1.5);
    // The label is looked up again because the earlier pointer belonged to the closed window.
    // Restoring the speed must not announce it.
    EXPECT_TRUE(form->findChild<QLabel*>(QStringLiteral("LabelSpeed"))->isHidden());
}

TEST_F(PlaybackHostTest, OpenDialogRemembersItsFolder)
{
    const QString clip = TestMedia::instance().path(Clip::SparkMp3);
    // An empty answer stands for a cancelled dialog, after which no folder may be stored.
    answers.openFileAnswer = QString();
    trigger("ActionOpenFile");
    EXPECT_EQ(answers.openFileFilters.first().left(13), QStringLiteral("Video files ("));
    EXPECT_EQ(answers.openFileFilters.last(), QStringLiteral("All files (*.*)"));
    EXPECT_FALSE(data->configuration().hasKey("general", "spSkinOpenDialog1.InitialDir"));

    answers.openFileAnswer = clip;
    trigger("ActionOpenFile");
    EXPECT_EQ(form->session().flvSource(), clip);
    EXPECT_EQ(
        QString::fromUtf8(data->configuration().readString("general", "spSkinOpenDialog1.InitialDir", "")),
        QFileInfo(clip).absolutePath());
    // A further open is needed to see the effect, since the folder stored by the last choice is
    // used only when the dialog next starts.
    trigger("ActionOpenFile");
    EXPECT_EQ(answers.openFileStartFolder, QFileInfo(clip).absolutePath());
}

TEST_F(PlaybackHostTest, HeldRewindRepeatsAfterASecondThenEveryTenth)
{
    auto* rewind = form->findChild<ImageButton*>(QStringLiteral("PNGButtonRewind"));
    auto* repeat = form->findChild<QTimer*>(QStringLiteral("TimerRewind"));
    // Press and release are sent separately, because the repeat runs only while the button is
    // held.
    QTest::mousePress(rewind, Qt::LeftButton);
    EXPECT_TRUE(repeat->isActive());
    EXPECT_EQ(repeat->interval(), 1000);
    // The interval changes when the timer first fires, so the change shows that the first second
    // has passed and faster repeating has begun.
    ASSERT_TRUE(waitUntil([&] { return repeat->interval() == 100; }, 5000))
        << "the first repeat switches to 100 ms";
    QTest::mouseRelease(rewind, Qt::LeftButton);
    EXPECT_FALSE(repeat->isActive());
}

TEST_F(PlaybackHostTest, WindowSizeFollowsTheVideo)
{
    // Shown because the panel gets its real size from the window's layout, which is also why its
    // sizes are waited for.
    form->show();
    auto* area = form->findChild<QWidget*>(QStringLiteral("spSkinPanelPlayer"));
    // Nothing loaded in the media engine: the 320 x 240 fallback, without a message.
    trigger("Action2XSize");
    ASSERT_TRUE(waitUntil([&] { return area->size() == QSize(640, 480); }, 5000))
        << area->width() << "x" << area->height();
    trigger("ActionOriginalSize");
    ASSERT_TRUE(waitUntil([&] { return area->size() == QSize(320, 240); }, 5000));
    EXPECT_TRUE(answers.log.isEmpty());

    // A zoom step of 10 on a 4:3 picture: 10 pixels higher, 13 wider.
    const QSize before = form->size();
    trigger("ActionIncreaseZoom");
    // The width follows the picture's shape: 10 * 4 / 3 is 13.3, cut to 13.
    EXPECT_EQ(form->size(), before + QSize(13, 10));

    // The FLV engine without an FLV: the message, and the size stays.
    form->session().activateEngine(tavimo::EngineKind::Flv);
    const QSize kept = form->size();
    // Unlike the media engine, the FLV engine has no fallback size, so the same action reports the
    // problem and leaves the window alone.
    trigger("ActionOriginalSize");
    EXPECT_TRUE(messageShown("FLV not loaded."));
    EXPECT_EQ(form->size(), kept);
}

TEST_F(PlaybackHostTest, MediaInformation)
{
    // Nothing opened: the media engine's empty values.
    trigger("ActionFLVInfo");
    ASSERT_EQ(answers.log.size(), 1);
    EXPECT_EQ(answers.log.first(),
              QStringLiteral("message:MEDIA PATH = \rheight = 0\rwidth = 0\rduration = 00:00:00\r"));

    // An FLV with metadata: its address and the reported lines, no question.
    answers.log.clear();
    const QString clip = TestMedia::instance().path(Clip::SparkMp3);
    form->OpenMedia(clip, false);
    // Without this wait the information could be asked for before the movie has reported, which
    // would lead to the question about missing metadata.
    ASSERT_TRUE(waitUntil([&] {
        return form->session().duration() > 0 && form->session().videoSize().width() > 0 &&
               form->session().videoSize().height() > 0;
    }));
    trigger("ActionFLVInfo");
    ASSERT_EQ(answers.log.size(), 1);
    const QString flvInfo = answers.log.first();
    EXPECT_TRUE(flvInfo.startsWith(QStringLiteral("message:FLV URL = ") + clip + QStringLiteral("\r")));
    // The order of the metadata is not fixed. If width comes first it follows the address line's
    // \r, otherwise it follows the \n that ends another metadata line.
    EXPECT_TRUE(flvInfo.contains(QStringLiteral("\rwidth=320\r\n")) ||
                flvInfo.contains(QStringLiteral("\nwidth=320\r\n")));
    EXPECT_TRUE(flvInfo.endsWith(QStringLiteral("\r\n")));

    // An FLV without metadata: the first line only, then the question and its help page.
    answers.log.clear();
    answers.yesNoAnswers = {true};
    const QString bare = TestMedia::instance().path(Clip::NoMetadata);
    form->OpenMedia(bare, false);
    // This clip will report nothing that could be waited for, so the test simply gives it time to
    // load.
    tavimo::test::spin(500);
    trigger("ActionFLVInfo");
    ASSERT_EQ(answers.log.size(), 2);
    EXPECT_EQ(answers.log[0], QStringLiteral("message:FLV URL = ") + bare + QStringLiteral("\r"));
    EXPECT_TRUE(answers.log[1].startsWith(QStringLiteral("message:Error!!! Incorrect MetaData.")));
    ASSERT_FALSE(webPages.isEmpty());
    // The yes given above opened the page. The last entry is taken because the list is not emptied
    // in this test.
    EXPECT_TRUE(webPages.last().endsWith(QLatin1String("flv-meta-data-error.htm")));
}

TEST_F(PlaybackHostTest, WebLinks)
{
    const std::pair<const char*, const char*> pages[] = {
        {"ActionHelp", "tavimo-features.htm"},
        {"ActionWishList", "tavimo-wish-list.htm"},
        {"ActionNewsletterSubscription", "newsletter-subscription.htm"},
        {"ActionContact", "contact.htm"},
        {"ActionFLVConverter", "flv-converter.htm"},
        {"ActionFLVDownload", "download-flv.htm"},
        {"ActionFLVEncoder", "flv-encoder.htm"},
        {"ActionFLVLinks", "flv-links.htm"},
    };
    for (const auto& [name, page] : pages) {
        webPages.clear();
        trigger(name);
        // These actions open their page directly, so exactly one entry must be there as soon as
        // the action returns.
        ASSERT_EQ(webPages.size(), 1) << name;
        EXPECT_EQ(webPages.first(), tavimo::productPage(QLatin1String(page))) << name;
    }
    EXPECT_TRUE(answers.log.isEmpty());

    webPages.clear();
    form->popupMenu()->findChild<QAction*>(QStringLiteral("MenuItemVideoTools"))->trigger();
    EXPECT_EQ(form->URLToOpen, tavimo::videoToolsAddress());
    // The video tools entry takes another way: it notes the address and starts a timer, and the
    // page opens when that fires. The address is therefore checked at once and the page only after
    // a wait.
    EXPECT_TRUE(form->findChild<QTimer*>(QStringLiteral("TimerOpenURLAndMinimize"))->isActive());
    ASSERT_TRUE(waitUntil([&] { return !webPages.isEmpty(); }));
    EXPECT_EQ(webPages.first(), tavimo::videoToolsAddress());
}

TEST_F(PlaybackHostTest, FlvViewKeepsItsShape)
{
    form->session().activateEngine(tavimo::EngineKind::Flv);
    auto* area = form->findChild<QWidget*>(QStringLiteral("spSkinPanelPlayer"));
    // The view can keep a shape only once both sides are known, so width and height are both
    // reported before the events are processed.
    form->FlashPlayerControlFLVPlayerFSCommand(QStringLiteral("netstream.onmetamata.width"),
                                               QStringLiteral("640"));
    form->FlashPlayerControlFLVPlayerFSCommand(QStringLiteral("netstream.onmetamata.height"),
                                               QStringLiteral("360"));
    QCoreApplication::processEvents();
    // The expected place comes from the same function the window uses, so this checks that the
    // window passes on the reported size and the keep-shape setting, not the arithmetic itself.
    EXPECT_EQ(form->flashControl()->geometry(), placeFlvView(area->size(), 640, 360, true));
    trigger("ActionPreserveAspectRatioONOFF");
    EXPECT_EQ(form->flashControl()->geometry(), QRect(QPoint(0, 0), area->size()));
}

} // namespace

namespace {

TEST_F(PlaybackHostTest, CheckAndRepairIsOfferedForALocalFlvOnly)
{
    QAction* entry = form->popupMenu()->findChild<QAction*>(QStringLiteral("MenuItemCheckRepairFLV"));
    QAction* saveAsMp4 = form->popupMenu()->findChild<QAction*>(QStringLiteral("MenuItemSaveAsMp4"));
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(saveAsMp4, nullptr);
    // The entries are brought up to date when the menu is about to show, so the signal is sent by
    // hand before they are read. The two entries must agree at every call.
    auto offered = [&] {
        emit form->popupMenu()->aboutToShow();
        EXPECT_EQ(saveAsMp4->isEnabled(), entry->isEnabled()) << "Save as MP4 goes with the check";
        return entry->isEnabled();
    };
    EXPECT_FALSE(offered()) << "nothing open";

    const QString clip = TestMedia::instance().path(Clip::SparkMp3);
    form->OpenMedia(clip, false);
    EXPECT_TRUE(offered());
    entry->trigger();
    auto* window = form->findChild<tavimo::FlvCheckDialog*>();
    ASSERT_NE(window, nullptr);
    // The check runs on after the window opens, and its result is complete only when the window is
    // no longer busy.
    ASSERT_TRUE(waitUntil([&] { return !window->isBusy(); }, 30000));
    EXPECT_GT(window->scan().keyframes.size(), 0u);
    window->close();

    // Nothing needs to answer at this address, since the entry depends on the kind of source and
    // not on whether it plays.
    form->OpenFLVURL(QStringLiteral("http://127.0.0.1:9/clip.flv"));
    EXPECT_FALSE(offered()) << "an address is no local file";
}

} // namespace

namespace {

TEST_F(PlaybackHostTest, ALongMediumResumesWithALineAndTheSeekBarShowsItsPictures)
{
    const QString clip = appDir() + QStringLiteral("long.avi");
    QProcess ffmpeg;
    // Twenty minutes at one tiny picture a second, which is quick to make yet long enough to be
    // resumed. With a key picture every 5 frames, a seek finds one within 5 seconds.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=1:duration=1200", "-c:v",
                  "mpeg4", "-g", "5", clip});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
    form->show();
    form->OpenMedia(clip, false);
    ASSERT_TRUE(waitUntil([&] {
        return form->session().state() == PlaybackSession::State::Playing && seekBar()->maximum() > 1190;
    }));

    // Hovering the middle of the bar: a picture with its time, in the skin's colours.
    auto hover = [&](int x) {
        QMouseEvent move(QEvent::MouseMove, QPointF(x, seekBar()->height() / 2),
                         seekBar()->mapToGlobal(QPointF(x, 5)), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(seekBar(), &move);
    };
    hover(seekBar()->width() / 2);
    QWidget* preview = form->seekPreview();
    auto* picture = preview->findChild<QLabel*>(QStringLiteral("LabelSeekPreviewPicture"));
    // The preview and its picture are waited for together, as the picture has to be decoded first.
    ASSERT_TRUE(waitUntil([&] { return preview->isVisible() && !picture->pixmap().isNull(); }));
    const QStringList hms =
        preview->findChild<QLabel*>(QStringLiteral("LabelSeekPreviewTime"))->text().split(QLatin1Char(':'));
    ASSERT_EQ(hms.size(), 3);
    // Turns the shown time back into seconds, so 00:10:00 gives 600. The middle of a 1200 second
    // bar should be there, with 60 seconds allowed for the bar's margins and rounding.
    const int shown = hms[0].toInt() * 3600 + hms[1].toInt() * 60 + hms[2].toInt();
    EXPECT_NEAR(shown, 600, 60);
    EXPECT_EQ(preview->palette().color(QPalette::Window),
              form->controlPanel()->palette().color(QPalette::Window));
    // The panel hiding (as in full screen) takes the picture with it.
    form->controlPanel()->hide();
    EXPECT_FALSE(preview->isVisible());
    form->controlPanel()->show();
    // Hovering again once the panel is back shows that hiding it did not switch the preview off
    // for good.
    hover(seekBar()->width() / 4);
    EXPECT_TRUE(preview->isVisible());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(seekBar(), &leave);
    EXPECT_FALSE(preview->isVisible());
    // Turned off in the popup menu: no picture.
    form->popupMenu()->findChild<QAction*>(QStringLiteral("MenuItemSeekPreview"))->trigger();
    hover(seekBar()->width() / 3);
    EXPECT_FALSE(preview->isVisible());
    EXPECT_FALSE(form->settings().seekPreview);

    // Left in the middle, the window closes; the next run continues there and says so.
    form->session().seek(600);
    // The window must not close before the seek has taken effect, or an earlier position would be
    // remembered.
    ASSERT_TRUE(waitUntil([&] { return form->session().position() >= 599; }));
    finish();
    start();
    form->show();
    form->OpenMedia(clip, false);
    auto* line = form->findChild<QLabel*>(QStringLiteral("LabelResumed"));
    ASSERT_TRUE(waitUntil([&] { return line->isVisible(); }));
    // The last digit is left open because playback runs on between the seek and the closing, so a
    // time from 00:10:00 to 00:10:09 is accepted.
    EXPECT_TRUE(line->text().startsWith(QStringLiteral("Resumed at 00:10:0"))) << line->text().toStdString();
    EXPECT_GE(form->session().position(), 599);
    // Stop forgets it: the run after starts at the beginning.
    trigger("ActionStop");
    EXPECT_FALSE(line->isVisible());
}

TEST_F(PlaybackHostTest, AnAddressIsPreviewedOnlyFromAServerThatTakesRanges)
{
    const QString clip = appDir() + QStringLiteral("long.flv");
    QProcess ffmpeg;
    // Long enough for the bar to have distant places to hover, with a keyframe index written into
    // the metadata that tells where in the file each time lies.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=1:duration=1200", "-c:v",
                  "flv1", "-g", "5", "-flvflags", "add_keyframe_index", clip});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
    form->show();
    auto hover = [&](int x) {
        QMouseEvent move(QEvent::MouseMove, QPointF(x, seekBar()->height() / 2),
                         seekBar()->mapToGlobal(QPointF(x, 5)), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(seekBar(), &move);
    };
    QWidget* preview = form->seekPreview();
    auto* picture = preview->findChild<QLabel*>(QStringLiteral("LabelSeekPreviewPicture"));
    auto* time = preview->findChild<QLabel*>(QStringLiteral("LabelSeekPreviewTime"));
    // With ranges first: the picture it leaves must not stand for the address that has none.
    for (const bool ranges : {true, false}) {
        SCOPED_TRACE(ranges ? "ranges" : "no ranges");
        // Lives for one pass of the loop only, so playback is stopped at the end of the pass while
        // the server still exists.
        tavimo::test::HttpFileServer server;
        server.setRangesAccepted(ranges);
        server.addFile(QStringLiteral("/long.flv"), clip);
        form->OpenFLVURL(server.url(QStringLiteral("/long.flv")));
        ASSERT_TRUE(waitUntil([&] {
            return form->session().state() == PlaybackSession::State::Playing && seekBar()->maximum() > 1190;
        }));
        hover(seekBar()->width() / 2);
        // The time needs nothing from the server, so the preview shows at once in both cases; only
        // the picture is waited for.
        ASSERT_TRUE(preview->isVisible());
        EXPECT_FALSE(time->text().isEmpty());
        if (ranges) {
            EXPECT_TRUE(waitUntil([&] { return !picture->pixmap().isNull(); }));
        } else {
            // That no picture comes cannot be waited for, so half a second is given in which a
            // wrong one could turn up.
            tavimo::test::spin(500);
            EXPECT_TRUE(preview->isVisible());
            EXPECT_TRUE(picture->pixmap().isNull()) << "only the time";
        }
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(seekBar(), &leave);
        trigger("ActionStop");
    }
}

} // namespace
