// The FLV scanner and repair on hand-built broken files and on clips made by ffmpeg, and against
// Debian's flvmeta where it is installed.
#include "FlvScanner.h"

#include "CodecConfig.h"
#include "FlvFixtures.h"
#include "FlvRepair.h"
#include "PlaybackMedia.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <unistd.h>

using namespace tavimo;
using namespace tavimo::test;

namespace {

// Gives each test a temporary directory of its own and the helpers that turn a fixture into a
// scan. A test typically writes a damaged file, scans it, looks a problem up by kind and severity,
// then repairs into a second file and scans that one again. Googletest builds a new object for
// each test, so files never carry over from one test to the next.
class FlvScannerTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Writes the fixture, then scans it from disk. The default name is the same on each call, so a
    // loop over cases overwrites the previous file; pass a name when two fixtures must exist
    // together. The write is checked with EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    FlvScan scanFixture(const FixtureFile& file, const QString& name = QStringLiteral("fixture.flv"))
    {
        EXPECT_TRUE(file.write(path(name)));
        return scanFlvFile(path(name));
    }

    // Both the kind and the severity must match exactly: a problem reported as Warning does not
    // satisfy a search for Error.
    static bool has(const FlvScan& scan, const QString& kind, FlvSeverity severity)
    {
        for (const FlvProblem& problem : scan.problems)
            if (problem.kind == kind && problem.severity == severity)
                return true;
        return false;
    }

    // Lists the scan's problems one per line, for the message of a failed expectation. The
    // free-form message is filled in last, so a percent sign and digit inside it cannot be taken
    // for a placeholder by a later arg().
    static QString problemsText(const FlvScan& scan)
    {
        QString text;
        for (const FlvProblem& problem : scan.problems)
            text += QStringLiteral("\n  %1 %2 @%3: %4")
                        .arg(flvSeverityName(problem.severity), problem.kind)
                        .arg(problem.offset)
                        .arg(problem.message);
        return text;
    }

    // Relies on the order of the severities, Info being below Warning, Error and Fatal. Info has
    // to pass because even an undamaged fixture reports its missing keyframe index that way.
    static bool cleanAboveInfo(const FlvScan& scan) { return scan.worstSeverity() <= FlvSeverity::Info; }

