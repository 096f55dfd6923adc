// The snapshot command: the save dialog's questions and memory, the files it writes, and the
// pictures of both engines (with pictures under the offscreen platform's software view).
#include "ColourCount.h"
#include "FileSizeLimit.h"
#include "FlashPlayerControl.h"
#include "MediaPlayerControl.h"
#include "PlaybackMedia.h"
#include "ShellFixture.h"
#include "StandardFolders.h"
#include "VideoView.h"
#include "WidgetInteraction.h"

#include <algorithm>
#include <array>
#include <map>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>
#include <vector>

using namespace tavimo;
using tavimo::test::Clip;
using tavimo::test::TestMedia;
using tavimo::test::waitUntil;

namespace {

// Runs the main window's snapshot command from start to end and checks the files, messages and
// stored settings it leaves behind. A test starts a run, puts the user's reply into answers, calls
// snapshot(), which triggers the command and waits for a dialog or message in answers.log, and
// then reads the written file or data->configuration(). The JPEG helpers compare a saved picture's
// quantisation tables with tables computed for a given quality. The last two tests leave the main
// window out and operate real Qt dialogs through WidgetInteraction.
constexpr char kFolderKey[] = "spSkinSavePictureDialog1.InitialDir";
constexpr char kTypeKey[] = "spSkinSavePictureDialog1.FilterIndex";
// Given to readString as the default, so a key that was never written can be told from one that
// holds an empty string.
constexpr char kUnset[] = "<unset>";

// A file that can't be opened gives an empty array; the callers' segment count and size checks
// then fail before a byte is indexed.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The segments of a JPEG file before its first scan, by marker (0xC0 for 0xFFC0 and so on).
std::multimap<int, QByteArray> jpegSegments(const QByteArray& bytes)
{
    std::multimap<int, QByteArray> segments;
    // The first two bytes are the start-of-image marker, which has no length field, so the walk
    // begins behind it.
    qsizetype at = 2;
    // Marker and length need four bytes; a truncated file or a position that isn't at a marker
    // ends the walk with what was found so far.
    while (at + 4 <= bytes.size() && uchar(bytes[at]) == 0xFF) {
        const int marker = uchar(bytes[at + 1]);
        // The length is big-endian and counts its own two bytes but not the marker. For 00 43 it
        // is 67: the payload is 65 bytes, and the next segment starts 69 bytes further on.
        const int length = (uchar(bytes[at + 2]) << 8) | uchar(bytes[at + 3]);
        // Behind the start-of-scan header comes compressed data, which can't be stepped over by
        // segment lengths.
        if (marker == 0xDA)
            break;
        segments.emplace(marker, bytes.mid(at + 4, length - 2));
        at += 2 + length;
    }
    return segments;
}

// The quantisation tables of a JPEG file's DQT segments, each sorted.
std::vector<std::vector<int>> jpegQuantTables(const QByteArray& bytes)
{
    std::vector<std::vector<int>> tables;
    const auto segments = jpegSegments(bytes);
    // A multimap keeps equal keys in the order of insertion, so the tables come out in file order.
    // The comparison with scaledStandardTables() depends on that order.
    const auto [from, to] = segments.equal_range(0xDB);
    for (auto it = from; it != to; ++it) {
        const QByteArray& data = it->second;
        qsizetype at = 0;
        // One segment may carry several tables, one directly after the other.
        while (at < data.size()) {
            // The high four bits of a table's first byte tell 8-bit from 16-bit values; the low
            // four hold the table's number, which isn't used here.
            const bool wide = (uchar(data[at]) >> 4) != 0;
            std::vector<int> table;
            for (int i = 0; i < 64; ++i)
                table.push_back(wide ? (uchar(data[at + 1 + 2 * i]) << 8) | uchar(data[at + 2 + 2 * i])
                                     : uchar(data[at + 1 + i]));
            // The file stores the values in zigzag order, the reference tables are written in
            // rows. Sorting both sides lets them be compared without undoing the zigzag.
            std::sort(table.begin(), table.end());
            tables.push_back(table);
            // One header byte plus 64 values of one or two bytes: 65 or 129 bytes to the next
            // table.
            at += 1 + (wide ? 128 : 64);
        }
    }
    return tables;
}

// The JPEG standard's example tables scaled to a quality on the 1..100 scale, limited to baseline
// values, each sorted.
std::vector<std::vector<int>> scaledStandardTables(int quality)
{
    static constexpr std::array<int, 64> luminance = {
        16, 11,  10,  16, 24, 40, 51, 61, 12,  12,  14,  19,  26, 58, 60, 55,  14,  13,  16,  24, 40, 57,
        69, 56,  14,  17, 22, 29, 51, 87, 80,  62,  18,  22,  37, 56, 68, 109, 103, 77,  24,  35, 55, 64,
        81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98,  112, 100, 103, 99};
    static constexpr std::array<int, 16> chrominanceCorner = {17, 18, 24, 47, 18, 21, 26, 66,
                                                              24, 26, 56, 99, 47, 66, 99, 99};
    std::array<int, 64> chrominance;
    // Outside its top left 4 x 4 corner the chrominance table is 99 throughout. The loops put the
    // corner in place: row 1, column 2 takes corner value 6, which is 26, to index 10.
    chrominance.fill(99);
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            chrominance[size_t(row * 8 + column)] = chrominanceCorner[size_t(row * 4 + column)];
    // Quality must be at least 1, as it is a divisor below 50. Quality 90 gives scale 20, quality
    // 25 gives 200.
    const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    std::vector<std::vector<int>> tables;
    for (const auto& base : {luminance, chrominance}) {
        std::vector<int> table;
        // Integer rounding to the nearest value: at scale 20 a 16 becomes (320 + 50) / 100 = 3 and
        // a 99 becomes 20. At quality 100 the scale is 0, and the lower limit turns each value
        // into 1.
        for (int value : base)
            table.push_back(std::clamp((value * scale + 50) / 100, 1, 255));
        std::sort(table.begin(), table.end());
        tables.push_back(table);
    }
    return tables;
}

// A 320 x 240 AVI of the test picture, made once per process; empty when ffmpeg failed.
QString aviClip()
{
    // Static, so that the folder and the clip in it outlive the test that made them and are
    // removed when the process ends.
    static QTemporaryDir dir;
    // The lambda runs on the first call only. A failure is kept as well: later calls return the
    // same empty path without trying ffmpeg again.
    static const QString path = [] {
        const QString out = dir.filePath(QStringLiteral("bars.avi"));
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                      "testsrc=size=320x240:rate=25:duration=4", "-c:v", "mpeg4", "-q:v", "3", out});
        // Covers a missing program, a run of more than 60 seconds and a failing exit code alike;
        // callers assert that the path isn't empty.
        return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0 ? out : QString();
    }();
    return path;
}

