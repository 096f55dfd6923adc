// Multitrack Enhanced FLV: two video tracks (HEVC as track 0, H.264 as track 1) and two audio
// tracks (AAC stereo and mono) in OneTrack, ManyTracks and ManyTracksManyCodecs packets, written by
// the tests' own writer from ffmpeg's encodes. The streams probe lists every track with what its
// configuration record says, check and dump describe each one, and the track walk never points
// outside a body, however its sizes are damaged.
#include "EnhancedFlv.h"
#include "FlvFixtures.h"
#include "FlvFormat.h"
#include "FlvStreams.h"
#include "FlvTag.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <set>

using namespace tavimo;
using namespace tavimo::test;

namespace {

// What one run of the command line tool gave back; its standard error is not kept.
struct ToolRun
{
    // The tool's own exit code, or -1 if it did not start or finish in time, or -2 if it crashed.
    // The negative values keep both failures apart from the codes the tests expect.
    int status;
    QByteArray out;
};

// Runs the tool to its end and collects what it printed. Output is read only after the process has
// finished, so `out` holds the whole report and can be parsed as one JSON document.
ToolRun tool(const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral(TAVIMO_FLV_TOOL), args);
    // The limit is in milliseconds, so one minute. A false result also covers a program that could
    // not be started, and a process still running is killed when `process` goes out of scope.
    if (!process.waitForFinished(60000))
        return {-1, {}};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2,
            process.readAllStandardOutput()};
}

// Makes the fixture from two encodes, the first supplying track 0 (HEVC, stereo) and the second
// track 1 (H.264, mono). Their order has to match the ids in Tracks. Callers treat an empty path
// as a failure.
QString multitrackFile()
{
    return EnhancedFlv::instance().make(QStringLiteral("multitrack.flv"),
                                        {Encode::HevcShort, Encode::H264MonoAac},
                                        {QStringLiteral("--tracks")});
}

// One audio or video tag without its header, with `type` telling which of the two track parsers
// fits the bytes.
struct Body
{
    int type;
    QByteArray bytes;
};

// Collects the audio and video bodies in file order and skips other tags, such as script data. A
// file that can't be opened gives an empty list, so a caller has to check that its loop saw
// something.
QList<Body> mediaBodies(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    QList<Body> bodies;
    // The first tag follows the 9-byte file header and the 4-byte previous tag size after it,
    // hence 13. The loop needs 11 more bytes, a full tag header, before it parses one.
    for (qsizetype pos = 13; pos + 11 <= bytes.size();) {
        const FlvTagHeader tag = parseFlvTagHeader(p + pos);
        if (tag.type == FlvAudioTag || tag.type == FlvVideoTag)
            bodies.append({tag.type, bytes.mid(pos + 11, tag.bodySize)});
        // Each tag is followed by a 4-byte field repeating its size. Without the extra 4 the next
        // header would be read from that field and the walk would lose its place.
        pos += tag.size() + 4;
    }
    return bodies;
}

// What one track must look like in the three places it is described: the probe's structures, the
// lines of check and the JSON of dump.
struct ExpectedTrack
{
    const char* type;
    int trackId;
    const char* codec;
    // Zero for audio tracks; the dump test uses a width above zero to choose between the video and
    // audio fields.
    int width;      // video
    int sampleRate; // audio
    int channels;
    const char* line; // what check prints for it
};

// The order counts: the dump test compares entry i of the JSON array with entry i here, so video
// comes first and ids rise within each kind.
const ExpectedTrack Tracks[] = {
    {"video", 0, "HEVC", 320, 0, 0, "video track 0: HEVC, 320x240"},
    {"video", 1, "H.264", 320, 0, 0, "video track 1: H.264, 320x240"},
    {"audio", 0, "AAC", 0, 44100, 2, "audio track 0: AAC, 44100 Hz, stereo"},
    {"audio", 1, "AAC", 0, 44100, 1, "audio track 1: AAC, 44100 Hz, mono"},
};

