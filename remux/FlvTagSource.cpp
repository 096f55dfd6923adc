#include "FlvTagSource.h"

#include "FlvFileReader.h"
#include "FlvFormat.h"
#include "FlvTag.h"

#include <algorithm>

namespace tavimo {

namespace {

// How far a damaged stretch is searched for the next tag that fits before the source gives up.
constexpr qint64 ResyncLimit = 16 * 1024 * 1024;
// Where bisecting the file's timestamps stops and the walk over the tags takes over.
constexpr qint64 BisectEnough = 256 * 1024;
// Tags a walk back from the end, or to a keyframe, looks at before it gives up.
constexpr int WalkLimit = 100000;

bool isTagType(int type)
{
    return type == FlvAudioTag || type == FlvVideoTag || type == FlvScriptTag;
}

qint64 timestampOf(const FlvTagHeader& header)
{
    return qint64(header.timestamp);
}

// Whether a tag header that fits the chain starts at `pos`: a known type, stream id 0, and the
// PreviousTagSize after its body names it (or the file ends right after its body).
bool tagFitsAt(FlvFileReader& file, qint64 pos, FlvTagHeader* out)
{
    const uchar* h = file.at(pos, qsizetype(FlvTagHeaderSize));
    if (!h)
        return false;
    const FlvTagHeader header = parseFlvTagHeader(h);
    if (!isTagType(header.type) || header.streamId != 0)
        return false;
    const qint64 end = pos + header.size();
    if (end > file.size())
        return false;
    if (end + FlvPreviousTagSizeSize <= file.size()) {
        const uchar* p = file.at(end, qsizetype(FlvPreviousTagSizeSize));
        if (!p || qint64(flvBigEndian(p, 4)) != header.size())
            return false;
    }
    if (out)
        *out = header;
    return true;
}

// The first fitting tag at or after `pos`, within ResyncLimit bytes; -1 when there is none. Bytes
// are looked at a block at a time: only a known type with a zero stream id is checked in full.
qint64 tagAtOrAfter(FlvFileReader& file, qint64 pos, FlvTagHeader* out)
{
    constexpr qsizetype Block = 16 * 1024;
    const qint64 limit = std::min(file.size(), pos + ResyncLimit);
    while (pos + FlvTagHeaderSize <= limit) {
        const qsizetype length = qsizetype(std::min<qint64>(Block + FlvTagHeaderSize, limit - pos));
        const uchar* bytes = file.at(pos, length);
        if (!bytes)
            return -1;
        for (qsizetype i = 0; i + FlvTagHeaderSize <= length; ++i) {
            const uchar* h = bytes + i;
            if (isTagType(h[0] & 0x1F) && h[8] == 0 && h[9] == 0 && h[10] == 0 &&
                tagFitsAt(file, pos + i, out))
                return pos + i;
            if (i + FlvTagHeaderSize == length)
                break;
            // tagFitsAt() may have moved the reader's window.
            bytes = file.at(pos, length);
            if (!bytes)
                return -1;
        }
        pos += length - FlvTagHeaderSize + 1;
    }
    return -1;
}

// The tag before the one at `pos`, by the PreviousTagSize in front of it; -1 at the first tag.
qint64 tagBefore(FlvFileReader& file, qint64 pos, qint64 firstTag, FlvTagHeader* out)
{
    if (pos - FlvPreviousTagSizeSize <= firstTag)
        return -1;
    const uchar* p = file.at(pos - FlvPreviousTagSizeSize, qsizetype(FlvPreviousTagSizeSize));
    if (!p)
        return -1;
    const qint64 previous = pos - FlvPreviousTagSizeSize - qint64(flvBigEndian(p, 4));
    if (previous < firstTag || !tagFitsAt(file, previous, out))
        return -1;
    return previous;
}

// Whether the tag at `pos` is a video keyframe; `presentation` gets its presentation time (the
// timestamp with the composition offset).
bool isVideoKeyframe(FlvFileReader& file, qint64 pos, const FlvTagHeader& header, qint64* presentation)
{
    if (header.type != FlvVideoTag || header.bodySize < 1)
        return false;
    const qsizetype peek = qsizetype(std::min<qint64>(header.bodySize, 32));
    const uchar* body = file.at(pos + FlvTagHeaderSize, peek);
    if (!body)
        return false;
    const auto info = parseFlvVideoTag(body, peek, header.bodySize);
    if (!info || !info->isKeyframe() || !info->hasPicture())
        return false;
    *presentation = timestampOf(header) + std::max(0, info->compositionTime);
    return true;
}

bool isVideoSequenceStart(const uchar* body, qsizetype size, qint64 bodySize)
{
    const auto info = parseFlvVideoTag(body, size, bodySize);
    return info && info->packet == FlvVideoInfo::Packet::SequenceStart;
}

bool isAudioSequenceStart(const uchar* body, qsizetype size, qint64 bodySize)
{
    const auto info = parseFlvAudioTag(body, size, bodySize);
    return info && info->packet == FlvAudioInfo::Packet::SequenceStart;
}

// The offset of the first tag of the FLV in `file`; -1 when it is no FLV.
qint64 firstTagOffset(FlvFileReader& file)
{
    const uchar* h = file.at(0, qsizetype(FlvHeaderSize));
    if (!h)
        return -1;
    const auto header = parseFlvFileHeader(h, FlvHeaderSize);
    if (!header)
        return -1;
    return header->dataOffset + FlvPreviousTagSizeSize;
}

class FileTagSource final : public FlvTagSource
{
public:
    FileTagSource(const QString& path) : m_file(path) {}

