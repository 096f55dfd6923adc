#include "FlvStreamMux.h"

#include "CodecConfig.h"
#include "FlvAvCodecs.h"
#include "FlvFormat.h"
#include "FlvTag.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace tavimo {

namespace {

// Bytes kept behind the read position for the demuxer's look back (its seeks to a cluster it has
// read past, as when it lands a precise start inside the first picture group).
constexpr qint64 KeepBehind = 16 * 1024 * 1024;
// A live stream's demuxer never goes back that far (nothing already played is kept): what it holds
// stays small however long it plays.
constexpr qint64 LiveKeepBehind = 1024 * 1024;
// How long the first tags are read to find every track: what a recorder writes within the first
// second, whichever comes later.
constexpr qint64 ProbeSpanMs = 1000;
constexpr int ProbeTagLimit = 600;
constexpr int AvioBufferSize = 64 * 1024;

using VideoPacket = FlvVideoInfo::Packet;
using AudioPacket = FlvAudioInfo::Packet;

// One FLV track as the first tags describe it, and its Matroska stream.
struct Track
{
    int type = 0; // FlvVideoTag or FlvAudioTag
    int id = 0;   // the multitrack track id; 0 for a plain body
    quint32 codec = 0;
    int flags = 0;
    QByteArray configuration;
    QByteArray firstFrame; // the first frame's bytes, for what only the frames say
    QByteArray firstBody;  // the whole body of the first frame's tag (the legacy codecs' sizes)
    int stream = -1;       // the Matroska stream; -1 when left out
    int nalLengthSize = 0;
    QByteArray pendingParameterSets;
    qint64 lastDts = AV_NOPTS_VALUE;
};

class StreamMux final : public FlvByteStream
{
public:
    StreamMux(std::unique_ptr<FlvTagSource> source, const FlvStreamMuxOptions& options)
        : m_source(std::move(source)), m_options(options)
    {}

    ~StreamMux() override
    {
        if (m_context) {
            if (m_headerWritten)
                av_write_trailer(m_context);
            avformat_free_context(m_context);
        }
        if (m_io) {
            av_freep(&m_io->buffer);
            avio_context_free(&m_io);
        }
        av_packet_free(&m_packet);
    }

    qint64 read(char* out, qint64 size) override
    {
        if (!m_started && !start())
            return -1;
        while (available() == 0) {
            if (m_failed)
                return -1;
            if (m_ended)
                return 0;
            produce();
        }
        const qint64 n = std::min(size, available());
        std::memcpy(out, m_out.constData() + (m_pos - m_outStart), size_t(n));
        m_pos += n;
        trim();
        return n;
    }

    qint64 seek(qint64 pos) override
    {
        if (!m_started && !start())
            return -1;
        if (pos < m_outStart)
            return -1;
        while (m_outStart + m_out.size() < pos && !m_ended && !m_failed)
            produce();
        if (pos > m_outStart + m_out.size())
            return -1;
        m_pos = pos;
        trim();
        return pos;
    }

    void cancel() override
    {
        m_cancelled = true;
        m_source->cancel();
    }

    QString error() const override { return m_error; }
    QStringList tracks() const override { return m_trackNames; }

private:
    qint64 available() const { return m_outStart + m_out.size() - m_pos; }

    void trim()
    {
        const qint64 behind = m_pos - m_outStart;
        const qint64 keep = m_options.live && !m_options.growing ? LiveKeepBehind : KeepBehind;
        if (behind > 2 * keep) {
            const qint64 drop = behind - keep;
            m_out.remove(0, qsizetype(drop));
            m_outStart += drop;
        }
    }

    static int write(void* opaque, uint8_t* bytes, int size)
    {
        static_cast<StreamMux*>(opaque)->m_out.append(reinterpret_cast<const char*>(bytes), size);
        return size;
    }

    bool fail(const QString& why)
    {
        if (m_error.isEmpty())
            m_error = why;
        m_failed = true;
        return false;
    }

