#include "FlvMetadata.h"

#include "FlvTag.h"

#include <QFile>
#include <QFileInfo>

namespace tavimo {

namespace {

constexpr qint64 ScanLimit = 16 * 1024 * 1024;
constexpr qint64 ReadChunk = 64 * 1024;
constexpr qsizetype MaxItems = FlvMetadataReader::MaxItems;

bool isOnMetaData(Amf0Reader& reader)
{
    const auto name = reader.value();
    return name && name->type == Amf0Value::Type::String && name->text == QLatin1StringView("onMetaData");
}

// The items of an onMetaData tag's second value, up to the first damaged one, at most MaxItems.
// The metadata object counts as the first level of nesting.
QList<MetadataItem> readMetadataItems(Amf0Reader& reader)
{
    QList<MetadataItem> items;
    const auto marker = reader.readUInt(1);
    if (!marker)
        return items;
    if (*marker == 8) { // ECMA array: its count is only a hint
        if (!reader.readUInt(4))
            return items;
    } else if (*marker != 3) { // not an object either
        return items;
    }
    QString name;
    while (items.size() < MaxItems && reader.nextMember(name) == Amf0Reader::Member::Name) {
        const auto value = reader.value(1);
        if (!value)
            break;
        items.append({name, amf0MovieText(*value)});
    }
    return items;
}

} // namespace

FlvScriptName readFlvScriptName(const uchar* body, qsizetype size, qsizetype& valueAt)
{
    auto isText = [](const std::optional<Amf0Value>& value) {
        return value && (value->type == Amf0Value::Type::String || value->type == Amf0Value::Type::LongString);
    };
    qsizetype at = 0;
    const auto name = body && size > 0 ? decodeAmf0(body, size, at) : std::nullopt;
    if (!isText(name))
        return FlvScriptName::Damaged;
    if (name->text == QLatin1StringView("onMetaData")) {
        valueAt = at;
        return FlvScriptName::Metadata;
    }
    if (name->text != QLatin1StringView("@setDataFrame"))
        return FlvScriptName::Other;
    const auto inner = decodeAmf0(body, size, at);
    if (!isText(inner) || inner->text != QLatin1StringView("onMetaData"))
        return FlvScriptName::Other;
    valueAt = at;
    return FlvScriptName::WrappedMetadata;
}

FlvMetadataReader::State FlvMetadataReader::feed(QByteArrayView bytes)
{
    if (m_state != State::NeedMoreData)
        return m_state;
    if (m_skip > 0) {
        const qint64 dropped = std::min<qint64>(m_skip, bytes.size());
        bytes = bytes.sliced(dropped);
        m_skip -= dropped;
        m_offset += dropped;
    }
    m_buffer.append(bytes);
    parse();
    if (m_state != State::NeedMoreData) {
        m_buffer = QByteArray();
        m_pos = 0;
    } else if (m_pos > 0) {
        m_buffer.remove(0, m_pos);
        m_pos = 0;
    }
    return m_state;
}

void FlvMetadataReader::consume(qint64 count)
{
    const qint64 available = m_buffer.size() - m_pos;
    const qint64 now = std::min(count, available);
    m_pos += qsizetype(now);
    m_offset += now;
    m_skip = count - now;
}

void FlvMetadataReader::parse()
{
    while (m_state == State::NeedMoreData && m_skip == 0) {
        const qsizetype available = m_buffer.size() - m_pos;
        const auto* data = reinterpret_cast<const uchar*>(m_buffer.constData()) + m_pos;

        if (m_stage == Stage::Header) {
            if (!startsAsFlv(data, available)) {
                m_state = State::NotFlv;
                return;
            }
            const auto header = parseFlvFileHeader(data, available);
            if (!header)
                return;
            if (header->dataOffset < FlvHeaderSize) {
                m_state = State::NotFlv;
                return;
            }
            if (header->dataOffset + FlvPreviousTagSizeSize > ScanLimit) {
                m_state = State::NoMetadata;
                return;
            }
            m_stage = Stage::Tags;
            consume(header->dataOffset + FlvPreviousTagSizeSize);
            continue;
        }

        if (m_offset + FlvTagHeaderSize > ScanLimit) {
            m_state = State::NoMetadata;
            return;
        }
        if (available < FlvTagHeaderSize)
            return;
        const FlvTagHeader tag = parseFlvTagHeader(data);
        if (m_offset + tag.size() > ScanLimit || tag.type == FlvAudioTag || tag.type == FlvVideoTag) {
            m_state = State::NoMetadata;
            return;
        }
        if (tag.type == FlvScriptTag) {
            if (available < tag.size())
                return;
            Amf0Reader reader(data + FlvTagHeaderSize, qsizetype(tag.bodySize));
            if (isOnMetaData(reader)) {
                m_items = readMetadataItems(reader);
                m_state = State::Found;
                return;
            }
        }
        consume(tag.size() + FlvPreviousTagSizeSize);
    }
}

QList<MetadataItem> readFlvMetadataFile(const QString& path)
{
    // Regular files only: opening a FIFO without a writer would wait for one.
    if (!QFileInfo(path).isFile())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    FlvMetadataReader reader;
    qint64 total = 0;
    QByteArray chunk(ReadChunk, Qt::Uninitialized);
    while (reader.state() == FlvMetadataReader::State::NeedMoreData && total < ScanLimit) {
        const qint64 read = file.read(chunk.data(), std::min(ReadChunk, ScanLimit - total));
        if (read <= 0)
            break;
        total += read;
        reader.feed(QByteArrayView(chunk.constData(), read));
    }
    return reader.state() == FlvMetadataReader::State::Found ? reader.items() : QList<MetadataItem>();
}

} // namespace tavimo