    bool open(qint64 offset, QString* error)
    {
        if (!m_file.isOpen()) {
            if (error)
                *error = m_file.errorString();
            return false;
        }
        const qint64 first = firstTagOffset(m_file);
        if (first < 0) {
            if (error)
                *error = QStringLiteral("The file is not an FLV file.");
            return false;
        }
        m_pos = std::max(first, offset);
        if (m_pos > first)
            collectConfigurations(first);
        return true;
    }

    std::optional<FlvSourceTag> next() override
    {
        if (m_cancelled)
            return std::nullopt;
        if (!m_prefix.empty()) {
            FlvSourceTag tag = std::move(m_prefix.front());
            m_prefix.pop_front();
            return tag;
        }
        FlvTagHeader header;
        if (!tagFitsAt(m_file, m_pos, &header)) {
            // Damage: on to the next place a tag fits, as the scanner does.
            const qint64 found = tagAtOrAfter(m_file, m_pos + 1, &header);
            if (found < 0)
                return std::nullopt;
            m_pos = found;
        }
        FlvSourceTag tag;
        tag.type = header.type;
        tag.timestamp = timestampOf(header);
        tag.offset = m_pos;
        tag.body.resize(qsizetype(header.bodySize));
        if (!m_file.read(m_pos + FlvTagHeaderSize, tag.body.size(),
                         reinterpret_cast<uchar*>(tag.body.data())))
            return std::nullopt;
        m_pos += header.size() + FlvPreviousTagSizeSize;
        return tag;
    }

    void cancel() override { m_cancelled = true; }

private:
    // The sequence starts among the file's first tags, stamped with the time of the tag at m_pos.
    void collectConfigurations(qint64 first)
    {
        FlvTagHeader at;
        if (!tagFitsAt(m_file, m_pos, &at))
            return;
        qint64 pos = first;
        FlvTagHeader header;
        for (int tags = 0; tags < 256 && pos < m_pos && tagFitsAt(m_file, pos, &header); ++tags) {
            // Only a sequence start's body is read: its first bytes tell.
            const qsizetype peek = qsizetype(std::min<qint64>(header.bodySize, 32));
            const uchar* first = peek > 0 ? m_file.at(pos + FlvTagHeaderSize, peek) : nullptr;
            const bool configuration =
                first &&
                (header.type == FlvVideoTag
                     ? isVideoSequenceStart(first, peek, header.bodySize)
                     : header.type == FlvAudioTag && isAudioSequenceStart(first, peek, header.bodySize));
            if (configuration && header.bodySize < (1 << 20)) {
                QByteArray body(qsizetype(header.bodySize), Qt::Uninitialized);
                if (m_file.read(pos + FlvTagHeaderSize, body.size(), reinterpret_cast<uchar*>(body.data()))) {
                    const std::vector<FlvTrackPacket> packets = flvTrackPackets(header.type, body);
                    const int sequenceStart = header.type == FlvVideoTag
                                                  ? int(FlvVideoInfo::Packet::SequenceStart)
                                                  : int(FlvAudioInfo::Packet::SequenceStart);
                    if (!packets.empty() && packets.front().packet == sequenceStart)
                        m_prefix.push_back({header.type, timestampOf(at), body, -1});
                }
            }
            pos += header.size() + FlvPreviousTagSizeSize;
        }
    }

