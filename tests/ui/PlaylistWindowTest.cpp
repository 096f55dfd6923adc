// The main window's playlist: the window on demand, its commands, the last playlist kept between
// runs, playlist files opened from outside, and the end of a medium advancing the playlist.
#include "FormPlaylist.h"
#include "ImageButton.h"
#include "PlaybackMedia.h"
#include "PlaylistFile.h"
#include "SaveAsMp4Dialog.h"
#include "ShellFixture.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QFile>
#include <QSaveFile>
#include <QScreen>
#include <QSlider>

using namespace tavimo;
using tavimo::test::Clip;
using tavimo::test::TestMedia;
using tavimo::test::waitUntil;

namespace {

// Runs the real main window, often several times in one test, and checks both what the playlist
// window does and what is left on disk. A run goes from start() to finish(); the tests change it
// through named actions or the PlaylistController, then read the stored configuration and
// last_playlist.TVPL or start again on the same folder. The files in that folder are the state
// that passes between runs. playlist() goes through playlistWindow(), so it needs a run in which
// that window exists.
class PlaylistWindowTest : public ShellFixture
{
protected:
    // The check on form lets a test end either with a run still open or after its own finish().
    // The open run is closed before the base fixture tears down.
    void TearDown() override
    {
        if (form)
            finish();
        ShellFixture::TearDown();
    }