    // Reads the first tags, sets up a stream for each track and writes the header.
    bool start()
    {
        m_started = true;
        m_packet = av_packet_alloc();
        if (!m_packet)
            return fail(QStringLiteral("Out of memory."));
        qint64 firstMs = -1;
        while (int(m_queued.size()) < ProbeTagLimit) {
            if (m_cancelled)
                return fail(QStringLiteral("Cancelled."));
            if (m_options.live && !m_queued.empty() && allDescribed() && !m_source->ready())
                break;
            std::optional<FlvSourceTag> tag = m_source->next();
            if (!tag)
                break;
            if (tag->type == FlvVideoTag || tag->type == FlvAudioTag) {
                describe(*tag);
                if (firstMs < 0)
                    firstMs = tag->timestamp;
            }
            m_queued.push_back(std::move(*tag));
            // Both kinds described: recorders write every track's first packets together. Else
            // up to the probe's span, for a stream that has one kind only.
            if (allDescribed() && (hasBothKinds() || m_queued.back().timestamp - firstMs > ProbeSpanMs))
                break;
        }
        if (m_tracks.empty())
            return fail(m_source->error().isEmpty() ? QStringLiteral("The stream has no video or sound.")
                                                    : m_source->error());
        if (avformat_alloc_output_context2(&m_context, nullptr, "matroska", nullptr) < 0 || !m_context)
            return fail(QStringLiteral("No Matroska muxer."));
        for (auto& [key, track] : m_tracks)
            addStream(track);
        if (m_context->nb_streams == 0)
            return fail(QStringLiteral("Nothing here decodes the stream's codecs."));
        auto* buffer = static_cast<unsigned char*>(av_malloc(AvioBufferSize));
        m_io = buffer
                   ? avio_alloc_context(buffer, AvioBufferSize, 1, this, nullptr, &StreamMux::write, nullptr)
                   : nullptr;
        if (!m_io) {
            av_free(buffer);
            return fail(QStringLiteral("Out of memory."));
        }
        m_io->seekable = 0;
        m_context->pb = m_io;
        if (m_options.durationSeconds > 0)
            m_context->duration = int64_t(m_options.durationSeconds * AV_TIME_BASE);
        AVDictionary* muxerOptions = nullptr;
        if (m_options.live) {
            // Short clusters: a picture reaches the player a fraction of a second after it came.
            av_dict_set(&muxerOptions, "live", "1", 0);
            av_dict_set(&muxerOptions, "cluster_time_limit", "200", 0);
        }
        const int error = avformat_write_header(m_context, &muxerOptions);
        av_dict_free(&muxerOptions);
        if (error < 0)
            return fail(QStringLiteral("The Matroska header cannot be written."));
        m_headerWritten = true;
        avio_flush(m_io);
        if (m_options.cueAtStart && (!m_options.live || m_options.growing))
            writeFirstCue();
        return true;
    }

    // Appends EBML `id` (its bytes as written) with `payload` to `out`; sizes in 8 bytes.
    static void ebml(QByteArray& out, quint32 id, const QByteArray& payload)
    {
        for (int shift = 24; shift >= 0; shift -= 8) {
            if ((id >> shift) || shift == 0)
                out.append(char((id >> shift) & 0xFF));
        }
        out.append(char(0x01));
        for (int shift = 48; shift >= 0; shift -= 8)
            out.append(char((quint64(payload.size()) >> shift) & 0xFF));
        out.append(payload);
    }

    static QByteArray ebmlUnsigned(quint64 value)
    {
        QByteArray bytes;
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes.append(char((value >> shift) & 0xFF));
        return bytes;
    }

    // A Cues element with one point: the first keyframe, at the first cluster, between the header
    // and that cluster. libmpv's Matroska demuxer, asked for a precise start later in the stream
    // (a restart a little before the target), then starts decoding at the first cluster at once,
    // instead of reading on to the next keyframe past the target to find out that there is none
    // before it and coming back.
    void writeFirstCue()
    {
        int track = -1;
        qint64 cueMs = -1;
        for (const FlvSourceTag& tag : m_queued) {
            if (tag.type != FlvVideoTag)
                continue;
            for (const FlvTrackPacket& packet : flvTrackPackets(tag.type, tag.body)) {
                const auto found = m_tracks.find({tag.type, packet.trackId});
                if (found == m_tracks.end() || found->second.stream < 0 || !packet.keyframe ||
                    packet.packet != int(VideoPacket::Frames))
                    continue;
                track = found->second.stream + 1; // the muxer numbers its tracks from 1
                cueMs = std::max<qint64>(0, tag.timestamp - m_options.originMs +
                                                std::max(0, packet.compositionTime));
                break;
            }
            if (track > 0)
                break;
        }
        // Where the segment's data starts: after the EBML header and the segment's ID and size.
        const auto* p = reinterpret_cast<const uchar*>(m_out.constData());
        const qsizetype size = m_out.size();
        auto vintLength = [](uchar first) {
            int length = 1;
            while (length <= 8 && !(first & (0x80 >> (length - 1))))
                ++length;
            return length;
        };
        if (track < 0 || size < 12 || p[0] != 0x1A)
            return;
        qsizetype at = 4;
        const int headerSizeLength = vintLength(p[at]);
        quint64 headerSize = p[at] & (0xFF >> headerSizeLength);
        for (int i = 1; i < headerSizeLength && at + i < size; ++i)
            headerSize = (headerSize << 8) | p[at + i];
        at += headerSizeLength + qsizetype(headerSize);
        if (at + 5 > size || p[at] != 0x18)
            return;
        at += 4;
        const qsizetype segmentData = at + vintLength(p[at]);
        QByteArray positions;
        ebml(positions, 0xF7, ebmlUnsigned(quint64(track)));
        QByteArray point;
        ebml(point, 0xB3, ebmlUnsigned(quint64(cueMs)));
        QByteArray cues;
        // The cluster's position counts from the segment's data and comes after the Cues, whose
        // size does not depend on it (fixed-width numbers).
        QByteArray trial = positions;
        ebml(trial, 0xF1, ebmlUnsigned(0));
        QByteArray trialPoint = point;
        ebml(trialPoint, 0xB7, trial);
        QByteArray trialCues;
        ebml(trialCues, 0xBB, trialPoint);
        QByteArray trialWhole;
        ebml(trialWhole, 0x1C53BB6B, trialCues);
        const quint64 cluster = quint64(size + trialWhole.size() - segmentData);
        ebml(positions, 0xF1, ebmlUnsigned(cluster));
        ebml(point, 0xB7, positions);
        ebml(cues, 0xBB, point);
        QByteArray whole;
        ebml(whole, 0x1C53BB6B, cues);
        m_out.append(whole);
    }

