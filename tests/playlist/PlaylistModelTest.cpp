// The playlist model: which files it takes, folders, the playing mark, removal and drag reorder.
#include "PlaylistModel.h"

#include "PlaylistFixture.h"

#include <QPersistentModelIndex>

using namespace tavimo;

namespace {

// Exercises PlaylistModel alone, with no controller or host, on real files made in a temporary
// folder. Paths enter one by one, as a batch, as a folder or as a dropped path, and the tests
// check which are taken, how they are announced and which names are reported as refused. The
// removal and reorder tests call fill() to make one entry per letter and letters() to read the
// order back as a short string, so a case can be written as "ABCDEF" before and "BDF" after. They
// also follow the playing mark, which has to move or vanish together with its row.
class PlaylistModelTest : public PlaylistFixture
{
protected:
    QStringList titles() const
    {
        QStringList result;
        for (const PlaylistEntry& e : model.entries())
            result.append(e.title);
        return result;
    }
    // Entries titled by the letters of `letters`, each a real file.
    void fill(const QString& letters)
    {
        // ASSERT_TRUE returns from the function it stands in, which is why fill() returns void. A
        // failure ends the filling, but the calling test goes on.
        for (const QChar letter : letters)
            ASSERT_TRUE(model.AddFile(makeFile(QString(letter) + QStringLiteral(".flv"))));
    }
    // Titles without the ".flv" of fill(), joined.
    QString letters() const { return titles().join(QString()).remove(QStringLiteral(".flv")); }

