// The tag walk shared by every part of the library: the push parser gives what the file reader
// gives on the same bytes, in any chunking and across damage; the length of a file from its tail;
// @setDataFrame metadata; the repair's timestamps on a clock that wraps at 2^32 ms and its refusal
// of a source that shrinks while it is copied.
#include "FlvReader.h"

#include "FlvFileReader.h"
#include "FlvFixtures.h"
#include "FlvMetadata.h"
#include "FlvRepair.h"
#include "FlvScanner.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <unistd.h>

using namespace tavimo;
using namespace tavimo::test;

namespace {

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An event as text, body bytes included, so that two walks compare in one line.
QString describe(const FlvReadEvent& event, qsizetype bodyPrefix)
{
    return QStringLiteral("%1 @%2 to %3 missing %4 last %5 type %6 size %7 ts %8 prev %9 body %10")
        .arg(int(event.kind))
        .arg(event.offset)
        .arg(event.to)
        .arg(event.missing)
        .arg(event.last)
        .arg(event.header.typeByte)
        .arg(event.header.bodySize)
        .arg(event.header.timestamp)
        .arg(event.previousSize ? qint64(*event.previousSize) : -1)
        .arg(QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(event.body), std::min(event.bodyBytes, bodyPrefix))
                .toHex()));
}

QStringList fileEvents(const QString& path)
{
    FlvFileReader file(path);
    FlvTagReader tags(file);
    QStringList events;
    for (;;) {
        const FlvReadEvent event = tags.next();
        events << describe(event, FlvTagReader::DefaultPeek);
        if (!event.goesOn())
            return events;
    }
}

QStringList pushEvents(const QByteArray& bytes, quint32 seed, int largest)
{
    QRandomGenerator random(seed);
    FlvPushParser parser;
    QStringList events;
    qsizetype fed = 0;
    for (;;) {
        const FlvReadEvent event = parser.next();
        if (event.kind == FlvReadEvent::Kind::NeedMoreData) {
            if (fed == bytes.size()) {
                parser.finish();
                continue;
            }
            const qsizetype piece = std::min<qsizetype>(bytes.size() - fed, 1 + random.bounded(largest));
            parser.append(QByteArrayView(bytes).sliced(fed, piece));
            fed += piece;
            continue;
        }
        EXPECT_TRUE(!event.isTag() || event.bodyBytes == event.header.bodySize);
        events << describe(event, FlvTagReader::DefaultPeek);
        if (!event.goesOn())
            return events;
    }
}

// The clean fixture with its bytes damaged the ways files get damaged.
QByteArray damaged(const QByteArray& clean, QStringView how)
{
    QByteArray bytes = clean;
    if (how == u"zeros after the header")
        bytes.insert(13, QByteArray(4096, '\0'));
    else if (how == u"zeroed block")
        bytes.replace(900, 700, QByteArray(700, '\0'));
    else if (how == u"flipped size")
        bytes[bytes.indexOf(char(9), 300) + 1] = char(0x7F);
    else if (how == u"cut short")
        bytes.chop(37);
    else if (how == u"garbage tail")
        bytes.append(QByteArray(3000, char(0x5A)));
    return bytes;
}

class FlvReaderTest : public ::testing::Test
{
protected:
    QTemporaryDir m_dir;
};

TEST_F(FlvReaderTest, PushParserGivesTheFileReadersEventsInAnyChunking)
{
    const QByteArray clean = cleanFixture(60).bytes();
    const std::initializer_list<QStringView> hows = {
        u"clean", u"zeros after the header", u"zeroed block", u"flipped size", u"cut short", u"garbage tail"};
    for (const QStringView how : hows) {
        SCOPED_TRACE(how.toString().toStdString());
        const QByteArray bytes = damaged(clean, how);
        const QStringList expected = fileEvents(writeFile(m_dir, QStringLiteral("in.flv"), bytes));
        ASSERT_GT(expected.size(), 2);
        for (const auto& [seed, largest] : {std::pair{1u, 1}, {2u, 7}, {3u, 300}, {4u, 5000}, {5u, 1 << 20}})
            EXPECT_EQ(pushEvents(bytes, seed, largest), expected) << seed;
    }
}