// Each test begins after a completed first run, with an empty log and an empty pictures folder,
// and starts the kind of run it needs itself.
class SnapshotTest : public ShellFixture
{
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        start();
        finish(); // past the first run
        // Whatever the first run asked is dropped, so that tests which compare the log see their
        // own lines only.
        answers.log.clear();
        QDir(dir()).mkpath(QStringLiteral("pictures"));
    }
    void TearDown() override
    {
        // A test may return with its run still open, after a failed ASSERT or because it never
        // calls finish(). The run has to end before the base class cleans up.
        if (form)
            finish();
        ShellFixture::TearDown();
    }

    // A run whose engines show pictures (the software view under the offscreen platform).
    void startWithPictures()
    {
        data = std::make_unique<DataModuleMaster>(appDir(), answers, QByteArray(Password));
        data->DataModuleCreate();
        FormMaster::Context context;
        // The context gets a bare pointer; the fixture keeps the ownership, and the data module
        // has to live as long as the form uses it.
        context.dataModule = data.get();
        context.programPath = QStringLiteral("/opt/tavimo/tavimo");
        context.openWebAddress = [](const QString&) {};
        context.registerFileType = [](const QString&, const QString&) { return true; };
        context.restartProgram = [](const QString&) {};
        form = std::make_unique<FormMaster>(context);
    }

    // Starts a run with an FLV open in the engine without pictures.
    void startWithFlv()
    {
        start();
        form->show();
        form->OpenMedia(TestMedia::instance().path(Clip::SparkMp3), false);
        // The tests that start this way count on the FLV engine being the shown one, as the
        // command takes its picture and base name from there.
        ASSERT_TRUE(form->flashActive());
    }

    // Runs the command and waits for its dialog or a message; false when neither came.
    bool snapshot()
    {
        // Remembers the length of the log, so that a line from an earlier snapshot in the same
        // test can't end the wait.
        const qsizetype before = answers.log.size();
        form->ActionPhotoExecute();
        // Looks at the new lines repeatedly for up to 10 seconds. A cancelled dialog counts as
        // success too, since its "save:" line is logged all the same.
        return waitUntil(
            [&] {
                return std::any_of(answers.log.cbegin() + before, answers.log.cend(),
                                   [](const QString& line) {
                                       return line.startsWith(QStringLiteral("save:")) ||
                                              line.startsWith(QStringLiteral("message:"));
                                   });
            },
            10000);
    }

    // Answers the next dialog with `name` in the pictures folder and the type `type`.
    void answerSave(const QString& name, int type)
    {
        // The name may contain a subfolder, as in "album/first". It is passed on as typed, without
        // an added extension, because adding one is the command's task.
        answers.saveFileAnswer = picturesDir() + QLatin1Char('/') + name;
        // Types count from 1 in the order of the dialog's filters: 1 is JPEG, 2 PNG, 3 bitmap.
        // Tests also pass 0 and 4 to get an invalid one.
        answers.saveFilterAnswer = type;
    }

    QString picturesDir() const { return path(QStringLiteral("pictures")); }
    // Reads the configuration of the current run in memory. What reached the disk is checked with
    // storedConfiguration() after finish().
    QString stored(const char* key) const
    {
        return QString::fromUtf8(data->configuration().readString("general", key, kUnset));
    }
    // Searches from the newest line backwards and cuts off the 8 characters of "message:". The
    // result is a null string when there was no message.
    QString lastMessage() const
    {
        for (auto it = answers.log.crbegin(); it != answers.log.crend(); ++it)
            if (it->startsWith(QStringLiteral("message:")))
                return it->mid(8);
        return QString();
    }
    // Expected texts come from the program's own language data, so the tests hold no copy of the
    // wording.
    QString languageText(const char* ident) const { return data->GetLanguageString("messages", ident); }
};

