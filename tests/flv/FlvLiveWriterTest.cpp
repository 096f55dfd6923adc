// The live writer on streams ffmpeg made (legacy H.264 and AAC, Enhanced HEVC, a stream whose picture
// size changes midway): the file it writes is read back with the library's reader after every tag,
// and must be whole each time, say its own length and size, and begin with the keyframe the stream
// had already sent.
#include "FlvLiveWriter.h"

#include "EnhancedFlv.h"
#include "FileSizeLimit.h"
#include "FlvFixtures.h"
#include "FlvMetadata.h"
#include "FlvReader.h"
#include "FlvScanner.h"
#include "FlvTag.h"
#include "PlaybackMedia.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

using namespace tavimo;
using namespace tavimo::test;

namespace {

// Every tag of an FLV held in memory, and whether the bytes are whole tags to the last byte, each
// with the PreviousTagSize that gives its size.
struct ReadBack
{
    // Filled in file order, and kept up to the point where reading stopped even when the bytes
    // turn out not to be whole.
    std::vector<FlvLiveTag> tags;
    // Becomes true only when the parser reaches its End event with no problem noted, so an early
    // return leaves it false.
    bool whole = false;
    std::string problem;
};

// Hands the whole array to the push parser at once and calls finish, so the parser knows nothing
// more will come. Then it takes events until End. An event that is neither a tag nor End stops the
// walk with its kind and offset as the problem.
ReadBack readBack(const QByteArray& bytes)
{
    ReadBack out;
    FlvPushParser parser;
    parser.append(bytes);
    parser.finish();
    for (;;) {
        const FlvReadEvent event = parser.next();
        if (event.kind == FlvReadEvent::Kind::End) {
            out.whole = out.problem.empty();
            return out;
        }
        if (!event.isTag()) {
            out.problem = "event " + std::to_string(int(event.kind)) + " at " + std::to_string(event.offset);
            return out;
        }
        // A wrong size is noted but does not stop the walk, so the tags after it are still
        // collected. The noted text then keeps `whole` false at End, and if several sizes are
        // wrong the last one is reported.
        if (event.previousSize != quint32(event.header.size()))
            out.problem = "PreviousTagSize wrong at " + std::to_string(event.offset);
        // The body is copied out of the event, because the parser is local and goes away when this
        // function returns.
        out.tags.push_back({event.header.type, qint64(event.header.timestamp),
                            QByteArray(reinterpret_cast<const char*>(event.body), event.bodyBytes)});
    }
}

// A file that cannot be opened gives an empty array, so the caller sees it the same way as an
// empty file.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives up `whole` and `problem`: for a damaged file this is just the tags before the place where
// reading stopped.
std::vector<FlvLiveTag> tagsOf(const QString& path)
{
    return readBack(readFile(path)).tags;
}

// A legacy H.264 and AAC FLV with a keyframe every second.
QString legacyStream(const QTemporaryDir& dir)
{
    // Four seconds at 25 pictures a second make 100 pictures, and -g 25 allows at most 25 from one
    // keyframe to the next. The tests below need at least three keyframes, counted 0, 1 and 2. An
    // empty string tells the caller that ffmpeg failed.
    const QString out = dir.filePath(QStringLiteral("legacy.flv"));
    const bool made = runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4", "-f",
                                 "lavfi", "-i", "sine=frequency=440:duration=4", "-c:v", "libx264",
                                 "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-shortest", out});
    return made ? out : QString();
}

// The index of the `n`th video keyframe (from 0) among `tags`; -1 when there are fewer.
int keyframeIndex(const std::vector<FlvLiveTag>& tags, int n)
{
    // The order of the conditions matters: `n` is counted down only when the tag is a video
    // keyframe. With n = 1 the first keyframe compares 1 with 0 and leaves n at 0, and the second
    // one matches and is returned.
    for (int i = 0; i < int(tags.size()); ++i)
        if (tags[i].type == FlvVideoTag && flvLiveTagKind(tags[i].type, tags[i].body).keyframe && n-- == 0)
            return i;
    return -1;
}