// From any offset, tag or not (a point found by bisecting), the walk goes on at the first whole tag
// at or after it; only where a tag starts does one fit.
TEST_F(FlvReaderTest, ASeekFromAnyOffsetGoesOnAtTheNextWholeTag)
{
    for (const QStringView how : {u"clean", u"zeros after the header", u"garbage tail"}) {
        SCOPED_TRACE(how.toString().toStdString());
        const QByteArray bytes = damaged(cleanFixture(20).bytes(), how);
        FlvFileReader file(writeFile(m_dir, QStringLiteral("seek.flv"), bytes));
        QList<qint64> tags;
        {
            FlvTagReader walk(file);
            for (FlvReadEvent event = walk.next(); event.goesOn(); event = walk.next()) {
                if (event.isTag())
                    tags.append(event.offset);
            }
        }
        ASSERT_EQ(tags.size(), 41);
        FlvTagReader reader(file);
        for (qint64 offset = FlvHeaderSize; offset < bytes.size(); ++offset) {
            const auto after = std::lower_bound(tags.begin(), tags.end(), offset);
            const std::optional<qint64> expected = after == tags.end() ? std::nullopt : std::optional(*after);
            EXPECT_EQ(reader.tagAt(offset).has_value(), expected == offset) << offset;
            ASSERT_EQ(reader.seek(offset), expected) << offset;
            const FlvReadEvent event = reader.next();
            EXPECT_EQ(event.isTag(), expected.has_value()) << offset;
            if (expected)
                EXPECT_EQ(event.offset, *expected) << offset;
        }
    }
}

TEST_F(FlvReaderTest, TheScannersDamageIsTheReadersResynchronisation)
{
    const QString path = writeFile(m_dir, QStringLiteral("zeros.flv"),
                                   damaged(cleanFixture().bytes(), u"zeros after the header"));
    const FlvScan scan = scanFlvFile(path);
    ASSERT_EQ(scan.damaged.size(), 1u);
    EXPECT_EQ(scan.damaged[0].from, 13);
    EXPECT_EQ(scan.damaged[0].to, 13 + 4096);
    EXPECT_EQ(scan.videoTags, 30);
}

// ffmpeg writing to a pipe cannot go back to fill in the duration; a file of bare tags has no
// onMetaData at all; an RTMP server wraps it in @setDataFrame.
TEST_F(FlvReaderTest, EveryFileHasALength)
{
    const QString encoded = m_dir.filePath(QStringLiteral("pipe.flv"));
    QProcess ffmpeg;
    ffmpeg.setStandardOutputFile(encoded);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc=size=160x120:rate=25:duration=3"), QStringLiteral("-c:v"),
                  QStringLiteral("flv1"), QStringLiteral("-f"), QStringLiteral("flv"),
                  QStringLiteral("pipe:")});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
    const QList<MetadataItem> pipeItems = readFlvMetadataFile(encoded);
    EXPECT_TRUE(std::any_of(pipeItems.begin(), pipeItems.end(), [](const MetadataItem& item) {
        return item.name == u"duration" && item.value.toDouble() == 0;
    }));

    FixtureFile bare = cleanFixture(50);
    bare.tags.removeFirst();
    FixtureFile wrapped = cleanFixture(50);
    wrapped.tags.first().body = QByteArray("\x02\x00\x0d@setDataFrame", 16) + wrapped.tags.first().body;
    struct Case
    {
        const char* name;
        QString path;
        qint64 last; // ms
    } cases[] = {
        {"pipe", encoded, 2960},
        {"no script tag", writeFile(m_dir, QStringLiteral("bare.flv"), bare.bytes()), 49 * 40},
        {"@setDataFrame", writeFile(m_dir, QStringLiteral("wrapped.flv"), wrapped.bytes()), 49 * 40},
        {"damaged tail", writeFile(m_dir, QStringLiteral("tail.flv"), damaged(bare.bytes(), u"garbage tail")),
         49 * 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlvFileReader file(c.path);
        EXPECT_EQ(flvLengthFromTail(file), c.last);
        const QByteArray bytes = readAll(c.path);
        EXPECT_EQ(flvLengthFromTail(QByteArrayView(bytes).last(std::min<qsizetype>(bytes.size(), 4096)),
                                    bytes.size()),
                  c.last);
        QProcess dump;
        dump.start(QStringLiteral(TAVIMO_FLV_TOOL), {QStringLiteral("dump"), c.path});
        ASSERT_TRUE(dump.waitForFinished(60000));
        const QJsonObject report = QJsonDocument::fromJson(dump.readAllStandardOutput()).object();
        EXPECT_NEAR(report.value(u"length").toDouble(), c.last / 1000.0, 0.05);
    }

    // The wrapped metadata is the file's metadata everywhere, and the repair writes it plain.
    const QString path = cases[2].path;
    EXPECT_FALSE(readFlvMetadataFile(path).isEmpty());
    const FlvScan scan = scanFlvFile(path);
    ASSERT_TRUE(scan.metadata.has_value());
    const QString fixed = m_dir.filePath(QStringLiteral("fixed.flv"));
    ASSERT_TRUE(repairFlvFile(scan, fixed).ok);
    EXPECT_FALSE(readAll(fixed).contains("@setDataFrame"));
    EXPECT_TRUE(scanFlvFile(fixed).metadata.has_value());
}

