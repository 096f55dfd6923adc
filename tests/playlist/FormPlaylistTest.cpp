// The playlist window, offscreen: layout, texts, the buttons' dialogs, drops, keys and the mouse.
#include "FormPlaylist.h"

#include "DataModuleMaster.h"
#include "MediaFilters.h"
#include "PlaylistFixture.h"
#include "RecordingHost.h"
#include "ScriptedInteraction.h"
#include "StandardFolders.h"

#include <functional>
#include <memory>
#include <QCheckBox>
#include <QHeaderView>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <QUrl>

using namespace tavimo;

namespace {

// Drives a real playlist window through its widgets and checks what comes out at its edges: the
// model's entries, the stored settings, the files handed to the host and the log of dialogs asked
// for. Each test gets its own data module, controller and window, built in that order because the
// window holds on to the other two. Scripted answers stand in for the user: a test sets the answer
// first, clicks, then reads back the log and the recorded start folder, title or filters. Widgets
// are found by object name, so renaming one in the window breaks the tests here.
class FormPlaylistTest : public PlaylistFixture
{
protected:
    void SetUp() override
    {
        PlaylistFixture::SetUp();
        appDir = makeFolder(QStringLiteral("program")) + QLatin1Char('/');
        data = std::make_unique<DataModuleMaster>(appDir, answers, QByteArray("PlaylistTest0001"));
        data->DataModuleCreate();
        // Several tests compare the whole log or its size, so whatever starting the data module
        // has logged must not be left in it.
        answers.log.clear();
        makeForm();
    }
    void TearDown() override
    {
        // The window was built on references to the playlist and the data module, so it has to go
        // before both of them.
        form.reset();
        playlist.reset();
        data.reset();
    }
    // A new playlist and its window.
    void makeForm()
    {
        // The old window goes first: the next line destroys the old controller, which that window
        // still refers to.
        form.reset();
        playlist = std::make_unique<PlaylistController>(host);
        form = std::make_unique<FormPlaylist>(*data, *playlist, nullptr);
    }

