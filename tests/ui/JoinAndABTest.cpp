// Joining and A-B in the player, offscreen with the real libmpv and the real remuxer module: the
// playlist's "Join into one file..." over the selected entries in list order, the offer after a
// recording in parts, and the main popup menu's A-B: set, shown on the seek bar, played in a loop,
// saved as a piece.
#include "FlvEdit.h"
#include "FlvEditDialog.h"
#include "FlvEditJob.h"
#include "FormPlaylist.h"
#include "PlaybackMedia.h"
#include "PlaybackSession.h"
#include "ShellFixture.h"
#include "StreamRecorder.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QSlider>

using namespace tavimo;
using tavimo::test::Clip;
using tavimo::test::TestMedia;
using tavimo::test::waitUntil;

namespace {

// Works a running player through its menu entries and signals, then reads what the edit window
// made of them. A test first puts the replies for the dialogs into answers and then triggers the
// entry, because the dialogs are answered while the trigger runs. After that finishedWindow()
// waits for the job and hands back the window whose result is checked. SetUp() leaves a started
// form behind and TearDown() ends it, so the tests here call neither start() nor finish().
class JoinAndABTest : public ShellFixture
{
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        start();
        finish(); // past the first run
        // Drops what the first run asked, since the recording test takes the first log entry to be
        // its own question.
        answers.log.clear();
        start();
    }
    void TearDown() override
    {
        // SetUp() can fail before there is a form, and then there is nothing to finish.
        if (form)
            finish();
        ShellFixture::TearDown();
    }
    // Looks the entry up by object name, so a changed caption does not matter; a name the menu
    // does not have gives null.
    QAction* popupEntry(const char* name) const
    {
        return form->popupMenu()->findChild<QAction*>(QLatin1String(name));
    }
    // The popup menu as the user opens it: its entries enabled for what is shown.
    void openPopup() const { emit form->popupMenu()->aboutToShow(); }
    QString copyClip(Clip clip, const QString& name) const
    {
        const QString to = path(name);
        // QFile::copy() does not overwrite: a file left under this name would make it fail and the
        // method return an empty string.
        QFile::remove(to);
        return QFile::copy(TestMedia::instance().path(clip), to) ? to : QString();
    }
    // The edit window that was opened last, once its work has ended.
    FlvEditDialog* finishedWindow() const
    {
        FlvEditDialog* window = nullptr;
        if (!waitUntil(
                [&] {
                    const auto windows = form->findChildren<FlvEditDialog*>();
                    window = windows.isEmpty() ? nullptr : windows.last();
                    // Not running is also true of a job that has yet to begin; progress above zero
                    // tells the ended one from it. The list is read afresh on each poll because
                    // the window may not exist at first.
                    return window && !window->job().running() && window->job().progress() > 0;
                },
                60000))
            return nullptr;
        return window;
    }
};