TEST_F(FlvReaderTest, MidFileMetadataIsDroppedAndSaid)
{
    FixtureFile file = cleanFixture(30);
    file.tags.insert(31, {18, 0, QByteArray("\x02\x00\x0d@setDataFrame", 16) + file.tags.first().body});
    const FlvScan scan = scanFlvFile(writeFile(m_dir, QStringLiteral("mid.flv"), file.bytes()));
    const QString fixed = m_dir.filePath(QStringLiteral("fixed.flv"));
    const FlvRepairResult result = repairFlvFile(scan, fixed);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_TRUE(std::any_of(result.changes.begin(), result.changes.end(), [](const FlvRepairChange& change) {
        return change.textKey == u"repair.metadataTagsDropped" &&
               change.args == QStringList{QStringLiteral("1")};
    }));
    const FlvScan again = scanFlvFile(fixed);
    EXPECT_EQ(again.scriptTags, 1);
    EXPECT_EQ(again.worstSeverity(), FlvSeverity::Info);
}

// A clock that starts 13 ms "before 0", stored unsigned just below 2^32, and goes on from 0.
TEST_F(FlvReaderTest, TheRepairStartsAWrappingClockAtZero)
{
    FixtureFile file;
    file.tags.append({8, -13, mp3Body()});
    for (int i = 0; i < 40; ++i) {
        file.tags.append({9, i * 40, h263Body(i % 10 == 0)});
        file.tags.append({8, i * 40 + 7, mp3Body()});
    }
    QByteArray bytes = file.bytes();
    const FlvScan scan = scanFlvFile(writeFile(m_dir, QStringLiteral("wrap.flv"), bytes));
    ASSERT_TRUE(scan.complete);
    const QString fixed = m_dir.filePath(QStringLiteral("fixed.flv"));
    ASSERT_TRUE(repairFlvFile(scan, fixed).ok);
    const FlvScan again = scanFlvFile(fixed);
    for (const FlvProblem& problem : again.problems)
        EXPECT_FALSE(problem.kind.startsWith(u"timestamp.")) << problem.message.toStdString();
    EXPECT_EQ(again.firstTimestamp, 0);
    EXPECT_LT(again.lastTimestamp, 10000);
}

// The source is cut short while the copy is written (from the repair's own progress report, so the
// moment is the same every run): the repair says so and writes nothing.
TEST_F(FlvReaderTest, ASourceThatShrinksDuringTheRepairIsNotCopied)
{
    const QString path = writeFile(m_dir, QStringLiteral("shrinks.flv"), cleanFixture(3000).bytes());
    const FlvScan scan = scanFlvFile(path);
    FlvRepairOptions options;
    bool cut = false;
    options.progress = [&](qint64, qint64) {
        if (!cut)
            cut = ::truncate(QFile::encodeName(path).constData(), scan.fileSize / 2) == 0;
    };
    const QString fixed = m_dir.filePath(QStringLiteral("fixed.flv"));
    const FlvRepairResult result = repairFlvFile(scan, fixed, options);
    ASSERT_TRUE(cut);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.failure.textKey, u"repair.changedWhileRepairing");
    EXPECT_FALSE(QFile::exists(fixed));
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

} // namespace

