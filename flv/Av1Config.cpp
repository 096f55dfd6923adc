// AV1: the AV1CodecConfigurationRecord and the sequence header OBU it carries (AV1 specification,
// 5.5), read as far as the maximum frame size.
#include "BitReader.h"
#include "CodecConfig.h"

namespace tavimo {

namespace {

// Extracts profile, level, picture size and frame rate from AV1 setup data. A configuration record
// is four fixed bytes followed by OBUs; the walker steps from one OBU to the next by their sizes
// until it meets a sequence header, which is then parsed bit by bit. The fault check walks the
// same OBUs on its own and describes the first problem, or returns an empty string. Offsets are
// checked against the size before an OBU's payload is used.
constexpr int SequenceHeaderObu = 1;

std::optional<VideoConfig> readSequenceHeader(const uchar* data, qsizetype size)
{
    BitReader bits(data, size);
    VideoConfig config;
    config.profile = int(bits.bits(3));
    bits.bit(); // still_picture
    const bool reduced = bits.bit();
    // The reduced header has no timing or operating point fields; its level follows directly.
    if (reduced) {
        config.level = int(bits.bits(5));
    } else {
        bool decoderModel = false;
        int bufferDelayBits = 0;
        if (bits.bit()) { // timing_info_present_flag
            const quint32 unitsInTick = bits.bits(32);
            const quint32 timeScale = bits.bits(32);
            quint32 ticksPerPicture = 1;
            if (bits.bit()) { // equal_picture_interval
                const quint32 minusOne = bits.uvlc();
                // The largest code would wrap to 0 when 1 is added; 0 ticks means that no frame
                // rate is computed.
                ticksPerPicture = minusOne == 0xFFFFFFFF ? 0 : minusOne + 1;
            }
            // For example, a time scale of 30000 with 1001 units per tick and one tick per picture
            // gives about 29.97.
            if (unitsInTick > 0 && ticksPerPicture > 0)
                config.frameRate = double(timeScale) / (double(unitsInTick) * ticksPerPicture);
            decoderModel = bits.bit();
            if (decoderModel) {
                bufferDelayBits = int(bits.bits(5)) + 1;
                bits.skip(32 + 5 + 5);
            }
        }
        const bool initialDisplayDelay = bits.bit();
        const int operatingPoints = int(bits.bits(5)) + 1;
        for (int i = 0; i < operatingPoints; ++i) {
            bits.skip(12); // operating_point_idc
            const int level = int(bits.bits(5));
            // Only the first operating point supplies the level, but all of them must be walked to
            // reach the frame size.
            if (i == 0)
                config.level = level;
            // Levels above 7 are followed by a tier bit.
            if (level > 7)
                bits.bit();
            // Two delays of bufferDelayBits each and one low-delay flag.
            if (decoderModel && bits.bit())
                bits.skip(quint64(2 * bufferDelayBits + 1));
            if (initialDisplayDelay && bits.bit())
                bits.skip(4);
        }
    }
    // The size fields state their own width first: 11 bits holding 1919 give a width of 1920.
    const int widthBits = int(bits.bits(4)) + 1;
    const int heightBits = int(bits.bits(4)) + 1;
    config.width = int(bits.bits(widthBits)) + 1;
    config.height = int(bits.bits(heightBits)) + 1;
    if (bits.overrun())
        return std::nullopt;
    if (!(config.frameRate > 0 && config.frameRate <= 1000))
        config.frameRate = 0;
    return config;
}

// leb128(): up to eight bytes of seven bits each, least significant first.
std::optional<quint64> readLeb128(const uchar* data, qsizetype size, qsizetype& at)
{
    // The bytes E5 8E 26 give 101 + 14 * 128 + 38 * 16384 = 624485. On success `at` stands just
    // past the last byte; an eighth byte that still asks for more is a failure.
    quint64 value = 0;
    for (int i = 0; i < 8; ++i) {
        if (at >= size)
            return std::nullopt;
        const uchar byte = data[at++];
        value |= quint64(byte & 0x7F) << (7 * i);
        if (!(byte & 0x80))
            return value;
    }
    return std::nullopt;
}

} // namespace

std::optional<VideoConfig> readAv1SequenceHeaderObus(const uchar* obus, qsizetype size)
{
    qsizetype at = 0;
    while (at < size) {
        const uchar header = obus[at++];
        if (header & 0x80)
            return std::nullopt; // obu_forbidden_bit
        const int type = (header >> 3) & 0x0F;
        if (header & 0x04) // obu_extension_flag
            ++at;
        qint64 length = size - at;
        if (header & 0x02) { // obu_has_size_field
            const auto field = readLeb128(obus, size, at);
            // Bounding the value by the size first keeps the conversion to a signed length in
            // range.
            if (!field || *field > quint64(size))
                return std::nullopt;
            length = qint64(*field);
        }
        // Skipping the extension byte can move `at` one past the end, which is caught here.
        if (at > size || length > size - at)
            return std::nullopt;
        if (type == SequenceHeaderObu)
            return readSequenceHeader(obus + at, qsizetype(length));
        at += qsizetype(length);
    }
    return std::nullopt;
}

std::optional<VideoConfig> readAv1Configuration(const uchar* record, qsizetype size)
{
    // marker and version (0x81), profile and level, tier and colour bits, presentation delay, then
    // the configuration OBUs.
    if (size < 4 || record[0] != 0x81)
        return std::nullopt;
    VideoConfig config;
    config.profile = record[1] >> 5;
    config.level = record[1] & 0x1F;
    // The sequence header takes precedence; without a readable one, only the profile and level of
    // the record are known.
    if (const auto sequence = readAv1SequenceHeaderObus(record + 4, size - 4))
        return sequence;
    return config;
}

} // namespace tavimo

namespace tavimo {

QString av1ConfigurationFault(const uchar* record, qsizetype size)
{
    if (size < 4)
        return QStringLiteral("the record is cut short");
    if (record[0] != 0x81)
        return QStringLiteral("marker and version 0x%1").arg(record[0], 2, 16, QLatin1Char('0'));
    if ((record[1] >> 5) > 2)
        return QStringLiteral("profile %1").arg(record[1] >> 5);
    // The configuration OBUs, when there are any, must be whole: a decoder reads them first.
    qsizetype at = 4;
    while (at < size) {
        const uchar header = record[at];
        if (header & 0x80)
            return QStringLiteral("a configuration OBU has its forbidden bit set");
        ++at;
        if (header & 0x04) // obu_extension_flag
            ++at;
        // Such an OBU is accepted without looking at its content.
        if (!(header & 0x02)) // without a size it runs to the end of the record
            return {};
        const auto length = readLeb128(record, size, at);
        // `at > size` must come first: otherwise size - at could be negative and turn into a huge
        // unsigned limit.
        if (at > size || !length || *length > quint64(size - at))
            return QStringLiteral("a configuration OBU runs past the record");
        if (((header >> 3) & 0x0F) == SequenceHeaderObu &&
            !readSequenceHeader(record + at, qsizetype(*length)))
            return QStringLiteral("its sequence header cannot be read");
        at += qsizetype(*length);
    }
    return {};
}

} // namespace tavimo
