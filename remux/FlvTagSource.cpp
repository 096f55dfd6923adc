/*
 * Supplies FLV tags to a reader from two sources: a local file, from any tag offset, and a feed
 * that another thread fills with bytes. A source that starts mid-file first hands out the decoder
 * configurations found near the file's start, restamped. The feed parses one tag ahead under a
 * single mutex, wakes a waiting reader when bytes, the end or a cancel arrive, and notes keyframes
 * in a shared index as it passes them. Further functions find the keyframe to restart from, work
 * out a length from a file's tail, and split a tag body into packets by track.
 */
#include "FlvTagSource.h"

#include "FlvFileReader.h"
#include "FlvFormat.h"
#include "FlvReader.h"
#include "FlvTag.h"

#include <algorithm>

namespace tavimo {

namespace {

// Where bisecting the file's timestamps stops and the walk over the tags takes over.
constexpr qint64 BisectEnough = 256 * 1024;
// Tags a walk to a keyframe, forward or back, looks at before it gives up.
constexpr int WalkLimit = 100000;
// Tags at the start of a file looked through for its decoder configurations or first timestamp.
constexpr int StartTags = 256;
// The largest sequence start handed on to a restart.
constexpr qint64 ConfigurationLimit = 1 << 20;

bool isMedia(int type)
{
    return type == FlvAudioTag || type == FlvVideoTag;
}

// Whether a tag's first bytes make it a sequence start (a decoder configuration record).
bool isSequenceStart(int type, const uchar* body, qsizetype size, qint64 bodySize)
{
    if (!body || size <= 0)
        return false;
    // The type has to be settled first: audio and video bodies have separate parsers and separate
    // packet enumerations.
    if (type == FlvVideoTag) {
        const auto info = parseFlvVideoTag(body, size, bodySize);
        return info && info->packet == FlvVideoInfo::Packet::SequenceStart;
    }
    if (type == FlvAudioTag) {
        const auto info = parseFlvAudioTag(body, size, bodySize);
        return info && info->packet == FlvAudioInfo::Packet::SequenceStart;
    }
    return false;
}

// A video keyframe's presentation time (the timestamp with the composition offset), from the first
// bytes of its body; nullopt for any other tag.
std::optional<qint64> keyframeTime(const FlvTagHeader& header, const uchar* body, qsizetype size)
{
    if (header.type != FlvVideoTag || !body || size <= 0)
        return std::nullopt;
    const auto info = parseFlvVideoTag(body, size, header.bodySize);
    if (!info || !info->isKeyframe() || !info->hasPicture())
        return std::nullopt;
    // A negative composition offset counts as 0, so the result is never before the tag's own
    // timestamp: 1000 with offset 80 gives 1080, with offset -40 it gives 1000.
    return qint64(header.timestamp) + std::max(0, info->compositionTime);
}

std::optional<qint64> keyframeTime(const FlvReadEvent& event)
{
    return keyframeTime(event.header, event.body, event.bodyBytes);
}

// The first tag of `reader`'s walk that is one, skipping damaged stretches; nullopt at the end.
std::optional<FlvReadEvent> nextTag(FlvTagReader& reader)
{
    for (;;) {
        const FlvReadEvent event = reader.next();
        if (event.isTag())
            return event;
        if (!event.goesOn())
            return std::nullopt;
    }
}

class FileTagSource final : public FlvTagSource
{
public:
    FileTagSource(const QString& path) : m_file(path) {}

    // To be called before next(), which needs m_reader. At or before the first tag, the walk
    // simply starts there and meets the configurations by itself; past it, they are gathered into
    // m_prefix first. False leaves the reason in `error`, when one was given.
    bool open(qint64 offset, QString* error)
    {
        if (!m_file.isOpen()) {
            if (error)
                *error = m_file.errorString();
            return false;
        }
        // Bodies are read whole by next(): the reader itself peeks at none.
        m_reader.emplace(m_file, qsizetype(0));
        if (!m_reader->header()) {
            if (error)
                *error = QStringLiteral("The file is not an FLV file.");
            return false;
        }
        m_reader->setCancel(&m_cancelled);
        const qint64 first = m_reader->firstTagOffset();
        if (offset > first) {
            // Comes before the reader is replaced, since it looks up the tag at `offset` through
            // the present one. The new reader knows nothing of the old one's cancel flag, so that
            // is set again.
            collectConfigurations(offset);
            m_reader.emplace(m_file, offset, qsizetype(0));
            m_reader->setCancel(&m_cancelled);
        }
        return true;
    }

