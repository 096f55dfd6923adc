// H.264: the AVCDecoderConfigurationRecord and the picture size of its sequence parameter set; the
// parameter sets of AVC and HEVC records as NAL units.
#include "BitReader.h"
#include "CodecConfig.h"
#include "FlvFormat.h"

#include <algorithm>
#include <iterator>

namespace tavimo {

namespace {

// Reads H.264 configuration records and sequence parameter sets, and rewrites the parameter sets
// of AVC and HEVC records as length-prefixed NAL units. The record reader takes profile, level and
// NAL length size from fixed bytes and hands the first SPS to the SPS parser for picture size and
// frame rate. That parser has to step through each optional field, scaling lists included, because
// one wrongly skipped bit shifts everything after it. The fault check applies the same parser to
// each SPS in the record.
void skipScalingList(BitReader& reader, int size)
{
    int last = 8;
    int next = 8;
    for (int i = 0; i < size; ++i) {
        // Each entry is a difference from the one before, modulo 256: 8 with a difference of -3
        // gives 5. Once next becomes 0 the rest of the list repeats the last value and takes no
        // more bits.
        if (next != 0)
            next = (last + reader.se() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

void putLength(QByteArray& out, quint32 length, int bytes)
{
    // Most significant byte first: 300 in four bytes is 00 00 01 2C.
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((length >> (8 * i)) & 0xFF));
}

} // namespace

std::optional<VideoConfig> readAvcConfiguration(const uchar* record, qsizetype size)
{
    // version, profile, compatibility, level, length size, SPS count, then each SPS after its
    // 16-bit length.
    if (size < 7 || record[0] != 1)
        return std::nullopt;
    VideoConfig config;
    config.profile = record[1];
    config.level = record[3];
    config.nalLengthSize = (record[4] & 3) + 1;
    const int spsCount = record[5] & 0x1F;
    // From here on a missing, cut or unreadable SPS is no failure: the profile, level and length
    // size already read are still returned.
    if (spsCount < 1 || size < 8)
        return config;
    const qint64 spsLength = flvBigEndian(record + 6, 2);
    if (8 + spsLength > size)
        return config;
    if (const auto sps = readH264Sps(record + 8, qsizetype(spsLength))) {
        config.width = sps->width;
        config.height = sps->height;
        config.frameRate = sps->frameRate;
    }
    return config;
}

QString avcConfigurationFault(const uchar* record, qsizetype size)
{
    if (size < 7)
        return QStringLiteral("the record is cut short");
    if (record[0] != 1)
        return QStringLiteral("configuration version %1").arg(record[0]);
    // ISO/IEC 14496-15 allows NAL unit lengths of 1, 2 or 4 bytes.
    if ((record[4] & 3) == 2)
        return QStringLiteral("NAL unit lengths of 3 bytes");
    qsizetype at = 5;
    // The sequence parameter sets, then the picture parameter sets, each after its 16-bit length.
    for (const int type : {7, 8}) {
        if (at >= size)
            return QStringLiteral("the record is cut short");
        // The SPS count shares its byte with three reserved bits; the PPS count has a whole byte.
        const int count = type == 7 ? record[at] & 0x1F : record[at];
        ++at;
        for (int i = 0; i < count; ++i) {
            if (at + 2 > size)
                return QStringLiteral("the record is cut short");
            const qsizetype length = qsizetype(flvBigEndian(record + at, 2));
            at += 2;
            // Refusing length 0 also guarantees that the NAL header byte read next lies inside the
            // record.
            if (length == 0 || length > size - at)
                return QStringLiteral("a parameter set runs past the record");
            if ((record[at] & 0x1F) != type)
                return QStringLiteral("NAL unit of type %1 among the %2")
                    .arg(record[at] & 0x1F)
                    .arg(type == 7 ? QStringLiteral("sequence parameter sets")
                                   : QStringLiteral("picture parameter sets"));
            if (type == 7 && !readH264Sps(record + at, length))
                return QStringLiteral("its sequence parameter set cannot be read");
            at += length;
        }
    }
    // Bytes after the picture parameter sets are not examined, so the extension that high profiles
    // may add is accepted.
    return {};
}

std::optional<std::pair<int, int>> h264SpsSize(const uchar* nal, qsizetype size)
{
    const auto sps = readH264Sps(nal, size);
    if (!sps)
        return std::nullopt;
    return std::pair{sps->width, sps->height};
}

std::optional<VideoConfig> readH264Sps(const uchar* nal, qsizetype size)
{
    // Type 7 is a sequence parameter set; the header byte is left out of the payload, which begins
    // with the profile.
    if (size < 4 || (nal[0] & 0x1F) != 7)
        return std::nullopt;
    const std::vector<uchar> rbsp = nalPayload(nal, size, 1);
    BitReader bits(rbsp);
    const int profile = int(bits.bits(8));
    bits.bits(16); // constraint flags, level
    bits.ue();     // seq_parameter_set_id
    // Profiles outside the list below carry no chroma field and are 4:2:0, which is format 1.
    int chromaFormat = 1;
    bool separateColourPlane = false;
    static const int highProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    if (std::find(std::begin(highProfiles), std::end(highProfiles), profile) != std::end(highProfiles)) {
        chromaFormat = int(bits.ue());
        if (chromaFormat > 3)
            return std::nullopt;
        if (chromaFormat == 3)
            separateColourPlane = bits.bit();
        bits.ue(); // bit depth luma
        bits.ue(); // bit depth chroma
        bits.bit();
        if (bits.bit()) { // seq_scaling_matrix_present_flag
            // Six 4x4 lists of 16 entries come first, then the 8x8 lists of 64: two of them, or
            // six with 4:4:4.
            for (int i = 0; i < (chromaFormat != 3 ? 8 : 12); ++i)
                if (bits.bit())
                    skipScalingList(bits, i < 6 ? 16 : 64);
        }
    }
    bits.ue(); // log2_max_frame_num_minus4
    // Type 2 has no fields of its own, so it needs no branch.
    const quint32 pocType = bits.ue();
    if (pocType == 0) {
        bits.ue();
    } else if (pocType == 1) {
        bits.bit();
        bits.se();
        bits.se();
        const quint32 cycle = bits.ue();
        // Bounds the loop below, which would otherwise run as often as a damaged count says.
        if (cycle > 255)
            return std::nullopt;
        for (quint32 i = 0; i < cycle; ++i)
            bits.se();
    }
    bits.ue(); // max_num_ref_frames
    bits.bit();
    const quint32 widthMbs = bits.ue() + 1;
    const quint32 heightUnits = bits.ue() + 1;
    const bool frameMbsOnly = bits.bit();
    if (!frameMbsOnly)
        bits.bit();
    bits.bit(); // direct_8x8_inference_flag
    quint32 cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    if (bits.bit()) {
        cropLeft = bits.ue();
        cropRight = bits.ue();
        cropTop = bits.ue();
        cropBottom = bits.ue();
    }
    // Covers all the reads up to here. 1024 macroblocks are 16384 pixels, which also keeps the
    // products below small.
    if (bits.overrun() || widthMbs > 1024 || heightUnits > 1024)
        return std::nullopt;
    // Separately coded colour planes are cropped like monochrome, in single pixels.
    const int arrayType = separateColourPlane ? 0 : chromaFormat;
    const int cropUnitX = arrayType == 0 ? 1 : (chromaFormat == 3 ? 1 : 2);
    // Vertical cropping counts chroma rows, and twice that when fields are allowed. In 4:2:0, 68
    // units make 1088 rows, and a crop of 4 * 2 leaves 1080; with fields, 34 units * 32 make 1088,
    // and 2 * 4 leaves 1080 again.
    const int cropUnitY = (arrayType == 0 ? 1 : (chromaFormat == 1 ? 2 : 1)) * (frameMbsOnly ? 1 : 2);
    const qint64 w = qint64(widthMbs) * 16 - qint64(cropUnitX) * (cropLeft + cropRight);
    const qint64 h =
        qint64(heightUnits) * 16 * (frameMbsOnly ? 1 : 2) - qint64(cropUnitY) * (cropTop + cropBottom);
    if (w <= 0 || h <= 0)
        return std::nullopt;
    VideoConfig config;
    config.width = int(w);
    config.height = int(h);
    config.profile = profile;
    // The VUI, for its timing: a tick is half a frame.
    if (bits.bit()) {
        // The aspect ratio byte is read only when its flag is set; the value 255 is followed by an
        // explicit 16-bit width and height.
        if (bits.bit() && bits.bits(8) == 255) // aspect_ratio_info_present_flag, Extended_SAR
            bits.skip(32);
        if (bits.bit()) // overscan_info_present_flag
            bits.bit();
        if (bits.bit()) { // video_signal_type_present_flag
            bits.skip(4);
            if (bits.bit())
                bits.skip(24);
        }
        if (bits.bit()) { // chroma_loc_info_present_flag
            bits.ue();
            bits.ue();
        }
        if (bits.bit()) { // timing_info_present_flag
            const quint32 unitsInTick = bits.bits(32);
            const quint32 timeScale = bits.bits(32);
            // A time scale of 60000 with 1001 units per tick gives 60000 / 2002, about 29.97
            // frames per second.
            const double rate = unitsInTick > 0 ? double(timeScale) / (2.0 * unitsInTick) : 0;
            // A VUI that is cut short or gives an implausible rate costs only the frame rate; the
            // picture size found before it stands.
            if (!bits.overrun() && rate > 0 && rate <= 1000)
                config.frameRate = rate;
        }
    }
    return config;
}

// Copies the parameter sets in record order, replacing each 16-bit length with one of
// nalLengthSize bytes. Any failure returns an empty array, never the units gathered so far, so the
// caller cannot tell a damaged record from one without parameter sets.
QByteArray parameterSetsAsNalUnits(const uchar* record, qsizetype size, bool hevc, int nalLengthSize)
{
    QByteArray out;
    if (nalLengthSize < 1 || nalLengthSize > 4)
        return out;
    qsizetype at = 0;
    // Appends `count` units that each follow their 16-bit length; false when the record ends first.
    auto units = [&](int count) {
        for (int i = 0; i < count; ++i) {
            if (at + 2 > size)
                return false;
            const qsizetype length = qsizetype(flvBigEndian(record + at, 2));
            at += 2;
            // The length must also fit the new prefix: a unit of 256 bytes cannot be written with
            // 1-byte lengths. The source lengths have 16 bits, so wider prefixes always hold them.
            if (at + length > size || (nalLengthSize < 4 && length >= (qsizetype(1) << (8 * nalLengthSize))))
                return false;
            putLength(out, quint32(length), nalLengthSize);
            out.append(reinterpret_cast<const char*>(record + at), length);
            at += length;
        }
        return true;
    };
    if (!hevc) {
        if (size < 6)
            return {};
        at = 6;
        if (!units(record[5] & 0x1F) || at + 1 > size)
            return {};
        // The PPS count follows the last SPS, so its position is known only after those units have
        // been walked.
        const int ppsCount = record[at++];
        return units(ppsCount) ? out : QByteArray();
    }
    if (size < 23)
        return {};
    // An HEVC record has 22 fixed bytes, then the number of arrays.
    const int arrays = record[22];
    at = 23;
    for (int i = 0; i < arrays; ++i) {
        if (at + 3 > size)
            return {};
        // Each array begins with a byte for its NAL type, which is passed over, and a 16-bit unit
        // count.
        const int count = int(flvBigEndian(record + at + 1, 2));
        at += 3;
        if (!units(count))
            return {};
    }
    return out;
}

} // namespace tavimo