TEST_F(SnapshotTest, FirstDialogOpensInPicturesWithJpegAndProposesNameAndTime)
{
    startWithFlv();
    // The two clock readings enclose the command, so the time in the proposed name must lie
    // between them, to the millisecond.
    const QDateTime before = QDateTime::currentDateTime();
    ASSERT_TRUE(snapshot());
    const QDateTime after = QDateTime::currentDateTime();

    EXPECT_EQ(answers.log.last(), QStringLiteral("save:") + languageText("SaveImageTitle"));
    EXPECT_FALSE(answers.saveFileTitle.isEmpty());
    // Empty when the desktop has no pictures folder: the dialog then starts at home.
    const QString pictures = existingStandardFolder(QStandardPaths::PicturesLocation);
    EXPECT_EQ(answers.saveFileStartFolder, pictures);
    EXPECT_EQ(answers.saveFilterPreselected, 1);
    EXPECT_EQ(answers.saveFileFilters,
              QStringList({QStringLiteral("JPGs (*.jpg)"), QStringLiteral("PNGs (*.png)"),
                           QStringLiteral("Bitmaps (*.bmp)")}));

    // The folder and the base name are escaped and must match literally; only the time is
    // captured. The pattern is anchored at both ends, so a proposal with an extension would not
    // match. Without a pictures folder the slash is left out too.
    const QRegularExpression proposal(QRegularExpression::anchoredPattern(
        QRegularExpression::escape((pictures.isEmpty() ? QString() : pictures + QLatin1Char('/')) +
                                   QStringLiteral("spark ")) +
        QStringLiteral("(\\d{4}-\\d{2}-\\d{2} \\d{2}_\\d{2}_\\d{2}_\\d{3})")));
    const QRegularExpressionMatch match = proposal.match(answers.saveFileProposal);
    ASSERT_TRUE(match.hasMatch()) << answers.saveFileProposal.toStdString();
    const QDateTime proposed =
        QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd hh_mm_ss_zzz"));
    EXPECT_LE(before, proposed);
    EXPECT_GE(after, proposed);
}