// What a player meets at the start of a file, gathered by openingOf. The defaults describe a file
// with no tags: nothing found, and no timestamp out of order.
struct Opening
{
    int firstPicture = -1; // the index of the first video picture
    bool metadataFirst = false;
    bool videoConfigurationBefore = false; // before the first picture
    bool audioConfigurationBefore = false; // before the first sound
    bool timestampsRise = true;
};

// Goes through the tags once. A video configuration counts only while no picture has been seen, so
// one that arrives later in the file does not hide a missing one at the start.
Opening openingOf(const std::vector<FlvLiveTag>& tags)
{
    Opening opening;
    qsizetype at = 0;
    opening.metadataFirst =
        !tags.empty() && tags[0].type == FlvScriptTag &&
        isFlvMetadata(readFlvScriptName(reinterpret_cast<const uchar*>(tags[0].body.constData()),
                                        tags[0].body.size(), at));
    bool audioSeen = false;
    for (int i = 0; i < int(tags.size()); ++i) {
        const FlvLiveTagKind kind = flvLiveTagKind(tags[i].type, tags[i].body);
        // Equal timestamps are accepted, since sound and picture may share one; only a step back
        // clears the flag.
        if (i > 0 && tags[i].timestamp < tags[i - 1].timestamp)
            opening.timestampsRise = false;
        if (tags[i].type == FlvVideoTag && kind.configuration && opening.firstPicture < 0)
            opening.videoConfigurationBefore = true;
        if (tags[i].type == FlvVideoTag && kind.picture && opening.firstPicture < 0)
            opening.firstPicture = i;
        // Only the first audio tag decides. If it is sound rather than a configuration, the flag
        // stays false whatever follows.
        if (tags[i].type == FlvAudioTag && !audioSeen) {
            audioSeen = true;
            opening.audioConfigurationBefore = kind.configuration;
        }
    }
    return opening;
}

// Each test gets its own temporary directory, which is removed together with the fixture, so files
// with the same name in different tests do not meet.
class FlvLiveWriterTest : public ::testing::Test
{
protected:
    QTemporaryDir m_dir;
};

