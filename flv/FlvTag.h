#pragma once

// Reading FLV tags: the file header, each tag's header, and the first bytes of audio and video
// bodies, legacy and Enhanced (the IsExHeader bit, packet types, ModEx, FourCCs, multitrack). Every
// part of the library reads tags through these; they check every length against the bytes given
// and never read past them. Pure functions; any thread.

#include "FlvFormat.h"

#include <optional>
#include <QList>
#include <QString>

namespace tavimo {

class FlvFileReader;

// The 9-byte file header.
struct FlvFileHeader
{
    int version = 0;
    int flags = 0;
    qint64 dataOffset = 0; // where the header says the first PreviousTagSize is

    bool audio() const { return flags & 0x04; }
    bool video() const { return flags & 0x01; }
};

// Whether `data` starts with "FLV" (as far as it goes: fewer than three bytes that match count).
bool startsAsFlv(const uchar* data, qsizetype size);
// The header of `data` (at least FlvHeaderSize bytes that start with "FLV"); nullopt otherwise.
std::optional<FlvFileHeader> parseFlvFileHeader(const uchar* data, qsizetype size);

// One tag's 11-byte header.
struct FlvTagHeader
{
    int typeByte = 0;      // as written, with the filter (encryption) and reserved bits
    int type = 0;          // the low five bits: FlvTagType
    qint64 bodySize = 0;   // bytes after the header, before the PreviousTagSize
    quint32 timestamp = 0; // milliseconds: the 24-bit field below the extension byte
    quint32 streamId = 0;  // always 0 in a well-made file

    bool encrypted() const { return typeByte & 0x20; }
    qint64 size() const { return FlvTagHeaderSize + bodySize; } // what its PreviousTagSize says
};

// Reads the 11 bytes at `p`.
FlvTagHeader parseFlvTagHeader(const uchar* p);
// Writes `header` as 11 bytes at `p` (the timestamp's low 24 bits, then its extension byte).
void writeFlvTagHeader(uchar* p, const FlvTagHeader& header);

// The tag header at `offset` of `file`; nullopt when the file ends before its 11 bytes.
std::optional<FlvTagHeader> readFlvTagHeader(FlvFileReader& file, qint64 offset);

// What the first bytes of a video tag's body say. For a multitrack packet, the first track's.
struct FlvVideoInfo
{
    enum class Packet
    {
        Frames,        // coded pictures (legacy codecs: every tag but the AVC/HEVC kinds below)
        SequenceStart, // a decoder configuration record
        SequenceEnd,
        Metadata, // Enhanced AMF metadata (colorInfo), no picture
        Command,  // a video info / command frame, no picture
        Other,    // MPEG-2 TS sequence start and the like: kept, not used
    };

    bool exHeader = false; // Enhanced: the codec is a FourCC
    int frameType = 0;     // FlvFrameType
    // The legacy codec id, or the FourCC for Enhanced tags: what onMetaData's videocodecid holds.
    quint32 codec = 0;
    Packet packet = Packet::Frames;
    qint32 compositionTime = 0; // milliseconds; AVC and HEVC frames only
    // Where the codec's own data (configuration record or frames) starts in the body, and how long
    // it is (to the end of a multitrack track, as its size says, else to the end of the body).
    qint64 dataOffset = 0;
    qint64 dataSize = 0;
    bool multitrack = false;
    int trackId = 0;

