// tavimo-test-eflv: wraps what ffmpeg encoded into FLV the way recorders and servers write it, for the
// tests. ffmpeg 5.1 cannot write Enhanced FLV, so this small writer of the tests' own takes the
// packets of one or more ffmpeg-made files (read with libavformat) and writes the tags itself.
//
//   tavimo-test-eflv [OPTIONS] OUT.flv IN [IN...]
//     --legacy-hevc      HEVC under the legacy codec id 12, laid out as AVC (live recorders)
//     --ex-audio         audio in Enhanced audio tags (sound format 9 and its FourCC)
//     --multitrack       video in one-track multitrack packets
//     --tracks N         every packet in a multitrack packet of N tracks (ids 0 to N-1), each with
//                        the same data: N video and N sound tracks (sound in Enhanced tags)
//     --start MS         timestamps start at MS milliseconds (a recorder keeping the live clock)
//     --wrap24           timestamps written in 24 bits only, the extension byte left at 0
//     --no-metadata      no onMetaData tag
//     --modex            a ModEx nanosecond offset in front of every video packet type
//     --video-only       the video alone
//     --tracks           every IN is a track of its own, all at once (track ids 0, 1...), in
//                        multitrack packets: the sequence starts of all tracks in one packet, frames
//                        of the same time and kind in one packet (ManyTracks when the codecs agree,
//                        ManyTracksManyCodecs when not), a frame alone in a OneTrack packet
// Every IN after the first follows it in time, with a sequence start of its own before its frames
// (a reconnect, possibly at another picture size), unless --tracks. The video and audio of each IN
// are its first video and audio streams.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the lowest bytes of the value, most significant first, as FLV stores its numbers:
// put(out, 9, 4) gives 00 00 00 09. Higher bits are dropped, so a 24-bit field takes the value
// modulo 16777216.
void put(Bytes& out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(uint8_t((value >> (8 * i)) & 0xFF));
}

// Neither a length nor a terminating zero is written; a caller whose format needs a length puts it
// in front.
void putText(Bytes& out, const char* text)
{
    out.insert(out.end(), text, text + std::strlen(text));
}