// Plays a recording that starts in the middle of a stream. Tags before `join` go to the keeper
// alone, the writer is opened with what the keeper holds, and the tags from `join` on go straight
// to the writer.
TEST_F(FlvLiveWriterTest, TheFileIsWholeAfterEveryTagAndStartsAtTheKeyframeAlreadyReceived)
{
    ASSERT_TRUE(m_dir.isValid());
    const QString legacy = legacyStream(m_dir);
    const QString hevc = EnhancedFlv::instance().make(QStringLiteral("hevc.flv"), {Encode::HevcShort});
    ASSERT_FALSE(legacy.isEmpty());
    ASSERT_FALSE(hevc.isEmpty());
    struct Case
    {
        const char* name;
        QString source;
        int keyframe;     // the recording starts this many pictures after this keyframe...
        int after;        // ...
        qint64 limit;     // what the keeper may hold of a group of pictures
        int expectedFrom; // the keyframe the file begins with
    } cases[] = {
        {"legacy, mid-group", legacy, 1, 10, FlvLiveKeeper::DefaultLimit, 1},
        {"legacy, on the keyframe", legacy, 2, 0, FlvLiveKeeper::DefaultLimit, 2},
        {"Enhanced HEVC, mid-group", hevc, 1, 12, FlvLiveKeeper::DefaultLimit, 1},
        {"legacy, a group too long to hold", legacy, 1, 10, 1024, 2},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::vector<FlvLiveTag> source = tagsOf(test.source);
        const int key = keyframeIndex(source, test.keyframe);
        ASSERT_GE(key, 0);
        // The keyframe itself is counted as a picture. With after = 0 the loop runs once and
        // `join` is the tag right behind the keyframe; with after = 10 it ends behind the eleventh
        // video tag. In both cases the keyframe has gone to the keeper and not to the writer.
        int join = key;
        for (int pictures = 0; join < int(source.size()) && pictures <= test.after; ++join)
            pictures += source[join].type == FlvVideoTag;
        // With the limit of 1024 the group at keyframe 1 does not fit, so the file can't begin
        // there and has to wait for keyframe 2 among the live tags.
        FlvLiveKeeper keeper(test.limit);
        for (int i = 0; i < join; ++i)
            keeper.add(source[i]);
        const QString out = m_dir.filePath(QString::fromLatin1(test.name) + QStringLiteral(".flv"));
        FlvLiveWriter writer;
        ASSERT_TRUE(writer.open(out, keeper.audio(), keeper.video(), keeper.opening()))
            << writer.error().toStdString();
        // Opening must leave a whole file by itself, before the first live tag is written.
        ASSERT_TRUE(readBack(readFile(out)).whole) << "from the first moment";
        for (int i = join; i < int(source.size()); ++i) {
            // The file is read through a second handle while the writer still has it open, so what
            // is judged is what has really reached the file.
            ASSERT_TRUE(writer.write(source[i]));
            const ReadBack now = readBack(readFile(out));
            ASSERT_TRUE(now.whole) << "after tag " << i << ": " << now.problem;
            // Its onMetaData says its length and size as they are now: nothing but notes.
            const FlvScan scan = scanFlvFile(out);
            ASSERT_EQ(scan.worstSeverity(), FlvSeverity::Info)
                << "after tag " << i << ": " << scan.problems.value(0).textKey.toStdString();
        }
        ASSERT_TRUE(writer.close());
        const std::vector<FlvLiveTag> written = tagsOf(out);
        const Opening opening = openingOf(written);
        EXPECT_TRUE(opening.metadataFirst);
        EXPECT_TRUE(opening.videoConfigurationBefore);
        EXPECT_TRUE(opening.audioConfigurationBefore);
        EXPECT_TRUE(opening.timestampsRise);
        ASSERT_GE(opening.firstPicture, 0);
        // The picture's bytes must be those of the source keyframe, while its timestamp is moved
        // to 0.
        const FlvLiveTag& first = written[opening.firstPicture];
        EXPECT_EQ(first.body, source[keyframeIndex(source, test.expectedFrom)].body);
        EXPECT_EQ(first.timestamp, 0);
        const FlvScan scan = scanFlvFile(out);
        EXPECT_NE(scan.worstSeverity(), FlvSeverity::Error);
        EXPECT_TRUE(scan.headerAudio && scan.headerVideo);
    }
}