    // Hands out m_prefix before any tag of the file, so a decoder is configured before it meets
    // pictures from mid-stream. An empty result stands for the end, a cancel and a body that could
    // not be read alike.
    std::optional<FlvSourceTag> next() override
    {
        if (m_cancelled)
            return std::nullopt;
        if (!m_prefix.empty()) {
            FlvSourceTag tag = std::move(m_prefix.front());
            m_prefix.pop_front();
            return tag;
        }
        // Damage is passed over to the next whole tag, as the scanner does.
        const std::optional<FlvReadEvent> event = nextTag(*m_reader);
        if (!event)
            return std::nullopt;
        FlvSourceTag tag;
        tag.type = event->header.type;
        tag.timestamp = qint64(event->header.timestamp);
        tag.offset = event->offset;
        tag.body.resize(qsizetype(event->header.bodySize));
        if (!m_file.read(event->bodyOffset(), tag.body.size(), reinterpret_cast<uchar*>(tag.body.data())))
            return std::nullopt;
        return tag;
    }

    void cancel() override { m_cancelled = true; }

private:
    // The sequence starts among the file's first tags, stamped with the time of the tag at `offset`
    // where the source starts.
    void collectConfigurations(qint64 offset)
    {
        // The restart tag's timestamp goes on each configuration, so they join the timeline where
        // playback starts: with that tag at 42000, a configuration from time 0 is handed out as
        // 42000. With no tag at `offset` there is no time to give, and nothing is collected.
        const std::optional<FlvTagHeader> at = m_reader->tagAt(offset);
        if (!at)
            return;
        // A reader of its own, with a peek, because m_reader delivers no body bytes and the type
        // of packet shows only in them.
        FlvTagReader reader(m_file, FlvTagReader::DefaultPeek);
        for (int tags = 0; tags < StartTags; ++tags) {
            const std::optional<FlvReadEvent> event = nextTag(reader);
            // Configurations from `offset` on are left out: the main walk delivers those itself,
            // and they would otherwise come twice.
            if (!event || event->offset >= offset)
                return;
            const FlvTagHeader& header = event->header;
            // Only a sequence start's body is read: its first bytes tell.
            if (!isSequenceStart(header.type, event->body, event->bodyBytes, header.bodySize) ||
                header.bodySize >= ConfigurationLimit)
                continue;
            QByteArray body(qsizetype(header.bodySize), Qt::Uninitialized);
            if (!m_file.read(event->bodyOffset(), body.size(), reinterpret_cast<uchar*>(body.data())))
                continue;
            // With the whole body at hand, the first track packet must again be a sequence start.
            // The offset -1 marks a tag that does not stand at this place in the file.
            const std::vector<FlvTrackPacket> packets = flvTrackPackets(header.type, body);
            const int sequenceStart = header.type == FlvVideoTag ? int(FlvVideoInfo::Packet::SequenceStart)
                                                                 : int(FlvAudioInfo::Packet::SequenceStart);
            if (!packets.empty() && packets.front().packet == sequenceStart)
                m_prefix.push_back({header.type, qint64(at->timestamp), body, -1});
        }
    }

