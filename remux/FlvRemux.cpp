#include "FlvRemux.h"

#include "CodecConfig.h"
#include "FlvFileReader.h"
#include "FlvStreams.h"
#include "FlvTag.h"

#include <cstdio>
#include <cstring>
#include <QFile>
#include <QFileInfo>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

namespace tavimo {

namespace {

constexpr qint64 PeekSize = 32;
constexpr int CancelCheckTags = 256;

AVCodecID videoCodecId(quint32 codec)
{
    switch (codec) {
    case FlvCodecAvc:
    case FlvFourCC::Avc:
        return AV_CODEC_ID_H264;
    case FlvCodecHevcLegacy:
    case FlvFourCC::Hevc:
        return AV_CODEC_ID_HEVC;
    case FlvFourCC::Av1:
        return AV_CODEC_ID_AV1;
    case FlvFourCC::Vp9:
        return AV_CODEC_ID_VP9;
    case FlvFourCC::Vp8:
        return AV_CODEC_ID_VP8;
    case FlvCodecSorensonH263:
        return AV_CODEC_ID_FLV1;
    case FlvCodecScreenVideo:
        return AV_CODEC_ID_FLASHSV;
    case FlvCodecScreenVideo2:
        return AV_CODEC_ID_FLASHSV2;
    default:
        return AV_CODEC_ID_NONE;
    }
}

AVCodecID audioCodecId(quint32 codec, int flags)
{
    const bool sixteenBits = flags & 2;
    switch (codec) {
    case FlvSoundMp3:
    case FlvSoundMp3_8k:
    case FlvFourCC::Mp3:
        return AV_CODEC_ID_MP3;
    case FlvSoundAac:
    case FlvFourCC::Aac:
        return AV_CODEC_ID_AAC;
    case FlvFourCC::Opus:
        return AV_CODEC_ID_OPUS;
    case FlvFourCC::Flac:
        return AV_CODEC_ID_FLAC;
    case FlvFourCC::Ac3:
        return AV_CODEC_ID_AC3;
    case FlvFourCC::Eac3:
        return AV_CODEC_ID_EAC3;
    case FlvSoundSpeex:
        return AV_CODEC_ID_SPEEX;
    case FlvSoundNellymoser16k:
    case FlvSoundNellymoser8k:
    case FlvSoundNellymoser:
        return AV_CODEC_ID_NELLYMOSER;
    case FlvSoundG711ALaw:
        return AV_CODEC_ID_PCM_ALAW;
    case FlvSoundG711MuLaw:
        return AV_CODEC_ID_PCM_MULAW;
    case FlvSoundAdpcm:
        return AV_CODEC_ID_ADPCM_SWF;
    case FlvSoundPcmPlatform:
    case FlvSoundPcmLittleEndian:
        return sixteenBits ? AV_CODEC_ID_PCM_S16LE : AV_CODEC_ID_PCM_U8;
    default:
        return AV_CODEC_ID_NONE;
    }
}

QString averror(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

bool setExtradata(AVCodecParameters* parameters, const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return true;
    parameters->extradata =
        static_cast<uint8_t*>(av_mallocz(size_t(bytes.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!parameters->extradata)
        return false;
    std::memcpy(parameters->extradata, bytes.constData(), size_t(bytes.size()));
    parameters->extradata_size = int(bytes.size());
    return true;
}

// One remux: the output context and what it takes to feed it.
class Remuxer final
{
public:
    Remuxer(const QString& in, const QString& out, const FlvRemuxOptions& options)
        : m_options(options), m_file(in), m_out(out), m_temporary(out + QStringLiteral(".part"))
    {}

    ~Remuxer()
    {
        if (m_context) {
            if (m_context->pb)
                avio_closep(&m_context->pb);
            avformat_free_context(m_context);
        }
        if (!m_committed)
            QFile::remove(m_temporary);
        av_packet_free(&m_packet);
    }

    FlvRemuxResult run()
    {
        if (!m_file.isOpen())
            return failure(QStringLiteral("The file cannot be read: %1.").arg(m_file.errorString()));
        m_streams = probeFlvStreams(m_file);
        if (!m_streams.flv)
            return failure(QStringLiteral("The file is not an FLV file."));
        const QByteArray format = m_options.format.toUtf8();
        int error = avformat_alloc_output_context2(&m_context, nullptr, format.constData(), nullptr);
        if (error < 0 || !m_context)
            return failure(QStringLiteral("No muxer for %1: %2.").arg(m_options.format, averror(error)));
        if (!addVideo() || !addAudio())
            return failure(QStringLiteral("Out of memory."));
        if (m_videoIndex < 0 && m_audioIndex < 0)
            return failure(
                QStringLiteral("Nothing in the file can be copied into %1.").arg(m_options.format));
        const QByteArray url = "file:" + QFile::encodeName(m_temporary);
        error = avio_open(&m_context->pb, url.constData(), AVIO_FLAG_WRITE);
        if (error < 0)
            return failure(QStringLiteral("%1 cannot be written: %2.").arg(m_temporary, averror(error)));
        error = avformat_write_header(m_context, nullptr);
        if (error < 0)
            return failure(
                QStringLiteral("The %1 header cannot be written: %2.").arg(m_options.format, averror(error)));
        m_packet = av_packet_alloc();
        if (!m_packet)
            return failure(QStringLiteral("Out of memory."));
        if (!copyPackets())
            return m_cancelled ? cancelled() : failure(m_error);
        error = av_write_trailer(m_context);
        if (error >= 0)
            error = avio_closep(&m_context->pb);
        if (error < 0)
            return failure(QStringLiteral("%1 cannot be written: %2.").arg(m_temporary, averror(error)));
        if (std::rename(QFile::encodeName(m_temporary).constData(), QFile::encodeName(m_out).constData()) !=
            0)
            return failure(QStringLiteral("%1 cannot be written.").arg(m_out));
        m_committed = true;
        m_result.ok = true;
        return m_result;
    }

private:
    FlvRemuxResult failure(const QString& error)
    {
        m_result.ok = false;
        m_result.error = error;
        return m_result;
    }

    FlvRemuxResult cancelled()
    {
        FlvRemuxResult result = failure(QStringLiteral("Cancelled."));
        result.cancelled = true;
        return result;
    }

    // Whether a stream of codec `id` goes in: the container takes it and, when asked, it decodes.
    bool wanted(AVCodecID id)
    {
        if (id == AV_CODEC_ID_NONE)
            return false;
        if (m_options.decodableOnly && !avcodec_find_decoder(id))
            return false;
        return avformat_query_codec(m_context->oformat, id, FF_COMPLIANCE_NORMAL) == 1;
    }

    bool addVideo()
    {
        const FlvStreams::Video& video = m_streams.video;
        if (!video.present)
            return true;
        const AVCodecID id = videoCodecId(video.codec);
        if (!wanted(id)) {
            m_result.videoLeftOut = flvVideoCodecName(video.codec);
            return true;
        }
        AVStream* stream = avformat_new_stream(m_context, nullptr);
        if (!stream)
            return false;
        AVCodecParameters* parameters = stream->codecpar;
        parameters->codec_type = AVMEDIA_TYPE_VIDEO;
        parameters->codec_id = id;
        parameters->width = video.details.width;
        parameters->height = video.details.height;
        if (video.details.profile >= 0)
            parameters->profile = video.details.profile;
        if (video.details.level >= 0)
            parameters->level = video.details.level;
        // AVC, HEVC and AV1 decoders take the FLV's configuration record as it is; VP8 and VP9
        // need none, and Matroska wants something else under that name for them.
        if (id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC || id == AV_CODEC_ID_AV1) {
            if (!setExtradata(parameters, video.configuration))
                return false;
        }
        if (video.details.frameRate > 0)
            stream->avg_frame_rate = av_d2q(video.details.frameRate, 100000);
        stream->time_base = AVRational{1, 1000};
        m_videoIndex = stream->index;
        m_nalLengthSize = video.details.nalLengthSize;
        m_videoConfiguration = video.configuration;
        m_result.video = flvVideoCodecName(video.codec);
        return true;
    }

    bool addAudio()
    {
        const FlvStreams::Audio& audio = m_streams.audio;
        if (!audio.present)
            return true;
        const AVCodecID id = audioCodecId(audio.codec, audio.flags);
        if (!wanted(id)) {
            m_result.audioLeftOut = flvAudioCodecName(audio.codec);
            return true;
        }
        AVStream* stream = avformat_new_stream(m_context, nullptr);
        if (!stream)
            return false;
        AVCodecParameters* parameters = stream->codecpar;
        parameters->codec_type = AVMEDIA_TYPE_AUDIO;
        parameters->codec_id = id;
        int rate = audio.details.sampleRate;
        if (audio.codec == FlvSoundNellymoser16k)
            rate = 16000;
        else if (audio.codec == FlvSoundNellymoser8k || audio.codec == FlvSoundMp3_8k)
            rate = 8000;
        parameters->sample_rate = rate;
        av_channel_layout_default(&parameters->ch_layout, std::max(audio.details.channels, 1));
        if (id == AV_CODEC_ID_PCM_S16LE || id == AV_CODEC_ID_PCM_U8) {
            parameters->bits_per_coded_sample = id == AV_CODEC_ID_PCM_U8 ? 8 : 16;
            parameters->block_align =
                parameters->bits_per_coded_sample / 8 * std::max(audio.details.channels, 1);
        }
        QByteArray extradata = audio.configuration;
        // Decoders and muxers take FLAC's STREAMINFO bare, without "fLaC" and its block header.
        if (id == AV_CODEC_ID_FLAC && extradata.startsWith("fLaC") && extradata.size() >= 8)
            extradata = extradata.mid(8, 34);
        if (!setExtradata(parameters, extradata))
            return false;
        stream->time_base = AVRational{1, 1000};
        m_audioIndex = stream->index;
        m_result.audio = flvAudioCodecName(audio.codec);
        return true;
    }

    bool cancelRequested()
    {
        if (m_options.cancel && m_options.cancel->load())
            m_cancelled = true;
        return m_cancelled;
    }

    bool copyPackets()
    {
        FlvTimestampUnwrapper unwrap[2];
        FlvRetimer retimer;
        qint64 lastDts[2] = {-1, -1};
        const bool strictDts = !(m_context->oformat->flags & AVFMT_TS_NONSTRICT);
        const qint64 size = m_file.size();
        qint64 pos = m_streams.dataOffset + FlvPreviousTagSizeSize;
        for (qint64 count = 1; pos + FlvTagHeaderSize <= size; ++count) {
            if (count % CancelCheckTags == 0) {
                if (cancelRequested())
                    return false;
                if (m_options.progress)
                    m_options.progress(pos, size);
            }
            const qint64 left = size - pos - FlvTagHeaderSize;
            const uchar* h =
                m_file.at(pos, qsizetype(FlvTagHeaderSize + std::clamp<qint64>(left, 0, PeekSize)));
            if (!h)
                break;
            const FlvTagHeader tag = parseFlvTagHeader(h);
            if (tag.bodySize > left)
                break; // a tag cut short at the end
            const qint64 next = pos + tag.size() + FlvPreviousTagSizeSize;
            const qint64 bodyAt = pos + FlvTagHeaderSize;
            const qsizetype peek = qsizetype(std::min<qint64>(tag.bodySize, PeekSize));
            const int stream = tag.type == FlvVideoTag ? 0 : tag.type == FlvAudioTag ? 1 : -1;
            if (stream < 0 || tag.encrypted() || tag.bodySize == 0) {
                pos = next;
                continue;
            }
            const qint64 timestamp = retimer.fix(unwrap[stream].unwrap(tag.timestamp), stream);
            qint64 dataOffset = 0;
            qint64 dataSize = 0;
            qint64 composition = 0;
            bool key = true;
            if (stream == 0) {
                const auto info = parseFlvVideoTag(h + FlvTagHeaderSize, peek, tag.bodySize);
                if (m_videoIndex < 0 || !info || info->codec != m_streams.video.codec) {
                    pos = next;
                    continue;
                }
                if (info->packet == FlvVideoInfo::Packet::SequenceStart) {
                    newVideoConfiguration(*info, bodyAt);
                    pos = next;
                    continue;
                }
                if (info->packet != FlvVideoInfo::Packet::Frames) {
                    pos = next;
                    continue;
                }
                dataOffset = info->dataOffset;
                dataSize = info->dataSize;
                composition = info->compositionTime;
                key = info->isKeyframe();
            } else {
                const auto info = parseFlvAudioTag(h + FlvTagHeaderSize, peek, tag.bodySize);
                if (m_audioIndex < 0 || !info || info->codec != m_streams.audio.codec ||
                    info->packet != FlvAudioInfo::Packet::Frames) {
                    pos = next;
                    continue;
                }
                dataOffset = info->dataOffset;
                dataSize = info->dataSize;
            }
            if (dataSize <= 0) {
                pos = next;
                continue;
            }
            qint64 dts = timestamp;
            if (strictDts && lastDts[stream] >= 0 && dts <= lastDts[stream])
                dts = lastDts[stream] + 1;
            lastDts[stream] = dts;
            if (!writePacket(stream, bodyAt + dataOffset, dataSize, dts, std::max(dts, dts + composition),
                             key))
                return false;
            pos = next;
        }
        if (m_options.progress)
            m_options.progress(size, size);
        return true;
    }

    // A later decoder configuration: when it differs, its parameter sets go in front of the next
    // frame, where a decoder that keeps the first configuration finds them.
    void newVideoConfiguration(const FlvVideoInfo& info, qint64 bodyAt)
    {
        const bool hevc = info.codec == FlvCodecHevcLegacy || info.codec == FlvFourCC::Hevc;
        const bool avc = info.codec == FlvCodecAvc || info.codec == FlvFourCC::Avc;
        if ((!hevc && !avc) || info.dataSize <= 0 || info.dataSize > (1 << 20) || m_nalLengthSize == 0)
            return;
        QByteArray record(qsizetype(info.dataSize), Qt::Uninitialized);
        if (!m_file.read(bodyAt + info.dataOffset, record.size(), reinterpret_cast<uchar*>(record.data())))
            return;
        if (record == m_videoConfiguration)
            return;
        m_videoConfiguration = record;
        m_pendingParameterSets = parameterSetsAsNalUnits(reinterpret_cast<const uchar*>(record.constData()),
                                                         record.size(), hevc, m_nalLengthSize);
    }

    bool writePacket(int stream, qint64 offset, qint64 size, qint64 dts, qint64 pts, bool key)
    {
        const QByteArray prefix = stream == 0 ? std::exchange(m_pendingParameterSets, {}) : QByteArray();
        const qint64 total = prefix.size() + size;
        if (total > INT_MAX / 2) {
            m_error = QStringLiteral("A packet is too large.");
            return false;
        }
        int error = av_new_packet(m_packet, int(total));
        if (error < 0) {
            m_error = QStringLiteral("Out of memory.");
            return false;
        }
        std::memcpy(m_packet->data, prefix.constData(), size_t(prefix.size()));
        if (!m_file.read(offset, qsizetype(size), m_packet->data + prefix.size())) {
            av_packet_unref(m_packet);
            m_error = QStringLiteral("Reading the file failed.");
            return false;
        }
        AVStream* target = m_context->streams[stream == 0 ? m_videoIndex : m_audioIndex];
        m_packet->stream_index = target->index;
        m_packet->dts = av_rescale_q(dts, AVRational{1, 1000}, target->time_base);
        m_packet->pts = av_rescale_q(pts, AVRational{1, 1000}, target->time_base);
        if (key)
            m_packet->flags |= AV_PKT_FLAG_KEY;
        error = av_interleaved_write_frame(m_context, m_packet);
        if (error < 0) {
            m_error = QStringLiteral("Writing the %1 file failed: %2.").arg(m_options.format, averror(error));
            return false;
        }
        ++m_result.packets;
        return true;
    }

    const FlvRemuxOptions& m_options;
    FlvFileReader m_file;
    QString m_out;
    QString m_temporary;
    FlvStreams m_streams;
    FlvRemuxResult m_result;
    AVFormatContext* m_context = nullptr;
    AVPacket* m_packet = nullptr;
    int m_videoIndex = -1;
    int m_audioIndex = -1;
    int m_nalLengthSize = 0;
    QByteArray m_videoConfiguration;
    QByteArray m_pendingParameterSets;
    QString m_error;
    bool m_cancelled = false;
    bool m_committed = false;
};

} // namespace

FlvRemuxResult remuxFlv(const QString& inPath, const QString& outPath, const FlvRemuxOptions& options)
{
    return Remuxer(inPath, outPath, options).run();
}

bool flvVideoDecodable(quint32 codec)
{
    const AVCodecID id = videoCodecId(codec);
    return id != AV_CODEC_ID_NONE && avcodec_find_decoder(id);
}

bool flvAudioDecodable(quint32 codec)
{
    const AVCodecID id = audioCodecId(codec, 2);
    return id != AV_CODEC_ID_NONE && avcodec_find_decoder(id);
}

} // namespace tavimo