    // A stream that ended before its first frame (its configurations only) leaves the muxer with
    // the header alone. A Matroska without a Cluster is one libavformat does not open: at the end
    // of the segment it looks for the first Cluster again from the start and reads the header's
    // own elements out of step, as masters that overrun the SeekHead and the Tags. One empty
    // Cluster, a timestamp and no blocks, makes it a whole file of tracks with nothing to play.
    void writeEmptyCluster()
    {
        QByteArray timestamp;
        ebml(timestamp, 0xE7, ebmlUnsigned(0));
        ebml(m_out, 0x1F43B675, timestamp);
    }

    bool hasBothKinds() const
    {
        bool kinds[2] = {false, false};
        for (const auto& [key, track] : m_tracks)
            kinds[track.type == FlvVideoTag ? 0 : 1] = true;
        return kinds[0] && kinds[1];
    }

    bool allDescribed() const
    {
        if (m_tracks.empty())
            return false;
        for (const auto& [key, track] : m_tracks) {
            if (track.firstFrame.isEmpty())
                return false;
        }
        return true;
    }

    // Notes what a tag tells of its tracks during the first read.
    void describe(const FlvSourceTag& tag)
    {
        for (const FlvTrackPacket& packet : flvTrackPackets(tag.type, tag.body)) {
            const bool video = tag.type == FlvVideoTag;
            if (video &&
                (packet.packet == int(VideoPacket::Command) || packet.packet == int(VideoPacket::Metadata)))
                continue;
            Track& track = m_tracks[{tag.type, packet.trackId}];
            if (track.type == 0) {
                track.type = tag.type;
                track.id = packet.trackId;
                track.codec = packet.codec;
                track.flags = packet.flags;
            }
            if (packet.codec != track.codec || packet.dataSize <= 0)
                continue;
            const QByteArray data = tag.body.mid(qsizetype(packet.dataOffset), qsizetype(packet.dataSize));
            const int sequenceStart =
                video ? int(VideoPacket::SequenceStart) : int(AudioPacket::SequenceStart);
            const int frames = video ? int(VideoPacket::Frames) : int(AudioPacket::Frames);
            if (packet.packet == sequenceStart && track.configuration.isEmpty())
                track.configuration = data;
            else if (packet.packet == frames && track.firstFrame.isEmpty()) {
                track.firstFrame = data;
                track.firstBody = tag.body;
            }
        }
    }