TEST(FlvMultitrackTest, TheFixtureUsesEveryLayout)
{
    const QString flv = multitrackFile();
    ASSERT_FALSE(flv.isEmpty());
    // A set, since many packets share a layout and only the presence of each pair matters.
    std::set<std::pair<int, int>> layouts; // tag type, AvMultitrackType
    for (const Body& body : mediaBodies(flv)) {
        // Both of the first two bytes are read below, so a shorter body has to stop the test here.
        ASSERT_GE(body.bytes.size(), 2);
        // The low four bits of the first byte hold the packet type for audio and video alike. In a
        // multitrack packet the next byte has the layout in its high half and the type of the
        // wrapped packet in its low half.
        const int packetType = uchar(body.bytes[0]) & 0x0F;
        ASSERT_EQ(packetType, body.type == FlvVideoTag ? int(FlvVideoPacket::Multitrack)
                                                       : int(FlvAudioPacket::Multitrack));
        layouts.insert({body.type, uchar(body.bytes[1]) >> 4});
    }
    EXPECT_TRUE(layouts.contains({FlvVideoTag, int(FlvMultitrack::OneTrack)}));
    EXPECT_TRUE(layouts.contains({FlvVideoTag, int(FlvMultitrack::ManyTracksManyCodecs)}));
    EXPECT_TRUE(layouts.contains({FlvAudioTag, int(FlvMultitrack::ManyTracks)}));
}

TEST(FlvMultitrackTest, TheProbeListsEveryTrack)
{
    const QString flv = multitrackFile();
    ASSERT_FALSE(flv.isEmpty());
    const FlvStreams streams = probeFlvStreams(flv);
    ASSERT_TRUE(streams.flv);
    EXPECT_TRUE(streams.enhanced);
    EXPECT_TRUE(streams.multitrack);
    ASSERT_EQ(streams.videoTracks.size(), 2);
    ASSERT_EQ(streams.audioTracks.size(), 2);
    for (const ExpectedTrack& expected : Tracks) {
        SCOPED_TRACE(expected.line);
        if (QLatin1StringView(expected.type) == QLatin1StringView("video")) {
            // The id doubles as the list index, which works because the ids are 0 and 1 in list
            // order; the trackId check below confirms that.
            const FlvStreams::Video& track = streams.videoTracks.at(expected.trackId);
            EXPECT_TRUE(track.present);
            EXPECT_EQ(track.trackId, expected.trackId);
            EXPECT_EQ(flvVideoCodecName(track.codec), QString::fromLatin1(expected.codec));
            EXPECT_FALSE(track.configuration.isEmpty());
            EXPECT_EQ(track.details.width, expected.width);
            EXPECT_EQ(track.details.height, 240);
            EXPECT_NEAR(track.details.frameRate, 25, 0.5);
        } else {
            const FlvStreams::Audio& track = streams.audioTracks.at(expected.trackId);
            EXPECT_TRUE(track.present);
            EXPECT_EQ(track.trackId, expected.trackId);
            EXPECT_EQ(track.codec, FlvFourCC::Aac);
            EXPECT_FALSE(track.configuration.isEmpty());
            EXPECT_EQ(track.details.sampleRate, expected.sampleRate);
            EXPECT_EQ(track.details.channels, expected.channels);
        }
    }
    // The first tracks are the ones a single-track reader describes.
    EXPECT_EQ(streams.video.codec, FlvFourCC::Hevc);
    // The single-track fields must agree with the first list entry, so code that knows only one
    // track per kind sees HEVC and stereo sound.
    EXPECT_EQ(streams.video.configuration, streams.videoTracks.first().configuration);
    EXPECT_EQ(streams.audio.details.channels, 2);

    // A file without multitrack packets has one track of each kind, the same as video and audio.
    const QString single = EnhancedFlv::instance().make(QStringLiteral("single.flv"), {Encode::HevcShort});
    ASSERT_FALSE(single.isEmpty());
    const FlvStreams plain = probeFlvStreams(single);
    EXPECT_FALSE(plain.multitrack);
    ASSERT_EQ(plain.videoTracks.size(), 1);
    ASSERT_EQ(plain.audioTracks.size(), 1);
    EXPECT_EQ(plain.videoTracks.first().configuration, plain.video.configuration);
    EXPECT_EQ(plain.videoTracks.first().details.width, 320);
    EXPECT_EQ(plain.audioTracks.first().details.sampleRate, plain.audio.details.sampleRate);
}

