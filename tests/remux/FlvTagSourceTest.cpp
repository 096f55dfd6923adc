// The tag sources of the streaming transmux on Enhanced FLV that ffmpeg's encodes make: the bytes of
// a file pushed in any chunking give the file's own tags; a restart finds the keyframe a seek
// needs; the length from the tail; every track of a multitrack packet; the transmux's Matroska
// read back by libavformat, track for track, also when the stream ends before its first frame.
#include "FlvTagSource.h"

#include "EnhancedFlv.h"
#include "FlvFormat.h"
#include "FlvStreamMux.h"
#include "FlvTag.h"

#include <gtest/gtest.h>
#include <QFile>
#include <random>

extern "C" {
#include <libavformat/avformat.h>
}

using namespace tavimo;
using namespace tavimo::test;

namespace {

std::vector<FlvSourceTag> allTags(FlvTagSource& source)
{
    std::vector<FlvSourceTag> tags;
    while (std::optional<FlvSourceTag> tag = source.next())
        tags.push_back(std::move(*tag));
    return tags;
}

QString hevcFile()
{
    return EnhancedFlv::instance().make(QStringLiteral("source-hevc.flv"), {Encode::Hevc20});
}

TEST(FlvTagSourceTest, BytesInAnyChunkingGiveTheFilesTags)
{
    const QString flv = hevcFile();
    ASSERT_FALSE(flv.isEmpty());
    QFile file(flv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    std::unique_ptr<FlvTagSource> fromFile = openFlvFileTagSource(flv);
    ASSERT_TRUE(fromFile);
    const std::vector<FlvSourceTag> expected = allTags(*fromFile);
    ASSERT_GT(expected.size(), 500u);
    std::mt19937 random(7);
    for (const int chunk : {1, 3, 11, 4096, 0 /* random sizes up to 64 KiB */}) {
        SCOPED_TRACE(chunk);
        FlvByteFeed feed(qint64(bytes.size()) + 1);
        for (qsizetype at = 0; at < bytes.size();) {
            const qsizetype size = chunk > 0 ? chunk : qsizetype(random() % 65536 + 1);
            feed.push(bytes.mid(at, size));
            at += size;
        }
        feed.finish();
        const std::vector<FlvSourceTag> tags = allTags(feed);
        ASSERT_EQ(tags.size(), expected.size());
        for (size_t i = 0; i < tags.size(); ++i) {
            EXPECT_EQ(tags[i].type, expected[i].type);
            EXPECT_EQ(tags[i].timestamp, expected[i].timestamp);
            EXPECT_EQ(tags[i].offset, expected[i].offset);
            ASSERT_EQ(tags[i].body, expected[i].body) << i;
        }
    }
}

// For each target: the video keyframe shown at or before it, with no other keyframe between the
// two.
TEST(FlvTagSourceTest, ARestartBeginsAtTheLastKeyframeBeforeTheTarget)
{
    const QString flv = hevcFile();
    std::unique_ptr<FlvTagSource> source = openFlvFileTagSource(flv);
    std::vector<std::pair<qint64, qint64>> keyframes; // (timestamp, offset)
    for (const FlvSourceTag& tag : allTags(*source)) {
        const std::vector<FlvTrackPacket> packets = flvTrackPackets(tag.type, tag.body);
        if (tag.type == FlvVideoTag && !packets.empty() && packets[0].keyframe &&
            packets[0].packet == int(FlvVideoInfo::Packet::Frames))
            keyframes.emplace_back(tag.timestamp + std::max(0, packets[0].compositionTime), tag.offset);
    }
    ASSERT_GE(keyframes.size(), 9u);          // a keyframe every 2 s of 20
    const qint64 second = keyframes[1].first; // the second keyframe's presentation time
    for (const qint64 target : {0LL, second - 1, second, second + 1, 9999LL, 15040LL, 19960LL, 60000LL}) {
        SCOPED_TRACE(target);
        qint64 at = -1;
        const std::optional<qint64> offset = flvKeyframeAtOrBefore(flv, target, &at);
        ASSERT_TRUE(offset);
        auto expected = std::find_if(keyframes.rbegin(), keyframes.rend(),
                                     [&](const auto& keyframe) { return keyframe.first <= target; });
        if (expected == keyframes.rend()) {
            // Before the first keyframe is shown: the first tag.
            EXPECT_EQ(*offset, 13);
            continue;
        }
        EXPECT_EQ(*offset, expected->second);
        EXPECT_EQ(at, expected->first);
    }
    // A restart hands out the decoder configurations first, then the keyframe's tag.
    std::unique_ptr<FlvTagSource> restart =
        openFlvFileTagSource(flv, flvKeyframeAtOrBefore(flv, 10000).value_or(0));
    std::vector<FlvSourceTag> tags = allTags(*restart);
    ASSERT_GE(tags.size(), 3u);
    EXPECT_EQ(flvTrackPackets(tags[0].type, tags[0].body).at(0).packet,
              int(FlvVideoInfo::Packet::SequenceStart));
    EXPECT_EQ(tags[0].timestamp, tags[2].timestamp);
}

TEST(FlvTagSourceTest, TheLengthComesFromTheTail)
{
    const QString flv = hevcFile();
    std::unique_ptr<FlvTagSource> source = openFlvFileTagSource(flv);
    qint64 first = -1;
    qint64 last = 0;
    qint64 lastWhole = 0; // the last but one tag's, for the file cut in its last tag
    for (const FlvSourceTag& tag : allTags(*source)) {
        if (tag.type == FlvScriptTag)
            continue;
        if (first < 0)
            first = tag.timestamp;
        lastWhole = last;
        last = tag.timestamp;
    }
    EXPECT_EQ(flvLengthFromTailMs(flv), last - first);
    QFile whole(flv);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    // From a ranged read of the tail, with the first timestamp the head gave.
    for (const qsizetype tail : {qsizetype(64 * 1024), bytes.size()})
        EXPECT_EQ(flvLengthFromTailBytes(bytes.right(tail), bytes.size(), first), last - first) << tail;
    // Cut off in the middle of its last tag: the length up to the last whole tag, as it plays.
    QTemporaryDir dir;
    QFile cut(dir.filePath(QStringLiteral("cut.flv")));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(bytes.chopped(5));
    cut.close();
    EXPECT_EQ(flvLengthFromTailMs(cut.fileName()), lastWhole - first);
    // Not an FLV, or not there: no length rather than a wrong one.
    QFile text(dir.filePath(QStringLiteral("text.flv")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write(QByteArray(4096, 'x'));
    text.close();
    EXPECT_EQ(flvLengthFromTailMs(text.fileName()), 0);
    EXPECT_EQ(flvLengthFromTailMs(QStringLiteral("/nowhere/none.flv")), 0);
}

// Two tracks of each kind: every packet is split into both, and the transmux writes four tracks
// that libavformat reads back with their codecs.
TEST(FlvTagSourceTest, EveryTrackOfAMultitrackPacketIsItsOwn)
{
    const QString flv = EnhancedFlv::instance().make(QStringLiteral("source-tracks.flv"), {Encode::HevcShort},
                                                     {QStringLiteral("--copies"), QStringLiteral("2")});
    ASSERT_FALSE(flv.isEmpty());
    std::unique_ptr<FlvTagSource> source = openFlvFileTagSource(flv);
    int media = 0;
    for (const FlvSourceTag& tag : allTags(*source)) {
        if (tag.type == FlvScriptTag)
            continue;
        const std::vector<FlvTrackPacket> packets = flvTrackPackets(tag.type, tag.body);
        ASSERT_EQ(packets.size(), 2u);
        EXPECT_EQ(packets[0].trackId, 0);
        EXPECT_EQ(packets[1].trackId, 1);
        EXPECT_EQ(tag.body.mid(qsizetype(packets[0].dataOffset), qsizetype(packets[0].dataSize)),
                  tag.body.mid(qsizetype(packets[1].dataOffset), qsizetype(packets[1].dataSize)));
        ++media;
    }
    EXPECT_GT(media, 100);

    std::unique_ptr<FlvByteStream> stream = openFlvStreamMux(openFlvFileTagSource(flv), {});
    QByteArray matroska;
    char buffer[65536];
    for (qint64 n; (n = stream->read(buffer, sizeof buffer)) > 0;)
        matroska.append(buffer, qsizetype(n));
    EXPECT_EQ(stream->tracks(), QStringList({"AAC", "AAC", "HEVC", "HEVC"}));
    QTemporaryDir dir;
    QFile out(dir.filePath(QStringLiteral("tracks.mkv")));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(matroska);
    out.close();
    AVFormatContext* context = nullptr;
    ASSERT_EQ(avformat_open_input(&context, QFile::encodeName(out.fileName()).constData(), nullptr, nullptr),
              0);
    ASSERT_GE(avformat_find_stream_info(context, nullptr), 0);
    int video = 0;
    int audio = 0;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVCodecParameters* parameters = context->streams[i]->codecpar;
        if (parameters->codec_id == AV_CODEC_ID_HEVC && parameters->width == 320)
            ++video;
        if (parameters->codec_id == AV_CODEC_ID_AAC && parameters->sample_rate > 0)
            ++audio;
    }
    avformat_close_input(&context);
    EXPECT_EQ(video, 2);
    EXPECT_EQ(audio, 2);
}

// A stream that ends after its configurations, before any frame (a broadcast cut off as it
// started): the Matroska is still a whole file, one libavformat opens with every track.
TEST(FlvTagSourceTest, AStreamOfConfigurationsOnlyGivesMatroskaThatOpens)
{
    struct Case
    {
        const char* name;
        Encode encode;
        QStringList options;
        bool live;
    };
    const Case cases[] = {
        {"hevc-aac", Encode::HevcShort, {}, false},
        {"hevc-id12-video", Encode::HevcShort, {"--legacy-hevc", "--video-only"}, false},
        {"hevc-aac-live", Encode::HevcShort, {"--ex-audio"}, true},
        {"h264-aac", Encode::H264MonoAac, {}, false},
    };
    QTemporaryDir dir;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QString flv = EnhancedFlv::instance().make(QStringLiteral("configs-%1.flv").arg(test.name),
                                                         {test.encode}, test.options);
        ASSERT_FALSE(flv.isEmpty());
        QFile file(flv);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The file's header and script tag, and of its audio and video tags the sequence starts.
        QByteArray cut = bytes.left(13);
        int configurations = 0;
        std::unique_ptr<FlvTagSource> source = openFlvFileTagSource(flv);
        for (const FlvSourceTag& tag : allTags(*source)) {
            bool keep = tag.type == FlvScriptTag;
            for (const FlvTrackPacket& packet : flvTrackPackets(tag.type, tag.body)) {
                keep = keep ||
                       (tag.type == FlvVideoTag ? packet.packet == int(FlvVideoInfo::Packet::SequenceStart)
                                                : packet.packet == int(FlvAudioInfo::Packet::SequenceStart));
            }
            if (keep) {
                cut.append(bytes.mid(qsizetype(tag.offset), 11 + tag.body.size() + 4));
                configurations += tag.type != FlvScriptTag;
            }
        }
        ASSERT_GE(configurations, 1);
        const QString path = dir.filePath(QStringLiteral("%1.flv").arg(test.name));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(cut);
        out.close();

        FlvStreamMuxOptions options;
        options.live = test.live;
        std::unique_ptr<FlvByteStream> stream = openFlvStreamMux(openFlvFileTagSource(path), options);
        QByteArray matroska;
        char buffer[65536];
        qint64 n = 0;
        while ((n = stream->read(buffer, sizeof buffer)) > 0)
            matroska.append(buffer, qsizetype(n));
        ASSERT_EQ(n, 0) << stream->error().toStdString();
        ASSERT_FALSE(stream->tracks().isEmpty());
        QFile mkv(dir.filePath(QStringLiteral("%1.mkv").arg(test.name)));
        ASSERT_TRUE(mkv.open(QIODevice::WriteOnly));
        mkv.write(matroska);
        mkv.close();
        AVFormatContext* context = nullptr;
        ASSERT_EQ(
            avformat_open_input(&context, QFile::encodeName(mkv.fileName()).constData(), nullptr, nullptr),
            0);
        EXPECT_EQ(int(context->nb_streams), int(stream->tracks().size()));
        AVPacket* packet = av_packet_alloc();
        EXPECT_EQ(av_read_frame(context, packet), AVERROR_EOF);
        av_packet_free(&packet);
        avformat_close_input(&context);
    }
}

} // namespace