    PlaylistModel model;
};

// One path and whether AddFile() must take it. The kind tells the test what to create under that
// name first.
struct AddFileCase
{
    const char* name;
    enum Kind
    {
        File,
        Folder,
        // Nothing is created for this kind, so the path leads nowhere although its extension is
        // playable.
        Missing
    } kind;
    bool added;
};

TEST_F(PlaylistModelTest, AddFileTakesExistingFilesOfPlayableTypes)
{
    // Only the last extension counts, in any case, and it has to belong to the file itself:
    // clip.flv.txt is refused, and so is dotted.dir/plain, where the dot is in the folder's name.
    // A name that is nothing but an extension, .flv, is taken. folder.flv shows that a fitting
    // name is not enough, as it must be a file.
    const AddFileCase cases[] = {
        {"clip.flv", AddFileCase::File, true},     {"LOUD.FLV", AddFileCase::File, true},
        {"Mixed.Mp4", AddFileCase::File, true},    {"many.dots.in.name.avi", AddFileCase::File, true},
        {".flv", AddFileCase::File, true},         {"film.ogm", AddFileCase::File, false},
        {"list.tvpl", AddFileCase::File, false},   {"clip.flv.txt", AddFileCase::File, false},
        {"noextension", AddFileCase::File, false}, {"folder.flv", AddFileCase::Folder, false},
        {"gone.flv", AddFileCase::Missing, false}, {"dotted.dir/plain", AddFileCase::File, false},
    };
    for (const AddFileCase& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        QString full = path(name);
        if (c.kind == AddFileCase::File)
            full = makeFile(name);
        else if (c.kind == AddFileCase::Folder)
            full = makeFolder(name);
        // All cases share one model, so a new entry is expected at the row equal to the count
        // before the call.
        const int before = model.count();
        EXPECT_EQ(model.AddFile(full), c.added) << c.name;
        // This stops the test on a wrong count, because the next step reads the entry at row
        // `before`, which must exist.
        ASSERT_EQ(model.count(), before + (c.added ? 1 : 0)) << c.name;
        if (c.added) {
            const PlaylistEntry& e = model.entry(before);
            EXPECT_EQ(e.title, QFileInfo(full).fileName()) << c.name;
            EXPECT_EQ(e.path, full) << c.name;
            EXPECT_FALSE(e.playing) << c.name;
            EXPECT_EQ(model.data(model.index(before), Qt::DisplayRole).toString(), e.title);
            EXPECT_EQ(model.data(model.index(before), PlaylistModel::PathRole).toString(), full);
        }
    }
}

// A batch looks each folder up once and keeps it while the paths stay in it: whatever way a path
// reaches its file, the batch keeps exactly the paths QFileInfo calls files, in their order.
TEST_F(PlaylistModelTest, BatchTakesWhatQFileInfoCallsAFile)
{
    const QString clip = makeFile(QStringLiteral("one/clip.flv"));
    makeFile(QStringLiteral("one/other.mp4"));
    makeFile(QStringLiteral("two/clip.flv"));
    makeFolder(QStringLiteral("one/folder.flv"));
    makeFile(QStringLiteral("plain.avi"));
    ASSERT_TRUE(QFile::link(clip, path(QStringLiteral("one/link.flv"))));
    // A link to a folder carries a playable name here but still leads to no file. The link made
    // next points to a file that is never created, and the last one makes a whole folder reachable
    // under a second name.
    ASSERT_TRUE(
        QFile::link(path(QStringLiteral("one/folder.flv")), path(QStringLiteral("one/folderlink.flv"))));
    ASSERT_TRUE(
        QFile::link(path(QStringLiteral("one/nothing.flv")), path(QStringLiteral("one/dangling.flv"))));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("one")), path(QStringLiteral("linked"))));
    // The order matters: the paths leave folder "one" for "two" and come back, so whatever is
    // remembered about a folder must not be applied to the next. Absent folders, a file used as a
    // folder, a zero character inside a path, relative paths and an empty path follow.
    const QStringList candidates = {
        path(QStringLiteral("one/clip.flv")),
        path(QStringLiteral("one/other.mp4")),
        path(QStringLiteral("one/gone.flv")),
        path(QStringLiteral("one/folder.flv")),
        path(QStringLiteral("one/link.flv")),
        path(QStringLiteral("one/folderlink.flv")),
        path(QStringLiteral("one/dangling.flv")),
        path(QStringLiteral("two/clip.flv")),
        path(QStringLiteral("one/clip.flv")),
        path(QStringLiteral("missing/clip.flv")),
        path(QStringLiteral("missing/other.flv")),
        path(QStringLiteral("linked/clip.flv")),
        path(QStringLiteral("two/../one/clip.flv")),
        path(QStringLiteral("one//clip.flv")),
        path(QStringLiteral("one/clip.flv/x.flv")),
        path(QStringLiteral("one/clip.flv")) + QChar(0) + QStringLiteral("x.flv"),
        QStringLiteral("plain.avi"),
        QStringLiteral("one/clip.flv"),
        QStringLiteral("./two/clip.flv"),
        QStringLiteral("gone.avi"),
        QString(),
        QStringLiteral("/"),
    };
    // A folder asked about often enough to be listed; after the listing, links to a file and to a
    // folder, a folder, a name in another case and a file asked about again.
    QStringList many = candidates;
    // Existing and missing names alternate, so the batch asks about this one folder 80 times in a
    // row and has to answer yes and no by turns.
    for (int i = 0; i < 40; ++i) {
        many.append(makeFile(QStringLiteral("many/f%1.flv").arg(i)));
        many.append(path(QStringLiteral("many/missing%1.flv").arg(i)));
    }
    makeFolder(QStringLiteral("many/sub.flv"));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("many/f1.flv")), path(QStringLiteral("many/link.flv"))));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("many/sub.flv")), path(QStringLiteral("many/sublink.flv"))));
    for (const char* name :
         {"many/link.flv", "many/sublink.flv", "many/sub.flv", "many/F1.FLV", "many/f1.flv"})
        many.append(path(QString::fromLatin1(name)));

    const QString previous = QDir::currentPath();
    // The relative candidates are meant to start from the temporary folder. The current folder
    // belongs to the whole process, so the expected list and the batch are both worked out before
    // it is set back.
    ASSERT_TRUE(QDir::setCurrent(dir()));
    QStringList expected;
    for (const QString& candidate : std::as_const(many)) {
        // The check for a single path is the reference; the batch may be quicker but must not
        // decide differently.
        if (PlaylistModel::isPlayableFile(candidate))
            expected.append(candidate);
    }
    model.addFiles(many);
    const QStringList added = model.paths();
    QDir::setCurrent(previous);
    // Guards against a table in which both sides agree for the wrong reason, such as refusing
    // everything. The first table has 11 paths that lead to files, the loop adds 40, and of the
    // five names at the end link.flv and f1.flv count. F1.FLV does not, which presumes a file
    // system that tells upper from lower case.
    EXPECT_EQ(expected.size(), 11 + 40 + 2) << "the table still tells files from the rest";
    EXPECT_EQ(added, expected);
}