    FlvFileReader m_file;
    std::optional<FlvTagReader> m_reader;
    std::deque<FlvSourceTag> m_prefix;
    // Atomic because cancel() may be called while another thread is inside next(); the readers get
    // its address and so see the change during a walk.
    std::atomic<bool> m_cancelled{false};
};

// The bytes of a file header with no tags, for a push parser that starts at a tag.
QByteArray bareFileHeader()
{
    // The length is passed explicitly because the literal contains zero bytes, at which a plain C
    // string would end.
    return QByteArray("FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00",
                      int(FlvHeaderSize + FlvPreviousTagSizeSize));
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
    // Only a keyframe later than the last is taken, which keeps the list sorted for the binary
    // search and drops repeats: after 0, 2000 and 4000, another 2000 changes nothing.
    if (m_keyframes.empty() || ms > m_keyframes.back().first)
        m_keyframes.emplace_back(ms, offset);
}

std::optional<std::pair<qint64, qint64>> FlvKeyframeIndex::atOrBefore(qint64 ms) const
{
    std::lock_guard lock(m_mutex);
    // Finds the first keyframe later than `ms`; the one before it is the answer. With 0, 2000 and
    // 4000, both 2000 and 3000 give 2000. When even the first is later, or the list is empty,
    // there is none.
    const auto after =
        std::upper_bound(m_keyframes.begin(), m_keyframes.end(), ms,
                         [](qint64 value, const auto& keyframe) { return value < keyframe.first; });
    if (after == m_keyframes.begin())
        return std::nullopt;
    return *std::prev(after);
}

FlvByteFeed::FlvByteFeed(qint64 limit) : m_parser(std::make_unique<FlvPushParser>()), m_limit(limit) {}

// For bytes that begin at a tag in mid-stream. The parser is given a bare header first, so its
// offsets run 13 bytes ahead of the pushed data, and m_shift turns them back into offsets of the
// source: with `offset` 5000 the shift is 4987, and the tag the parser sees at 13 is reported at
// 5000. The tags in `first` are handed out before any parsed one.
FlvByteFeed::FlvByteFeed(qint64 limit, qint64 offset, std::vector<FlvSourceTag> first)
    : m_parser(std::make_unique<FlvPushParser>()), m_shift(offset - FlvHeaderSize - FlvPreviousTagSizeSize),
      m_limit(limit), m_first(first.begin(), first.end())
{
    m_parser->append(bareFileHeader());
}

FlvByteFeed::~FlvByteFeed() = default;

void FlvByteFeed::setIndex(std::shared_ptr<FlvKeyframeIndex> index)
{
    std::lock_guard lock(m_mutex);
    m_index = std::move(index);
}

// Bytes are taken whatever the limit says; a pusher that wants to keep to it asks room() first.
// After finish() or cancel() they are dropped. m_received and m_head count only pushed bytes, not
// the bare header the parser may have been given.
void FlvByteFeed::push(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    {
        std::lock_guard lock(m_mutex);
        if (m_finished || m_cancelled)
            return;
        m_parser->append(bytes);
        m_received += bytes.size();
        // Keeps the first 64 KiB: with 60 KiB held, a push of 10 KiB adds only its first 4.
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
        m_parser->finish();
        // An error already noted, such as the one fill() sets for a stream that is not FLV, wins
        // over the one given here.
        if (m_error.isEmpty())
            m_error = error;
    }
    m_wake.notify_all();
}

// Bytes the parser has received but not yet passed. Takes no lock: the caller must hold m_mutex.
qint64 FlvByteFeed::pending() const
{
    return m_parser->received() - m_parser->position();
}

bool FlvByteFeed::room() const
{
    std::lock_guard lock(m_mutex);
    return pending() < m_limit;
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

// Whether next() would return without waiting, be it with a tag or with the end. A tag parsed here
// stays in m_ahead for next() to take.
bool FlvByteFeed::ready() const
{
    std::lock_guard lock(m_mutex);
    if (m_cancelled || !m_first.empty())
        return true;
    // m_cancelled is tested again because fill() sets it when the stream turns out not to be FLV.
    return fill() || m_cancelled || m_parser->finished();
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

// Parses until m_ahead holds a tag; the caller must hold m_mutex. False means that more bytes are
// needed, that the stream has ended or that it is not FLV, so callers then look at m_cancelled and
// the parser's finished(). A tag already waiting is kept, so none is lost or indexed twice.
bool FlvByteFeed::fill() const
{
    if (m_ahead)
        return true;
    for (;;) {
        const FlvReadEvent event = m_parser->next();
        switch (event.kind) {
        case FlvReadEvent::Kind::Tag:
            break;
        case FlvReadEvent::Kind::Damaged:
            if (!event.last)
                continue; // on to the next whole tag, as the scanner does
            return false;
        case FlvReadEvent::Kind::NotFlv:
            m_error = QStringLiteral("The stream is not an FLV stream.");
            // Ends the feed as a cancel does: push() drops what follows and next() returns
            // nothing, while error() tells the reason.
            m_cancelled = true;
            return false;
        default:
            // More bytes needed, or the end: a stream cut short ends with its last whole tag.
            return false;
        }
        FlvSourceTag tag;
        tag.type = event.header.type;
        tag.timestamp = qint64(event.header.timestamp);
        tag.offset = event.offset + m_shift;
        // This constructor copies the bytes, so the tag does not depend on the parser's buffer,
        // which later pushes change.
        tag.body = QByteArray(reinterpret_cast<const char*>(event.body), event.bodyBytes);
        if (m_index) {
            if (const auto shown = keyframeTime(event.header, event.body, event.bodyBytes))
                m_index->add(*shown, tag.offset);
        }
        m_ahead = std::move(tag);
        return true;
    }
}

std::optional<FlvSourceTag> FlvByteFeed::next()
{
    std::optional<FlvSourceTag> tag;
    std::function<void()> onRoom;
    {
        std::unique_lock lock(m_mutex);
        // Measured before anything is taken, so that the callback runs only when this call brings
        // the feed from full to having room. Tags from m_first never went through the parser and
        // free nothing.
        const bool hadRoom = pending() < m_limit;
        if (!m_first.empty() && !m_cancelled) {
            FlvSourceTag first = std::move(m_first.front());
            m_first.pop_front();
            return first;
        }
        for (;;) {
            if (m_cancelled)
                return std::nullopt;
            if (fill()) {
                // The exchange really empties m_ahead; an optional that is merely moved from still
                // counts as holding a value, and fill() would offer it again.
                tag = std::exchange(m_ahead, std::nullopt);
                break;
            }
            if (m_cancelled || m_parser->finished())
                break;
            // Releases the mutex while waiting so that push(), finish() and cancel() can get in.
            // The loop then checks everything anew, which also covers a wake-up without cause.
            m_wake.wait(lock);
        }
        if (!hadRoom && pending() < m_limit)
            onRoom = m_onRoom;
    }
    // Called with the mutex released, because the callback may well call back into the feed, whose
    // methods lock the same mutex.
    if (onRoom)
        onRoom();
    return tag;
}

// Bisects by timestamp, walks forward to the best keyframe, and failing that walks backward.
// Returns nothing if the file cannot be opened or is not FLV; when no keyframe fits, returns the
// first tag's offset with `keyframeMs` at 0.
std::optional<qint64> flvKeyframeAtOrBefore(const QString& path, qint64 ms, qint64* keyframeMs)
{
    FlvFileReader file(path, 64 * 1024);
    if (!file.isOpen())
        return std::nullopt;
    FlvTagReader reader(file);
    if (!reader.header())
        return std::nullopt;
    const qint64 first = reader.firstTagOffset();
    if (keyframeMs)
        *keyframeMs = 0;
    // Bisect the offsets for a tag at or before `ms`.
    qint64 low = first;
    qint64 high = file.size();
    while (high - low > BisectEnough) {
        const qint64 middle = low + (high - low) / 2;
        const std::optional<qint64> at = reader.seek(middle);
        const std::optional<FlvTagHeader> header = at ? reader.tagAt(*at) : std::nullopt;
        // With low 13 and high 1000000, the probe is at 500006. A tag found at 500400 that is not
        // later than `ms` becomes the new low; one that is too late, at or past high, or missing
        // brings high down to 500006.
        if (!header || *at >= high || qint64(header->timestamp) > ms)
            high = middle;
        else
            low = *at;
    }
    // The last probe may have left the reader elsewhere, so it is placed at low again before the
    // walk.
    const std::optional<qint64> landed = reader.seek(low);
    if (!landed)
        return first;
    // Forward to the last keyframe shown at or before `ms` within the stretch the bisect left.
    // Its presentation time counts: the pictures shown before a keyframe but decoded after it
    // (leading pictures) need the keyframe before.
    qint64 best = -1;
    qint64 bestMs = 0;
    for (int steps = 0; steps < WalkLimit; ++steps) {
        const FlvReadEvent event = reader.next();
        if (event.kind == FlvReadEvent::Kind::Damaged && event.goesOn())
            continue;
        // Stops on the timestamp, not the presentation time. The latter is never smaller, so with
        // rising timestamps no later keyframe could fit.
        if (!event.isTag() || qint64(event.header.timestamp) > ms)
            break;
        // For `ms` 10000, a keyframe stamped 9960 with offset 80 is shown at 10040 and is passed
        // over; an earlier one is kept.
        if (const auto shown = keyframeTime(event); shown && *shown <= ms) {
            best = event.offset;
            bestMs = *shown;
        }
    }
    // Else back from where the bisect landed, along the chain of PreviousTagSize.
    uchar peek[FlvTagReader::DefaultPeek];
    for (qint64 pos = *landed; best < 0 && pos >= first;) {
        const std::optional<FlvTagHeader> header = reader.tagAt(pos);
        if (!header)
            break;
        const qsizetype size = qsizetype(std::min<qint64>(header->bodySize, sizeof peek));
        if (file.read(pos + FlvTagHeaderSize, size, peek)) {
            if (const auto shown = keyframeTime(*header, peek, size); shown && *shown <= ms) {
                best = pos;
                bestMs = *shown;
                break;
            }
        }
        uchar previous[FlvPreviousTagSizeSize];
        if (pos - FlvPreviousTagSizeSize <= first || !file.read(pos - FlvPreviousTagSizeSize, 4, previous))
            break;
        // The four bytes before a tag hold the size of the tag before it, its header included:
        // from 5000 with a size of 1011, the step leads to 3985.
        pos -= FlvPreviousTagSizeSize + qint64(flvBigEndian(previous, 4));
    }
    if (best < 0)
        return first;
    if (keyframeMs)
        *keyframeMs = bestMs;
    return best;
}

qint64 flvLengthFromTailBytes(const QByteArray& tail, qint64 fileSize, qint64 firstMs)
{
    const std::optional<qint64> last = flvLengthFromTail(QByteArrayView(tail), fileSize);
    // The tail gives the last timestamp, from which the first is taken: 90000 less 5000 is 85000.
    // An unknown end gives 0, and so does one that lies before the start.
    return last ? std::max<qint64>(0, *last - firstMs) : 0;
}

qint64 flvLengthFromTailMs(const QString& path)
{
    FlvFileReader file(path, 64 * 1024);
    if (!file.isOpen())
        return 0;
    FlvTagReader reader(file, qsizetype(0));
    if (!reader.header())
        return 0;
    // The first media tag's timestamp: the length runs from there.
    std::optional<qint64> firstMs;
    for (int tags = 0; tags < StartTags && !firstMs; ++tags) {
        const std::optional<FlvReadEvent> event = nextTag(reader);
        if (!event)
            break;
        // Script tags and empty media tags do not set the start of the timeline.
        if (isMedia(event->header.type) && event->header.bodySize > 0)
            firstMs = qint64(event->header.timestamp);
    }
    if (!firstMs)
        return 0;
    const std::optional<qint64> last = flvLengthFromTail(file);
    return last ? std::max<qint64>(0, *last - *firstMs) : 0;
}

// One entry for each track packet in the tag, or none when the body is empty or cannot be parsed.
// The data offsets point into `body`, so they are of use only together with it, and `packet` must
// be read according to `type`, as audio and video number their packets separately.
std::vector<FlvTrackPacket> flvTrackPackets(int type, const QByteArray& body)
{
    std::vector<FlvTrackPacket> packets;
    const auto* p = reinterpret_cast<const uchar*>(body.constData());
    const qint64 size = body.size();
    if (size < 1)
        return packets;
    if (type == FlvVideoTag) {
        const auto tracks = parseFlvVideoTracks(p, qsizetype(size), size);
        if (!tracks)
            return packets;
        for (const FlvVideoInfo& info : *tracks)
            packets.push_back({info.trackId, info.codec, int(info.packet), info.isKeyframe(),
                               info.compositionTime, 0, info.dataOffset, info.dataSize});
    } else if (type == FlvAudioTag) {
        const auto tracks = parseFlvAudioTracks(p, qsizetype(size), size);
        if (!tracks)
            return packets;
        for (const FlvAudioInfo& info : *tracks)
            packets.push_back({info.trackId, info.codec, int(info.packet), false, 0, info.flags,
                               info.dataOffset, info.dataSize});
    }
    return packets;
}

} // namespace tavimo
