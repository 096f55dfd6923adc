/*
 * Checks how onMetaData is found in an FLV and turned into a list of names and texts. The `amf`
 * functions encode single values, the `flv` functions wrap them in tags and files, and feedWhole
 * and feedInPieces run the reader over the bytes and return its state and items. Many tests feed
 * the same bytes both ways, because the result must not depend on where the input is cut. The
 * value table and its expected items are shared by several tests and must stay in step, entry by
 * entry. The last tests do the same with files that ffmpeg writes.
 */
#include "FlvMetadata.h"

#include "../integration/QtPrinting.h"
#include "TempDir.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <ostream>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <random>
#include <tuple>
#include <utility>

using namespace tavimo;

namespace tavimo {
// GoogleTest finds this by the argument's namespace, so it has to stand in `tavimo` and not in the
// unnamed namespace below. Values over 200 characters are cut, since one of the shared test values
// has 70000 and would bury the message.
inline void PrintTo(const MetadataItem& item, std::ostream* os)
{
    const QString value = item.value.size() > 200 ? item.value.left(200) + QStringLiteral("…") : item.value;
    *os << "{" << ::testing::PrintToString(item.name.toStdString()) << ", "
        << ::testing::PrintToString(value.toStdString()) << "}";
}

// The state's number is the index into the names, so they must keep the order in which the enum
// declares its states.
inline void PrintTo(FlvMetadataReader::State state, std::ostream* os)
{
    static const char* const names[] = {"NeedMoreData", "Found", "NoMetadata", "NotFlv"};
    *os << names[int(state)];
}
} // namespace tavimo

using State = FlvMetadataReader::State;