    template <typename T> T* child(const char* name) const
    {
        // A missing widget is reported by name, but the null pointer is still returned. A test
        // that wants to go on without the widget must check the result before using it.
        T* found = form->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QTreeView* list() const { return child<QTreeView>("spSkinListViewFiles"); }
    PlaylistModel& model() { return form->controller().model(); }
    QStringList titles()
    {
        QStringList result;
        for (const PlaylistEntry& e : model().entries())
            result.append(e.title);
        return result;
    }
    QByteArray stored(const char* key) const
    {
        // The fallback text tells a key that was never written from one stored with an empty
        // value. Tests compare with it to prove that a cancelled dialog stores nothing.
        return data->configuration().readString("playlist", key, QByteArrayLiteral("<absent>"));
    }
    void showForm()
    {
        form->show();
        // A fatal assertion leaves only the function it stands in, so after a failure here the
        // calling test still runs on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    QPoint rowCentre(int row) { return list()->visualRect(model().index(row)).center(); }
    void drop(QWidget* target, QMimeData& mime)
    {
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(target, &enter);
        // The drop is sent only if the enter event was accepted, the order in which Qt delivers a
        // real drag.
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent event(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(target, &event);
        // Both copy and move are offered, and copy must be the answer: a source that is told
        // "move" may delete its files after the drop.
        EXPECT_EQ(event.dropAction(), Qt::CopyAction);
    }

    QString appDir;
    ScriptedInteraction answers;
    RecordingHost host;
    std::unique_ptr<DataModuleMaster> data;
    std::unique_ptr<PlaylistController> playlist;
    std::unique_ptr<FormPlaylist> form;
};

TEST_F(FormPlaylistTest, ButtonsArePlacedByTheWidthOfTheirPanel)
{
    showForm();
    EXPECT_EQ(form->objectName(), QStringLiteral("FormPlaylist"));
    EXPECT_GE(form->minimumWidth(), 290);
    EXPECT_EQ(form->minimumHeight(), 480);
    EXPECT_TRUE(form->windowFlags() & Qt::Tool);
    EXPECT_FALSE(form->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));

    // The middle size tests the lower limit. A minimum width above 291 would keep the window from
    // shrinking that far, and the comparison of the bottom panel's width with the requested one
    // would fail.
    for (const QSize size : {QSize(400, 600), QSize(291, 480), QSize(1000, 700)}) {
        form->resize(size);
        QApplication::processEvents();
        auto* files = child<QWidget>("spSkinPanelFilesBottom");
        // Three buttons share the panel with four single free pixels: one at each side and one
        // between neighbours. The second button therefore starts at w + 2 and the third at 2 * w +
        // 3. The rest of the division stays free at the right.
        const int w = (files->width() - 4) / 3;
        // Two buttons and three free pixels. At 400 wide, 397 / 2 gives 198, so Save starts at
        // 200; at 291 wide the buttons are 144 and Save starts at 146.
        const int bw = (size.width() - 3) / 2;
        EXPECT_EQ(child<QWidget>("spSkinPanelBottom")->width(), size.width());
        struct Expected
        {
            const char* button;
            QRect rect;
        };
        const Expected expected[] = {
            {"spSkinButtonAddDirectory", {1, 1, w, 25}}, {"spSkinButtonRemove", {w + 2, 1, w, 25}},
            {"spSkinButtonPlay", {2 * w + 3, 1, w, 25}}, {"spSkinButtonAddFile", {1, 28, w, 25}},
            {"spSkinButtonClear", {w + 2, 28, w, 25}},   {"spSkinButtonOpen", {1, 2, bw, 25}},
            {"spSkinButtonSave", {bw + 2, 2, bw, 25}},
        };
        for (const Expected& e : expected)
            EXPECT_EQ(child<QPushButton>(e.button)->geometry(), e.rect)
                << e.button << " at width " << size.width();
    }
    // The window still has the last size of the loop: 997 / 2 is 498, so Save starts at 500.
    EXPECT_EQ(child<QPushButton>("spSkinButtonSave")->geometry().left(), (1000 - 3) / 2 + 2);
}

TEST_F(FormPlaylistTest, ButtonsAreWideEnoughForTheirTranslatedTexts)
{
    // Russian has the longest button texts of the built-in languages.
    for (const char* language : {"English", "Russian", "German"}) {
        SCOPED_TRACE(language);
        data->languages().LoadLanguage(QString::fromLatin1(language));
        form->ApplyLanguage();
        // The minimum width is read only after ApplyLanguage, so it is the one in force with the
        // new texts. The test then takes the narrowest window a user can get, where the buttons
        // have the least room.
        form->resize(form->minimumWidth(), 500);
        showForm();
        QApplication::processEvents();
        for (QPushButton* button : form->findChildren<QPushButton*>()) {
            // Only the window's own named buttons are measured; push buttons with other names are
            // passed over.
            if (!button->objectName().startsWith(QLatin1String("spSkinButton")))
                continue;
            EXPECT_GE(button->width(), button->sizeHint().width())
                << button->objectName().toStdString() << " " << button->text().toStdString();
        }
    }
}

TEST_F(FormPlaylistTest, ClosingOnlyHides)
{
    showForm();
    // QPointer turns null when its object is destroyed, so this tells hiding from deletion without
    // touching a dead window. The fixture's unique_ptr owns the window, and one that deleted
    // itself on closing would be deleted a second time in TearDown.
    QPointer<FormPlaylist> alive(form.get());
    form->close();
    EXPECT_TRUE(form->isHidden());
    QApplication::processEvents();
    EXPECT_FALSE(alive.isNull());
}

TEST_F(FormPlaylistTest, StartsOnTheFilesTabWithDefaultOptionsAndEnglishTexts)
{
    auto* tabs = form->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->currentWidget()->objectName(), QStringLiteral("spSkinTabSheetFiles"));
    EXPECT_EQ(tabs->widget(1)->objectName(), QStringLiteral("spSkinTabSheetOptions"));
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Video Files"));

    const std::pair<const char*, bool> boxes[] = {
        {"spSkinCheckRadioBoxShuffle", false},
        {"spSkinCheckRadioBoxRepeat", true},
        {"spSkinCheckRadioBoxAutoPlay", false},
        {"spSkinCheckRadioBoxStartFullscreen", false},
        {"spSkinCheckRadioBoxRememberPlayerPosition", false},
        {"spSkinCheckRadioBoxRememberAudio", false},
    };
    for (const auto& [name, on] : boxes)
        EXPECT_EQ(child<QCheckBox>(name)->isChecked(), on) << name;
    EXPECT_EQ(child<QCheckBox>("spSkinCheckRadioBoxAutoPlay")->text(),
              QStringLiteral("Auto Play on startup"));

    EXPECT_EQ(form->windowTitle(), QStringLiteral("Playlist Editor"));
    EXPECT_EQ(list()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Video Title"));
    EXPECT_EQ(list()->toolTip(), QStringLiteral("Double click to play"));
    EXPECT_EQ(child<QPushButton>("spSkinButtonAddDirectory")->text(), QStringLiteral("Add Directory"));
    EXPECT_EQ(child<QPushButton>("spSkinButtonSave")->text(), QStringLiteral("Save"));
    // Building the window must not ask or report anything. The log was cleared before the window
    // was made, so an entry here would come from the window itself.
    EXPECT_TRUE(answers.log.isEmpty()) << answers.log.join(QLatin1Char('\n')).toStdString();
}

TEST_F(FormPlaylistTest, OptionBoxesAndControllerAgree)
{
    child<QCheckBox>("spSkinCheckRadioBoxShuffle")->setChecked(true);
    child<QCheckBox>("spSkinCheckRadioBoxRepeat")->setChecked(false);
    EXPECT_TRUE(form->controller().options().shuffle);
    EXPECT_FALSE(form->controller().options().repeat);

    // The file gives no value for repeat. Repeat was switched off above although its default is
    // on, and it must still be off after loading: a key the file leaves out keeps the current
    // option instead of going back to the default.
    const QString list = makeFile(QStringLiteral("opts.tvpl"), "[options]\nshuffle=0\nrememberaudio=1\n");
    // The boxes are read straight after this call, without running the event loop, so a file this
    // small has to be loaded before LoadPlaylist returns.
    EXPECT_TRUE(form->LoadPlaylist(list, false));
    EXPECT_FALSE(child<QCheckBox>("spSkinCheckRadioBoxShuffle")->isChecked());
    EXPECT_FALSE(child<QCheckBox>("spSkinCheckRadioBoxRepeat")->isChecked());
    EXPECT_TRUE(child<QCheckBox>("spSkinCheckRadioBoxRememberAudio")->isChecked());
}

TEST_F(FormPlaylistTest, ClearAsksFirst)
{
    model().addFiles({makeFile(QStringLiteral("a.flv")), makeFile(QStringLiteral("b.flv"))});
    // One answer is used up per question: the first click is refused and must leave both entries,
    // the second is confirmed and empties the list.
    answers.yesNoAnswers = {false, true};
    child<QPushButton>("spSkinButtonClear")->click();
    EXPECT_EQ(model().count(), 2);
    EXPECT_EQ(answers.log, QStringList{QStringLiteral("message:Clear Playlist ?")});
    EXPECT_EQ(answers.lastKind, Interaction::MessageKind::Confirmation);
    child<QPushButton>("spSkinButtonClear")->click();
    EXPECT_EQ(model().count(), 0);
}

TEST_F(FormPlaylistTest, AddFileRemembersTheFolderOnlyOnConfirm)
{
    const QString movies = existingStandardFolder(QStandardPaths::MoviesLocation);
    // No files have been scripted yet, so this dialog counts as cancelled. With nothing
    // remembered, it has to start in the movies folder.
    child<QPushButton>("spSkinButtonAddFile")->click();
    EXPECT_EQ(answers.log, QStringList{QStringLiteral("openfiles:Select Files")});
    EXPECT_EQ(answers.openFilesStartFolder, movies);
    EXPECT_EQ(answers.openFilesFilters, mediaFileDialogFilters());
    EXPECT_EQ(stored("spSkinOpenDialog.InitialDir"), "<absent>");

    const QString a = makeFile(QStringLiteral("clips/a.flv"));
    const QString b = makeFile(QStringLiteral("clips/b.mkv"));
    // The text file is no medium and is left out, while the other two keep the order of the
    // dialog, b before a. The folder remembered is that of the first name in the answer.
    answers.openFilesAnswer = {b, makeFile(QStringLiteral("clips/readme.txt")), a};
    child<QPushButton>("spSkinButtonAddFile")->click();
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("b.mkv"), QStringLiteral("a.flv")}));
    EXPECT_EQ(stored("spSkinOpenDialog.InitialDir"), path(QStringLiteral("clips")).toUtf8());

