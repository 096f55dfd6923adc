/*
 * Checks how a text travels from a language file to the screen: the file is parsed into sections
 * and keys, its bytes are decoded by a code page guessed from the content and the language name,
 * and its escapes are turned into characters. The tests on the built-in files compare each
 * translation with English and search the program's sources for the keys they ask for. The
 * catalogue tests write small files into a temporary folder, call loadDefaultLanguage and then
 * LoadLanguage, and look at what GetLanguageString finds and what it reports. The lookup behind
 * uiText is shared by the whole process, so the test that replaces it also puts it back.
 */
#include "LanguageCatalogue.h"
#include "UiTexts.h"

#include "TempDir.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

using namespace tavimo;

namespace {

// The folder must exist already. A failed ASSERT leaves only this helper, not the test that called
// it. The file is closed when f goes out of scope, so a catalogue made afterwards reads all the
// bytes.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A file that cannot be opened gives the same empty array as an empty file, so compare the result
// with bytes known not to be empty.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(DecodeEscapes, PassesInOrder)
{
    // The first two rows pin the order of the passes. With "%20" handled before "%25", "%2520"
    // would stop at "%20"; with "%0D" handled after "%25", "%250D" would end as a carriage return.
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
    // The name is what stands between "lan_" and ".txt", with only its first letter raised:
    // "portuguese_br" becomes "Portuguese_br", not "Portuguese_BR". With nothing in between, the
    // name is empty.
    EXPECT_EQ(languageNameFromFileName(QStringLiteral("lan_italiano.txt")), QStringLiteral("Italiano"));
    EXPECT_EQ(languageNameFromFileName(QStringLiteral("lan_Chinese_Simplified.txt")),
              QStringLiteral("Chinese_Simplified"));
    EXPECT_EQ(languageNameFromFileName(QStringLiteral("lan_portuguese_br.txt")),
              QStringLiteral("Portuguese_br"));
    EXPECT_EQ(languageNameFromFileName(QStringLiteral("lan_.txt")), QString());
}

// The %1..%9 a text fills in at runtime (after its escapes: "%20" is a blank).
QSet<QByteArray> placeholders(const QByteArray& escaped)
{
    const QByteArray text = DecodeEscapes(escaped);
    // A set, because a translation may put its placeholders in another order or use one twice.
    QSet<QByteArray> found;
    // The bound on i + 1 keeps a "%" at the very end, as in "100%", from reading past the text.
    // The search goes on one byte later, not two, so that "%%1" still gives "%1".
    for (qsizetype i = text.indexOf('%'); i >= 0 && i + 1 < text.size(); i = text.indexOf('%', i + 1)) {
        // "%d" is not collected here, so texts that use it need a check of their own.
        if (text[i + 1] >= '1' && text[i + 1] <= '9')
            found.insert(text.mid(i, 2));
    }
    return found;
}

// The built-in set: English holds every key the program asks for, in plain ASCII but for a few
// texts; every translation has English's sections in order and every key the program asks for,
// fills in the same placeholders, and is readable in the code page its language implies.
TEST(BuiltInLanguages, EveryLanguageHasEveryTextTheProgramAsksFor)
{
    const auto& files = builtInLanguageFiles();
    // ASSERT, not EXPECT: first() and last() below must not be called on an empty list.
    ASSERT_EQ(files.size(), 19);
    EXPECT_EQ(files.first().name, QStringLiteral("lan_Turkish.txt"));
    EXPECT_EQ(files.last().name, QStringLiteral("lan_Bulgarian.txt"));

    // Asked for in capitals on purpose: built-in files are found whatever the case of the name.
    const QByteArray englishBytes = ReadBuiltInFile(QStringLiteral("LAN_ENGLISH.TXT"));
    ASSERT_FALSE(englishBytes.isEmpty());
    // ASCII, which every code page reads alike, but for these: the file is then read as UTF-8.
    const QSet<QByteArray> notAscii = {"CheckRepairFLV", "RecordStream", "Reconnecting", "SaveAsMp4",
                                       "LoadSubtitles", "WaitingForData", "JoinFiles", "SaveAB", "ClearAB",
                                       "SaveABTitle"};
    // In the English file, but never asked for by the program.
    const QSet<QByteArray> notAskedFor = {"AssociateMessage"};
    for (const QByteArray& line : englishBytes.split('\n')) {
        if (notAscii.contains(line.left(line.indexOf('='))))
            continue;
        // char may be signed, and a byte such as 0xE9 would then be negative and pass as less than
        // 0x80 without the cast.
        for (char c : line)
            ASSERT_LT(static_cast<unsigned char>(c), 0x80) << line.constData();
    }
    // An empty line between CR LF ends reads "\r\n\r\n", so two line feeds side by side mean that
    // a carriage return is absent.
    EXPECT_FALSE(englishBytes.contains("\n\n")) << "CR LF line ends only";
    Configuration english;
    english.fromText(englishBytes);
    EXPECT_EQ(english.toText(), englishBytes) << "sections in order, one empty line after each";

    // The texts that came after the first translations must not be left empty anywhere (older
    // entries left empty by their translators show the English text, as they always did).
    const QSet<QByteArray> newSections = {"flvcheck", "notices"};
    // These are matched by key alone, in whatever section they stand, while a section named above
    // covers all of its keys.
    const QSet<QByteArray> newKeys = {"CheckRepairFLV", "RecordStream", "ResumePlayback", "SeekPreview",
                                      "UpgraderNoInfoFile", "RecordStreamTitle", "Recorded", "RecordingFolderNotWritable",
                                      "RecordingDiskFull", "RecordingIncomplete", "RecordingWithoutIndex", "Live",
                                      "DecimalSeparator", "CannotWrite", "RecentFiles", "ClearRecentFiles",
                                      "AudioTrack", "Subtitles", "SubtitlesOff", "LoadSubtitles",
                                      "HardwareDecoding", "NewWindowPerFile", "LoadSubtitlesTitle",
                                      "SubtitleFiles", "AllFiles"};

    for (const BuiltInLanguageFile& file : files) {
        SCOPED_TRACE(file.name.toStdString());
        // A new object for each file, so that no key of one language can fill a gap in the next.
        Configuration translation;
        translation.fromText(file.bytes);
        EXPECT_EQ(translation.sectionNames(), english.sectionNames());
        // Gathered over the whole file and compared at the end, so that one failure names every
        // key concerned instead of the first.
        QByteArrayList missing, empty, wrongPlaceholders;
        for (const QByteArray& section : english.sectionNames()) {
            for (const QByteArray& key : english.keys(section)) {
                const QByteArray text = translation.readString(section, key, {});
                // readString gives its empty default for an absent key as well, so only hasKey can
                // tell a missing text from one left empty.
                if (!translation.hasKey(section, key)) {
                    if (!notAskedFor.contains(key))
                        missing.append(section + '/' + key);
                } else if (text.isEmpty()) {
                    if (newSections.contains(section) || newKeys.contains(key))
                        empty.append(section + '/' + key);
                } else if (placeholders(text) != placeholders(english.readString(section, key, {}))) {
                    wrongPlaceholders.append(section + '/' + key);
                }
            }
            // The other direction: a key that English lacks is misspelt or left over.
            for (const QByteArray& key : translation.keys(section))
                EXPECT_TRUE(english.hasKey(section, key)) << key.constData();
        }
        EXPECT_EQ(missing.join(' ').toStdString(), "") << "missing";
        EXPECT_EQ(empty.join(' ').toStdString(), "") << "left empty";
        EXPECT_EQ(wrongPlaceholders.join(' ').toStdString(), "") << "placeholders differ from English";

        const QString language = languageNameFromFileName(file.name);
        const LanguageTextDecoder decoder(file.bytes, language);
        // U+FFFD is what a decoder puts in place of bytes it cannot read, so one of them shows
        // that the code page does not fit the file.
        EXPECT_FALSE(decoder.decode(file.bytes).contains(QChar(0xFFFD)));
        const QByteArray needs = translation.readString("messages", "NeedsFlashHigher", {});
        // Counted here because placeholders() looks only for %1 to %9.
        EXPECT_EQ(needs.count("%d"), 4);
        EXPECT_TRUE(translation.readString("messages", "NeedsFlash", {}).startsWith("%20"));
    }
}

// Every text the code asks for by a fixed section and key is in the English file: a key misspelt
// in the code would show the "Translation not found" box.
TEST(BuiltInLanguages, EveryKeyInTheCodeIsInEnglish)
{
    Configuration english;
    english.fromText(ReadBuiltInFile(QStringLiteral("lan_English.txt")));
    // Finds only calls whose section and key are both string literals; a key held in a variable is
    // passed over. \s* also matches line ends, so a call broken after its bracket or comma is
    // still found.
    const QRegularExpression call(
        QStringLiteral(R"re(\b(?:uiText|text|GetLanguageString)\(\s*"([a-z_]+)"\s*,\s*"([A-Za-z0-9_.@]+)")re"));
    int calls = 0;
    QStringList unknown;
    QDirIterator it(QStringLiteral(TAVIMO_SOURCE_DIR), {QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Tests are left out because they ask for absent keys on purpose, such as NoSuchKey below.
        // "/build" has no closing slash, so folders such as "build-debug" are skipped too.
        if (path.contains(QLatin1String("/tests/")) || path.contains(QLatin1String("/build")))
            continue;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QString source = QString::fromUtf8(file.readAll());
        for (auto match = call.globalMatch(source); match.hasNext();) {
            const auto m = match.next();
            ++calls;
            if (!english.hasKey(m.captured(1).toLatin1(), m.captured(2).toLatin1()))
                unknown.append(QFileInfo(path).fileName() + QLatin1Char(':') + m.captured(1) + QLatin1Char('/') +
                               m.captured(2));
        }
    }
    // A search that matched nothing would leave the list of unknown keys empty and pass, so a
    // minimum number of calls is required.
    EXPECT_GT(calls, 20) << "the search found the program's look-ups";
    EXPECT_EQ(unknown.join(QLatin1Char(' ')).toStdString(), "");
}

TEST(CodePages, ChosenFromTheLanguageName)
{
    // Case does not matter, and a suffix as in "Polish_old" does not hide the language, yet the
    // two Chinese scripts get different pages. An empty result means that the name implies no
    // page.
    EXPECT_EQ(codePageForLanguage(QStringLiteral("Russian")), QByteArray("CP1251"));
    EXPECT_EQ(codePageForLanguage(QStringLiteral("chinese_simplified")), QByteArray("GBK"));
    EXPECT_EQ(codePageForLanguage(QStringLiteral("Chinese_Traditional")), QByteArray("BIG5"));
    EXPECT_EQ(codePageForLanguage(QStringLiteral("Spanish_2")), QByteArray());
    EXPECT_EQ(codePageForLanguage(QStringLiteral("Polish_old")), QByteArray("CP1250"));
    EXPECT_EQ(codePageForLanguage(QStringLiteral("Klingon")), QByteArray());

    // A user's file: UTF-8 when it is valid UTF-8, else by the language, else Windows-1252.
    const QByteArray utf8 = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"; // "Привет"
    EXPECT_EQ(LanguageTextDecoder(utf8, QStringLiteral("Russian")).decode(utf8), QString::fromUtf8(utf8));
    // The same word in CP1251. 0xCF opens a two-byte UTF-8 sequence, but 0xF0 cannot continue one,
    // so the bytes are not UTF-8 and the language decides.
    const QByteArray cp1251 = "\xcf\xf0\xe8\xe2\xe5\xf2";
    EXPECT_EQ(LanguageTextDecoder(cp1251, QStringLiteral("Russian")).decode(cp1251), QString::fromUtf8(utf8));
    const QByteArray latin = "caf\xe9";
    EXPECT_EQ(LanguageTextDecoder(latin, QStringLiteral("Klingon")).decode(latin),
              QStringLiteral("caf\u00e9"));
    // 0x80 tells Windows-1252 from Latin-1: the euro sign in the first, a control character in the
    // second. The "\xe9" above is the same letter in both.
    const QByteArray euro = "\x80";
    EXPECT_EQ(LanguageTextDecoder(euro, QStringLiteral("Klingon")).decode(euro), QStringLiteral("\u20ac"));
}

// Gives each test a folder of its own and an empty list of reports, as GoogleTest builds a new
// fixture object for every test.
class CatalogueTest : public TempDirTest
{
protected:
    LanguageCatalogue catalogue()
    {
        // The folder is passed with its closing slash. The callback holds this fixture's address,
        // so a catalogue must not outlive the test.
        return LanguageCatalogue(dir() + QLatin1Char('/'), [this](const QString& m) { reports.append(m); });
    }
    QStringList reports;
};

TEST_F(CatalogueTest, FallsBackToEnglishThenReportsMissingTexts)
{
    // One file for several cases: blanks around a value, a key left empty, escapes, and keys such
    // as Pause that are not there at all.
    writeFile(path(QStringLiteral("lan_Klingon.txt")),
              "[buttons]\r\nPlay=  Qapla  \r\nStop=\r\n[menus]\r\nExit=%20bye%0D%0Anow\r\n");
    LanguageCatalogue c = catalogue();
    c.loadDefaultLanguage();
    c.LoadLanguage(QStringLiteral("Klingon"));
    EXPECT_EQ(c.GetLanguageString("buttons", "Play"), QStringLiteral("Qapla"));
    // Section and key are found in any case, and the empty "Stop=" gives way to the English text.
    EXPECT_EQ(c.GetLanguageString("BUTTONS", "stop"), QStringLiteral("Stop")) << "empty counts as missing";
    EXPECT_EQ(c.GetLanguageString("buttons", "Pause"), QStringLiteral("Pause"));
    EXPECT_EQ(c.GetLanguageString("menus", "Exit"), QStringLiteral(" bye\r\nnow"));
    EXPECT_EQ(c.GetLanguageString("messages", "NeedsFlash"), QStringLiteral(" needs Flash 8 or higher"));
    // Falling back to English is not reported; only a key that English lacks too is.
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
    // There is neither a file nor a built-in language of this name, so English is all that
    // remains.
    c.LoadLanguage(QStringLiteral("Vulcan"));
    EXPECT_EQ(c.GetLanguageString("menus", "TavimoLinks"), QStringLiteral("Tavimo site links"));
}

// A language file on disk written by an earlier version (without the texts that came since, and
// with one the user changed): the user's texts first, then the built-in texts of the same
// language, then English. The user may also have saved the file again as UTF-8.
TEST_F(CatalogueTest, TextsMissingFromAnOlderFileComeFromTheBuiltInLanguage)
{
    const QByteArray builtIn = ReadBuiltInFile(QStringLiteral("lan_Russian.txt"));
    ASSERT_FALSE(builtIn.isEmpty());
    // The older file: no [notices] section, no ResumePlayback, and the user's own caption for Exit.
    QByteArray older = builtIn.left(builtIn.indexOf("[notices]"));
    const qsizetype resume = older.indexOf("ResumePlayback=");
    ASSERT_GE(resume, 0);
    // Takes out the whole line with its end: from the key to the next CR LF, plus 2 for the CR LF
    // itself. For a line at 100 whose CR LF is at 130 that is 32 bytes.
    older.remove(resume, older.indexOf("\r\n", resume) + 2 - resume);
    // Starts at [menus] so that an Exit in an earlier section is not taken, and includes the line
    // end in front so that a longer key ending in "Exit" does not match.
    const qsizetype exit = older.indexOf("\r\nExit=", older.indexOf("[menus]"));
    ASSERT_GE(exit, 0);
    // The search for the line's end starts at exit + 2, behind the CR LF that was matched; from
    // exit it would find that one again and replace nothing. The new caption is in CP1251, like
    // the rest of the file.
    older.replace(exit, older.indexOf("\r\n", exit + 2) - exit, "\r\nExit=\xc2\xfb\xf5\xee\xe4 \xe2\xf1\xe5\xe3\xee");

    const struct
    {
        const char* name;
        // The second row holds the same texts as UTF-8 while the built-in Russian file stays in
        // CP1251, so each source has to be decoded by its own bytes.
        QByteArray bytes;
    } files[] = {
        {"code page", older},
        {"UTF-8", LanguageTextDecoder(older, QStringLiteral("Russian")).decode(older).toUtf8()},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        writeFile(path(QStringLiteral("lan_Russian.txt")), file.bytes);
        LanguageCatalogue c = catalogue();
        c.loadDefaultLanguage();
        c.LoadLanguage(QStringLiteral("Russian"));
        EXPECT_EQ(c.GetLanguageString("menus", "Exit"), QStringLiteral("Выход всего")) << "the user's own text";
        EXPECT_EQ(c.GetLanguageString("menus", "ResumePlayback"), QStringLiteral("Продолжать с места остановки"));
        EXPECT_EQ(c.GetLanguageString("notices", "FileNotFound"), QStringLiteral("Файл не найден: %1"));
        EXPECT_EQ(c.GetLanguageString("buttons", "Play"), QStringLiteral("Воспроизвести"));
        // Left out of every Russian file: English.
        EXPECT_EQ(c.GetLanguageString("messages", "AssociateMessage").left(23), QStringLiteral("Tavimo is not currently"));
    }
    EXPECT_TRUE(reports.isEmpty());
}

// Code without windows words its texts through one lookup: built-in English until the program
// points it at its catalogue.
TEST_F(CatalogueTest, UiTextsFollowTheInstalledLanguage)
{
    EXPECT_EQ(uiText("notices", "FileNotFound").arg(QStringLiteral("a.flv")), QStringLiteral("File not found: a.flv"));
    EXPECT_EQ(uiDecimal(3.14159, 1), QStringLiteral("3.1"));

    const struct
    {
        const char* language;
        const char* fileNotFound;
        const char* decimal;
        // In Turkish the sign comes first: the text holds "%%1" once decoded, and arg() replaces
        // only the "%1", which gives "%42".
        const char* buffering;
    } cases[] = {
        {"Russian", "Файл не найден: a.flv", "3,1", "Буферизация 42%"},
        {"French", "Fichier introuvable : a.flv", "3,1", "Mise en mémoire tampon 42 %"},
        {"Turkish", "Dosya bulunamadı: a.flv", "3,1", "Arabelleğe alınıyor %42"},
        {"Chinese_Simplified", "找不到文件：a.flv", "3.1", "正在缓冲 42%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        LanguageCatalogue languages = catalogue();
        languages.loadDefaultLanguage();
        languages.LoadLanguage(QLatin1String(c.language)); // no file on disk: the built-in one
        // The lookup refers to the local catalogue, which is gone at the end of this pass.
        const UiTextLookup previous = setUiTextLookup(
            [&](QByteArrayView section, QByteArrayView ident) { return languages.GetLanguageString(section, ident); });
        EXPECT_EQ(uiText("notices", "FileNotFound").arg(QStringLiteral("a.flv")), QString::fromUtf8(c.fileNotFound));
        EXPECT_EQ(uiDecimal(3.14159, 1), QString::fromUtf8(c.decimal));
        EXPECT_EQ(uiText("notices", "BufferingPercent").arg(42), QString::fromUtf8(c.buffering));
        // Must run before the catalogue is destroyed. The checks above are EXPECTs, which go on
        // after a failure; an ASSERT would return early and leave the lookup pointing at a dead
        // object.
        setUiTextLookup(previous);
    }
    // English again, which shows that the first lookup was restored.
    EXPECT_EQ(uiText("notices", "Resumed").arg(QStringLiteral("00:01:02")), QStringLiteral("Resumed at 00:01:02"));
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(CatalogueTest, FileNamesMatchWithoutRegardToCase)
{
    // The name shown to the user has its first letter raised, so "Italiano" must still find
    // "lan_italiano.txt" where file names are case-sensitive.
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
    // The edited German file counts as one of the 19: it was kept, and the others were written
    // beside it.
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
    // A path below a plain file cannot be opened whatever rights the user has, so the failure does
    // not depend on permissions.
    LanguageCatalogue c(path(QStringLiteral("sub/blocker")) + QLatin1Char('/'));
    EXPECT_FALSE(c.WriteBuiltInLanguageFiles());
    // Turkish is the first built-in file, hence the one whose write fails.
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("sub/blocker/lan_Turkish.txt"))));
}

TEST_F(CatalogueTest, MenuListsEachNameOnceSorted)
{
    writeFile(path(QStringLiteral("lan_zulu.txt")), "");
    // Both spellings give the name "Zulu". The test needs a file system that keeps the two files
    // apart.
    writeFile(path(QStringLiteral("lan_Zulu.txt")), "");
    writeFile(path(QStringLiteral("lan_alpha.txt")), "");
    writeFile(path(QStringLiteral("lan_Beta.txt")), "");
    writeFile(path(QStringLiteral("other.txt")), "");
    writeFile(path(QStringLiteral("lan_x.ini")), "");
    LanguageCatalogue c = catalogue();
    EXPECT_EQ(c.sortedLanguages(),
              QStringList({QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Zulu")}));
    // The listing keeps both Zulu files, so it has 4 names where the sorted menu has 3;
    // "other.txt" and "lan_x.ini" count in neither.
    EXPECT_EQ(c.languagesInListingOrder().size(), 4);
}

} // namespace