// A stream whose picture size changes (a reconnection to an encoder that started again): the new
// configuration is written where it came, and each configuration's pictures follow it.
TEST_F(FlvLiveWriterTest, AChangedConfigurationIsCarriedIntoTheFile)
{
    const QString source =
        EnhancedFlv::instance().make(QStringLiteral("resized.flv"), {Encode::HevcShort, Encode::HevcWide});
    ASSERT_FALSE(source.isEmpty());
    const std::vector<FlvLiveTag> tags = tagsOf(source);
    // Configurations are compared by their bytes, so one that is repeated in the stream is listed
    // once.
    QList<QByteArray> configurations;
    for (const FlvLiveTag& tag : tags)
        if (tag.type == FlvVideoTag && flvLiveTagKind(tag.type, tag.body).configuration &&
            !configurations.contains(tag.body))
            configurations.append(tag.body);
    // Without two different configurations in the source, the comparison at the end would prove
    // nothing about a change.
    ASSERT_EQ(configurations.size(), 2);

    FlvLiveKeeper keeper;
    // The keeper receives everything up to the second keyframe and the four tags after it; the
    // writer gets the rest, tag by tag.
    const int join = keyframeIndex(tags, 1) + 5;
    for (int i = 0; i < join; ++i)
        keeper.add(tags[i]);
    const QString out = m_dir.filePath(QStringLiteral("resized-recording.flv"));
    FlvLiveWriter writer;
    ASSERT_TRUE(writer.open(out, keeper.audio(), keeper.video(), keeper.opening()));
    for (int i = join; i < int(tags.size()); ++i)
        ASSERT_TRUE(writer.write(tags[i]));
    ASSERT_TRUE(writer.close());
    QList<QByteArray> written;
    bool pictureBeforeConfiguration = false;
    for (const FlvLiveTag& tag : tagsOf(out)) {
        const FlvLiveTagKind kind = flvLiveTagKind(tag.type, tag.body);
        // The configuration is added before the picture check of the same round, so the flag is
        // raised only by a picture that has no configuration at all ahead of it.
        if (tag.type == FlvVideoTag && kind.configuration && !written.contains(tag.body))
            written.append(tag.body);
        pictureBeforeConfiguration |= tag.type == FlvVideoTag && kind.picture && written.isEmpty();
    }
    // List equality also checks the order, so the second configuration may not come before the
    // first.
    EXPECT_EQ(written, configurations);
    EXPECT_FALSE(pictureBeforeConfiguration);
    const FlvScan scan = scanFlvFile(out);
    EXPECT_NE(scan.worstSeverity(), FlvSeverity::Error);
    EXPECT_GT(scan.duration(), 4.0);
}

// Timestamps in the file start at 0 and never go back: a tag slightly behind is clamped, a counter
// that starts again goes on from where the file is; pictures before the first keyframe are left out.
TEST_F(FlvLiveWriterTest, TimestampsStartAtTheKeyframeAndNeverGoBack)
{
    // One tag handed to the writer and the timestamp it should have in the file, both in
    // milliseconds.
    struct Step
    {
        int type;
        bool key;
        qint64 in;
        qint64 out; // -1: dropped
    };
    // In "a little behind", 60 after 80 is written as 80 and the next tag keeps its 120, so the
    // shift is unchanged. In "a counter that started again", 0 after 90040 is written as 40 and
    // the next tag, 40, becomes 80, so the shift has moved for good. Each counts as one retimed
    // tag.
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        qint64 retimed;
    } cases[] = {
        {"in order",
         {{FlvVideoTag, true, 5000, 0}, {FlvAudioTag, false, 5010, 10}, {FlvVideoTag, false, 5040, 40}},
         0},
        {"before the first keyframe",
         {{FlvVideoTag, false, 960, -1},
          {FlvAudioTag, false, 970, -1},
          {FlvVideoTag, true, 1000, 0},
          {FlvAudioTag, false, 1020, 20}},
         0},
        {"pictures announced that never come",
         {{FlvAudioTag, false, 0, -1},
          {FlvAudioTag, false, 1000, -1},
          {FlvAudioTag, false, 3000, 0},
          {FlvAudioTag, false, 3020, 20}},
         0},
        {"pictures that come after the sound began",
         {{FlvAudioTag, false, 0, -1},
          {FlvAudioTag, false, 3000, 0},
          {FlvVideoTag, false, 3040, -1},
          {FlvVideoTag, true, 3080, 80},
          {FlvAudioTag, false, 3100, 100}},
         0},
        {"a little behind",
         {{FlvVideoTag, true, 0, 0},
          {FlvVideoTag, false, 80, 80},
          {FlvAudioTag, false, 60, 80},
          {FlvVideoTag, false, 120, 120}},
         1},
        {"a counter that started again",
         {{FlvVideoTag, true, 90000, 0},
          {FlvVideoTag, false, 90040, 40},
          {FlvVideoTag, true, 0, 40},
          {FlvVideoTag, false, 40, 80}},
         1},
        {"past the 24 bits",
         {{FlvVideoTag, true, 0, 0}, {FlvVideoTag, false, 0x1000000 + 40, 0x1000000 + 40}},
         0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QString out = m_dir.filePath(QString::fromLatin1(test.name) + QStringLiteral(".flv"));
        FlvLiveWriter writer;
        // Sound and pictures are both announced and no opening is given, so the writer has to find
        // the start itself. In the cases with sound alone it is still waiting for a keyframe at
        // 1000 ms and has stopped waiting at 3000 ms, which becomes 0 in the file.
        ASSERT_TRUE(writer.open(out, true, true));
        std::vector<qint64> expected;
        for (const Step& step : test.steps) {
            // A dropped tag also returns true, because leaving it out is not a failure. H.263 and
            // MP3 need no configuration tags, so each tag handed over is a picture or a sound.
            ASSERT_TRUE(writer.write(
                {step.type, step.in, step.type == FlvVideoTag ? h263Body(step.key) : mp3Body()}));
            if (step.out >= 0)
                expected.push_back(step.out);
        }
        writer.close();
        std::vector<qint64> got;
        // The script tag is the writer's own addition and matches no step, so it is left out of
        // the comparison.
        for (const FlvLiveTag& tag : tagsOf(out))
            if (tag.type != FlvScriptTag)
                got.push_back(tag.timestamp);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(writer.retimedTags(), test.retimed);
    }
}

