// Playlist files loaded on a worker thread: the outcome is the one of a load at once, and whatever the
// user does while the worker runs acts on the loaded list.
#include "PlaylistController.h"
#include "PlaylistFixture.h"
#include "RecordingHost.h"

#include <functional>
#include <limits>
#include <QSignalSpy>

using namespace tavimo;

namespace {

// Runs the same playlist file through two controllers, one loading at once and one on a worker,
// and requires equal results. The load at once serves as the reference, so most checks need no
// expected values of their own. Subject gathers the state, host calls and signals of one
// controller, and Outcome is the snapshot that gets compared. A background load is completed by
// the event loop, so a test must call waitForLoad before it takes the snapshot. Further tests
// cover a large file at the default threshold, commands given during a load, and a controller
// destroyed before its load ends.
class PlaylistBackgroundLoadTest : public PlaylistFixture
{
protected:
    // Everything a load can change, to compare two controllers.
    struct Outcome
    {
        QList<PlaylistEntry> entries;
        int selected = -1;
        PlaylistOptions options;
        QStringList hostCalls;
        int optionSignals = 0;
        QStringList refused;

        // Compares member by member, so a field added to Outcome is checked without further code,
        // as long as its type has an equality operator.
        bool operator==(const Outcome&) const = default;
    };

    // A controller with its host and the signals it sent, loading either at once or in the
    // background.
    struct Subject
    {
        explicit Subject(bool background)
        {
            // A threshold of 0 sends even the tiny lists of these tests to the worker; the largest
            // qsizetype keeps them all on the calling thread.
            if (background)
                controller.setBackgroundLoadThreshold(0);
            else
                controller.setBackgroundLoadThreshold(std::numeric_limits<qsizetype>::max());
            // The lambdas hold a pointer to this Subject, which therefore has to stay where it was
            // built.
            QObject::connect(&controller, &PlaylistController::optionsChanged, [this] { ++optionSignals; });
            QObject::connect(&controller.model(), &PlaylistModel::namesRefused,
                             [this](const QStringList& paths) { refused += paths; });
        }
        Outcome outcome() const
        {
            // The values fill Outcome by position, so their order must follow the order of its
            // fields.
            return {controller.model().entries(),
                    controller.selectedIndex(),
                    controller.options(),
                    host.calls,
                    optionSignals,
                    refused};
        }

        RecordingHost host;
        // Declared after the host it refers to, so it is built later and destroyed earlier.
        PlaylistController controller{host};
        int optionSignals = 0;
        QStringList refused;
    };