    // A first file that is gone stores nothing.
    answers.openFilesAnswer = {path(QStringLiteral("elsewhere/gone.flv")), a};
    // The dialog starts in the folder remembered from the last confirmed choice. Of the two names
    // handed over only one joins the two entries already there, which gives three.
    child<QPushButton>("spSkinButtonAddFile")->click();
    EXPECT_EQ(answers.openFilesStartFolder, path(QStringLiteral("clips")));
    EXPECT_EQ(stored("spSkinOpenDialog.InitialDir"), path(QStringLiteral("clips")).toUtf8());
    EXPECT_EQ(model().count(), 3);
}

TEST_F(FormPlaylistTest, AddingNamesAPlaylistCannotKeepSaysWhich)
{
    const QString good = makeFile(QStringLiteral("clips/good.flv"));
    // The name holds a real line break, while the message expected below shows it as a backslash
    // and an n, so one name stays on one line of the message.
    const QString bad = makeFile(QStringLiteral("clips/two\nlines.flv"));
    answers.openFilesAnswer = {bad, good};
    child<QPushButton>("spSkinButtonAddFile")->click();
    EXPECT_EQ(titles(), QStringList{QStringLiteral("good.flv")});
    // One entry is the file dialog, the other the message. The good file is added all the same:
    // one bad name does not stop the rest.
    ASSERT_EQ(answers.log.size(), 2);
    EXPECT_EQ(answers.log[1],
              QStringLiteral("message:A playlist cannot keep a file whose name begins or ends with a "
                             "blank or holds a line break. Not added:\r\n\"") +
                  path(QStringLiteral("clips/two\\nlines.flv")) + QLatin1Char('"'));
    EXPECT_EQ(answers.lastKind, Interaction::MessageKind::Error);

    // Many at once: one message naming the first ten.
    answers.log.clear();
    QStringList many;
    for (int i = 0; i < 12; ++i)
        many.append(makeFile(QStringLiteral("many/%1\r.flv").arg(i)));
    answers.folderAnswer = path(QStringLiteral("many"));
    child<QPushButton>("spSkinButtonAddDirectory")->click();
    ASSERT_EQ(answers.log.size(), 2);
    // Twelve files are refused but only ten are named; the closing dots stand for the other two.
    // The count looks for the escaped carriage return followed by the end of the quoted name,
    // which occurs once per file named.
    EXPECT_EQ(answers.log[1].count(QStringLiteral("\\r.flv\"")), 10);
    EXPECT_TRUE(answers.log[1].endsWith(QStringLiteral("\r\n..."))) << answers.log[1].toStdString();
    EXPECT_EQ(model().count(), 1);
}