    void addStream(Track& track)
    {
        const bool video = track.type == FlvVideoTag;
        const AVCodecID id =
            video ? flvVideoAvCodecId(track.codec) : flvAudioAvCodecId(track.codec, track.flags);
        // A track nothing here decodes is left out; the player names the video's codec itself.
        if (id == AV_CODEC_ID_NONE || !avcodec_find_decoder(id))
            return;
        AVStream* stream = avformat_new_stream(m_context, nullptr);
        if (!stream)
            return;
        AVCodecParameters* parameters = stream->codecpar;
        parameters->codec_id = id;
        const auto* record = reinterpret_cast<const uchar*>(track.configuration.constData());
        const auto* frame = reinterpret_cast<const uchar*>(track.firstFrame.constData());
        if (video) {
            parameters->codec_type = AVMEDIA_TYPE_VIDEO;
            std::optional<VideoConfig> config;
            if (flvIsAvc(track.codec))
                config = readAvcConfiguration(record, track.configuration.size());
            else if (flvIsHevc(track.codec))
                config = readHevcConfiguration(record, track.configuration.size());
            else if (track.codec == FlvFourCC::Av1)
                config = readAv1Configuration(record, track.configuration.size());
            if (config) {
                parameters->width = config->width;
                parameters->height = config->height;
                track.nalLengthSize = config->nalLengthSize;
                if (config->frameRate > 0)
                    stream->avg_frame_rate = av_d2q(config->frameRate, 100000);
            }
            std::optional<std::pair<int, int>> size;
            if (track.codec == FlvFourCC::Vp9)
                size = vp9FrameSize(frame, track.firstFrame.size());
            else if (track.codec == FlvFourCC::Vp8)
                size = vp8FrameSize(frame, track.firstFrame.size());
            else if (!flvIsAvc(track.codec) && !flvIsHevc(track.codec) && track.codec < 16)
                // Sorenson H.263, screen video and VP6 tell their size in their key frames only.
                size = flvVideoSize(reinterpret_cast<const uchar*>(track.firstBody.constData()),
                                    track.firstBody.size());
            if (size) {
                parameters->width = size->first;
                parameters->height = size->second;
            }
            // AVC, HEVC and AV1 decoders take the FLV's configuration record as it is; VP8 and VP9
            // need none.
            if (id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC || id == AV_CODEC_ID_AV1)
                setFlvExtradata(parameters, track.configuration);
            if (id == AV_CODEC_ID_VP9)
                parameters->format = flvVp9PixelFormat(track.configuration);
            if (flvIsVp6(track.codec))
                setFlvExtradata(parameters, track.firstFrame.left(1));
            m_trackNames << flvVideoCodecName(track.codec);
        } else {
            parameters->codec_type = AVMEDIA_TYPE_AUDIO;
            std::optional<AudioConfig> config;
            if (track.codec == FlvSoundAac || track.codec == FlvFourCC::Aac)
                config = readAacAudioSpecificConfig(record, track.configuration.size());
            else if (track.codec == FlvFourCC::Opus)
                config = readOpusHead(record, track.configuration.size());
            else if (track.codec == FlvFourCC::Flac)
                config = readFlacStreamInfo(record, track.configuration.size());
            else if (id == AV_CODEC_ID_MP3)
                config = readMpegAudioHeader(frame, track.firstFrame.size());
            else if (id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_EAC3)
                config = readAc3Header(frame, track.firstFrame.size());
            FlvAudioInfo legacy;
            legacy.flags = track.flags;
            int rate = config && config->sampleRate > 0 ? config->sampleRate : legacy.flagsRate();
            int channels = config && config->channels > 0 ? config->channels : (legacy.flagsStereo() ? 2 : 1);
            if (track.codec == FlvSoundNellymoser16k)
                rate = 16000;
            else if (track.codec == FlvSoundNellymoser8k || track.codec == FlvSoundMp3_8k)
                rate = 8000;
            parameters->sample_rate = rate;
            av_channel_layout_default(&parameters->ch_layout, std::max(channels, 1));
            if (id == AV_CODEC_ID_PCM_S16LE || id == AV_CODEC_ID_PCM_U8) {
                parameters->bits_per_coded_sample = id == AV_CODEC_ID_PCM_U8 ? 8 : 16;
                parameters->block_align = parameters->bits_per_coded_sample / 8 * std::max(channels, 1);
            }
            QByteArray extradata = track.configuration;
            // Decoders and muxers take FLAC's STREAMINFO bare, without "fLaC" and its block header.
            if (id == AV_CODEC_ID_FLAC && extradata.startsWith("fLaC") && extradata.size() >= 8)
                extradata = extradata.mid(8, 34);
            setFlvExtradata(parameters, extradata);
            if (id == AV_CODEC_ID_AAC)
                parameters->frame_size = 1024;
            m_trackNames << flvAudioCodecName(track.codec);
        }
        stream->time_base = AVRational{1, 1000};
        track.stream = stream->index;
    }

