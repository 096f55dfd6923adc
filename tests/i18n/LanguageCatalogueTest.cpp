#include "LanguageCatalogue.h"

#include "TempDir.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QSet>

using namespace tavimo;

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(DecodeEscapes, PassesInOrder)
{
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"%2520", " "},     // "%25" makes "%", then "%20" makes the space
        {"%250D", "%0D"},   // the "%0D" pass has already run
        {"%0d%0D", "\r\r"}, // letters in any case
        {"a%0D%0Ab", "a\r\nb"}, {"%20needs", " needs"}, {"%d.%d %x %", "%d.%d %x %"}, // other sequences stay
        {"100%25", "100%"},     {"%0a%2a", "\n%2a"},    {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeEscapes(c.in), QByteArray(c.out)) << c.in;
}

TEST(LanguageNames, FromFileNames)
{
    EXPECT_EQ(languageNameFromFileName(QStringLiteral("lan_italiano.txt")), QStringLiteral("Italiano"));
    EXPECT_EQ(languageNameFromFileName(QStringLiteral("lan_Chinese_Simplified.txt")),
              QStringLiteral("Chinese_Simplified"));
    EXPECT_EQ(languageNameFromFileName(QStringLiteral("lan_portuguese_br.txt")),
              QStringLiteral("Portuguese_br"));
    EXPECT_EQ(languageNameFromFileName(QStringLiteral("lan_.txt")), QString());
}

// The built-in set: English is complete and plain ASCII; every translation has English's sections
// in order, a subset of its keys, and is readable in the code page its language implies.
TEST(BuiltInLanguages, EnglishAndTranslationsAreWellFormed)
{
    const auto& files = builtInLanguageFiles();
    ASSERT_EQ(files.size(), 19);
    EXPECT_EQ(files.first().name, QStringLiteral("lan_Turkish.txt"));
    EXPECT_EQ(files.last().name, QStringLiteral("lan_Bulgarian.txt"));

    const QByteArray englishBytes = ReadBuiltInFile(QStringLiteral("LAN_ENGLISH.TXT"));
    ASSERT_FALSE(englishBytes.isEmpty());
    // ASCII, which every code page reads alike, but for entries added after the translations: those
    // are read as UTF-8 and other languages fall back to them.
    const QSet<QByteArray> englishOnly = {"CheckRepairFLV", "RecordStream", "ResumePlayback", "SeekPreview",
                                         "SaveAsMp4"};
    for (const QByteArray& line : englishBytes.split('\n')) {
        if (englishOnly.contains(line.left(line.indexOf('='))))
            continue;
        for (char c : line)
            ASSERT_LT(static_cast<unsigned char>(c), 0x80) << line.constData();
    }
    EXPECT_FALSE(englishBytes.contains("\n\n")) << "CR LF line ends only";
    Configuration english;
    english.fromText(englishBytes);
    EXPECT_EQ(english.toText(), englishBytes) << "sections in order, one empty line after each";

    for (const BuiltInLanguageFile& file : files) {
        Configuration translation;
        translation.fromText(file.bytes);
        EXPECT_EQ(translation.sectionNames(), english.sectionNames()) << file.name.toStdString();
        int missing = 0;
        for (const QByteArray& section : english.sectionNames()) {
            for (const QByteArray& key : english.keys(section)) {
                if (!translation.hasKey(section, key) && !englishOnly.contains(key))
                    ++missing;
            }
            for (const QByteArray& key : translation.keys(section))
                EXPECT_TRUE(english.hasKey(section, key))
                    << file.name.toStdString() << " " << key.constData();
        }
        const QString language = languageNameFromFileName(file.name);
        if (language == QLatin1String("English") || language == QLatin1String("French") ||
            language == QLatin1String("Italiano")) {
            EXPECT_EQ(missing, 0) << file.name.toStdString();
        } else {
            EXPECT_LE(missing, 45) << file.name.toStdString();
        }

        const LanguageTextDecoder decoder(file.bytes, language);
        EXPECT_FALSE(decoder.decode(file.bytes).contains(QChar(0xFFFD))) << file.name.toStdString();
        const QByteArray needs = translation.readString("messages", "NeedsFlashHigher", {});
        EXPECT_EQ(needs.count("%d"), 4) << file.name.toStdString();
        EXPECT_TRUE(translation.readString("messages", "NeedsFlash", {}).startsWith("%20"))
            << file.name.toStdString();
    }
}

TEST(CodePages, ChosenFromTheLanguageName)
{
    EXPECT_EQ(codePageForLanguage(QStringLiteral("Russian")), QByteArray("CP1251"));
    EXPECT_EQ(codePageForLanguage(QStringLiteral("chinese_simplified")), QByteArray("GBK"));
    EXPECT_EQ(codePageForLanguage(QStringLiteral("Chinese_Traditional")), QByteArray("BIG5"));
    EXPECT_EQ(codePageForLanguage(QStringLiteral("Spanish_2")), QByteArray());
    EXPECT_EQ(codePageForLanguage(QStringLiteral("Polish_old")), QByteArray("CP1250"));
    EXPECT_EQ(codePageForLanguage(QStringLiteral("Klingon")), QByteArray());

    // A user's file: UTF-8 when it is valid UTF-8, else by the language, else Windows-1252.
    const QByteArray utf8 = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"; // "Привет"
    EXPECT_EQ(LanguageTextDecoder(utf8, QStringLiteral("Russian")).decode(utf8), QString::fromUtf8(utf8));
    const QByteArray cp1251 = "\xcf\xf0\xe8\xe2\xe5\xf2";
    EXPECT_EQ(LanguageTextDecoder(cp1251, QStringLiteral("Russian")).decode(cp1251), QString::fromUtf8(utf8));
    const QByteArray latin = "caf\xe9";
    EXPECT_EQ(LanguageTextDecoder(latin, QStringLiteral("Klingon")).decode(latin),
              QStringLiteral("caf\u00e9"));
    const QByteArray euro = "\x80";
    EXPECT_EQ(LanguageTextDecoder(euro, QStringLiteral("Klingon")).decode(euro), QStringLiteral("\u20ac"));
}

