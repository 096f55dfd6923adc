#include "FlvStreams.h"

#include "FlvFileReader.h"
#include "FlvTag.h"

namespace tavimo {

namespace {

constexpr qint64 ConfigurationLimit = 1 << 16;
constexpr qint64 PeekSize = 32;
constexpr int TagLimit = 4096;

bool videoNeedsConfiguration(quint32 codec)
{
    return flvCodecNeedsSequenceHeader(codec) || codec == FlvFourCC::Av1;
}

bool audioNeedsConfiguration(quint32 codec)
{
    return codec == FlvSoundAac || codec == FlvFourCC::Aac || codec == FlvFourCC::Opus ||
           codec == FlvFourCC::Flac;
}

std::optional<VideoConfig> readVideoConfiguration(quint32 codec, const QByteArray& record)
{
    const auto* data = reinterpret_cast<const uchar*>(record.constData());
    switch (codec) {
    case FlvCodecAvc:
    case FlvFourCC::Avc:
        return readAvcConfiguration(data, record.size());
    case FlvCodecHevcLegacy:
    case FlvFourCC::Hevc:
        return readHevcConfiguration(data, record.size());
    case FlvFourCC::Av1:
        return readAv1Configuration(data, record.size());
    case FlvFourCC::Vp9:
    case FlvFourCC::Vp8:
        return readVpxConfiguration(data, record.size());
    default:
        return std::nullopt;
    }
}

std::optional<AudioConfig> readAudioConfiguration(quint32 codec, const QByteArray& config)
{
    const auto* data = reinterpret_cast<const uchar*>(config.constData());
    switch (codec) {
    case FlvSoundAac:
    case FlvFourCC::Aac:
        return readAacAudioSpecificConfig(data, config.size());
    case FlvFourCC::Opus:
        return readOpusHead(data, config.size());
    case FlvFourCC::Flac:
        return readFlacStreamInfo(data, config.size());
    default:
        return std::nullopt;
    }
}

// The faults of the records the probe kept.
void findFaults(FlvStreams& streams)
{
    const auto bytes = [](const QByteArray& record) {
        return reinterpret_cast<const uchar*>(record.constData());
    };
    if (!streams.video.configuration.isEmpty())
        streams.video.fault = flvVideoConfigurationFault(
            streams.video.codec, bytes(streams.video.configuration), streams.video.configuration.size());
    if (!streams.audio.configuration.isEmpty())
        streams.audio.fault = flvAudioConfigurationFault(
            streams.audio.codec, bytes(streams.audio.configuration), streams.audio.configuration.size());
}

} // namespace

QString flvVideoConfigurationFault(quint32 codec, const uchar* record, qsizetype size)
{
    switch (codec) {
    case FlvCodecAvc:
    case FlvFourCC::Avc:
        return avcConfigurationFault(record, size);
    case FlvCodecHevcLegacy:
    case FlvFourCC::Hevc:
        return hevcConfigurationFault(record, size);
    case FlvFourCC::Av1:
        return av1ConfigurationFault(record, size);
    case FlvFourCC::Vp9:
        return vpxConfigurationFault(record, size);
    default:
        return {};
    }
}

QString flvAudioConfigurationFault(quint32 codec, const uchar* config, qsizetype size)
{
    switch (codec) {
    case FlvSoundAac:
    case FlvFourCC::Aac:
        return aacConfigurationFault(config, size);
    case FlvFourCC::Opus:
        return opusHeadFault(config, size);
    case FlvFourCC::Flac:
        return flacStreamInfoFault(config, size);
    default:
        return {};
    }
}

FlvStreams probeFlvStreams(FlvFileReader& file, qint64 limit)
{
    FlvStreams streams;
    const uchar* head = file.at(0, qsizetype(std::min<qint64>(FlvHeaderSize, file.size())));
    const auto header =
        head ? parseFlvFileHeader(head, qsizetype(std::min<qint64>(FlvHeaderSize, file.size())))
             : std::nullopt;
    if (!header)
        return streams;
    streams.flv = true;
    streams.dataOffset = header->dataOffset >= FlvHeaderSize ? header->dataOffset : FlvHeaderSize;
    bool videoDone = false;
    bool audioDone = false;
    qint64 pos = streams.dataOffset + FlvPreviousTagSizeSize;
    const qint64 end = std::min(file.size(), pos + limit);
    for (int count = 0; count < TagLimit && pos + FlvTagHeaderSize <= end && !(videoDone && audioDone);
         ++count) {
        const qint64 left = file.size() - pos - FlvTagHeaderSize;
        const uchar* h = file.at(pos, qsizetype(FlvTagHeaderSize + std::clamp<qint64>(left, 0, PeekSize)));
        if (!h)
            break;
        const FlvTagHeader tag = parseFlvTagHeader(h);
        const uchar* body = h + FlvTagHeaderSize;
        const qsizetype peek = qsizetype(std::clamp<qint64>(std::min(left, tag.bodySize), 0, PeekSize));
        const qint64 data = pos + FlvTagHeaderSize;
        if (tag.type == FlvVideoTag && !tag.encrypted() && !videoDone) {
            const auto info = parseFlvVideoTag(body, peek, tag.bodySize);
            if (info && info->packet != FlvVideoInfo::Packet::Command) {
                streams.enhanced = streams.enhanced || info->exHeader || info->codec == FlvCodecHevcLegacy;
                if (!streams.video.present) {
                    streams.video.present = true;
                    streams.video.codec = info->codec;
                }
                if (info->codec == streams.video.codec) {
                    const qsizetype length = qsizetype(std::min(info->dataSize, ConfigurationLimit));
                    const uchar* bytes = length > 0 ? file.at(data + info->dataOffset, length) : nullptr;
                    if (info->packet == FlvVideoInfo::Packet::SequenceStart && bytes) {
                        streams.video.configuration =
                            QByteArray(reinterpret_cast<const char*>(bytes), length);
                        if (const auto config =
                                readVideoConfiguration(info->codec, streams.video.configuration))
                            streams.video.details = *config;
                        if (streams.video.details.width > 0)
                            videoDone = true;
                    } else if (info->packet == FlvVideoInfo::Packet::Frames && info->isKeyframe() && bytes) {
                        // Codecs that keep their picture size in the frames.
                        std::optional<std::pair<int, int>> size;
                        if (info->codec == FlvFourCC::Vp9)
                            size = vp9FrameSize(bytes, length);
                        else if (info->codec == FlvFourCC::Vp8)
                            size = vp8FrameSize(bytes, length);
                        else if (info->codec == FlvFourCC::Av1) {
                            if (const auto sequence = readAv1SequenceHeaderObus(bytes, length))
                                size = std::pair{sequence->width, sequence->height};
                        } else if (!info->exHeader && !flvCodecNeedsSequenceHeader(info->codec)) {
                            const qsizetype first = qsizetype(std::min<qint64>(tag.bodySize, 64));
                            if (const uchar* start = file.at(data, first))
                                size = flvVideoSize(start, first);
                        }
                        if (size && streams.video.details.width == 0) {
                            streams.video.details.width = size->first;
                            streams.video.details.height = size->second;
                        }
                        const bool configured =
                            !videoNeedsConfiguration(info->codec) || !streams.video.configuration.isEmpty();
                        videoDone = configured && streams.video.details.width > 0;
                    }
                }
            }
        } else if (tag.type == FlvAudioTag && !tag.encrypted() && !audioDone) {
            const auto info = parseFlvAudioTag(body, peek, tag.bodySize);
            if (info) {
                streams.enhanced = streams.enhanced || info->exHeader;
                if (!streams.audio.present) {
                    streams.audio.present = true;
                    streams.audio.codec = info->codec;
                    streams.audio.flags = info->flags;
                    if (!info->exHeader) {
                        streams.audio.details.sampleRate = info->flagsRate();
                        streams.audio.details.sampleSize = info->flagsSampleSize();
                        streams.audio.details.channels = info->flagsStereo() ? 2 : 1;
                    }
                }
                if (info->codec == streams.audio.codec) {
                    const qsizetype length = qsizetype(std::min<qint64>(info->dataSize, 256));
                    const uchar* bytes = length > 0 ? file.at(data + info->dataOffset, length) : nullptr;
                    if (info->packet == FlvAudioInfo::Packet::SequenceStart && bytes &&
                        audioNeedsConfiguration(info->codec)) {
                        streams.audio.configuration =
                            QByteArray(reinterpret_cast<const char*>(bytes), length);
                        if (const auto config =
                                readAudioConfiguration(info->codec, streams.audio.configuration)) {
                            if (config->sampleRate > 0)
                                streams.audio.details.sampleRate = config->sampleRate;
                            if (config->channels > 0)
                                streams.audio.details.channels = config->channels;
                            streams.audio.details.sampleSize = config->sampleSize;
                            streams.audio.details.objectType = config->objectType;
                        }
                        audioDone = true;
                    } else if (info->packet == FlvAudioInfo::Packet::Frames) {
                        if (bytes && (info->codec == FlvFourCC::Ac3 || info->codec == FlvFourCC::Eac3 ||
                                      info->codec == FlvFourCC::Mp3)) {
                            const auto config = info->codec == FlvFourCC::Mp3
                                                    ? readMpegAudioHeader(bytes, length)
                                                    : readAc3Header(bytes, length);
                            if (config)
                                streams.audio.details = *config;
                        }
                        audioDone = !audioNeedsConfiguration(info->codec);
                    }
                }
            }
        }
        pos += tag.size() + FlvPreviousTagSizeSize;
    }
    findFaults(streams);
    return streams;
}

FlvStreams probeFlvStreams(const QString& path, qint64 limit)
{
    FlvFileReader file(path, 64 * 1024);
    if (!file.isOpen())
        return {};
    return probeFlvStreams(file, limit);
}

} // namespace tavimo