    // Muxes the next tag (the queued ones first); at the source's end, ends the stream.
    void produce()
    {
        if (m_cancelled) {
            fail(QStringLiteral("Cancelled."));
            return;
        }
        std::optional<FlvSourceTag> tag;
        if (!m_queued.empty()) {
            tag = std::move(m_queued.front());
            m_queued.pop_front();
        } else {
            if (m_options.live && !m_source->ready()) {
                // Hand on what is muxed before waiting: the open cluster ends here.
                av_write_frame(m_context, nullptr);
                avio_flush(m_io);
                if (available() > 0)
                    return;
            }
            tag = m_source->next();
        }
        if (!tag) {
            if (m_cancelled) {
                fail(QStringLiteral("Cancelled."));
                return;
            }
            av_write_trailer(m_context);
            m_headerWritten = false;
            avio_flush(m_io);
            if (m_framesMuxed == 0)
                writeEmptyCluster();
            m_ended = true;
            return;
        }
        if (tag->type == FlvVideoTag || tag->type == FlvAudioTag)
            mux(*tag);
        avio_flush(m_io);
    }

    void mux(const FlvSourceTag& tag)
    {
        const bool video = tag.type == FlvVideoTag;
        for (const FlvTrackPacket& packet : flvTrackPackets(tag.type, tag.body)) {
            auto found = m_tracks.find({tag.type, packet.trackId});
            if (found == m_tracks.end() || found->second.stream < 0 || packet.codec != found->second.codec ||
                packet.dataSize <= 0)
                continue;
            Track& track = found->second;
            const QByteArray data = tag.body.mid(qsizetype(packet.dataOffset), qsizetype(packet.dataSize));
            if (video && packet.packet == int(VideoPacket::SequenceStart)) {
                newConfiguration(track, data);
                continue;
            }
            if (packet.packet != (video ? int(VideoPacket::Frames) : int(AudioPacket::Frames)))
                continue;
            const qsizetype skip = video && flvIsVp6(track.codec) ? 1 : 0;
            const QByteArray prefix = std::exchange(track.pendingParameterSets, {});
            if (av_new_packet(m_packet, int(prefix.size() + data.size() - skip)) < 0)
                continue;
            std::memcpy(m_packet->data, prefix.constData(), size_t(prefix.size()));
            std::memcpy(m_packet->data + prefix.size(), data.constData() + skip, size_t(data.size() - skip));
            qint64 dts = tag.timestamp - m_options.originMs;
            qint64 pts = std::max(dts, dts + packet.compositionTime);
            // The muxer wants rising decode times, however the file's timestamps went.
            if (track.lastDts != AV_NOPTS_VALUE && dts <= track.lastDts) {
                dts = track.lastDts + 1;
                pts = std::max(pts, dts);
            }
            track.lastDts = dts;
            m_packet->dts = dts;
            m_packet->pts = pts;
            m_packet->stream_index = track.stream;
            if (!video || packet.keyframe)
                m_packet->flags |= AV_PKT_FLAG_KEY;
            // The FLV is in time order already: written as it comes, without the interleaving queue
            // that would hold a packet back until every track has one.
            if (av_write_frame(m_context, m_packet) >= 0)
                ++m_framesMuxed;
            av_packet_unref(m_packet);
        }
    }

    // A later AVC or HEVC configuration that differs: its parameter sets go in front of the next
    // frame, where a decoder that keeps the first configuration finds them.
    void newConfiguration(Track& track, const QByteArray& record)
    {
        const bool hevc = flvIsHevc(track.codec);
        if ((!hevc && !flvIsAvc(track.codec)) || record == track.configuration || track.nalLengthSize == 0)
            return;
        track.configuration = record;
        track.pendingParameterSets = parameterSetsAsNalUnits(
            reinterpret_cast<const uchar*>(record.constData()), record.size(), hevc, track.nalLengthSize);
    }

    std::unique_ptr<FlvTagSource> m_source;
    FlvStreamMuxOptions m_options;
    std::map<std::pair<int, int>, Track> m_tracks;
    std::deque<FlvSourceTag> m_queued;
    QStringList m_trackNames;
    AVFormatContext* m_context = nullptr;
    AVIOContext* m_io = nullptr;
    AVPacket* m_packet = nullptr;
    QByteArray m_out;      // muxed bytes from m_outStart on
    qint64 m_outStart = 0; // the stream offset of m_out's first byte
    qint64 m_pos = 0;      // the read position
    qint64 m_framesMuxed = 0;
    bool m_started = false;
    bool m_headerWritten = false;
    bool m_ended = false;
    bool m_failed = false;
    std::atomic<bool> m_cancelled{false};
    QString m_error;
};

} // namespace

std::unique_ptr<FlvByteStream> openFlvStreamMux(std::unique_ptr<FlvTagSource> source,
                                                const FlvStreamMuxOptions& options)
{
    if (!source)
        return nullptr;
    return std::make_unique<StreamMux>(std::move(source), options);
}

} // namespace tavimo
