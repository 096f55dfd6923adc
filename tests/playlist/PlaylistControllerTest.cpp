// The playlist controller: playing entries, saving and loading playlist files with a recorded host.
#include "PlaylistController.h"

#include "FileSizeLimit.h"
#include "PlaylistFixture.h"
#include "RecordingHost.h"

using namespace tavimo;

namespace {

// Drives a PlaylistController against a RecordingHost and checks three things: the exact calls the
// host received, the state of the list (rows, playing mark, selection, options) and the bytes
// saved. The entries are real files in a temporary folder, because loading and adding skip paths
// that do not exist. The host is declared before the controller, which is built from it, so the
// host is ready first and is destroyed last. Playing goes through the mark in the model to an open
// call on the host. Loading fills the list and options first and touches the host only when asked
// to apply them.
class PlaylistControllerTest : public PlaylistFixture
{
protected:
    // Real files a.flv, b.flv, ... in the temporary folder, added in that order.
    QStringList addEntries(int n)
    {
        QStringList files;
        // Each name is a single letter, 'a' + i, so i = 0 gives a.flv and i = 2 gives c.flv. This
        // suits small lists of up to 26 entries.
        for (int i = 0; i < n; ++i)
            files.append(makeFile(QString(QChar('a' + i)) + QStringLiteral(".flv")));
        // The returned list has the same order as the rows, so files[i] is row i as long as the
        // model was empty before the call.
        controller.model().addFiles(files);
        return files;
    }
    // The name is the same on each call, so a later call overwrites the earlier list. The table of
    // load cases relies on this.
    QString playlistFile(const QByteArray& text) { return makeFile(QStringLiteral("list.tvpl"), text); }