TEST_F(FormPlaylistTest, AddDirectoryRemembersTheFolderOnlyOnConfirm)
{
    child<QPushButton>("spSkinButtonAddDirectory")->click();
    EXPECT_EQ(answers.log, QStringList{QStringLiteral("folder:Select folder")});
    EXPECT_EQ(stored("spSkinSelectDirectoryDialog.Directory"), "<absent>");

    const QString folder = makeFolder(QStringLiteral("box"));
    makeFile(QStringLiteral("box/one.wmv"));
    makeFile(QStringLiteral("box/inner/two.flv"));
    answers.folderAnswer = folder;
    child<QPushButton>("spSkinButtonAddDirectory")->click();
    // Only files directly in the chosen folder are added; two.flv in the inner folder stays out.
    EXPECT_EQ(titles(), QStringList{QStringLiteral("one.wmv")});
    EXPECT_EQ(stored("spSkinSelectDirectoryDialog.Directory"), folder.toUtf8());
    child<QPushButton>("spSkinButtonAddDirectory")->click();
    EXPECT_EQ(answers.folderStartFolder, folder);
}

TEST_F(FormPlaylistTest, SaveAddsTheExtensionOnlyToBareNames)
{
    model().AddFile(makeFile(QStringLiteral("a.flv")));
    const QString folder = makeFolder(QStringLiteral("lists"));
    struct Case
    {
        QString typed;
        QString written;
    };
    // A name that already has an extension is written as typed, even a foreign one such as .m3u.
    // The contents do not follow the extension: all three files must begin with the same playlist
    // header.
    const Case cases[] = {
        {folder + QStringLiteral("/mine"), folder + QStringLiteral("/mine.TVPL")},
        {folder + QStringLiteral("/other.m3u"), folder + QStringLiteral("/other.m3u")},
        {folder + QStringLiteral("/low.tvpl"), folder + QStringLiteral("/low.tvpl")},
    };
    for (const Case& c : cases) {
        answers.saveFileAnswer = c.typed;
        child<QPushButton>("spSkinButtonSave")->click();
        EXPECT_TRUE(QFileInfo(c.written).isFile()) << c.written.toStdString();
        EXPECT_TRUE(readFile(c.written).startsWith("[type]\r\ntype=playlist\r\n"));
    }
    // The bare name must not be left behind as a second file next to mine.TVPL.
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/mine")));
    EXPECT_EQ(answers.saveFileTitle, QStringLiteral("Save Playlist"));
    EXPECT_EQ(answers.saveFileFilters, QStringList{QStringLiteral("Playlist Tavimo (*.tvpl *.TVPL)")});
    // This is the start folder of the last of the three dialogs, so it comes from the folder
    // remembered by the earlier saves.
    EXPECT_EQ(answers.saveFileStartFolder, folder);
    EXPECT_EQ(stored("spSkinSaveDialogTVPL.InitialDir"), folder.toUtf8());
    EXPECT_FALSE(answers.log.join(QString()).contains(QLatin1String("message:")));
}

