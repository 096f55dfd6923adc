#pragma once

#include <optional>
#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <utility>
#include <vector>

namespace tavimo {

// One AMF0 value with everything it holds, so that a script tag can be read, changed and written
// back without losing anything. Objects and ECMA arrays keep their members in file order.
struct Amf0Value
{
    enum class Type
    {
        Number,
        Boolean,
        String,
        Object,
        Null,
        Undefined,
        Reference,
        EcmaArray,
        StrictArray,
        Date,
        LongString,
        Unsupported,
        XmlDocument,
    };

    Type type = Type::Undefined;
    double number = 0;                                  // Number; Date in milliseconds since 1970
    bool boolean = false;                               // Boolean
    quint16 index = 0;                                  // Reference; Date's time zone in minutes
    QString text;                                       // String, LongString, XmlDocument
    std::vector<std::pair<QString, Amf0Value>> members; // Object, EcmaArray
    std::vector<Amf0Value> elements;                    // StrictArray

    static Amf0Value fromNumber(double value);
    static Amf0Value fromBoolean(bool value);
    static Amf0Value fromString(const QString& value);
    static Amf0Value ecmaArray();
    static Amf0Value object();
    static Amf0Value strictArray();

    bool isNumber() const { return type == Type::Number; }
    bool isMap() const { return type == Type::Object || type == Type::EcmaArray; }
    // The member called `name` of an object or ECMA array; nullptr when there is none.
    const Amf0Value* member(QStringView name) const;
    // Sets a member, keeping its place when it exists, appending it otherwise.
    void setMember(const QString& name, Amf0Value value);

    bool operator==(const Amf0Value&) const = default;
};

// Objects and arrays nest at most this deep, the outermost counted; deeper data is treated as
// damaged, so hostile input cannot exhaust the stack.
inline constexpr int Amf0MaxDepth = 64;

// Reads AMF0 from a byte range: the values themselves, and the big-endian numbers and
// length-prefixed UTF-8 they are made of. Every read is checked against the bytes left: it fails
// (nullopt) rather than read past the end, and a failed read may leave the position anywhere.
class Amf0Reader final
{
public:
    Amf0Reader(const uchar* data, qsizetype size, qsizetype pos = 0) : m_data(data), m_size(size), m_pos(pos)
    {}

    qsizetype pos() const { return m_pos; }
    qsizetype remaining() const { return m_size - m_pos; }
    // An unsigned integer of 1 to 4 bytes.
    std::optional<quint32> readUInt(int bytes);
    std::optional<double> readDouble();
    // A string whose length comes first, in `lengthBytes` bytes (2 or 4).
    std::optional<QString> readUtf8(int lengthBytes);

    // One value with its type marker. `depth` is the number of objects and arrays around it: an
    // object or array is damaged when it would make the nesting deeper than Amf0MaxDepth. Members
    // of nested objects must end with the end marker.
    std::optional<Amf0Value> value(int depth = 0);

    // Walks the members of the outermost object or ECMA array after its marker (and count): each
    // call reads the next member's name. End at its end marker, or when the data ends right where a
    // member would start (some writers leave the marker out at the very end of a tag).
    enum class Member
    {
        Name, // `name` holds the next member's name; its value follows
        End,
        Damaged,
    };
    Member nextMember(QString& name);

private:
    bool members(Amf0Value& map, int depth);

    const uchar* m_data;
    qsizetype m_size;
    qsizetype m_pos;
};

// Decodes one value from `data`, advancing `pos` past it. std::nullopt when the value is damaged,
// truncated, of an unknown type or nested deeper than Amf0MaxDepth. An outermost object or ECMA
// array may lack its end marker at the very end of the data.
std::optional<Amf0Value> decodeAmf0(const uchar* data, qsizetype size, qsizetype& pos);

// Appends the AMF0 encoding of `value` to `out`. Strings longer than 65535 bytes become long
// strings; member names are cut to 65535 bytes.
void encodeAmf0(QByteArray& out, const Amf0Value& value);

// The value as JSON: numbers (NaN and infinities as strings), booleans, strings, objects and arrays
// as such, null and undefined as null, dates as ISO 8601 text, references as {"reference": n}.
QJsonValue amf0ToJson(const Amf0Value& value);

// Short readable text: numbers as amf0NumberText() prints them, arrays in brackets, objects in braces.
// Long texts are cut to about `limit` characters.
QString amf0DisplayText(const Amf0Value& value, int limit = 200);

// The value as the FLV movie prints it (what its metadata events carry): numbers as
// amf0NumberText(), booleans "true"/"false", strings as they are, objects, ECMA arrays and
// references "[object Object]", strict arrays their elements joined with "," (null and undefined
// elements empty), null "null", undefined "undefined", dates as amf0DateText().
QString amf0MovieText(const Amf0Value& value);

// A number as the movie prints it: up to 15 significant digits, no trailing zeros, "NaN",
// "Infinity", "-Infinity"; exponent form for very large and very small magnitudes.
QString amf0NumberText(double value);

// A date (milliseconds since 1970) as the movie's Date.toString() prints it, in UTC written as
// GMT+0000: "Tue Dec 15 04:30:01 GMT+0000 2026"; "Invalid Date" outside ActionScript's range.
QString amf0DateText(double milliseconds);

} // namespace tavimo