// The first character lands in the top byte, so that put() with 4 bytes writes the text in reading
// order: "hvc1" becomes 0x68766331. The text must have at least four characters. The casts to
// uint8_t keep a character above 127 from spreading its sign over the other bytes.
uint32_t fourCC(const char* text)
{
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
           (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}

struct Options
{
    bool legacyHevc = false;
    bool exAudio = false;
    bool multitrack = false;
    int copies = 1; // --tracks N
    bool wrap24 = false;
    bool metadata = true;
    bool modEx = false;
    bool videoOnly = false;
    bool tracks = false; // --tracks alone
    // Milliseconds, added in Writer::tag alone, so the rest of the code counts from 0.
    int64_t start = 0;
};

// Frames finished bodies as FLV tags and writes them straight to the file. It neither opens nor
// closes the file, and it keeps a reference to the options, so both must outlive it.
class Writer
{
public:
    Writer(FILE* file, const Options& options) : m_file(file), m_options(options) {}

    // Flag 4 announces audio and 1 video, so a file with both has 5. The 9 is the header's own
    // length, and the four zero bytes after it are the size of the tag before the first one, of
    // which there is none.
    void header(bool video, bool audio)
    {
        Bytes out = {'F', 'L', 'V', 1, uint8_t((audio ? 4 : 0) | (video ? 1 : 0))};
        put(out, 9, 4);
        put(out, 0, 4);
        write(out);
    }

    // A tag is an 11-byte head, the body and then the size of both, which lets a reader step
    // backwards. The size in the head counts the body alone, the one at the end adds the 11: a
    // body of 100 bytes gives 100 and 111.
    void tag(int type, int64_t timestamp, const Bytes& body)
    {
        Bytes out;
        out.push_back(uint8_t(type));
        put(out, body.size(), 3);
        const int64_t t = timestamp + m_options.start;
        // The low 24 bits come first and bits 24 to 31 follow in a byte of their own. With a start
        // of 16777000, a timestamp of 300 makes 16777300: low part 84, extension 1. Under wrap24
        // the extension stays 0, and a reader sees the clock jump back to 84.
        put(out, uint64_t(t) & 0xFFFFFF, 3);
        out.push_back(m_options.wrap24 ? 0 : uint8_t((t >> 24) & 0xFF));
        put(out, 0, 3);
        out.insert(out.end(), body.begin(), body.end());
        put(out, 11 + body.size(), 4);
        write(out);
    }

    // Builds the script tag in AMF0, where each value has a type byte in front: 0 number, 1
    // boolean, 2 string, 8 array with named entries. A width of 0 leaves out the video entries and
    // an audio codec of 0 the audio ones.
    void metadata(double duration, int width, int height, double frameRate, uint32_t videoCodec,
                  uint32_t audioCodec, int sampleRate, bool stereo)
    {
        Bytes body;
        auto name = [&body](const char* text) {
            put(body, std::strlen(text), 2);
            putText(body, text);
        };
        // AMF0 numbers are big-endian doubles. The memcpy takes the bit pattern as an integer,
        // which put() can then write top byte first: 1.0 goes out as 3F F0 and six zero bytes.
        auto number = [&](const char* key, double value) {
            name(key);
            body.push_back(0);
            uint64_t bits;
            std::memcpy(&bits, &value, 8);
            put(body, bits, 8);
        };
        body.push_back(2);
        name("onMetaData");
        body.push_back(8);
        // The entry count is written as 0; the end of the array is given by the end marker below,
        // not by this number.
        put(body, 0, 4);
        number("duration", duration);
        if (width > 0) {
            number("width", width);
            number("height", height);
            number("framerate", frameRate);
            number("videocodecid", videoCodec);
        }
        if (audioCodec) {
            number("audiocodecid", audioCodec);
            number("audiosamplerate", sampleRate);
            name("stereo");
            body.push_back(1);
            body.push_back(stereo ? 1 : 0);
        }
        name("encoder");
        body.push_back(2);
        name("tavimo-test-eflv");
        // An empty name followed by 9 closes the array, so these three bytes must come after the
        // last entry.
        put(body, 0, 2);
        body.push_back(9);
        tag(18, 0, body);
    }

private:
    void write(const Bytes& bytes) { std::fwrite(bytes.data(), 1, bytes.size(), m_file); }

    FILE* m_file;
    const Options& m_options;
};

// A negative index means the input has no such stream, or that it was not wanted. The context is
// opened in main and closed at its end, after the last use of the codec parameters it owns.
struct Input
{
    AVFormatContext* context = nullptr;
    int video = -1;
    int audio = -1;
};

// The result goes both into the packets and into the metadata's videocodecid. H.264 has its FourCC
// here too, since videoPacket has a legacy layout for HEVC only.
uint32_t videoFourCC(AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_HEVC:
        return fourCC("hvc1");
    case AV_CODEC_ID_AV1:
        return fourCC("av01");
    case AV_CODEC_ID_VP9:
        return fourCC("vp09");
    case AV_CODEC_ID_H264:
        return fourCC("avc1");
    default:
        return 0;
    }
}

// Each code is four characters long, which is why MP3 has a leading dot and AC-3 a hyphen.
uint32_t audioFourCC(AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_AAC:
        return fourCC("mp4a");
    case AV_CODEC_ID_OPUS:
        return fourCC("Opus");
    case AV_CODEC_ID_FLAC:
        return fourCC("fLaC");
    case AV_CODEC_ID_AC3:
        return fourCC("ac-3");
    case AV_CODEC_ID_EAC3:
        return fourCC("ec-3");
    case AV_CODEC_ID_MP3:
        return fourCC(".mp3");
    default:
        return 0;
    }
}

