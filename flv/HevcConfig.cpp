// HEVC: the HEVCDecoderConfigurationRecord and its sequence parameter set, read as far as the VUI's
// timing (ITU-T H.265, 7.3.2.2 and E.2.1).
#include "BitReader.h"
#include "CodecConfig.h"
#include "FlvFormat.h"

namespace tavimo {

namespace {

// The type is the six bits below the top bit of a NAL unit's first byte: 0x42 gives (0x42 >> 1) &
// 0x3F = 33.
constexpr int SpsNalType = 33;

// Nothing here is kept, but the fields after this structure have no markers, so a single bit
// miscounted would shift the picture size and all that follows. The caller reads
// maxSubLayersMinus1 from three bits, so it is at most 7 and fits the two arrays of 8.
void skipProfileTierLevel(BitReader& bits, int maxSubLayersMinus1)
{
    bits.skip(2 + 1 + 5 + 32 + 4 + 43 + 1 + 8); // the general profile, its flags and level
    bool profilePresent[8] = {};
    bool levelPresent[8] = {};
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = bits.bit();
        levelPresent[i] = bits.bit();
    }
    // With sub-layers present, the flag pairs are padded to eight, so they fill 16 bits whatever
    // the count: for 2, two pairs are read and six skipped. With none, the padding is absent too.
    if (maxSubLayersMinus1 > 0)
        for (int i = maxSubLayersMinus1; i < 8; ++i)
            bits.skip(2);
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[i])
            bits.skip(88);
        if (levelPresent[i])
            bits.skip(8);
    }
}

// Reads every list only to find where the next field begins, since the codes vary in length.
void skipScalingListData(BitReader& bits)
{
    for (int sizeId = 0; sizeId < 4; ++sizeId) {
        // The largest size has only two lists, matrixId 0 and 3; the other sizes have six.
        for (int matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
            if (!bits.bit()) {
                bits.ue(); // scaling_list_pred_matrix_id_delta
                continue;
            }
            // 16 coefficients for sizeId 0 and 64 from sizeId 1 on, because larger matrices are
            // sent as an upsampled 8x8 list. Those above 8x8 carry one extra value first, the DC
            // coefficient.
            const int coefficients = std::min(64, 1 << (4 + (sizeId << 1)));
            if (sizeId > 1)
                bits.se();
            for (int i = 0; i < coefficients && !bits.overrun(); ++i)
                bits.se();
        }
    }
}

// Skips the short-term reference picture sets; false when they are damaged.
bool skipShortTermRefPicSets(BitReader& bits, quint32 count)
{
    // The count comes straight from the stream. This bound keeps index inside deltaPocs.
    if (count > 64)
        return false;
    // How many pictures each set holds. A predicted set carries no count of its own: its length
    // follows from the set before it, so the counts must be tracked even though the sets are
    // skipped.
    int deltaPocs[65] = {};
    for (quint32 index = 0; index < count; ++index) {
        const bool predicted = index != 0 && bits.bit();
        if (predicted) {
            bits.bit();                           // delta_rps_sign
            bits.ue();                            // abs_delta_rps_minus1
            const int reference = int(index) - 1; // delta_idx_minus1 is only sent in slice headers
            int kept = 0;
            // One entry for each picture of the reference set plus one for the reference itself,
            // hence <=. After a set of 3 pictures, four entries are read, and those kept make up
            // this set's count.
            for (int j = 0; j <= deltaPocs[reference]; ++j) {
                const bool used = bits.bit();
                // The second flag is in the stream only when the first is 0, so it must not be
                // read otherwise.
                const bool useDelta = used ? true : bool(bits.bit());
                if (used || useDelta)
                    ++kept;
            }
            deltaPocs[index] = kept;
        } else {
            const quint32 negative = bits.ue();
            const quint32 positive = bits.ue();
            // Checked before the sum, so that neither the addition nor the loop runs on a huge
            // damaged value.
            if (negative > 16 || positive > 16)
                return false;
            for (quint32 i = 0; i < negative + positive; ++i) {
                bits.ue();
                bits.bit();
            }
            deltaPocs[index] = int(negative + positive);
        }
        if (bits.overrun())
            return false;
    }
    return true;
}