TEST_F(SnapshotTest, BaseNameComesFromTheShownEnginesSource)
{
    const QString avi = aviClip();
    ASSERT_FALSE(avi.isEmpty());
    // Declared outside the loop because the address case needs the server while its run is open.
    // The query in the address must not show up in the base name.
    tavimo::test::HttpFileServer server;
    server.addFile(QStringLiteral("/media/clip.flv?id=7"), TestMedia::instance().path(Clip::SparkMp3));
    struct Case
    {
        const char* name;
        // A function for each case, because files and addresses are opened by different methods of
        // the form.
        std::function<void(FormMaster&)> open;
        QString base;
    };
    const Case cases[] = {
        {"flv file", [](FormMaster& f) { f.OpenMedia(TestMedia::instance().path(Clip::SparkMp3), false); },
         QStringLiteral("spark")},
        {"flv address",
         [&](FormMaster& f) { f.OpenFLVURL(server.url(QStringLiteral("/media/clip.flv?id=7"))); },
         QStringLiteral("clip")},
        {"media file", [&](FormMaster& f) { f.OpenMedia(avi, false); }, QStringLiteral("bars")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        c.open(*form);
        ASSERT_TRUE(snapshot());
        const QString name = QFileInfo(answers.saveFileProposal).fileName();
        // Cuts off one space and the 23 characters of "yyyy-MM-dd hh_mm_ss_zzz", 24 in all, which
        // leaves "clip" for the address case.
        EXPECT_EQ(name.left(name.size() - 24), c.base) << name.toStdString();
        // A new run for each case, so that a source left over from the case before can't supply
        // the name.
        finish();
    }
}

TEST_F(SnapshotTest, CancelLeavesBothKeysUnchanged)
{
    startWithFlv();
    ASSERT_TRUE(snapshot());
    EXPECT_EQ(stored(kFolderKey), QString::fromLatin1(kUnset));
    EXPECT_EQ(stored(kTypeKey), QString::fromLatin1(kUnset));

    data->configuration().writeString("general", kFolderKey, "/nowhere/else");
    data->configuration().writeInteger("general", kTypeKey, 3);
    answers.saveFilterAnswer = 2; // the user switched the type, then cancelled
    ASSERT_TRUE(snapshot());
    EXPECT_EQ(answers.saveFileStartFolder, QStringLiteral("/nowhere/else"));
    // The dialog was offered the stored 3. The 2 that the user had switched to before cancelling
    // must not reach the key.
    EXPECT_EQ(answers.saveFilterPreselected, 3);
    EXPECT_TRUE(answers.saveFileProposal.startsWith(QStringLiteral("/nowhere/else/spark ")));
    EXPECT_EQ(stored(kFolderKey), QStringLiteral("/nowhere/else"));
    EXPECT_EQ(stored(kTypeKey), QStringLiteral("3"));
    EXPECT_TRUE(QDir(picturesDir()).isEmpty());
}

TEST_F(SnapshotTest, FolderAndTypeAreRememberedAcrossARestart)
{
    startWithFlv();
    // A subfolder shows that the remembered folder is the one of the chosen file, not the one the
    // dialog was opened in.
    QDir(picturesDir()).mkpath(QStringLiteral("album"));
    answerSave(QStringLiteral("album/first"), 2);
    ASSERT_TRUE(snapshot());
    EXPECT_TRUE(QFile::exists(picturesDir() + QStringLiteral("/album/first.png")));
    // The run must be over before the stored configuration is read back from disk.
    finish();
    EXPECT_EQ(QString::fromUtf8(storedConfiguration().readString("general", kFolderKey, kUnset)),
              picturesDir() + QStringLiteral("/album"));

    // Without an answer the second run's dialog is cancelled; only what it was offered matters
    // there.
    answers.saveFileAnswer.clear();
    answers.saveFilterAnswer.reset();
    startWithFlv();
    ASSERT_TRUE(snapshot());
    EXPECT_EQ(answers.saveFileStartFolder, picturesDir() + QStringLiteral("/album"));
    EXPECT_EQ(answers.saveFilterPreselected, 2);
    EXPECT_TRUE(answers.saveFileProposal.startsWith(picturesDir() + QStringLiteral("/album/spark ")));
}

TEST_F(SnapshotTest, TypesExtensionIsAlwaysAddedAndFilesAreReplaced)
{
    struct Case
    {
        const char* typed;
        int type;
        const char* written;
        const char* format;
    };
    // An extension the user typed is kept as part of the name, even when it fits the type:
    // "shot.jpg" as type 1 becomes "shot.jpg.jpg".
    const Case cases[] = {
        {"shot", 2, "shot.png", "png"},
        {"shot.jpg", 1, "shot.jpg.jpg", "jpeg"},
        {"shot.png", 3, "shot.png.bmp", "bmp"},
        {"shot", 1, "shot.jpg", "jpeg"},
    };
    startWithFlv();
    const QSize shown = form->flashControl()->size();
    ASSERT_FALSE(shown.isEmpty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        const QString target = picturesDir() + QLatin1Char('/') + QLatin1String(c.written);
        // Something that can't be decoded as a picture lies at the target beforehand, so the size
        // check below passes only if the file was really replaced.
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older file that is not a picture");
        old.close();

        answerSave(QLatin1String(c.typed), c.type);
        ASSERT_TRUE(snapshot());
        QImageReader reader(target);
        EXPECT_EQ(reader.format(), QByteArray(c.format));
        const QImage image = reader.read();
        EXPECT_EQ(image.size(), shown) << reader.errorString().toStdString();
        EXPECT_EQ(stored(kTypeKey), QString::number(c.type));
        EXPECT_EQ(stored(kFolderKey), picturesDir());
    }
    // The four cases write four different names. A fifth file would mean that something was also
    // saved under the name as typed.
    EXPECT_EQ(QDir(picturesDir()).entryList(QDir::Files).size(), 4);
    EXPECT_EQ(lastMessage(), QString());
}

TEST_F(SnapshotTest, JpegIsProgressiveColourAtQuality90AndBitmapHas24Bits)
{
    startWithFlv();
    answerSave(QStringLiteral("shot"), 1);
    ASSERT_TRUE(snapshot());
    const QByteArray jpeg = readAll(picturesDir() + QStringLiteral("/shot.jpg"));
    const auto segments = jpegSegments(jpeg);
    EXPECT_EQ(segments.count(0xC0), 0u); // no baseline frame
    ASSERT_EQ(segments.count(0xC2), 1u); // a progressive one
    const QByteArray frame = segments.find(0xC2)->second;
    // The frame header's payload holds one byte of precision, two each for height and width, and
    // then the number of components at index 5.
    EXPECT_EQ(int(uchar(frame[5])), 3); // three components: colour
    // Both sides are lists of sorted tables, luminance first, so equality also demands exactly two
    // tables.
    EXPECT_EQ(jpegQuantTables(jpeg), scaledStandardTables(90));

    answerSave(QStringLiteral("shot"), 3);
    ASSERT_TRUE(snapshot());
    const QByteArray bitmap = readAll(picturesDir() + QStringLiteral("/shot.bmp"));
    ASSERT_GT(bitmap.size(), 30);
    EXPECT_EQ(bitmap.left(2), QByteArray("BM"));
    // The header's bits per pixel, a little-endian 16-bit value at offset 28: 18 00 in hex is 24.
    EXPECT_EQ(uchar(bitmap[28]) | (uchar(bitmap[29]) << 8), 24);
}

TEST_F(SnapshotTest, InvalidTypeIsReportedAndTheFolderStillRemembered)
{
    startWithFlv();
    // The nearest values on either side of the valid range 1 to 3.
    for (int type : {0, 4}) {
        answerSave(QStringLiteral("shot"), type);
        ASSERT_TRUE(snapshot());
        EXPECT_EQ(lastMessage(), languageText("SaveImageInvalidExtension"));
        EXPECT_EQ(answers.lastKind, Interaction::MessageKind::Error);
        // The invalid type isn't stored, but the folder is, although no file was written.
        EXPECT_EQ(stored(kTypeKey), QString::fromLatin1(kUnset));
        EXPECT_EQ(stored(kFolderKey), picturesDir());
        EXPECT_TRUE(QDir(picturesDir()).isEmpty());
    }
}

TEST_F(SnapshotTest, WriteErrorShowsTheSystemsReasonAndKeepsTheOldFolder)
{
    struct Case
    {
        const char* name;
        QString typed;
        int type;
        rlim_t sizeLimit; // 0: none
        const char* reason;
    };
    // The missing folder isn't created by the command, 300 letters exceed the usual limit of 255
    // bytes for a file name, and 1000 bytes are too few for the bitmap.
    const Case cases[] = {
        {"missing folder", QStringLiteral("missing/shot"), 2, 0, "No such file or directory"},
        {"name too long", QString(300, QLatin1Char('x')), 1, 0, "File name too long"},
        {"disk full", QStringLiteral("shot"), 3, 1000, "File too large"},
    };
    startWithFlv();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each case, so that the check below proves that this failure left the folder
        // alone.
        data->configuration().writeString("general", kFolderKey, "/earlier/folder");
        answers.log.clear();
        answerSave(c.typed, c.type);
        {
            // The limit object is destroyed at the end of the block, so it covers the command but
            // not the checks and the configuration work after it.
            std::optional<FileSizeLimit> limit;
            if (c.sizeLimit > 0) {
                limit.emplace(c.sizeLimit);
                ASSERT_TRUE(limit->active());
            }
            ASSERT_TRUE(snapshot());
        }
        EXPECT_TRUE(lastMessage().contains(QLatin1String(c.reason))) << lastMessage().toStdString();
        EXPECT_EQ(answers.lastKind, Interaction::MessageKind::Error);
        // The reverse of the invalid type: after a failed write the type is remembered and the
        // folder isn't.
        EXPECT_EQ(stored(kTypeKey), QString::number(c.type));
        EXPECT_EQ(stored(kFolderKey), QStringLiteral("/earlier/folder"));
        // No partly written file may stay behind, which matters most when the size limit stops the
        // writing midway.
        EXPECT_TRUE(QDir(picturesDir()).entryList(QDir::Files).isEmpty());
    }
}

