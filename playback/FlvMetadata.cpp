/*
 * Finds the onMetaData script tag near the start of an FLV stream and turns its values into
 * name/text pairs, written as an ActionScript movie would print them. Bytes enter through feed(),
 * in stream order and in pieces of any size; parse() walks the header and tags gathered so far,
 * and consume() steps over parts that may not have arrived yet. Once a script tag is complete in
 * the buffer, an Amf0Reader over just that tag's data checks the name and then reads the items.
 * The search ends at the first audio or video tag, or at ScanLimit. readFlvMetadataFile() runs the
 * same reader over a file.
 */
#include "FlvMetadata.h"

#include "Amf0.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <QFile>
#include <string_view>

namespace tavimo {

namespace {

// Counted from the first byte of the stream, skipped bodies included. A tag that would end beyond
// it is given up on as soon as its header is read.
constexpr qint64 ScanLimit = 16 * 1024 * 1024;
constexpr qint64 ReadChunk = 64 * 1024;
constexpr qsizetype FlvHeaderSize = 9;
constexpr qsizetype TagHeaderSize = 11;
constexpr qsizetype PreviousTagSizeSize = 4;
constexpr int MaxDepth = FlvMetadataReader::MaxDepth;
constexpr qsizetype MaxItems = FlvMetadataReader::MaxItems;

enum TagType : quint8
{
    AudioTag = 8,
    VideoTag = 9,
    ScriptTag = 18,
};

enum Amf0Type : quint8
{
    Amf0Number = 0,
    Amf0Boolean = 1,
    Amf0String = 2,
    Amf0Object = 3,
    Amf0Null = 5,
    Amf0Undefined = 6,
    Amf0Reference = 7,
    Amf0EcmaArray = 8,
    Amf0ObjectEnd = 9,
    Amf0StrictArray = 10,
    Amf0Date = 11,
    Amf0LongString = 12,
    Amf0Unsupported = 13,
    Amf0XmlDocument = 15,
};

quint32 bigEndian(const uchar* p, int bytes)
{
    quint32 value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | p[i];
    return value;
}

// Rounds towards minus infinity where C++ division rounds towards zero, so times before 1970 land
// in the right day: -1 ms over a day's length gives day -1, not day 0.
qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// A date as the movie's Date.toString() prints it. The movie prints local time in the zone of the
// computer it runs on, which cannot be known from the file; we print UTC and write the zone as
// GMT+0000, so the text is the same on every computer. The time zone stored with the value is
// ignored, as the movie ignores it.
QString amf0DateText(double milliseconds)
{
    constexpr double MaxTime = 8.64e15; // the range of an ActionScript Date, in ms from 1970
    if (!std::isfinite(milliseconds) || std::abs(milliseconds) > MaxTime)
        return QStringLiteral("Invalid Date");
    constexpr qint64 MsPerDay = 86'400'000;
    const qint64 total = qint64(std::floor(milliseconds));
    const qint64 days = floorDiv(total, MsPerDay);
    const qint64 msOfDay = total - days * MsPerDay;
    // The inner +7 lifts the negative remainder of days before 1970. Day -1 gives (-1 + 7 + 4) % 7
    // = 3, a Wednesday; day 0 gives 4, a Thursday.
    const int weekday = int(((days % 7) + 7 + 4) % 7); // 1970-01-01 was a Thursday

    // Days since 1970-01-01 to a proleptic Gregorian date.
    const qint64 z = days + 719468;
    // An era is 400 years, or 146097 days, after which the calendar repeats. Years are counted
    // here from 1 March, so a leap day comes last and does not shift the months before it.
    const qint64 era = floorDiv(z, 146097);
    const qint64 dayOfEra = z - era * 146097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Month number from March = 0. Day 0 of 1970 has dayOfYear 306, so mp is 10: day 1, month 10 -
    // 9 = 1, and the year goes from 1969 to 1970 because January belongs to the March year before.
    const qint64 mp = (5 * dayOfYear + 2) / 153;
    const int day = int(dayOfYear - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    const qint64 year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    static const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const int seconds = int(msOfDay / 1000);
    return QString::asprintf("%s %s %d %02d:%02d:%02d GMT+0000 %lld", weekdays[weekday], months[month - 1],
                             day, seconds / 3600, seconds / 60 % 60, seconds % 60,
                             static_cast<long long>(year));
}

// Reads AMF0 values from one script tag's data. Every read is checked against the bytes left;
// nothing is read past the end.
class Amf0Reader final : public Amf0Cursor
{
public:
    enum class PairsEnd
    {
        EndMarker,
        EndOfData,
        Damaged,
        Stopped, // the caller wanted no more pairs
    };

    Amf0Reader(const uchar* data, qsizetype size) : Amf0Cursor(data, size) {}

    // Reads one value with its type byte and leaves the position right after it. Without a value
    // (nullopt) the position means nothing any more, so callers give up on the rest instead of
    // looking for the next value.
    std::optional<QString> readValueText(int depth, bool arrayElement = false)
    {
        if (depth > MaxDepth)
            return std::nullopt;
        const auto type = readUInt(1);
        if (!type)
            return std::nullopt;
        switch (*type) {
        case Amf0Number:
            if (const auto value = readDouble())
                return amf0NumberText(*value);
            return std::nullopt;
        case Amf0Boolean:
            if (const auto value = readUInt(1))
                return *value ? QStringLiteral("true") : QStringLiteral("false");
            return std::nullopt;
        case Amf0String:
            return readUtf8(2);
        case Amf0LongString:
        case Amf0XmlDocument:
            return readUtf8(4);
        case Amf0Object:
            // The text is the same for whatever the object holds, but its pairs must still be read
            // through: AMF0 stores no byte length, so this is the only way to find the next value.
            return skipPairs(depth + 1);
        case Amf0EcmaArray:
            if (!readUInt(4)) // the count is only a hint
                return std::nullopt;
            return skipPairs(depth + 1);
        case Amf0Null:
            // Null and undefined leave an empty place in a joined array, as ActionScript does: 1,
            // null, 3 becomes "1,,3". On their own they are spelled out.
            return arrayElement ? QString() : QStringLiteral("null");
        case Amf0Undefined:
        case Amf0Unsupported:
            return arrayElement ? QString() : QStringLiteral("undefined");
        case Amf0Reference:
            if (!readUInt(2))
                return std::nullopt;
            return objectText();
        case Amf0StrictArray:
            return readStrictArray(depth + 1);
        case Amf0Date: {
            const auto milliseconds = readDouble();
            if (!milliseconds || !readUInt(2))
                return std::nullopt;
            return amf0DateText(*milliseconds);
        }
        default:
            return std::nullopt;
        }
    }

    // Name/value pairs up to the end marker, each passed to `onPair(name, text)`, which returns
    // whether to go on. `depth` counts the objects and arrays around the pairs, theirs included.
    template <typename OnPair> PairsEnd readPairs(int depth, OnPair&& onPair)
    {
        if (depth > MaxDepth)
            return PairsEnd::Damaged;
        while (remaining() > 0) {
            const auto name = readUtf8(2);
            if (!name)
                return PairsEnd::Damaged;
            // The end is an empty name followed by the marker byte. An empty name before any other
            // type is an ordinary pair and is passed on.
            if (name->isEmpty() && remaining() > 0 && m_data[m_pos] == Amf0ObjectEnd) {
                ++m_pos;
                return PairsEnd::EndMarker;
            }
            const auto text = readValueText(depth);
            if (!text)
                return PairsEnd::Damaged;
            if (!onPair(*name, *text))
                return PairsEnd::Stopped;
        }
        return PairsEnd::EndOfData;
    }

private:
    static QString objectText() { return QStringLiteral("[object Object]"); }

    std::optional<QString> skipPairs(int depth)
    {
        // A nested object must have its end marker, since without it the place of the next value
        // is unknown. The outermost list in readMetadataItems() may end without one.
        if (readPairs(depth, [](const QString&, const QString&) { return true; }) != PairsEnd::EndMarker)
            return std::nullopt;
        return objectText();
    }

    std::optional<QString> readStrictArray(int depth)
    {
        // Checked here as well: an empty array reads no element, and must not nest deeper than others.
        if (depth > MaxDepth)
            return std::nullopt;
        const auto count = readUInt(4);
        if (!count || *count > quint64(remaining())) // every element takes at least one byte
            return std::nullopt;
        QString joined;
        for (quint32 i = 0; i < *count; ++i) {
            const auto text = readValueText(depth, true);
            if (!text)
                return std::nullopt;
            if (i > 0)
                joined += u',';
            joined += *text;
        }
        // An array of no elements gives an empty text, which is a valid value and not the nullopt
        // of a damaged one.
        return joined;
    }
};

// Takes the name off the reader, so on success the same reader stands at the value that
// readMetadataItems() expects.
bool isOnMetaData(Amf0Reader& reader)
{
    static constexpr std::string_view name = "onMetaData";
    const auto type = reader.readUInt(1);
    if (!type || *type != Amf0String)
        return false;
    const auto text = reader.readUtf8(2);
    return text && *text == QLatin1StringView(name.data(), qsizetype(name.size()));
}

// The items of an onMetaData tag's second value, up to the first damaged one, at most MaxItems.
QList<MetadataItem> readMetadataItems(Amf0Reader& reader)
{
    QList<MetadataItem> items;
    const auto type = reader.readUInt(1);
    if (!type)
        return items;
    if (*type == Amf0EcmaArray) {
        if (!reader.readUInt(4))
            return items;
    } else if (*type != Amf0Object) {
        return items;
    }
    // How the reading ended does not matter: pairs before a damaged one are already in the list
    // and stay. The item is added before the check, so the list stops at exactly MaxItems.
    reader.readPairs(1, [&items](const QString& name, const QString& text) {
        items.append({name, text});
        return items.size() < MaxItems;
    });
    return items;
}

} // namespace

// Takes the next bytes of the stream, without gaps or repeats, and returns the state after them.
// Once the state is final, further bytes are ignored and the buffer has been freed.
FlvMetadataReader::State FlvMetadataReader::feed(QByteArrayView bytes)
{
    if (m_state != State::NeedMoreData)
        return m_state;
    // Bytes of a part being skipped are dropped before they reach the buffer, so a long tag of no
    // interest costs no memory.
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

// Moves past `count` bytes, arrived or not. With 100 bytes at hand and 1000 to pass, the position
// moves by 100 and m_skip becomes 900 for the coming feed() calls. It overwrites m_skip, so it may
// run only when that is 0, as parse() ensures.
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
        // Taken anew in each round because consume() moves m_pos. The buffer itself is not changed
        // before parse() returns, so the pointer holds for the whole round.
        const auto* data = reinterpret_cast<const uchar*>(m_buffer.constData()) + m_pos;

        if (m_stage == Stage::Header) {
            // Compares only as many bytes as are there: "FL" waits for more, while a first byte
            // other than "F" settles the matter at once.
            if (std::memcmp(data, "FLV", size_t(std::min<qsizetype>(available, 3))) != 0) {
                m_state = State::NotFlv;
                return;
            }
            if (available < FlvHeaderSize)
                return;
            const qint64 headerSize = bigEndian(data + 5, 4);
            // The header states its own size, and a longer one is skipped in full. With the usual
            // 9 bytes and the 4-byte size field after it, the first tag begins at offset 13.
            if (headerSize < FlvHeaderSize) {
                m_state = State::NotFlv;
                return;
            }
            if (headerSize + PreviousTagSizeSize > ScanLimit) {
                m_state = State::NoMetadata;
                return;
            }
            m_stage = Stage::Tags;
            consume(headerSize + PreviousTagSizeSize);
            continue;
        }

        if (m_offset + TagHeaderSize > ScanLimit) {
            m_state = State::NoMetadata;
            return;
        }
        if (available < TagHeaderSize)
            return;
        // The type is in the low five bits; the upper three are flags or reserved. A byte of 0x32
        // still counts as 18, a script tag.
        const quint8 type = data[0] & 0x1F;
        const qint64 dataSize = bigEndian(data + 1, 3);
        // Decided from the tag header alone, so no media data is waited for.
        if (m_offset + TagHeaderSize + dataSize > ScanLimit || type == AudioTag || type == VideoTag) {
            m_state = State::NoMetadata;
            return;
        }
        if (type == ScriptTag) {
            // Only script tags are gathered whole. Each feed() until then returns here and starts
            // again at the same tag header.
            if (available < TagHeaderSize + dataSize)
                return;
            Amf0Reader reader(data + TagHeaderSize, qsizetype(dataSize));
            if (isOnMetaData(reader)) {
                m_items = readMetadataItems(reader);
                m_state = State::Found;
                return;
            }
        }
        consume(TagHeaderSize + dataSize + PreviousTagSizeSize);
    }
}

QList<MetadataItem> readFlvMetadataFile(const QString& path)
{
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
    // A file that ends inside a tag leaves the state at NeedMoreData and gives an empty list, like
    // one that cannot be opened.
    return reader.state() == FlvMetadataReader::State::Found ? reader.items() : QList<MetadataItem>();
}

QString amf0NumberText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    if (value == 0)
        return QStringLiteral("0"); // also -0
    char text[64];
    // Fifteen significant digits hide the binary rounding, so 0.1 + 0.2 is written as 0.3. The
    // general format also drops trailing zeros.
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15);
    const std::string_view written(text, size_t(result.ptr - text));
    const size_t e = written.find('e');
    if (e == std::string_view::npos)
        return QString::fromLatin1(written.data(), qsizetype(written.size()));
    // The exponent without leading zeros: 1.5e-7, not 1.5e-07.
    std::string_view exponent = written.substr(e + 2);
    while (exponent.size() > 1 && exponent.front() == '0')
        exponent.remove_prefix(1);
    // The first part keeps the "e" and the sign: "1.5e-07" splits into "1.5e-" and "07", and the
    // latter has become "7".
    return QString::fromLatin1(written.data(), qsizetype(e + 2)) +
           QString::fromLatin1(exponent.data(), qsizetype(exponent.size()));
}

} // namespace tavimo
