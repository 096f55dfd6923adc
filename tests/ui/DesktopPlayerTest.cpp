// What people expect of a desktop player, in the main window under the offscreen platform with
// the real (headless) engines: the track and subtitle menus, recent files and the address
// history kept across runs, the window that takes the opens of other starts, hardware decoding,
// and the keys other players share.
#include "InstanceChannel.h"
#include "MpvPlayer.h"
#include "MpvProperties.h"
#include "PlaybackMedia.h"
#include "ShellFixture.h"

#include <future>
#include <mpv/client.h>
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <thread>

using namespace tavimo;
using namespace tavimo::test;

namespace {

QString mpvText(MpvPlayer& player, const char* name)
{
    char* value = mpv_get_property_string(player.handle(), name);
    const QString text = QString::fromUtf8(value ? value : "");
    mpv_free(value);
    return text;
}

// A menu's entries as "caption" lines, "*" after a checked one, "(off)" after a disabled one.
QStringList entries(const QMenu* menu)
{
    QStringList lines;
    for (const QAction* item : menu->actions()) {
        if (item->isSeparator())
            continue;
        lines.append(item->text() + (item->isChecked() ? QStringLiteral(" *") : QString()) +
                     (item->isEnabled() ? QString() : QStringLiteral(" (off)")));
    }
    return lines;
}

class DesktopPlayerTest : public ShellFixture
{
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        ASSERT_TRUE(m_media.isValid() && m_runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
        start();
        finish(); // the first run is over: later starts ask nothing
        answers.log.clear();
    }

    QString media(const char* name) const { return m_media.filePath(QLatin1String(name)); }

    // Two sine tones tagged English and German, and a subtitle file of the film's name.
    QString film()
    {
        if (!QFile::exists(media("film.mkv"))) {
            EXPECT_TRUE(makeTwoLanguageFilm(media("film.mkv"), QStringLiteral("Tone B & more")));
            EXPECT_TRUE(writeSrt(media("film.srt"), QStringLiteral("Hello")));
        }
        return media("film.mkv");
    }

