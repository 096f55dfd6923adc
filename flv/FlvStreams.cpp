/*
 * Walks the first tags of an FLV and gathers, for each track id, the codec, the decoder
 * configuration and what that record or an early frame says about picture or sound. The probe loop
 * parses a media tag into track infos, finds or adds the track's entry, and hands the info to
 * takeVideo or takeAudio until they report the track described. Those reports sit in bool lists
 * that run parallel to the track lists and decide when reading stops. The first track of each kind
 * is then copied out, and its record is checked for faults last.
 */
#include "FlvStreams.h"

#include "FlvFileReader.h"
#include "FlvReader.h"
#include "FlvTag.h"

namespace tavimo {

namespace {

// Caps how much of a video track's data is fetched, 65536 bytes; a longer record is kept cut to
// that length.
constexpr qint64 ConfigurationLimit = 1 << 16;
constexpr qint64 PeekSize = 32;
// Counts tags of all types, so script and encrypted tags use it up too.
constexpr int TagLimit = 4096;
// The most of a multitrack body that is read to walk its tracks.
constexpr qint64 MultitrackBodyLimit = 4 << 20;
// Media tags read on in a multitrack file after every track seen so far is described.
constexpr int MultitrackGrace = 64;

// AV1 is added here because flvCodecNeedsSequenceHeader leaves it out: an AV1 track whose size
// came from a key frame still stays open until its record arrives.
bool videoNeedsConfiguration(quint32 codec)
{
    return flvCodecNeedsSequenceHeader(codec) || codec == FlvFourCC::Av1;
}

// For codecs outside this list the first packet of frames is enough to call the track described.
bool audioNeedsConfiguration(quint32 codec)
{
    return codec == FlvSoundAac || codec == FlvFourCC::Aac || codec == FlvFourCC::Opus ||
           codec == FlvFourCC::Flac;
}

// A codec's legacy id and its FourCC lead to the same reader, since the record's layout does not
// depend on how the tag names the codec.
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
    // An empty record means none was seen. It is skipped so that a missing configuration is not
    // reported as a faulty one.
    if (!streams.video.configuration.isEmpty())
        streams.video.fault = flvVideoConfigurationFault(
            streams.video.codec, bytes(streams.video.configuration), streams.video.configuration.size());
    if (!streams.audio.configuration.isEmpty())
        streams.audio.fault = flvAudioConfigurationFault(
            streams.audio.codec, bytes(streams.audio.configuration), streams.audio.configuration.size());
}

// The bytes of one tag's body, read where they are needed: for a multitrack packet from a copy of
// the whole body (its track headers lie all through it), else from the file.
class BodyBytes final
{
public:
    // Reads nothing yet. It holds a reference to the reader, so it must not outlive it; the probe
    // makes one for each media tag.
    BodyBytes(FlvFileReader& file, qint64 offset, qint64 size) : m_file(file), m_offset(offset), m_size(size)
    {}

    // Copies the body (at most MultitrackBodyLimit bytes of it); false when the file ends first.
    bool copy()
    {
        // Of a body over 4 MiB just the first 4 MiB are copied, and at() then gives nullptr for
        // anything beyond them.
        const qsizetype length = qsizetype(std::min(m_size, MultitrackBodyLimit));
        m_copy.resize(length);
        // After a failed read the copy is emptied, which makes at() go back to reading from the
        // file.
        if (!m_file.read(m_offset, length, reinterpret_cast<uchar*>(m_copy.data())))
            m_copy.clear();
        return !m_copy.isEmpty();
    }
    const uchar* data() const { return reinterpret_cast<const uchar*>(m_copy.constData()); }
    qsizetype copied() const { return m_copy.size(); }

