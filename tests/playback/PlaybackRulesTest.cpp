/*
 * Tables of inputs and expected results pin down the small pure functions behind playback:
 * rounding and time text, seek bar ranges, media names, the text exchanged with the FLV movie,
 * video placement and the recognition of web addresses. The tests share no mutable state, so their
 * order does not matter. A typical test walks a local table with non-fatal checks, so the
 * remaining rows still run after a failure, and the streamed input names the row that failed. The
 * rule that halves go to the even neighbour returns in the seek bar steps and zoom widths, so a
 * change in rounding shows in several tables.
 */
#include "../integration/QtPrinting.h"
#include "FlvBridgeCodec.h"
#include "MediaExtensions.h"
#include "SeekBar.h"
#include "TimeFormat.h"
#include "UrlRules.h"
#include "VideoPlacement.h"

#include <climits>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <ostream>

using namespace tavimo;

// googletest finds PrintTo by argument-dependent lookup, so the overload has to stand in the
// namespace of its type, which for Qt's classes is the global one. Inside the unnamed namespace
// below it would not be found for a failure message.
inline void PrintTo(const QRect& r, std::ostream* os)
{
    *os << "QRect(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
}

inline void PrintTo(const QSize& s, std::ostream* os)
{
    *os << "QSize(" << s.width() << ", " << s.height() << ")";
}

namespace tavimo {
// Prints the three fields in the order the tables write them, so a failure message can be compared
// directly with the row.
inline void PrintTo(const SeekBarRange& r, std::ostream* os)
{
    *os << "{" << r.maximum << ", " << r.smallChange << ", " << r.largeChange << "}";
}
} // namespace tavimo