    FlvFileReader m_file;
    std::deque<FlvSourceTag> m_prefix;
    qint64 m_pos = 0;
    std::atomic<bool> m_cancelled{false};
};

// The last media tag's timestamp walking back from the PreviousTagSize that ends `bytes`, where
// `bytes` are the last bytes of a file; -1 when the chain does not lead to one.
qint64 lastMediaTimestamp(const uchar* bytes, qint64 size)
{
    qint64 end = size;
    for (int steps = 0; steps < 64 && end >= FlvPreviousTagSizeSize + FlvTagHeaderSize; ++steps) {
        const qint64 tagSize = qint64(flvBigEndian(bytes + end - FlvPreviousTagSizeSize, 4));
        const qint64 start = end - FlvPreviousTagSizeSize - tagSize;
        if (tagSize < FlvTagHeaderSize || start < 0)
            return -1;
        const FlvTagHeader header = parseFlvTagHeader(bytes + start);
        if (header.size() != tagSize || !isTagType(header.type))
            return -1;
        if (header.type != FlvScriptTag && header.bodySize > 0)
            return timestampOf(header);
        end = start;
    }
    return -1;
}

} // namespace

std::unique_ptr<FlvTagSource> openFlvFileTagSource(const QString& path, qint64 offset, QString* error)
{
    auto source = std::make_unique<FileTagSource>(path);
    if (!source->open(offset, error))
        return nullptr;
    return source;
}

void FlvKeyframeIndex::add(qint64 ms, qint64 offset)
{
    std::lock_guard lock(m_mutex);
    if (m_keyframes.empty() || ms > m_keyframes.back().first)
        m_keyframes.emplace_back(ms, offset);
}

std::optional<std::pair<qint64, qint64>> FlvKeyframeIndex::atOrBefore(qint64 ms) const
{
    std::lock_guard lock(m_mutex);
    const auto after =
        std::upper_bound(m_keyframes.begin(), m_keyframes.end(), ms,
                         [](qint64 value, const auto& keyframe) { return value < keyframe.first; });
    if (after == m_keyframes.begin())
        return std::nullopt;
    return *std::prev(after);
}

FlvByteFeed::FlvByteFeed(qint64 limit) : m_limit(limit) {}

FlvByteFeed::FlvByteFeed(qint64 limit, qint64 offset, std::vector<FlvSourceTag> first)
    : m_pendingAt(offset), m_headerDone(true), m_limit(limit), m_first(first.begin(), first.end())
{}

void FlvByteFeed::setIndex(std::shared_ptr<FlvKeyframeIndex> index)
{
    std::lock_guard lock(m_mutex);
    m_index = std::move(index);
}

void FlvByteFeed::push(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    {
        std::lock_guard lock(m_mutex);
        if (m_finished || m_cancelled)
            return;
        m_pending += bytes;
        m_received += bytes.size();
        if (m_head.size() < 64 * 1024)
            m_head += bytes.left(64 * 1024 - m_head.size());
    }
    m_wake.notify_all();
}

void FlvByteFeed::finish(const QString& error)
{
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
        if (m_error.isEmpty())
            m_error = error;
    }
    m_wake.notify_all();
}

bool FlvByteFeed::room() const
{
    std::lock_guard lock(m_mutex);
    return m_pending.size() < m_limit;
}

void FlvByteFeed::setOnRoom(std::function<void()> onRoom)
{
    std::lock_guard lock(m_mutex);
    m_onRoom = std::move(onRoom);
}

void FlvByteFeed::cancel()
{
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
    }
    m_wake.notify_all();
}