// The video configuration record the sequence start carries.
Bytes videoConfiguration(const AVCodecParameters* parameters)
{
    // VP9 gets a record built here, with an unknown profile, which libavcodec gives as a negative
    // number, written as 0. For the other codecs the extradata goes out as it is, so it must
    // already be a configuration record, as it is in an MP4.
    if (parameters->codec_id == AV_CODEC_ID_VP9) {
        // VPCodecConfigurationRecord after its box's version and flags: profile, level, bit depth
        // 8 with 4:2:0, BT.709, no initialisation data.
        return Bytes{1, 0, 0, 0, uint8_t(std::max(parameters->profile, 0)), 31, 0x80, 1, 1, 1, 0, 0};
    }
    return Bytes(parameters->extradata, parameters->extradata + parameters->extradata_size);
}

// Empty for a codec without extradata; main then sends no audio sequence start.
Bytes audioConfiguration(const AVCodecParameters* parameters)
{
    return Bytes(parameters->extradata, parameters->extradata + parameters->extradata_size);
}

class Maker
{
public:
    Maker(Writer& writer, const Options& options) : m_writer(writer), m_options(options) {}

    void videoPacket(const AVCodecParameters* parameters, int packetType, int frameType, int64_t composition,
                     const uint8_t* data, size_t size, int64_t timestamp)
    {
        Bytes body;
        const uint32_t codec = videoFourCC(parameters->codec_id);
        const bool nalUnits =
            parameters->codec_id == AV_CODEC_ID_HEVC || parameters->codec_id == AV_CODEC_ID_H264;
        if (m_options.copies > 1) {
            // ManyTracks: the packet type and one FourCC, then each track's id, size and data.
            body.push_back(uint8_t(0x80 | (frameType << 4) | 6));
            body.push_back(uint8_t((1 << 4) | packetType));
            put(body, codec, 4);
            for (int track = 0; track < m_options.copies; ++track) {
                const bool withTime = packetType == 1 && nalUnits;
                body.push_back(uint8_t(track));
                put(body, size + (withTime ? 3 : 0), 3);
                if (withTime)
                    put(body, uint64_t(composition) & 0xFFFFFF, 3);
                body.insert(body.end(), data, data + size);
            }
            m_writer.tag(9, timestamp, body);
            return;
        }
        if (m_options.legacyHevc && parameters->codec_id == AV_CODEC_ID_HEVC) {
            body.push_back(uint8_t((frameType << 4) | 12));
            body.push_back(uint8_t(packetType == 0 ? 0 : 1));
            put(body, uint64_t(composition) & 0xFFFFFF, 3);
        } else {
            // CodedFramesX when the composition offset is 0 and the codec carries one.
            if (packetType == 1 && nalUnits && composition == 0)
                packetType = 3;
            const int shown = m_options.multitrack ? 6 : m_options.modEx ? 7 : packetType;
            body.push_back(uint8_t(0x80 | (frameType << 4) | shown));
            if (m_options.modEx && !m_options.multitrack) {
                body.push_back(2); // three bytes of nanoseconds
                put(body, 123456, 3);
                body.push_back(uint8_t((0 << 4) | packetType));
            }
            if (m_options.multitrack)
                body.push_back(uint8_t((0 << 4) | packetType)); // one track
            put(body, codec, 4);
            if (m_options.multitrack)
                body.push_back(0); // track id
            if (packetType == 1 && nalUnits)
                put(body, uint64_t(composition) & 0xFFFFFF, 3);
        }
        body.insert(body.end(), data, data + size);
        m_writer.tag(9, timestamp, body);
    }

    void audioPacket(const AVCodecParameters* parameters, bool sequenceStart, const uint8_t* data,
                     size_t size, int64_t timestamp)
    {
        Bytes body;
        const bool legacyAac =
            parameters->codec_id == AV_CODEC_ID_AAC && !m_options.exAudio && m_options.copies == 1;
        if (m_options.copies > 1) {
            body.push_back(uint8_t(0x90 | 5));
            body.push_back(uint8_t((1 << 4) | (sequenceStart ? 0 : 1)));
            put(body, audioFourCC(parameters->codec_id), 4);
            for (int track = 0; track < m_options.copies; ++track) {
                body.push_back(uint8_t(track));
                put(body, size, 3);
                body.insert(body.end(), data, data + size);
            }
            m_writer.tag(8, timestamp, body);
            return;
        }
        if (legacyAac) {
            body.push_back(0xAF);
            body.push_back(sequenceStart ? 0 : 1);
        } else {
            body.push_back(uint8_t(0x90 | (sequenceStart ? 0 : 1)));
            put(body, audioFourCC(parameters->codec_id), 4);
        }
        body.insert(body.end(), data, data + size);
        m_writer.tag(8, timestamp, body);
    }