TEST_F(FormPlaylistTest, SaveReportsAWriteError)
{
    const QString target = path(QStringLiteral("no-such-folder/list.tvpl"));
    answers.saveFileAnswer = target;
    child<QPushButton>("spSkinButtonSave")->click();
    ASSERT_EQ(answers.log.size(), 2);
    EXPECT_TRUE(answers.log[1].startsWith(QLatin1String("message:")));
    EXPECT_TRUE(answers.log[1].contains(target));
    EXPECT_EQ(answers.lastKind, Interaction::MessageKind::Error);
}

TEST_F(FormPlaylistTest, OpenLoadsAndApplies)
{
    const QString clip = makeFile(QStringLiteral("media/clip.flv"));
    const QString list = makeFile(QStringLiteral("lists/saved.TVPL"),
                                  "[options]\nautoplay=1\n[general]\nlastfile=" + clip.toUtf8() +
                                      "\n[files]\n0=" + clip.toUtf8() + "\n");
    child<QPushButton>("spSkinButtonOpen")->click(); // cancelled
    EXPECT_EQ(stored("spSkinOpenDialogTVPL.InitialDir"), "<absent>");
    answers.openFileAnswer = list;
    child<QPushButton>("spSkinButtonOpen")->click();
    EXPECT_EQ(answers.log.last(), QStringLiteral("open:Open Playlist"));
    EXPECT_EQ(answers.openFileFilters, QStringList{QStringLiteral("Playlist Tavimo (*.tvpl *.TVPL)")});
    EXPECT_EQ(stored("spSkinOpenDialogTVPL.InitialDir"), path(QStringLiteral("lists")).toUtf8());
    // With autoplay on in the file, opening the list hands its last file to the host at once and
    // marks that row as playing.
    EXPECT_EQ(host.opened, QStringList{clip});
    EXPECT_EQ(model().PlayingIndex(), 0);
}