QString FlvByteFeed::error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

bool FlvByteFeed::ready() const
{
    std::lock_guard lock(m_mutex);
    if (m_cancelled || m_finished || !m_first.empty())
        return true;
    if (!m_headerDone)
        return false;
    if (m_pending.size() < FlvTagHeaderSize)
        return false;
    const FlvTagHeader header = parseFlvTagHeader(reinterpret_cast<const uchar*>(m_pending.constData()));
    return m_pending.size() >= header.size() + FlvPreviousTagSizeSize;
}

QByteArray FlvByteFeed::head() const
{
    std::lock_guard lock(m_mutex);
    return m_head;
}

qint64 FlvByteFeed::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

std::optional<FlvSourceTag> FlvByteFeed::takeTag()
{
    auto* p = reinterpret_cast<const uchar*>(m_pending.constData());
    if (!m_headerDone) {
        if (m_pending.size() < FlvHeaderSize)
            return std::nullopt;
        const auto header = parseFlvFileHeader(p, FlvHeaderSize);
        if (!header) {
            m_error = QStringLiteral("The stream is not an FLV stream.");
            m_cancelled = true;
            return std::nullopt;
        }
        const qint64 skip = header->dataOffset + FlvPreviousTagSizeSize;
        if (m_pending.size() < skip)
            return std::nullopt;
        m_pending.remove(0, qsizetype(skip));
        m_pendingAt += skip;
        m_headerDone = true;
        p = reinterpret_cast<const uchar*>(m_pending.constData());
    }
    for (;;) {
        if (m_pending.size() < FlvTagHeaderSize)
            return std::nullopt;
        const FlvTagHeader header = parseFlvTagHeader(p);
        if (!isTagType(header.type) || header.streamId != 0) {
            // Damage in the stream: on to the next byte where a tag header could start.
            m_pending.remove(0, 1);
            ++m_pendingAt;
            p = reinterpret_cast<const uchar*>(m_pending.constData());
            continue;
        }
        const qint64 whole = header.size() + FlvPreviousTagSizeSize;
        if (m_pending.size() < whole)
            return std::nullopt;
        FlvSourceTag tag;
        tag.type = header.type;
        tag.timestamp = timestampOf(header);
        tag.offset = m_pendingAt;
        tag.body = m_pending.mid(qsizetype(FlvTagHeaderSize), qsizetype(header.bodySize));
        m_pending.remove(0, qsizetype(whole));
        m_pendingAt += whole;
        if (m_index && tag.type == FlvVideoTag && !tag.body.isEmpty()) {
            const auto* body = reinterpret_cast<const uchar*>(tag.body.constData());
            const auto info =
                parseFlvVideoTag(body, std::min<qsizetype>(tag.body.size(), 32), tag.body.size());
            if (info && info->isKeyframe() && info->hasPicture())
                m_index->add(tag.timestamp + std::max(0, info->compositionTime), tag.offset);
        }
        return tag;
    }
}

std::optional<FlvSourceTag> FlvByteFeed::next()
{
    std::optional<FlvSourceTag> tag;
    std::function<void()> onRoom;
    {
        std::unique_lock lock(m_mutex);
        const bool hadRoom = m_pending.size() < m_limit;
        if (!m_first.empty() && !m_cancelled) {
            FlvSourceTag first = std::move(m_first.front());
            m_first.pop_front();
            return first;
        }
        for (;;) {
            if (m_cancelled)
                return std::nullopt;
            tag = takeTag();
            if (tag || m_cancelled || m_finished)
                break;
            m_wake.wait(lock);
        }
        if (!hadRoom && m_pending.size() < m_limit)
            onRoom = m_onRoom;
    }
    if (onRoom)
        onRoom();
    return tag;
}