// The frame rate of the VUI's timing info, 0 when it has none.
double vuiFrameRate(BitReader& bits)
{
    // Each optional part has to be stepped over in stream order to reach the timing. An aspect
    // ratio code of 255 means that an explicit width and height of 16 bits each follow.
    if (bits.bit()) { // aspect_ratio_info_present_flag
        if (bits.bits(8) == 255)
            bits.skip(32);
    }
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
    bits.skip(3);     // neutral_chroma_indication, field_seq, frame_field_info_present
    if (bits.bit()) { // default_display_window_flag
        for (int i = 0; i < 4; ++i)
            bits.ue();
    }
    if (!bits.bit()) // vui_timing_info_present_flag
        return 0;
    const quint32 unitsInTick = bits.bits(32);
    const quint32 timeScale = bits.bits(32);
    if (bits.overrun() || unitsInTick == 0 || timeScale == 0)
        return 0;
    // Ticks per second over ticks per picture: 60000 and 1001 give about 59.94.
    return double(timeScale) / double(unitsInTick);
}

} // namespace

// Gets the cropped picture size first, failing with nullopt if that part is unusable, then walks
// the remaining fields for the frame rate. Past the size, damage only costs the rate. Profile,
// level and NAL length size are not set here; readHevcConfiguration takes them from the record.
std::optional<VideoConfig> readHevcSps(const uchar* nal, qsizetype size)
{
    if (size < 4 || ((nal[0] >> 1) & 0x3F) != SpsNalType)
        return std::nullopt;
    const std::vector<uchar> rbsp = nalPayload(nal, size, 2);
    BitReader bits(rbsp);
    bits.skip(4); // sps_video_parameter_set_id
    const int maxSubLayersMinus1 = int(bits.bits(3));
    bits.bit();
    skipProfileTierLevel(bits, maxSubLayersMinus1);
    bits.ue(); // sps_seq_parameter_set_id
    const quint32 chromaFormat = bits.ue();
    if (chromaFormat > 3)
        return std::nullopt;
    // The flag exists only for 4:4:4, so the short circuit also keeps the bit position right for
    // other formats.
    const bool separateColourPlanes = chromaFormat == 3 && bits.bit();
    const quint32 width = bits.ue();
    const quint32 height = bits.ue();
    quint32 crop[4] = {};
    if (bits.bit()) {
        for (quint32& offset : crop)
            offset = bits.ue();
    }
    if (bits.overrun() || width == 0 || height == 0 || width > 16888 || height > 16888)
        return std::nullopt;
    // The conformance window is counted in chroma samples.
    const int arrayType = separateColourPlanes ? 0 : int(chromaFormat);
    // A 4:2:0 offset counts two luma samples both ways, a 4:2:2 offset two across and one down. A
    // coded height of 1088 with a bottom offset of 4 in 4:2:0 gives 1088 - 2 * 4 = 1080.
    const int unitX = arrayType == 1 || arrayType == 2 ? 2 : 1;
    const int unitY = arrayType == 1 ? 2 : 1;
    VideoConfig config;
    config.width = int(qint64(width) - qint64(unitX) * (qint64(crop[0]) + crop[1]));
    config.height = int(qint64(height) - qint64(unitY) * (qint64(crop[2]) + crop[3]));
    if (config.width <= 0 || config.height <= 0)
        return std::nullopt;

    // On to the VUI for the frame rate; a damaged rest leaves the size standing.
    bits.ue(); // bit_depth_luma_minus8
    bits.ue(); // bit_depth_chroma_minus8
    const quint32 log2MaxPocLsb = bits.ue() + 4;
    const bool orderingForAll = bits.bit();
    // Without per-layer values, one set of three is sent, for the highest sub-layer only.
    for (int i = orderingForAll ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
        bits.ue();
        bits.ue();
        bits.ue();
    }
    for (int i = 0; i < 6; ++i)
        bits.ue();                // coding and transform block sizes, transform hierarchy depths
    // The second flag is read only if the first is set. When it is 0 the default lists apply and
    // there is nothing to skip.
    if (bits.bit() && bits.bit()) // scaling_list_enabled_flag, sps_scaling_list_data_present_flag
        skipScalingListData(bits);
    bits.skip(2);     // amp_enabled_flag, sample_adaptive_offset_enabled_flag
    if (bits.bit()) { // pcm_enabled_flag
        bits.skip(8);
        bits.ue();
        bits.ue();
        bits.bit();
    }
    if (!skipShortTermRefPicSets(bits, bits.ue()))
        return config;
    if (bits.bit()) { // long_term_ref_pics_present_flag
        const quint32 count = bits.ue();
        if (count > 32 || log2MaxPocLsb > 16)
            return config;
        // Each entry is a picture order count of log2MaxPocLsb bits and one flag.
        for (quint32 i = 0; i < count; ++i)
            bits.skip(log2MaxPocLsb + 1);
    }
    bits.skip(2); // sps_temporal_mvp_enabled_flag, strong_intra_smoothing_enabled_flag
    if (bits.bit()) {
        const double rate = vuiFrameRate(bits);
        if (!bits.overrun() && rate > 0 && rate <= 1000)
            config.frameRate = rate;
    }
    return config;
}