    // Waits for the worker through the event loop, as the window does.
    static void waitForLoad(PlaylistController& controller)
    {
        // A load that has already ended sends no further loadFinished, and the wait below would
        // run into its timeout.
        if (!controller.isLoading())
            return;
        QSignalSpy finished(&controller, &PlaylistController::loadFinished);
        // Runs the event loop for up to 60 seconds. On a timeout the assertion leaves only this
        // helper, and the calling test goes on to its own checks.
        ASSERT_TRUE(finished.wait(60000));
        EXPECT_FALSE(controller.isLoading());
    }
};

struct LoadCase
{
    const char* what;
    QByteArray head; // sections before [files]
    QStringList files;
    bool apply;
};

TEST_F(PlaylistBackgroundLoadTest, BackgroundLoadEndsLikeALoadAtOnce)
{
    const QString a = makeFile(QStringLiteral("Movies/a.flv"));
    const QString b = makeFile(QStringLiteral("Movies/B.Avi"));
    const QString c = makeFile(QStringLiteral("Movies/c.mkv"));
    const QString text = makeFile(QStringLiteral("Movies/notes.txt"));
    // A folder with a video's extension: judging by the name alone would let it into the list.
    const QString folder = makeFolder(QStringLiteral("Movies/folder.flv"));
    const QString gone = path(QStringLiteral("Movies/gone.flv"));
    // The path is written in lower case while the file is B.Avi, so both ways of loading must
    // treat the difference in case alike.
    const QByteArray lastB = "[general]\r\nlastfile=" + b.toLower().toUtf8() + "\r\n";
    const LoadCase cases[] = {
        {"empty file", "", {}, false},
        {"kept in the order of the lines, duplicates too", lastB, {c, a, b, a}, false},
        {"missing files, folders and other types skipped", lastB, {gone, text, b, folder, a, gone}, false},
        {"last file missing: nothing selected",
         "[general]\r\nlastfile=" + gone.toUtf8() + "\r\n",
         {a, b},
         false},
        {"options taken, missing ones kept",
         "[options]\r\nshuffle=1\r\nrepeat=0\r\nautoplay=x\r\n" + lastB,
         {a, b},
         false},
        {"options applied, autoplay last",
         "[options]\r\nautoplay=1\r\nrememberaudio=1\r\nrememberplayerposition=1\r\nstartfullscreen=1\r\n" +
             lastB + "[playerwindow]\r\ntop=1\r\nleft=2\r\nheight=3\r\nwidth=4\r\nvolume=5\r\nmute=0\r\n",
         {gone, a, b, c},
         true},
        {"not applied without apply",
         "[options]\r\nautoplay=1\r\nstartfullscreen=1\r\n" + lastB,
         {a, b},
         false},
    };
    for (const LoadCase& testCase : cases) {
        const QString list =
            makeFile(QStringLiteral("list.tvpl"), testCase.head + filesSection(testCase.files));
        // Fresh controllers for each case, so that options, host calls and signal counts do not
        // carry over from the one before.
        Subject atOnce(false);
        Subject background(true);
        for (Subject* subject : {&atOnce, &background}) {
            // A list and options that the load replaces.
            subject->controller.model().addFiles({c, c});
            subject->controller.selectRow(1);
        }
        ASSERT_TRUE(atOnce.controller.LoadPlaylist(list, testCase.apply)) << testCase.what;
        EXPECT_FALSE(atOnce.controller.isLoading()) << testCase.what;

        ASSERT_TRUE(background.controller.LoadPlaylist(list, testCase.apply)) << testCase.what;
        EXPECT_TRUE(background.controller.isLoading()) << testCase.what;
        // Checked before the event loop runs again: the two old entries must be gone as soon as
        // LoadPlaylist returns, not only when the worker's result arrives.
        EXPECT_EQ(background.controller.model().count(), 0) << testCase.what << ": emptied at once";
        waitForLoad(background.controller);
        // Also compares the host calls in their order and the number of optionsChanged signals, so
        // the same list reached with an extra signal still fails.
        EXPECT_EQ(background.outcome(), atOnce.outcome()) << testCase.what;
    }
}

TEST_F(PlaylistBackgroundLoadTest, LargeFileLoadsInTheBackgroundWithEveryKeptEntryInOrder)
{
    // About 200 KiB: above the size that loads at once. Every seventh file does not exist.
    QStringList lines;
    QStringList kept;
    for (int i = 0; i < 2100; ++i) {
        const QString name =
            QStringLiteral("videos/%1/a video with a long enough name %2.flv").arg(i % 7).arg(i);
        // The remainder also names the folder, so the 300 missing files are all in videos/3 and
        // 1800 of the 2100 lines are kept.
        if (i % 7 == 3) {
            lines.append(path(name));
        } else {
            lines.append(makeFile(name));
            kept.append(lines.last());
        }
    }
    // Six of every seven lines are kept, so kept[1000] comes from i = 1167 (166 * 7 + 5). The
    // selection expected below is 1000, an index into the loaded list and not into the lines of
    // the file.
    const QString list = makeFile(QStringLiteral("big.tvpl"), "[general]\r\nlastfile=" + kept[1000].toUtf8() +
                                                                  "\r\n" + filesSection(lines));
    ASSERT_GT(QFileInfo(list).size(), 128 * 1024);

    RecordingHost host;
    // The threshold is left at its default here, which is why the size of the file is asserted
    // first.
    PlaylistController controller(host);
    ASSERT_TRUE(controller.LoadPlaylist(list, true));
    EXPECT_TRUE(controller.isLoading());
    waitForLoad(controller);
    EXPECT_EQ(controller.model().paths(), kept);
    // Entry 5 comes from i = 6, since i = 3 was skipped; a title taken by line number would belong
    // to another file.
    EXPECT_EQ(controller.model().entry(5).title, PlaylistModel::fileNamePart(kept[5]));
    EXPECT_EQ(controller.selectedIndex(), 1000);
}

struct CommandCase
{
    const char* what;
    std::function<void(PlaylistController&)> command;
};

TEST_F(PlaylistBackgroundLoadTest, CommandsDuringABackgroundLoadActOnTheLoadedList)
{
    const QString a = makeFile(QStringLiteral("a.flv"));
    const QString b = makeFile(QStringLiteral("b.flv"));
    const QString c = makeFile(QStringLiteral("c.flv"));
    const QString d = makeFile(QStringLiteral("d.flv"));
    const QString list =
        makeFile(QStringLiteral("list.tvpl"),
                 "[options]\r\nautoplay=1\r\nshuffle=1\r\n[general]\r\nlastfile=" + b.toUtf8() + "\r\n" +
                     filesSection({a, b, c}));
    // Differs from the first list in shuffle, last file and entries, so anything left over from
    // the replaced load would show in the outcome.
    const QString second =
        makeFile(QStringLiteral("second.tvpl"),
                 "[options]\r\nautoplay=1\r\nshuffle=0\r\n[general]\r\nlastfile=" + d.toUtf8() + "\r\n" +
                     filesSection({d, a}));
    const QString saved = path(QStringLiteral("saved.tvpl"));
    const CommandCase cases[] = {
        {"next", [](PlaylistController& p) { p.PlayNext(true); }},
        {"previous", [](PlaylistController& p) { p.PlayPrevious(); }},
        {"play an entry", [](PlaylistController& p) { p.PlayItem(2); }},
        {"remove the selection", [](PlaylistController& p) { p.removeSelected(); }},
        {"select", [](PlaylistController& p) { p.selectRow(0); }},
        {"change the options",
         [](PlaylistController& p) {
             // Passes a whole set of options, with everything but repeat at its default. If the
             // file's options were applied after the command, they would overwrite this set and
             // the outcomes would differ.
             PlaylistOptions options;
             options.repeat = false;
             p.setOptions(options);
         }},
        {"save", [&](PlaylistController& p) { EXPECT_EQ(p.SavePlaylist(saved), QString()); }},
        {"load another file", [&](PlaylistController& p) { EXPECT_TRUE(p.LoadPlaylist(second, true)); }},
    };
    for (const CommandCase& testCase : cases) {
        Subject atOnce(false);
        ASSERT_TRUE(atOnce.controller.LoadPlaylist(list, true));
        testCase.command(atOnce.controller);
        const QByteArray savedAtOnce = readFile(saved);
        // Removed so that the file read after the background run can only have been written by
        // that run.
        QFile::remove(saved);

        Subject background(true);
        ASSERT_TRUE(background.controller.LoadPlaylist(list, true));
        // Given straight after LoadPlaylist, with no event processed in between. If the command
        // itself completes the load, waitForLoad returns at once.
        testCase.command(background.controller);
        waitForLoad(background.controller);
        EXPECT_EQ(background.outcome(), atOnce.outcome()) << testCase.what;
        EXPECT_EQ(readFile(saved), savedAtOnce) << testCase.what;
        QFile::remove(saved);
    }
}

TEST_F(PlaylistBackgroundLoadTest, ControllerGoneBeforeTheWorkerEnds)
{
    const QString a = makeFile(QStringLiteral("a.flv"));
    const QString list =
        makeFile(QStringLiteral("list.tvpl"), "[options]\r\nautoplay=1\r\n" + filesSection({a}));
    // Lives outside the inner block, so its calls can still be read after the controller is
    // destroyed.
    RecordingHost host;
    {
        PlaylistController controller(host);
        controller.setBackgroundLoadThreshold(0);
        ASSERT_TRUE(controller.LoadPlaylist(list, true));
    }
    // Delivers what is already queued for this thread; without it, a late result would stay
    // unnoticed and the check below would say little.
    QCoreApplication::processEvents();
    EXPECT_TRUE(host.calls.isEmpty()) << "nothing applied by a controller that no longer exists";
}

} // namespace
