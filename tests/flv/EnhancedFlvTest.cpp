// Enhanced FLV as recorders write it (HEVC, AV1, VP9; AAC and Opus; legacy id 12, multitrack and
// ModEx packets), made from ffmpeg's encodes by the tests' own writer: tavimo-flv names the codecs,
// reads picture size and frame rate from the configuration records, finds the keyframes, calls the
// file healthy, and repairs it without touching a byte of its streams.
#include "EnhancedFlv.h"

#include "FlvFixtures.h"
#include "FlvFormat.h"
#include "FlvStreams.h"
#include "FlvTag.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

using namespace tavimo;
using namespace tavimo::test;

namespace {

// The status is the tool's exit code, or a negative number when there is none to trust: -1 if it
// did not finish within a minute or did not start, -2 if it crashed.
struct ToolRun
{
    int status;
    QByteArray out;
};

ToolRun tool(const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral(TAVIMO_FLV_TOOL), args);
    if (!process.waitForFinished(60000))
        return {-1, {}};
    // Qt defines the exit code only for a normal exit, so a crash gets its own value and cannot
    // pass for a 0 or 1 from the tool.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2,
            process.readAllStandardOutput()};
}

// The audio and video tag bodies of an FLV, in file order.
QList<QByteArray> mediaBodies(const QString& path)
{
    // Walks the tags one after another by their declared sizes. Script tags are left out, since a
    // repair rewrites the metadata and only the streams are to be compared.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    QList<QByteArray> bodies;
    // The first tag starts at 13, after the 9-byte file header and the 4-byte size field that
    // follows it. The loop stops when fewer than the 11 bytes of a tag header remain.
    for (qsizetype pos = 13; pos + 11 <= bytes.size();) {
        const FlvTagHeader tag = parseFlvTagHeader(p + pos);
        if (tag.type == FlvAudioTag || tag.type == FlvVideoTag)
            bodies.append(bytes.mid(pos + 11, tag.bodySize));
        // The 4 bytes are the size field behind each tag. A tag at 13 with a 100-byte body has its
        // body at 24 and is followed by the next tag at 13 + 111 + 4 = 128.
        pos += tag.size() + 4;
    }
    return bodies;
}