namespace {

constexpr double Infinity = std::numeric_limits<double>::infinity();
// NaN is unequal even to itself, so it serves here as an input whose expected result is a number
// or a text, never NaN.
const double NotANumber = std::nan("");

// --- Numbers and time ---------------------------------------------------------------------------

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour)
{
    // Rows come in pairs around the half: 12.49 and 12.51 go to the nearer integer, while 12.5
    // goes down to 12 and 13.5 up to 14. Negative values mirror this, which rules out adding 0.5
    // and truncating.
    const struct
    {
        double value;
        int expected;
    } cases[] = {
        {12.5, 12}, {13.5, 14}, {-12.5, -12}, {-13.5, -14}, {9.5, 10},     {0.5, 0}, {1.5, 2},
        {-0.5, 0},  {0.475, 0}, {12.49, 12},  {12.51, 13},  {-12.51, -13}, {7.0, 7}, {0.0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(roundHalfEven(c.value), c.expected) << c.value;
    }
}

// Converting a double that does not fit into an int is undefined in C++, so the range has to be
// checked before the conversion. NaN passes neither a lower nor an upper bound check and needs its
// own answer, 0.
TEST(RoundHalfEven, OutOfRangeValuesAreClamped)
{
    EXPECT_EQ(roundHalfEven(1e12), INT_MAX);
    EXPECT_EQ(roundHalfEven(Infinity), INT_MAX);
    EXPECT_EQ(roundHalfEven(-1e12), INT_MIN);
    EXPECT_EQ(roundHalfEven(-Infinity), INT_MIN);
    EXPECT_EQ(roundHalfEven(NotANumber), 0);
}

TEST(FormatTime, HoursMinutesSecondsWithTwoDigitsAtLeast)
{
    // Hours are not wrapped at a day and may take more than two digits: 360000 seconds are 100
    // hours. INT_MAX is 596523 hours with 847 seconds left, which gives 14 minutes and 7 seconds.
    const struct
    {
        int seconds;
        const char* expected;
    } cases[] = {
        {0, "00:00:00"},       {5, "00:00:05"},           {59, "00:00:59"},   {60, "00:01:00"},
        {3599, "00:59:59"},    {3600, "01:00:00"},        {3725, "01:02:05"}, {86399, "23:59:59"},
        {360000, "100:00:00"}, {INT_MAX, "596523:14:07"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatTime(c.seconds), QString::fromLatin1(c.expected)) << c.seconds;
    }
}

// Negative times keep the truncating division; each field is written as "%.2d" writes it.
TEST(FormatTime, NegativeFieldsKeepTheirSign)
{
    // For -65 the division gives -1 minute and leaves -5 seconds, so both fields carry a sign,
    // while the zero hours carry none. The two digits do not count the sign. INT_MIN is in the
    // table because negating it first would overflow an int.
    const struct
    {
        int seconds;
        const char* expected;
    } cases[] = {
        {-5, "00:00:-05"},      {-59, "00:00:-59"},           {-65, "00:-01:-05"},
        {-3725, "-01:-02:-05"}, {INT_MIN, "-596523:-14:-08"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatTime(c.seconds), QString::fromLatin1(c.expected)) << c.seconds;
    }
}

// The maximum is the duration truncated, the small step a 200th of it and the large step a tenth,
// both rounded half to even and at least 1. A duration of zero or NaN counts as unknown and gives
// the fixed range of 100.
TEST(PrepareSeekBarRange, FollowsTheDuration)
{
    // In the last row the steps come from the untruncated duration: 3725.9 / 10 is 372.59 and goes
    // to 373, whereas 3725 / 10 would be 372.5 and go to the even 372.
    const struct
    {
        double duration;
        SeekBarRange expected;
    } cases[] = {
        {0.0, {100, 1, 10}},       {-0.0, {100, 1, 10}}, {NotANumber, {100, 1, 10}},
        {95.0, {95, 1, 10}},                                                    // 9.5 goes to the even 10
        {300.0, {300, 2, 30}},                                                  // 1.5 goes to 2
        {10.025, {10, 1, 1}},      {0.4, {0, 1, 1}},     {500.0, {500, 2, 50}}, // 2.5 goes to 2
        {700.0, {700, 4, 70}},                                                  // 3.5 goes to 4
        {3725.9, {3725, 19, 373}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PrepareSeekBarRange(c.duration), c.expected) << c.duration;
    }
}

// Durations no medium has still give a range a slider can take.
TEST(PrepareSeekBarRange, NegativeAndHugeDurationsAreClamped)
{
    // The steps follow from the clamped maximum, not from the huge duration: INT_MAX / 200 is
    // about 10737418.2 and INT_MAX / 10 is 214748364.7, which rounds up.
    const SeekBarRange atMost{INT_MAX, 10737418, 214748365};
    // A negative duration is not treated as unknown: it gives a maximum of 0 with both steps at
    // their lower limit of 1, instead of the range of 100 that zero gets.
    EXPECT_EQ(PrepareSeekBarRange(-100.0), (SeekBarRange{0, 1, 1}));
    EXPECT_EQ(PrepareSeekBarRange(-Infinity), (SeekBarRange{0, 1, 1}));
    EXPECT_EQ(PrepareSeekBarRange(1e12), atMost);
    EXPECT_EQ(PrepareSeekBarRange(Infinity), atMost);
}

TEST(EngineStep, TwentiethOfTheDurationTruncated)
{
    // Truncation goes towards zero on both sides: 39.9 / 20 is 1.995 and gives 1, -39 / 20 is
    // -1.95 and gives -1. Below 20 seconds the step is therefore 0, unlike the seek bar steps,
    // which never fall under 1.
    const struct
    {
        double duration;
        int expected;
    } cases[] = {
        {19.0, 0}, {20.0, 1},   {39.9, 1},       {100.0, 5},          {3725.0, 186},
        {0.0, 0},  {-39.0, -1}, {NotANumber, 0}, {Infinity, INT_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EngineStep(c.duration), c.expected) << c.duration;
    }
}

// --- Media files --------------------------------------------------------------------------------

TEST(SupportedMediaExtensions, FixedListInOrder)
{
    // Comparing the lists also compares their order. The entries carry their dot and are in lower
    // case, the form mediaExtension returns, so its result can be looked up in the list as it is.
    const QStringList expected{".avi", ".divx", ".wmv", ".asf",  ".mpeg", ".mpg",  ".m1v",    ".mp2",
                               ".mpa", ".mpe",  ".mp4", ".m4v",  ".mkv",  ".ts",   ".dvr-ms", ".hdmov",
                               ".mka", ".m2ts", ".m2t", ".3gp",  ".3g2",  ".3gpp", ".3gp2",   ".mov",
                               ".qt",  ".rm",   ".ram", ".rmvb", ".flv"};
    EXPECT_EQ(SupportedMediaExtensions(), expected);
    EXPECT_EQ(SupportedMediaExtensions().size(), 29);
    EXPECT_FALSE(SupportedMediaExtensions().contains(".tvpl"));
    EXPECT_FALSE(SupportedMediaExtensions().contains(".ogm"));
}

TEST(MediaExtension, LastDotOfTheLastComponentInLowerCase)
{
    // A slash, a backslash and a colon all end a component, so the dot in "my.disk:clip" does not
    // count. A lone dot at the end is returned as ".", which differs from having no extension. The
    // query of an address stays attached, so such a result does not match an entry of the
    // supported list.
    const struct
    {
        const char* path;
        const char* expected;
    } cases[] = {
        {"CLIP.FLV", ".flv"},
        {"/home/u/videos/clip.Mp4", ".mp4"},
        {"/home/u/archive.tar.GZ", ".gz"},
        {"/my.videos/clip", ""},
        {"C:\\my.videos\\clip", ""},
        {"C:\\Videos\\clip.avi", ".avi"},
        {"C:clip.dvr-ms", ".dvr-ms"},
        {"my.disk:clip", ""},
        {"clip.", "."},
        {".hidden", ".hidden"},
        {"http://host/media/clip.flv?id=7", ".flv?id=7"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mediaExtension(QString::fromLatin1(c.path)), QString::fromLatin1(c.expected)) << c.path;
    }
}

TEST(MediaDisplayName, LastComponentWithoutItsExtension)
{
    // What is cut off starts at the last dot of the last component, so a query after the extension
    // goes with it and "holiday.2019.mp4" loses no more than ".mp4". A name that starts with its
    // single dot leaves nothing, as does an address ending in a slash.
    const struct
    {
        const char* path;
        const char* expected;
    } cases[] = {
        {"C:\\Videos\\clip.flv", "clip"},
        {"http://host/media/clip.flv?id=7", "clip"},
        {"/home/u/my.videos/holiday.2019.mp4", "holiday.2019"},
        {"/my.videos/clip", "clip"},
        {"noext", "noext"},
        {"http://host/", ""},
        {"http://host", "host"},
        {".hidden", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mediaDisplayName(QString::fromLatin1(c.path)), QString::fromLatin1(c.expected)) << c.path;
    }
}

// --- The FLV movie's wire format ----------------------------------------------------------------

TEST(BridgeNumberText, FifteenSignificantDigitsWithAPoint)
{
    // The digits before the point count towards the fifteen: 123456789.123456789 has nine there
    // and keeps six after it, rounded to 123457. Trailing zeros are dropped, and negative zero
    // loses its sign.
    const struct
    {
        double value;
        const char* expected;
    } cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {5.0, "5"},
        {-5.0, "-5"},
        {12.5, "12.5"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.333333333333333"},
        {2.0 / 3.0, "0.666666666666667"},
        {123456789.123456789, "123456789.123457"},
        {1234567.0, "1234567"},
        {100.0, "100"},
        {0.0001, "0.0001"},
        {999999999999999.0, "999999999999999"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FlvBridgeCodec::bridgeNumberText(c.value), QString::fromLatin1(c.expected)) << c.value;
    }
}

// From 1e15 up and below 1e-4 the text switches to an exponent; values that are not numbers give
// "inf" and "nan".
TEST(BridgeNumberText, ExtremeValues)
{
    // 1e15 is the first power of ten that needs sixteen digits. The exponent is written with its
    // sign and at least two digits, as in "1e-05". Comparing text also makes NaN testable, which a
    // comparison of doubles would not.
    EXPECT_EQ(FlvBridgeCodec::bridgeNumberText(1e15), "1e+15");
    EXPECT_EQ(FlvBridgeCodec::bridgeNumberText(-2.5e20), "-2.5e+20");
    EXPECT_EQ(FlvBridgeCodec::bridgeNumberText(0.00001), "1e-05");
    EXPECT_EQ(FlvBridgeCodec::bridgeNumberText(1.5e-300), "1.5e-300");
    EXPECT_EQ(FlvBridgeCodec::bridgeNumberText(Infinity), "inf");
    EXPECT_EQ(FlvBridgeCodec::bridgeNumberText(-Infinity), "-inf");
    EXPECT_EQ(FlvBridgeCodec::bridgeNumberText(NotANumber), "nan");
}

TEST(InvokeRequest, WithoutArguments)
{
    // Without an argument the whole arguments element is left out. An empty string argument is a
    // different request and keeps an empty string element, as the next test shows.
    EXPECT_EQ(FlvBridgeCodec::invokeRequest("getDuration"), R"(<invoke name="getDuration"></invoke>)");
}

TEST(InvokeRequest, OneStringArgumentAsCharacterData)
{
    // The ampersand has to be escaped before the angle brackets, or in the same pass: done
    // afterwards it would turn "&lt;" into "&amp;lt;". Text that already looks like an entity is
    // escaped again, so the receiver gets back exactly what was passed in. Quotes may stand as
    // they are in character data.
    const struct
    {
        const char* argument;
        const char* expected;
    } cases[] = {
        {"12.5", R"(<invoke name="seek"><arguments><string>12.5</string></arguments></invoke>)"},
        {"", R"(<invoke name="seek"><arguments><string></string></arguments></invoke>)"},
        {"a&b<c>d",
         R"(<invoke name="seek"><arguments><string>a&amp;b&lt;c&gt;d</string></arguments></invoke>)"},
        {R"(say "hi" & 'bye')",
         R"(<invoke name="seek"><arguments><string>say "hi" &amp; 'bye'</string></arguments></invoke>)"},
        {"&amp;", R"(<invoke name="seek"><arguments><string>&amp;amp;</string></arguments></invoke>)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FlvBridgeCodec::invokeRequest("seek", QString::fromUtf8(c.argument)),
                  QString::fromUtf8(c.expected))
            << c.argument;
    }
}

TEST(ParseInvokeReply, TextBetweenTheStringTags)
{
    // The tags match in any case, the first closing tag ends the value, and a missing closing tag
    // gives an empty text. Entities are handed on undecoded. In "abcdef</string>" the closing tag
    // starts at the seventh character, before the place where the search begins, so it is not
    // found.
    const struct
    {
        const char* reply;
        const char* expected;
    } cases[] = {
        {"<string>12.5</string>", "12.5"},
        {"<STRING>x</String>", "x"},
        {"<string></string>", ""},
        {"<string>12.5", ""},
        {"", ""},
        {"<string>a</string><string>b</string>", "a"},
        {"<string>a &amp; b</string>", "a &amp; b"},
        // Without "<string>" the value is looked for from the eighth character on.
        {"<reply>12.5</string>", "12.5"},
        {"abcdefghij</string>", "hij"},
        {"abcdef</string>", ""},
        {"<number>7</number>", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FlvBridgeCodec::ParseInvokeReply(QString::fromLatin1(c.reply)),
                  QString::fromLatin1(c.expected))
            << c.reply;
    }
}

TEST(FlashPlaySource, QuotEntitiesInAnyCaseBecomeQuotes)
{
    // The last row shows that the text is replaced in one pass: the inner entity becomes a quote,
    // and the characters left around it are not looked at again. Other entities are not decoded,
    // so "&amp;quot;" stays whole.
    const struct
    {
        const char* source;
        const char* expected;
    } cases[] = {
        {"plain.flv", "plain.flv"},   {"&quot;a&quot;", R"("a")"},    {"&QUOT;b&Quot;", R"("b")"},
        {"&amp;quot;", "&amp;quot;"}, {"&quot&quot;;", R"(&quot";)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FlvBridgeCodec::flashPlaySource(QString::fromLatin1(c.source)),
                  QString::fromLatin1(c.expected))
            << c.source;
    }
}