class CatalogueTest : public TempDirTest
{
protected:
    LanguageCatalogue catalogue()
    {
        return LanguageCatalogue(dir() + QLatin1Char('/'), [this](const QString& m) { reports.append(m); });
    }
    QStringList reports;
};

TEST_F(CatalogueTest, FallsBackToEnglishThenReportsMissingTexts)
{
    writeFile(path(QStringLiteral("lan_Klingon.txt")),
              "[buttons]\r\nPlay=  Qapla  \r\nStop=\r\n[menus]\r\nExit=%20bye%0D%0Anow\r\n");
    LanguageCatalogue c = catalogue();
    c.loadDefaultLanguage();
    c.LoadLanguage(QStringLiteral("Klingon"));
    EXPECT_EQ(c.GetLanguageString("buttons", "Play"), QStringLiteral("Qapla"));
    EXPECT_EQ(c.GetLanguageString("BUTTONS", "stop"), QStringLiteral("Stop")) << "empty counts as missing";
    EXPECT_EQ(c.GetLanguageString("buttons", "Pause"), QStringLiteral("Pause"));
    EXPECT_EQ(c.GetLanguageString("menus", "Exit"), QStringLiteral(" bye\r\nnow"));
    EXPECT_EQ(c.GetLanguageString("messages", "NeedsFlash"), QStringLiteral(" needs Flash 8 or higher"));
    EXPECT_TRUE(reports.isEmpty());

    EXPECT_EQ(c.GetLanguageString("menus", "NoSuchKey"), QString());
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports.first(),
              QStringLiteral("Translation not found!!! copy lan_first!!!\r\nSection = menus\r\n"
                             "Ident = NoSuchKey\r\nDefault = "));
}

TEST_F(CatalogueTest, MissingLanguageFileMeansEnglish)
{
    LanguageCatalogue c = catalogue();
    c.loadDefaultLanguage();
    c.LoadLanguage(QStringLiteral("Vulcan"));
    EXPECT_EQ(c.GetLanguageString("menus", "TavimoLinks"), QStringLiteral("Tavimo site links"));
}

TEST_F(CatalogueTest, FileNamesMatchWithoutRegardToCase)
{
    writeFile(path(QStringLiteral("lan_italiano.txt")), "[buttons]\r\nPlay=Riproduci\r\n");
    LanguageCatalogue c = catalogue();
    c.loadDefaultLanguage();
    c.LoadLanguage(QStringLiteral("Italiano"));
    EXPECT_EQ(c.GetLanguageString("buttons", "Play"), QStringLiteral("Riproduci"));
}

TEST_F(CatalogueTest, WritesBuiltInFilesWithoutReplacingEditedOnes)
{
    const QByteArray edited = "[buttons]\r\nPlay=Mein Abspielen\r\n";
    writeFile(path(QStringLiteral("lan_German.txt")), edited);
    LanguageCatalogue c = catalogue();
    EXPECT_TRUE(c.WriteBuiltInLanguageFiles());
    EXPECT_EQ(readFile(path(QStringLiteral("lan_German.txt"))), edited);
    EXPECT_EQ(readFile(path(QStringLiteral("lan_English.txt"))),
              ReadBuiltInFile(QStringLiteral("lan_English.txt")));
    EXPECT_EQ(c.languagesInListingOrder().size(), 19);
    const QStringList sorted = c.sortedLanguages();
    EXPECT_EQ(sorted.size(), 19);
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    }));
}

TEST_F(CatalogueTest, AFailedWriteEndsThePassSilently)
{
    // A program folder that is really a file: the first write fails and nothing else is tried.
    ASSERT_TRUE(QDir(dir()).mkdir(QStringLiteral("sub")));
    writeFile(path(QStringLiteral("sub/blocker")), "x");
    LanguageCatalogue c(path(QStringLiteral("sub/blocker")) + QLatin1Char('/'));
    EXPECT_FALSE(c.WriteBuiltInLanguageFiles());
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("sub/blocker/lan_Turkish.txt"))));
}

TEST_F(CatalogueTest, MenuListsEachNameOnceSorted)
{
    writeFile(path(QStringLiteral("lan_zulu.txt")), "");
    writeFile(path(QStringLiteral("lan_Zulu.txt")), "");
    writeFile(path(QStringLiteral("lan_alpha.txt")), "");
    writeFile(path(QStringLiteral("lan_Beta.txt")), "");
    writeFile(path(QStringLiteral("other.txt")), "");
    writeFile(path(QStringLiteral("lan_x.ini")), "");
    LanguageCatalogue c = catalogue();
    EXPECT_EQ(c.sortedLanguages(),
              QStringList({QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Zulu")}));
    EXPECT_EQ(c.languagesInListingOrder().size(), 4);
}

} // namespace
