// The audio codecs' headers: AAC's AudioSpecificConfig, Opus's ID header, FLAC's STREAMINFO, and
// the frame headers of AC-3, E-AC-3 and MPEG audio.
#include "BitReader.h"
#include "CodecConfig.h"
#include "FlvFormat.h"

#include <cstring>

namespace tavimo {

// Reads the fixed binary headers of six audio codecs and turns them into sample rate, channel
// count and sample size. The functions come in two kinds that share no state and need no order of
// calls: readers give nullopt when a header cannot be used, while fault functions give an empty
// string when they find nothing wrong and otherwise a short phrase naming the first problem. The
// AAC, Opus and FLAC fault functions are stricter than their readers, so a header that reads
// successfully can still have a fault. Bit fields must be consumed in stream order, even those
// whose value is dropped.
std::optional<AudioConfig> readAacAudioSpecificConfig(const uchar* config, qsizetype size)
{
    // Indexes 13 and 14 have no entry: they leave the sample rate at its default instead of
    // failing.
    static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                22050, 16000, 12000, 11025, 8000,  7350};
    // Index 7 stands for eight channels (7.1), and index 0 means that the layout is given by a
    // program configuration, which is not read here, so the count stays 0.
    static const int channelsOf[] = {0, 1, 2, 3, 4, 5, 6, 8};
    BitReader bits(config, size);
    AudioConfig result;
    result.objectType = int(bits.bits(5));
    // 31 is an escape: six more bits are added to 32, so a following 10 gives type 42.
    if (result.objectType == 31)
        result.objectType = 32 + int(bits.bits(6));
    const int rateIndex = int(bits.bits(4));
    if (rateIndex == 15)
        result.sampleRate = int(bits.bits(24));
    else if (rateIndex < 13)
        result.sampleRate = rates[rateIndex];
    const int channelConfiguration = int(bits.bits(4));
    // One overrun check covers all the reads above. The bytes 12 10 (hex) give object type 2, rate
    // index 4 (44100 Hz) and channel configuration 2.
    if (bits.overrun() || result.objectType == 0)
        return std::nullopt;
    if (channelConfiguration < 8)
        result.channels = channelsOf[channelConfiguration];
    result.sampleSize = 16;
    return result;
}

namespace {

// The object types of ISO/IEC 14496-3 whose specific configuration is the GASpecificConfig.
bool isGeneralAudio(int objectType)
{
    // Types 5 (SBR) and 29 (PS) are left out because they wrap another object type, which
    // aacConfigurationFault() reads before it asks again.
    switch (objectType) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 6:
    case 7:
    case 17:
    case 19:
    case 20:
    case 21:
    case 22:
    case 23:
        return true;
    default:
        return false;
    }
}

// Object types 0 ("null"), 12, 14, 15, 16, 18 and everything past 45 have no meaning.
bool isDefinedObjectType(int objectType)
{
    return objectType >= 1 && objectType <= 45 && objectType != 12 && objectType != 14 && objectType != 15 &&
           objectType != 16 && objectType != 18;
}

int readObjectType(BitReader& bits)
{
    const int type = int(bits.bits(5));
    return type == 31 ? 32 + int(bits.bits(6)) : type;
}

// A sampling frequency index and, after index 15, the frequency itself; empty when both can be.
QString samplingFault(BitReader& bits)
{
    // Consumes 4 bits, or 28 with an explicit frequency, so the reader stands at the next field
    // when the result is empty.
    const int index = int(bits.bits(4));
    if (index == 13 || index == 14)
        return QStringLiteral("sampling frequency index %1 is reserved").arg(index);
    if (index == 15) {
        const quint32 rate = bits.bits(24);
        // No profile of the standard goes past 96 kHz; 0 Hz carries no sound at all.
        if (rate == 0 || rate > 96000)
            return QStringLiteral("sampling frequency %1 Hz").arg(rate);
    }
    return {};
}

// A program_config_element (channel configuration 0): it must be whole and name one channel at
// least.
QString programConfigFault(BitReader& bits)
{
    bits.skip(4 + 2 + 4); // element_instance_tag, object_type, sampling_frequency_index
    const int front = int(bits.bits(4));
    const int side = int(bits.bits(4));
    const int back = int(bits.bits(4));
    const int lfe = int(bits.bits(2));
    const int data = int(bits.bits(3));
    const int coupling = int(bits.bits(4));
    // Mono and stereo mixdown each have a flag and, if it is set, a 4-bit element number; the
    // matrix mixdown after them has 3 bits.
    for (int mixdown = 0; mixdown < 2; ++mixdown)
        if (bits.bit())
            bits.skip(4);
    if (bits.bit())
        bits.skip(3);
    // Each LFE element is one channel; front, side and back elements are one, or two when they are
    // pairs. A 5.1 layout with one single and one pair in front, one pair at the back and one LFE
    // gives 1 + 1 + 2 + 2 = 6.
    int channels = lfe;
    for (int i = 0; i < front + side + back; ++i) {
        channels += bits.bit() ? 2 : 1; // is_cpe
        bits.skip(4);                   // element_tag_select
    }
    // Data and coupling elements add no channels, but their tags (4 and 5 bits) still have to be
    // there for the record to be whole.
    bits.skip(quint64(4 * (lfe + data) + 5 * coupling));
    if (bits.overrun())
        return QStringLiteral("its program configuration is cut short");
    if (channels == 0)
        return QStringLiteral("its program configuration has no channel");
    return {};
}

} // namespace