    // One piece of a multitrack packet: a track's codec, id and bytes (its data, after the
    // composition time offset where the codec has one).
    struct Track
    {
        const AVCodecParameters* parameters;
        int id;
        int64_t composition;
        const uint8_t* data;
        size_t size;
    };

    // A multitrack packet of `tracks`, laid out as OneTrack for one track, ManyTracks when their
    // codecs agree and ManyTracksManyCodecs when not; each track's size counts its composition time
    // offset and data.
    void multitrackPacket(bool video, int packetType, int frameType, const std::vector<Track>& tracks,
                          int64_t timestamp)
    {
        enum
        {
            OneTrack = 0,
            ManyTracks = 1,
            ManyTracksManyCodecs = 2,
        };
        auto codecOf = [video](const Track& track) {
            return video ? videoFourCC(track.parameters->codec_id) : audioFourCC(track.parameters->codec_id);
        };
        int layout = tracks.size() == 1 ? OneTrack : ManyTracks;
        for (const Track& track : tracks)
            if (codecOf(track) != codecOf(tracks.front()))
                layout = ManyTracksManyCodecs;
        Bytes body;
        body.push_back(video ? uint8_t(0x80 | (frameType << 4) | 6) : uint8_t(0x90 | 5));
        body.push_back(uint8_t((layout << 4) | packetType));
        if (layout != ManyTracksManyCodecs)
            put(body, codecOf(tracks.front()), 4);
        for (const Track& track : tracks) {
            if (layout == ManyTracksManyCodecs)
                put(body, codecOf(track), 4);
            body.push_back(uint8_t(track.id));
            const bool composition = video && packetType == 1 &&
                                     (track.parameters->codec_id == AV_CODEC_ID_HEVC ||
                                      track.parameters->codec_id == AV_CODEC_ID_H264);
            if (layout != OneTrack)
                put(body, track.size + (composition ? 3 : 0), 3);
            if (composition)
                put(body, uint64_t(track.composition) & 0xFFFFFF, 3);
            body.insert(body.end(), track.data, track.data + track.size);
        }
        m_writer.tag(video ? 9 : 8, timestamp, body);
    }

private:
    Writer& m_writer;
    const Options& m_options;
};

} // namespace

