#pragma once

// libavcodec's names for the FLV's codecs, shared by the remuxer and the streaming transmux (both
// inside the remux module).

#include <QByteArray>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>
}

namespace tavimo {

// The codec of an FLV video codec (a legacy id or a FourCC); AV_CODEC_ID_NONE when there is none.
AVCodecID flvVideoAvCodecId(quint32 codec);
// The same for sound; `flags` are the legacy header's rate, size and channel bits.
AVCodecID flvAudioAvCodecId(quint32 codec, int flags);
// VP9's pixel format from the FLV's VPCodecConfigurationRecord.
AVPixelFormat flvVp9PixelFormat(const QByteArray& record);

} // namespace tavimo