// Blanks and tabs around the number are allowed; the separator is always ".".
TEST(ParseDecimal, AcceptsDecimalNumbers)
{
    // Digits on one side of the point are enough, and leading zeros do not switch to octal.
    const struct
    {
        const char* text;
        double expected;
    } cases[] = {
        {"12.5", 12.5},  {"0", 0.0},        {"-3", -3.0},   {"+4.25", 4.25}, {"12.", 12.0},    {".5", 0.5},
        {"1e3", 1000.0}, {"2.5E-2", 0.025}, {" 7.5 ", 7.5}, {"\t8\t", 8.0},  {"0003.10", 3.1},
    };
    for (const auto& c : cases) {
        // The flag starts at the opposite of what is expected, so the test fails if the function
        // leaves it untouched.
        bool ok = false;
        EXPECT_DOUBLE_EQ(FlvBridgeCodec::parseDecimal(QString::fromLatin1(c.text), &ok), c.expected)
            << c.text;
        EXPECT_TRUE(ok) << c.text;
    }
}

TEST(ParseDecimal, RejectsEverythingElse)
{
    // The hexadecimal, "inf" and "nan" rows are forms the C library's strtod would take. A number
    // has to fill the whole text, so "12.5s" fails instead of giving 12.5, and "1e400" is refused
    // because it does not fit into a double.
    const char* const cases[] = {"abc", "",     " ",   "1,5", "1.000,5", "1 000", ".",     "-",    "1e",
                                 "e5",  "0x10", "inf", "nan", "12.5s",   "--1",   "1.2.3", "1e400"};
    for (const char* text : cases) {
        bool ok = true;
        EXPECT_EQ(FlvBridgeCodec::parseDecimal(QString::fromLatin1(text), &ok), 0.0) << text;
        EXPECT_FALSE(ok) << text;
    }
    // The flag is optional: a caller that does not need to know about failure may pass null.
    EXPECT_EQ(FlvBridgeCodec::parseDecimal("12.5", nullptr), 12.5);
}