TEST(FlvMultitrackTest, CheckAndDumpDescribeEachTrack)
{
    const QString flv = multitrackFile();
    ASSERT_FALSE(flv.isEmpty());
    const QString fixed = EnhancedFlv::instance().path(QStringLiteral("multitrack-fixed.flv"));
    // The repaired copy goes through the same checks as the source, which shows that fix keeps
    // both tracks of each kind. It has to be written before the loop reads it.
    ASSERT_EQ(tool({QStringLiteral("fix"), flv, fixed}).status, 0);
    for (const QString& file : {flv, fixed}) {
        SCOPED_TRACE(file.toStdString());
        const ToolRun check = tool({QStringLiteral("check"), file});
        EXPECT_EQ(check.status, 0) << check.out.toStdString();
        for (const ExpectedTrack& expected : Tracks)
            EXPECT_TRUE(check.out.contains(
                QStringLiteral("%1: %2\n").arg(file, QLatin1StringView(expected.line)).toUtf8()))
                << check.out.toStdString();

        const ToolRun dump = tool({QStringLiteral("dump"), file});
        ASSERT_EQ(dump.status, 0);
        const QJsonObject report = QJsonDocument::fromJson(dump.out).object();
        EXPECT_EQ(report[QStringLiteral("actual")][QStringLiteral("videocodec")].toString(),
                  QStringLiteral("HEVC"));
        EXPECT_TRUE(report[QStringLiteral("actual")][QStringLiteral("multitrack")].toBool());
        const QJsonArray tracks = report[QStringLiteral("tracks")].toArray();
        // Stops the test on another count, because the loop below indexes Tracks with the position
        // in this array.
        ASSERT_EQ(tracks.size(), 4);
        for (qsizetype i = 0; i < tracks.size(); ++i) {
            const ExpectedTrack& expected = Tracks[i];
            const QJsonObject track = tracks.at(i).toObject();
            SCOPED_TRACE(expected.line);
            EXPECT_EQ(track[QStringLiteral("type")].toString(), QLatin1StringView(expected.type));
            EXPECT_EQ(track[QStringLiteral("trackId")].toInt(), expected.trackId);
            EXPECT_EQ(track[QStringLiteral("codec")].toString(), QLatin1StringView(expected.codec));
            if (expected.width > 0) {
                EXPECT_EQ(track[QStringLiteral("width")].toInt(), expected.width);
                EXPECT_EQ(track[QStringLiteral("height")].toInt(), 240);
            } else {
                EXPECT_EQ(track[QStringLiteral("samplerate")].toInt(), expected.sampleRate);
                EXPECT_EQ(track[QStringLiteral("channels")].toInt(), expected.channels);
            }
        }

        const ToolRun json = tool({QStringLiteral("check"), QStringLiteral("--json"), file});
        // The JSON of check is an array, and its first entry is the one for this file. Comparing
        // whole arrays holds both commands to the same track description, including fields not
        // checked above.
        EXPECT_EQ(QJsonDocument::fromJson(json.out)[0][QStringLiteral("tracks")].toArray(), tracks);
    }

    // Files without multitrack packets keep their output: no track lines, no "tracks".
    const QString single = EnhancedFlv::instance().make(QStringLiteral("single.flv"), {Encode::HevcShort});
    ASSERT_FALSE(single.isEmpty());
    // The spaces on both sides match the wording of the track lines, such as "video track 0".
    EXPECT_FALSE(tool({QStringLiteral("check"), single}).out.contains(" track "));
    EXPECT_FALSE(QJsonDocument::fromJson(tool({QStringLiteral("dump"), single}).out)
                     .object()
                     .contains(QStringLiteral("tracks")));
}

