/*
 * Converts AMF0 data between bytes and a tree of values, and turns that tree into JSON or text.
 * Decoding enters through decodeAmf0(), which walks the outermost object itself and leaves
 * everything nested to Amf0Reader::value() and members(), which call each other. The reader's
 * position is the only state they share, and a failure at any depth gives up the whole value.
 * encodeAmf0() writes the same layout back, and the JSON and text functions recurse over the
 * finished tree without touching the bytes. The text functions share the number formatting, so a
 * number reads the same in each.
 */
#include "Amf0.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimeZone>
#include <string_view>

namespace tavimo {

namespace {

// The byte in front of each value, which tells how to read what follows. ObjectEndMarker is no
// value: it counts only after an empty member name, and value() fails on it as it does on numbers
// not listed here, such as 4.
enum Marker : quint8
{
    NumberMarker = 0,
    BooleanMarker = 1,
    StringMarker = 2,
    ObjectMarker = 3,
    NullMarker = 5,
    UndefinedMarker = 6,
    ReferenceMarker = 7,
    EcmaArrayMarker = 8,
    ObjectEndMarker = 9,
    StrictArrayMarker = 10,
    DateMarker = 11,
    LongStringMarker = 12,
    UnsupportedMarker = 13,
    XmlDocumentMarker = 15,
};

// Writes the low `bytes` bytes of `value`, highest first: 258 in two bytes becomes 01 02. Higher
// bits are dropped, so the caller must see that the value fits.
void putUInt(QByteArray& out, quint32 value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

void putName(QByteArray& out, const QString& name)
{
    // The length field has two bytes, so a name is cut to 65535 bytes of UTF-8. The cut comes
    // before the size is written, which keeps length and content in step.
    const QByteArray utf8 = name.toUtf8().left(0xFFFF);
    putUInt(out, quint32(utf8.size()), 2);
    out.append(utf8);
}

void putDouble(QByteArray& out, double value)
{
    // The bits are copied into an integer and shifted out from the top, so the output is
    // big-endian whatever the byte order of the computer.
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 7; i >= 0; --i)
        out.append(char((bits >> (8 * i)) & 0xFF));
}

// Division rounding down, where C++ rounds towards zero: floorDiv(-1, 86400000) is -1, not 0.
// Dates before 1970 need this to land on the day before. `b` must not be 0.
qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// JSON has no NaN or infinity, so these become strings and stay distinguishable from null.
QJsonValue numberJson(double value)
{
    if (std::isfinite(value))
        return value;
    return amf0NumberText(value);
}

} // namespace

Amf0Value Amf0Value::fromNumber(double value)
{
    Amf0Value result;
    result.type = Type::Number;
    result.number = value;
    return result;
}

Amf0Value Amf0Value::fromBoolean(bool value)
{
    Amf0Value result;
    result.type = Type::Boolean;
    result.boolean = value;
    return result;
}

// Long texts need no other type here: encodeAmf0() changes to the long form by itself when the
// UTF-8 does not fit a two-byte length.
Amf0Value Amf0Value::fromString(const QString& value)
{
    Amf0Value result;
    result.type = Type::String;
    result.text = value;
    return result;
}

Amf0Value Amf0Value::ecmaArray()
{
    Amf0Value result;
    result.type = Type::EcmaArray;
    return result;
}

Amf0Value Amf0Value::object()
{
    Amf0Value result;
    result.type = Type::Object;
    return result;
}

Amf0Value Amf0Value::strictArray()
{
    Amf0Value result;
    result.type = Type::StrictArray;
    return result;
}

// A linear search that returns the first match. The pointer leads into `members`, so adding a
// member can invalidate it. Null when the name is absent or the value has no members.
const Amf0Value* Amf0Value::member(QStringView name) const
{
    for (const auto& [key, value] : members)
        if (key == name)
            return &value;
    return nullptr;
}

// Replaces in place, so an existing member keeps its position in the encoded output; a new one
// goes to the end. With duplicate names, which decoding keeps, only the first is replaced, the one
// member() finds.
void Amf0Value::setMember(const QString& name, Amf0Value value)
{
    for (auto& [key, existing] : members)
        if (key == name) {
            existing = std::move(value);
            return;
        }
    members.emplace_back(name, std::move(value));
}

// Reads a big-endian number of up to four bytes. When too few bytes are left, the position does
// not move.
std::optional<quint32> Amf0Reader::readUInt(int bytes)
{
    if (remaining() < bytes)
        return std::nullopt;
    quint32 value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | m_data[m_pos + i];
    m_pos += bytes;
    return value;
}

std::optional<double> Amf0Reader::readDouble()
{
    if (remaining() < 8)
        return std::nullopt;
    // The bits are gathered in an integer first and then copied, the reverse of putDouble(), so
    // the computer's byte order does not matter.
    quint64 bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = (bits << 8) | m_data[m_pos + i];
    m_pos += 8;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::optional<QString> Amf0Reader::readUtf8(int lengthBytes)
{
    const auto length = readUInt(lengthBytes);
    // The length comes from the data, so it is compared with what is left before any byte of the
    // text is read. On this failure the length field has already been consumed; decodeAmf0() hides
    // that by passing on the position only after success.
    if (!length || *length > quint64(remaining()))
        return std::nullopt;
    const auto text = QString::fromUtf8(reinterpret_cast<const char*>(m_data + m_pos), qsizetype(*length));
    m_pos += qsizetype(*length);
    return text;
}

// Reads the marker and then the content that belongs to it. `depth` counts the containers around
// this value; objects and arrays are refused from Amf0MaxDepth on, so that deeply nested data
// cannot exhaust the stack. Simple values are still read at that depth.
std::optional<Amf0Value> Amf0Reader::value(int depth)
{
    const auto marker = readUInt(1);
    if (!marker)
        return std::nullopt;
    Amf0Value result;
    switch (*marker) {
    case NumberMarker:
    case DateMarker: {
        const auto number = readDouble();
        if (!number)
            return std::nullopt;
        result.type = *marker == NumberMarker ? Amf0Value::Type::Number : Amf0Value::Type::Date;
        result.number = *number;
        // A date is a number followed by two more bytes for the zone. They are kept in `index`,
        // the field a reference uses for its number, so that encodeAmf0() can write them back.
        if (*marker == DateMarker) {
            const auto zone = readUInt(2);
            if (!zone)
                return std::nullopt;
            result.index = quint16(*zone);
        }
        return result;
    }
    case BooleanMarker: {
        const auto flag = readUInt(1);
        if (!flag)
            return std::nullopt;
        result.type = Amf0Value::Type::Boolean;
        result.boolean = *flag != 0;
        return result;
    }
    case StringMarker:
    case LongStringMarker:
    case XmlDocumentMarker: {
        // Only the plain string has a two-byte length; the long string and the XML document have
        // four.
        const auto text = readUtf8(*marker == StringMarker ? 2 : 4);
        if (!text)
            return std::nullopt;
        result.type = *marker == StringMarker       ? Amf0Value::Type::String
                      : *marker == LongStringMarker ? Amf0Value::Type::LongString
                                                    : Amf0Value::Type::XmlDocument;
        result.text = *text;
        return result;
    }
    case ObjectMarker:
    case EcmaArrayMarker:
        if (depth >= Amf0MaxDepth)
            return std::nullopt;
        result.type = *marker == ObjectMarker ? Amf0Value::Type::Object : Amf0Value::Type::EcmaArray;
        if (*marker == EcmaArrayMarker && !readUInt(4)) // the count is only a hint
            return std::nullopt;
        // The members lie one level deeper than their container, which is what makes the depth
        // check above take effect on nested objects.
        if (!members(result, depth + 1))
            return std::nullopt;
        return result;
    case NullMarker:
        result.type = Amf0Value::Type::Null;
        return result;
    case UndefinedMarker:
        result.type = Amf0Value::Type::Undefined;
        return result;
    case UnsupportedMarker:
        result.type = Amf0Value::Type::Unsupported;
        return result;
    case ReferenceMarker: {
        const auto index = readUInt(2);
        if (!index)
            return std::nullopt;
        result.type = Amf0Value::Type::Reference;
        result.index = quint16(*index);
        return result;
    }
    case StrictArrayMarker: {
        if (depth >= Amf0MaxDepth)
            return std::nullopt;
        const auto count = readUInt(4);
        // Every element takes at least one byte: a larger count is a lie, not a reason to reserve
        // gigabytes.
        if (!count || *count > quint64(remaining()))
            return std::nullopt;
        result.type = Amf0Value::Type::StrictArray;
        result.elements.reserve(*count);
        for (quint32 i = 0; i < *count; ++i) {
            // Elements carry no names and no end marker follows them, so the count alone decides
            // where the array ends. One unreadable element fails the whole array.
            auto element = value(depth + 1);
            if (!element)
                return std::nullopt;
            result.elements.push_back(std::move(*element));
        }
        return result;
    }
    default:
        return std::nullopt;
    }
}

// One step through the outermost object: a name, its end or damage. `name` is set only for
// Member::Name, and the caller must then read the value before calling again. Running out of data
// exactly between two members counts as the end, unlike in members().
Amf0Reader::Member Amf0Reader::nextMember(QString& name)
{
    if (remaining() == 0)
        return Member::End;
    auto read = readUtf8(2);
    if (!read)
        return Member::Damaged;
    // An empty name alone does not end the object; the end marker must follow it. Otherwise it is
    // a member whose name is empty.
    if (read->isEmpty() && remaining() > 0 && m_data[m_pos] == ObjectEndMarker) {
        ++m_pos;
        return Member::End;
    }
    name = std::move(*read);
    return Member::Name;
}

// The members of a nested object up to its end marker; `depth` is that of the members.
bool Amf0Reader::members(Amf0Value& map, int depth)
{
    while (true) {
        auto name = readUtf8(2);
        if (!name)
            return false;
        // The same end test as in nextMember(), but data that stops before the marker is a failure
        // here: readUtf8() above finds no length and returns nothing.
        if (name->isEmpty() && remaining() > 0 && m_data[m_pos] == ObjectEndMarker) {
            ++m_pos;
            return true;
        }
        auto member = value(depth);
        if (!member)
            return false;
        map.members.emplace_back(std::move(*name), std::move(*member));
    }
}

// Decodes one value at `pos` and moves `pos` behind it, so repeated calls read values that follow
// each other. On failure `pos` stays where it was, because the reader works on its own position.
std::optional<Amf0Value> decodeAmf0(const uchar* data, qsizetype size, qsizetype& pos)
{
    Amf0Reader reader(data, size, pos);
    // The outermost object is read member by member, so that a missing end marker at the very end
    // of the data is forgiven there and only there.
    if (size - pos >= 1 && (data[pos] == ObjectMarker || data[pos] == EcmaArrayMarker)) {
        Amf0Value map;
        map.type = data[pos] == ObjectMarker ? Amf0Value::Type::Object : Amf0Value::Type::EcmaArray;
        // Skips the marker, which was only looked at so far.
        reader.readUInt(1);
        if (map.type == Amf0Value::Type::EcmaArray && !reader.readUInt(4))
            return std::nullopt;
        QString name;
        while (true) {
            const Amf0Reader::Member next = reader.nextMember(name);
            if (next == Amf0Reader::Member::Damaged)
                return std::nullopt;
            if (next == Amf0Reader::Member::End)
                break;
            // The outermost object is at depth 0, so its members start at 1, as they would if
            // value() had read it.
            auto member = reader.value(1);
            if (!member)
                return std::nullopt;
            map.members.emplace_back(std::move(name), std::move(*member));
        }
        pos = reader.pos();
        return map;
    }
    auto value = reader.value(0);
    if (value)
        pos = reader.pos();
    return value;
}

// Appends to `out` and never clears it, so several values can be written one after another.
void encodeAmf0(QByteArray& out, const Amf0Value& value)
{
    using Type = Amf0Value::Type;
    switch (value.type) {
    case Type::Number:
        out.append(char(NumberMarker));
        putDouble(out, value.number);
        break;
    case Type::Boolean:
        out.append(char(BooleanMarker));
        out.append(char(value.boolean ? 1 : 0));
        break;
    case Type::String:
    case Type::LongString:
    case Type::XmlDocument: {
        const QByteArray utf8 = value.text.toUtf8();
        if (value.type == Type::XmlDocument) {
            out.append(char(XmlDocumentMarker));
            putUInt(out, quint32(utf8.size()), 4);
        } else if (utf8.size() > 0xFFFF || value.type == Type::LongString) {
            out.append(char(LongStringMarker));
            putUInt(out, quint32(utf8.size()), 4);
        } else {
            out.append(char(StringMarker));
            putUInt(out, quint32(utf8.size()), 2);
        }
        out.append(utf8);
        break;
    }
    case Type::Object:
    case Type::EcmaArray:
        if (value.type == Type::Object) {
            out.append(char(ObjectMarker));
        } else {
            out.append(char(EcmaArrayMarker));
            // The real number of members is written, whatever count the array had when it was
            // read.
            putUInt(out, quint32(value.members.size()), 4);
        }
        for (const auto& [name, member] : value.members) {
            putName(out, name);
            encodeAmf0(out, member);
        }
        // An empty name and the end marker, the bytes 00 00 09, close both kinds.
        putUInt(out, 0, 2);
        out.append(char(ObjectEndMarker));
        break;
    case Type::Null:
        out.append(char(NullMarker));
        break;
    case Type::Undefined:
        out.append(char(UndefinedMarker));
        break;
    case Type::Unsupported:
        out.append(char(UnsupportedMarker));
        break;
    case Type::Reference:
        out.append(char(ReferenceMarker));
        putUInt(out, value.index, 2);
        break;
    case Type::StrictArray:
        out.append(char(StrictArrayMarker));
        putUInt(out, quint32(value.elements.size()), 4);
        for (const auto& element : value.elements)
            encodeAmf0(out, element);
        break;
    case Type::Date:
        out.append(char(DateMarker));
        putDouble(out, value.number);
        putUInt(out, value.index, 2);
        break;
    }
}

QJsonValue amf0ToJson(const Amf0Value& value)
{
    using Type = Amf0Value::Type;
    switch (value.type) {
    case Type::Number:
        return numberJson(value.number);
    case Type::Boolean:
        return value.boolean;
    case Type::String:
    case Type::LongString:
    case Type::XmlDocument:
        return value.text;
    case Type::Object:
    case Type::EcmaArray: {
        QJsonObject object;
        // Inserting under an existing name replaces its value, so of duplicate names the last one
        // remains in the JSON, whereas member() returns the first.
        for (const auto& [name, member] : value.members)
            object.insert(name, amf0ToJson(member));
        return object;
    }
    case Type::StrictArray: {
        QJsonArray array;
        for (const auto& element : value.elements)
            array.append(amf0ToJson(element));
        return array;
    }
    case Type::Date: {
        // Checked before the conversion to an integer, which is undefined for NaN and for numbers
        // outside the range of qint64.
        if (!std::isfinite(value.number) || std::abs(value.number) > 8.64e15)
            return QStringLiteral("Invalid Date");
        return QDateTime::fromMSecsSinceEpoch(qint64(value.number), Qt::UTC).toString(Qt::ISODateWithMs);
    }
    case Type::Reference:
        return QJsonObject{{QStringLiteral("reference"), int(value.index)}};
    case Type::Null:
    case Type::Undefined:
    case Type::Unsupported:
        break;
    }
    return QJsonValue::Null;
}

// Text for showing in little space, cut after `limit` characters with an ellipsis. An array of 1,
// 2 and 3 with limit 5 grows to "[1, 2, 3]" and comes out as "[1, 2…". Numbers, booleans, dates
// and the other short forms return early and are not cut.
QString amf0DisplayText(const Amf0Value& value, int limit)
{
    using Type = Amf0Value::Type;
    QString text;
    switch (value.type) {
    case Type::Number:
        return amf0NumberText(value.number);
    case Type::Boolean:
        return value.boolean ? QStringLiteral("true") : QStringLiteral("false");
    case Type::String:
    case Type::LongString:
    case Type::XmlDocument:
        text = value.text;
        break;
    case Type::Object:
    case Type::EcmaArray:
        text = u'{';
        for (const auto& [name, member] : value.members) {
            // Stops once the text is too long, so a huge object is not written out only to be cut.
            // The cut below then removes the closing bracket and adds the ellipsis.
            if (text.size() > limit)
                break;
            // More than the opening bracket is there, so a separator is needed.
            if (text.size() > 1)
                text += QStringLiteral(", ");
            text += name + QStringLiteral(": ") + amf0DisplayText(member, limit);
        }
        text += u'}';
        break;
    case Type::StrictArray:
        text = u'[';
        for (const auto& element : value.elements) {
            if (text.size() > limit)
                break;
            if (text.size() > 1)
                text += QStringLiteral(", ");
            text += amf0DisplayText(element, limit);
        }
        text += u']';
        break;
    case Type::Date:
        return amf0ToJson(value).toString();
    case Type::Reference:
        return QStringLiteral("reference %1").arg(value.index);
    case Type::Null:
        return QStringLiteral("null");
    case Type::Undefined:
    case Type::Unsupported:
        return QStringLiteral("undefined");
    }
    if (text.size() > limit)
        text = text.left(limit) + QStringLiteral("…");
    return text;
}

QString amf0MovieText(const Amf0Value& value)
{
    using Type = Amf0Value::Type;
    switch (value.type) {
    case Type::Number:
        return amf0NumberText(value.number);
    case Type::Boolean:
        return value.boolean ? QStringLiteral("true") : QStringLiteral("false");
    case Type::String:
    case Type::LongString:
    case Type::XmlDocument:
        return value.text;
    case Type::Object:
    case Type::EcmaArray:
    case Type::Reference:
        return QStringLiteral("[object Object]");
    case Type::Null:
        return QStringLiteral("null");
    case Type::Undefined:
    case Type::Unsupported:
        return QStringLiteral("undefined");
    case Type::Date:
        return amf0DateText(value.number);
    case Type::StrictArray:
        break;
    }
    QString joined;
    for (size_t i = 0; i < value.elements.size(); ++i) {
        const Amf0Value& element = value.elements[i];
        if (i > 0)
            joined += u',';
        // Empty elements leave nothing between their commas, although the same values outside an
        // array print as words: 1, null, 2 gives "1,,2". Nested arrays go through the same joining
        // and so lose their borders.
        if (element.type != Type::Null && element.type != Type::Undefined &&
            element.type != Type::Unsupported)
            joined += amf0MovieText(element);
    }
    return joined;
}

// The movie prints local time in the zone of the computer it runs on, which cannot be known from
// the file; this prints UTC and writes the zone as GMT+0000, so the text is the same on every
// computer. The time zone stored with the value is ignored, as the movie ignores it.
QString amf0DateText(double milliseconds)
{
    constexpr double MaxTime = 8.64e15; // the range of an ActionScript Date, in ms from 1970
    if (!std::isfinite(milliseconds) || std::abs(milliseconds) > MaxTime)
        return QStringLiteral("Invalid Date");
    constexpr qint64 MsPerDay = 86'400'000;
    // Rounded down before the split, so fractions of a millisecond before 1970 also go to the
    // earlier one. For -1 the day is -1 and msOfDay 86399999, which prints as "Wed Dec 31 23:59:59
    // GMT+0000 1969".
    const qint64 total = qint64(std::floor(milliseconds));
    const qint64 days = floorDiv(total, MsPerDay);
    const qint64 msOfDay = total - days * MsPerDay;
    // The remainder can be negative, hence the added 7. Day 0 gives 4, "Thu" in the table below;
    // day -1 gives 3, "Wed".
    const int weekday = int(((days % 7) + 7 + 4) % 7); // 1970-01-01 was a Thursday

    // Days since 1970-01-01 to a proleptic Gregorian date.
    const qint64 z = days + 719468;
    // Eras are 400-year cycles of 146097 days, and years are counted from 1 March, so that a leap
    // day falls at the end of its year. Day 0 of 1970 gives z 719468, era 4 and dayOfEra 135080.
    const qint64 era = floorDiv(z, 146097);
    const qint64 dayOfEra = z - era * 146097;
    // Takes out the leap days before dividing by 365. In the example this gives year 369 of the
    // era, and below it day 306 of that year.
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months counted from March as 0; five of them in a row have 153 days, which the formula uses.
    // Day 306 gives mp 10 and day 1, so January.
    const qint64 mp = (5 * dayOfYear + 2) / 153;
    const int day = int(dayOfYear - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March year that began before them, so they need one more:
    // 369 + 1600 + 1 is 1970.
    const qint64 year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    static const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const int seconds = int(msOfDay / 1000);
    return QString::asprintf("%s %s %d %02d:%02d:%02d GMT+0000 %lld", weekdays[weekday], months[month - 1],
                             day, seconds / 3600, seconds / 60 % 60, seconds % 60,
                             static_cast<long long>(year));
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
    // Fifteen significant digits hide the rounding noise of binary fractions: 0.1 + 0.2 prints as
    // 0.3. The general format drops trailing zeros and changes to an exponent for very small
    // numbers and from 1e+15 on.
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15);
    const std::string_view written(text, size_t(result.ptr - text));
    const size_t e = written.find('e');
    if (e == std::string_view::npos)
        return QString::fromLatin1(written.data(), qsizetype(written.size()));
    // The exponent without leading zeros: 1.5e-7, not 1.5e-07.
    std::string_view exponent = written.substr(e + 2);
    // At least one digit stays. The start at e + 2 passes over the "e" and the sign, which
    // to_chars always writes.
    while (exponent.size() > 1 && exponent.front() == '0')
        exponent.remove_prefix(1);
    return QString::fromLatin1(written.data(), qsizetype(e + 2)) +
           QString::fromLatin1(exponent.data(), qsizetype(exponent.size()));
}

} // namespace tavimo