// --- Video area ---------------------------------------------------------------------------------

TEST(PlaceFlvView, KeepsTheVideoRatioCentred)
{
    // The side that limits the picture is kept, the other is scaled and truncated, and the rest is
    // halved for the margin. For 830x376 and 640x360 the width is 376 * 640 / 360, about 668.4, so
    // 668, and the left margin is (830 - 668) / 2 = 81. Unusable video sizes are placed as
    // 320x240. Extreme ratios may truncate a side to 0.
    const struct
    {
        QSize area;
        int width;
        int height;
        QRect expected;
    } cases[] = {
        {{830, 376}, 640, 360, {81, 0, 668, 376}}, {{400, 200}, 320, 240, {67, 0, 266, 200}},
        {{400, 400}, 320, 240, {0, 50, 400, 300}}, {{400, 400}, 0, 0, {0, 50, 400, 300}},
        {{400, 400}, 640, -1, {0, 50, 400, 300}},  {{400, 300}, 320, 240, {0, 0, 400, 300}},
        {{1, 1}, 1920, 1080, {0, 0, 1, 0}},        {{1000, 10}, 1, 1000, {500, 0, 0, 10}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(placeFlvView(c.area, c.width, c.height, true), c.expected)
            << c.area.width() << "x" << c.area.height() << " " << c.width << "x" << c.height;
    }
}

TEST(PlaceFlvView, FillsTheAreaWithoutAspectOrSpace)
{
    EXPECT_EQ(placeFlvView({830, 376}, 640, 360, false), QRect(0, 0, 830, 376));
    // An area without width or height comes back unchanged, even when the ratio is to be kept, and
    // negative sizes are passed through in the same way.
    EXPECT_EQ(placeFlvView({0, 376}, 640, 360, true), QRect(0, 0, 0, 376));
    EXPECT_EQ(placeFlvView({830, 0}, 640, 360, true), QRect(0, 0, 830, 0));
    EXPECT_EQ(placeFlvView({-5, -5}, 640, 360, true), QRect(0, 0, -5, -5));
}

TEST(UsableVideoSize, FallsBackTo320By240)
{
    EXPECT_EQ(usableVideoSize(640, 360), QSize(640, 360));
    EXPECT_EQ(usableVideoSize(1, 1), QSize(1, 1));
    EXPECT_EQ(usableVideoSize(0, 0), QSize(320, 240));
    // One unusable side discards both: 640x0 becomes 320x240, not 640x240, so the ratio is never
    // mixed from a real and an assumed side.
    EXPECT_EQ(usableVideoSize(640, 0), QSize(320, 240));
    EXPECT_EQ(usableVideoSize(-640, 360), QSize(320, 240));
}

TEST(ZoomWidthDelta, FollowsTheVideoRatio)
{
    // The height change is multiplied by width / height and rounded half to even: 10 at 400x320 is
    // 12.5 and gives 12, 30 is 37.5 and gives 38. A 0x0 video counts as 320x240, hence 13 and no
    // division by zero.
    const struct
    {
        int delta;
        QSize video;
        int expected;
    } cases[] = {
        {10, {320, 240}, 13}, {10, {1280, 720}, 18}, {10, {400, 320}, 12}, {-10, {400, 320}, -12},
        {30, {400, 320}, 38}, {0, {640, 360}, 0},    {10, {0, 0}, 13},     {-10, {720, 1280}, -6},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zoomWidthDelta(c.delta, c.video), c.expected)
            << c.delta << " " << c.video.width() << "x" << c.video.height();
    }
}