    // Returns an empty array both for an empty file and for one that cannot be opened, so callers
    // that need the content check for emptiness first.
    static QByteArray readAll(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Deletes the directory and its files when the test's object is destroyed.
    QTemporaryDir m_dir;
};

// A clean fixture changed by `damage`, the problem it must show, and whether a repaired copy is
// free of warnings and errors.
struct ProblemCase
{
    const char* kind;
    FlvSeverity severity;
    // Edits the fixture in memory before it is written. It gets a fresh fixture for each case, so
    // it may address tags by index and need not undo anything.
    std::function<void(FixtureFile&)> damage;
    // When false, the loop only checks that the problem is found and attempts no repair.
    bool repairClears;
};

// Other problems may appear beside the expected one, since one piece of damage can have several
// effects; the test only asks that the named kind is there with its severity.
TEST_F(FlvScannerTest, EveryProblemKindShowsOnAFixtureThatHasIt)
{
    // The indexes below count on the fixture's layout: tag 0 is onMetaData, then video and audio
    // alternate, so frame n is video tag 2n + 1 and audio tag 2n + 2, both at 40n ms. Tag 21 is
    // thus the video of frame 10 at 400 ms, a keyframe; setting it to 100 ms puts it behind the
    // audio tag before it, at 360 ms.
    const ProblemCase cases[] = {
        {"header.signature", FlvSeverity::Fatal, [](FixtureFile& f) { f.signature = "FLX"; }, false},
        {"header.truncated", FlvSeverity::Fatal, [](FixtureFile& f) { f.cutTo = 10; }, false},
        {"header.version", FlvSeverity::Error, [](FixtureFile& f) { f.version = 2; }, true},
        {"header.flags", FlvSeverity::Warning, [](FixtureFile& f) { f.flags = 0x25; }, true},
        {"header.size", FlvSeverity::Error, [](FixtureFile& f) { f.dataOffset = 5; }, true},
        {"header.streams", FlvSeverity::Warning, [](FixtureFile& f) { f.flags = 0x01; }, true},
        {"chain.first", FlvSeverity::Warning, [](FixtureFile& f) { f.firstPreviousSize = 7; }, true},
        {"chain.mismatch", FlvSeverity::Error, [](FixtureFile& f) { f.tags[5].previousSize = 1234; }, true},
        {"chain.lastMissing", FlvSeverity::Warning, [](FixtureFile& f) { f.cutTo = f.bytes().size() - 4; },
         true},
        {"tag.truncated", FlvSeverity::Error, [](FixtureFile& f) { f.cutTo = f.bytes().size() - 20; }, true},
        {"tag.unknownType", FlvSeverity::Error,
         [](FixtureFile& f) {
             // The 120 ms is the time of frame 3, in front of which the tag lands, so the
             // timestamps stay in order and the type alone is wrong.
             f.tags.insert(7, {15, 120, QByteArray(50, 'x')});
         },
         true},
        {"tag.encrypted", FlvSeverity::Error, [](FixtureFile& f) { f.tags[4].typeByte = 0x28; }, false},
        {"tag.streamId", FlvSeverity::Warning, [](FixtureFile& f) { f.tags[3].streamId = 1; }, true},
        {"tag.reserved", FlvSeverity::Warning, [](FixtureFile& f) { f.tags[3].typeByte = 0x49; }, true},
        {"timestamp.backwards", FlvSeverity::Error, [](FixtureFile& f) { f.tags[21].timestamp = 100; }, true},
        // A recorder that lets the 24-bit field run over without the extension byte.
        {"timestamp.wrapped", FlvSeverity::Error,
         [](FixtureFile& f) {
             // The field holds values below 16,777,216. Frame 5 at 200 ms becomes 16,777,200 and
             // still fits; frame 6 at 240 ms becomes 16,777,240, which the mask turns into 24. The
             // script tag keeps its time.
             for (FixtureTag& tag : f.tags)
                 if (tag.typeByte != 18)
                     tag.timestamp = (tag.timestamp + 16'777'000) & 0xFFFFFF;
         },
         true},
        {"timestamp.jump", FlvSeverity::Warning,
         [](FixtureFile& f) {
             // Starts at the audio of frame 14, so the time goes from 560 ms to 60,560 ms between
             // two neighbouring tags and runs on evenly from there.
             for (int i = 30; i < f.tags.size(); ++i)
                 f.tags[i].timestamp += 60000;
         },
         true},
        {"video.codecChanged", FlvSeverity::Warning, [](FixtureFile& f) { f.tags[21].body[0] = char(0x23); },
         false},
        {"video.firstNotKeyframe", FlvSeverity::Warning,
         [](FixtureFile& f) { f.tags[1].body[0] = char(0x22); }, false},
        {"video.empty", FlvSeverity::Warning, [](FixtureFile& f) { f.tags[3].body.clear(); }, false},
        {"video.unknownCodec", FlvSeverity::Error,
         [](FixtureFile& f) {
             // Keeps the frame type in the upper four bits and replaces only the codec in the
             // lower four, so keyframes remain keyframes.
             for (FixtureTag& tag : f.tags)
                 if (tag.typeByte == 9)
                     tag.body[0] = char((tag.body[0] & 0xF0) | 0x0E);
         },
         false},
        // An Enhanced header with a packet type that does not exist.
        {"video.damagedHeader", FlvSeverity::Warning,
         [](FixtureFile& f) { f.tags[5].body = QByteArray("\x99hvc1\x00\x00", 7); }, false},
        {"audio.damagedHeader", FlvSeverity::Warning,
         [](FixtureFile& f) { f.tags[6].body = QByteArray("\x9BOpus\x00", 6); }, false},
        {"hevc.sequenceHeaderMissing", FlvSeverity::Error,
         [](FixtureFile& f) {
             // 0x1C is a keyframe with codec 12, and the 1 after it marks coded pictures. A
             // sequence header would have 0 there, and since each video tag gets this body, none
             // is left in the file.
             for (FixtureTag& tag : f.tags)
                 if (tag.typeByte == 9)
                     tag.body = QByteArray("\x1C\x01\x00\x00\x00\x00\x00\x00\x05\x26\x01", 11);
         },
         false},
        {"audio.formatChanged", FlvSeverity::Warning, [](FixtureFile& f) { f.tags[10].body[0] = char(0x2F); },
         false},
        {"audio.empty", FlvSeverity::Warning, [](FixtureFile& f) { f.tags[2].body.clear(); }, false},
        {"audio.unknownFormat", FlvSeverity::Error,
         [](FixtureFile& f) {
             // The upper four bits become 12 as the sound format; changing each audio tag alike
             // keeps this from being a change of format midway.
             for (FixtureTag& tag : f.tags)
                 if (tag.typeByte == 8)
                     tag.body[0] = char(0xCE);
         },
         false},
        {"metadata.missing", FlvSeverity::Warning, [](FixtureFile& f) { f.tags.removeFirst(); }, true},
        {"metadata.damaged", FlvSeverity::Error, [](FixtureFile& f) { f.tags[0].body.chop(14); }, true},
        {"metadata.duplicate", FlvSeverity::Warning, [](FixtureFile& f) { f.tags.insert(5, f.tags[0]); },
         true},
        {"metadata.late", FlvSeverity::Warning, [](FixtureFile& f) { f.tags.move(0, 4); }, true},
        {"metadata.differs", FlvSeverity::Warning,
         [](FixtureFile& f) {
             // Declares 0 seconds where the tags add up to 1.2, so the key is present but wrong,
             // unlike in the noDuration case below.
             f.tags[0].body = metadataBody({{"duration", amfNumber(0)}});
         },
         true},
        {"metadata.noDuration", FlvSeverity::Warning,
         [](FixtureFile& f) { f.tags[0].body = metadataBody({}); }, true},
        {"script.damaged", FlvSeverity::Error,
         [](FixtureFile& f) {
             // The body opens with AMF0's null marker where a script tag needs its name as a
             // string, and the string marker after it has no length or text. At 40 ms it fits the
             // time of the tags around it.
             f.tags.insert(3, {18, 40, QByteArray("\x05\x02", 2)});
         },
         true},
        {"file.noMedia", FlvSeverity::Error,
         [](FixtureFile& f) { f.tags.erase(f.tags.begin() + 1, f.tags.end()); }, false},
        {"avc.sequenceHeaderMissing", FlvSeverity::Error,
         [](FixtureFile& f) {
             // 0x17 is a keyframe with codec 7, AVC, and packet type 1 means coded pictures. With
             // each video tag replaced, no packet of type 0, the sequence header, remains.
             for (FixtureTag& tag : f.tags)
                 if (tag.typeByte == 9)
                     tag.body = QByteArray("\x17\x01\x00\x00\x00\x00\x00\x00\x05\x65", 10);
         },
         false},
        {"aac.sequenceHeaderMissing", FlvSeverity::Error,
         [](FixtureFile& f) {
             // 0xAF is AAC and the 1 after it means raw audio; the decoder configuration would
             // come in a packet of type 0, which no tag has now.
             for (FixtureTag& tag : f.tags)
                 if (tag.typeByte == 8)
                     tag.body = QByteArray("\xAF\x01\x21\x00", 4);
         },
         false},
        {"aac.sequenceHeaderLate", FlvSeverity::Warning,
         [](FixtureFile& f) {
             // First the same replacement as in the case above, so that no configuration exists
             // anywhere.
             for (FixtureTag& tag : f.tags)
                 if (tag.typeByte == 8)
                     tag.body = QByteArray("\xAF\x01\x21\x00", 4);
             // Then the third audio tag becomes the configuration (packet type 0; 0x1210 is
             // AAC-LC, 44,100 Hz, stereo). Tags 2 and 4 hold raw audio ahead of it, which makes it
             // late rather than missing. This must follow the loop, which would overwrite it.
             f.tags[6].body = QByteArray("\xAF\x00\x12\x10", 4);
         },
         false},
    };
    for (const ProblemCase& c : cases) {
        SCOPED_TRACE(c.kind);
        // Built anew for each case, so damage does not add up.
        FixtureFile file = cleanFixture();
        c.damage(file);
        const FlvScan scan = scanFixture(file);
        EXPECT_TRUE(has(scan, QString::fromLatin1(c.kind), c.severity)) << problemsText(scan).toStdString();
        if (!c.repairClears)
            continue;
        // The repair works from the scan of the damaged file and writes a separate copy, which is
        // then judged by a scan of its own.
        const FlvRepairResult repair = repairFlvFile(scan, path(QStringLiteral("repaired.flv")));
        ASSERT_TRUE(repair.ok) << repair.error.toStdString();
        const FlvScan again = scanFlvFile(path(QStringLiteral("repaired.flv")));
        EXPECT_TRUE(cleanAboveInfo(again)) << problemsText(again).toStdString();
        // The fixture has 30 video tags. One may go with the damage; losing more would mean that
        // the repair dropped good frames.
        EXPECT_GE(again.videoTags, 29);
    }

    // A missing file cannot be expressed as damage to a fixture, so it is tried outside the table.
    // The scan answers with a Fatal problem of its own kind.
    const FlvScan missing = scanFlvFile(path(QStringLiteral("no-such.flv")));
    EXPECT_TRUE(has(missing, QStringLiteral("file.unreadable"), FlvSeverity::Fatal));
}

// The baseline for the damage table: if the untouched fixture reported anything more, a case there
// could pass for the wrong reason.
TEST_F(FlvScannerTest, ACleanFixtureHasOnlyTheMissingIndexAndItsFacts)
{
    const FlvScan scan = scanFixture(cleanFixture());
    // ASSERT, because the next line reads the first element.
    ASSERT_EQ(scan.problems.size(), 1) << problemsText(scan).toStdString();
    EXPECT_EQ(scan.problems[0].kind, QStringLiteral("metadata.noKeyframeIndex"));
    EXPECT_TRUE(scan.complete);
    EXPECT_EQ(scan.videoTags, 30);
    EXPECT_EQ(scan.audioTags, 30);
    EXPECT_EQ(scan.width, 320);
    EXPECT_EQ(scan.height, 240);
    // The last of 30 frames starts at 29 * 40 = 1160 ms. The duration also counts the time that
    // frame is shown: 1160 + 40 = 1200 ms.
    EXPECT_EQ(scan.lastTimestamp, 29 * 40);
    EXPECT_DOUBLE_EQ(scan.duration(), 1.2);
    // Each tenth frame is a keyframe, which puts them at 0, 400 and 800 ms.
    ASSERT_EQ(scan.keyframes.size(), 3u);
    EXPECT_EQ(scan.keyframes[1].timestamp, 400);
    EXPECT_EQ(scan.audioRate, 44100);
    EXPECT_FALSE(scan.stereo);
}

// Bodies are written out byte by byte so that the expected size can be worked out by hand. For VP6
// it is the macroblock count times 16 less the crop: 15 * 16 - 2 = 238 wide and 10 * 16 - 4 = 156
// high.
TEST_F(FlvScannerTest, PictureSizeComesFromEveryVideoCodecsOwnHeader)
{
    // VP6: adjustment byte (crop 2 columns, 4 rows), intra frame header, 15 x 10 macroblocks.
    const QByteArray vp6("\x14\x24\x00\x40\x00\x00\x0A\x0F\x0A\x0F", 10);
    // VP6 with alpha: the same after a 3-byte offset to the alpha data.
    const QByteArray vp6Alpha("\x15\x24\x00\x00\x10\x00\x40\x00\x00\x0A\x0F\x0A\x0F", 13);
    // The upper four bits of each 16-bit pair are the block size, not part of the picture size:
    // 0x3140 gives 0x140 = 320, and 0x30F0 gives 0x0F0 = 240.
    const QByteArray screen("\x13\x31\x40\x30\xF0", 5);  // 320 x 240 in 12-bit fields
    const QByteArray screen2("\x16\x30\xA0\x30\x78", 5); // 160 x 120
    struct Case
    {
        const char* name;
        QByteArray body;
        int width;
        int height;
    } cases[] = {
        {"Sorenson H.263, 16-bit size", h263Body(true, 700, 300), 700, 300},
        {"VP6", vp6, 238, 156},
        {"VP6 alpha", vp6Alpha, 238, 156},
        {"screen video", screen, 320, 240},
        {"screen video 2", screen2, 160, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the whole tag body, from the byte with frame type and codec on, because that codec
        // decides how the rest is read.
        const auto size = flvVideoSize(reinterpret_cast<const uchar*>(c.body.constData()), c.body.size());
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(size->first, c.width);
        EXPECT_EQ(size->second, c.height);
    }
    // Inter frames and cut-off headers tell nothing, and reading them stays inside the bytes.
    const QByteArray inter("\x24\x24\x80\x46", 4);
    EXPECT_FALSE(flvVideoSize(reinterpret_cast<const uchar*>(inter.constData()), inter.size()));
    // Tries lengths 0 to 10 of the 13 bytes. The macroblock counts are bytes 9 and 10, so 11 bytes
    // is the shortest header that holds both.
    for (int cut = 0; cut < vp6Alpha.size() - 2;
         ++cut) // the last two bytes, the display size, are not needed
        EXPECT_FALSE(flvVideoSize(reinterpret_cast<const uchar*>(vp6Alpha.constData()), cut)) << cut;
}

// The H.264 sizes are chosen to need cropping: pictures are coded in 16 x 16 macroblocks, so 318 x
// 238 is stored as 320 x 240 with a crop. The odd 175 x 99 uses 4:4:4, where the crop counts
// single pixels instead of pairs.
TEST_F(FlvScannerTest, RealClipsGiveTheirSizeCodecsAndTimes)
{
    struct Case
    {
        const char* name;
        QStringList codec;
        int width;
        int height;
    } cases[] = {
        {"flv1.flv", {"-c:v", "flv1"}, 176, 144},
        {"flashsv.flv", {"-c:v", "flashsv"}, 96, 64},
        {"flashsv2.flv", {"-c:v", "flashsv2"}, 96, 64},
        {"h264-cropped.flv", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, 318, 238},
        {"h264-high444.flv", {"-c:v", "libx264", "-pix_fmt", "yuv444p"}, 175, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess ffmpeg;
        ffmpeg.start(
            QStringLiteral("ffmpeg"),
            QStringList{"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        QStringLiteral("testsrc=size=%1x%2:rate=10:duration=1").arg(c.width).arg(c.height)}
                << c.codec << path(QString::fromLatin1(c.name)));
        ASSERT_TRUE(ffmpeg.waitForFinished(60000));
        // ffmpeg's own error output becomes the failure message, so an encoder missing from the
        // installed build can be told from a scanner error.
        ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
        const FlvScan scan = scanFlvFile(path(QString::fromLatin1(c.name)));
        EXPECT_EQ(scan.width, c.width);
        EXPECT_EQ(scan.height, c.height);
        // One second at 10 frames per second gives 10 pictures; H.264 adds tags such as its
        // sequence header, hence a lower bound and not an exact count.
        EXPECT_EQ(scan.videoTags >= 10, true);
        // The tolerance is just over one frame, which lasts 100 ms here.
        EXPECT_NEAR(scan.duration(), 1.0, 0.11);
        EXPECT_FALSE(scan.keyframes.empty());
        EXPECT_LE(scan.worstSeverity(), FlvSeverity::Warning) << problemsText(scan).toStdString();
    }
}

// Overwrites the number after the first occurrence of `key` in an FLV's bytes.
void falsify(QByteArray& bytes, const QByteArray& key, double value)
{
    const qsizetype at = bytes.indexOf(key);
    // ASSERT leaves only this helper, not the test that called it.
    ASSERT_GE(at, 0) << key.toStdString();
    const QByteArray number = amfNumber(value);
    // Replaces as many bytes as it writes, so tag sizes and offsets stay valid.
    bytes.replace(at + key.size(), number.size(), number);
}

// Falsifies three values of a real clip and checks that the comparison marks just these as
// different, while untouched ones agree and absent ones are missing.
TEST_F(FlvScannerTest, DeclaredValuesAreSetBesideTheActualOnes)
{
    const QString clip = TestMedia::instance().path(Clip::SparkMp3);
    ASSERT_FALSE(clip.isEmpty());
    QByteArray bytes = readAll(clip);
    // All three replacements keep the file's length, which is why filesize is still expected to
    // agree below.
    falsify(bytes, "duration", 0);
    falsify(bytes, "width", 640);
    falsify(bytes, "audiosamplerate", 22050);
    QFile out(path(QStringLiteral("falsified.flv")));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();

    const FlvScan scan = scanFlvFile(out.fileName());
    QHash<QString, FlvComparison> rows;
    // Keyed by name, so the checks do not depend on the order of the rows.
    for (const FlvComparison& row : scan.comparison)
        rows.insert(row.key, row);
    const struct
    {
        const char* key;
        FlvComparison::Status status;
        // Null where the declared text is not compared, as for filesize, which depends on the
        // encoded clip.
        const char* declared;
    } expected[] = {
        {"duration", FlvComparison::Status::Differs, "0"},
        {"width", FlvComparison::Status::Differs, "640"},
        {"audiosamplerate", FlvComparison::Status::Differs, "22050"},
        {"height", FlvComparison::Status::Agrees, "240"},
        {"videocodecid", FlvComparison::Status::Agrees, "2"},
        {"filesize", FlvComparison::Status::Agrees, nullptr},
        {"keyframes", FlvComparison::Status::Missing, ""},
        {"lasttimestamp", FlvComparison::Status::Missing, ""},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.key);
        // Checked first because value() returns a default row for an unknown key, which would make
        // the comparison below misleading.
        ASSERT_TRUE(rows.contains(QString::fromLatin1(e.key)));
        const FlvComparison& row = rows.value(QString::fromLatin1(e.key));
        EXPECT_EQ(row.status, e.status);
        if (e.declared) {
            EXPECT_EQ(row.declared, QString::fromLatin1(e.declared));
        }
    }
    // The actual column must come from the streams, not from the falsified metadata.
    EXPECT_EQ(rows.value(QStringLiteral("width")).actual, QStringLiteral("320"));
    EXPECT_NEAR(rows.value(QStringLiteral("duration")).actual.toDouble(), 3.0, 0.1);
    EXPECT_TRUE(has(scan, QStringLiteral("metadata.differs"), FlvSeverity::Warning));
}

TEST_F(FlvScannerTest, RepairKeepsUserKeysIndexesKeyframesAndIsStable)
{
    // 60 frames with a keyframe at each tenth give the six keyframes expected below.
    FixtureFile file = cleanFixture(60);
    // A wrong duration for the repair to replace, and a key it does not know, which it has to
    // carry over. The string literal is split after \x03 because the letters a, b and c are hex
    // digits and would otherwise be read as part of that escape.
    file.tags[0].body = metadataBody({{"duration", amfNumber(0)},
                                      {"myTitle", QByteArray("\x02\x00\x03"
                                                             "abc",
                                                             6)}});
    file.tags.insert(9, {15, 160, QByteArray(30, 'z')});
    // Set after the other edits, since bytes() must already include them. Nine bytes take the
    // final 4-byte size and the last 5 bytes of the last tag, leaving that tag cut off.
    file.cutTo = file.bytes().size() - 9;
    const FlvScan broken = scanFixture(file);

    FlvRepairOptions options;
    // A fixed date makes the output reproducible; the byte-for-byte comparison below depends on
    // it.
    options.date = QStringLiteral("2020-01-02T03:04:05");
    const QString first = path(QStringLiteral("first.flv"));
    ASSERT_TRUE(repairFlvFile(broken, first, options).ok);
    const FlvScan repaired = scanFlvFile(first);
    EXPECT_TRUE(cleanAboveInfo(repaired)) << problemsText(repaired).toStdString();
    ASSERT_TRUE(repaired.metadata.has_value());
    // 13 is the 9-byte header plus the first 4-byte previous size, the earliest place a tag can
    // be.
    EXPECT_EQ(repaired.metadataOffset, 13) << "the new onMetaData comes first";
    const Amf0Value* title = repaired.metadata->member(u"myTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text, QStringLiteral("abc"));
    // The index points at the keyframes where they are now.
    const QByteArray bytes = readAll(first);
    ASSERT_EQ(repaired.keyframes.size(), 6u);
    for (const FlvKeyframe& keyframe : repaired.keyframes) {
        // A position is that of the tag's first byte, its type, here 9 for video. The body starts
        // 11 bytes later, and the upper four bits of its first byte are the frame type, 1 for a
        // keyframe.
        EXPECT_EQ(bytes.at(keyframe.position), char(9));
        EXPECT_EQ(quint8(bytes.at(keyframe.position + 11)) >> 4, 1);
    }
    // The metadata is part of the file whose size it states, so the number must be that of the
    // finished copy.
    EXPECT_EQ(repaired.metadata->member(u"filesize")->number, double(bytes.size()));

    // Repairing the repaired copy changes nothing but the creator keys: with the same ones the
    // bytes are the same, with others only the metadata tag differs.
    const QString second = path(QStringLiteral("second.flv"));
    ASSERT_TRUE(repairFlvFile(repaired, second, options).ok);
    EXPECT_EQ(readAll(second), bytes);
    // The equal length matters: a longer name would enlarge the metadata tag and shift each tag
    // behind it, along with the positions in the index.
    options.creator = QStringLiteral("Another FLV Tool 9.9.9"); // as long as the default
    options.date = QStringLiteral("2030-11-12T13:14:15");
    const QString third = path(QStringLiteral("third.flv"));
    ASSERT_TRUE(repairFlvFile(repaired, third, options).ok);
    const QByteArray other = readAll(third);
    // Skips the 13 bytes ahead of the first tag, the metadata tag itself and the 4-byte size that
    // follows it.
    const qsizetype tagsStart = 13 + repaired.metadataTagSize + 4;
    ASSERT_EQ(other.size(), bytes.size());
    EXPECT_EQ(other.mid(tagsStart), bytes.mid(tagsStart));
    // Shows that the new creator and date were really written; without this, ignored options would
    // pass too.
    EXPECT_NE(other, bytes);
}

// The file at the original path is replaced by the repaired one, while the backup must hold the
// damaged bytes exactly as they were.
TEST_F(FlvScannerTest, InPlaceRepairKeepsTheOriginalAsBackup)
{
    FixtureFile file = cleanFixture();
    file.tags[4].previousSize = 3;
    ASSERT_TRUE(file.write(path(QStringLiteral("movie.flv"))));
    const QByteArray original = file.bytes();
    const FlvScan scan = scanFlvFile(path(QStringLiteral("movie.flv")));
    const FlvRepairResult result = repairFlvFileInPlace(scan, flvBackupPath(scan.path));
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(readAll(path(QStringLiteral("movie.flv.bak"))), original);
    EXPECT_TRUE(cleanAboveInfo(scanFlvFile(path(QStringLiteral("movie.flv")))));
    // The two files are the movie and its backup. The count is taken before anything else is
    // written to the directory.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files).size(), 2) << "no temporary file is left";

    EXPECT_FALSE(repairFlvFile(scan, scan.path).ok) << "a copy never overwrites its source";
}

TEST_F(FlvScannerTest, CancelStopsTheScanAndProgressReachesTheEnd)
{
    const FixtureFile file = cleanFixture(3000);
    ASSERT_TRUE(file.write(path(QStringLiteral("many.flv"))));
    // Set before the scan starts, so the result does not depend on timing.
    std::atomic<bool> cancel{true};
    FlvScanOptions options;
    options.cancel = &cancel;
    const FlvScan stopped = scanFlvFile(path(QStringLiteral("many.flv")), options);
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_FALSE(stopped.complete);
    // A stopped scan knows only part of the file, and a copy made from it would lose the rest, so
    // the repair has to refuse it.
    EXPECT_FALSE(repairFlvFile(stopped, path(QStringLiteral("out.flv"))).ok);

    // The same options are used again and still point at this flag, so it must be cleared before
    // the second scan.
    cancel = false;
    // Below any real position, so that a first report of 0 passes the check for falling progress.
    qint64 last = -1;
    qint64 total = 0;
    // Holds references to last and total, which therefore have to outlive the scan that calls it.
    options.progress = [&](qint64 done, qint64 all) {
        EXPECT_GE(done, last);
        last = done;
        total = all;
    };
    const FlvScan whole = scanFlvFile(path(QStringLiteral("many.flv")), options);
    EXPECT_TRUE(whole.complete);
    // The last report must reach the full size, or a progress bar would stop short of its end.
    EXPECT_EQ(last, whole.fileSize);
    EXPECT_EQ(total, whole.fileSize);
}

TEST_F(FlvScannerTest, FilesOverFourGigabytesAndExtendedTimestamps)
{
    // A sparse file: 300 audio tags of almost 16 MiB whose bodies are holes, one minute apart so
    // the timestamps need their extension byte.
    const QString big = path(QStringLiteral("big.flv"));
    const int fd = ::open(QFile::encodeName(big).constData(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // The largest size the 24-bit field can hold. With header and trailing size each tag takes
    // 16,777,230 bytes, so 300 of them make about 5.03 GB, above the 4 GiB that 32-bit offsets can
    // address.
    const qint64 body = 0xFFFFFF;
    qint64 pos = 13;
    // Flags 4 announce audio only, the header length is 9, and the last four bytes are the first
    // previous size, 0.
    ASSERT_EQ(::pwrite(fd, "FLV\x01\x04\x00\x00\x00\x09\x00\x00\x00\x00", 13, 0), 13);
    for (int i = 0; i < 300; ++i) {
        // Passes 2^24 ms at tag 280, where 280 * 60,000 = 16,800,000; the tag before it, at
        // 16,740,000, still fits in 24 bits.
        const qint64 t = qint64(i) * 60000;
        QByteArray header(1, char(8));
        putBe(header, quint64(body), 3);
        putBe(header, quint64(t) & 0xFFFFFF, 3);
        // FLV stores the low 24 bits first and the top byte after them. It is 0 up to tag 279 and
        // 1 from tag 280 on.
        header.append(char(t >> 24));
        putBe(header, 0, 3);
        // The first body byte, which names the sound format, is the only one of the body that is
        // written; the rest stays a hole and reads as zeros.
        header.append(char(0x2E));
        ASSERT_EQ(::pwrite(fd, header.constData(), size_t(header.size()), pos), header.size());
        QByteArray previous;
        putBe(previous, quint64(11 + body), 4);
        // Written past the hole, which extends the file without storing the body on disk.
        ASSERT_EQ(::pwrite(fd, previous.constData(), 4, pos + 11 + body), 4);
        pos += 11 + body + 4;
    }
    ::close(fd);
    const FlvScan scan = scanFlvFile(big);
    EXPECT_GT(scan.fileSize, qint64(4) << 30);
    EXPECT_TRUE(scan.complete);
    EXPECT_EQ(scan.audioTags, 300);
    EXPECT_EQ(scan.lastTimestamp, 299LL * 60000);
    // If the extension byte were ignored, tag 280 would seem to jump back to 16,800,000 -
    // 16,777,216 = 22,784 ms.
    EXPECT_FALSE(has(scan, QStringLiteral("timestamp.backwards"), FlvSeverity::Error));
    // The valid end lies behind the last tag's body and does not count the 4-byte size after it.
    EXPECT_EQ(scan.validEnd, pos - 4);
    QFile::remove(big);
}

// Passing means above all that each scan returns: no crash, no endless loop and no huge allocation
// on the word of a false length.
TEST_F(FlvScannerTest, HostileInputEndsWithAReport)
{
    // Deep nesting, lying counts and lengths in onMetaData.
    QByteArray deep("\x02\x00\x0AonMetaData", 13);
    // Alternates an object with the key "x" (4 bytes) and an array of one element (5 bytes), each
    // inside the one before. 100,000 levels fit in 450,000 bytes, enough to exhaust the stack of a
    // decoder that recurses without a limit.
    for (int i = 0; i < 100000; ++i)
        deep.append(i % 2 ? "\x0A\x00\x00\x00\x01" : "\x03\x00\x01x", i % 2 ? 5 : 4);
    // An array that claims 4,294,967,295 elements with a single byte behind the count; reserving
    // memory by that count would fail.
    const QByteArray hugeArray("\x02\x00\x0AonMetaData\x0A\xFF\xFF\xFF\xFF\x00", 19);
    // An associative array whose only value is a long string that claims 0xFFFFFFF0 bytes and has
    // none.
    const QByteArray hugeString("\x02\x00\x0AonMetaData\x08\x00\x00\x00\x01\x00\x01x\x0C\xFF\xFF\xFF\xF0",
                                26);
    for (const QByteArray& body : {deep, hugeArray, hugeString}) {
        FixtureFile file = cleanFixture();
        file.tags[0].body = body;
        const FlvScan scan = scanFixture(file);
        EXPECT_TRUE(has(scan, QStringLiteral("metadata.damaged"), FlvSeverity::Error));
        // Damaged metadata must not end the scan: the tags behind it are still read to the end.
        EXPECT_TRUE(scan.complete);
    }
    // Starts behind the name onMetaData: one marker byte, two length bytes and ten letters.
    qsizetype at = 13;
    EXPECT_FALSE(decodeAmf0(reinterpret_cast<const uchar*>(deep.constData()), deep.size(), at).has_value());

    // A tag claiming 16 MiB in a small file, and seeded random damage to headers of a real clip.
    FixtureFile huge = cleanFixture();
    // Written with an empty body so that the file is well formed at first; the false size is
    // patched into the bytes afterwards.
    huge.tags.insert(3, {9, 80, QByteArray()});
    QByteArray bytes = huge.bytes();
    // The pattern is type 9, size 0 and timestamp 80 (0x50). An empty video tag at that time is
    // what sets it apart; the + 1 steps over the type to the size field.
    const qsizetype sizeField = bytes.indexOf(QByteArray("\x09\x00\x00\x00\x00\x00\x50", 7)) + 1;
    bytes[sizeField] = char(0xFF);
    bytes[sizeField + 1] = char(0xFF);
    bytes[sizeField + 2] = char(0xFF);
    QFile out(path(QStringLiteral("huge.flv")));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();
    // Not taken for the end of the file: the tags after it are found again.
    const FlvScan hugeScan = scanFlvFile(out.fileName());
    EXPECT_TRUE(has(hugeScan, QStringLiteral("data.damaged"), FlvSeverity::Error));
    EXPECT_FALSE(has(hugeScan, QStringLiteral("tag.truncated"), FlvSeverity::Error));
    // The 30 original frames are counted and the tag with the false size is not.
    EXPECT_EQ(hugeScan.videoTags, 30);

    const QByteArray clip = readAll(TestMedia::instance().path(Clip::H264Aac));
    ASSERT_FALSE(clip.isEmpty());
    // A fixed seed gives the same damage on each run, so a failure can be repeated from the round
    // number it prints.
    QRandomGenerator random(17);
    for (int round = 0; round < 150; ++round) {
        QByteArray fuzzed = clip;
        // Between one and eight bytes are changed.
        const int flips = 1 + int(random.bounded(8));
        for (int i = 0; i < flips; ++i) {
            // Mostly the header and the first tags, where one byte changes the most.
            const qsizetype at =
                random.bounded(4) == 0
                    ? qsizetype(random.bounded(quint32(fuzzed.size())))
                    : qsizetype(random.bounded(quint32(std::min<qsizetype>(fuzzed.size(), 2000))));
            fuzzed[at] = char(random.bounded(256));
        }
        // Each fifth round also cuts the file at a random length, which may be 0.
        if (round % 5 == 0)
            fuzzed.truncate(qsizetype(random.bounded(quint32(fuzzed.size()))));
        QFile f(path(QStringLiteral("fuzz.flv")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(fuzzed);
        f.close();
        const FlvScan scan = scanFlvFile(f.fileName());
        // Damage may leave nothing to repair, and then it is enough that the scan returned. Where
        // the scan did finish and found a stream, the repair has to succeed.
        if (scan.complete && (scan.hasAudio() || scan.hasVideo())) {
            EXPECT_TRUE(repairFlvFile(scan, path(QStringLiteral("fuzz-fixed.flv"))).ok) << round;
        }
    }
}

// flvmeta's check messages: offset, level and code.
struct FlvmetaMessage
{
    qint64 offset;
    QString level;
    // The rest of the line after the level, with the message's code in it.
    QString text;
};

// Reads flvmeta's report from its output, one message per line, as in "0x1f: error ..." giving
// offset 31 and level "error". Lines of another form, such as a summary, are dropped, so an empty
// list means that no message was recognised.
QList<FlvmetaMessage> flvmetaCheck(const QString& file)
{
    QProcess flvmeta;
    flvmeta.start(QStringLiteral("flvmeta"),
                  {QStringLiteral("--check"), QStringLiteral("-l"), QStringLiteral("warning"), file});
    flvmeta.waitForFinished(60000);
    QList<FlvmetaMessage> messages;
    // Static, so the expression is compiled once and not on each call.
    static const QRegularExpression line(QStringLiteral("^0x([0-9a-f]+): (\\w+) (.*)$"));
    for (const QString& text : QString::fromUtf8(flvmeta.readAllStandardOutput()).split(u'\n')) {
        const auto match = line.match(text);
        if (match.hasMatch())
            messages.append(
                {match.captured(1).toLongLong(nullptr, 16), match.captured(2), match.captured(3)});
    }
    return messages;
}

// The comparison runs one way for the damaged input: what flvmeta calls an error we must report
// too, while our additional findings are accepted. After the repair, both programs must agree on
// keyframes and duration.
TEST_F(FlvScannerTest, AgreesWithFlvmetaOnRealAndDamagedFiles)
{
    if (QStandardPaths::findExecutable(QStringLiteral("flvmeta")).isEmpty())
        GTEST_SKIP() << "flvmeta is not installed (scripts/deps.sh test installs it)";
    const QByteArray spark = readAll(TestMedia::instance().path(Clip::SparkMp3));
    const QByteArray h264 = readAll(TestMedia::instance().path(Clip::H264Aac));
    const QByteArray longClip = readAll(TestMedia::instance().path(Clip::Long));
    ASSERT_FALSE(spark.isEmpty() || h264.isEmpty() || longClip.isEmpty());
    auto brokenChain = [](QByteArray bytes) {
        // The first tag starts at 13 and its 24-bit body size is in bytes 14 to 16, so this is the
        // offset of the previous size behind it.
        const qsizetype first =
            13 + 11 + ((quint8(bytes[14]) << 16) | (quint8(bytes[15]) << 8) | quint8(bytes[16]));
        // Changes the lowest byte of the big-endian size, so the chain is off while the tags
        // themselves stay intact. The array was passed by value, and the caller's clip is
        // unchanged.
        bytes[first + 3] = char(bytes[first + 3] + 1);
        return bytes;
    };
    auto newVersion = [](QByteArray bytes) {
        // The version is the byte right after the three letters of the signature.
        bytes[3] = 3;
        return bytes;
    };
    // Whether flvmeta's own check is free of warnings after our repair: not for AAC, whose data
    // rate flvmeta's check computes over another duration than its own update does.
    const struct
    {
        const char* name;
        QByteArray bytes;
        bool flvmetaCleanAfterFix;
    } corpus[] = {
        {"spark.flv", spark, true},
        {"long.flv", longClip, true},
        {"h264.flv", h264, false},
        {"cut.flv", spark.left(spark.size() * 2 / 3), true},
        {"cut-h264.flv", h264.left(h264.size() / 2), false},
        {"chain.flv", brokenChain(spark), true},
        {"version.flv", newVersion(longClip), true},
        {"header-only.flv", spark.left(13), false},
    };
    for (const auto& c : corpus) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(c.bytes);
        out.close();
        const FlvScan scan = scanFlvFile(file);
        for (const FlvmetaMessage& theirs : flvmetaCheck(file)) {
            if (theirs.level != QLatin1String("error") && theirs.level != QLatin1String("fatal"))
                continue;
            const bool found =
                std::any_of(scan.problems.begin(), scan.problems.end(), [&](const FlvProblem& ours) {
                    // The two programs may point at different spots of the same fault, such as a
                    // tag's start or the size in front of it. A previous size and a tag header
                    // together take 15 bytes, which the allowance of 16 covers.
                    return ours.severity >= FlvSeverity::Error && std::abs(ours.offset - theirs.offset) <= 16;
                });
            EXPECT_TRUE(found) << "flvmeta: " << theirs.offset << " " << theirs.text.toStdString()
                               << problemsText(scan).toStdString();
        }
        // Ends the case that is only a header, which has no tags to repair or compare.
        if (!scan.hasVideo())
            continue;

        const QString fixedPath = path(QStringLiteral("fixed-") + QString::fromLatin1(c.name));
        ASSERT_TRUE(repairFlvFile(scan, fixedPath).ok);
        const FlvScan fixed = scanFlvFile(fixedPath);
        EXPECT_TRUE(cleanAboveInfo(fixed)) << problemsText(fixed).toStdString();
        // Errors are not accepted in any repaired file, and warnings only in the cases marked for
        // them in the table.
        for (const FlvmetaMessage& theirs : flvmetaCheck(fixedPath))
            EXPECT_TRUE(theirs.level == QLatin1String("warning") && !c.flvmetaCleanAfterFix)
                << theirs.level.toStdString() << " " << theirs.text.toStdString();

        // Keyframes where flvmeta's full dump sees them, and the duration its update computes.
        QProcess dump;
        dump.start(QStringLiteral("flvmeta"),
                   {QStringLiteral("--full-dump"), QStringLiteral("-j"), fixedPath});
        ASSERT_TRUE(dump.waitForFinished(60000));
        const QJsonArray tags =
            QJsonDocument::fromJson(dump.readAllStandardOutput())[QStringLiteral("tags")].toArray();
        std::vector<FlvKeyframe> keyframes;
        for (const QJsonValue& tag : tags) {
            const QJsonObject video = tag[QStringLiteral("videoData")].toObject();
            const qint64 time = tag[QStringLiteral("timestamp")].toInteger();
            const QString frameType = video[QStringLiteral("frameType")].toString();
            // An H.264 sequence header is also marked as a keyframe and shares its timestamp with
            // the first picture. Only the first tag at a given time is kept, so the two count as
            // one seek point.
            if ((frameType == QLatin1String("keyframe") || frameType == QLatin1String("seekable frame")) &&
                (keyframes.empty() || keyframes.back().timestamp != time))
                keyframes.push_back({time, tag[QStringLiteral("offset")].toInteger()});
        }
        // ASSERT, because the loop indexes both lists with the same counter.
        ASSERT_EQ(keyframes.size(), fixed.keyframes.size());
        for (size_t i = 0; i < keyframes.size(); ++i) {
            EXPECT_EQ(keyframes[i].timestamp, fixed.keyframes[i].timestamp);
            // Equal offsets, not just equal times, are what make the index usable for seeking.
            EXPECT_EQ(keyframes[i].position, fixed.keyframes[i].position);
        }
        QProcess update;
        const QString updated = path(QStringLiteral("updated.flv"));
        // Updates the repaired copy and writes the result elsewhere, so the duration compared
        // below is computed from the same tags as ours.
        update.start(QStringLiteral("flvmeta"), {QStringLiteral("--update"), fixedPath, updated});
        ASSERT_TRUE(update.waitForFinished(60000));
        QProcess meta;
        meta.start(QStringLiteral("flvmeta"), {QStringLiteral("--dump"), QStringLiteral("-j"), updated});
        ASSERT_TRUE(meta.waitForFinished(60000));
        const double theirDuration =
            QJsonDocument::fromJson(meta.readAllStandardOutput())[QStringLiteral("duration")].toDouble();
        // flvmeta ends the file with the last tag's stream; an audio track running a little longer
        // than the video may add up to about one video frame here.
        EXPECT_NEAR(fixed.duration(), theirDuration, 0.1);
    }
}

} // namespace
