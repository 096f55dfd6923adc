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

// Reads AMF0's big-endian numbers and length-prefixed UTF-8 from a byte range. Every read is
// checked against the bytes left: it fails (nullopt) rather than read past the end.
class Amf0Cursor
{
public:
    Amf0Cursor(const uchar* data, qsizetype size, qsizetype pos = 0) : m_data(data), m_size(size), m_pos(pos)
    {}

    qsizetype pos() const { return m_pos; }
    qsizetype remaining() const { return m_size - m_pos; }
    // An unsigned integer of 1 to 4 bytes.
    std::optional<quint32> readUInt(int bytes);
    std::optional<double> readDouble();
    // A string whose length comes first, in `lengthBytes` bytes (2 or 4).
    std::optional<QString> readUtf8(int lengthBytes);

protected:
    const uchar* m_data;
    qsizetype m_size;
    qsizetype m_pos;
};

// Values are nested at most this deep; deeper data is treated as damaged, so hostile input cannot
// exhaust the stack.
inline constexpr int Amf0MaxDepth = 64;

// Decodes one value from `data`, advancing `pos` past it. std::nullopt when the value is damaged,
// truncated, of an unknown type or nested deeper than Amf0MaxDepth.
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

} // namespace tavimo