namespace {

// 16 * 1024 * 1024 = 16777216 bytes. The tests place a metadata tag exactly at this offset and one
// byte past it, so it must agree with the bound the reader itself uses.
constexpr qint64 ScanLimit = 16 * 1024 * 1024;

// Fills the array from its last byte backwards, taking the low 8 bits each time. For 300 in 2
// bytes, the last byte gets 0x2C, the value becomes 1, and the first byte gets 0x01. Bits that do
// not fit in `bytes` are lost without notice.
QByteArray bigEndian(quint64 value, int bytes)
{
    QByteArray out(bytes, '\0');
    for (int i = bytes - 1; i >= 0; --i, value >>= 8)
        out[i] = char(value & 0xFF);
    return out;
}

// Takes an int so that values above 127 can be written plainly; just the low 8 bits are kept.
QByteArray byte(int value)
{
    return QByteArray(1, char(value));
}

// AMF0 values, each with its type marker.
namespace amf {

using Pairs = QList<std::pair<QByteArray, QByteArray>>;

// Copies the bits of the double instead of converting its value, then writes them high byte first
// behind marker 0. So 1.0 becomes 00 3F F0 and six zero bytes, nine bytes in all.
QByteArray number(double value)
{
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return byte(0) + bigEndian(bits, 8);
}

QByteArray boolean(bool value)
{
    return byte(1) + byte(value ? 1 : 0);
}

// A two-byte length and the text, without a type marker, which is the form property names have. A
// text over 65535 bytes would lose the upper part of its length; longString is there for those.
QByteArray name(QByteArrayView text)
{
    return bigEndian(quint64(text.size()), 2) + text.toByteArray();
}

QByteArray string(QByteArrayView text)
{
    return byte(2) + name(text);
}

// The length takes four bytes here. The type can be changed because XML, type 15, has the same
// layout.
QByteArray longString(QByteArrayView text, int type = 12)
{
    return byte(type) + bigEndian(quint64(text.size()), 4) + text.toByteArray();
}

// The list ends with an empty name followed by marker 9, the bytes 00 00 09. A property whose name
// is empty differs from the end only by the marker after it, which is why the shared table
// contains one.
QByteArray pairs(const Pairs& items)
{
    QByteArray out;
    for (const auto& [key, value] : items)
        out += name(key) + value;
    return out + bigEndian(0, 2) + byte(9);
}

QByteArray object(const Pairs& items)
{
    return byte(3) + pairs(items);
}

// The count is given apart from the items so that a test can state a wrong one; the end marker is
// what really closes the array.
QByteArray ecmaArray(const Pairs& items, quint32 countHint)
{
    return byte(8) + bigEndian(countHint, 4) + pairs(items);
}

QByteArray ecmaArray(const Pairs& items)
{
    return ecmaArray(items, quint32(items.size()));
}

// The values have neither names nor an end marker, so here the count alone tells a reader where
// the array stops.
QByteArray strictArray(const QList<QByteArray>& values)
{
    QByteArray out = byte(10) + bigEndian(quint64(values.size()), 4);
    for (const auto& value : values)
        out += value;
    return out;
}

// A date holds the same eight bytes as a number, so the number's own marker is cut off with mid(1)
// and marker 11 takes its place. The time zone is signed: -60 is written as FF C4.
QByteArray date(double milliseconds, qint16 timeZone = 0)
{
    return byte(11) + number(milliseconds).mid(1) + bigEndian(quint16(timeZone), 2);
}

// Holds just an index and no value. The reader is expected to show it as an object, without
// following it.
QByteArray reference(quint16 index)
{
    return byte(7) + bigEndian(index, 2);
}

// These three values consist of their marker alone, with no bytes after it.
const QByteArray null = byte(5);
const QByteArray undefined = byte(6);
const QByteArray unsupported = byte(13);

} // namespace amf

// FLV files built byte by byte.
namespace flv {

// Ends with the four zero bytes of the first PreviousTagSize, so with the default size the first
// tag starts at 9 + 4 = 13. A larger size is padded with zeros. The cast to a signed type comes
// before the subtraction, as an unsigned one would wrap below 9.
QByteArray header(quint32 headerSize = 9)
{
    return QByteArray("FLV\x01\x05", 5) + bigEndian(headerSize, 4) +
           QByteArray(qsizetype(headerSize) - 9, '\0') + bigEndian(0, 4);
}

// The low 24 bits of the timestamp come first and its top 8 bits follow in a byte of their own:
// 0xFF123456 is written as 12 34 56 FF. The size in the tag header covers the data alone, while
// the one after the tag adds the 11 header bytes.
QByteArray tag(int type, const QByteArray& data, quint32 timestamp = 0)
{
    return byte(type) + bigEndian(quint64(data.size()), 3) + bigEndian(timestamp & 0xFFFFFF, 3) +
           byte(int(timestamp >> 24)) + bigEndian(0, 3) + data + bigEndian(quint64(11 + data.size()), 4);
}

QByteArray script(QByteArrayView name, const QByteArray& value)
{
    return tag(18, amf::string(name) + value);
}

const QByteArray videoTag = tag(9, QByteArray("\x12\x00", 2));
const QByteArray audioTag = tag(8, QByteArray("\x2e", 1));

QByteArray file(const QList<QByteArray>& tags)
{
    QByteArray out = header();
    for (const auto& tag : tags)
        out += tag;
    return out;
}

// The metadata has to come before the video and audio tags, because the reader gives up at the
// first of those.
QByteArray withMetadata(const QByteArray& metadataValue)
{
    return file({script("onMetaData", metadataValue), videoTag, audioTag});
}

// The tags of an FLV as (type, whole tag with its previous tag size).
QList<std::pair<int, QByteArray>> splitTags(const QByteArray& bytes)
{
    QList<std::pair<int, QByteArray>> tags;
    // Skips a 9-byte header and the first PreviousTagSize, so this suits files without a longer
    // header.
    qsizetype pos = 9 + 4;
    while (pos + 11 <= bytes.size()) {
        const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + pos;
        // The data size is three bytes, high byte first, after the type byte. It leaves out the 11
        // header bytes and the 4 trailing ones, which are added to get the whole tag and the step
        // to the next.
        const qsizetype size = (p[1] << 16) | (p[2] << 8) | p[3];
        // The mask removes the upper three bits of the type byte, so a tag with filter bits set
        // still compares as 8, 9 or 18.
        tags.append({p[0] & 0x1F, bytes.mid(pos, 11 + size + 4)});
        pos += 11 + size + 4;
    }
    return tags;
}

} // namespace flv

// The outcome of one run, copied out so that it outlives the reader.
struct FeedResult
{
    State state;
    QList<MetadataItem> items;
};

FeedResult feedWhole(QByteArrayView bytes)
{
    FlvMetadataReader reader;
    reader.feed(bytes);
    return {reader.state(), reader.items()};
}

// Feeds `bytes` in pieces of sizes drawn from [1, maxPiece], until the reader decides.
FeedResult feedInPieces(QByteArrayView bytes, std::mt19937& random, qsizetype maxPiece)
{
    // The random generator is passed by reference, so repeated calls in one test cut the same
    // bytes at different places.
    FlvMetadataReader reader;
    std::uniform_int_distribution<qsizetype> pieceSize(1, maxPiece);
    qsizetype pos = 0;
    while (pos < bytes.size() && reader.state() == State::NeedMoreData) {
        // The last piece is shortened to what is left, since `sliced` must stay within the bytes.
        const qsizetype size = std::min(pieceSize(random), bytes.size() - pos);
        const State returned = reader.feed(bytes.sliced(pos, size));
        // The return value of feed and state() must tell the same after each piece, as callers may
        // use either.
        EXPECT_EQ(returned, reader.state());
        pos += size;
    }
    return {reader.state(), reader.items()};
}

// Returns the first item with the name. A missing one gives a text that names it, so that it is
// not mistaken for an item whose value is empty, and a failed comparison shows which was absent.
QString valueOf(const QList<MetadataItem>& items, const QString& name)
{
    for (const auto& item : items) {
        if (item.name == name)
            return item.value;
    }
    return QStringLiteral("<missing %1>").arg(name);
}

// Names are taken as UTF-8, and the order of the list is kept because the tests compare lists in
// order.
QList<MetadataItem> items(std::initializer_list<std::pair<const char*, QString>> list)
{
    QList<MetadataItem> out;
    for (const auto& [name, value] : list)
        out.append({QString::fromUtf8(name), value});
    return out;
}

// Objects nested `depth` deep, each the value of the next one's property "o", the innermost empty.
QByteArray nestedObjects(int depth)
{
    // Opens depth - 1 objects that each hold the property "o", opens the innermost, then closes
    // them all. For depth 2 the bytes are 03 00 01 'o' 03, then 00 00 09 twice. The depth must be
    // at least 1, as the innermost object is opened in any case.
    QByteArray out;
    for (int i = 1; i < depth; ++i)
        out += byte(3) + amf::name("o");
    out += byte(3);
    for (int i = 0; i < depth; ++i)
        out += bigEndian(0, 2) + byte(9);
    return out;
}

// A metadata object with every kind of value, and its expected items.
const amf::Pairs everyKindPairs = {
    {"duration", amf::number(10.025)},
    {"width", amf::number(320)},
    {"canSeekToEnd", amf::boolean(true)},
    {"hasCuePoints", amf::boolean(false)},
    {"creator", amf::string("Caf\xc3\xa9 \xe2\x98\x95")},
    {"comment", amf::longString(QByteArray(70000, 'x'))},
    {"xml", amf::longString("<a b=\"1\"/>", 15)},
    {"cuePoints", amf::object({{"onMetaData", amf::string("not this")}, {"time", amf::number(1)}})},
    {"keyframes", amf::ecmaArray({{"times", amf::strictArray({amf::number(0), amf::number(2.5)})}})},
    {"nothing", amf::null},
    {"unset", amf::undefined},
    {"unsupported", amf::unsupported},
    {"ref", amf::reference(1)},
    {"mixed",
     amf::strictArray({amf::number(1), amf::string("a"), amf::boolean(true), amf::null, amf::undefined,
                       amf::strictArray({amf::number(2), amf::strictArray({amf::number(3)})}),
                       amf::object({}), amf::ecmaArray({}), amf::strictArray({})})},
    {"empty", amf::strictArray({})},
    {"creationdate", amf::date(1797309001000.0, -60)},
    {"", amf::string("empty name")},
    {"last", amf::number(-0.0)},
};

// Null and undefined have a text of their own but are empty inside an array, and nested arrays run
// into the outer one. So "mixed" gives 1, a, true, two empty places, 2, 3, two objects and an
// empty end. The date stays in GMT although its time zone is -60, a reference is shown as an
// object, and -0.0 loses its sign.
const QList<MetadataItem> everyKindItems = items({
    {"duration", "10.025"},
    {"width", "320"},
    {"canSeekToEnd", "true"},
    {"hasCuePoints", "false"},
    {"creator", QString::fromUtf8("Caf\xc3\xa9 \xe2\x98\x95")},
    {"comment", QString(70000, u'x')},
    {"xml", "<a b=\"1\"/>"},
    {"cuePoints", "[object Object]"},
    {"keyframes", "[object Object]"},
    {"nothing", "null"},
    {"unset", "undefined"},
    {"unsupported", "undefined"},
    {"ref", "[object Object]"},
    {"mixed", "1,a,true,,,2,3,[object Object],[object Object],"},
    {"empty", ""},
    {"creationdate", "Tue Dec 15 04:30:01 GMT+0000 2026"},
    {"", "empty name"},
    {"last", "0"},
});

// The same with "xyz" as the long string, for tests that go through every byte.
amf::Pairs shortEveryKindPairs()
{
    // Index 5 is "comment" in the table above. The truncation test changes the same index in the
    // expected items, so an entry inserted before it means changing both places.
    auto pairs = everyKindPairs;
    pairs[5].second = amf::longString("xyz");
    return pairs;
}

// Fifteen digits hide the rounding of doubles, so 0.1 + 0.2 gives 0.3. The exponent form starts at
// 1e15 and below 0.0001, and its exponent has no leading zeros: 0.00001 is "1e-5". A whole number
// of 16 digits is rounded as well, which is why 9007199254740992 ends in 099e+15.
TEST(Amf0NumberText, PrintsFifteenSignificantDigits)
{
    const struct
    {
        double value;
        const char* text;
    } cases[] = {
        {10.025, "10.025"},
        {320, "320"},
        {0.1 + 0.2, "0.3"},
        {-0.0, "0"},
        {0, "0"},
        {-1234.5678, "-1234.5678"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {123456789012345, "123456789012345"},
        {1e15, "1e+15"},
        {9007199254740992.0, "9.00719925474099e+15"},
        {1e21, "1e+21"},
        {1.5e-7, "1.5e-7"},
        {0.0001, "0.0001"},
        {0.00001, "1e-5"},
        {1.7976931348623157e308, "1.79769313486232e+308"},
        {5e-324, "4.94065645841247e-324"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(amf0NumberText(c.value).toStdString(), c.text) << c.text;
}

TEST(FlvMetadataReader, HandBuiltFiles)
{
    const QByteArray metadataTag = flv::script("onMetaData", amf::ecmaArray({{"a", amf::number(1)}}));
    const auto justA = items({{"a", "1"}});
    // One value lies far past the nesting bound and one well within it; the exact edge has a test
    // of its own further down.
    const QByteArray deepObjects = nestedObjects(100);
    const QByteArray fineObjects = nestedObjects(20);

    // In the damaged cases "a" is read first and kept, the next item can't be read, and anything
    // after it is dropped, yet the state is still Found. "number cut short" takes 6 bytes off the
    // end: the 3 of the end marker and the last 3 of the number "b". "tag size past the data"
    // lacks the 4 bytes after the tag and one byte of its data, so the reader goes on waiting.
    const struct
    {
        const char* name;
        QByteArray bytes;
        State state;
        QList<MetadataItem> items;
    } cases[] = {
        {"every kind of value", flv::withMetadata(amf::ecmaArray(everyKindPairs)), State::Found,
         everyKindItems},
        {"metadata as an object", flv::withMetadata(amf::object(everyKindPairs)), State::Found,
         everyKindItems},
        {"empty metadata", flv::withMetadata(amf::ecmaArray({})), State::Found, {}},
        {"metadata not an object", flv::withMetadata(amf::number(1)), State::Found, {}},
        {"metadata without a value",
         flv::file({flv::tag(18, amf::string("onMetaData")), flv::videoTag}),
         State::Found,
         {}},
        {"dates",
         flv::withMetadata(amf::ecmaArray({
             {"epoch", amf::date(0)},
             {"before", amf::date(-1000)},
             {"rounded down", amf::date(-0.5)},
             {"leap day", amf::date(951825600000.0, 120)},
             {"1900", amf::date(-2208988800000.0)},
             {"latest", amf::date(8.64e15)},
             {"earliest", amf::date(-8.64e15)},
             {"too late", amf::date(8.64e15 + 1)},
             {"nan", amf::date(std::nan(""))},
         })),
         State::Found,
         items({
             {"epoch", "Thu Jan 1 00:00:00 GMT+0000 1970"},
             {"before", "Wed Dec 31 23:59:59 GMT+0000 1969"},
             {"rounded down", "Wed Dec 31 23:59:59 GMT+0000 1969"},
             {"leap day", "Tue Feb 29 12:00:00 GMT+0000 2000"},
             {"1900", "Mon Jan 1 00:00:00 GMT+0000 1900"},
             {"latest", "Sat Sep 13 00:00:00 GMT+0000 275760"},
             {"earliest", "Tue Apr 20 00:00:00 GMT+0000 -271821"},
             {"too late", "Invalid Date"},
             {"nan", "Invalid Date"},
         })},
        {"wrong count hints",
         flv::withMetadata(amf::ecmaArray({{"a", amf::number(1)}, {"b", amf::ecmaArray({}, 0xFFFFFFFF)}}, 0)),
         State::Found, items({{"a", "1"}, {"b", "[object Object]"}})},
        {"huge count hint", flv::withMetadata(amf::ecmaArray({{"a", amf::number(1)}}, 0xFFFFFFFF)),
         State::Found, justA},
        {"no end marker",
         flv::file({flv::tag(18, amf::string("onMetaData") + byte(8) + bigEndian(2, 4) + amf::name("a") +
                                     amf::number(1) + amf::name("b") + amf::boolean(true))}),
         State::Found, items({{"a", "1"}, {"b", "true"}})},
        {"nested objects within the bound", flv::withMetadata(amf::ecmaArray({{"o", fineObjects}})),
         State::Found, items({{"o", "[object Object]"}})},
        {"nested objects past the bound",
         flv::withMetadata(
             amf::ecmaArray({{"a", amf::number(1)}, {"o", deepObjects}, {"c", amf::number(3)}})),
         State::Found, justA},
        {"unknown value type", flv::withMetadata(amf::ecmaArray({{"a", amf::number(1)}, {"b", byte(0x11)}})),
         State::Found, justA},
        {"movie clip value type",
         flv::withMetadata(amf::ecmaArray({{"a", amf::number(1)}, {"b", byte(4)}, {"c", amf::number(3)}})),
         State::Found, justA},
        {"string past the end",
         flv::withMetadata(amf::ecmaArray({{"a", amf::number(1)}, {"b", byte(2) + bigEndian(0xFFFF, 2)}})),
         State::Found, justA},
        {"long string past the end",
         flv::withMetadata(
             amf::ecmaArray({{"a", amf::number(1)}, {"b", byte(12) + bigEndian(0xFFFFFFF0, 4)}})),
         State::Found, justA},
        {"strict array count past the end",
         flv::withMetadata(
             amf::ecmaArray({{"a", amf::number(1)}, {"b", byte(10) + bigEndian(0xFFFFFFFF, 4)}})),
         State::Found, justA},
        {"name past the end",
         flv::file(
             {flv::tag(18, amf::string("onMetaData") + amf::ecmaArray({{"a", amf::number(1)}}).chopped(3) +
                               bigEndian(500, 2) + "bc")}),
         State::Found, justA},
        {"number cut short",
         flv::file(
             {flv::tag(18, amf::string("onMetaData") +
                               amf::ecmaArray({{"a", amf::number(1)}, {"b", amf::number(2)}}).chopped(6))}),
         State::Found, justA},
        {"another script tag first",
         flv::file({flv::script("onCuePoint", amf::object({{"name", amf::string("x")}})), metadataTag,
                    flv::videoTag}),
         State::Found, justA},
        {"onMetaData inside another script tag",
         flv::file({flv::script("onTextData", amf::object({{"onMetaData", amf::ecmaArray({})}})),
                    flv::tag(18, amf::longString("onMetaData") + amf::ecmaArray({})), flv::audioTag,
                    metadataTag}),
         State::NoMetadata,
         {}},
        {"filter bits on the script tag", flv::file({byte(0xE0 | 18) + metadataTag.mid(1), flv::videoTag}),
         State::Found, justA},
        {"filter bits on a video tag first",
         flv::file({byte(0x20 | 9) + flv::videoTag.mid(1), metadataTag}),
         State::NoMetadata,
         {}},
        {"video first", flv::file({flv::videoTag, metadataTag}), State::NoMetadata, {}},
        {"audio first", flv::file({flv::audioTag, metadataTag}), State::NoMetadata, {}},
        {"zero-size video tag first", flv::file({flv::tag(9, {}), metadataTag}), State::NoMetadata, {}},
        {"zero-size and unknown tags skipped",
         flv::file({flv::tag(18, {}), flv::tag(31, {}), flv::tag(0, QByteArray(100, '\x09')), metadataTag}),
         State::Found, justA},
        {"long header", flv::header(40) + metadataTag, State::Found, justA},
        {"extended timestamp",
         flv::file({flv::tag(18, metadataTag.mid(11, metadataTag.size() - 15), 0xFF123456)}), State::Found,
         justA},
        {"header only", flv::header(), State::NeedMoreData, {}},
        {"tag header only", flv::header() + metadataTag.left(11), State::NeedMoreData, {}},
        {"tag size past the data", flv::header() + metadataTag.chopped(5), State::NeedMoreData, {}},
        {"header size below 9",
         QByteArray("FLV\x01\x05\x00\x00\x00\x08\x00\x00\x00\x00", 13) + metadataTag,
         State::NotFlv,
         {}},
        {"another signature",
         QByteArray("FLX") + flv::withMetadata(amf::ecmaArray({})).mid(3),
         State::NotFlv,
         {}},
        {"web page", QByteArray("<!DOCTYPE html><html></html>"), State::NotFlv, {}},
        {"first byte wrong", QByteArray("G"), State::NotFlv, {}},
        {"nothing yet", QByteArray(), State::NeedMoreData, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto whole = feedWhole(c.bytes);
        EXPECT_EQ(whole.state, c.state);
        EXPECT_EQ(whole.items, c.items);
        // Seeded anew for each case, so a case is cut at the same places whether or not others are
        // added before it.
        std::mt19937 random(7);
        const auto pieces = feedInPieces(c.bytes, random, 100);
        EXPECT_EQ(pieces.state, c.state);
        EXPECT_EQ(pieces.items, c.items);
    }
}

// A decision is final: bytes fed later change neither the state nor the items, even when a
// complete FLV follows a wrong first byte.
TEST(FlvMetadataReader, StopsOnceDecided)
{
    FlvMetadataReader reader;
    const QByteArray bytes = flv::withMetadata(amf::ecmaArray({{"a", amf::number(1)}}));
    EXPECT_EQ(reader.feed(bytes), State::Found);
    EXPECT_EQ(reader.feed(QByteArray("garbage")), State::Found);
    EXPECT_EQ(reader.items(), items({{"a", "1"}}));

    FlvMetadataReader notFlv;
    EXPECT_EQ(notFlv.feed(QByteArray("X")), State::NotFlv);
    EXPECT_EQ(notFlv.feed(bytes), State::NotFlv);
    EXPECT_TRUE(notFlv.items().isEmpty());
}

// The metadata tag ends exactly at the scan limit, or one byte later, after one big skipped tag.
TEST(FlvMetadataReader, SearchesTheFirst16MiB)
{
    const QByteArray metadataTag = flv::script("onMetaData", amf::ecmaArray(everyKindPairs));
    // The end of the tag's data, without the PreviousTagSize behind it.
    const qint64 metadataEnd = metadataTag.size() - 4;
    // Takes from the limit what surrounds the filler's data: 13 bytes of file header, 11 of tag
    // header, 4 of PreviousTagSize, and the metadata tag itself. What remains makes the metadata
    // end exactly at the limit.
    const qint64 fillerData = ScanLimit - 13 - 11 - 4 - metadataEnd;
    // A tag's size field has 24 bits, so the filler must fit in one tag.
    ASSERT_LT(fillerData, 0xFFFFFF);
    // The name "onFiller" with its marker and length takes 1 + 2 + 8 = 11 bytes, which are
    // subtracted so that the data keeps its computed size. It also shows that a script tag with
    // another name is passed over.
    const QByteArray atLimit =
        flv::file({flv::tag(18, amf::string("onFiller") + QByteArray(fillerData - 11, '\0')), metadataTag,
                   flv::videoTag});
    // One byte more of filler moves the end of the metadata one byte past the limit; here the
    // skipped tag is of an unknown type.
    const QByteArray pastLimit =
        flv::file({flv::tag(31, QByteArray(fillerData + 1, '\0')), metadataTag, flv::videoTag});

    std::mt19937 random(3);
    EXPECT_EQ(feedWhole(atLimit).items, everyKindItems);
    EXPECT_EQ(feedInPieces(atLimit, random, 200000).items, everyKindItems);
    EXPECT_EQ(feedWhole(pastLimit).state, State::NoMetadata);
    EXPECT_EQ(feedInPieces(pastLimit, random, 200000).state, State::NoMetadata);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The same bytes are read from disk, as the file function must keep to the same limit. The
    // empty list is spelled out with its type because both tuples need to have one type.
    for (const auto& [name, bytes, expected] : {std::tuple{"at.flv", atLimit, everyKindItems},
                                                std::tuple{"past.flv", pastLimit, QList<MetadataItem>()}}) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        EXPECT_EQ(readFlvMetadataFile(file.fileName()), expected) << name;
    }
}

TEST(FlvMetadataReader, TruncatedAtEveryOffset)
{
    const QByteArray metadataValue = amf::ecmaArray(shortEveryKindPairs());
    auto expected = everyKindItems;
    expected[5].value = "xyz";
    const QByteArray tagData = amf::string("onMetaData") + metadataValue;
    const QByteArray bytes = flv::file({flv::tag(18, tagData), flv::videoTag});
    // Found once the PreviousTagSize after the tag confirms it, as the tag walk everywhere does.
    const qsizetype metadataEnd = flv::header().size() + 11 + tagData.size() + 4;

    // Runs from no bytes to all of them, both ends included. Before the metadata is confirmed no
    // item may be shown, even when some could already be read.
    for (qsizetype length = 0; length <= bytes.size(); ++length) {
        const auto result = feedWhole(bytes.left(length));
        if (length < metadataEnd) {
            ASSERT_EQ(result.state, State::NeedMoreData) << length;
            ASSERT_TRUE(result.items.isEmpty()) << length;
        } else {
            ASSERT_EQ(result.state, State::Found) << length;
            ASSERT_EQ(result.items, expected) << length;
        }
    }

    // The tag's own size cut at every byte: the items read before the cut, exactly.
    for (qsizetype size = 13; size <= tagData.size(); ++size) {
        const auto result = feedWhole(flv::file({flv::tag(18, tagData.left(size)), flv::videoTag}));
        ASSERT_EQ(result.state, State::Found) << size;
        ASSERT_LE(result.items.size(), expected.size()) << size;
        // How many items survive a cut is not stated; those that do must equal the beginning of
        // the expected list, so no half-read value may appear.
        ASSERT_EQ(result.items, expected.mid(0, result.items.size())) << size;
    }
}

TEST(FlvMetadataReader, SurvivesRandomDamage)
{
    const QByteArray bytes = flv::withMetadata(amf::ecmaArray(shortEveryKindPairs()));
    // A fixed seed makes a failure repeatable, and the round number in the message tells which
    // damage caused it.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<qsizetype> offset(0, bytes.size() - 1);
    std::uniform_int_distribution<int> bit(0, 7);
    std::uniform_int_distribution<int> flips(1, 8);
    int found = 0;
    for (int i = 0; i < 3000; ++i) {
        QByteArray damaged = bytes;
        // One to eight bits are flipped. There is no known right answer for such bytes, so the
        // test asks that reading them whole and in pieces agree.
        for (int n = flips(random); n > 0; --n)
            damaged[offset(random)] ^= char(1 << bit(random));
        const auto whole = feedWhole(damaged);
        const auto pieces = feedInPieces(damaged, random, 64);
        ASSERT_EQ(whole.state, pieces.state) << i;
        ASSERT_EQ(whole.items, pieces.items) << i;
        found += whole.state == State::Found;
    }
    // Guards the test itself: if nearly all of the damaged files were turned away early, the value
    // reading would hardly be tried.
    EXPECT_GT(found, 100);
}

TEST(FlvMetadataReader, SurvivesDeepNesting)
{
    // Three shapes, each 10000 deep: objects that are properly closed, strict arrays of one
    // element, and objects that are never closed. Reading them with a call per level and no bound
    // could use up the stack.
    QByteArray objects = nestedObjects(10000);
    QByteArray arrays;
    for (int i = 0; i < 10000; ++i)
        arrays += byte(10) + bigEndian(1, 4);
    arrays += amf::number(1);
    QByteArray unterminated;
    for (int i = 0; i < 10000; ++i)
        unterminated += byte(3) + amf::name("o");

    for (const auto& value : {objects, arrays, unterminated}) {
        const auto result =
            feedWhole(flv::withMetadata(amf::ecmaArray({{"a", amf::number(1)}, {"deep", value}})));
        // The value that nests too deep ends the list, but "a", read before it, stays.
        EXPECT_EQ(result.state, State::Found);
        EXPECT_EQ(result.items, items({{"a", "1"}}));
    }
    // Here the deep value is the metadata object itself, so no item comes before it and none is
    // kept.
    EXPECT_EQ(feedWhole(flv::withMetadata(objects)).items, QList<MetadataItem>());
}

// Values nested `depth` objects or arrays deep, of the kind `marker` (3 object, 8 ECMA array,
// 10 strict array); the innermost strict array holds `innermost` when given, else nothing.
QByteArray nested(int marker, int depth, const QByteArray& innermost = {})
{
    // Closed objects already have a builder; `innermost` plays no part for them or for ECMA
    // arrays.
    if (marker == 3)
        return nestedObjects(depth);
    QByteArray out;
    // Opens the outer levels, each announcing one element. An ECMA array also needs the name of
    // the property that holds the next level, while a strict array's element follows at once.
    for (int i = 1; i < depth; ++i)
        out += marker == 8 ? byte(8) + bigEndian(1, 4) + amf::name("o") : byte(10) + bigEndian(1, 4);
    if (marker == 8) {
        // The innermost ECMA array is empty, and then each level gets its own end marker.
        out += byte(8) + bigEndian(0, 4);
        for (int i = 0; i < depth; ++i)
            out += bigEndian(0, 2) + byte(9);
    } else {
        // Strict arrays need no closing, but the count must match what follows: 1 with an
        // innermost value and 0 without. Depth 2 around a number is 0A 00 00 00 01 twice, then the
        // nine bytes of the number.
        out += byte(10) + bigEndian(innermost.isEmpty() ? 0 : 1, 4) + innermost;
    }
    return out;
}

// Values may nest MaxDepth objects and arrays deep, the metadata object counted; one more and the
// item is damaged, which drops it and what follows.
TEST(FlvMetadataReader, NestingIsBoundedByMaxDepth)
{
    // The metadata array around the value takes one level itself, so Max - 1 is the deepest value
    // that may pass and Max is the first to fail.
    constexpr int Max = FlvMetadataReader::MaxDepth;
    const struct
    {
        const char* name;
        QByteArray value;
        QString text;
        // Needed beside the text, because an empty strict array that is kept has an empty text as
        // well.
        bool kept;
    } cases[] = {
        {"objects, deepest allowed", nested(3, Max - 1), QStringLiteral("[object Object]"), true},
        {"objects, one too deep", nested(3, Max), {}, false},
        {"ECMA arrays, deepest allowed", nested(8, Max - 1), QStringLiteral("[object Object]"), true},
        {"ECMA arrays, one too deep", nested(8, Max), {}, false},
        {"strict arrays, deepest allowed", nested(10, Max - 1, amf::number(7)), QStringLiteral("7"), true},
        {"strict arrays, one too deep", nested(10, Max, amf::number(7)), {}, false},
        {"empty strict arrays, deepest allowed", nested(10, Max - 1), QString(), true},
        {"empty strict arrays, one too deep", nested(10, Max), {}, false},
    };
    for (const auto& c : cases) {
        // "a" before and "z" after the value show both sides of the rule: with a value too deep,
        // "a" stays and "z" goes with it.
        const QByteArray file = flv::withMetadata(
            amf::ecmaArray({{"a", amf::number(1)}, {"deep", c.value}, {"z", amf::number(2)}}));
        const auto result = feedWhole(file);
        EXPECT_EQ(result.state, State::Found) << c.name;
        EXPECT_EQ(result.items,
                  c.kept ? items({{"a", "1"}, {"deep", c.text}, {"z", "2"}}) : items({{"a", "1"}}))
            << c.name;
    }
}

// An onMetaData ECMA array of `count` numbers named "k0", "k1", ... with values 0, 1, ...
QByteArray manyKeys(int count)
{
    QByteArray pairs;
    // The longest entry, such as "k499999", takes 2 bytes of length, 7 of name and 9 of number, 18
    // in all, so 20 for each avoids growing the array over and over.
    pairs.reserve(qsizetype(count) * 20);
    for (int i = 0; i < count; ++i)
        pairs += amf::name("k" + QByteArray::number(i)) + amf::number(i);
    // Built by hand from raw bytes rather than as a list of pairs, so the end marker and the array
    // header have to be added here.
    pairs += bigEndian(0, 2) + byte(9);
    return flv::withMetadata(byte(8) + bigEndian(quint64(count), 4) + pairs);
}

// Only the first MaxItems items are kept, also from a file of 500,000 keys, read whole, in pieces
// or from disk.
TEST(FlvMetadataReader, KeepsTheFirstMaxItemsItems)
{
    constexpr qsizetype Max = FlvMetadataReader::MaxItems;
    std::mt19937 random(500000);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // One below the bound, at it and one above it find an error by one; the last count is far past
    // it.
    for (const int count : {int(Max) - 1, int(Max), int(Max) + 1, 500'000}) {
        const QByteArray bytes = manyKeys(count);
        // Otherwise a file that grew past the scan limit would fail for a reason that has nothing
        // to do with the number of items.
        ASSERT_LT(bytes.size(), ScanLimit) << "the metadata must lie where the reader looks";
        const auto whole = feedWhole(bytes);
        ASSERT_EQ(whole.state, State::Found) << count;
        ASSERT_EQ(whole.items.size(), std::min<qsizetype>(count, Max)) << count;
        for (qsizetype i = 0; i < whole.items.size(); ++i) {
            // Name and value both carry the index, so an item skipped, repeated or out of order is
            // noticed.
            ASSERT_EQ(whole.items[i], (MetadataItem{QStringLiteral("k%1").arg(i), QString::number(i)}))
                << count << " item " << i;
        }
        const auto pieces = feedInPieces(bytes, random, 64 * 1024);
        EXPECT_EQ(pieces.state, State::Found) << count;
        EXPECT_EQ(pieces.items, whole.items) << count;

        QFile file(dir.filePath(QStringLiteral("keys%1.flv").arg(count)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
        file.close();
        EXPECT_EQ(readFlvMetadataFile(file.fileName()), whole.items) << count;
    }
}

// A missing file, an empty file and a directory all give an empty list, the same answer as an FLV
// without metadata, so a caller can't tell them apart by this function.
TEST(FlvMetadataFile, MissingOrEmptyFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_TRUE(readFlvMetadataFile(dir.filePath("missing.flv")).isEmpty());
    QFile empty(dir.filePath("empty.flv"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    EXPECT_TRUE(readFlvMetadataFile(empty.fileName()).isEmpty());
    EXPECT_TRUE(readFlvMetadataFile(dir.path()).isEmpty());
}

// Real FLV files written by ffmpeg.
class FfmpegFlvTest : public TempDirTest
{
protected:
    // Makes two seconds of picture and sound with the given codecs. The checks are EXPECT and not
    // ASSERT, because GoogleTest allows ASSERT only in functions that return nothing; a failed run
    // therefore still returns the path.
    QString makeFlv(const QString& name, const QStringList& codecArguments)
    {
        const QString output = path(name);
        QProcess ffmpeg;
        // Puts ffmpeg's error output in the same stream as the normal one, so that readAll can
        // show it when the exit code is wrong.
        ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
        // The test sources have no end of their own, so "-t 2" is what stops them.
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                 "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i", "sine=frequency=440",
                                 "-t", "2"} +
                         codecArguments + QStringList{output});
        EXPECT_TRUE(ffmpeg.waitForFinished(60000));
        EXPECT_EQ(ffmpeg.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAll().toStdString();
        return output;
    }

    QByteArray contents(const QString& file)
    {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
};

TEST_F(FfmpegFlvTest, ReadsTheMetadataAsWritten)
{
    const struct
    {
        const char* name;
        QStringList codecs;
        // The codec numbers FLV uses, as texts: 2 for Sorenson H.263 and 7 for H.264.
        const char* videoCodec;
        // Here 2 stands for MP3 and 10 for AAC; the numbering is separate from that of video.
        const char* audioCodec;
    } cases[] = {
        {"spark-mp3.flv", {"-c:v", "flv1", "-c:a", "libmp3lame"}, "2", "2"},
        {"h264-aac.flv", {"-c:v", "libx264", "-c:a", "aac"}, "7", "10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = makeFlv(c.name, c.codecs);
        const auto metadata = readFlvMetadataFile(file);
        ASSERT_FALSE(metadata.isEmpty());

        bool ok = false;
        // The encoders may run a little past two seconds, so the duration is allowed a tenth
        // either way. `ok` makes sure the text was a number at all.
        EXPECT_NEAR(valueOf(metadata, "duration").toDouble(&ok), 2.0, 0.1);
        EXPECT_TRUE(ok);
        EXPECT_EQ(valueOf(metadata, "width"), "320");
        EXPECT_EQ(valueOf(metadata, "height"), "240");
        EXPECT_EQ(valueOf(metadata, "framerate"), "25");
        EXPECT_EQ(valueOf(metadata, "videocodecid"), c.videoCodec);
        EXPECT_EQ(valueOf(metadata, "audiocodecid"), c.audioCodec);
        EXPECT_EQ(valueOf(metadata, "audiosamplerate"), "44100");
        // The sine source has one channel.
        EXPECT_EQ(valueOf(metadata, "stereo"), "false");
        EXPECT_TRUE(valueOf(metadata, "encoder").startsWith("Lavf"))
            << valueOf(metadata, "encoder").toStdString();
        // ffmpeg writes the file's size into its metadata, which gives a value that can be checked
        // against the disk.
        EXPECT_EQ(valueOf(metadata, "filesize"), QString::number(QFileInfo(file).size()));
        // The first and last names show that the items keep the order of the file and that the
        // list was read to its end.
        EXPECT_EQ(metadata.first().name, "duration");
        EXPECT_EQ(metadata.last().name, "filesize");
        for (const auto& item : metadata) {
            const double number = item.value.toDouble(&ok);
            if (ok) { // numbers print back to the same text
                EXPECT_EQ(amf0NumberText(number), item.value) << item.name.toStdString();
            }
        }

        const QByteArray bytes = contents(file);
        FlvMetadataReader byteByByte;
        // Pieces of one byte put a cut at each possible place before the decision, which is where
        // state kept between calls could go wrong.
        for (qsizetype i = 0; i < bytes.size() && byteByByte.state() == State::NeedMoreData; ++i)
            byteByByte.feed(bytes.sliced(i, 1));
        EXPECT_EQ(byteByByte.state(), State::Found);
        EXPECT_EQ(byteByByte.items(), metadata);
        std::mt19937 random(11);
        // The largest piece grows from 1 byte to 1 + 19 * 37 = 704, which mixes cuts inside a
        // value with pieces that hold many.
        for (int round = 0; round < 20; ++round)
            EXPECT_EQ(feedInPieces(bytes, random, 1 + round * 37).items, metadata);
    }
}

TEST_F(FfmpegFlvTest, FilesWithoutMetadata)
{
    const QByteArray bytes = contents(makeFlv("spark-mp3.flv", {"-c:v", "flv1", "-c:a", "libmp3lame"}));
    // Keeps the 9-byte header and the first PreviousTagSize; the loop then adds each tag that is
    // not a script tag, with its own trailing size.
    QByteArray stripped = bytes.left(13);
    int scriptTags = 0;
    for (const auto& [type, tag] : flv::splitTags(bytes)) {
        if (type == 18)
            ++scriptTags;
        else
            stripped += tag;
    }
    // Shows that there was metadata to remove and that it was the only script tag, so the stripped
    // file differs from a normal one in just that.
    ASSERT_EQ(scriptTags, 1);
    const auto result = feedWhole(stripped);
    EXPECT_EQ(result.state, State::NoMetadata);
    EXPECT_TRUE(result.items.isEmpty());

    // The same situation as ffmpeg itself produces it, read once from memory and once from disk.
    const QString noMetadata =
        makeFlv("no-metadata.flv", {"-c:v", "flv1", "-c:a", "libmp3lame", "-flvflags", "no_metadata"});
    EXPECT_EQ(feedWhole(contents(noMetadata)).state, State::NoMetadata);
    EXPECT_TRUE(readFlvMetadataFile(noMetadata).isEmpty());
}

} // namespace