TEST_F(FormPlaylistTest, LargePlaylistFileShowsEveryKeptEntryInOrder)
{
    showForm();
    model().addFiles({makeFile(QStringLiteral("before.flv"))});
    // About 200 KiB, so it loads in the background; every seventh file does not exist.
    QStringList lines;
    QStringList kept;
    for (int i = 0; i < 2100; ++i) {
        const QString name =
            QStringLiteral("videos/%1/a video with a long enough name %2.flv").arg(i % 7).arg(i);
        // Every line whose number leaves 3 when divided by 7 names a file that is never created:
        // 300 of the 2100, so 1800 are kept.
        lines.append(i % 7 == 3 ? path(name) : makeFile(name));
        if (i % 7 != 3)
            kept.append(lines.last());
    }
    const QString file = makeFile(
        QStringLiteral("big.tvpl"),
        "[options]\r\nshuffle=1\r\n[general]\r\nlastfile=" + kept[1000].toUtf8() + "\r\n" + filesSection(lines));

    // The spy is connected before the load starts, so the end of the load cannot be missed.
    QSignalSpy finished(&form->controller(), &PlaylistController::loadFinished);
    ASSERT_TRUE(form->LoadPlaylist(file, true));
    EXPECT_EQ(list()->model()->rowCount(), 0) << "the old list goes at once";
    ASSERT_TRUE(finished.wait(60000));

    QAbstractItemModel* shown = list()->model();
    ASSERT_EQ(shown->rowCount(), kept.size());
    for (int row = 0; row < shown->rowCount(); ++row)
        ASSERT_EQ(shown->index(row, 0).data().toString(), PlaylistModel::fileNamePart(kept[row])) << row;
    EXPECT_EQ(list()->selectionModel()->selectedRows(), QModelIndexList{shown->index(1000, 0)});
    EXPECT_EQ(list()->currentIndex().row(), 1000);
    EXPECT_TRUE(child<QCheckBox>("spSkinCheckRadioBoxShuffle")->isChecked());
    // The file does not turn autoplay on, so its last file is only selected and not played.
    EXPECT_EQ(model().PlayingIndex(), -1);
}

// One command given while a list is still loading, with the state expected right after it: the
// entries, the shuffle option and the files the host was told to open.
struct WindowCommandCase
{
    const char* what;
    std::function<void()> command;
    QStringList paths;
    bool shuffle;
    QStringList opened;
};

TEST_F(FormPlaylistTest, CommandsWhileAFileLoadsActOnTheLoadedList)
{
    const QString a = makeFile(QStringLiteral("a.flv"));
    const QString b = makeFile(QStringLiteral("b.flv"));
    const QString c = makeFile(QStringLiteral("c.flv"));
    const QString added = makeFile(QStringLiteral("added.flv"));
    const QString file = makeFile(
        QStringLiteral("list.tvpl"),
        "[options]\r\nshuffle=1\r\n[general]\r\nlastfile=" + b.toUtf8() + "\r\n" + filesSection({a, b, c}));
    // The commands look up their widget only when they run, so each acts on the window made for
    // its own round. The loaded file selects b through its lastfile, which is why remove leaves a
    // and c and play opens b. Shuffle is on in the file, so one click must turn it off; a click
    // applied to the state before the load would turn it on.
    const WindowCommandCase cases[] = {
        {"add a file",
         [&] { child<QPushButton>("spSkinButtonAddFile")->click(); },
         {a, b, c, added},
         true,
         {}},
        {"remove the selected entry",
         [&] { child<QPushButton>("spSkinButtonRemove")->click(); },
         {a, c},
         true,
         {}},
        {"play the selected entry",
         [&] { child<QPushButton>("spSkinButtonPlay")->click(); },
         {a, b, c},
         true,
         {b}},
        {"turn shuffle off",
         [&] { child<QCheckBox>("spSkinCheckRadioBoxShuffle")->click(); },
         {a, b, c},
         false,
         {}},
    };
    for (const WindowCommandCase& testCase : cases) {
        // A new window and controller for each case, so that no entries or options carry over. The
        // host is shared by all rounds, so its list of opened files is cleared separately.
        makeForm();
        // With a threshold of 0 even this three-line list loads in the background; otherwise it
        // could be finished before the command is given.
        form->controller().setBackgroundLoadThreshold(0);
        host.opened.clear();
        answers.openFilesAnswer = {added};
        ASSERT_TRUE(form->LoadPlaylist(file, false));
        ASSERT_TRUE(form->controller().isLoading());
        testCase.command();
        // The test runs no event loop between the start of the load and this check, so the command
        // itself has to bring the load to its end before it acts.
        EXPECT_FALSE(form->controller().isLoading()) << testCase.what;
        EXPECT_EQ(model().paths(), testCase.paths) << testCase.what;
        EXPECT_EQ(form->controller().options().shuffle, testCase.shuffle) << testCase.what;
        EXPECT_EQ(child<QCheckBox>("spSkinCheckRadioBoxShuffle")->isChecked(), testCase.shuffle)
            << testCase.what;
        EXPECT_EQ(host.opened, testCase.opened) << testCase.what;
    }
}

