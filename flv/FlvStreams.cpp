#include "FlvStreams.h"

#include "FlvFileReader.h"
#include "FlvReader.h"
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

} // namespace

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
    streams.dataOffset = flvUsableDataOffset(*header, file.size());
    bool videoDone = false;
    bool audioDone = false;
    FlvTagReader tags(file, streams.dataOffset + FlvPreviousTagSizeSize, PeekSize);
    const qint64 end = tags.position() + limit;
    int count = 0;
    for (FlvReadEvent event = tags.next();
         event.goesOn() && count < TagLimit && event.offset < end && !(videoDone && audioDone);
         event = tags.next()) {
        if (!event.isTag())
            continue;
        ++count;
        const FlvTagHeader& tag = event.header;
        const uchar* body = event.body;
        const qsizetype peek = event.bodyBytes;
        const qint64 data = event.bodyOffset();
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
    }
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