TEST_F(JoinAndABTest, ThePlaylistJoinsTheSelectedEntriesInListOrder)
{
    form->action(QStringLiteral("ActionPlaylist"))->trigger();
    ASSERT_NE(form->playlistWindow(), nullptr);
    const QString first = copyClip(Clip::H264Aac, QStringLiteral("first.flv"));
    const QString second = copyClip(Clip::H264Aac, QStringLiteral("second.flv"));
    ASSERT_FALSE(first.isEmpty() || second.isEmpty());
    PlaylistController& playlist = form->playlistWindow()->controller();
    playlist.model().addFiles({first, second});
    QAction* entry =
        form->playlistWindow()->listMenu()->findChild<QAction*>(QStringLiteral("MenuItemJoinFiles"));
    ASSERT_NE(entry, nullptr);
    playlist.selectRow(0);
    // Called for its effect, with the result dropped: it brings the entry's enabled state in line
    // with the selection. The entry itself must survive the call, as the pointer found above is
    // used to the end.
    form->playlistWindow()->listMenu();
    EXPECT_FALSE(entry->isEnabled()) << "one file is nothing to join";
    EXPECT_EQ(entry->text(), QStringLiteral("Join into one file…"));
    // Select adds row 1 and keeps row 0; ClearAndSelect would leave one file again.
    playlist.selection().select(playlist.model().index(1, 0), QItemSelectionModel::Select);
    form->playlistWindow()->listMenu();
    ASSERT_TRUE(entry->isEnabled());

    // Saved under the type chosen, its extension added.
    answers.saveFileAnswer = path(QStringLiteral("both"));
    // The name above has no extension, so the .mkv expected below can come only from this choice
    // of type.
    answers.saveFilterAnswer = 3;
    entry->trigger();
    EXPECT_EQ(answers.saveFileTitle, QStringLiteral("Join into one file"));
    EXPECT_EQ(answers.saveFileProposal, QStringLiteral("first joined.flv"));
    FlvEditDialog* window = finishedWindow();
    ASSERT_NE(window, nullptr);
    const FlvEditResult& result = window->job().result();
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.outPath, path(QStringLiteral("both.mkv")));
    // One start for each joined file. Both are copies of the same clip, about 3000 ms long, so the
    // whole is 3000 + 3000 = 6000 ms, give or take 200.
    EXPECT_EQ(result.partStartsMs.size(), 2);
    EXPECT_NEAR(result.durationMs, 6000, 200);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Join into one file"));
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("status"))->text(),
              QStringLiteral("Saved as both.mkv"));
    window->close();
}

TEST_F(JoinAndABTest, ARecordingInPartsIsOfferedAsOneFile)
{
    const QString first = copyClip(Clip::H264Aac, QStringLiteral("rec.flv"));
    const QString second = copyClip(Clip::H264Aac, QStringLiteral("rec.2.flv"));
    // Both replies must be ready before the signal is emitted: the question is asked and the name
    // taken inside emit, which is why the log can be checked straight after it.
    answers.yesNoAnswers = {true};
    answers.saveFileAnswer = path(QStringLiteral("rec joined.flv"));
    emit form->session().recorder().finished({first, second}, Notice{});
    ASSERT_FALSE(answers.log.isEmpty());
    EXPECT_TRUE(answers.log.first().endsWith(QStringLiteral("Join them into one file?")))
        << answers.log.first().toStdString();
    EXPECT_EQ(answers.saveFileProposal, QStringLiteral("rec joined.flv"));
    FlvEditDialog* window = finishedWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->job().result().ok) << window->job().result().error.toStdString();
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("rec joined.flv"))).size() > 10000);
    window->close();

    // Declined: nothing is asked after it, nothing written.
    answers.log.clear();
    answers.yesNoAnswers = {false};
    emit form->session().recorder().finished({first, second}, Notice{});
    EXPECT_EQ(answers.log.size(), 1);
}

