#pragma once

// The numbers of the FLV format, written once: sizes, tag types, codec ids, the FourCCs and packet
// types of Enhanced FLV (Enhanced RTMP), and the big-endian reads every part of the library makes.

#include <QtGlobal>

namespace tavimo {

// Sizes in bytes.
inline constexpr qint64 FlvHeaderSize = 9;
inline constexpr qint64 FlvTagHeaderSize = 11;
inline constexpr qint64 FlvPreviousTagSizeSize = 4;
// The largest body a tag can declare (its size field has 24 bits).
inline constexpr qint64 FlvMaxBodySize = 0xFFFFFF;

// A step between two tags larger than this, either way, is a jump in the timeline rather than the
// time between frames: the scanner reports it and the repair closes it, so both must agree.
inline constexpr qint64 FlvTimestampJumpMs = 5000;

enum FlvTagType : int
{
    FlvAudioTag = 8,
    FlvVideoTag = 9,
    FlvScriptTag = 18,
};

// Legacy video codec ids (the low four bits of a video tag's first byte without IsExHeader). 12 is
// not in the format's own table: live recorders and CDNs use it for HEVC laid out like AVC.
enum FlvVideoCodecId : int
{
    FlvCodecJpeg = 1,
    FlvCodecSorensonH263 = 2,
    FlvCodecScreenVideo = 3,
    FlvCodecVp6 = 4,
    FlvCodecVp6Alpha = 5,
    FlvCodecScreenVideo2 = 6,
    FlvCodecAvc = 7,
    FlvCodecHevcLegacy = 12,
};

// Legacy sound formats (the high four bits of an audio tag's first byte). 9, reserved before,
// switches the tag to the Enhanced header with a FourCC.
enum FlvSoundFormat : int
{
    FlvSoundPcmPlatform = 0,
    FlvSoundAdpcm = 1,
    FlvSoundMp3 = 2,
    FlvSoundPcmLittleEndian = 3,
    FlvSoundNellymoser16k = 4,
    FlvSoundNellymoser8k = 5,
    FlvSoundNellymoser = 6,
    FlvSoundG711ALaw = 7,
    FlvSoundG711MuLaw = 8,
    FlvSoundExHeader = 9,
    FlvSoundAac = 10,
    FlvSoundSpeex = 11,
    FlvSoundMp3_8k = 14,
    FlvSoundDevice = 15,
};

// A FourCC as the number its four characters make read big-endian: onMetaData's videocodecid and
// audiocodecid for these codecs ("hvc1" is 1752589105).
constexpr quint32 flvFourCC(const char (&text)[5])
{
    return (quint32(quint8(text[0])) << 24) | (quint32(quint8(text[1])) << 16) |
           (quint32(quint8(text[2])) << 8) | quint32(quint8(text[3]));
}

namespace FlvFourCC {
inline constexpr quint32 Avc = flvFourCC("avc1");
inline constexpr quint32 Hevc = flvFourCC("hvc1");
inline constexpr quint32 Av1 = flvFourCC("av01");
inline constexpr quint32 Vp9 = flvFourCC("vp09");
inline constexpr quint32 Vp8 = flvFourCC("vp08");
inline constexpr quint32 Vvc = flvFourCC("vvc1");
inline constexpr quint32 Opus = flvFourCC("Opus");
inline constexpr quint32 Flac = flvFourCC("fLaC");
inline constexpr quint32 Ac3 = flvFourCC("ac-3");
inline constexpr quint32 Eac3 = flvFourCC("ec-3");
inline constexpr quint32 Aac = flvFourCC("mp4a");
inline constexpr quint32 Mp3 = flvFourCC(".mp3");
} // namespace FlvFourCC

// The packet types of an Enhanced video tag (the low four bits of its first byte).
enum class FlvVideoPacket : int
{
    SequenceStart = 0,
    CodedFrames = 1,
    SequenceEnd = 2,
    CodedFramesX = 3, // coded frames whose composition time offset is 0 and left out
    Metadata = 4,     // AMF values (colorInfo), no picture
    Mpeg2TsSequenceStart = 5,
    Multitrack = 6,
    ModEx = 7,
};

// The packet types of an Enhanced audio tag.
enum class FlvAudioPacket : int
{
    SequenceStart = 0,
    CodedFrames = 1,
    SequenceEnd = 2,
    MultichannelConfig = 4,
    Multitrack = 5,
    ModEx = 7,
};

// How a multitrack packet lays out its tracks.
enum class FlvMultitrack : int
{
    OneTrack = 0,
    ManyTracks = 1,
    ManyTracksManyCodecs = 2,
};

// Video frame types (bits 4 to 6 of a video tag's first byte).
enum FlvFrameType : int
{
    FlvKeyFrame = 1,
    FlvInterFrame = 2,
    FlvDisposableFrame = 3,
    FlvGeneratedKeyFrame = 4,
    FlvCommandFrame = 5,
};

// An unsigned big-endian number of 1 to 4 bytes at `p`.
inline quint32 flvBigEndian(const uchar* p, int bytes)
{
    quint32 value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | p[i];
    return value;
}

} // namespace tavimo
