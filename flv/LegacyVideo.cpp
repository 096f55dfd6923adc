// The picture size of the legacy codecs, from the start of a key frame's tag body: Sorenson H.263's
// picture header, screen video's image size, VP6's macroblock counts.
#include "BitReader.h"
#include "CodecConfig.h"
#include "FlvFormat.h"

namespace tavimo {

std::optional<std::pair<int, int>> flvVideoSize(const uchar* body, qsizetype size)
{
    if (size < 1)
        return std::nullopt;
    const int frameType = body[0] >> 4;
    const int codec = body[0] & 0x0F;
    const uchar* p = body + 1;
    const qsizetype left = size - 1;
    switch (codec) {
    case FlvCodecSorensonH263: {
        // Picture start code (17 bits), version (5), temporal reference (8), picture size (3).
        if (left < 9)
            return std::nullopt;
        BitReader bits(p, 9);
        if (bits.bits(17) != 1)
            return std::nullopt;
        bits.bits(5 + 8);
        const int format = int(bits.bits(3));
        switch (format) {
        case 0: {
            const int w = int(bits.bits(8));
            const int h = int(bits.bits(8));
            return std::pair{w, h};
        }
        case 1: {
            const int w = int(bits.bits(16));
            const int h = int(bits.bits(16));
            return std::pair{w, h};
        }
        case 2:
            return std::pair{352, 288};
        case 3:
            return std::pair{176, 144};
        case 4:
            return std::pair{128, 96};
        case 5:
            return std::pair{320, 240};
        case 6:
            return std::pair{160, 120};
        default:
            return std::nullopt;
        }
    }
    case FlvCodecScreenVideo:
    case FlvCodecScreenVideo2:
        // Block width (4 bits) and image width (12), block height (4) and image height (12).
        if (left < 4)
            return std::nullopt;
        return std::pair{int(flvBigEndian(p, 2) & 0x0FFF), int(flvBigEndian(p + 2, 2) & 0x0FFF)};
    case FlvCodecVp6:
    case FlvCodecVp6Alpha: {
        // The adjustment byte crops the coded size; the alpha variant then gives the offset of
        // its alpha data (3 bytes) before the VP6 frame.
        if (frameType != 1 || left < 1)
            return std::nullopt;
        const int adjustWidth = p[0] >> 4;
        const int adjustHeight = p[0] & 0x0F;
        qsizetype at = codec == FlvCodecVp6Alpha ? 4 : 1;
        if (left < at + 2)
            return std::nullopt;
        const uchar* frame = p + at;
        const qsizetype frameSize = left - at;
        if (frame[0] & 0x80)
            return std::nullopt; // an inter frame has no size
        const bool separatedCoefficients = frame[0] & 1;
        const int filterHeader = frame[1] & 0x06;
        qsizetype dims = 2;
        if (separatedCoefficients || !filterHeader)
            dims += 2;
        if (frameSize < dims + 2)
            return std::nullopt;
        const int rows = frame[dims];
        const int columns = frame[dims + 1];
        const int w = columns * 16 - adjustWidth;
        const int h = rows * 16 - adjustHeight;
        if (w <= 0 || h <= 0)
            return std::nullopt;
        return std::pair{w, h};
    }
    default:
        return std::nullopt;
    }
}

} // namespace tavimo