// A video body of `tracks` in one multitrack packet, each with its id, FourCC and data; `layout`
// as the packet's AvMultitrackType, `sizes` overriding what each track's size field says.
QByteArray videoTracksBody(FlvMultitrack layout, int packetType, const QList<std::pair<int, quint32>>& tracks,
                           const QByteArray& data, const QList<qint64>& sizes = {})
{
    QByteArray body;
    // The top bit marks an enhanced video header, the frame type sits in the bits below it, and
    // the low four bits say multitrack.
    body.append(char(0x80 | (FlvKeyFrame << 4) | int(FlvVideoPacket::Multitrack)));
    body.append(char((int(layout) << 4) | packetType));
    // Except with many codecs, one FourCC is written ahead of the tracks and holds for each of
    // them. It comes from the first entry, so `tracks` must not be empty and the other entries'
    // codecs are not written.
    if (layout != FlvMultitrack::ManyTracksManyCodecs)
        putBe(body, tracks.first().second, 4);
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        if (layout == FlvMultitrack::ManyTracksManyCodecs)
            putBe(body, tracks.at(i).second, 4);
        body.append(char(tracks.at(i).first));
        const bool composition = packetType == int(FlvVideoPacket::CodedFrames);
        // One track needs no size, as its data runs to the end of the body. Otherwise the 24-bit
        // size counts the composition time too: 8 data bytes make 11 in a coded frames packet.
        // Tracks beyond the end of `sizes` get their true size.
        if (layout != FlvMultitrack::OneTrack)
            putBe(body, quint64(i < sizes.size() ? sizes.at(i) : data.size() + (composition ? 3 : 0)), 3);
        if (composition)
            putBe(body, 0, 3);
        body.append(data);
    }
    return body;
}

// Feeds hand-built bodies with sound and damaged sizes to the video track walk, and compares the
// tracks found before the damage stops it, or after a size has been cut to fit.
TEST(FlvMultitrackTest, TheTrackWalkStaysInsideTheBody)
{
    // Eight distinct letters, so data misread as a track header shows up as a recognisable id and
    // size.
    const QByteArray data("ABCDEFGH");
    const auto hevc = FlvFourCC::Hevc;
    const auto avc = FlvFourCC::Avc;
    const int frames = int(FlvVideoPacket::CodedFrames);
    const int start = int(FlvVideoPacket::SequenceStart);
    const struct
    {
        const char* name;
        QByteArray body;
        // May be less than the body's length, while the parser is still told the full length as
        // its third argument.
        qsizetype given;                       // bytes handed to the walk; -1 for all
        QList<std::pair<int, quint32>> tracks; // id and codec of each track found
        // Sizes of the data alone, after the composition time: a size field of 11 in a coded
        // frames packet is expected as 8. In the first oversized case the body has 30 bytes and
        // the data starts at 10, so 1000 becomes 20 and swallows the second track.
        QList<qint64> dataSizes;
    } cases[] = {
        {"one track",
         videoTracksBody(FlvMultitrack::OneTrack, start, {{3, hevc}}, data),
         -1,
         {{3, hevc}},
         {8}},
        {"many tracks",
         videoTracksBody(FlvMultitrack::ManyTracks, start, {{0, hevc}, {1, hevc}, {2, hevc}}, data),
         -1,
         {{0, hevc}, {1, hevc}, {2, hevc}},
         {8, 8, 8}},
        {"many codecs, frames",
         videoTracksBody(FlvMultitrack::ManyTracksManyCodecs, frames, {{0, hevc}, {1, avc}}, data),
         -1,
         {{0, hevc}, {1, avc}},
         {8, 8}},
        {"the first size runs past the body",
         videoTracksBody(FlvMultitrack::ManyTracks, start, {{0, hevc}, {1, hevc}}, data, {1000}),
         -1,
         {{0, hevc}},
         {20}},
        {"the last size runs past the body",
         videoTracksBody(FlvMultitrack::ManyTracks, start, {{0, hevc}, {1, hevc}}, data, {8, 0xFFFFFF}),
         -1,
         {{0, hevc}, {1, hevc}},
         {8, 8}},
        {"a size shorter than the composition time",
         videoTracksBody(FlvMultitrack::ManyTracksManyCodecs, frames, {{0, hevc}, {1, avc}, {2, avc}}, data,
                         {11, 1, 11}),
         -1,
         {{0, hevc}},
         {8}},
        // The first track's data read as the next header ("A" and a size of "BCD"): cut at the end.
        {"a zero size",
         videoTracksBody(FlvMultitrack::ManyTracks, start, {{0, hevc}, {1, hevc}}, data, {0, 8}),
         -1,
         {{0, hevc}, {'A', hevc}},
         {0, 16}},
        {"the bytes given end inside the second header",
         videoTracksBody(FlvMultitrack::ManyTracks, start, {{0, hevc}, {1, hevc}}, data),
         2 + 4 + 4 + 8 + 2,
         {{0, hevc}},
         {8}},
    };
    // With a zero size the next header is read at offset 10, where the data begins. That header
    // ends at 14, leaving 16 of the 30 bytes. In the last case 20 bytes are given, but the second
    // header spans 18 to 22, so only the first track is found.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* body = reinterpret_cast<const uchar*>(c.body.constData());
        const auto tracks = parseFlvVideoTracks(body, c.given < 0 ? c.body.size() : c.given, c.body.size());
        ASSERT_TRUE(tracks);
        // Must stop on a mismatch, since the loop uses the same index in the expected lists.
        ASSERT_EQ(tracks->size(), c.tracks.size());
        for (qsizetype i = 0; i < tracks->size(); ++i) {
            const FlvVideoInfo& info = tracks->at(i);
            EXPECT_TRUE(info.multitrack);
            EXPECT_EQ(info.trackId, c.tracks.at(i).first);
            EXPECT_EQ(info.codec, c.tracks.at(i).second);
            EXPECT_EQ(info.dataSize, c.dataSizes.at(i));
            EXPECT_LE(info.dataOffset + info.dataSize, c.body.size());
        }
    }
}

