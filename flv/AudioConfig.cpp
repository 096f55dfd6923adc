// The audio codecs' headers: AAC's AudioSpecificConfig, Opus's ID header, FLAC's STREAMINFO, and
// the frame headers of AC-3, E-AC-3 and MPEG audio.
#include "BitReader.h"
#include "CodecConfig.h"
#include "FlvFormat.h"

#include <cstring>

namespace tavimo {

// Fields are read in bit order and checked for overrun once near the end, because BitReader yields
// zeros past the data. The bytes 12 10 split into 00010, 0100 and 0010: object type 2, rate index
// 4 (44100 Hz) and 2 channels.
std::optional<AudioConfig> readAacAudioSpecificConfig(const uchar* config, qsizetype size)
{
    static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                22050, 16000, 12000, 11025, 8000,  7350};
    static const int channelsOf[] = {0, 1, 2, 3, 4, 5, 6, 8};
    BitReader bits(config, size);
    AudioConfig result;
    result.objectType = int(bits.bits(5));
    // 31 is an escape: six more bits follow, giving types 32 to 95. They must be consumed here or
    // the rate index would be read from the wrong place.
    if (result.objectType == 31)
        result.objectType = 32 + int(bits.bits(6));
    const int rateIndex = int(bits.bits(4));
    // Index 15 means the rate itself follows in 24 bits. Indexes 13 and 14 match neither branch,
    // so the rate keeps its default and the header is still accepted.
    if (rateIndex == 15)
        result.sampleRate = int(bits.bits(24));
    else if (rateIndex < 13)
        result.sampleRate = rates[rateIndex];
    const int channelConfiguration = int(bits.bits(4));
    if (bits.overrun() || result.objectType == 0)
        return std::nullopt;
    if (channelConfiguration < 8)
        result.channels = channelsOf[channelConfiguration];
    result.sampleSize = 16;
    return result;
}

std::optional<AudioConfig> readOpusHead(const uchar* header, qsizetype size)
{
    // The size test comes first so that the comparison and header[9], the channel count, stay
    // inside the buffer.
    if (size < 19 || std::memcmp(header, "OpusHead", 8) != 0 || header[9] == 0)
        return std::nullopt;
    AudioConfig result;
    result.channels = header[9];
    // Opus decodes at 48 kHz whatever input rate the header states, so that field is not read.
    result.sampleRate = 48000;
    result.sampleSize = 16;
    return result;
}

std::optional<AudioConfig> readFlacStreamInfo(const uchar* data, qsizetype size)
{
    // The input may start with the stream marker and a 4-byte block header, or directly with the
    // STREAMINFO body. The mask drops the last-block flag, so a type byte of 80 passes as well as
    // 00.
    if (size >= 8 && std::memcmp(data, "fLaC", 4) == 0) {
        if ((data[4] & 0x7F) != 0) // the first block must be STREAMINFO
            return std::nullopt;
        data += 8;
        size -= 8;
    }
    if (size < 18)
        return std::nullopt;
    // minimum and maximum block and frame sizes (10 bytes), then rate (20 bits), channels - 1
    // (3 bits), bits per sample - 1 (5 bits).
    BitReader bits(data + 10, size - 10);
    // The bytes 0A C4 42 F0 give 0x0AC44 = 44100 Hz, then 001 for 2 channels and 01111 for 16
    // bits.
    AudioConfig result;
    result.sampleRate = int(bits.bits(20));
    result.channels = int(bits.bits(3)) + 1;
    result.sampleSize = int(bits.bits(5)) + 1;
    if (result.sampleRate == 0)
        return std::nullopt;
    return result;
}

std::optional<AudioConfig> readAc3Header(const uchar* frame, qsizetype size)
{
    if (size < 8 || frame[0] != 0x0B || frame[1] != 0x77)
        return std::nullopt;
    static const int channelsOf[] = {2, 1, 2, 3, 3, 4, 4, 5};
    AudioConfig result;
    result.sampleSize = 16;
    // Both layouts keep bsid in the top five bits of byte 5, so it can choose the layout before
    // any other field is read.
    const int bsid = frame[5] >> 3;
    BitReader bits(frame + 2, size - 2);
    if (bsid <= 10) {
        bits.skip(16); // crc1
        const int fscod = int(bits.bits(2));
        bits.skip(6 + 5 + 3); // frmsizecod, bsid, bsmod
        const int acmod = int(bits.bits(3));
        // Up to two optional 2-bit mix fields sit between acmod and the LFE bit. For acmod 7 both
        // the first and second are present, so four bits are skipped; with LFE set the result is 5
        // + 1 = 6 channels.
        if ((acmod & 1) && acmod != 1)
            bits.skip(2);
        if (acmod & 4)
            bits.skip(2);
        if (acmod == 2)
            bits.skip(2);
        const int lfe = int(bits.bit());
        // Code 3 has to be refused before it indexes the three-entry table below.
        if (fscod == 3 || bits.overrun())
            return std::nullopt;
        static const int rates[] = {48000, 44100, 32000};
        result.sampleRate = rates[fscod];
        result.channels = channelsOf[acmod] + lfe;
        return result;
    }
    if (bsid > 16)
        return std::nullopt;
    // E-AC-3: stream type, substream id, frame size, then the rate codes.
    bits.skip(2 + 3 + 11);
    const int fscod = int(bits.bits(2));
    int rate = 0;
    if (fscod == 3) {
        // Here fscod 3 announces a second 2-bit code for the halved rates. Its last value maps to
        // 0, which the rate check below rejects.
        static const int reduced[] = {24000, 22050, 16000, 0};
        rate = reduced[bits.bits(2)];
    } else {
        static const int rates[] = {48000, 44100, 32000};
        rate = rates[fscod];
        bits.skip(2); // numblkscod
    }
    const int acmod = int(bits.bits(3));
    const int lfe = int(bits.bit());
    if (rate == 0 || bits.overrun())
        return std::nullopt;
    result.sampleRate = rate;
    result.channels = channelsOf[acmod] + lfe;
    return result;
}

std::optional<AudioConfig> readMpegAudioHeader(const uchar* frame, qsizetype size)
{
    if (size < 4 || frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0)
        return std::nullopt;
    const int version = (frame[1] >> 3) & 3; // 0 MPEG 2.5, 2 MPEG 2, 3 MPEG 1
    const int rateIndex = (frame[2] >> 2) & 3;
    // These are the reserved version, rate and layer codes. Refusing rate index 3 also keeps the
    // table lookup in range.
    if (version == 1 || rateIndex == 3 || ((frame[1] >> 1) & 3) == 0)
        return std::nullopt;
    static const int rates[] = {44100, 48000, 32000};
    AudioConfig result;
    // Lower versions halve or quarter the table: index 0 is 44100, 22050 or 11025 Hz.
    result.sampleRate = rates[rateIndex] / (version == 3 ? 1 : version == 2 ? 2 : 4);
    result.channels = ((frame[3] >> 6) & 3) == 3 ? 1 : 2;
    result.sampleSize = 16;
    return result;
}

} // namespace tavimo