// Takes the size from the first sequence parameter set that can be read. When none can, the
// record's own fields are still returned, with the width left at 0.
std::optional<VideoConfig> readHevcConfiguration(const uchar* record, qsizetype size)
{
    if (size < 23 || record[0] != 1)
        return std::nullopt;
    VideoConfig config;
    config.profile = record[1] & 0x1F;
    config.level = record[12];
    config.nalLengthSize = (record[21] & 3) + 1;
    const int averageRate = int(flvBigEndian(record + 19, 2)); // frames per 256 seconds
    const int arrays = record[22];
    qsizetype at = 23;
    for (int i = 0; i < arrays; ++i) {
        if (at + 3 > size)
            break;
        const int type = record[at] & 0x3F;
        const int count = int(flvBigEndian(record + at + 1, 2));
        at += 3;
        for (int n = 0; n < count; ++n) {
            if (at + 2 > size)
                break;
            const qsizetype length = qsizetype(flvBigEndian(record + at, 2));
            at += 2;
            if (at + length > size)
                break;
            if (type == SpsNalType && config.width == 0) {
                if (const auto sps = readHevcSps(record + at, length)) {
                    config.width = sps->width;
                    config.height = sps->height;
                    config.frameRate = sps->frameRate;
                }
            }
            at += length;
        }
    }
    // A rate stated by the record replaces the one from the VUI: 7680 / 256 = 30. Zero means
    // unspecified, so the VUI's stays.
    if (averageRate > 0)
        config.frameRate = averageRate / 256.0;
    return config;
}

} // namespace tavimo

namespace tavimo {

// Walks the same layout as readHevcConfiguration, but stops at the first thing wrong and describes
// it, where that function returns what it could gather. An empty string means no fault was found.
QString hevcConfigurationFault(const uchar* record, qsizetype size)
{
    if (size < 23)
        return QStringLiteral("the record is cut short");
    if (record[0] != 1)
        return QStringLiteral("configuration version %1").arg(record[0]);
    if ((record[21] & 3) == 2)
        return QStringLiteral("NAL unit lengths of 3 bytes");
    const int arrays = record[22];
    qsizetype at = 23;
    for (int i = 0; i < arrays; ++i) {
        if (at + 3 > size)
            return QStringLiteral("the record is cut short");
        const int type = record[at] & 0x3F;
        const int count = int(flvBigEndian(record + at + 1, 2));
        at += 3;
        for (int n = 0; n < count; ++n) {
            if (at + 2 > size)
                return QStringLiteral("the record is cut short");
            const qsizetype length = qsizetype(flvBigEndian(record + at, 2));
            at += 2;
            // Two bytes are the length of an HEVC NAL header, and the type check below reads the
            // first of them.
            if (length < 2 || length > size - at)
                return QStringLiteral("a parameter set runs past the record");
            if (((record[at] >> 1) & 0x3F) != type)
                return QStringLiteral("NAL unit of type %1 in the array of type %2")
                    .arg((record[at] >> 1) & 0x3F)
                    .arg(type);
            if (type == SpsNalType && !readHevcSps(record + at, length))
                return QStringLiteral("its sequence parameter set cannot be read");
            at += length;
        }
    }
    return {};
}

} // namespace tavimo
