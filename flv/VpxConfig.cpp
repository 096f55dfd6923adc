// VP9 and VP8: the VPCodecConfigurationRecord, and the picture size of a key frame's own header.
#include "BitReader.h"
#include "CodecConfig.h"
#include "FlvFormat.h"

namespace tavimo {

std::optional<VideoConfig> readVpxConfiguration(const uchar* record, qsizetype size)
{
    // Writers copy the vpcC box's payload with its version (1) and flags (0) or without them.
    if (size >= 12 && record[0] == 1 && record[1] == 0 && record[2] == 0 && record[3] == 0) {
        record += 4;
        size -= 4;
    }
    if (size < 8)
        return std::nullopt;
    VideoConfig config;
    config.profile = record[0];
    config.level = record[1];
    return config;
}

QString vpxConfigurationFault(const uchar* record, qsizetype size)
{
    if (size >= 12 && record[0] == 1 && record[1] == 0 && record[2] == 0 && record[3] == 0) {
        record += 4;
        size -= 4;
    }
    if (size < 8)
        return QStringLiteral("the record is cut short");
    const int profile = record[0];
    const int bitDepth = record[2] >> 4;
    const int chroma = (record[2] >> 1) & 7;
    if (profile > 3)
        return QStringLiteral("profile %1").arg(profile);
    if (bitDepth != 8 && bitDepth != 10 && bitDepth != 12)
        return QStringLiteral("bit depth %1").arg(bitDepth);
    if (chroma > 3)
        return QStringLiteral("chroma subsampling %1").arg(chroma);
    const qsizetype initialization = qsizetype(flvBigEndian(record + 6, 2));
    if (initialization > size - 8)
        return QStringLiteral("its initialisation data runs past the record");
    return {};
}

std::optional<std::pair<int, int>> vp9FrameSize(const uchar* frame, qsizetype size)
{
    BitReader bits(frame, size);
    if (bits.bits(2) != 2) // frame_marker
        return std::nullopt;
    const int low = int(bits.bit());
    const int profile = (int(bits.bit()) << 1) | low;
    if (profile == 3)
        bits.bit();
    if (bits.bit()) // show_existing_frame
        return std::nullopt;
    if (bits.bit() != 0) // frame_type: 0 is a key frame
        return std::nullopt;
    bits.skip(2); // show_frame, error_resilient_mode
    if (bits.bits(8) != 0x49 || bits.bits(8) != 0x83 || bits.bits(8) != 0x42)
        return std::nullopt;
    if (profile >= 2)
        bits.bit(); // ten_or_twelve_bit
    const int colourSpace = int(bits.bits(3));
    if (colourSpace != 7) { // not RGB
        bits.bit();         // color_range
        if (profile == 1 || profile == 3)
            bits.skip(3);
    } else if (profile == 1 || profile == 3) {
        bits.bit();
    }
    const int width = int(bits.bits(16)) + 1;
    const int height = int(bits.bits(16)) + 1;
    if (bits.overrun())
        return std::nullopt;
    return std::pair{width, height};
}

std::optional<std::pair<int, int>> vp8FrameSize(const uchar* frame, qsizetype size)
{
    // A three-byte frame tag whose lowest bit is 0 for key frames, the start code 9d 01 2a, then
    // width and height in 14 bits each, little-endian, under two bits of scaling.
    if (size < 10 || (frame[0] & 1) || frame[3] != 0x9D || frame[4] != 0x01 || frame[5] != 0x2A)
        return std::nullopt;
    const int width = (frame[6] | (frame[7] << 8)) & 0x3FFF;
    const int height = (frame[8] | (frame[9] << 8)) & 0x3FFF;
    if (width == 0 || height == 0)
        return std::nullopt;
    return std::pair{width, height};
}

} // namespace tavimo
