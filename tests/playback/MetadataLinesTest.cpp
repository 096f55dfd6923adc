// The metadata lines of the media information: which reports add a line.
#include "MetadataLines.h"

#include "../integration/QtPrinting.h"

#include <gtest/gtest.h>

using namespace tavimo;

namespace {

TEST(MetadataLines, KeepsTheFirstOfEqualLinesInArrivalOrder)
{
    MetadataLines lines;
    const struct
    {
        const char* name;
        const char* value;
        bool added;
    } reports[] = {
        {"duration", "10.5", true},  {"DURATION", "10.5", false}, // the same line in other letters
        {"duration", "20", true},    // the same item with another value is a line of its own
        {"Title", "My Clip", true},  // kept as "title=My Clip"
        {"title", "MY CLIP", false}, // equal without regard to case: the first spelling stays
        {"title", "My Clip ", true}, // values are not trimmed
        {"width", "", true},         {"width", "", false},        {"", "", true},
        {"a=b", "c", true},  // "a=b=c"
        {"a", "b=c", false}, // the same line, however it was split
    };
    for (const auto& r : reports)
        EXPECT_EQ(lines.add(QString::fromUtf8(r.name), QString::fromUtf8(r.value)), r.added)
            << r.name << "=" << r.value;
    EXPECT_EQ(lines.lines(), (QStringList{"duration=10.5", "duration=20", "title=My Clip", "title=My Clip ",
                                          "width=", "=", "a=b=c"}));

    lines.clear();
    EXPECT_TRUE(lines.isEmpty());
    EXPECT_TRUE(lines.add(u"DURATION", u"10.5"));
    EXPECT_EQ(lines.lines(), QStringList{"duration=10.5"});
}

// Two values count as equal exactly when QString::compare() without regard to case says so, also
// beyond ASCII.
TEST(MetadataLines, EqualityIsTheCaseInsensitiveComparison)
{
    const char16_t* const values[] = {
        u"\u00e9",     u"\u00c9",     u"\u00df", u"SS",     u"ss",     u"\u1e9e", u"\u017f",
        u"s",          u"S",          u"\u212a", u"k",      u"K",      u"\u0130", u"i",
        u"I",          u"\u0131",     u"\u03c3", u"\u03c2", u"\u03a3", u"\ufb03", u"ffi",
        u"\U00010400", u"\U00010428", u"\u01c5", u"\u01c4", u"\u01c6",
    };
    for (const char16_t* first : values) {
        for (const char16_t* second : values) {
            const QString a = QString::fromUtf16(first);
            const QString b = QString::fromUtf16(second);
            MetadataLines lines;
            ASSERT_TRUE(lines.add(u"name", a));
            EXPECT_EQ(lines.add(u"name", b), a.compare(b, Qt::CaseInsensitive) != 0)
                << a.toStdString() << " against " << b.toStdString();
        }
    }
}

// Many distinct items all stay, and a repeat of any of them is still found.
TEST(MetadataLines, HoldsManyLines)
{
    MetadataLines lines;
    for (int i = 0; i < 200'000; ++i)
        ASSERT_TRUE(lines.add(QStringLiteral("K%1").arg(i), QString::number(i)));
    EXPECT_EQ(lines.size(), 200'000);
    EXPECT_FALSE(lines.add(u"k123456", u"123456"));
    EXPECT_FALSE(lines.add(u"K0", u"0"));
    EXPECT_EQ(lines.lines().at(199'999), QStringLiteral("k199999=199999"));
}

} // namespace