TEST_F(PlaylistModelTest, AddFileKeepsPathAsGivenAndAllowsDuplicates)
{
    makeFile(QStringLiteral("clip.flv"));
    // The extra "/./" must survive in the stored path, while the title is only the file name.
    // Adding the same path twice gives two rows.
    const QString roundabout = dir() + QStringLiteral("/./clip.flv");
    EXPECT_TRUE(model.AddFile(roundabout));
    EXPECT_TRUE(model.AddFile(roundabout));
    ASSERT_EQ(model.count(), 2);
    EXPECT_EQ(model.entry(1).path, roundabout);
    EXPECT_EQ(model.entry(1).title, QStringLiteral("clip.flv"));
}

// Names a playlist file cannot keep are refused when added, all of one addition reported at once;
// files that would be skipped anyway are not reported.
TEST_F(PlaylistModelTest, NamesAPlaylistCannotKeepAreRefusedAndReported)
{
    // One inner list for each signal received, so its size counts the reports and not the names.
    QList<QStringList> reports;
    QObject::connect(&model, &PlaylistModel::namesRefused,
                     [&](const QStringList& paths) { reports.append(paths); });

    const QString good = makeFile(QStringLiteral("good.flv"));
    const QString lineFeed = makeFile(QStringLiteral("one\ntwo.flv"));
    const QString carriageReturn = makeFile(QStringLiteral("one\rtwo.mp4"));
    const QString smuggler = makeFile(QStringLiteral("x\r\n[options]\r\nautoplay=1\r\n0=y.flv"));
    const QString notPlayable = makeFile(QStringLiteral("notes\n.txt"));
    const QString folder = makeFolder(QStringLiteral("box"));
    const QString inFolder = makeFile(QStringLiteral("box/in\nside.avi"));
    makeFile(QStringLiteral("box/fine.avi"));

    // Of the five files only the good one is added. notPlayable has a line break too but is
    // skipped for its type first, so it is missing from the report, which lists the other three in
    // the order given.
    EXPECT_EQ(model.addFiles({lineFeed, good, carriageReturn, notPlayable, smuggler}), 1);
    EXPECT_EQ(model.paths(), QStringList{good});
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0], (QStringList{lineFeed, carriageReturn, smuggler}));

    EXPECT_EQ(model.AddDirectory(folder), 1);
    ASSERT_EQ(reports.size(), 2);
    EXPECT_EQ(reports[1], QStringList{inFolder});
    EXPECT_EQ(model.paths(), (QStringList{good, folder + QStringLiteral("/fine.avi")}));

    // A relative path that begins with a blank.
    const QString previous = QDir::currentPath();
    // The blank must be the first character of the path itself. In an absolute path it would stand
    // after a slash, where a playlist can keep it.
    ASSERT_TRUE(QDir::setCurrent(dir()));
    makeFile(QStringLiteral(" lead.flv"));
    // A single addition reports as well, with a list of one name; the accepted file after it sends
    // no report, so the total is 3.
    EXPECT_FALSE(model.AddFile(QStringLiteral(" lead.flv")));
    EXPECT_TRUE(model.AddFile(QStringLiteral("good.flv")));
    QDir::setCurrent(previous);
    ASSERT_EQ(reports.size(), 3);
    EXPECT_EQ(reports[2], QStringList{QStringLiteral(" lead.flv")});

    // Nothing to refuse, nothing reported.
    EXPECT_EQ(model.addFiles({good, notPlayable}), 1);
    EXPECT_EQ(reports.size(), 3);
}

TEST_F(PlaylistModelTest, AdditionsArriveAsOneInsertionPerBatch)
{
    QStringList files;
    for (int i = 0; i < 50; ++i)
        files.append(makeFile(QStringLiteral("f%1.mpg").arg(i)));
    // The missing file sits in the middle of the batch. It must neither split the insertion in two
    // nor leave a gap, so 51 paths arrive as rows 0 to 49.
    files.insert(10, path(QStringLiteral("missing.flv")));
    int insertions = 0;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
        ++insertions;
        EXPECT_EQ(first, 0);
        EXPECT_EQ(last, 49);
    });
    EXPECT_EQ(model.addFiles(files), 50);
    EXPECT_EQ(insertions, 1);
}