std::optional<qint64> flvKeyframeAtOrBefore(const QString& path, qint64 ms, qint64* keyframeMs)
{
    FlvFileReader file(path, 64 * 1024);
    if (!file.isOpen())
        return std::nullopt;
    const qint64 first = firstTagOffset(file);
    if (first < 0)
        return std::nullopt;
    if (keyframeMs)
        *keyframeMs = 0;
    // Bisect the offsets for a tag at or before `ms`.
    qint64 low = first;
    qint64 high = file.size();
    FlvTagHeader header;
    while (high - low > BisectEnough) {
        const qint64 middle = low + (high - low) / 2;
        const qint64 at = tagAtOrAfter(file, middle, &header);
        if (at < 0 || at >= high || timestampOf(header) > ms)
            high = middle;
        else
            low = at;
    }
    qint64 pos = low == first ? first : tagAtOrAfter(file, low, &header);
    if (pos < 0 || !tagFitsAt(file, pos, &header))
        return first;
    // Forward to the last keyframe shown at or before `ms` within the stretch the bisect left.
    // Its presentation time counts: the pictures shown before a keyframe but decoded after it
    // (leading pictures) need the keyframe before.
    qint64 best = -1;
    qint64 bestMs = 0;
    qint64 walk = pos;
    FlvTagHeader walking = header;
    qint64 shown = 0;
    for (int steps = 0; steps < WalkLimit && walk >= 0; ++steps) {
        if (timestampOf(walking) > ms)
            break;
        if (isVideoKeyframe(file, walk, walking, &shown) && shown <= ms) {
            best = walk;
            bestMs = shown;
        }
        const qint64 next = walk + walking.size() + FlvPreviousTagSizeSize;
        if (next + FlvTagHeaderSize > file.size() || !tagFitsAt(file, next, &walking))
            break;
        walk = next;
    }
    // Else back from where the bisect landed.
    for (int steps = 0; best < 0 && steps < WalkLimit; ++steps) {
        if (isVideoKeyframe(file, pos, header, &shown) && shown <= ms) {
            best = pos;
            bestMs = shown;
            break;
        }
        pos = tagBefore(file, pos, first, &header);
        if (pos < 0)
            break;
    }
    if (best < 0)
        return first;
    if (keyframeMs)
        *keyframeMs = bestMs;
    return best;
}

qint64 flvLengthFromTailBytes(const QByteArray& tail, qint64 firstMs)
{
    const qint64 last = lastMediaTimestamp(reinterpret_cast<const uchar*>(tail.constData()), tail.size());
    return last < 0 ? 0 : std::max<qint64>(0, last - firstMs);
}

qint64 flvLengthFromTailMs(const QString& path)
{
    FlvFileReader file(path, 64 * 1024);
    if (!file.isOpen() || file.size() < FlvHeaderSize)
        return 0;
    const qint64 first = firstTagOffset(file);
    if (first < 0)
        return 0;
    // The first media tag's timestamp: the length runs from there.
    qint64 firstMs = -1;
    qint64 pos = first;
    FlvTagHeader header;
    for (int tags = 0; tags < 64 && tagFitsAt(file, pos, &header); ++tags) {
        if (header.type != FlvScriptTag && header.bodySize > 0) {
            firstMs = timestampOf(header);
            break;
        }
        pos += header.size() + FlvPreviousTagSizeSize;
    }
    if (firstMs < 0)
        return 0;
    const qint64 tailSize = std::min<qint64>(file.size() - first, 4 * 1024 * 1024);
    QByteArray tail(qsizetype(tailSize), Qt::Uninitialized);
    if (!file.read(file.size() - tailSize, tail.size(), reinterpret_cast<uchar*>(tail.data())))
        return 0;
    return flvLengthFromTailBytes(tail, firstMs);
}

namespace {

// Skips the ModEx blocks in front of a packet type at `at`; the real packet type, or -1.
int skipModEx(const uchar* p, qint64 size, qint64& at, int packetType, int modEx)
{
    for (int guard = 0; packetType == modEx; ++guard) {
        if (guard > 16 || at >= size)
            return -1;
        qint64 length = qint64(p[at++]) + 1;
        if (length == 256) {
            if (at + 2 > size)
                return -1;
            length = qint64(flvBigEndian(p + at, 2)) + 1;
            at += 2;
        }
        at += length;
        if (at >= size)
            return -1;
        packetType = p[at++] & 0x0F;
    }
    return packetType;
}

} // namespace