TEST_F(SnapshotTest, FlvEngineWithoutAnFlvAsksNothing)
{
    start();
    form->show();
    form->session().activateEngine(tavimo::EngineKind::Flv);
    ASSERT_TRUE(form->flashActive());
    answers.log.clear();
    ASSERT_TRUE(snapshot());
    // The whole log is compared, so a save dialog before or after the message would fail the test.
    EXPECT_EQ(answers.log, QStringList(QStringLiteral("message:") + languageText("ErrorFLVNotReady")));
}

TEST_F(SnapshotTest, MediaEngineWithNothingOpenWritesNoFile)
{
    start();
    ASSERT_FALSE(form->flashActive());
    answerSave(QStringLiteral("shot"), 2);
    ASSERT_TRUE(snapshot());
    // The dialog's line is the last one: no error message follows, although there was no picture
    // to save.
    EXPECT_EQ(answers.log.last(), QStringLiteral("save:") + languageText("SaveImageTitle"));
    // With nothing open the base name is empty, and the proposal begins with the space that
    // separates it from the time.
    EXPECT_TRUE(QFileInfo(answers.saveFileProposal).fileName().startsWith(QLatin1Char(' ')));
    EXPECT_TRUE(QDir(picturesDir()).isEmpty());
    EXPECT_EQ(stored(kTypeKey), QStringLiteral("2"));
    EXPECT_EQ(stored(kFolderKey), picturesDir());
}