    // A clip of `seconds`, tiny and quick to make.
    QString clip(const char* name, int seconds)
    {
        const QString path = media(name);
        if (!QFile::exists(path)) {
            EXPECT_TRUE(runFfmpeg({"-f", "lavfi", "-i",
                                   QStringLiteral("testsrc=size=64x48:rate=5:duration=%1").arg(seconds),
                                   "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path}));
        }
        return path;
    }

    QMenu* submenu(const char* name) const
    {
        return form->popupMenu()->findChild<QMenu*>(QLatin1String(name));
    }
    QAction* item(const char* name) const
    {
        return form->popupMenu()->findChild<QAction*>(QLatin1String(name));
    }

    void showActive()
    {
        form->show();
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    QTemporaryDir m_media;
    QTemporaryDir m_runtime;
};

} // namespace

TEST(TrackCaptions, LanguageAndTitleAsPeopleReadThem)
{
    const struct
    {
        int id;
        const char* language;
        const char* title;
        const char* codec;
        const char* caption;
    } cases[] = {
        {1, "eng", "Tone A", "", "1: English \u2013 Tone A"},
        {2, "ger", "", "aac", "2: Deutsch"},
        {3, "fr", "Commentaires & bruits", "", "3: Fran\u00e7ais \u2013 Commentaires && bruits"},
        {4, "xyz", "", "", "4: xyz"},
        {5, "", "", "subrip", "5: subrip"},
        {6, "", "", "", "6"},
    };
    for (const auto& [id, language, title, codec, caption] : cases) {
        MediaTrack track;
        track.id = id;
        track.language = QString::fromUtf8(language);
        track.title = QString::fromUtf8(title);
        track.codec = QString::fromUtf8(codec);
        EXPECT_EQ(FormMaster::trackCaption(track), QString::fromUtf8(caption)) << caption;
    }
}

// The sound tracks and subtitles of the medium, chosen from the popup menu, reach libmpv; a
// subtitle file is loaded from the medium's folder.
TEST_F(DesktopPlayerTest, TrackMenusListTheMediumsTracksAndChooseThem)
{
    const QString path = film();
    start();
    // Nothing open: nothing to choose, nothing to load.
    EXPECT_FALSE(item("MenuItemAudioTrack")->isEnabled());
    EXPECT_EQ(entries(submenu("MenuItemSubtitles")), (QStringList{"Off *", "Load subtitles\u2026 (off)"}));

    form->OpenMedia(path, false);
    ASSERT_TRUE(waitUntil([&] { return entries(submenu("MenuItemSubtitles")).size() == 3; }))
        << entries(submenu("MenuItemSubtitles")).join(", ").toStdString();
    EXPECT_EQ(item("MenuItemAudioTrack")->text(), QStringLiteral("Audio track"));
    EXPECT_EQ(item("MenuItemSubtitles")->text(), QStringLiteral("Subtitles"));
    EXPECT_EQ(entries(submenu("MenuItemAudioTrack")),
              (QStringList{"1: English \u2013 Tone A *", "2: Deutsch \u2013 Tone B && more"}));
    EXPECT_EQ(entries(submenu("MenuItemSubtitles")),
              (QStringList{"Off", "1: film.srt *", "Load subtitles\u2026"}));

    MpvPlayer& player = form->session().mediaEngine().player();
    item("MenuItemTrackAudio_2")->trigger();
    ASSERT_TRUE(
        waitUntil([&] { return mpvText(player, "current-tracks/audio/lang") == QLatin1String("ger"); }));
    ASSERT_TRUE(waitUntil([&] { return entries(submenu("MenuItemAudioTrack")).last().endsWith(" *"); }));
    item("MenuItemSubtitlesOff")->trigger();
    ASSERT_TRUE(waitUntil([&] { return mpvText(player, "sid") == QLatin1String("no"); }));
    ASSERT_TRUE(
        waitUntil([&] { return entries(submenu("MenuItemSubtitles")).first() == QLatin1String("Off *"); }));

    QFile other(media("other.vtt"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("WEBVTT\n\n00:00.000 --> 00:09.000\nBy hand\n\n");
    other.close();
    answers.openFileAnswer = other.fileName();
    item("MenuItemLoadSubtitles")->trigger();
    EXPECT_EQ(answers.log.last(), QStringLiteral("open:Load Subtitles"));
    EXPECT_EQ(answers.openFileStartFolder, m_media.path());
    EXPECT_EQ(
        answers.openFileFilters,
        (QStringList{"Subtitle files (*.srt *.ass *.ssa *.vtt *.sub *.idx *.sup *.smi)", "All files (*)"}));
    ASSERT_TRUE(waitUntil(
        [&] { return mpvText(player, "current-tracks/sub/external-filename") == other.fileName(); }));
    EXPECT_TRUE(waitUntil([&] { return entries(submenu("MenuItemSubtitles")).contains("2: other.vtt *"); }))
        << entries(submenu("MenuItemSubtitles")).join(", ").toStdString();
    finish();
}

// The files and addresses opened last, the latest first, come back in the next run; the menu
// opens them, and the Open FLV URL box offers the addresses.
TEST_F(DesktopPlayerTest, RecentFilesAndAddressHistoryAreStoredAndRestored)
{
    const QString first = clip("first clip.mp4", 2);
    const QString second = clip("second.mp4", 2);
    start();
    EXPECT_FALSE(item("MenuItemRecentFiles")->isEnabled());
    form->OpenMedia(first, false);
    form->OpenMedia(second, false);
    form->OpenMedia(first, false);
    form->OpenMedia(media("missing.mp4"), false); // not played: not remembered
    EXPECT_EQ(entries(submenu("MenuItemRecentFiles")),
              (QStringList{"&1 first clip.mp4", "&2 second.mp4", "Clear the list"}));
    EXPECT_EQ(item("MenuItemRecentFile1")->toolTip(), first);

    const QString address = QStringLiteral("http://127.0.0.1:9/live.flv");
    for (const QString& typed : {address, QStringLiteral("not an address")}) {
        answers.inputAnswer = typed;
        form->action(QStringLiteral("ActionOpenURL"))->trigger();
    }
    EXPECT_EQ(answers.inputChoices, QStringList{address}) << "the second box offers the first address";
    finish();

    start();
    EXPECT_EQ(entries(submenu("MenuItemRecentFiles")),
              (QStringList{"&1 first clip.mp4", "&2 second.mp4", "Clear the list"}));
    item("MenuItemRecentFile2")->trigger();
    EXPECT_EQ(form->session().source(), second);
    EXPECT_EQ(item("MenuItemRecentFile1")->toolTip(), second) << "the one opened is first now";
    answers.inputAnswer.reset();
    form->action(QStringLiteral("ActionOpenURL"))->trigger();
    EXPECT_EQ(answers.inputChoices, QStringList{address});

    item("MenuItemClearRecentFiles")->trigger();
    EXPECT_EQ(entries(submenu("MenuItemRecentFiles")), QStringList{"Clear the list (off)"});
    EXPECT_FALSE(item("MenuItemRecentFiles")->isEnabled());
    finish();
    start();
    EXPECT_FALSE(item("MenuItemRecentFiles")->isEnabled());
    finish();
}

// The window takes what other starts hand over, and plays it; "Open each file in a new window"
// (kept across runs) stops that, and so does the socket's removal.
TEST_F(DesktopPlayerTest, OpenEachFileInANewWindowStopsTakingOtherStarts)
{
    const QString path = clip("handed.mp4", 2);
    const QString socket = instanceSocketPath(appDir());
    instanceSocket = socket;
    start();
    EXPECT_FALSE(item("MenuItemNewWindowPerFile")->isChecked());
    ASSERT_TRUE(form->listensForOtherStarts());
    const auto handOver = [&] {
        // The hand-over waits for the window's answer, which needs this thread's event loop.
        std::future<bool> taken =
            std::async(std::launch::async, [&] { return handOverToRunningPlayer(socket, {path}); });
        waitUntil([&] { return taken.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return taken.get();
    };
    EXPECT_TRUE(handOver());
    EXPECT_TRUE(waitUntil([&] { return form->session().source() == path; }));

    item("MenuItemNewWindowPerFile")->trigger();
    EXPECT_TRUE(item("MenuItemNewWindowPerFile")->isChecked());
    EXPECT_FALSE(form->listensForOtherStarts());
    EXPECT_FALSE(QFile::exists(socket));
    EXPECT_FALSE(handOver());
    finish();

    start();
    EXPECT_TRUE(item("MenuItemNewWindowPerFile")->isChecked());
    EXPECT_FALSE(form->listensForOtherStarts());
    item("MenuItemNewWindowPerFile")->trigger();
    EXPECT_TRUE(form->listensForOtherStarts());
    finish();
}

// Hardware decoding: off at first; on, libmpv is asked for "auto-safe"; kept across runs.
TEST_F(DesktopPlayerTest, HardwareDecodingReachesLibmpvAndIsKept)
{
    start();
    EXPECT_FALSE(item("MenuItemHardwareDecoding")->isChecked());
    EXPECT_EQ(item("MenuItemHardwareDecoding")->text(), QStringLiteral("Hardware decoding"));
    item("MenuItemHardwareDecoding")->trigger();
    EXPECT_TRUE(form->session().hardwareDecoding());
    form->OpenMedia(clip("hw.mp4", 2), false);
    MpvPlayer& player = form->session().mediaEngine().player();
    EXPECT_TRUE(waitUntil([&] { return mpvText(player, "hwdec") == QLatin1String("auto-safe"); }));
    finish();
    start();
    EXPECT_TRUE(item("MenuItemHardwareDecoding")->isChecked());
    EXPECT_TRUE(form->session().hardwareDecoding());
    item("MenuItemHardwareDecoding")->trigger();
    EXPECT_FALSE(form->session().hardwareDecoding());
    finish();
}

// Shift and Ctrl with the arrows step five seconds and a minute, whatever the length; the braces
// halve and double the speed within 0.25 and 4; S takes a snapshot as the button does.
TEST_F(DesktopPlayerTest, KeysOtherPlayersShare)
{
    const QString path = clip("long.mp4", 150);
    start();
    ASSERT_NO_FATAL_FAILURE(showActive());
    form->OpenMedia(path, false);
    ASSERT_TRUE(waitUntil([&] { return form->session().duration() > 140; }, 30000));
    form->session().setPlaying(false);
    form->session().seek(70);
    QSignalSpy seeked(&form->session(), &PlaybackSession::seeked);
    const struct
    {
        Qt::KeyboardModifier modifier;
        Qt::Key key;
        double expected;
    } jumps[] = {
        {Qt::ShiftModifier, Qt::Key_Right, 75},    {Qt::ShiftModifier, Qt::Key_Left, 70},
        {Qt::ControlModifier, Qt::Key_Right, 130}, {Qt::ControlModifier, Qt::Key_Left, 70},
        {Qt::ControlModifier, Qt::Key_Left, 10},   {Qt::ControlModifier, Qt::Key_Left, 0},
    };
    for (const auto& [modifier, key, expected] : jumps) {
        seeked.clear();
        QTest::keyClick(form.get(), key, modifier);
        ASSERT_EQ(seeked.count(), 1);
        EXPECT_NEAR(seeked.first().first().toDouble(), expected, 0.3) << expected;
        ASSERT_TRUE(waitUntil([&] { return std::abs(form->session().position() - expected) < 0.3; }));
    }

    const struct
    {
        Qt::Key key;
        double speed;
    } speeds[] = {
        {Qt::Key_BraceLeft, 0.5},  {Qt::Key_BraceLeft, 0.25}, {Qt::Key_BraceLeft, 0.25},
        {Qt::Key_BraceRight, 0.5}, {Qt::Key_BraceRight, 1},   {Qt::Key_BraceRight, 2},
        {Qt::Key_BraceRight, 4},   {Qt::Key_BraceRight, 4},
    };
    for (const auto& [key, speed] : speeds) {
        QTest::keyClick(form.get(), key);
        EXPECT_DOUBLE_EQ(form->session().speed(), speed);
    }
    EXPECT_TRUE(waitUntil([&] { return form->session().mediaEngine().player().speed() == 4; }));

    // The snapshot's dialog, as the button opens it.
    answers.log.clear();
    form->findChild<QAbstractButton*>(QStringLiteral("PNGButtonPhoto"))->click();
    ASSERT_TRUE(waitUntil([&] { return !answers.log.isEmpty(); }));
    const QStringList byButton = answers.log;
    answers.log.clear();
    QTest::keyClick(form.get(), Qt::Key_S);
    ASSERT_TRUE(waitUntil([&] { return !answers.log.isEmpty(); }));
    EXPECT_EQ(answers.log, byButton);
    EXPECT_TRUE(byButton.first().startsWith(QStringLiteral("save:"))) << byButton.join(", ").toStdString();
    finish();
}