// Every body of the real file, cut short at every length: each track found lies inside the cut
// body, and the whole bodies give two tracks where the packets carry two.
TEST(FlvMultitrackTest, CutBodiesNeverReachPastTheirEnd)
{
    const QString flv = multitrackFile();
    ASSERT_FALSE(flv.isEmpty());
    int many = 0;
    for (const Body& body : mediaBodies(flv)) {
        const auto* p = reinterpret_cast<const uchar*>(body.bytes.constData());
        const bool video = body.type == FlvVideoTag;
        const int layout = uchar(body.bytes[1]) >> 4;
        const auto whole = video ? parseFlvVideoTracks(p, body.bytes.size(), body.bytes.size())
                                 : std::optional<QList<FlvVideoInfo>>();
        const auto wholeAudio = video ? std::optional<QList<FlvAudioInfo>>()
                                      : parseFlvAudioTracks(p, body.bytes.size(), body.bytes.size());
        // A walk that returned nothing counts as -1, so it fails the comparison below instead of
        // being skipped.
        const qsizetype count = video ? (whole ? whole->size() : -1) : (wholeAudio ? wholeAudio->size() : -1);
        EXPECT_EQ(count, layout == int(FlvMultitrack::OneTrack) ? 1 : 2);
        // Counts the packets with more than one track; the check after the loop then fails if the
        // file gave no such body.
        many += layout != int(FlvMultitrack::OneTrack);
        const qsizetype step = std::max<qsizetype>(1, body.bytes.size() / 200);
        // Cuts go byte by byte through the first 64, where the headers begin, then in steps of a
        // 200th of the body. A body of 10,000 bytes is cut at about 260 lengths, with a step of
        // 50, which keeps large frames quick.
        for (qsizetype cut = 0; cut <= body.bytes.size(); cut += cut < 64 ? 1 : step) {
            if (video) {
                // The cut is passed as both lengths, so the parser takes it for the whole body.
                // Finding no tracks is accepted for a short cut; what matters is that any track
                // reported ends within it.
                if (const auto tracks = parseFlvVideoTracks(p, cut, cut))
                    for (const FlvVideoInfo& info : *tracks)
                        ASSERT_LE(info.dataOffset + info.dataSize, cut);
            } else if (const auto tracks = parseFlvAudioTracks(p, cut, cut)) {
                for (const FlvAudioInfo& info : *tracks)
                    ASSERT_LE(info.dataOffset + info.dataSize, cut);
            }
        }
    }
    EXPECT_GT(many, 0);
}

} // namespace