std::vector<FlvTrackPacket> flvTrackPackets(int type, const QByteArray& body)
{
    std::vector<FlvTrackPacket> packets;
    const auto* p = reinterpret_cast<const uchar*>(body.constData());
    const qint64 size = body.size();
    if (size < 1 || (type != FlvVideoTag && type != FlvAudioTag))
        return packets;
    const bool video = type == FlvVideoTag;
    // Single-track bodies: as the library reads them.
    if (video) {
        const auto info = parseFlvVideoTag(p, size, size);
        if (!info)
            return packets;
        if (!info->multitrack) {
            packets.push_back({0, info->codec, int(info->packet), info->isKeyframe(), info->compositionTime,
                               0, info->dataOffset, info->dataSize});
            return packets;
        }
    } else {
        const auto info = parseFlvAudioTag(p, size, size);
        if (!info)
            return packets;
        if (!info->multitrack) {
            packets.push_back(
                {0, info->codec, int(info->packet), false, 0, info->flags, info->dataOffset, info->dataSize});
            return packets;
        }
    }
    // A multitrack body: the packet type, the layout and then each track in turn.
    const int frameType = (p[0] >> 4) & 0x07;
    qint64 at = 1;
    const int multitrack = video ? int(FlvVideoPacket::Multitrack) : int(FlvAudioPacket::Multitrack);
    if (skipModEx(p, size, at, p[0] & 0x0F,
                  video ? int(FlvVideoPacket::ModEx) : int(FlvAudioPacket::ModEx)) != multitrack ||
        at >= size)
        return packets;
    const int layout = p[at] >> 4;
    const int packetType = p[at] & 0x0F;
    ++at;
    quint32 codec = 0;
    if (layout != int(FlvMultitrack::ManyTracksManyCodecs)) {
        if (at + 4 > size)
            return packets;
        codec = flvBigEndian(p + at, 4);
        at += 4;
    }
    while (at < size) {
        if (layout == int(FlvMultitrack::ManyTracksManyCodecs)) {
            if (at + 4 > size)
                break;
            codec = flvBigEndian(p + at, 4);
            at += 4;
        }
        if (at + 1 > size)
            break;
        FlvTrackPacket packet;
        packet.trackId = p[at++];
        packet.codec = codec;
        qint64 trackSize = size - at;
        if (layout != int(FlvMultitrack::OneTrack)) {
            if (at + 3 > size)
                break;
            trackSize = qint64(flvBigEndian(p + at, 3));
            at += 3;
            if (trackSize > size - at)
                break; // a track cut short: damage, not a track
        }
        const qint64 end = at + trackSize;
        qint64 data = at;
        if (video) {
            packet.keyframe = frameType == FlvKeyFrame;
            using Packet = FlvVideoInfo::Packet;
            switch (FlvVideoPacket(packetType)) {
            case FlvVideoPacket::SequenceStart:
                packet.packet = int(Packet::SequenceStart);
                break;
            case FlvVideoPacket::CodedFrames:
                packet.packet = int(Packet::Frames);
                if (codec == FlvFourCC::Avc || codec == FlvFourCC::Hevc || codec == FlvFourCC::Vvc) {
                    if (data + 3 > end)
                        return packets;
                    packet.compositionTime = qint32(flvBigEndian(p + data, 3) << 8) >> 8;
                    data += 3;
                }
                break;
            case FlvVideoPacket::CodedFramesX:
                packet.packet = int(Packet::Frames);
                break;
            case FlvVideoPacket::SequenceEnd:
                packet.packet = int(Packet::SequenceEnd);
                break;
            default:
                packet.packet = int(Packet::Other);
                break;
            }
        } else {
            using Packet = FlvAudioInfo::Packet;
            packet.packet = packetType == int(FlvAudioPacket::SequenceStart) ? int(Packet::SequenceStart)
                            : packetType == int(FlvAudioPacket::CodedFrames) ? int(Packet::Frames)
                                                                             : int(Packet::Other);
        }
        packet.dataOffset = data;
        packet.dataSize = end - data;
        packets.push_back(packet);
        at = end;
        if (layout == int(FlvMultitrack::OneTrack))
            break;
    }
    return packets;
}

} // namespace tavimo