TEST_F(JoinAndABTest, TheABRangeIsShownPlayedInALoopAndSaved)
{
    const QString clip = copyClip(Clip::Long, QStringLiteral("long.flv"));
    ASSERT_FALSE(clip.isEmpty());
    openPopup();
    EXPECT_FALSE(popupEntry("MenuItemSetStartA")->isEnabled()) << "nothing shown";
    form->OpenMedia(clip, false);
    // A known duration and a moving position together show that the clip really plays; the seeks
    // below depend on it.
    ASSERT_TRUE(
        waitUntil([&] { return form->session().duration() > 0 && form->GetPlaybackPosition() > 0; }, 30000));
    auto* seekBar = form->findChild<QSlider*>(QStringLiteral("spSkinScrollBarSeek"));
    auto* range = form->findChild<QWidget*>(QStringLiteral("SeekBarABRange"));
    ASSERT_NE(range, nullptr);
    // isVisibleTo() asks about the band relative to the bar, so the answer does not depend on the
    // main window being shown.
    EXPECT_FALSE(range->isVisibleTo(seekBar));

    form->SeekPlayback(1.0);
    ASSERT_TRUE(waitUntil([&] { return std::abs(form->GetPlaybackPosition() - 1.0) < 0.3; }, 30000));
    openPopup();
    ASSERT_TRUE(popupEntry("MenuItemSetStartA")->isEnabled());
    EXPECT_FALSE(popupEntry("MenuItemSaveAB")->isEnabled()) << "no end yet";
    EXPECT_EQ(popupEntry("MenuItemSetStartA")->text(), QStringLiteral("Set start (A)"));
    EXPECT_EQ(popupEntry("MenuItemSetEndB")->text(), QStringLiteral("Set end (B)"));
    EXPECT_EQ(popupEntry("MenuItemSaveAB")->text(), QStringLiteral("Save A–B as…"));
    popupEntry("MenuItemSetStartA")->trigger();
    // Read back rather than taken as 1.0: playback runs on between the seek and the trigger, and
    // the later checks need the exact point that was set.
    const double a = form->abStart();
    form->SeekPlayback(2.5);
    ASSERT_TRUE(waitUntil([&] { return std::abs(form->GetPlaybackPosition() - 2.5) < 0.3; }, 30000));
    popupEntry("MenuItemSetEndB")->trigger();
    const double b = form->abEnd();
    EXPECT_NEAR(a, 1.0, 0.3);
    EXPECT_NEAR(b, 2.5, 0.3);
    // The band covers A to B of the bar.
    ASSERT_TRUE(range->isVisibleTo(seekBar));
    // Pixels for each second, the bar's maximum being in seconds. A bar 300 wide with a maximum of
    // 10 gives 30, so A at 1.0 lies at 30 and B at 2.5 at 75; the 2 pixels allowed cover rounding.
    const double perSecond = double(seekBar->width()) / seekBar->maximum();
    EXPECT_NEAR(range->x(), a * perSecond, 2);
    EXPECT_NEAR(range->x() + range->width(), b * perSecond, 2);

    // Played in a loop: back near A after B, again and again, never far past B.
    form->SeekPlayback(a);
    double furthest = 0;
    int loops = 0;
    double previous = a;
    ASSERT_TRUE(waitUntil(
        [&] {
            const double now = form->GetPlaybackPosition();
            furthest = std::max(furthest, now);
            // A fall of more than half a second counts as a jump back: 2.4 to 1.0 does, a jitter
            // from 1.50 to 1.45 does not. The range is about 1.5 seconds long, so a real loop
            // clears the limit easily.
            if (now < previous - 0.5)
                ++loops;
            previous = now;
            return loops >= 2;
        },
        60000));
    // The position may run a little past B before the jump takes hold, hence the half second.
    EXPECT_LT(furthest, b + 0.5);

    openPopup();
    ASSERT_TRUE(popupEntry("MenuItemSaveAB")->isEnabled());
    answers.saveFileAnswer = path(QStringLiteral("piece.flv"));
    popupEntry("MenuItemSaveAB")->trigger();
    EXPECT_EQ(answers.saveFileTitle, QStringLiteral("Save A–B as"));
    FlvEditDialog* window = finishedWindow();
    ASSERT_NE(window, nullptr);
    const FlvEditResult& result = window->job().result();
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    // The piece may begin before A but not after it, while the end must lie close to B. Adding 0.5
    // before the cast rounds to the nearest millisecond: 1033.6 becomes 1034.1 and then 1034.
    EXPECT_LE(result.startMs, qint64(a * 1000 + 0.5));
    EXPECT_NEAR(double(result.endMs), b * 1000, 100);
    // Where it really starts, said in the window.
    EXPECT_TRUE(window->findChild<QLabel*>(QStringLiteral("notes"))
                    ->text()
                    .startsWith(QStringLiteral("The piece starts at ")));
    window->close();

    openPopup();
    popupEntry("MenuItemClearAB")->trigger();
    // A negative value stands for a point that is not set.
    EXPECT_LT(form->abStart(), 0);
    EXPECT_FALSE(range->isVisibleTo(seekBar));
}

} // namespace