TEST_F(FlvLiveWriterTest, AFullDiskEndsTheFileWithItsLastWholeTag)
{
    const QString source = legacyStream(m_dir);
    ASSERT_FALSE(source.isEmpty());
    const std::vector<FlvLiveTag> tags = tagsOf(source);
    const QString out = m_dir.filePath(QStringLiteral("full.flv"));
    FlvLiveWriter writer;
    {
        // Half the size of the source makes a write fail partway through. The limit object lives
        // only in this block, so close is called after it is gone.
        const FileSizeLimit limit(QFileInfo(source).size() / 2);
        ASSERT_TRUE(limit.active());
        ASSERT_TRUE(writer.open(out, true, true));
        bool failed = false;
        for (const FlvLiveTag& tag : tags)
            if (!writer.write(tag)) {
                failed = true;
                break;
            }
        EXPECT_TRUE(failed);
        EXPECT_TRUE(writer.failed());
        EXPECT_FALSE(writer.error().isEmpty());
        // The failure is lasting: the same writer refuses the next tag instead of trying again.
        EXPECT_FALSE(writer.write(tags.back())) << "nothing more once a write failed";
    }
    // Close reports the earlier failure too, although it runs without the limit.
    EXPECT_FALSE(writer.close());
    const QByteArray bytes = readFile(out);
    // The size the writer states must be the size on disk, so no part of the tag that failed may
    // remain behind the last whole one.
    EXPECT_EQ(bytes.size(), writer.size());
    EXPECT_LE(bytes.size(), QFileInfo(source).size() / 2);
    const ReadBack back = readBack(bytes);
    EXPECT_TRUE(back.whole) << back.problem;
    // Makes sure the failure came well into the stream, since a file with hardly a tag in it would
    // pass the checks above.
    EXPECT_GT(back.tags.size(), 10u);
}

TEST_F(FlvLiveWriterTest, AFileThatIsThereIsNeverReplaced)
{
    const QString out = m_dir.filePath(QStringLiteral("mine.flv"));
    {
        QFile mine(out);
        ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
        mine.write("mine");
    }
    FlvLiveWriter writer;
    // The writer must refuse the path and give a reason; the bytes read afterwards show that the
    // file was not emptied on the way.
    EXPECT_FALSE(writer.open(out, true, true));
    EXPECT_FALSE(writer.error().isEmpty());
    EXPECT_EQ(readFile(out), QByteArray("mine"));
}

} // namespace