    RecordingHost host;
    PlaylistController controller{host};
};

TEST_F(PlaylistControllerTest, PlayItemMarksAndOpensThroughTheHost)
{
    const QStringList files = addEntries(3);
    controller.PlayItem(2);
    controller.PlayItem(1);
    // With three entries the rows are 0 to 2, so 3 and -1 lie just outside at both ends. Neither
    // may reach the host or move the mark away from row 1.
    controller.PlayItem(3);
    controller.PlayItem(-1);
    EXPECT_EQ(host.calls, (QStringList{QStringLiteral("open %1 1").arg(files[2]),
                                       QStringLiteral("open %1 1").arg(files[1])}));
    EXPECT_EQ(controller.model().PlayingIndex(), 1);
}

TEST_F(PlaylistControllerTest, NextAndPreviousFollowThePlayingOrder)
{
    const QStringList files = addEntries(3);
    PlaylistOptions options;
    // Repeat is on in default options, so it has to be switched off here for the end of the list
    // to stop playing.
    options.repeat = false;
    controller.setOptions(options);

    controller.PlayNext(false); // nothing marked: continues with the second entry
    EXPECT_EQ(host.opened, QStringList{files[1]});
    controller.PlayNext(false);
    // Row 2 is the last of three. The automatic step returns stop, clears the mark and opens
    // nothing, so the number of opened files stays at 2.
    EXPECT_EQ(controller.PlayNext(false), TrackStep::stop()); // end of the last without repeat
    EXPECT_EQ(controller.model().PlayingIndex(), -1);
    EXPECT_EQ(host.opened.size(), 2);

    controller.PlayPrevious(); // nothing marked: the last entry
    EXPECT_EQ(host.opened.last(), files[2]);
    // The argument tells the user's own step (true) from the automatic one (false). From row 2 the
    // user's step goes to row 0 even though repeat is off.
    controller.PlayNext(true); // the user's next wraps
    EXPECT_EQ(host.opened.last(), files[0]);

    controller.model().clear();
    // An empty list answers nothing(), which is a different result from the stop() given at the
    // end of a list that has entries.
    EXPECT_EQ(controller.PlayNext(true), TrackStep::nothing());
    EXPECT_EQ(controller.PlayPrevious(), TrackStep::nothing());
}

TEST_F(PlaylistControllerTest, ShuffleUsesTheRandomSource)
{
    addEntries(4);
    PlaylistOptions options;
    options.shuffle = true;
    controller.setOptions(options);
    // A fixed answer makes the shuffle predictable. It must be a valid row of the four, and it
    // differs from row 1, which an unshuffled step with no mark would choose, so reaching row 3
    // shows that the random source was used.
    controller.setRandomSource([](int) { return 3; });
    controller.PlayNext(false);
    EXPECT_EQ(controller.model().PlayingIndex(), 3);
}

TEST_F(PlaylistControllerTest, RemovingSelectedRowsTakesTheMarkAlong)
{
    addEntries(5);
    controller.PlayItem(3);
    // Select adds to the selection instead of replacing it, so together with the next call rows 1,
    // 3 and 4 are selected. They are picked out of order on purpose: selectedRows() must still
    // list them ascending.
    controller.selection().select(QItemSelection(controller.model().index(3), controller.model().index(4)),
                                  QItemSelectionModel::Select);
    controller.selection().select(controller.model().index(1), QItemSelectionModel::Select);
    EXPECT_EQ(controller.selectedIndex(), 1);
    EXPECT_EQ(controller.selectedRows(), (QList<int>{1, 3, 4}));
    // Rows 1, 3 and 4 are b, d and e, which leaves a and c. The mark was on d, so it disappears
    // and does not pass to a neighbour.
    controller.removeSelected();
    EXPECT_EQ(controller.model().paths(), (QStringList{path("a.flv"), path("c.flv")}));
    EXPECT_EQ(controller.model().PlayingIndex(), -1);
}

TEST_F(PlaylistControllerTest, SavedFileNamesTheMarkedEntryBeforeTheSelectedOne)
{
    const QStringList files = addEntries(3);
    // The order is top, left, height, width, as the expected text below shows: -20 becomes top and
    // 640 becomes width.
    host.bounds = {-20, 30, 480, 640};
    host.currentVolume = 80;
    // The mute key holds 1 when sound is on and 0 when it is off, so this setting is expected as
    // mute=0.
    host.sound = false;
    // Row 0 is selected while row 2 is marked, so the lastfile line shows which of the two takes
    // precedence.
    controller.selectRow(0);
    controller.PlayItem(2);
    const QString target = path(QStringLiteral("saved.tvpl"));
    EXPECT_EQ(controller.SavePlaylist(target), QString());
    const QByteArray expected =
        QByteArray("[type]\r\ntype=playlist\r\nversion=1\r\n"
                   "[options]\r\nshuffle=0\r\nrepeat=1\r\nautoplay=0\r\nstartfullscreen=0\r\n"
                   "rememberplayerposition=0\r\nrememberaudio=0\r\n"
                   "[general]\r\nlastfile=") +
        files[2].toUtf8() +
        "\r\nfilescount=3\r\n"
        "[playerwindow]\r\ntop=-20\r\nleft=30\r\nheight=480\r\nwidth=640\r\nvolume=80\r\nmute=0\r\n"
        "[files]\r\n0=" +
        files[0].toUtf8() + "\r\n1=" + files[1].toUtf8() + "\r\n2=" + files[2].toUtf8() + "\r\n";
    EXPECT_EQ(readFile(target), expected);

    // Without a mark the selected entry becomes the last file, and without a selection either it
    // is the first entry. The three steps are tried here in that order.
    controller.model().ClearPlayingMark();
    controller.selectRow(1);
    EXPECT_EQ(controller.document().lastFile, files[1]);
    controller.selectRow(-1);
    EXPECT_EQ(controller.document().lastFile, files[0]);
}

TEST_F(PlaylistControllerTest, LoadWithoutApplyingFillsListOptionsAndSelection)
{
    const QString a = makeFile(QStringLiteral("Movies/Clip.FLV"));
    const QString b = makeFile(QStringLiteral("Movies/other.avi"));
    // The numbers 5, 2 and 9 are out of order and the file under 2 does not exist. The entries
    // must come out in line order without the missing one: b, then a.
    const QString list =
        playlistFile("[options]\nshuffle=1\nrepeat=0\nautoplay=1\nrememberaudio=1\n"
                     "[general]\nlastfile=" +
                     b.toUpper().toUtf8() +
                     "\n"
                     "[playerwindow]\nvolume=3\nmute=0\n"
                     "[files]\n5=" +
                     b.toUtf8() + "\n2=" + path("gone.flv").toUtf8() + "\n9=" + a.toUtf8() + "\n");
    // These two entries are there to be replaced. If loading appended to the list, the paths
    // compared below would begin with them.
    addEntries(2);
    int optionSignals = 0;
    QObject::connect(&controller, &PlaylistController::optionsChanged, [&] { ++optionSignals; });

    EXPECT_TRUE(controller.LoadPlaylist(list, false));
    EXPECT_EQ(controller.model().paths(), (QStringList{b, a}));
    EXPECT_EQ(controller.selectedIndex(), 0); // the last file, found without regard to case
    EXPECT_EQ(controller.model().PlayingIndex(), -1);
    PlaylistOptions expected;
    expected.shuffle = true;
    expected.repeat = false;
    expected.autoPlay = true;
    expected.rememberAudio = true;
    EXPECT_EQ(controller.options(), expected);
    // Four options differ from their defaults after this load, yet the change is announced once.
    EXPECT_EQ(optionSignals, 1);
    // The file asks for autoplay and for the remembered volume, but the second argument of
    // LoadPlaylist was false, so the host hears of neither.
    EXPECT_TRUE(host.calls.isEmpty());
}

// One playlist text and one host state, with the exact host calls that loading and applying must
// lead to. An empty list of calls means the host must be left alone.
struct ApplyCase
{
    const char* what;
    QByteArray options;
    QByteArray playerWindow;
    // The sound state before loading. It matters because the host's mute call is a toggle and is
    // expected only where the saved state differs from this one.
    bool hostSoundOn;
    bool hostFullScreen;
    QStringList calls;
};

TEST_F(PlaylistControllerTest, LoadAndApplyRestoresWhatTheOptionsAsk)
{
    const QString b = makeFile(QStringLiteral("b.flv"));
    // A value that is missing or not a number falls back to what the host has: height=x gives
    // "height 300" and an absent volume gives "volume 50". For muting, mute=0 means sound off, so
    // a host with sound on gets one toggle, while mute=1 on the same host gets none. The last case
    // writes its keys backwards to show that the calls follow a fixed order and not the file.
    const ApplyCase cases[] = {
        {"nothing remembered", "", "top=1\nleft=2\nheight=3\nwidth=4\nvolume=5\nmute=0\n", true, false, {}},
        {"bounds in order, missing ones kept",
         "rememberplayerposition=1\n",
         "top=-5\nleft=10\nwidth=640\nheight=x\n",
         true,
         false,
         {"top -5", "left 10", "height 300", "width 640"}},
        {"volume and muting", "rememberaudio=1\n", "volume=30\nmute=0\n", true, false, {"volume 30", "mute"}},
        {"volume and unmuting",
         "rememberaudio=1\n",
         "volume=30\nmute=1\n",
         false,
         false,
         {"volume 30", "mute"}},
        {"sound already as saved", "rememberaudio=1\n", "volume=30\nmute=1\n", true, false, {"volume 30"}},
        {"no audio values keep the current ones", "rememberaudio=1\n", "", false, false, {"volume 50"}},
        {"full screen", "startfullscreen=1\n", "", true, false, {"fullscreen"}},
        {"already in full screen", "startfullscreen=1\n", "", true, true, {}},
        {"autoplay plays the last file", "autoplay=1\n", "", true, false, {"open " + b + " 1"}},
        {"everything, in order",
         "autoplay=1\nstartfullscreen=1\nrememberaudio=1\nrememberplayerposition=1\n",
         "mute=0\nvolume=9\nwidth=8\nheight=7\nleft=6\ntop=5\n",
         true,
         false,
         {"top 5", "left 6", "height 7", "width 8", "volume 9", "mute", "fullscreen", "open " + b + " 1"}},
    };
    for (const ApplyCase& c : cases) {
        const QString list =
            playlistFile("[options]\n" + c.options + "[general]\nlastfile=" + b.toUtf8() +
                         "\n[playerwindow]\n" + c.playerWindow + "[files]\n0=" + b.toUtf8() + "\n");
        // Each case gets its own host and controller, so neither calls nor options from one case
        // reach the next.
        RecordingHost recorder;
        recorder.sound = c.hostSoundOn;
        recorder.fullScreen = c.hostFullScreen;
        PlaylistController fresh(recorder);
        EXPECT_TRUE(fresh.LoadPlaylist(list, true)) << c.what;
        EXPECT_EQ(recorder.calls, c.calls) << c.what;
    }
}

TEST_F(PlaylistControllerTest, AutoplayWithVanishedLastFilePlaysNothing)
{
    const QString a = makeFile(QStringLiteral("a.flv"));
    // The vanished file is both the last file and an entry. It drops out of the list, and a.flv
    // must be neither selected nor played in its place.
    const QString list =
        playlistFile("[options]\nautoplay=1\n[general]\nlastfile=" + path("gone.flv").toUtf8() +
                     "\n[files]\n0=" + a.toUtf8() + "\n1=" + path("gone.flv").toUtf8() + "\n");
    EXPECT_TRUE(controller.LoadPlaylist(list, true));
    EXPECT_EQ(controller.model().count(), 1);
    EXPECT_EQ(controller.selectedIndex(), -1);
    EXPECT_TRUE(host.opened.isEmpty());
}

TEST_F(PlaylistControllerTest, MissingFileChangesNothing)
{
    const QStringList files = addEntries(2);
    controller.selectRow(1);
    PlaylistOptions options;
    options.shuffle = true;
    controller.setOptions(options);
    EXPECT_FALSE(controller.LoadPlaylist(path(QStringLiteral("absent.tvpl")), true));
    // A folder cannot be read as a playlist and is refused like an absent file, before the list,
    // selection or options are touched.
    EXPECT_FALSE(controller.LoadPlaylist(dir(), true));
    EXPECT_EQ(controller.model().paths(), files);
    EXPECT_EQ(controller.selectedIndex(), 1);
    EXPECT_EQ(controller.options(), options);
    EXPECT_TRUE(host.calls.isEmpty());
}

TEST_F(PlaylistControllerTest, FileThatIsNoPlaylistEmptiesTheListAndKeepsOptions)
{
    addEntries(2);
    PlaylistOptions options;
    options.autoPlay = true;
    options.rememberPlayerPosition = true;
    controller.setOptions(options);
    // The length is given because these bytes are not text: four bytes and the nine characters of
    // " not text" make 13.
    const QString other = makeFile(QStringLiteral("photo.jpg"), QByteArray("\xff\xd8\xff\xe0 not text", 13));
    // The file can be read, so loading counts as done. It holds no entries and no options, which
    // empties the list but leaves the current options in force, and applying then follows those.
    EXPECT_TRUE(controller.LoadPlaylist(other, true));
    EXPECT_EQ(controller.model().count(), 0);
    EXPECT_EQ(controller.options(), options);
    // Bounds are set back to what they are; nothing is played.
    EXPECT_EQ(host.calls, (QStringList{"top 100", "left 200", "height 300", "width 400"}));
}

TEST_F(PlaylistControllerTest, SaveThenLoadRestoresList)
{
    const QStringList files = addEntries(4);
    // Moving row 3 to the front gives d, a, b, c, so the saved order differs from the order of
    // adding. Row 2 is then b, which the file names as the last file because nothing is marked.
    controller.model().moveRows({3}, 0);
    controller.selectRow(2);
    PlaylistOptions options;
    options.startFullScreen = true;
    options.repeat = false;
    controller.setOptions(options);
    const QString target = path(QStringLiteral("round.tvpl"));
    ASSERT_EQ(controller.SavePlaylist(target), QString());

    // A second host and controller make sure that what is compared below came out of the file.
    RecordingHost otherHost;
    PlaylistController other(otherHost);
    ASSERT_TRUE(other.LoadPlaylist(target, false));
    EXPECT_EQ(other.model().paths(), (QStringList{files[3], files[0], files[1], files[2]}));
    EXPECT_EQ(other.selectedIndex(), 2);
    EXPECT_EQ(other.options(), options);
}

TEST_F(PlaylistControllerTest, FailedSaveKeepsTheOldFile)
{
    const QByteArray old = "[type]\r\ntype=playlist\r\n";
    const QString target = makeFile(QStringLiteral("keep.tvpl"), old);
    QStringList files;
    // Each name has at least 41 characters, so 200 entries need more than 8200 bytes, well over
    // the limit of 4096 set below.
    for (int i = 0; i < 200; ++i)
        files.append(makeFile(QStringLiteral("a-rather-long-file-name-for-a-video-%1.flv").arg(i)));
    controller.model().addFiles(files);
    QString error;
    {
        // The limit is held for this block alone, after the media files were made and before the
        // result is read back. The assertion on active() keeps the test from going on where no
        // limit could be set.
        FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.active());
        error = controller.SavePlaylist(target);
    }
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readFile(target), old);
    // The pattern also finds hidden files and names that continue after keep.tvpl, so a partly
    // written file left beside the target under such a name would show up.
    EXPECT_EQ(QDir(dir()).entryList(QStringList{QStringLiteral("keep.tvpl*")}, QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("keep.tvpl")});

    // A missing folder is reported as an error text too; an empty text means success.
    EXPECT_FALSE(controller.SavePlaylist(path(QStringLiteral("no/such/folder/x.tvpl"))).isEmpty());
}

} // namespace