    // A run past the first one, without a playlist window.
    void startWithoutPlaylist()
    {
        // A first run creates the playlist window by itself, so one complete run has to pass
        // before the stored flag can be turned off.
        start();
        finish();
        {
            // The store is loaded before the change so that saving keeps the other settings, and
            // the inner block ends its life before the next start() reads the configuration.
            ConfigurationStore store(appDir(), QByteArray(Password));
            store.load();
            store.configuration().writeBool("playlist", "created", false);
            ASSERT_TRUE(store.SaveConfiguration().ok);
        }
        // The run just finished wrote this file. Removing it lets a later check prove that a run
        // without the window writes none.
        QFile::remove(lastPlaylist());
        start();
    }
    PlaylistController& playlist() const { return form->playlistWindow()->controller(); }
    QString lastPlaylist() const { return path(QStringLiteral("last_playlist.TVPL")); }
    // Creates an empty file, or empties an existing one, and returns its full path. That is enough
    // for tests that look only at entries and the chosen source, not at real playback.
    QString touch(const QString& name) const
    {
        QFile file(path(name));
        file.open(QIODevice::WriteOnly);
        return file.fileName();
    }
    void writeFile(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // The mute button being hidden stands for sound off. isHidden() reports the button's own
    // state, so the answer holds even while the main window is not shown, which isVisible() would
    // not give.
    bool muted() const { return form->findChild<ImageButton*>(QStringLiteral("PNGButtonMute"))->isHidden(); }
    QSlider* volume() const { return form->findChild<QSlider*>(QStringLiteral("spSkinSliderVolume")); }
};

TEST_F(PlaylistWindowTest, FirstRunShowsAnEmptyPlaylistAndTheNextStartRestoresIt)
{
    start();
    FormPlaylist* window = form->playlistWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // Default place: the top of the screen against its right edge.
    const QRect screenArea = form->screen()->geometry();
    EXPECT_EQ(window->windowBounds().top, 0);
    EXPECT_EQ(window->windowBounds().left, screenArea.width() - window->windowBounds().width);
    EXPECT_TRUE(QFile::exists(lastPlaylist())) << "the first run's settings are saved at once";

    const QString a = touch(QStringLiteral("a.flv"));
    const QString b = touch(QStringLiteral("b.MP4"));
    playlist().model().AddFile(a);
    playlist().model().AddFile(b);
    // Row 1 is b.MP4. Nothing has played, so the lastfile entry checked below comes from the
    // selection alone.
    playlist().selectRow(1);
    PlaylistOptions options = playlist().options();
    options.shuffle = true;
    options.rememberPlayerPosition = true;
    playlist().setOptions(options);
    // The order is top, left, height, width: 40 is stored as top and 300 as width, as the stored
    // values below confirm.
    window->setWindowBounds({40, 50, 500, 300});
    window->hide();
    // setGeometry takes x, y, width, height, so the playlist file is expected to hold top=120,
    // left=100, height=500, width=700.
    form->setGeometry(100, 120, 700, 500);
    finish();

    const Configuration stored = storedConfiguration();
    EXPECT_TRUE(stored.readBool("playlist", "created", false));
    // The fallback passed to each read is the opposite of the expected value or an impossible one,
    // so a missing key fails the check instead of passing by default.
    EXPECT_FALSE(stored.readBool("playlist", "MyTFormPlaylist.Visible", true));
    EXPECT_EQ(stored.readInteger("playlist", "MyTFormPlaylist.top", -1), 40);
    EXPECT_EQ(stored.readInteger("playlist", "MyTFormPlaylist.width", -1), 300);
    QFile saved(lastPlaylist());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray text = saved.readAll();
    EXPECT_TRUE(text.contains("lastfile=" + b.toUtf8() + "\r\n"));
    EXPECT_TRUE(text.contains("top=120\r\nleft=100\r\nheight=500\r\nwidth=700\r\n"));

    // The next start: created, hidden, entries, options and selection back; the player window
    // stays where the configuration put it, though the file remembers a position.
    saved.close();
    // Only the position in the file changes, so the two sources disagree: the configuration says
    // left 100, top 120, the file left 400, top 300. The check on topLeft() then shows which one
    // won.
    QByteArray moved = text;
    moved.replace("top=120\r\nleft=100", "top=300\r\nleft=400");
    writeFile(QStringLiteral("last_playlist.TVPL"), moved);
    start();
    ASSERT_NE(form->playlistWindow(), nullptr);
    EXPECT_FALSE(form->playlistWindow()->isVisible());
    EXPECT_EQ(form->playlistWindow()->windowBounds(), (WindowBounds{40, 50, 500, 300}));
    EXPECT_EQ(playlist().model().paths(), (QStringList{a, b}));
    EXPECT_EQ(playlist().selectedIndex(), 1);
    // The selected row comes back but the playing mark does not; -1 means no entry is marked.
    EXPECT_EQ(playlist().model().PlayingIndex(), -1);
    EXPECT_TRUE(playlist().options().shuffle);
    EXPECT_EQ(form->geometry().topLeft(), QPoint(100, 120));
    EXPECT_TRUE(form->session().flvSource().isEmpty()) << "nothing plays";
}

TEST_F(PlaylistWindowTest, CommandsWithAndWithoutTheWindow)
{
    startWithoutPlaylist();
    EXPECT_EQ(form->playlistWindow(), nullptr);
    // Next and previous do nothing until the window exists.
    form->action(QStringLiteral("ActionNextTrack"))->trigger();
    form->action(QStringLiteral("ActionPreviousTrack"))->trigger();
    EXPECT_EQ(form->playlistWindow(), nullptr);

    // The action toggles: the first trigger creates and shows the window, the second hides it but
    // keeps the object, which the rest of the test relies on.
    form->action(QStringLiteral("ActionPlaylist"))->trigger();
    ASSERT_NE(form->playlistWindow(), nullptr);
    EXPECT_TRUE(form->playlistWindow()->isVisible());
    form->action(QStringLiteral("ActionPlaylist"))->trigger();
    EXPECT_FALSE(form->playlistWindow()->isVisible());

    // With the window hidden, next and previous still play, from the playlist.
    const QString a = touch(QStringLiteral("a.flv"));
    const QString b = touch(QStringLiteral("b.flv"));
    const QString c = touch(QStringLiteral("c.flv"));
    playlist().model().addFiles({a, b, c});
    form->action(QStringLiteral("ActionNextTrack"))->trigger();
    EXPECT_EQ(playlist().model().PlayingIndex(), 1) << "no mark: next plays entry 1";
    EXPECT_EQ(form->session().flvSource(), b);
    EXPECT_TRUE(form->session().fromPlaylist());
    // Going back twice from entry 1 passes entry 0 and wraps round to entry 2, the last of three.
    form->action(QStringLiteral("ActionPreviousTrack"))->trigger();
    form->action(QStringLiteral("ActionPreviousTrack"))->trigger();
    EXPECT_EQ(playlist().model().PlayingIndex(), 2);
    EXPECT_EQ(form->session().flvSource(), c);

    // The language follows into the playlist window.
    form->findChild<QAction*>(QStringLiteral("MenuItemLanguage_French"))->trigger();
    // The French title is only required to differ, so its wording can change without touching the
    // test; the English one is checked exactly.
    EXPECT_NE(form->playlistWindow()->windowTitle(), QStringLiteral("Playlist Editor"));
    form->findChild<QAction*>(QStringLiteral("MenuItemLanguage_English"))->trigger();
    EXPECT_EQ(form->playlistWindow()->windowTitle(), QStringLiteral("Playlist Editor"));

    // A run without the window stores that and writes no playlist file.
    finish();
    // The run just finished stored the window as created, so the helper has to clear that flag and
    // the file again.
    startWithoutPlaylist();
    finish();
    EXPECT_FALSE(storedConfiguration().readBool("playlist", "created", true));
    EXPECT_FALSE(QFile::exists(lastPlaylist()));
}

TEST_F(PlaylistWindowTest, PlaylistFileOnTheCommandLineOpensTheWindowAndAppliesItsOptions)
{
    startWithoutPlaylist();
    // The size is copied while the run is open, because form cannot be used after finish().
    const QSize screen = form->screen()->geometry().size();
    finish();
    const QString clip = TestMedia::instance().path(Clip::SparkMp3);
    const QString other = touch(QStringLiteral("other.flv"));
    PlaylistDocument document;
    document.options.autoPlay = true;
    document.options.rememberPlayerPosition = true;
    document.options.rememberAudio = true;
    // The last file is deliberately the second entry: auto play must land on index 1, which
    // starting from the top of the list would not give.
    document.files = {other, clip};
    document.lastFile = clip;
    // Top 210, left 220, height 400, width 500, which becomes QRect(220, 210, 500, 400) in the
    // check below.
    document.playerWindow = {210, 220, 400, 500};
    document.volume = 30;
    document.soundOn = false;
    writeFile(QStringLiteral("list.tvpl"), formatPlaylist(document));

    Options options;
    options.arguments = {path(QStringLiteral("list.tvpl"))};
    start(options);
    form->show();
    QCoreApplication::processEvents();
    ASSERT_NE(form->playlistWindow(), nullptr);
    EXPECT_TRUE(form->playlistWindow()->isVisible());
    EXPECT_EQ(playlist().model().paths(), (QStringList{other, clip}));
    EXPECT_EQ(form->geometry(), QRect(220, 210, 500, 400));
    EXPECT_EQ(volume()->value(), 30);
    EXPECT_TRUE(muted());
    EXPECT_EQ(playlist().model().PlayingIndex(), 1) << "auto play of the last file";
    EXPECT_EQ(form->session().flvSource(), clip);
    EXPECT_TRUE(form->session().fromPlaylist());
    EXPECT_FALSE(form->InFullScreen());
    EXPECT_LT(form->width(), screen.width());
}

TEST_F(PlaylistWindowTest, TheEndOfAMediumAdvancesThePlaylist)
{
    startWithoutPlaylist();
    form->ShowPlaylistWindow(false);
    // Both engines: an FLV, then a file for the media engine, then the first again.
    const QString flv = TestMedia::instance().path(Clip::SparkMp3);
    const QString mp4 = path(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(QFile::copy(TestMedia::instance().path(Clip::H264Aac), mp4));
    playlist().model().addFiles({flv, mp4});
    PlaylistOptions options = playlist().options();
    // Without repeat the end of entry 1 has nowhere to go and the mark drops to -1; with it,
    // playback would return to entry 0 and the last wait could not be relied on.
    options.repeat = false;
    playlist().setOptions(options);

    playlist().PlayItem(0);
    EXPECT_TRUE(form->flashActive());
    // Nothing here asks for the next track, so the index can reach 1 only through the end of the
    // first medium. The change of engine is visible in flashActive() turning false.
    ASSERT_TRUE(waitUntil([&] { return playlist().model().PlayingIndex() == 1; }, 30000)) << "the FLV ended";
    EXPECT_FALSE(form->flashActive());
    EXPECT_TRUE(form->session().fromPlaylist());
    // The last entry without repeat: nothing more plays and no row keeps the mark.
    ASSERT_TRUE(waitUntil([&] { return playlist().model().PlayingIndex() == -1; }, 30000)) << "the MP4 ended";
    EXPECT_FALSE(form->flashActive());
}

TEST_F(PlaylistWindowTest, UnreadableOrUnwritableLastPlaylistNeverStopsTheProgram)
{
    start();
    // The entry makes the saved playlist non-empty, so zero rows in the next run show that nothing
    // was read back.
    playlist().model().AddFile(touch(QStringLiteral("a.flv")));
    finish();
    // Unreadable: a folder where the file should be.
    QFile::remove(lastPlaylist());
    // A folder at that path can be opened neither for reading nor for writing, so one obstacle
    // covers both the load at start and the save at close.
    ASSERT_TRUE(QDir().mkpath(lastPlaylist()));
    start();
    ASSERT_NE(form->playlistWindow(), nullptr);
    EXPECT_EQ(playlist().model().rowCount(), 0);
    finish(); // the write fails; the close goes on and the configuration is saved
    EXPECT_TRUE(storedConfiguration().readBool("playlist", "created", false));
}

} // namespace

namespace {

// The playlist window's popup menu saves the selected FLV files as MP4 beside them; what is not a
// local FLV is left out, and with nothing to save the entry is off.
TEST_F(PlaylistWindowTest, SaveAsMp4FromTheSelectedEntries)
{
    start();
    // On a first run the window is already showing, so this toggle hides it. The menu and the
    // selection are used through the object and work all the same.
    form->action(QStringLiteral("ActionPlaylist"))->trigger();
    ASSERT_NE(form->playlistWindow(), nullptr);
    const QString flv = path(QStringLiteral("clip.flv"));
    ASSERT_TRUE(QFile::copy(TestMedia::instance().path(Clip::H264Aac), flv));
    const QString other = path(QStringLiteral("other.flv"));
    ASSERT_TRUE(QFile::copy(TestMedia::instance().path(Clip::H264Aac), other));
    const QString movie = touch(QStringLiteral("movie.mp4"));
    playlist().model().addFiles({flv, other, movie});
    ASSERT_EQ(playlist().model().rowCount(), 3);
    // The action pointer is fetched once and kept. The later calls to listMenu() ignore the
    // result: they are there to bring the action's enabled state up to date with the selection.
    QAction* entry = form->playlistWindow()->listMenu()->findChild<QAction*>(QStringLiteral("MenuItemSaveAsMp4"));
    ASSERT_NE(entry, nullptr);
    playlist().selectRow(2);
    form->playlistWindow()->listMenu();
    EXPECT_FALSE(entry->isEnabled()) << "no FLV";
    EXPECT_EQ(entry->text(), QStringLiteral("Save as MP4…"));

    // Select adds row 0 and leaves row 2 selected, so the selection is mixed: the entry turns on,
    // yet only clip.flv is offered for saving and movie.mp4 is left out.
    playlist().selection().select(playlist().model().index(0, 0), QItemSelectionModel::Select);
    form->playlistWindow()->listMenu();
    EXPECT_TRUE(entry->isEnabled());
    EXPECT_EQ(form->playlistWindow()->selectedLocalFlvFiles(), QStringList{flv});
    entry->trigger();
    auto* window = form->findChild<SaveAsMp4Dialog*>();
    ASSERT_NE(window, nullptr);
    // The dialog's constructor returns with the job already running, so this wait cannot succeed
    // before the work has begun.
    ASSERT_TRUE(waitUntil([&] { return !window->job().running(); }, 60000));
    ASSERT_EQ(window->job().entries().size(), 1);
    EXPECT_EQ(window->job().entries().at(0).state, FlvSaveJob::State::Saved);
    // The size limit tells a real movie from an empty or barely started file. other.flv was never
    // selected, so no copy of it may appear.
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("clip.mp4"))).size() > 10000);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("other.mp4"))));
    window->close();
}

} // namespace