TEST_F(PlaylistModelTest, AddDirectoryTakesFilesDirectlyInsideInListingOrder)
{
    const QString folder = makeFolder(QStringLiteral("videos"));
    makeFile(QStringLiteral("videos/a.flv"));
    makeFile(QStringLiteral("videos/.hidden.mp4"));
    makeFile(QStringLiteral("videos/Z.WMV"));
    makeFile(QStringLiteral("videos/notes.txt"));
    // Files in subfolders are not collected, and a folder with a playable name, made next, is not
    // taken for a file.
    makeFile(QStringLiteral("videos/sub/deep.flv"));
    makeFolder(QStringLiteral("videos/looks-like.avi"));

    // The order the file system lists them in.
    QStringList expected;
    // The expected order is asked of the file system with the same unsorted listing, since it
    // cannot be known in advance. Of the four files inside, only notes.txt is dropped, which
    // leaves three including the hidden one.
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Unsorted)) {
        if (name != QLatin1String("notes.txt"))
            expected.append(name);
    }
    ASSERT_EQ(expected.size(), 3);

    int insertions = 0;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++insertions; });
    // With or without a trailing slash the folder must give the same paths, with a single slash
    // before the file name.
    for (const QString& given : {folder, folder + QLatin1Char('/')}) {
        model.clear();
        EXPECT_EQ(model.AddDirectory(given), 3);
        EXPECT_EQ(titles(), expected);
        EXPECT_EQ(model.entry(0).path, folder + QLatin1Char('/') + expected[0]);
    }
    // One insertion for each of the two calls, however many files the folder holds.
    EXPECT_EQ(insertions, 2);
}

TEST_F(PlaylistModelTest, AddDirectoryOfWhatIsNoListableFolderAddsNothing)
{
    const QString file = makeFile(QStringLiteral("clip.flv"));
    EXPECT_EQ(model.AddDirectory(path(QStringLiteral("absent"))), 0);
    // A playable file handed over as a folder is not added as a file either; telling the two apart
    // is left to AddDroppedPath().
    EXPECT_EQ(model.AddDirectory(file), 0);
    EXPECT_EQ(model.count(), 0);
}

TEST_F(PlaylistModelTest, AddDroppedPathTellsFilesFromFolders)
{
    const QString file = makeFile(QStringLiteral("one.flv"));
    const QString folder = makeFolder(QStringLiteral("box"));
    makeFile(QStringLiteral("box/two.avi"));
    makeFile(QStringLiteral("box/three.txt"));
    const QString unplayable = makeFile(QStringLiteral("four.doc"));

    EXPECT_EQ(model.AddDroppedPath(file), 1);
    // The folder holds two files but only two.avi is playable, and the result counts added
    // entries.
    EXPECT_EQ(model.AddDroppedPath(folder), 1);
    EXPECT_EQ(model.AddDroppedPath(unplayable), 0);
    EXPECT_EQ(model.AddDroppedPath(path(QStringLiteral("nowhere"))), 0);
    // A web address is not a path to an existing file or folder, so dropping it adds nothing in
    // spite of its .flv ending.
    EXPECT_EQ(model.AddDroppedPath(QStringLiteral("http://www.example.com/clip.flv")), 0);
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("one.flv"), QStringLiteral("two.avi")}));
}

TEST_F(PlaylistModelTest, OnlyOneEntryCarriesThePlayingMark)
{
    fill(QStringLiteral("ABCD"));
    EXPECT_EQ(model.PlayingIndex(), -1);
    model.markPlaying(2);
    // Marking row 1 has to take the mark away from row 2, so callers need not clear it first.
    model.markPlaying(1);
    EXPECT_EQ(model.PlayingIndex(), 1);
    EXPECT_FALSE(model.entry(2).playing);
    EXPECT_TRUE(model.data(model.index(1), PlaylistModel::PlayingRole).toBool());
    model.ClearPlayingMark();
    EXPECT_EQ(model.PlayingIndex(), -1);
}