TEST(ColorToFlashHex, RedGreenBlueFromTheToolkitLayout)
{
    // Answers white for anything but the one system colour in the table, so a plain colour sent
    // through the resolver by mistake would come out as FFFFFF and fail its row.
    const auto resolveButtonFace = [](quint32 colour) -> quint32 {
        return colour == 0x8000000Fu ? 0x00C8D0D4u : 0x00FFFFFFu;
    };
    // The lowest byte is red and the third one blue, so the bytes come out in reverse: 0x00010203
    // becomes "030201".
    const struct
    {
        quint32 colour;
        const char* expected;
    } cases[] = {
        {0x00000000u, "000000"},                          // black
        {0x000000FFu, "FF0000"},                          // pure red
        {0x00C8D0D4u, "D4D0C8"},                          // red 212, green 208, blue 200
        {0x00000080u, "800000"},                          // the zeros removed come back in front
        {0x00FF0000u, "0000FF"},                          // pure blue
        {0x0000FF00u, "00FF00"},                          // pure green
        {0x00010203u, "030201"}, {0x8000000Fu, "D4D0C8"}, // a system colour, resolved first
    };
    // The unary plus turns the lambda, which captures nothing, into a plain function pointer.
    for (const auto& c : cases)
        EXPECT_EQ(ColorToFlashHex(c.colour, +resolveButtonFace), QLatin1String(c.expected))
            << std::hex << c.colour;
    // Without a resolver a system colour becomes black. Its low bytes are an index, not a colour,
    // and are not written out as "0F0000".
    EXPECT_EQ(ColorToFlashHex(0x8000000Fu), QLatin1String("000000"));
}