QString aacConfigurationFault(const uchar* config, qsizetype size)
{
    BitReader bits(config, size);
    int objectType = readObjectType(bits);
    // The type is judged only if its bits were really present; a shorter record falls through to
    // the "cut short" answer below.
    if (!bits.overrun() && !isDefinedObjectType(objectType))
        return QStringLiteral("audio object type %1 does not exist").arg(objectType);
    QString fault = samplingFault(bits);
    const int channelConfiguration = int(bits.bits(4));
    // Tested before the sampling fault is returned, since that fault may come from bits beyond the
    // end.
    if (bits.overrun())
        return QStringLiteral("the record is cut short");
    if (!fault.isEmpty())
        return fault;
    // 8 to 10 and 15 are reserved; 11 to 14 came with later editions.
    if ((channelConfiguration >= 8 && channelConfiguration <= 10) || channelConfiguration == 15)
        return QStringLiteral("channel configuration %1 is reserved").arg(channelConfiguration);
    // SBR and PS signalled explicitly: the extension's frequency, then the core's object type.
    if (objectType == 5 || objectType == 29) {
        fault = samplingFault(bits);
        if (!fault.isEmpty())
            return fault;
        // From here on the core's type replaces the wrapper's, so the checks below apply to the
        // codec that is actually wrapped.
        objectType = readObjectType(bits);
        if (bits.overrun())
            return QStringLiteral("the record is cut short");
        if (!isGeneralAudio(objectType) || objectType == 5 || objectType == 29)
            return QStringLiteral("audio object type %1 cannot carry SBR").arg(objectType);
    }
    // A program configuration is present only for these object types with channel configuration 0;
    // for others the check ends here.
    if (!isGeneralAudio(objectType) || channelConfiguration != 0)
        return {};
    bits.bit(); // frameLengthFlag
    if (bits.bit())
        bits.skip(14); // coreCoderDelay
    bits.bit();        // extensionFlag
    return programConfigFault(bits);
}

std::optional<AudioConfig> readOpusHead(const uchar* header, qsizetype size)
{
    if (size < 19 || std::memcmp(header, "OpusHead", 8) != 0 || header[9] == 0)
        return std::nullopt;
    AudioConfig result;
    result.channels = header[9];
    // Opus decodes at 48 kHz whatever input rate its header mentions, so that field is not
    // consulted.
    result.sampleRate = 48000;
    result.sampleSize = 16;
    return result;
}

std::optional<AudioConfig> readFlacStreamInfo(const uchar* data, qsizetype size)
{
    // Both forms are accepted: a bare STREAMINFO, or one after the 4-byte signature and the 4-byte
    // block header. The top bit of the block header only marks the last block, hence the mask.
    if (size >= 8 && std::memcmp(data, "fLaC", 4) == 0) {
        if ((data[4] & 0x7F) != 0) // the first block must be STREAMINFO
            return std::nullopt;
        data += 8;
        size -= 8;
    }
    // 18 bytes reach to the end of the total sample count; the MD5 sum after it is not required.
    if (size < 18)
        return std::nullopt;
    // minimum and maximum block and frame sizes (10 bytes), then rate (20 bits), channels - 1
    // (3 bits), bits per sample - 1 (5 bits).
    BitReader bits(data + 10, size - 10);
    AudioConfig result;
    // For example, the bytes 0A C4 42 F0 give 44100 Hz, 1 + 1 = 2 channels and 15 + 1 = 16 bits.
    result.sampleRate = int(bits.bits(20));
    result.channels = int(bits.bits(3)) + 1;
    result.sampleSize = int(bits.bits(5)) + 1;
    if (result.sampleRate == 0)
        return std::nullopt;
    return result;
}