TEST_F(PlaylistModelTest, RemovesGivenRowsAndTheMarkWithTheMarkedRow)
{
    struct Case
    {
        QList<int> rows;
        const char* left;
        int mark;
        // The row of the marked entry once the rows above it are gone, or -1 if the marked row was
        // itself removed.
        int markAfter;
    };
    // In the second case the rows are unsorted, 2 occurs twice, and 17 and -1 do not exist. What
    // is removed is A, C and E, which leaves BDF. The mark on F moves from row 5 to row 2, because
    // three rows above it went. An empty list of rows changes nothing.
    const Case cases[] = {
        {{1}, "ACDEF", 3, 2},    {{4, 0, 2, 2, 17, -1}, "BDF", 5, 2},
        {{2, 3}, "ABEF", 2, -1}, {{0, 1, 2, 3, 4, 5}, "", 0, -1},
        {{}, "ABCDEF", 1, 1},
    };
    for (const Case& c : cases) {
        model.clear();
        fill(QStringLiteral("ABCDEF"));
        model.markPlaying(c.mark);
        model.removeRowList(c.rows);
        EXPECT_EQ(letters(), QString::fromLatin1(c.left)) << c.left;
        EXPECT_EQ(model.PlayingIndex(), c.markAfter) << c.left;
    }
}

TEST_F(PlaylistModelTest, RemovingManyScatteredRowsKeepsTheRest)
{
    QStringList files;
    for (int i = 0; i < 300; ++i)
        files.append(makeFile(QStringLiteral("%1.flv").arg(i)));
    model.addFiles(files);
    // Row 151 is odd and therefore among the removed rows, so the mark has to be gone at the end.
    model.markPlaying(151);
    QList<int> odd;
    // Taking each second row leaves no two removed rows next to each other, the case in which
    // removal cannot work on one continuous block. Row i afterwards holds the former row 2 * i.
    for (int i = 1; i < 300; i += 2)
        odd.append(i);
    model.removeRowList(odd);
    ASSERT_EQ(model.count(), 150);
    for (int i = 0; i < 150; ++i)
        ASSERT_EQ(model.entry(i).title, QStringLiteral("%1.flv").arg(2 * i));
    EXPECT_EQ(model.PlayingIndex(), -1);
}

TEST_F(PlaylistModelTest, DragReorderMovesSelectionInFrontOfTarget)
{
    struct Case
    {
        QList<int> selected;
        // The target is a row number from before the move, when the selected rows are still in
        // their old places.
        int target;
        const char* result;
    };
    // Take rows 1, 2 and 4 with target 2. C at row 2 is itself selected, so the next unselected
    // row, D, becomes the target. Without the selection A, D, F remain, and B, C, E go in front of
    // D, which gives ABCEDF.
    const Case cases[] = {
        {{0, 1}, 4, "CDABEF"},    // forwards, in front of E
        {{4, 5}, 1, "AEFBCD"},    // backwards, in their order
        {{1, 3}, -1, "ACEFBD"},   // no row under the pointer: to the end
        {{1, 3}, 42, "ACEFBD"},   // past the end counts as none
        {{1, 2, 4}, 2, "ABCEDF"}, // target selected: in front of the next unselected (D)
        {{1, 5}, 5, "ACDEBF"},    // target selected with none after it: to the end
        {{0, 5, 2}, 3, "BACFDE"}, // rows given out of order are taken in list order
        {{2, 3}, 4, "ABCDEF"},    // already in front of the target
        {{}, 0, "ABCDEF"},
    };
    for (const Case& c : cases) {
        model.clear();
        fill(QStringLiteral("ABCDEF"));
        model.moveRows(c.selected, c.target);
        EXPECT_EQ(letters(), QString::fromLatin1(c.result)) << c.result;
    }
}

TEST_F(PlaylistModelTest, DragReorderCarriesMarkAndPersistentIndexes)
{
    fill(QStringLiteral("ABCDEF"));
    model.markPlaying(2);
    // Persistent indexes follow their entry only if the model tells Qt about the move, so they
    // show whether views would keep their selection and current row. D is not moved itself but is
    // pushed from row 3 to row 4.
    const QPersistentModelIndex d(model.index(3));
    const QPersistentModelIndex c(model.index(2));
    // C and F go to the front in list order. C carries the mark from row 2 to row 0, and its
    // persistent index goes with it.
    model.moveRows({2, 5}, 0);
    EXPECT_EQ(letters(), QStringLiteral("CFABDE"));
    EXPECT_EQ(model.PlayingIndex(), 0);
    EXPECT_EQ(c.row(), 0);
    EXPECT_EQ(d.row(), 4);
}

TEST_F(PlaylistModelTest, HeaderIsTheColumnTitle)
{
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Video Title"));
    // The title can be replaced while the model is in use, for instance by a translation, and the
    // header must return the new text from then on.
    model.setColumnTitle(QStringLiteral("Titel"));
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Titel"));
}

} // namespace
