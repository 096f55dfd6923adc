#pragma once

// libavcodec's names for the FLV's codecs, shared by the remuxer and the streaming transmux (both
// inside the remux module).

#include <QByteArray>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavcodec/codec_par.h>
#include <libavutil/pixfmt.h>
}

namespace tavimo {

// The codec of an FLV video codec (a legacy id or a FourCC); AV_CODEC_ID_NONE when there is none.
AVCodecID flvVideoAvCodecId(quint32 codec);
// The same for sound; `flags` are the legacy header's rate, size and channel bits.
AVCodecID flvAudioAvCodecId(quint32 codec, int flags);
// Whether an FLV video codec (a legacy id or a FourCC) is H.264, HEVC or VP6.
bool flvIsAvc(quint32 codec);
bool flvIsHevc(quint32 codec);
bool flvIsVp6(quint32 codec);
// Gives `parameters` a copy of `bytes` (a configuration record) as extradata, padded as libavcodec
// reads it; nothing for empty bytes. False when out of memory.
bool setFlvExtradata(AVCodecParameters* parameters, const QByteArray& bytes);
// VP9's pixel format from the FLV's VPCodecConfigurationRecord.
AVPixelFormat flvVp9PixelFormat(const QByteArray& record);

} // namespace tavimo