TEST_F(SnapshotTest, FlvPictureHasTheViewsSizeAndMediaPictureTheNativeSize)
{
    const QString avi = aviClip();
    ASSERT_FALSE(avi.isEmpty());
    startWithPictures();
    form->show();
    // Gives the views a size other than the clips' 320 x 240; otherwise view size and native size
    // couldn't be told apart. The ASSERT_NE lines below make sure of it.
    form->resize(760, 640);
    const auto capture = [&](const char* name) {
        answerSave(QLatin1String(name), 2);
        EXPECT_TRUE(snapshot());
        // A missing or unreadable file gives a null image, which the size checks then report.
        return QImage(picturesDir() + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
    };

    form->OpenMedia(TestMedia::instance().path(Clip::SparkMp3), false);
    VideoView* flvView = form->flashControl()->view();
    ASSERT_NE(flvView, nullptr);
    // A position alone isn't enough: the view must also have received a frame, or the snapshot
    // could be taken too early.
    ASSERT_TRUE(
        waitUntil([&] { return form->GetPlaybackPosition() > 0.5 && !flvView->lastFrame().isNull(); }));
    const QSize flvShown = form->flashControl()->size();
    ASSERT_NE(flvShown, QSize(320, 240));
    const QImage flv = capture("flv");
    EXPECT_EQ(flv.size(), flvShown);
    EXPECT_GE(tavimo::test::distinctColours(flv, 0xF0F0F0), 6);

    form->OpenMedia(avi, false);
    MediaPlayerControl* media = form->mediaPlayer();
    ASSERT_TRUE(
        waitUntil([&] { return media->CurrentPosition() > 0.5 && !media->view()->lastFrame().isNull(); }));
    ASSERT_NE(media->view()->size(), QSize(320, 240));
    const QImage frame = capture("media");
    EXPECT_EQ(frame.size(), QSize(320, 240));
    EXPECT_GE(tavimo::test::distinctColours(frame, 0xF0F0F0), 6);
    // Taking the picture must not pause or stop the playback.
    EXPECT_EQ(media->playState(), MediaPlayerControl::Playing);
}

TEST_F(SnapshotTest, SaveDialogTakesAndReportsTheType)
{
    const QStringList filters = {QStringLiteral("JPGs (*.jpg)"), QStringLiteral("PNGs (*.png)"),
                                 QStringLiteral("Bitmaps (*.bmp)")};
    WidgetInteraction interaction;
    QString preselected;
    // Queued before the call that blocks: the dialog's own event loop runs this once the dialog is
    // open.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            ADD_FAILURE() << "no file dialog";
            // Closes whatever else is modal, so that chooseSaveFile returns and the test fails
            // instead of hanging.
            if (QWidget* other = QApplication::activeModalWidget())
                other->close();
            return;
        }
        preselected = dialog->selectedNameFilter();
        dialog->selectNameFilter(filters[2]);
        // accept() is protected in QFileDialog but public in QDialog, hence the cast.
        static_cast<QDialog*>(dialog)->accept();
    });
    // Goes in as the type to preselect and comes back as the chosen one, counted from 1: 2 stands
    // for filters[1], and choosing filters[2] returns 3.
    int type = 2;
    const QString chosen = interaction.chooseSaveFile(
        QStringLiteral("Save"), picturesDir(), picturesDir() + QStringLiteral("/clip 2008"), filters, type);
    EXPECT_EQ(preselected, filters[1]);
    // The name comes back without an extension; the snapshot command adds it later.
    EXPECT_EQ(chosen, picturesDir() + QStringLiteral("/clip 2008"));
    EXPECT_EQ(type, 3);
}