TEST_F(FormPlaylistTest, DropsFromOutside)
{
    const QString a = makeFile(QStringLiteral("a.flv"));
    const QString folder = makeFolder(QStringLiteral("box"));
    makeFile(QStringLiteral("box/b.avi"));
    const QString c = makeFile(QStringLiteral("c.mp4"));

    {
        QMimeData mime; // a file manager's drop: addresses, and their text as well
        mime.setUrls({QUrl::fromLocalFile(c), QUrl::fromLocalFile(folder), QUrl::fromLocalFile(a)});
        mime.setText(QUrl::fromLocalFile(c).toString());
        drop(form.get(), mime);
    }
    // The folder is replaced by its contents at its own place, between c and a. The text repeats
    // the address of c, yet c is listed only once: the addresses win and the text is not used as
    // well.
    EXPECT_EQ(titles(),
              (QStringList{QStringLiteral("c.mp4"), QStringLiteral("b.avi"), QStringLiteral("a.flv")}));

    model().clear();
    // The number is how many entries the text adds. A local path works for a file and for a
    // folder, which adds the one video in it. The drop helper requires the drag to be accepted for
    // all four, so a text is judged only when it is dropped.
    const std::pair<QString, int> texts[] = {
        {a, 1},
        {folder, 1},
        {QStringLiteral("http://www.example.com/video.flv"), 0},
        {QStringLiteral("just some words"), 0},
    };
    for (const auto& [text, added] : texts) {
        const int before = model().count();
        QMimeData mime;
        mime.setText(text);
        drop(form.get(), mime);
        EXPECT_EQ(model().count(), before + added) << text.toStdString();
    }
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("a.flv"), QStringLiteral("b.avi")}));

    QMimeData onList;
    onList.setUrls({QUrl::fromLocalFile(c)});
    // The list's viewport is a widget of its own and has to take drops as the window around it
    // does.
    drop(list()->viewport(), onList);
    EXPECT_EQ(titles().last(), QStringLiteral("c.mp4"));

    // Data with neither addresses nor text must already be refused on entering, so the user sees
    // that it cannot be dropped.
    QMimeData other;
    other.setData(QStringLiteral("application/octet-stream"), "x");
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &other, Qt::LeftButton, {});
    QApplication::sendEvent(form.get(), &enter);
    EXPECT_FALSE(enter.isAccepted());
}

TEST_F(FormPlaylistTest, DeleteKeyAndRemoveButtonRemoveTheSelection)
{
    QStringList files;
    for (const char* name : {"a.flv", "b.flv", "c.flv", "d.flv", "e.flv"})
        files.append(makeFile(QString::fromLatin1(name)));
    model().addFiles(files);
    showForm();
    auto& selection = form->controller().selection();
    selection.select(model().index(0), QItemSelectionModel::Select);
    // Rows 0 and 2 are not neighbours, so the removal must not let the first one shift the second:
    // taking out row 0 and then row 2 of the shortened list would remove d instead of c.
    selection.select(model().index(2), QItemSelectionModel::Select);
    list()->setFocus();
    QTest::keyClick(list(), Qt::Key_Delete);
    EXPECT_EQ(titles(),
              (QStringList{QStringLiteral("b.flv"), QStringLiteral("d.flv"), QStringLiteral("e.flv")}));

    selection.select(model().index(2), QItemSelectionModel::ClearAndSelect);
    child<QPushButton>("spSkinButtonRemove")->click();
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("b.flv"), QStringLiteral("d.flv")}));
}