// --- Web addresses ------------------------------------------------------------------------------

TEST(IsURL, FirstMatchingRuleDecides)
{
    // Positions in the remarks count from 1. Since 13 characters are enough by themselves, the
    // rows for the other rules use shorter texts where the rule alone decides. A double dot or a
    // dot at the end refuses even a long text, so those checks have to come before the length
    // rule.
    const struct
    {
        const char* text;
        bool expected;
    } cases[] = {
        {"", false},
        {"www.", false}, // shorter than 5
        {"www.a", true}, // 5 characters
        {"WWW.A", true},
        {"abc.", false}, // ends in "."
        {"www.example.com.", false},
        {"a..bcdefghijklmn", false}, // ".." before the length rule
        {"www..a", false},
        {"news:ab", true}, // 7 characters
        {"news:a", false}, // 6 characters
        {"NEWS:ab", true},
        {"abcdefghijkl", false},        // 12 letters
        {"abcdefghijklm", true},        // 13 letters
        {"/home/u/videos/a.flv", true}, // any long text counts
        {"mailto:a@b.c", true},         // "@" at 9, "." at 11
        {"MAILTO:a@b.c", true},
        {"mailto:a@.c", false},  // "." right after "@"
        {"mailto:a.b@c", false}, // "." before "@"
        {"mailto:ab.c", false},  // no "@"
        {"http://x", true},
        {"HTTP://a.bc", true},
        {"xhttp://", true},     // anywhere in the text
        {"ftp://a.bcd", true},  // 11 characters, "." at 8
        {"ftp://.abcd", false}, // 11 characters, "." at 7
        {"ftp://a.bc", false},  // 10 characters
        {"FTP://a.bcd", true},
        {"x.ftp://abc", false}, // first "." at 2
        {"abcde", false},       // nothing matches
        {"a@b.c", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsURL(QString::fromLatin1(c.text)), c.expected) << c.text;
    }
}

TEST(IsURL, OnlyPrintableAsciiWithoutBlanks)
{
    // These texts would otherwise pass by their prefix or their length, so a failure points to the
    // character check. It has to come before the rules that accept.
    const QString cases[] = {
        QStringLiteral("www.\u00e9.com"),
        QStringLiteral("http://example.com/a b"),
        QStringLiteral("a long text with blanks in it"),
        QStringLiteral("http://example.com/\t"),
        QStringLiteral("http://example.com/\u007f"),
        QStringLiteral("http://\u4f8b\u3048.jp/"),
        QString::fromUtf8("www.a\x01"),
    };
    for (const QString& text : cases) {
        EXPECT_FALSE(IsURL(text)) << text.toStdString();
    }
    // "!" and "~" are the first and last printable ASCII characters after the blank, and the text
    // has exactly the 13 characters the length rule asks for.
    EXPECT_TRUE(IsURL(QStringLiteral("!~!~!~!~!~!~!")));
}

} // namespace
