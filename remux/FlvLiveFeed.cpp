/*
 * Turns the bytes of successive FLV connections into one queue of tags with a continuous timeline.
 * push() parses what arrived, lets the timeline shift or drop each tag, measures the delay of the
 * media tags that stay and queues the result; next() takes tags from the other end on the reading
 * thread. beginConnection() renews the parser and the per-connection state but leaves the queue
 * alone, so the reader sees no break. One mutex guards all of this, and the timeline and jitter
 * classes have no lock of their own.
 */
#include "FlvLiveFeed.h"

#include "FlvFormat.h"
#include "FlvReader.h"
#include "FlvTag.h"

#include <algorithm>
#include <QHash>

namespace tavimo {

namespace {

bool isMedia(int type)
{
    return type == FlvAudioTag || type == FlvVideoTag;
}

int kindIndex(int type)
{
    return type == FlvVideoTag ? 1 : 0;
}

// An AMF string opens the body: a marker byte, a two-byte length (10) and the name, 3 + 10 = 13
// bytes. The size is passed explicitly because the literal holds a zero byte, which would
// otherwise end it.
bool isOnMetaData(const FlvSourceTag& tag)
{
    return tag.type == FlvScriptTag && tag.body.startsWith(QByteArray("\x02\x00\x0aonMetaData", 13));
}

struct MediaKind
{
    bool sequenceHeader = false;
    bool picture = false;  // a video frame
    bool keyframe = false; // a video keyframe
};

// A body that cannot be parsed leaves every flag false, so place() treats it as an ordinary media
// tag: neither a configuration nor a picture.
MediaKind mediaKind(const FlvSourceTag& tag)
{
    MediaKind kind;
    const auto* body = reinterpret_cast<const uchar*>(tag.body.constData());
    if (tag.type == FlvVideoTag) {
        const auto info = parseFlvVideoTag(body, tag.body.size(), tag.body.size());
        if (!info)
            return kind;
        kind.sequenceHeader = info->packet == FlvVideoInfo::Packet::SequenceStart;
        kind.picture = info->hasPicture();
        kind.keyframe = kind.picture && info->isKeyframe();
    } else if (tag.type == FlvAudioTag) {
        const auto info = parseFlvAudioTag(body, tag.body.size(), tag.body.size());
        kind.sequenceHeader = info && info->packet == FlvAudioInfo::Packet::SequenceStart;
    }
    return kind;
}

} // namespace

// --- FlvLiveTimeline ----------------------------------------------------------------------------

void FlvLiveTimeline::beginConnection()
{
    // The first connection returns early and keeps its initial state: aligned, with offset 0, so
    // its timestamps pass unchanged.
    ++m_connection;
    if (m_connection == 1)
        return;
    m_aligned = false;
    m_overlapped = false;
}

bool FlvLiveTimeline::place(FlvSourceTag& tag)
{
    if (!isMedia(tag.type)) {
        // The stream describes itself once; its other script data goes on with it.
        if (m_connection > 1 && isOnMetaData(tag))
            return false;
        tag.timestamp = std::max<qint64>(0, tag.timestamp + m_offset);
        return true;
    }
    const MediaKind kind = mediaKind(tag);
    const int index = kindIndex(tag.type);
    const qint64 raw = tag.timestamp;
    // Sequence headers return before m_seen is filled, so they need no hash.
    const size_t hash = kind.sequenceHeader ? 0 : size_t(qHash(tag.body));
    if (!m_aligned && !kind.sequenceHeader) {
        // Searched from the newest backwards, so the latest offset wins if the same tag was
        // remembered twice.
        const auto had = std::find_if(m_seen.rbegin(), m_seen.rend(), [&](const Seen& seen) {
            return seen.type == tag.type && seen.raw == raw && seen.hash == hash;
        });
        if (had != m_seen.rend())
            m_offset = had->offset; // the same timeline as before
        else
            m_offset = m_edge < 0 ? 0 : m_edge + m_step - raw; // follows on
        m_aligned = true;
        m_connectionStart = raw + m_offset;
        // The picture goes on at a keyframe unless this connection proves that it follows on.
        m_waitKeyframe = m_edge >= 0;
    }
    // The first connection starts out aligned and skips the block above, so its start is set here.
    if (m_connectionStart < 0 && !kind.sequenceHeader)
        m_connectionStart = raw + m_offset;
    if (kind.sequenceHeader) {
        // The same decoder configuration again says nothing new.
        if (tag.body == m_sequenceHeader[index])
            return false;
        m_sequenceHeader[index] = tag.body;
        // A configuration can come before the connection's offset is known, and is then shifted by
        // the previous one. The maximum keeps it from landing before the last tag of its kind. It
        // moves neither m_last nor m_edge.
        tag.timestamp = std::max<qint64>({0, tag.timestamp + m_offset, m_last[index]});
        return true;
    }
    tag.timestamp += m_offset;
    // Audio and video are each compared with their own last timestamp, since one may have got
    // further than the other. Within the first connection, tags that step back are kept.
    if (m_connection > 1 && m_last[index] >= 0 && tag.timestamp <= m_last[index]) {
        // Had already, from the connection before.
        if (kind.picture && tag.timestamp == m_last[index])
            m_overlapped = true;
        return false;
    }
    if (kind.picture && m_waitKeyframe) {
        // Only pictures are held back. Audio placed meanwhile still moves m_edge.
        if (!kind.keyframe && !m_overlapped)
            return false;
        m_waitKeyframe = false;
    }
    // Must run before m_last is updated. The clamp keeps the step usable after a jump: a gap of
    // 3000 counts as 200, and a step back as 1.
    if (kind.picture && m_last[index] >= 0)
        m_step = std::clamp<qint64>(tag.timestamp - m_last[index], 1, 200);
    m_last[index] = tag.timestamp;
    m_edge = std::max(m_edge, tag.timestamp);
    m_seen.push_back({tag.type, raw, m_offset, hash});
    // Raw plus offset is the time on the stream's timeline: with the edge at 12000, entries before
    // 7000 go.
    while (!m_seen.empty() && m_seen.front().raw + m_seen.front().offset < m_edge - MemoryMs)
        m_seen.pop_front();
    return true;
}

// --- FlvArrivalJitter ---------------------------------------------------------------------------

void FlvArrivalJitter::beginConnection()
{
    // Taken first, because spreadMs() reads the delays and m_pacedSince, which are reset below.
    m_carried = spreadMs();
    m_pacedSince = -1;
    m_paced = false;
    m_lastArrival = -1;
    // What came over another connection had other delays.
    m_delays.clear();
}

void FlvArrivalJitter::add(qint64 arrivalMs, qint64 timestampMs)
{
    // Tags pushed together arrived together: the joining burst lasts until the first gap.
    if (!m_paced && m_lastArrival >= 0 && arrivalMs - m_lastArrival > 10) {
        m_paced = true;
        m_pacedSince = arrivalMs;
    }
    m_lastArrival = arrivalMs;
    if (!m_paced)
        return;
    m_delays.emplace_back(arrivalMs, arrivalMs - timestampMs);
    while (!m_delays.empty() && m_delays.front().first < arrivalMs - m_windowMs)
        m_delays.pop_front();
}

qint64 FlvArrivalJitter::spreadMs() const
{
    // With a window of 60000 and pacing since 5000, the old spread stays as a lower bound until a
    // tag arrives at 65000.
    const qint64 carried =
        m_pacedSince < 0 || m_delays.empty() || m_delays.back().first - m_pacedSince < m_windowMs ? m_carried : 0;
    if (m_delays.size() < 2)
        return carried;
    const auto [low, high] = std::minmax_element(m_delays.begin(), m_delays.end(),
                                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    // The clock and the timestamps may have different origins, as the difference cancels that out:
    // delays of 100, 130 and 90 give 40.
    return std::max(carried, high->second - low->second);
}

// --- FlvLiveFeed --------------------------------------------------------------------------------

FlvLiveFeed::FlvLiveFeed(qint64 limit) : m_limit(limit) {}

FlvLiveFeed::~FlvLiveFeed() = default;

void FlvLiveFeed::beginConnection()
{
    std::lock_guard lock(m_mutex);
    m_parser = std::make_unique<FlvPushParser>();
    m_timeline.beginConnection();
    m_jitter.beginConnection();
    m_connectionBytes = 0;
}

// The limit is not enforced here: the writer asks room() first, and one call may take the queue
// past it. After finish() or cancel() the bytes are ignored and 0 is returned.
int FlvLiveFeed::push(const QByteArray& bytes, qint64 arrivalMs)
{
    if (bytes.isEmpty())
        return 0;
    int parsed = 0;
    std::vector<FlvSourceTag> placed;
    Tap tap;
    {
        std::lock_guard lock(m_mutex);
        if (m_finished || m_cancelled)
            return 0;
        // Without a beginConnection() before it, the first push opens the first connection itself.
        if (!m_parser) {
            m_parser = std::make_unique<FlvPushParser>();
            m_timeline.beginConnection();
        }
        m_connectionBytes += bytes.size();
        m_parser->append(bytes);
        for (bool more = true; more;) {
            const FlvReadEvent event = m_parser->next();
            switch (event.kind) {
            case FlvReadEvent::Kind::Tag:
                break;
            case FlvReadEvent::Kind::Damaged:
                more = !event.last; // on to the next whole tag, as the scanner does
                continue;
            case FlvReadEvent::Kind::NotFlv:
                // This connection's body is no FLV: nothing more of it counts.
                m_parser->finish();
                more = false;
                continue;
            default:
                more = false;
                continue;
            }
            ++parsed;
            FlvSourceTag tag;
            tag.type = event.header.type;
            tag.timestamp = qint64(event.header.timestamp);
            tag.offset = event.offset;
            tag.body = QByteArray(reinterpret_cast<const char*>(event.body), event.bodyBytes);
            if (!m_timeline.place(tag))
                continue;
            if (isMedia(tag.type)) {
                // Uses the timestamp after placing, so delays are measured on the stream's
                // timeline. Dropped tags do not count.
                m_jitter.add(arrivalMs, tag.timestamp);
                if (m_firstMs < 0)
                    m_firstMs = tag.timestamp;
            }
            m_queuedBytes += tag.body.size();
            // The copy for the tap has to be made before the tag is moved into the queue.
            placed.push_back(tag);
            m_queue.push_back(std::move(tag));
        }
        tap = m_tap;
    }
    if (!placed.empty())
        m_wake.notify_all();
    if (tap) {
        // connection() locks m_mutex, which is not recursive, so this and the tap calls wait until
        // the lock above is released. A tap may therefore ask the feed for its figures.
        const int connection = this->connection();
        for (const FlvSourceTag& tag : placed)
            tap(tag, connection);
    }
    return parsed;
}

void FlvLiveFeed::finish(const QString& error)
{
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
        // The first error that is not empty stays.
        if (m_error.isEmpty())
            m_error = error;
    }
    m_wake.notify_all();
}

bool FlvLiveFeed::room() const
{
    std::lock_guard lock(m_mutex);
    return m_queuedBytes < m_limit;
}

void FlvLiveFeed::setOnRoom(std::function<void()> onRoom)
{
    std::lock_guard lock(m_mutex);
    m_onRoom = std::move(onRoom);
}

void FlvLiveFeed::setTap(Tap tap)
{
    std::lock_guard lock(m_mutex);
    m_tap = std::move(tap);
}

std::optional<FlvSourceTag> FlvLiveFeed::next()
{
    std::optional<FlvSourceTag> tag;
    std::function<void()> onRoom;
    {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return m_cancelled || m_finished || !m_queue.empty(); });
        // After finish() the tags still queued are handed out before the end is reported; after
        // cancel() they are not.
        if (m_cancelled || m_queue.empty())
            return std::nullopt;
        const bool hadRoom = m_queuedBytes < m_limit;
        tag = std::move(m_queue.front());
        m_queue.pop_front();
        m_queuedBytes -= tag->body.size();
        // Told only when the queue crosses the limit: with a limit of 100, going from 120 to 90
        // calls it, and going on from 90 to 60 does not.
        if (!hadRoom && m_queuedBytes < m_limit)
            onRoom = m_onRoom;
    }
    if (onRoom)
        onRoom();
    return tag;
}

void FlvLiveFeed::cancel()
{
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
    }
    m_wake.notify_all();
}

QString FlvLiveFeed::error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

// True when next() would return without waiting, even if only to report the end.
bool FlvLiveFeed::ready() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled || m_finished || !m_queue.empty();
}

int FlvLiveFeed::connection() const
{
    std::lock_guard lock(m_mutex);
    return m_timeline.connection();
}

qint64 FlvLiveFeed::edgeMs() const
{
    std::lock_guard lock(m_mutex);
    return m_timeline.edgeMs();
}

qint64 FlvLiveFeed::firstMs() const
{
    std::lock_guard lock(m_mutex);
    return m_firstMs;
}

qint64 FlvLiveFeed::jitterMs() const
{
    std::lock_guard lock(m_mutex);
    // Goes through the whole window on each call while holding the lock that push() and next()
    // need.
    return m_jitter.spreadMs();
}

qint64 FlvLiveFeed::connectionStartMs() const
{
    std::lock_guard lock(m_mutex);
    return m_timeline.connectionStartMs();
}

qint64 FlvLiveFeed::connectionBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_connectionBytes;
}

} // namespace tavimo
