// A live stream's tags over its connections, as FlvLiveFeed puts them on one timeline: a server
// that sends the picture group again, one whose timestamps start again or jump, repeated decoder
// configurations and descriptions; and the arrival jitter, without the burst a server sends first.
#include "FlvLiveFeed.h"

#include "FlvFormat.h"
#include "FlvTag.h"

#include <gtest/gtest.h>
#include <vector>

using namespace tavimo;

namespace {

// One tag of a made-up H.264 and AAC stream: what it is and when.
struct Made
{
    enum Kind
    {
        VideoConfig,
        AudioConfig,
        Keyframe,
        Frame,
        Sound,
        MetaData,
    };
    Kind kind;
    qint64 ms;
    char mark = 0; // varies the bytes (another configuration, another picture)
};

QByteArray tagBody(const Made& made)
{
    const QByteArray mark = QByteArray(1, made.mark) + char('a' + made.ms % 23);
    switch (made.kind) {
    case Made::VideoConfig:
        return QByteArray("\x17\x00\x00\x00\x00", 5) + "config" + QByteArray(1, made.mark);
    case Made::AudioConfig:
        return QByteArray("\xaf\x00\x12\x10", 4);
    case Made::Keyframe:
        return QByteArray("\x17\x01\x00\x00\x00", 5) + "key" + mark;
    case Made::Frame:
        return QByteArray("\x27\x01\x00\x00\x00", 5) + "inter" + mark;
    case Made::Sound:
        return QByteArray("\xaf\x01", 2) + "sound" + mark;
    case Made::MetaData:
        return QByteArray("\x02\x00\x0aonMetaData\x08\x00\x00\x00\x00\x00\x00\x09", 21);
    }
    return {};
}

int tagType(Made::Kind kind)
{
    switch (kind) {
    case Made::AudioConfig:
    case Made::Sound:
        return FlvAudioTag;
    case Made::MetaData:
        return FlvScriptTag;
    default:
        return FlvVideoTag;
    }
}

// The bytes of one connection: a file header, then `tags`.
QByteArray connectionBytes(const std::vector<Made>& tags)
{
    QByteArray bytes("FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00", 13);
    for (const Made& made : tags) {
        const QByteArray body = tagBody(made);
        QByteArray header(11, 0);
        header[0] = char(tagType(made.kind));
        header[1] = char(body.size() >> 16);
        header[2] = char(body.size() >> 8);
        header[3] = char(body.size());
        header[4] = char(made.ms >> 16);
        header[5] = char(made.ms >> 8);
        header[6] = char(made.ms);
        header[7] = char(made.ms >> 24);
        bytes += header + body;
        const quint32 previous = quint32(11 + body.size());
        bytes += char(previous >> 24);
        bytes += char(previous >> 16);
        bytes += char(previous >> 8);
        bytes += char(previous);
    }
    return bytes;
}

// A picture every 40 ms (a keyframe every 400 ms) and a sound every 20 ms over [fromMs, toMs),
// with the configurations and onMetaData first; `content` tells one encoding's frames from
// another's at the same times.
std::vector<Made> stream(qint64 fromMs, qint64 toMs, char content = 'x', char configuration = 'A',
                         bool startOnKeyframe = true)
{
    std::vector<Made> tags = {{Made::MetaData, 0}, {Made::VideoConfig, fromMs, configuration},
                              {Made::AudioConfig, fromMs}};
    for (qint64 ms = fromMs; ms < toMs; ms += 20) {
        if (ms % 40 == 0)
            tags.push_back(
                {ms % 400 == 0 && (startOnKeyframe || ms > fromMs) ? Made::Keyframe : Made::Frame, ms, content});
        tags.push_back({Made::Sound, ms, content});
    }
    return tags;
}

struct Out
{
    int type;
    qint64 ms;
    bool keyframe;
    bool picture;
    bool configuration;
};

std::vector<Out> drain(FlvLiveFeed& feed)
{
    std::vector<Out> out;
    while (feed.ready()) {
        std::optional<FlvSourceTag> tag = feed.next();
        if (!tag)
            break;
        const auto* body = reinterpret_cast<const uchar*>(tag->body.constData());
        Out o{tag->type, tag->timestamp, false, false, false};
        if (tag->type == FlvVideoTag) {
            const auto info = parseFlvVideoTag(body, tag->body.size(), tag->body.size());
            o.picture = info && info->hasPicture();
            o.keyframe = o.picture && info->isKeyframe();
            o.configuration = info && info->packet == FlvVideoInfo::Packet::SequenceStart;
        } else if (tag->type == FlvAudioTag) {
            const auto info = parseFlvAudioTag(body, tag->body.size(), tag->body.size());
            o.configuration = info && info->packet == FlvAudioInfo::Packet::SequenceStart;
        }
        out.push_back(o);
    }
    return out;
}

TEST(FlvLiveFeedTest, ALaterConnectionGoesOnInTheSameTimeline)
{
    struct Case
    {
        const char* name;
        std::vector<Made> second;
        qint64 firstPictureMs;  // the second connection's first picture, on the stream's timeline
        bool firstIsKeyframe;   // whether it is a keyframe
        int configurations;     // decoder configurations of the second connection that pass
    };
    // The first connection: 0 to 1000 ms; its last picture at 960, its last sound at 980.
    const std::vector<Case> cases = {
        // The picture group from 800 ms again, the same bytes: what was had is dropped, and the
        // pictures follow on frame by frame.
        {"the same timeline, sent again", stream(800, 1600), 1000, false, 0},
        // Timestamps from 0 again (another encoding): a frame's gap after the newest tag had,
        // from its keyframe.
        {"timestamps start again", stream(0, 600, 'y'), 1020, true, 0},
        // A jump ahead (what was missed is gone): the same.
        {"timestamps jump", stream(5200, 5800), 1020, true, 0},
        // Starting on pictures that need an earlier keyframe: they wait for the next one.
        {"no keyframe first", stream(0, 900, 'y', 'A', false), 1020 + 400, true, 0},
        // Another configuration (a new encoder): it passes, before the pictures.
        {"another configuration", stream(0, 600, 'y', 'B'), 1020, true, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        FlvLiveFeed feed;
        feed.beginConnection();
        feed.push(connectionBytes(stream(0, 1000)), 0);
        const std::vector<Out> first = drain(feed);
        ASSERT_EQ(feed.edgeMs(), 980);
        ASSERT_EQ(first.size(), 3u + 25u + 50u);
        feed.beginConnection();
        feed.push(connectionBytes(test.second), 2000);
        EXPECT_EQ(feed.connection(), 2);
        const std::vector<Out> second = drain(feed);
        ASSERT_FALSE(second.empty());
        int configurations = 0;
        qint64 last[2] = {960, 980};
        bool sawPicture = false;
        for (const Out& out : second) {
            EXPECT_NE(out.type, FlvScriptTag) << "onMetaData once";
            if (out.configuration) {
                ++configurations;
                continue;
            }
            qint64& previous = last[out.type == FlvVideoTag ? 0 : 1];
            EXPECT_GT(out.ms, previous) << "at " << out.ms;
            previous = out.ms;
            if (out.picture && !sawPicture) {
                sawPicture = true;
                EXPECT_EQ(out.ms, test.firstPictureMs);
                EXPECT_EQ(out.keyframe, test.firstIsKeyframe);
            }
        }
        EXPECT_TRUE(sawPicture);
        EXPECT_EQ(configurations, test.configurations);
    }
}

TEST(FlvLiveFeedTest, EveryTagPassesTheTapInOrderWithItsConnection)
{
    FlvLiveFeed feed;
    std::vector<std::pair<qint64, int>> tapped;
    feed.setTap([&](const FlvSourceTag& tag, int connection) {
        if (tag.type == FlvVideoTag || tag.type == FlvAudioTag)
            tapped.emplace_back(tag.timestamp, connection);
    });
    feed.beginConnection();
    const QByteArray bytes = connectionBytes(stream(0, 1000));
    // In any chunking: a tag passes once it is whole.
    for (qsizetype at = 0; at < bytes.size(); at += 7)
        feed.push(bytes.mid(at, 7), at);
    feed.beginConnection();
    feed.push(connectionBytes(stream(0, 400, 'y')), 3000);
    ASSERT_FALSE(tapped.empty());
    EXPECT_EQ(tapped.front(), std::make_pair(qint64(0), 1));
    EXPECT_EQ(tapped.back().second, 2);
    for (size_t i = 1; i < tapped.size(); ++i)
        EXPECT_LE(tapped[i - 1].second, tapped[i].second);
    // What the tap saw is what the stream hands out.
    const std::vector<Out> out = drain(feed);
    size_t media = 0;
    for (const Out& o : out)
        media += o.type != FlvScriptTag ? 1 : 0;
    EXPECT_EQ(media, tapped.size());
}

TEST(FlvLiveFeedTest, TheJitterIsTheSpreadOfTheArrivalsLeavingOutTheFirstBurst)
{
    struct Case
    {
        const char* name;
        qint64 holdMs; // every 3 s the link holds this long, then sends what became due
        qint64 low, high;
    };
    const std::vector<Case> cases = {
        {"clean", 0, 0, 5},
        {"holds of 300 ms", 300, 280, 320},
        {"holds of 1500 ms", 1500, 1480, 1520},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        FlvArrivalJitter jitter;
        jitter.beginConnection();
        // The burst at the join: two seconds from the past, all at once.
        for (qint64 ms = 0; ms < 2000; ms += 40)
            jitter.add(2000, ms);
        for (qint64 ms = 2000; ms < 12000; ms += 40) {
            const qint64 second = ms / 3000 * 3000;
            const bool held = ms - second < test.holdMs;
            jitter.add(held ? second + test.holdMs : ms, ms);
        }
        EXPECT_GE(jitter.spreadMs(), test.low);
        EXPECT_LE(jitter.spreadMs(), test.high);
    }
}

} // namespace
