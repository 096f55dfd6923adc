/*
 * Pins how Configuration reads, changes and writes back INI text held in memory, with no file on
 * disk. The tests fill a store through parse() or the write calls, then compare the typed reads,
 * the lists of sections, keys and values, or the whole of toText(). That text is compared byte for
 * byte, so line ends, blank lines and the spelling of names belong to what is checked. Each test,
 * and each row of the integer, bool and name tables, starts from its own store, so no result
 * depends on an earlier one.
 */
#include "Configuration.h"

#include <gtest/gtest.h>

using tavimo::Configuration;

namespace {

// The text is only viewed, so it has to last until the call returns; a string joined in the
// argument itself does.
Configuration parse(QByteArrayView text)
{
    Configuration c;
    c.fromText(text);
    return c;
}

// One row of the reading table: the INI text, the lookup made in it and the bytes that must come
// back. The strings are plain C strings and end at their first zero byte, so a row cannot hold a
// value with a zero byte inside.
struct ReadCase
{
    const char* name;
    const char* text;
    const char* section;
    const char* key;
    const char* defaultValue;
    const char* expected;
};

// GoogleTest finds this by the type's namespace and prints the row's name in its messages; without
// it the struct would be shown as raw bytes, which are just pointers.
void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadStringTest : public ::testing::TestWithParam<ReadCase>
{};

TEST_P(ReadStringTest, ReadsWithTheStoreRules)
{
    const ReadCase& c = GetParam();
    EXPECT_EQ(parse(c.text).readString(c.section, c.key, c.defaultValue), QByteArray(c.expected));
}

// Where the lookup must fail, the expected value is the default "d", which no text here stores. In
// firstSectionWins the search stops at [s], so B=3 under the second [S] is not found and "d" comes
// back. In emptyValueBeatsDefault the key exists, so its empty value wins over the default.
const ReadCase readCases[] = {
    {"plain", "[general]\r\nA=1\r\n", "general", "A", "d", "1"},
    {"sectionCaseInsensitive", "[general]\r\nA=1\r\n", "General", "A", "d", "1"},
    {"keyCaseInsensitive", "[general]\r\nVolume=50\r\n", "GENERAL", "vOLUME", "d", "50"},
    {"missingSection", "[general]\r\nA=1\r\n", "other", "A", "d", "d"},
    {"missingKey", "[general]\r\nA=1\r\n", "general", "B", "d", "d"},
    {"emptyValueBeatsDefault", "[general]\r\nA=\r\n", "general", "A", "default", ""},
    {"spacesAroundEqualsTrimmed", "[s]\r\n  key  =  some value  \r\n", "s", "key", "d", "some value"},
    {"valueKeepsLaterEquals", "[s]\r\nurl=http://x/?a=b=c\r\n", "s", "url", "d", "http://x/?a=b=c"},
    {"firstKeyWins", "[s]\r\nA=first\r\nA=second\r\n", "s", "A", "d", "first"},
    {"firstSectionWins", "[s]\r\nA=1\r\n[S]\r\nA=2\r\nB=3\r\n", "s", "B", "d", "d"},
    {"lfOnly", "[s]\nA=1\nB=2\n", "s", "B", "d", "2"},
    {"crOnly", "[s]\rA=1\rB=2\r", "s", "B", "d", "2"},
    {"commentSkipped", "[s]\r\n;A=1\r\n  ; B=2\r\nA=3\r\n", "s", "A", "d", "3"},
    {"linesBeforeFirstSectionSkipped", "A=0\r\n[s]\r\nB=1\r\n", "s", "A", "d", "d"},
    {"sectionNameTrimmed", "[  spaced name  ]\r\nA=1\r\n", "spaced name", "A", "d", "1"},
    {"headerWithLeadingSpaces", "   [s]   \r\nA=1\r\n", "s", "A", "d", "1"},
    {"tabsAndControlCharsTrimmed", "[s]\r\n\tA\t=\t1\x01\r\n", "s", "A", "d", "1"},
    {"lineWithoutEqualsIsNoKey", "[s]\r\nA\r\n", "s", "A", "d", "d"},
    {"eightBitBytesKept", "[s]\r\nname=\xe9t\xe9 \xff\r\n", "s", "name", "d", "\xe9t\xe9 \xff"},
    {"emptyText", "", "s", "A", "d", "d"},
};

// The row's name becomes the end of the test's name, so it must be unique and hold only ASCII
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Configuration, ReadStringTest, ::testing::ValuesIn(readCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct IntegerCase
{
    const char* value;
    int defaultValue;
    int expected;
};

TEST(Configuration, ReadIntegerTable)
{
    // Hexadecimal may fill all 32 bits and wraps to a negative number: $FFFFFFFF gives -1. Decimal
    // must fit a signed int, so 2147483648 falls back to the default, as does $100000000 with its
    // 33rd bit. Text that is not a number to its end, such as 12abc or a bare $, also gives the
    // default. The row 007 has 9 as its default so that a parsed 7 cannot be mistaken for the
    // fallback.
    const IntegerCase cases[] = {
        {"42", 7, 42},
        {"-42", 7, -42},
        {"+5", 7, 5},
        {"$1F", 7, 31},
        {"0x1f", 7, 31},
        {"0X1F", 7, 31},
        {"$FFFFFFFF", 7, -1},
        {"2147483647", 7, 2147483647},
        {"-2147483648", 7, int(0x80000000u)},
        {"2147483648", 7, 7},
        {"$100000000", 7, 7},
        {"", 7, 7},
        {"yes", 7, 7},
        {"12abc", 7, 7},
        {"1.5", 7, 7},
        {"$", 7, 7},
        {"0x", 7, 7},
        {"-", 7, 7},
        {"0", 7, 0},
        {"007", 9, 7},
        {"$G1", 7, 7},
    };
    // The value goes in through writeString(), so these rows test the number rules apart from the
    // text parser.
    for (const IntegerCase& c : cases) {
        Configuration conf;
        conf.writeString("s", "k", c.value);
        EXPECT_EQ(conf.readInteger("s", "k", c.defaultValue), c.expected) << "value \"" << c.value << '"';
    }
    Configuration empty;
    EXPECT_EQ(empty.readInteger("s", "k", -3), -3);
}

TEST(Configuration, ReadBoolTable)
{
    // A bool is read as a number: anything but zero is true, -1 and 2 included, and $0 is false.
    // Words are no numbers, so "yes" follows whichever default it is given and "true" with a false
    // default stays false.
    const struct
    {
        const char* value;
        bool defaultValue;
        bool expected;
    } cases[] = {
        {"1", false, true},  {"0", true, false},     {"2", false, true},
        {"-1", false, true}, {"yes", true, true},    {"yes", false, false},
        {"", true, true},    {"true", false, false}, {"$0", true, false},
    };
    for (const auto& c : cases) {
        Configuration conf;
        conf.writeString("s", "k", c.value);
        EXPECT_EQ(conf.readBool("s", "k", c.defaultValue), c.expected) << "value \"" << c.value << '"';
    }
}

TEST(Configuration, WritesReplaceInPlaceOrAppend)
{
    Configuration c = parse("[a]\r\nx=1\r\ny=2\r\n[b]\r\nz=3\r\n");
    c.writeString("A", "X", "10"); // replaced in place, the key keeps its stored spelling
    c.writeString("a", "w", "4");  // appended at the end of its section
    c.writeInteger("c", "n", -12); // new section at the end
    c.writeBool("b", "flag", true);
    c.writeBool("b", "off", false);
    // The header stays [a] though the call asked for "A", while the replaced line carries the key
    // as the caller wrote it: x=1 becomes X=10. Flags are stored as 1 and 0, and toText() ends
    // each section with a blank line that the input did not have.
    EXPECT_EQ(c.toText(), QByteArray("[a]\r\nX=10\r\ny=2\r\nw=4\r\n\r\n"
                                     "[b]\r\nz=3\r\nflag=1\r\noff=0\r\n\r\n"
                                     "[c]\r\nn=-12\r\n\r\n"));
}

TEST(Configuration, WriteTouchesOnlyTheFirstMatch)
{
    Configuration c = parse("[s]\r\nA=1\r\nA=2\r\n[S]\r\nA=3\r\n");
    c.writeString("s", "a", "9");
    // Only the first A of the first [s] changes. The later A=2 and the second section [S] are left
    // as they are and are not merged, though reads by name do not reach them.
    EXPECT_EQ(c.toText(), QByteArray("[s]\r\na=9\r\nA=2\r\n\r\n[S]\r\nA=3\r\n\r\n"));
}

TEST(Configuration, ToTextFormat)
{
    EXPECT_EQ(Configuration().toText(), QByteArray());
    Configuration c;
    // An empty value still creates the section and the key, so a stored empty string stays
    // distinct from a missing key.
    c.writeString("empty", "k", "");
    EXPECT_EQ(c.toText(), QByteArray("[empty]\r\nk=\r\n\r\n"));
}

TEST(Configuration, FromTextKeepsLinesWithoutEqualsAndEmptiesFirst)
{
    Configuration c = parse("[old]\r\nq=1\r\n");
    // A second fromText() replaces the content instead of adding to it. The line before the first
    // header and the blank line are dropped; the path line is kept, trimmed, though it has no
    // equals sign.
    c.fromText("junk before\r\n\r\n[files]\r\n  C:\\path\\file.flv  \r\nk = v\r\n[x]\r\n");
    EXPECT_FALSE(c.hasSection("old"));
    EXPECT_EQ(c.toText(), QByteArray("[files]\r\nC:\\path\\file.flv\r\nk=v\r\n\r\n[x]\r\n\r\n"));
    EXPECT_EQ(c.sectionNames(), QByteArrayList({"files", "x"}));
    // The path line survives in the text but is no key, so keys() leaves it out.
    EXPECT_EQ(c.keys("FILES"), QByteArrayList({"k"}));
}

TEST(Configuration, TextRoundTripIsStable)
{
    // Already in the form toText() writes: CRLF ends, no spaces around the equals sign and one
    // blank line after each section. Other input is brought to this form first and would not
    // compare equal.
    const QByteArray text = "[general]\r\nCurrentLanguage=English\r\nVolume=80\r\n\r\n"
                            "[playlist]\r\n0=/home/u/a b.flv\r\n1=\r\n\r\n";
    Configuration c = parse(text);
    EXPECT_EQ(c.toText(), text);
    EXPECT_EQ(parse(c.toText()).toText(), text);
}

// One rule decides whether two names are the same, for sections and keys, whether a key is read alone
// or with its whole section: ASCII letters fold, bytes from 0x80 up stand for themselves.
TEST(Configuration, NamesMatchByOneRule)
{
    // The rows that must not match differ in the bit 0x20, the one that separates ASCII cases:
    // 0xC2 and 0xE2, @ and the backquote, [ and {. Folding by that bit alone would join them, so
    // the fold has to be limited to the letters A to Z.
    const struct
    {
        QByteArray stored;
        QByteArray asked;
        bool same;
    } cases[] = {
        {"Volume", "VOLUME", true},
        {"Skin_Name", "skin_name", true},
        {"a1[]", "A1[]", true},
        {"\xc2", "\xe2", false}, // a Latin-1 letter and its lower case: two keys
        {"\xc9t\xe9", "\xe9T\xe9", false},
        {"\xc4\xe4", "\xc4\xe4", true},
        {"@", "`", false}, // neighbours of the letters do not fold
        {"[", "{", false},
    };
    // Both spellings stand as two lines of one section. If they are the same name, the first line
    // answers for both; if not, each answers for itself. The row with [ also needs the line "[=1"
    // to be taken as a key, since it opens like a header but does not end in a bracket.
    for (const auto& c : cases) {
        Configuration conf = parse("[Sec" + c.stored + "]\r\n" + c.stored + "=1\r\n" + c.asked + "=2\r\n");
        const QByteArray section = "sec" + c.asked;
        EXPECT_EQ(conf.hasSection(section), c.same) << c.stored.toHex().constData();
        conf = parse("[s]\r\n" + c.stored + "=1\r\n" + c.asked + "=2\r\n");
        EXPECT_EQ(conf.readString("s", c.asked, "none"), c.same ? "1" : "2") << c.stored.toHex().constData();
        EXPECT_EQ(conf.values("s"), c.same ? QByteArrayList({"1", "1"}) : QByteArrayList({"1", "2"}))
            << c.stored.toHex().constData();
        // The write goes to the first line that matches the asked name. For equal names that is
        // line one, whose 3 then answers for both lines; otherwise line two changes and the values
        // read 1 and 3.
        conf.writeString("S", c.asked, "3");
        EXPECT_EQ(conf.values("s"), c.same ? QByteArrayList({"3", "3"}) : QByteArrayList({"1", "3"}))
            << c.stored.toHex().constData();
    }
}

// The text the INI fuzz target found: two keys that differ only in the case of a Latin-1 letter, read
// with the section at once and one by one.
TEST(Configuration, SectionAndSingleReadsAgreeOnLatin1Keys)
{
    const Configuration c = parse("[]\n\xc2=\n\xe2==");
    const QByteArrayList keys = c.keys("");
    // These two checks stop the test on a mismatch, since the loop below indexes both lists by the
    // same position.
    ASSERT_EQ(keys, QByteArrayList({"\xc2", "\xe2"}));
    const QByteArrayList values = c.values("");
    // The line is split at its first equals sign, so the second key's value is the other one.
    ASSERT_EQ(values, QByteArrayList({"", "="}));
    for (qsizetype i = 0; i < keys.size(); ++i)
        EXPECT_EQ(c.readString("", keys[i], "absent"), values[i]);
}

TEST(Configuration, KeysInFileOrder)
{
    Configuration c = parse("[files]\r\n2=b\r\n10=c\r\n1=a\r\n2=dup\r\n");
    // File order, not numeric order, and a repeated key is listed each time it stands there, so
    // that keys() and values() pair up by index.
    EXPECT_EQ(c.keys("files"), QByteArrayList({"2", "10", "1", "2"}));
    EXPECT_TRUE(c.keys("none").isEmpty());
    // A key's value is its first line's, as readString() has it, also where it stands again.
    EXPECT_EQ(c.values("FILES"), QByteArrayList({"b", "c", "a", "b"}));
    EXPECT_TRUE(c.values("none").isEmpty());
    EXPECT_TRUE(c.hasKey("Files", "10"));
    EXPECT_FALSE(c.hasKey("files", "3"));
}

} // namespace