namespace {

// What `fix` recovers, `remux` copies: both pass the damage the same way.
TEST_F(FlvReaderTest, ADamagedFileTheRepairRecoversAlsoRemuxes)
{
    const QString path = writeFile(m_dir, QStringLiteral("zeros.flv"),
                                   damaged(cleanFixture(60).bytes(), u"zeros after the header"));
    for (const QStringList& args :
         {QStringList{QStringLiteral("fix"), path, m_dir.filePath(QStringLiteral("fixed.flv"))},
          QStringList{QStringLiteral("remux"), path, m_dir.filePath(QStringLiteral("copy.mkv"))}}) {
        QProcess tool;
        tool.start(QStringLiteral(TAVIMO_FLV_TOOL), args);
        ASSERT_TRUE(tool.waitForFinished(60000));
        EXPECT_EQ(tool.exitCode(), 0)
            << args.first().toStdString() << tool.readAllStandardOutput().toStdString();
    }
    EXPECT_GT(QFileInfo(m_dir.filePath(QStringLiteral("copy.mkv"))).size(), 0);
}

} // namespace

namespace {

// A recording begins wherever the stream was: asked to, the repair starts the copy at the first
// keyframe, without the pictures before it or the sound that would play over nothing; a file
// without keyframes is copied whole.
TEST(FlvRepairStart, ACopyCanStartAtTheFirstKeyframe)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    FixtureFile file;
    for (int i = 3; i < 30; ++i) { // joined in the middle of a group of pictures
        file.tags.append({9, i * 40, h263Body(i % 10 == 0)});
        file.tags.append({8, i * 40, mp3Body()});
    }
    const QString source = dir.filePath(QStringLiteral("joined.flv"));
    ASSERT_TRUE(file.write(source));
    const FlvScan scan = scanFlvFile(source);
    const struct
    {
        bool startAtKeyframe;
        int videoTags;
        int audioTags;
    } cases[] = {{false, 27, 27}, {true, 20, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.startAtKeyframe);
        FlvRepairOptions options;
        options.startAtKeyframe = c.startAtKeyframe;
        const QString copy = dir.filePath(QStringLiteral("copy-%1.flv").arg(int(c.startAtKeyframe)));
        ASSERT_TRUE(repairFlvFile(scan, copy, options).ok);
        FlvFileReader reader(copy);
        FlvTagReader tags(reader, 64);
        int video = 0, audio = 0;
        bool firstPictureIsKey = false;
        for (FlvReadEvent event = tags.next(); event.goesOn(); event = tags.next()) {
            if (!event.isTag())
                continue;
            if (event.header.type == 9) {
                const auto info = parseFlvVideoTag(event.body, event.bodyBytes, event.header.bodySize);
                if (video++ == 0)
                    firstPictureIsKey = info && info->isKeyframe();
            } else if (event.header.type == 8) {
                if (video == 0 && c.startAtKeyframe)
                    ADD_FAILURE() << "sound before the first picture";
                ++audio;
            }
        }
        EXPECT_EQ(video, c.videoTags);
        EXPECT_EQ(audio, c.audioTags);
        EXPECT_EQ(firstPictureIsKey, c.startAtKeyframe);
        EXPECT_NE(scanFlvFile(copy).worstSeverity(), FlvSeverity::Error);
    }
    // Without a keyframe anywhere, nothing would be left: the file is copied as it is.
    FixtureFile keyless;
    for (int i = 1; i < 10; ++i)
        keyless.tags.append({9, i * 40, h263Body(false)});
    const QString noKeys = dir.filePath(QStringLiteral("nokeys.flv"));
    ASSERT_TRUE(keyless.write(noKeys));
    FlvRepairOptions options;
    options.startAtKeyframe = true;
    ASSERT_TRUE(
        repairFlvFile(scanFlvFile(noKeys), dir.filePath(QStringLiteral("nokeys-copy.flv")), options).ok);
    EXPECT_EQ(scanFlvFile(dir.filePath(QStringLiteral("nokeys-copy.flv"))).videoTags, 9);
}

} // namespace
