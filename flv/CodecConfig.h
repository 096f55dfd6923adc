#pragma once

// What the codecs' own headers and configuration records tell about a stream: picture size and
// frame rate, sample rate and channels. One reader per record, each in the file of its codec
// (AvcConfig.cpp, HevcConfig.cpp, Av1Config.cpp, VpxConfig.cpp, AudioConfig.cpp, LegacyVideo.cpp).
// Every reader checks its lengths and answers nullopt for what it cannot read. Pure functions; any
// thread.

#include <optional>
#include <QByteArray>
#include <QString>
#include <utility>

namespace tavimo {

struct VideoConfig
{
    int width = 0;
    int height = 0;
    double frameRate = 0; // 0 when the stream does not say
    int profile = -1;
    int level = -1;
    int nalLengthSize = 0; // bytes of each NAL unit's length in the frames (AVC and HEVC)
};

// AVCDecoderConfigurationRecord (ISO/IEC 14496-15): profile, level and, from its first sequence
// parameter set, the picture size and the frame rate of the VUI timing.
std::optional<VideoConfig> readAvcConfiguration(const uchar* record, qsizetype size);
// Picture size from an H.264 sequence parameter set NAL unit (with its header byte); with the frame
// rate of its VUI timing in readH264Sps().
std::optional<std::pair<int, int>> h264SpsSize(const uchar* nal, qsizetype size);
std::optional<VideoConfig> readH264Sps(const uchar* nal, qsizetype size);

// HEVCDecoderConfigurationRecord: profile, level, its average frame rate when set and, from its
// sequence parameter set, the picture size and the frame rate of the VUI timing.
std::optional<VideoConfig> readHevcConfiguration(const uchar* record, qsizetype size);
// Picture size and VUI frame rate from an HEVC sequence parameter set NAL unit (with its two-byte
// header).
std::optional<VideoConfig> readHevcSps(const uchar* nal, qsizetype size);

// The parameter sets of an AVC or HEVC configuration record as the frames carry NAL units: each one
// after its length in `nalLengthSize` bytes. What a decoder that keeps the first record needs in
// front of the next frame when a stream brings a new record (a reconnect at another resolution).
QByteArray parameterSetsAsNalUnits(const uchar* record, qsizetype size, bool hevc, int nalLengthSize);

// AV1CodecConfigurationRecord: profile and level and, from its sequence header OBU, the maximum
// picture size and the frame rate of its timing info.
std::optional<VideoConfig> readAv1Configuration(const uchar* record, qsizetype size);
// The same from the OBUs of a temporal unit (low-overhead format): its sequence header, if any.
std::optional<VideoConfig> readAv1SequenceHeaderObus(const uchar* obus, qsizetype size);

// VPCodecConfigurationRecord, with or without the four bytes of its box's version and flags:
// profile and level (it holds no picture size).
std::optional<VideoConfig> readVpxConfiguration(const uchar* record, qsizetype size);
// Picture size from the start of a VP9 or VP8 key frame; nullopt for other frames.
std::optional<std::pair<int, int>> vp9FrameSize(const uchar* frame, qsizetype size);
std::optional<std::pair<int, int>> vp8FrameSize(const uchar* frame, qsizetype size);

// Picture size from the start of a legacy video tag body (its first byte is the frame type and
// codec): Sorenson H.263, screen video and VP6 key frames. nullopt when the body does not tell.
std::optional<std::pair<int, int>> flvVideoSize(const uchar* body, qsizetype size);

struct AudioConfig
{
    int sampleRate = 0; // Hz
    int channels = 0;   // 0 when the header leaves it to elsewhere
    int sampleSize = 0; // bits, where the format has them
    int objectType = 0; // AAC's audio object type
};

// AudioSpecificConfig (ISO/IEC 14496-3): object type, sampling frequency, channel configuration
// (0 when a program config element gives the channels).
std::optional<AudioConfig> readAacAudioSpecificConfig(const uchar* config, qsizetype size);
// The Opus ID header ("OpusHead"): channels; Opus always decodes at 48 kHz.
std::optional<AudioConfig> readOpusHead(const uchar* header, qsizetype size);
// FLAC's STREAMINFO, after "fLaC" and the block header or on its own.
std::optional<AudioConfig> readFlacStreamInfo(const uchar* data, qsizetype size);
// The first frame header of AC-3 or E-AC-3 audio.
std::optional<AudioConfig> readAc3Header(const uchar* frame, qsizetype size);
// The first frame header of MPEG audio (MP3).
std::optional<AudioConfig> readMpegAudioHeader(const uchar* frame, qsizetype size);

// Why a configuration record cannot be valid, in a few English words for a note ("sampling
// frequency index 13 is reserved"); empty when nothing in it is impossible. A record that fails
// here makes no decoder: the muxed copy of its stream would not open again. Each checks what its
// standard fixes (version bytes, reserved values, lengths that must fit), not whether a decoder
// of this system supports every tool the record names.
QString aacConfigurationFault(const uchar* config, qsizetype size);
QString avcConfigurationFault(const uchar* record, qsizetype size);
QString hevcConfigurationFault(const uchar* record, qsizetype size);
QString av1ConfigurationFault(const uchar* record, qsizetype size);
QString vpxConfigurationFault(const uchar* record, qsizetype size);
QString opusHeadFault(const uchar* header, qsizetype size);
QString flacStreamInfoFault(const uchar* data, qsizetype size);

} // namespace tavimo