int main(int argc, char* argv[])
{
    Options options;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--legacy-hevc")
            options.legacyHevc = true;
        else if (arg == "--ex-audio")
            options.exAudio = true;
        else if (arg == "--multitrack")
            options.multitrack = true;
        else if (arg == "--tracks" && i + 1 < argc &&
                 std::isdigit(static_cast<unsigned char>(argv[i + 1][0])))
            options.copies = std::max(1, std::stoi(argv[++i]));
        else if (arg == "--wrap24")
            options.wrap24 = true;
        else if (arg == "--no-metadata")
            options.metadata = false;
        else if (arg == "--modex")
            options.modEx = true;
        else if (arg == "--video-only")
            options.videoOnly = true;
        else if (arg == "--tracks")
            options.tracks = options.exAudio = true; // multitrack audio is Enhanced audio
        else if (arg == "--start" && i + 1 < argc)
            options.start = std::stoll(argv[++i]);
        else
            files.push_back(arg);
    }
    if (files.size() < 2) {
        std::fprintf(stderr, "usage: tavimo-test-eflv [OPTIONS] OUT.flv IN [IN...]\n");
        return 2;
    }
    std::vector<Input> inputs;
    for (size_t i = 1; i < files.size(); ++i) {
        Input input;
        if (avformat_open_input(&input.context, files[i].c_str(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(input.context, nullptr) < 0) {
            std::fprintf(stderr, "cannot read %s\n", files[i].c_str());
            return 1;
        }
        input.video = av_find_best_stream(input.context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        input.audio = options.videoOnly
                          ? -1
                          : av_find_best_stream(input.context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        inputs.push_back(input);
    }
    FILE* out = std::fopen(files[0].c_str(), "wb");
    if (!out)
        return 1;
    Writer writer(out, options);
    Maker maker(writer, options);
    const Input& first = inputs.front();
    const AVCodecParameters* video =
        first.video >= 0 ? first.context->streams[first.video]->codecpar : nullptr;
    const AVCodecParameters* audio =
        first.audio >= 0 ? first.context->streams[first.audio]->codecpar : nullptr;
    writer.header(video, audio);
    if (options.metadata) {
        double duration = 0;
        for (const Input& input : inputs)
            duration = options.tracks ? std::max(duration, double(input.context->duration) / AV_TIME_BASE)
                                      : duration + double(input.context->duration) / AV_TIME_BASE;
        const AVRational rate =
            video ? first.context->streams[first.video]->avg_frame_rate : AVRational{0, 1};
        const uint32_t videoCodec = !video ? 0
                                    : options.legacyHevc && video->codec_id == AV_CODEC_ID_HEVC
                                        ? 12
                                        : videoFourCC(video->codec_id);
        const uint32_t audioCodec = !audio ? 0
                                    : audio->codec_id == AV_CODEC_ID_AAC && !options.exAudio
                                        ? 10
                                        : audioFourCC(audio->codec_id);
        writer.metadata(duration, video ? video->width : 0, video ? video->height : 0,
                        rate.den ? av_q2d(rate) : 0, videoCodec, audioCodec, audio ? audio->sample_rate : 0,
                        audio && audio->ch_layout.nb_channels > 1);
    }

    // Each input's packets are read whole, put in the order of their decoding times across the two
    // streams, and timed from the first of them (B-frames make that one earlier than 0).
    struct Packet
    {
        bool video;
        int64_t dts;
        int64_t pts;
        bool key;
        Bytes data;
    };
    AVPacket* packet = av_packet_alloc();
    if (options.tracks) {
        struct TrackPacket
        {
            int track;
            Packet packet;
        };
        std::vector<TrackPacket> packets;
        int64_t first = INT64_MAX;
        std::vector<Maker::Track> videoStarts;
        std::vector<Maker::Track> audioStarts;
        std::vector<Bytes> records;
        records.reserve(2 * inputs.size());
        for (size_t i = 0; i < inputs.size(); ++i) {
            const Input& input = inputs[i];
            const AVCodecParameters* v =
                input.video >= 0 ? input.context->streams[input.video]->codecpar : nullptr;
            const AVCodecParameters* a =
                input.audio >= 0 ? input.context->streams[input.audio]->codecpar : nullptr;
            if (v) {
                records.push_back(videoConfiguration(v));
                videoStarts.push_back({v, int(i), 0, records.back().data(), records.back().size()});
            }
            if (a && !audioConfiguration(a).empty()) {
                records.push_back(audioConfiguration(a));
                audioStarts.push_back({a, int(i), 0, records.back().data(), records.back().size()});
            }
            while (av_read_frame(input.context, packet) >= 0) {
                const AVStream* stream = input.context->streams[packet->stream_index];
                if (packet->stream_index == input.video || packet->stream_index == input.audio) {
                    const AVRational ms{1, 1000};
                    const int64_t dts = av_rescale_q(
                        packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts, stream->time_base, ms);
                    const int64_t pts = av_rescale_q(
                        packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts, stream->time_base, ms);
                    first = std::min(first, dts);
                    packets.push_back({int(i),
                                       {packet->stream_index == input.video, dts, pts,
                                        (packet->flags & AV_PKT_FLAG_KEY) != 0,
                                        Bytes(packet->data, packet->data + packet->size)}});
                }
                av_packet_unref(packet);
            }
        }
        std::stable_sort(packets.begin(), packets.end(), [](const TrackPacket& x, const TrackPacket& y) {
            return x.packet.dts != y.packet.dts ? x.packet.dts < y.packet.dts : x.track < y.track;
        });
        if (!videoStarts.empty())
            maker.multitrackPacket(true, 0, 1, videoStarts, 0);
        if (!audioStarts.empty())
            maker.multitrackPacket(false, 0, 0, audioStarts, 0);
        auto parametersOf = [&inputs](const TrackPacket& p) {
            const Input& input = inputs[size_t(p.track)];
            return input.context->streams[p.packet.video ? input.video : input.audio]->codecpar;
        };
        for (size_t i = 0; i < packets.size();) {
            // The run of packets of one time and kind, one per track, with the same frame type.
            const Packet& lead = packets[i].packet;
            std::vector<Maker::Track> group;
            size_t j = i;
            for (; j < packets.size(); ++j) {
                const TrackPacket& p = packets[j];
                if (p.packet.dts != lead.dts || p.packet.video != lead.video ||
                    (lead.video && p.packet.key != lead.key) ||
                    (!group.empty() && group.back().id >= p.track))
                    break;
                group.push_back({parametersOf(p), p.track, p.packet.pts - p.packet.dts, p.packet.data.data(),
                                 p.packet.data.size()});
            }
            maker.multitrackPacket(lead.video, 1, lead.key ? 1 : 2, group, lead.dts - first);
            i = j;
        }
        av_packet_free(&packet);
        for (Input& input : inputs)
            avformat_close_input(&input.context);
        return std::fclose(out) == 0 ? 0 : 1;
    }
    int64_t offset = 0;
    for (const Input& input : inputs) {
        const AVCodecParameters* v =
            input.video >= 0 ? input.context->streams[input.video]->codecpar : nullptr;
        const AVCodecParameters* a =
            input.audio >= 0 ? input.context->streams[input.audio]->codecpar : nullptr;
        std::vector<Packet> packets;
        int64_t first = INT64_MAX;
        while (av_read_frame(input.context, packet) >= 0) {
            const AVStream* stream = input.context->streams[packet->stream_index];
            if (packet->stream_index == input.video || packet->stream_index == input.audio) {
                const AVRational ms{1, 1000};
                const int64_t dts = av_rescale_q(packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts,
                                                 stream->time_base, ms);
                const int64_t pts = av_rescale_q(packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts,
                                                 stream->time_base, ms);
                first = std::min(first, dts);
                packets.push_back({packet->stream_index == input.video, dts, pts,
                                   (packet->flags & AV_PKT_FLAG_KEY) != 0,
                                   Bytes(packet->data, packet->data + packet->size)});
            }
            av_packet_unref(packet);
        }
        std::stable_sort(packets.begin(), packets.end(),
                         [](const Packet& x, const Packet& y) { return x.dts < y.dts; });
        if (v) {
            const Bytes record = videoConfiguration(v);
            maker.videoPacket(v, 0, 1, 0, record.data(), record.size(), offset);
        }
        if (a && !audioConfiguration(a).empty()) {
            const Bytes config = audioConfiguration(a);
            maker.audioPacket(a, true, config.data(), config.size(), offset);
        }
        int64_t end = offset;
        for (const Packet& p : packets) {
            const int64_t timestamp = p.dts - first + offset;
            end = std::max(end, timestamp + 1);
            if (p.video)
                maker.videoPacket(v, 1, p.key ? 1 : 2, p.pts - p.dts, p.data.data(), p.data.size(),
                                  timestamp);
            else
                maker.audioPacket(a, false, p.data.data(), p.data.size(), timestamp);
        }
        offset = end + 40;
    }
    av_packet_free(&packet);
    for (Input& input : inputs)
        avformat_close_input(&input.context);
    return std::fclose(out) == 0 ? 0 : 1;
}
