#include "FlvMetadata.h"

#include "FlvTag.h"

#include <QFile>
#include <QFileInfo>

namespace tavimo {

namespace {

constexpr qint64 ScanLimit = 16 * 1024 * 1024;
constexpr qint64 ReadChunk = 64 * 1024;
constexpr qsizetype MaxItems = FlvMetadataReader::MaxItems;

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
        return value &&
               (value->type == Amf0Value::Type::String || value->type == Amf0Value::Type::LongString);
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
    m_parser.append(bytes);
    parse();
    return m_state;
}

FlvMetadataReader::State FlvMetadataReader::finish()
{
    if (m_state != State::NeedMoreData)
        return m_state;
    m_parser.finish();
    parse();
    if (m_state == State::NeedMoreData)
        m_state = State::NoMetadata;
    return m_state;
}

void FlvMetadataReader::parse()
{
    while (m_state == State::NeedMoreData) {
        const FlvReadEvent event = m_parser.next();
        switch (event.kind) {
        case FlvReadEvent::Kind::NeedMoreData:
            // Bytes held for a tag that would end past the limit are not worth waiting for.
            if (m_parser.received() > ScanLimit + 2 * (FlvMaxBodySize + FlvTagHeaderSize))
                m_state = State::NoMetadata;
            return;
        case FlvReadEvent::Kind::NotFlv:
            m_state = State::NotFlv;
            return;
        case FlvReadEvent::Kind::Damaged:
            if (event.last || event.to > ScanLimit)
                m_state = State::NoMetadata;
            continue;
        case FlvReadEvent::Kind::Tag:
            // A header that gives a size below its own is not an FLV a player opens.
            if (m_parser.header() && m_parser.header()->dataOffset < FlvHeaderSize) {
                m_state = State::NotFlv;
                return;
            }
            break;
        default:
            m_state = State::NoMetadata;
            return;
        }
        if (event.end() > ScanLimit || event.header.type == FlvAudioTag || event.header.type == FlvVideoTag) {
            m_state = State::NoMetadata;
            return;
        }
        if (event.header.type != FlvScriptTag)
            continue;
        // Players take the event name as a short string only.
        qsizetype at = 0;
        if (event.bodyBytes > 0 && event.body[0] == 0x02 &&
            isFlvMetadata(readFlvScriptName(event.body, event.bodyBytes, at))) {
            Amf0Reader reader(event.body, event.bodyBytes, at);
            m_items = readMetadataItems(reader);
            m_state = State::Found;
            return;
        }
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
    reader.finish();
    return reader.state() == FlvMetadataReader::State::Found ? reader.items() : QList<MetadataItem>();
}

} // namespace tavimo