QString opusHeadFault(const uchar* header, qsizetype size)
{
    if (size < 19 || std::memcmp(header, "OpusHead", 8) != 0)
        return QStringLiteral("the ID header is cut short or lacks its signature");
    if (header[8] >= 16) // a major version other than 0 cannot be read by a version-0 decoder
        return QStringLiteral("ID header version %1").arg(header[8]);
    const int channels = header[9];
    const int family = header[18];
    if (channels == 0)
        return QStringLiteral("no channel");
    // Family 0 has no mapping table and implies mono or stereo, so more channels would have no
    // defined order.
    if (family == 0 && channels > 2)
        return QStringLiteral("%1 channels without a channel mapping").arg(channels);
    if (family != 0) {
        // stream count, coupled count and one mapping byte per channel
        if (size < 21 + channels)
            return QStringLiteral("the channel mapping is cut short");
        const int streams = header[19];
        const int coupled = header[20];
        // A coupled stream decodes to two channels, so there are streams + coupled decoded
        // channels. Four streams with two coupled give 6, and valid mapping entries are then 0 to
        // 5, or 255 for a silent channel.
        if (streams == 0 || coupled > streams || streams + coupled > 255)
            return QStringLiteral("%1 streams, %2 of them coupled").arg(streams).arg(coupled);
        for (int i = 0; i < channels; ++i)
            if (header[21 + i] != 255 && header[21 + i] >= streams + coupled)
                return QStringLiteral("channel %1 maps to a stream that does not exist").arg(i + 1);
    }
    return {};
}

QString flacStreamInfoFault(const uchar* data, qsizetype size)
{
    if (size >= 8 && std::memcmp(data, "fLaC", 4) == 0) {
        if ((data[4] & 0x7F) != 0)
            return QStringLiteral("the first metadata block is not STREAMINFO");
        data += 8;
        size -= 8;
    }
    if (size < 18)
        return QStringLiteral("STREAMINFO is cut short");
    const int minimumBlock = int(flvBigEndian(data, 2));
    const int maximumBlock = int(flvBigEndian(data + 2, 2));
    if (minimumBlock < 16 || maximumBlock < minimumBlock)
        return QStringLiteral("block sizes %1 to %2").arg(minimumBlock).arg(maximumBlock);
    BitReader bits(data + 10, size - 10);
    const quint32 rate = bits.bits(20);
    bits.skip(3);
    const int sampleBits = int(bits.bits(5)) + 1;
    // The 20-bit field can hold more than the highest rate accepted, so the upper bound is tested
    // too.
    if (rate == 0 || rate > 655350)
        return QStringLiteral("sample rate %1 Hz").arg(rate);
    if (sampleBits < 4)
        return QStringLiteral("%1 bits per sample").arg(sampleBits);
    return {};
}

std::optional<AudioConfig> readAc3Header(const uchar* frame, qsizetype size)
{
    if (size < 8 || frame[0] != 0x0B || frame[1] != 0x77)
        return std::nullopt;
    static const int channelsOf[] = {2, 1, 2, 3, 3, 4, 4, 5};
    AudioConfig result;
    result.sampleSize = 16;
    // bsid sits in the same place in AC-3 and E-AC-3, so it can be read first to choose which of
    // the two layouts to parse.
    const int bsid = frame[5] >> 3;
    BitReader bits(frame + 2, size - 2);
    if (bsid <= 10) {
        bits.skip(16); // crc1
        const int fscod = int(bits.bits(2));
        bits.skip(6 + 5 + 3); // frmsizecod, bsid, bsmod
        const int acmod = int(bits.bits(3));
        // Up to two 2-bit mix fields, chosen by acmod, stand before the LFE flag. With acmod 7
        // both the centre and the surround level are skipped, and 5 channels plus LFE make 6.
        if ((acmod & 1) && acmod != 1)
            bits.skip(2);
        if (acmod & 4)
            bits.skip(2);
        if (acmod == 2)
            bits.skip(2);
        const int lfe = int(bits.bit());
        // Code 3 is reserved and has no entry in the table, so this test must stay ahead of the
        // lookup.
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
    // Code 3 selects the half rates through two more bits, which take the place of numblkscod. The
    // 0 entry marks the reserved code and is refused below.
    if (fscod == 3) {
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
    // Refuses the reserved version, sample rate and layer codes; the rate test also keeps the
    // table index below 3.
    if (version == 1 || rateIndex == 3 || ((frame[1] >> 1) & 3) == 0)
        return std::nullopt;
    static const int rates[] = {44100, 48000, 32000};
    AudioConfig result;
    // MPEG 2 halves the MPEG 1 rates and MPEG 2.5 quarters them: index 0 gives 44100, 22050 or
    // 11025 Hz.
    result.sampleRate = rates[rateIndex] / (version == 3 ? 1 : version == 2 ? 2 : 4);
    result.channels = ((frame[3] >> 6) & 3) == 3 ? 1 : 2;
    result.sampleSize = 16;
    return result;
}

} // namespace tavimo
