#include "FlvReader.h"

#include "FlvFileReader.h"

#include <algorithm>
#include <cstring>

namespace tavimo {

namespace {

constexpr qint64 ResyncChunk = 64 * 1024;           // bytes looked through per read when resynchronising
constexpr qint64 ResyncTimestampReach = 10 * 60000; // how far after damage a timestamp may go on
constexpr qsizetype DropThreshold = 256 * 1024;     // consumed bytes the push parser keeps at most

FlvReadEvent needMore()
{
    FlvReadEvent event;
    event.kind = FlvReadEvent::Kind::NeedMoreData;
    return event;
}

bool isCandidateTypeByte(uchar b)
{
    return b == FlvAudioTag || b == FlvVideoTag || b == FlvScriptTag || b == (FlvAudioTag | 0x20) ||
           b == (FlvVideoTag | 0x20) || b == (FlvScriptTag | 0x20);
}

// Whether the 11 bytes at `head` could start a tag of a well-made file (before its chain is seen).
bool headerCouldFit(const uchar* head)
{
    const int typeByte = head[0];
    const int type = typeByte & 0x1F;
    return !(typeByte & 0xC0) && (type == FlvAudioTag || type == FlvVideoTag || type == FlvScriptTag) &&
           !head[8] && !head[9] && !head[10] && flvBigEndian(head + 1, 3) != 0;
}

} // namespace

qint64 flvUsableDataOffset(const FlvFileHeader& header, qint64 streamSize)
{
    const qint64 offset = header.dataOffset;
    if (offset < FlvHeaderSize || offset > FlvMaxDataOffset)
        return FlvHeaderSize;
    if (streamSize >= 0 && offset + FlvPreviousTagSizeSize > streamSize)
        return FlvHeaderSize;
    return offset;
}

bool FlvTagWalk::has(qint64 offset, qint64 length)
{
    if (offset + length <= limit())
        return true;
    if (!isFinal())
        m_wait = true;
    return false;
}

// A whole tag at `offset`: a known type without reserved bits, StreamID 0, a body, and a
// PreviousTagSize after it that gives its size (or the stream ending right after its body).
bool FlvTagWalk::fits(qint64 offset, FlvTagHeader* found)
{
    uchar head[FlvTagHeaderSize];
    if (!has(offset, FlvTagHeaderSize) || !copy(offset, FlvTagHeaderSize, head) || !headerCouldFit(head))
        return false;
    const FlvTagHeader tag = parseFlvTagHeader(head);
    const qint64 bodyEnd = offset + tag.size();
    if (!has(offset, tag.size()))
        return false;
    if (has(bodyEnd, FlvPreviousTagSizeSize)) {
        uchar previous[4];
        if (!copy(bodyEnd, 4, previous) || flvBigEndian(previous, 4) != quint32(tag.size()))
            return false;
    } else if (m_wait || has(bodyEnd, 1)) {
        return false;
    }
    if (found)
        *found = tag;
    return true;
}

bool FlvTagWalk::timestampFits(const FlvTagHeader& tag) const
{
    if (m_lastMedia < 0 || tag.type == FlvScriptTag)
        return true;
    const qint64 t = qint64(tag.timestamp);
    return t + FlvTimestampJumpMs >= m_lastMedia && t <= m_lastMedia + ResyncTimestampReach;
}

FlvReadEvent FlvTagWalk::step()
{
    FlvReadEvent event;
    if (m_done)
        return event;
    m_wait = false;
    if (m_resyncCursor >= 0)
        return resynchronise();
    const qint64 pos = m_pos;
    event.offset = pos;
    if (!has(pos, 1)) {
        if (m_wait)
            return needMore();
        m_done = true;
        return event;
    }
    if (!has(pos, FlvTagHeaderSize)) {
        if (m_wait)
            return needMore();
        m_done = true;
        event.kind = FlvReadEvent::Kind::TruncatedHeader;
        event.missing = limit() - pos;
        return event;
    }
    uchar head[FlvTagHeaderSize];
    if (!copy(pos, FlvTagHeaderSize, head)) {
        m_done = true;
        event.kind = FlvReadEvent::Kind::ReadFailed;
        return event;
    }
    const FlvTagHeader tag = parseFlvTagHeader(head);
    const qint64 bodyEnd = pos + tag.size();
    std::optional<quint32> declared;
    if (has(bodyEnd, FlvPreviousTagSizeSize)) {
        uchar previous[4];
        if (copy(bodyEnd, 4, previous))
            declared = flvBigEndian(previous, 4);
    }
    if (m_wait)
        return needMore();
    // A PreviousTagSize that disagrees is a wrong number when the next tag is where the size says
    // (or the stream ends there); otherwise the header itself is damaged.
    if (!declared || *declared != quint32(tag.size())) {
        const bool nextIsThere = has(pos, tag.size()) && (!has(bodyEnd + FlvPreviousTagSizeSize, 1) ||
                                                          fits(bodyEnd + FlvPreviousTagSizeSize, nullptr));
        if (m_wait)
            return needMore();
        if (!nextIsThere) {
            m_resyncFrom = pos;
            m_resyncCursor = pos + 1;
            m_damagedTag = tag;
            return resynchronise();
        }
    }
    event.kind = FlvReadEvent::Kind::Tag;
    event.header = tag;
    event.previousSize = declared;
    setBody(event);
    if (tag.type == FlvAudioTag || tag.type == FlvVideoTag)
        m_lastMedia = tag.timestamp;
    m_pos = std::min(bodyEnd + FlvPreviousTagSizeSize, limit());
    return event;
}

FlvReadEvent FlvTagWalk::resynchronise()
{
    FlvReadEvent event;
    event.offset = m_resyncFrom;
    qint64 pos = m_resyncCursor;
    qint64 chunks = 0;
    for (;;) {
        if (m_cancel && (++chunks % 64) == 0 && m_cancel->load()) {
            m_done = true;
            event.kind = FlvReadEvent::Kind::Cancelled;
            return event;
        }
        if (!has(pos, FlvTagHeaderSize)) {
            m_resyncCursor = pos;
            if (m_wait)
                return needMore();
            break;
        }
        const qsizetype length = qsizetype(std::min<qint64>(ResyncChunk, limit() - pos));
        const uchar* window = bytes(pos, length);
        if (!window) {
            m_done = true;
            event.kind = FlvReadEvent::Kind::ReadFailed;
            event.offset = pos;
            return event;
        }
        const qsizetype last = length - FlvTagHeaderSize; // the last start whose header is here
        for (qsizetype i = 0; i <= last; ++i) {
            if (!isCandidateTypeByte(window[i]) || window[i + 8] || window[i + 9] || window[i + 10])
                continue;
            const qint64 at = pos + i;
            m_resyncCursor = at;
            FlvTagHeader tag;
            const bool fitsHere = fits(at, &tag);
            if (m_wait)
                return needMore();
            if (!fitsHere)
                continue;
            const qint64 next = at + tag.size() + FlvPreviousTagSizeSize;
            const bool follows = timestampFits(tag) || !has(next, 1) || fits(next, nullptr);
            if (m_wait)
                return needMore();
            if (follows) {
                m_resyncCursor = -1;
                m_pos = at;
                event.kind = FlvReadEvent::Kind::Damaged;
                event.to = at;
                return event;
            }
        }
        pos += last + 1;
    }
    // Nothing after the damage fits: a plausible header whose body runs past the end is a file cut
    // short, anything else damage up to the end.
    m_resyncCursor = -1;
    m_done = true;
    const FlvTagHeader& tag = m_damagedTag;
    const bool plausible = !(tag.typeByte & 0xC0) &&
                           (tag.type == FlvAudioTag || tag.type == FlvVideoTag || tag.type == FlvScriptTag);
    const qint64 bodyEnd = m_resyncFrom + tag.size();
    if (plausible && bodyEnd > limit()) {
        event.kind = FlvReadEvent::Kind::TruncatedBody;
        event.header = tag;
        event.missing = bodyEnd - limit();
    } else {
        event.kind = FlvReadEvent::Kind::Damaged;
        event.to = limit();
        event.last = true;
    }
    return event;
}

std::optional<qint64> FlvTagWalk::restartFrom(qint64 offset)
{
    m_lastMedia = -1;
    m_wait = false;
    m_done = false;
    m_resyncCursor = -1;
    m_pos = offset;
    if (fits(offset, nullptr))
        return offset;
    m_resyncFrom = offset;
    m_resyncCursor = offset + 1;
    m_damagedTag = FlvTagHeader();
    const FlvReadEvent passed = resynchronise();
    if (passed.kind != FlvReadEvent::Kind::Damaged || passed.last) {
        m_done = true;
        return std::nullopt;
    }
    return passed.to;
}

// The file reader.

FlvTagReader::FlvTagReader(FlvFileReader& file, qsizetype peek) : m_file(file), m_peek(peek)
{
    const qint64 size = file.size();
    const uchar* head = file.at(0, qsizetype(std::min<qint64>(FlvHeaderSize, size)));
    if (head && size >= FlvHeaderSize + FlvPreviousTagSizeSize)
        m_header = parseFlvFileHeader(head, FlvHeaderSize);
    m_notFlv = !m_header;
    m_firstTag = m_header ? flvUsableDataOffset(*m_header, size) + FlvPreviousTagSizeSize : size;
    start(m_firstTag);
}

FlvTagReader::FlvTagReader(FlvFileReader& file, qint64 firstTag, qsizetype peek)
    : m_file(file), m_peek(peek), m_firstTag(firstTag)
{
    start(firstTag);
}

FlvReadEvent FlvTagReader::next()
{
    if (m_notFlv) {
        FlvReadEvent event;
        event.kind = FlvReadEvent::Kind::NotFlv;
        return event;
    }
    return step();
}

const uchar* FlvTagReader::bytes(qint64 offset, qsizetype length)
{
    return m_file.at(offset, length);
}

bool FlvTagReader::copy(qint64 offset, qsizetype length, uchar* out)
{
    return m_file.read(offset, length, out);
}

qint64 FlvTagReader::limit() const
{
    return m_file.size();
}

std::optional<FlvTagHeader> FlvTagReader::tagAt(qint64 offset)
{
    FlvTagHeader header;
    if (!fitsAt(offset, &header))
        return std::nullopt;
    return header;
}

void FlvTagReader::setBody(FlvReadEvent& event)
{
    const qsizetype length = qsizetype(
        std::min<qint64>({event.header.bodySize, qint64(m_peek), m_file.size() - event.bodyOffset()}));
    m_body.resize(size_t(std::max<qsizetype>(length, 1)));
    if (length > 0 && m_file.read(event.bodyOffset(), length, m_body.data())) {
        event.body = m_body.data();
        event.bodyBytes = length;
    }
}

// The push parser.

void FlvPushParser::append(QByteArrayView bytes)
{
    dropConsumed();
    m_buffer.append(bytes.data(), bytes.size());
}

void FlvPushParser::dropConsumed()
{
    if (!m_started)
        return;
    const qint64 drop = std::min(needed(), received()) - m_base;
    if (drop > DropThreshold || (drop > 0 && drop == m_buffer.size())) {
        m_buffer.remove(0, qsizetype(drop));
        m_base += drop;
    }
}

FlvReadEvent FlvPushParser::next()
{
    FlvReadEvent event;
    if (m_notFlv) {
        event.kind = FlvReadEvent::Kind::NotFlv;
        return event;
    }
    if (!m_started) {
        const auto* data = reinterpret_cast<const uchar*>(m_buffer.constData());
        if (!startsAsFlv(data, m_buffer.size())) {
            m_notFlv = true;
            return next();
        }
        // The header, its first PreviousTagSize, and where its own data offset points, as the file
        // reader has them from the file's size.
        if (m_buffer.size() < FlvHeaderSize + FlvPreviousTagSizeSize) {
            if (!m_final)
                return needMore();
            m_notFlv = true;
            return next();
        }
        const FlvFileHeader header = *parseFlvFileHeader(data, m_buffer.size());
        qint64 offset = flvUsableDataOffset(header, -1);
        if (offset + FlvPreviousTagSizeSize > m_buffer.size()) {
            if (!m_final)
                return needMore();
            offset = FlvHeaderSize;
        }
        m_header = header;
        m_firstTag = offset + FlvPreviousTagSizeSize;
        m_started = true;
        start(m_firstTag);
    }
    dropConsumed();
    return step();
}

const uchar* FlvPushParser::bytes(qint64 offset, qsizetype length)
{
    if (offset < m_base || offset + length > received())
        return nullptr;
    return reinterpret_cast<const uchar*>(m_buffer.constData()) + (offset - m_base);
}

bool FlvPushParser::copy(qint64 offset, qsizetype length, uchar* out)
{
    const uchar* from = bytes(offset, length);
    if (!from)
        return false;
    std::memcpy(out, from, size_t(length));
    return true;
}

void FlvPushParser::setBody(FlvReadEvent& event)
{
    const qsizetype length =
        qsizetype(std::min<qint64>(event.header.bodySize, received() - event.bodyOffset()));
    event.body = length > 0 ? bytes(event.bodyOffset(), length) : nullptr;
    event.bodyBytes = event.body ? length : 0;
}

// The length from the tail.

namespace {

// The tail walk over any byte source: `read(offset, length, out)` fills `out` when the bytes are
// there. Goes back through the PreviousTagSize chain from the end to the last audio or video tag;
// where the chain does not lead to a tag, searches back from the end for the last one that fits.
template <typename Read> std::optional<qint64> lengthFromTail(qint64 size, qint64 searchFrom, Read&& read)
{
    // A tag that fits at `pos`, ending `end` (where its PreviousTagSize starts).
    auto tagAt = [&](qint64 pos, qint64 end) -> std::optional<FlvTagHeader> {
        uchar head[FlvTagHeaderSize];
        if (pos < FlvHeaderSize + FlvPreviousTagSizeSize || !read(pos, FlvTagHeaderSize, head) ||
            !headerCouldFit(head))
            return std::nullopt;
        const FlvTagHeader tag = parseFlvTagHeader(head);
        if (pos + tag.size() != end)
            return std::nullopt;
        return tag;
    };
    auto previousSize = [&](qint64 at) -> std::optional<quint32> {
        uchar bytes[4];
        if (at < 0 || !read(at, 4, bytes))
            return std::nullopt;
        return flvBigEndian(bytes, 4);
    };
    // Back along the chain from a tag whose PreviousTagSize starts at `end`, at most a few tags (script
    // tags and the like after the last frame).
    auto walkBack = [&](qint64 end) -> std::optional<qint64> {
        for (int steps = 0; steps < 64 && end > FlvHeaderSize; ++steps) {
            const auto declared = previousSize(end);
            if (!declared || *declared < FlvTagHeaderSize)
                return std::nullopt;
            const qint64 pos = end - qint64(*declared);
            const auto tag = tagAt(pos, end);
            if (!tag)
                return std::nullopt;
            if (tag->type == FlvAudioTag || tag->type == FlvVideoTag)
                return qint64(tag->timestamp);
            end = pos - FlvPreviousTagSizeSize;
        }
        return std::nullopt;
    };
    if (size >= FlvHeaderSize + 2 * FlvPreviousTagSizeSize + FlvTagHeaderSize) {
        if (const auto length = walkBack(size - FlvPreviousTagSizeSize))
            return length;
    }
    // Damaged or cut short: the last offset where an audio or video tag fits with its chain, and the
    // PreviousTagSize before it leads to another tag (a stray match in the middle of a frame rarely does
    // both).
    const qint64 from = std::max<qint64>(searchFrom, FlvHeaderSize + FlvPreviousTagSizeSize);
    for (qint64 pos = size - FlvTagHeaderSize - 1; pos >= from; --pos) {
        uchar head[FlvTagHeaderSize];
        if (!read(pos, FlvTagHeaderSize, head) || !headerCouldFit(head))
            continue;
        const FlvTagHeader tag = parseFlvTagHeader(head);
        const int type = tag.type;
        if (type != FlvAudioTag && type != FlvVideoTag)
            continue;
        const qint64 end = pos + tag.size();
        if (end > size)
            continue;
        if (end + FlvPreviousTagSizeSize <= size) {
            const auto declared = previousSize(end);
            if (!declared || *declared != quint32(tag.size()))
                continue;
        }
        const auto before = previousSize(pos - FlvPreviousTagSizeSize);
        if (!before)
            continue;
        if (*before == 0
                ? pos - FlvPreviousTagSizeSize >= FlvHeaderSize &&
                      pos - FlvPreviousTagSizeSize <= FlvMaxDataOffset
                : bool(tagAt(pos - FlvPreviousTagSizeSize - qint64(*before), pos - FlvPreviousTagSizeSize)))
            return qint64(tag.timestamp);
    }
    return std::nullopt;
}

} // namespace

std::optional<qint64> flvLengthFromTail(FlvFileReader& file)
{
    const qint64 size = file.size();
    // One read of the last stretch serves the search; the chain walk reads where it leads.
    const qint64 tailStart = std::max<qint64>(0, size - FlvTailSearch);
    QByteArray tail(qsizetype(size - tailStart), Qt::Uninitialized);
    const bool haveTail = file.read(tailStart, tail.size(), reinterpret_cast<uchar*>(tail.data()));
    return lengthFromTail(size, tailStart, [&](qint64 offset, qsizetype length, uchar* out) {
        if (haveTail && offset >= tailStart && offset + length <= size) {
            std::memcpy(out, tail.constData() + (offset - tailStart), size_t(length));
            return true;
        }
        return file.read(offset, length, out);
    });
}

std::optional<qint64> flvLengthFromTail(QByteArrayView tail, qint64 fileSize)
{
    const qint64 tailStart = fileSize - tail.size();
    if (tailStart < 0)
        return std::nullopt;
    return lengthFromTail(fileSize, tailStart, [&](qint64 offset, qsizetype length, uchar* out) {
        if (offset < tailStart || offset + length > fileSize)
            return false;
        std::memcpy(out, tail.data() + (offset - tailStart), size_t(length));
        return true;
    });
}

} // namespace tavimo