// Not the snapshot's own, but the same seam: a message box carries the program's title (the main
// window's caption), and is wide enough for it in a language with wide letters.
TEST(WidgetInteractionTest, AMessageBoxCarriesTheProgramsTitleInFull)
{
    const QString titles[] = {QStringLiteral("Tavimo Free FLV Player V.2.3.0.0"),
                              QStringLiteral("塔维莫免费FLV播放器 V.2.3.0.0 — 视频播放器")};
    for (const QString& title : titles) {
        QWidget window;
        window.setWindowTitle(title);
        WidgetInteraction interaction;
        interaction.setParentWidget(&window);
        QString shownTitle;
        int shownWidth = 0;
        // As with the file dialog, this runs inside the box's own event loop. Title and width are
        // read while the box is still open, and closing it lets showMessage return.
        QTimer::singleShot(0, [&] {
            QWidget* box = QApplication::activeModalWidget();
            if (!box) {
                ADD_FAILURE() << "no message box";
                return;
            }
            shownTitle = box->windowTitle();
            shownWidth = box->width();
            box->close();
        });
        interaction.showMessage(QStringLiteral("FLV not loaded."), Interaction::MessageKind::Error,
                                Interaction::Buttons::Ok);
        EXPECT_EQ(shownTitle, title);
        // The text's width in the application font is a lower bound: a box no wider than that
        // would have to cut the title.
        EXPECT_GT(shownWidth, QFontMetrics(QApplication::font()).horizontalAdvance(title)) << title.toStdString();
    }
}

} // namespace