// Each row goes through the same path: make the file, check it, dump it, fix it into a second
// file, then check and dump that one. What the first dump found in the streams is later the
// measure for the metadata of the repaired file.
TEST(EnhancedFlvTest, CheckDumpAndFixKnowTheCodecs)
{
    EnhancedFlv& files = EnhancedFlv::instance();
    // The same HEVC encode appears in four wrappings, which must all give the same codec, size and
    // channels. Only the declared id differs: the legacy form has 12, the others the FourCC as a
    // number. It is a double because numbers in FLV metadata and JSON are, and a 32-bit code fits
    // in one exactly.
    const struct
    {
        const char* name;
        Encode encode;
        QStringList options;
        const char* videoCodec;
        double videoCodecId;
        int width;
        int height;
        const char* audioCodec;
        int channels;
    } cases[] = {
        {"hevc.flv", Encode::HevcShort, {}, "HEVC", FlvFourCC::Hevc, 320, 240, "AAC", 2},
        {"hevc-id12.flv", Encode::HevcShort, {"--legacy-hevc"}, "HEVC", 12, 320, 240, "AAC", 2},
        {"hevc-multitrack.flv",
         Encode::HevcShort,
         {"--multitrack", "--ex-audio"},
         "HEVC",
         FlvFourCC::Hevc,
         320,
         240,
         "AAC",
         2},
        {"hevc-modex.flv", Encode::HevcShort, {"--modex"}, "HEVC", FlvFourCC::Hevc, 320, 240, "AAC", 2},
        {"av1.flv", Encode::Av1_20, {}, "AV1", FlvFourCC::Av1, 320, 240, "AAC", 2},
        {"vp9-opus.flv", Encode::Vp9Opus, {}, "VP9", FlvFourCC::Vp9, 256, 144, "Opus", 2},
        {"h264-mono.flv", Encode::H264MonoAac, {"--ex-audio"}, "H.264", FlvFourCC::Avc, 320, 240, "AAC", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Encodes are kept for the whole process, so the four HEVC rows cost a single run of the
        // encoder.
        const QString flv = files.make(QString::fromLatin1(c.name), {c.encode}, c.options);
        ASSERT_FALSE(flv.isEmpty());

        const ToolRun check = tool({QStringLiteral("check"), flv});
        EXPECT_EQ(check.status, 0) << check.out.toStdString();
        const ToolRun dump = tool({QStringLiteral("dump"), flv});
        ASSERT_EQ(dump.status, 0);
        // "actual" holds what the tool found in the streams, while "metadata", read further down,
        // holds what the file declares. A missing key gives an empty value in Qt's JSON classes,
        // so it shows up as a failed comparison.
        const QJsonObject actual = QJsonDocument::fromJson(dump.out)[QStringLiteral("actual")].toObject();
        EXPECT_EQ(actual[QStringLiteral("videocodec")].toString(), QString::fromLatin1(c.videoCodec));
        EXPECT_EQ(actual[QStringLiteral("videocodecid")].toDouble(), c.videoCodecId);
        EXPECT_EQ(actual[QStringLiteral("width")].toInt(), c.width);
        EXPECT_EQ(actual[QStringLiteral("height")].toInt(), c.height);
        EXPECT_NEAR(actual[QStringLiteral("framerate")].toDouble(), 25, 0.5);
        EXPECT_EQ(actual[QStringLiteral("audiocodec")].toString(), QString::fromLatin1(c.audioCodec));
        EXPECT_EQ(actual[QStringLiteral("audiochannels")].toInt(), c.channels);
        EXPECT_EQ(actual[QStringLiteral("stereo")].toBool(), c.channels == 2);
        EXPECT_TRUE(actual[QStringLiteral("enhanced")].toBool());
        const QJsonArray keyframes = actual[QStringLiteral("keyframes")][QStringLiteral("times")].toArray();
        EXPECT_GE(keyframes.size(), 1);
        EXPECT_EQ(keyframes.first().toDouble(), 0);

        const QString fixed = files.path(QStringLiteral("fixed-") + QString::fromLatin1(c.name));
        ASSERT_EQ(tool({QStringLiteral("fix"), flv, fixed}).status, 0);
        const ToolRun again = tool({QStringLiteral("check"), fixed});
        EXPECT_EQ(again.status, 0);
        // The line begins with the file's path, then the counts. Only the three counts up to the
        // warnings are compared; what follows them may vary.
        EXPECT_TRUE(
            again.out.startsWith(QStringLiteral("%1: fatal 0, errors 0, warnings 0,").arg(fixed).toUtf8()))
            << again.out.toStdString();
        // The comparison above stops after the warnings, so a remark about the keyframe index
        // outside those counts has to be looked for separately.
        EXPECT_FALSE(again.out.contains("keyframe index"));
        const QJsonObject metadata =
            QJsonDocument::fromJson(tool({QStringLiteral("dump"), fixed}).out)[QStringLiteral("metadata")]
                .toObject();
        EXPECT_EQ(metadata[QStringLiteral("videocodecid")].toDouble(), c.videoCodecId);
        EXPECT_EQ(metadata[QStringLiteral("width")].toDouble(), c.width);
        // The index written by the repair must list the same times, in the same order, as those
        // found in the file before it.
        EXPECT_EQ(metadata[QStringLiteral("keyframes")][QStringLiteral("times")].toArray(), keyframes);
        // Compared inside EXPECT_TRUE so that a failure prints the short message and not every tag
        // body.
        EXPECT_TRUE(mediaBodies(fixed) == mediaBodies(flv)) << "the streams stay as they were";
    }
}

// A recording whose declared size is wrong is told, against the configuration record's.
TEST(EnhancedFlvTest, TheConfigurationRecordsSizeIsTheActualOne)
{
    const QString flv = EnhancedFlv::instance().make(QStringLiteral("wrong-size.flv"), {Encode::HevcShort});
    ASSERT_FALSE(flv.isEmpty());
    QFile file(flv);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // In the metadata a property's value comes straight after its name, so the five letters of
    // "width" are skipped: a name at 100 puts the value at 105.
    const qsizetype at = bytes.indexOf("width") + 5;
    const QByteArray wrong = amfNumber(1920);
    // The new number takes up exactly as many bytes as the old one, so tag sizes and all later
    // offsets stay valid and the width is the only thing wrong.
    bytes.replace(at, wrong.size(), wrong);
    // Reading left the position at the end of the file, where the write would append a second
    // copy.
    file.seek(0);
    file.write(bytes);
    // Closing flushes the data, which the tool reads from another process.
    file.close();
    const ToolRun check = tool({QStringLiteral("check"), flv});
    EXPECT_EQ(check.status, 1);
    EXPECT_TRUE(check.out.contains("onMetaData says width is 1920, but the file gives 320"))
        << check.out.toStdString();
}

// The records today's encoders write pass the validity checks of every codec; the same records
// with a wrong version, a reserved value or cut short do not.
TEST(EnhancedFlvTest, EncodersRecordsAreValidAndDamagedOnesAreNot)
{
    const struct
    {
        Encode encode;
        const char* name;
    } files[] = {{Encode::HevcShort, "hevc.flv"}, {Encode::Av1_20, "av1.flv"}, {Encode::Vp9Opus, "vp9.flv"}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const QString flv = EnhancedFlv::instance().make(QString::fromLatin1(f.name), {f.encode});
        ASSERT_FALSE(flv.isEmpty());
        const FlvStreams streams = probeFlvStreams(flv);
        ASSERT_FALSE(streams.video.configuration.isEmpty());
        ASSERT_FALSE(streams.audio.configuration.isEmpty());
        // An empty fault means that the record is valid; the damaged copies below must each give
        // some text.
        EXPECT_EQ(streams.video.fault, QString());
        EXPECT_EQ(streams.audio.fault, QString());
        // The codec stays that of the probed stream and only the bytes vary, so each damaged copy
        // is judged by the same rules as the intact record.
        const auto videoFault = [&](const QByteArray& record) {
            return flvVideoConfigurationFault(
                streams.video.codec, reinterpret_cast<const uchar*>(record.constData()), record.size());
        };
        const auto audioFault = [&](const QByteArray& config) {
            return flvAudioConfigurationFault(
                streams.audio.codec, reinterpret_cast<const uchar*>(config.constData()), config.size());
        };
        QByteArray wrongVersion = streams.video.configuration;
        const bool vp9 = streams.video.codec == FlvFourCC::Vp9;
        // VP9's record has no version byte of its own after the box's; its profile then.
        wrongVersion[vp9 && wrongVersion.size() >= 12 && wrongVersion[0] == 1 ? 4 : 0] = char(vp9 ? 7 : 0x02);
        EXPECT_NE(videoFault(wrongVersion), QString());
        EXPECT_NE(videoFault(streams.video.configuration.left(3)), QString());
        EXPECT_NE(audioFault(streams.audio.configuration.left(1)), QString());
        QByteArray damagedAudio = streams.audio.configuration;
        // An Opus header has 8 bytes of signature and a version byte, so the channel count is at
        // 9. In AAC the channel configuration is bits 3 to 6 of the second byte, and the mask 0x87
        // keeps the other bits. For 44.1 kHz stereo that byte is 0x10, which becomes 0x48, a
        // reserved configuration.
        if (streams.audio.codec == FlvFourCC::Opus)
            damagedAudio[9] = 0; // no channel
        else
            damagedAudio[1] = char((quint8(damagedAudio[1]) & 0x87) | (9 << 3)); // channel configuration 9
        EXPECT_NE(audioFault(damagedAudio), QString());
    }
}

} // namespace