    bool isKeyframe() const { return frameType == FlvKeyFrame; }
    bool hasPicture() const { return packet == Packet::Frames; }
};

// Reads the header of a video body of `bodySize` bytes from its first `size` bytes (`size` may be
// less than `bodySize`: the header is usually in the first 16). nullopt when the bytes end before
// the header does, or an Enhanced header uses a packet type or multitrack layout that is unknown.
std::optional<FlvVideoInfo> parseFlvVideoTag(const uchar* body, qsizetype size, qint64 bodySize);

// Every track of a video body, in the order written: for a multitrack packet one entry per track,
// each with its own trackId, codec, packet fields, and data offset and size within the body; for
// any other packet the one entry parseFlvVideoTag gives. The walk over a ManyTracks or
// ManyTracksManyCodecs packet needs the bytes of every track header: it ends where the `size`
// bytes given end, at a header cut short, or at a track whose size runs past the body (that
// track's data is cut at the body's end), so no entry ever points outside the body. nullopt where
// parseFlvVideoTag gives nullopt.
std::optional<QList<FlvVideoInfo>> parseFlvVideoTracks(const uchar* body, qsizetype size, qint64 bodySize);

// Whether a video body whose first byte is `first` cannot be valid in any layout: the frame type
// is 0, 6 or 7, or a legacy header names codec id 0. Players reject such tags; what a zeroed or
// overwritten body leaves behind.
inline bool isImpossibleFlvVideoByte(uchar first)
{
    const int frameType = (first >> 4) & 0x07;
    if (frameType == 0 || frameType > 5)
        return true;
    return !(first & 0x80) && (first & 0x0F) == 0;
}

// What the first bytes of an audio tag's body say. For a multitrack packet, the first track's.
struct FlvAudioInfo
{
    enum class Packet
    {
        Frames,
        SequenceStart, // AAC AudioSpecificConfig, Opus ID header, FLAC STREAMINFO
        SequenceEnd,
        MultichannelConfig,
        Other,
    };

    bool exHeader = false;
    // The legacy sound format, or the FourCC for Enhanced tags: what audiocodecid holds.
    quint32 codec = 0;
    int flags = 0; // the legacy header's rate, size and channel bits (0 for Enhanced tags)
    Packet packet = Packet::Frames;
    qint64 dataOffset = 0;
    qint64 dataSize = 0;
    bool multitrack = false;
    int trackId = 0;

    // From the legacy flags: 5512, 11025, 22050 or 44100 Hz; 8 or 16 bits; stereo.
    int flagsRate() const;
    int flagsSampleSize() const { return (flags & 2) ? 16 : 8; }
    bool flagsStereo() const { return flags & 1; }
};

std::optional<FlvAudioInfo> parseFlvAudioTag(const uchar* body, qsizetype size, qint64 bodySize);
// The same walk over an audio body's tracks.
std::optional<QList<FlvAudioInfo>> parseFlvAudioTracks(const uchar* body, qsizetype size, qint64 bodySize);

// Whether a codec number is a FourCC rather than a legacy id.
inline bool isFlvFourCC(quint32 codec)
{
    return codec > 0xFF;
}
// The four characters of a FourCC ("hvc1").
QString flvFourCCText(quint32 fourCC);

// Readable names: "Sorenson H.263", "H.264", "HEVC", "AV1", "VP9"; "AAC", "MP3", "Opus", "FLAC",
// "AC-3", "E-AC-3". Unknown codecs: "unknown (13)", "unknown ('xyz1')".
QString flvVideoCodecName(quint32 codec);
QString flvAudioCodecName(quint32 codec);
// Whether the library knows the codec (a legacy id the format defines, HEVC's 12, or a FourCC of
// Enhanced RTMP).
bool isKnownFlvVideoCodec(quint32 codec);
bool isKnownFlvAudioCodec(quint32 codec);
// AVC or HEVC in either layout: frames need the sequence header's parameter sets.
bool flvCodecNeedsSequenceHeader(quint32 videoCodec);

// A stream's timestamps as one count of milliseconds: where a recorder lets the 24-bit field wrap
// past 16,777,215 ms without raising the extension byte, later timestamps go on from there instead
// of starting again near 0. One per stream, fed in file order.
class FlvTimestampUnwrapper final
{
public:
    qint64 unwrap(quint32 timestamp);
    // Whether the last unwrap() found a wrap.
    bool wrapped() const { return m_wrapped; }

private:
    qint64 m_offset = 0;
    qint64 m_previous = -1; // the previous timestamp as written
    bool m_wrapped = false;
};

// Makes a file's timestamps usable, one tag after another in file order: a step of more than
// FlvTimestampJumpMs either way (a recording that paused, a counter that restarted at a reconnect)
// is closed to one frame's step, and within one stream (0 video, 1 audio) a timestamp never goes
// below the one before it. The repair and the remuxer share it, so both see the same timeline.
class FlvRetimer final
{
public:
    qint64 fix(qint64 timestamp, int stream);

private:
    qint64 m_adjust = 0;
    qint64 m_lastAny = -1;
    qint64 m_last[2] = {-1, -1};
    qint64 m_step[2] = {0, 0};
};

} // namespace tavimo