TEST_F(FormPlaylistTest, DoubleClickAndPlayButtonPlayTheSelectedEntry)
{
    const QString a = makeFile(QStringLiteral("a.flv"));
    const QString b = makeFile(QStringLiteral("b.flv"));
    model().addFiles({a, b});
    showForm();
    child<QPushButton>("spSkinButtonPlay")->click(); // nothing selected
    EXPECT_TRUE(host.opened.isEmpty());

    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rowCentre(1));
    // The row is already selected by the click before. The single clicks and the double click
    // together must open the file exactly once, as the full list of host calls shows.
    QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, rowCentre(1));
    EXPECT_EQ(host.opened, QStringList{b});
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("open %1 1").arg(b)});
    EXPECT_EQ(model().PlayingIndex(), 1);

    // Row 1 is still the playing one, so this shows that the button follows the selection and not
    // the playing row.
    form->controller().selectRow(0);
    child<QPushButton>("spSkinButtonPlay")->click();
    EXPECT_EQ(host.opened.last(), a);
    EXPECT_EQ(model().PlayingIndex(), 0);
}

TEST_F(FormPlaylistTest, EndOfAListDragMovesTheSelection)
{
    QStringList files;
    for (const char* name : {"a.flv", "b.flv", "c.flv", "d.flv", "e.flv"})
        files.append(makeFile(QString::fromLatin1(name)));
    model().addFiles(files);
    showForm();
    auto& selection = form->controller().selection();
    auto select = [&](std::initializer_list<int> rows) {
        selection.clearSelection();
        for (int row : rows)
            selection.select(model().index(row), QItemSelectionModel::Select);
    };

    select({0, 1});
    // The end of the drag is called directly, without a real drag. Dropped on row 3, which is d,
    // the selected a and b keep their order and land in front of it: c a b d e.
    form->finishListDrag(rowCentre(3));
    EXPECT_EQ(titles().join(QLatin1Char(' ')), QStringLiteral("c.flv a.flv b.flv d.flv e.flv"));
    EXPECT_FALSE(selection.hasSelection());

    select({1});
    const QRect viewport = list()->viewport()->rect();
    // The point is still inside the viewport but under the five rows, so a goes to the end. The
    // window has to be tall enough to leave blank space there.
    form->finishListDrag(QPoint(viewport.center().x(), viewport.bottom() - 1)); // below the last row
    EXPECT_EQ(titles().join(QLatin1Char(' ')), QStringLiteral("c.flv b.flv d.flv e.flv a.flv"));

    select({0});
    // A point outside the list has no row either and is treated like the blank space: c goes to
    // the end.
    form->finishListDrag(viewport.bottomRight() + QPoint(50, 50)); // outside the list
    EXPECT_EQ(titles().join(QLatin1Char(' ')), QStringLiteral("b.flv d.flv e.flv a.flv c.flv"));
}

TEST_F(FormPlaylistTest, PlayingRowShowsABlueTriangle)
{
    QStringList files;
    for (const char* name : {"a.flv", "b.flv", "c.flv"})
        files.append(makeFile(QString::fromLatin1(name)));
    model().addFiles(files);
    showForm();
    form->controller().PlayItem(1);
    QApplication::processEvents();
    const QImage shot = list()->viewport()->grab().toImage();
    // Counts the clearly blue pixels in the first 24 columns of a row, where the playing mark is
    // drawn. visualRect gives viewport coordinates, which match the pixels of the grabbed picture
    // as long as the device pixel ratio is 1.
    auto blueIn = [&](int row) {
        const QRect rect = list()->visualRect(model().index(row));
        int blue = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x < rect.left() + 24; ++x) {
                const QColor colour = shot.pixelColor(x, y);
                if (colour.blue() > 150 && colour.red() < 100 && colour.green() < 160)
                    ++blue;
            }
        }
        return blue;
    };
    // A minimum instead of an exact number leaves room for differences in drawing the edges, while
    // the other rows must have no blue at all.
    EXPECT_GT(blueIn(1), 20);
    EXPECT_EQ(blueIn(0), 0);
    EXPECT_EQ(blueIn(2), 0);
}

} // namespace