    // `length` bytes at `offset` of the body; nullptr when they are not there.
    const uchar* at(qint64 offset, qsizetype length)
    {
        // Offsets count from the start of the body in both cases, so callers need not know which
        // source answers. With a copy, a range that lies even partly outside it gives nullptr, not
        // a shorter range.
        if (m_copy.isEmpty())
            return m_file.at(m_offset + offset, length);
        return offset >= 0 && offset + length <= m_copy.size() ? data() + offset : nullptr;
    }

private:
    FlvFileReader& m_file;
    qint64 m_offset;
    qint64 m_size;
    QByteArray m_copy;
};

// Takes what one track of a video tag says; true once the track is described.
bool takeVideo(FlvStreams::Video& track, const FlvVideoInfo& info, BodyBytes& body, qint64 bodySize)
{
    // A track stays bound to the codec of the packet that created it; packets of another codec
    // under the same id are passed over.
    if (info.codec != track.codec)
        return false;
    const qsizetype length = qsizetype(std::min(info.dataSize, ConfigurationLimit));
    // Null both for empty data and for data that cannot be reached, so every use below tests it
    // first.
    const uchar* bytes = length > 0 ? body.at(info.dataOffset, length) : nullptr;
    if (info.packet == FlvVideoInfo::Packet::SequenceStart && bytes) {
        track.configuration = QByteArray(reinterpret_cast<const char*>(bytes), length);
        // The raw record is kept even when it cannot be read, so that findFaults can say why.
        if (const auto config = readVideoConfiguration(info.codec, track.configuration))
            track.details = *config;
        // A record that gives no picture size leaves the track open, and a later key frame can
        // still supply it.
        return track.details.width > 0;
    }
    if (info.packet != FlvVideoInfo::Packet::Frames || !info.isKeyframe() || !bytes)
        return false;
    // Codecs that keep their picture size in the frames.
    std::optional<std::pair<int, int>> size;
    if (info.codec == FlvFourCC::Vp9)
        size = vp9FrameSize(bytes, length);
    else if (info.codec == FlvFourCC::Vp8)
        size = vp8FrameSize(bytes, length);
    else if (info.codec == FlvFourCC::Av1) {
        // An AV1 key frame may carry its own sequence header, which holds the size.
        if (const auto sequence = readAv1SequenceHeaderObus(bytes, length))
            size = std::pair{sequence->width, sequence->height};
    } else if (!info.exHeader && !flvCodecNeedsSequenceHeader(info.codec)) {
        // flvVideoSize gets the body from its very first byte, not from dataOffset, so the tag's
        // own header byte is included.
        const qsizetype first = qsizetype(std::min<qint64>(bodySize, 64));
        if (const uchar* start = body.at(0, first))
            size = flvVideoSize(start, first);
    }
    // A size from the configuration wins; the frame's size just fills a gap.
    if (size && track.details.width == 0) {
        track.details.width = size->first;
        track.details.height = size->second;
    }
    // A VP9 key frame that shows 1280x720 completes its track at once. An AV1 key frame with the
    // same size does not until a configuration has been stored.
    const bool configured = !videoNeedsConfiguration(info.codec) || !track.configuration.isEmpty();
    return configured && track.details.width > 0;
}

// The same for one track of an audio tag.
bool takeAudio(FlvStreams::Audio& track, const FlvAudioInfo& info, BodyBytes& body)
{
    if (info.codec != track.codec)
        return false;
    const qsizetype length = qsizetype(std::min<qint64>(info.dataSize, 256));
    const uchar* bytes = length > 0 ? body.at(info.dataOffset, length) : nullptr;
    // A sequence start for a codec without a configuration falls through to the packet test below
    // and returns false.
    if (info.packet == FlvAudioInfo::Packet::SequenceStart && bytes && audioNeedsConfiguration(info.codec)) {
        track.configuration = QByteArray(reinterpret_cast<const char*>(bytes), length);
        if (const auto config = readAudioConfiguration(info.codec, track.configuration)) {
            // Zero means the record does not tell, so the rate or channel count taken from the
            // legacy flags stays.
            if (config->sampleRate > 0)
                track.details.sampleRate = config->sampleRate;
            if (config->channels > 0)
                track.details.channels = config->channels;
            track.details.sampleSize = config->sampleSize;
            track.details.objectType = config->objectType;
        }
        // Done even when the record could not be read, unlike video, which goes on waiting for a
        // picture size.
        return true;
    }
    if (info.packet != FlvAudioInfo::Packet::Frames)
        return false;
    // These codecs have no configuration here, and an Enhanced header has no rate or channel bits,
    // so the frame's own header is the source.
    if (bytes &&
        (info.codec == FlvFourCC::Ac3 || info.codec == FlvFourCC::Eac3 || info.codec == FlvFourCC::Mp3)) {
        const auto config =
            info.codec == FlvFourCC::Mp3 ? readMpegAudioHeader(bytes, length) : readAc3Header(bytes, length);
        if (config)
            track.details = *config;
    }
    return !audioNeedsConfiguration(info.codec);
}

// The entry of `trackId` in `tracks`, or -1.
template <typename Track> qsizetype trackIndex(const QList<Track>& tracks, int trackId)
{
    for (qsizetype i = 0; i < tracks.size(); ++i)
        if (tracks.at(i).trackId == trackId)
            return i;
    return -1;
}

bool allDone(const QList<bool>& done)
{
    // An empty list counts as not done. A file without audio therefore never meets the finish
    // test, and its probe runs on to the tag count, the byte limit or the end of the tags.
    return !done.isEmpty() && !done.contains(false);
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
    // A file shorter than the header yields fewer bytes, which parseFlvFileHeader refuses; the
    // result then has `flv` false and nothing else filled in.
    const uchar* head = file.at(0, qsizetype(std::min<qint64>(FlvHeaderSize, file.size())));
    const auto header =
        head ? parseFlvFileHeader(head, qsizetype(std::min<qint64>(FlvHeaderSize, file.size())))
             : std::nullopt;
    if (!header)
        return streams;
    streams.flv = true;
    streams.dataOffset = flvUsableDataOffset(*header, file.size());
    QList<bool> videoDone;
    QList<bool> audioDone;
    // Media tags read since every track known so far was described: a multitrack file may bring
    // a track's first packet later than the others'.
    int quiet = 0;
    auto finished = [&] {
        return allDone(videoDone) && allDone(audioDone) && (!streams.multitrack || quiet >= MultitrackGrace);
    };
    FlvTagReader tags(file, streams.dataOffset + FlvPreviousTagSizeSize, PeekSize);
    // The limit counts from the first tag header, not from the start of the file. A tag that
    // starts below it is still handled whole.
    const qint64 end = tags.position() + limit;
    int count = 0;
    for (FlvReadEvent event = tags.next();
         event.goesOn() && count < TagLimit && event.offset < end && !finished(); event = tags.next()) {
        if (!event.isTag())
            continue;
        ++count;
        const FlvTagHeader& tag = event.header;
        if (tag.encrypted() || (tag.type != FlvVideoTag && tag.type != FlvAudioTag))
            continue;
        // Counted before the tag is parsed, so a new track in this same tag sets it back to 0. If
        // media tag 10 completes the last track and nothing new appears, tags 11 to 74 bring it to
        // 64 and reading stops.
        if (allDone(videoDone) && allDone(audioDone))
            ++quiet;
        BodyBytes body(file, event.bodyOffset(), tag.bodySize);
        if (tag.type == FlvVideoTag) {
            auto tracks = parseFlvVideoTracks(event.body, event.bodyBytes, tag.bodySize);
            // The peeked bytes are enough for the first track's header, but later headers may lie
            // beyond them, so the packet is parsed again from a copy. If copying fails, the tracks
            // found in the peek are used.
            if (tracks && tracks->first().multitrack && event.bodyBytes < tag.bodySize && body.copy())
                tracks = parseFlvVideoTracks(body.data(), body.copied(), tag.bodySize);
            for (const FlvVideoInfo& info : tracks ? *tracks : QList<FlvVideoInfo>()) {
                // An Enhanced command frame has no FourCC, so a track created from it would be
                // bound to a codec that was never read.
                if (info.packet == FlvVideoInfo::Packet::Command)
                    continue;
                streams.enhanced = streams.enhanced || info.exHeader || info.codec == FlvCodecHevcLegacy;
                streams.multitrack = streams.multitrack || info.multitrack;
                qsizetype at = trackIndex(streams.videoTracks, info.trackId);
                if (at < 0) {
                    FlvStreams::Video track;
                    track.present = true;
                    track.trackId = info.trackId;
                    track.codec = info.codec;
                    streams.videoTracks.append(track);
                    // Must grow together with videoTracks, because one index serves both lists.
                    videoDone.append(false);
                    at = streams.videoTracks.size() - 1;
                    quiet = 0;
                }
                // A described track is not touched again, so a later sequence header does not
                // replace the stored record.
                if (!videoDone[at])
                    videoDone[at] = takeVideo(streams.videoTracks[at], info, body, tag.bodySize);
            }
        } else {
            auto tracks = parseFlvAudioTracks(event.body, event.bodyBytes, tag.bodySize);
            if (tracks && tracks->first().multitrack && event.bodyBytes < tag.bodySize && body.copy())
                tracks = parseFlvAudioTracks(body.data(), body.copied(), tag.bodySize);
            for (const FlvAudioInfo& info : tracks ? *tracks : QList<FlvAudioInfo>()) {
                streams.enhanced = streams.enhanced || info.exHeader;
                streams.multitrack = streams.multitrack || info.multitrack;
                qsizetype at = trackIndex(streams.audioTracks, info.trackId);
                if (at < 0) {
                    FlvStreams::Audio track;
                    track.present = true;
                    track.trackId = info.trackId;
                    track.codec = info.codec;
                    track.flags = info.flags;
                    // In an Enhanced header these four bits are the packet type, so the flags
                    // describe the sound in legacy tags alone.
                    if (!info.exHeader) {
                        track.details.sampleRate = info.flagsRate();
                        track.details.sampleSize = info.flagsSampleSize();
                        track.details.channels = info.flagsStereo() ? 2 : 1;
                    }
                    streams.audioTracks.append(track);
                    audioDone.append(false);
                    at = streams.audioTracks.size() - 1;
                    quiet = 0;
                }
                if (!audioDone[at])
                    audioDone[at] = takeAudio(streams.audioTracks[at], info, body);
            }
        }
    }
    // The copies are made after the loop, when the entries are complete, and before findFaults,
    // which reads them.
    if (!streams.videoTracks.isEmpty())
        streams.video = streams.videoTracks.first();
    if (!streams.audioTracks.isEmpty())
        streams.audio = streams.audioTracks.first();
    findFaults(streams);
    return streams;
}

FlvStreams probeFlvStreams(const QString& path, qint64 limit)
{
    FlvFileReader file(path, 64 * 1024);
    // A file that cannot be opened gives the same result as one that is not an FLV: `flv` is
    // false.
    if (!file.isOpen())
        return {};
    return probeFlvStreams(file, limit);
}

} // namespace tavimo
