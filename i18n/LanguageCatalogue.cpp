/*
 * Finds interface texts in language files and turns them into QStrings. The files come from
 * resources built into the program and from lan_*.txt files in the application folder. A decoder
 * is kept beside each loaded file, because the code page is settled once from the whole file and
 * applied later to single values. LoadLanguage replaces the two layers of the chosen language,
 * loadDefaultLanguage fills the English layer behind them, and GetLanguageString searches the
 * three in that order. The English layer stays empty until loadDefaultLanguage has run, and
 * LoadLanguage does not touch it.
 */
#include "LanguageCatalogue.h"

#include "ConfigCodec.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <iconv.h>

#include <cerrno>

// Q_INIT_RESOURCE declares a function, so Qt requires it outside any namespace; this helper
// therefore stands at file scope.
static void initLanguageResources()
{
    Q_INIT_RESOURCE(languages);
}

namespace tavimo {

namespace {

// The built-in files in the order they are held and written.
constexpr const char* BuiltInNames[] = {
    "lan_Turkish.txt",  "lan_Arabic.txt",         "lan_Chinese_Traditional.txt",
    "lan_Croatian.txt", "lan_Galego.txt",         "lan_German.txt",
    "lan_Hungarian.txt", "lan_Polish.txt",        "lan_portuguese_br.txt",
    "lan_Russian.txt",  "lan_Spanish.txt",        "lan_Spanish_2.txt",
    "lan_Czech.txt",    "lan_Slovenian.txt",      "lan_Chinese_Simplified.txt",
    "lan_italiano.txt", "lan_English.txt",        "lan_French.txt",
    "lan_Bulgarian.txt",
};

// `escape` must not be empty, or `i` would stop advancing. Replaced text is not scanned again, so
// one pass for "%25" turns "%2525" into "%25", not "%". The result is never longer than the input,
// which makes the reserve sufficient.
QByteArray replaceAllNoCase(QByteArray text, QByteArrayView escape, char replacement)
{
    QByteArray out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (i + escape.size() <= text.size()
            && QByteArrayView(text).sliced(i, escape.size()).compare(escape, Qt::CaseInsensitive) == 0) {
            out += replacement;
            i += escape.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Converts `text` from `codePage` to a QString with glibc's iconv; bytes the code page cannot
// take become U+FFFD.
QString convertWithIconv(QByteArrayView text, const QByteArray& codePage)
{
    if (text.isEmpty())
        return QString();
    iconv_t cd = iconv_open("UTF-8", codePage.constData());
    // A code page iconv does not know falls back to Latin-1, which has a character for every byte
    // value.
    if (cd == iconv_t(-1))
        return QString::fromLatin1(text);
    QByteArray out(text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = size_t(text.size());
    char* dst = out.data();
    size_t outLeft = size_t(out.size());
    while (inLeft > 0) {
        // iconv moves `in` and `dst` past what it has converted, so after an error the loop goes
        // on from the offending byte. An undefined byte between "A" and "B" gives 1 + 3 + 1 = 5
        // bytes of UTF-8.
        if (iconv(cd, &in, &inLeft, &dst, &outLeft) != size_t(-1))
            continue;
        if (errno == E2BIG) { // cannot happen with 4 bytes out per byte in, but stay safe
            // Resizing can move the buffer, so the write position is kept as an offset and `dst`
            // is rebuilt from it.
            const auto used = dst - out.data();
            out.resize(out.size() * 2);
            dst = out.data() + used;
            outLeft = size_t(out.size() - used);
            continue;
        }
        // An invalid or incomplete sequence: one replacement character, then carry on.
        if (outLeft < 3)
            break;
        memcpy(dst, "\xEF\xBF\xBD", 3);
        dst += 3;
        outLeft -= 3;
        ++in;
        --inLeft;
    }
    iconv_close(cd);
    // The buffer was filled with zero bytes; without this cut the unused rest would end up in the
    // string as NUL characters.
    out.truncate(dst - out.data());
    return QString::fromUtf8(out);
}

} // namespace

const QList<BuiltInLanguageFile>& builtInLanguageFiles()
{
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // A resource that does not open is left out, and the list is then shorter than BuiltInNames.
    static const QList<BuiltInLanguageFile> files = [] {
        initLanguageResources();
        QList<BuiltInLanguageFile> list;
        for (const char* name : BuiltInNames) {
            QFile file(QStringLiteral(":/languages/") + QLatin1String(name));
            if (file.open(QIODevice::ReadOnly))
                list.append({QLatin1String(name), file.readAll()});
        }
        return list;
    }();
    return files;
}

// Case is ignored, so "lan_english.txt" finds "lan_English.txt". An unknown name gives empty
// bytes.
QByteArray ReadBuiltInFile(const QString& name)
{
    for (const BuiltInLanguageFile& file : builtInLanguageFiles()) {
        if (file.name.compare(name, Qt::CaseInsensitive) == 0)
            return file.bytes;
    }
    return QByteArray();
}

// The order of the passes matters, because each one sees the result of those before it. "%25"
// comes after the line break escapes, so "%250A" ends as the literal text "%0A"; it comes before
// "%20", so "%2520" ends as a space.
QByteArray DecodeEscapes(QByteArrayView text)
{
    QByteArray out = replaceAllNoCase(text.toByteArray(), "%0D", '\r');
    out = replaceAllNoCase(out, "%0A", '\n');
    out = replaceAllNoCase(out, "%25", '%');
    return replaceAllNoCase(out, "%20", ' ');
}

// Drops the last suffix and the first four characters, then capitalises: "lan_italiano.txt" gives
// "Italiano", "lan_portuguese_br.txt" gives "Portuguese_br". The prefix is not checked, so callers
// pass names that start with "lan_".
QString languageNameFromFileName(const QString& fileName)
{
    QString name = QFileInfo(fileName).completeBaseName().mid(4);
    if (!name.isEmpty())
        name[0] = name[0].toUpper();
    return name;
}

// Looks in `dir` itself, not in its subfolders. QDirIterator promises no order, so callers that
// need one must sort.
QStringList languageFileNames(const QString& dir)
{
    QStringList names;
    QDirIterator it(dir, {QStringLiteral("lan_*.txt")}, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        names.append(it.fileName());
    }
    return names;
}

QByteArray codePageForLanguage(const QString& languageName)
{
    static const QHash<QString, QByteArray> table = {
        {QStringLiteral("turkish"), "CP1254"},
        {QStringLiteral("arabic"), "CP1256"},
        {QStringLiteral("persian"), "CP1256"},
        {QStringLiteral("farsi"), "CP1256"},
        {QStringLiteral("chinese_traditional"), "BIG5"},
        {QStringLiteral("chinese_simplified"), "GBK"},
        {QStringLiteral("chinese"), "GBK"},
        {QStringLiteral("japanese"), "CP932"},
        {QStringLiteral("korean"), "CP949"},
        {QStringLiteral("thai"), "CP874"},
        {QStringLiteral("vietnamese"), "CP1258"},
        {QStringLiteral("greek"), "CP1253"},
        {QStringLiteral("hebrew"), "CP1255"},
        {QStringLiteral("russian"), "CP1251"},
        {QStringLiteral("bulgarian"), "CP1251"},
        {QStringLiteral("ukrainian"), "CP1251"},
        {QStringLiteral("belarusian"), "CP1251"},
        {QStringLiteral("macedonian"), "CP1251"},
        {QStringLiteral("serbian"), "CP1251"},
        {QStringLiteral("croatian"), "CP1250"},
        {QStringLiteral("czech"), "CP1250"},
        {QStringLiteral("slovak"), "CP1250"},
        {QStringLiteral("slovenian"), "CP1250"},
        {QStringLiteral("hungarian"), "CP1250"},
        {QStringLiteral("polish"), "CP1250"},
        {QStringLiteral("romanian"), "CP1250"},
        {QStringLiteral("albanian"), "CP1250"},
        {QStringLiteral("lithuanian"), "CP1257"},
        {QStringLiteral("latvian"), "CP1257"},
        {QStringLiteral("estonian"), "CP1257"},
    };
    // The full name is tried before its base: "chinese_traditional" must give BIG5, while its base
    // "chinese" would give GBK. The table's keys are lower case, so a new entry has to be as well.
    // A language found neither way gives an empty result.
    const QString key = languageName.toLower();
    if (const auto it = table.constFind(key); it != table.cend())
        return *it;
    // Variants such as "Spanish_2" or "Russian_new" take the code page of their base language.
    const QString base = key.section(QLatin1Char('_'), 0, 0);
    return table.value(base);
}

// The whole file is tested because a short value in a code page can happen to be valid UTF-8. A
// pure ASCII file passes too. Only the code page is kept, so the caller's bytes need not outlive
// the constructor.
LanguageTextDecoder::LanguageTextDecoder(QByteArrayView wholeFile, const QString& languageName)
{
    if (QUtf8StringView(wholeFile).isValidUtf8())
        return;
    m_codePage = codePageForLanguage(languageName);
    // Languages without an entry, such as "German" or "Spanish_2", are read as Western European.
    if (m_codePage.isEmpty())
        m_codePage = "CP1252";
}

QString LanguageTextDecoder::decode(QByteArrayView text) const
{
    if (m_codePage == "UTF-8")
        return QString::fromUtf8(text);
    return convertWithIconv(text, m_codePage);
}

LanguageCatalogue::LanguageCatalogue(const QString& appDir, MissingTextReporter reportMissing)
    : m_appDir(appDir)
    , m_reportMissing(std::move(reportMissing))
{
}

// Existing files are left alone, so a user's edits survive. The first failed write ends the run
// with false; files written before it stay, and a later call skips them.
bool LanguageCatalogue::WriteBuiltInLanguageFiles() const
{
    const QDir dir(m_appDir);
    for (const BuiltInLanguageFile& file : builtInLanguageFiles()) {
        const QString lower = file.name.toLower();
        if (!lower.startsWith(QLatin1String("lan_")) || !lower.contains(QLatin1String(".txt")))
            continue;
        const QString path = dir.filePath(file.name);
        if (QFileInfo::exists(path))
            continue;
        if (!writeFileAtomically(path, file.bytes))
            return false;
    }
    return true;
}

void LanguageCatalogue::loadDefaultLanguage()
{
    const QByteArray bytes = ReadBuiltInFile(QStringLiteral("lan_english.txt"));
    m_defaultLanguageFile.fromText(bytes);
    m_defaultDecoder = LanguageTextDecoder(bytes, QStringLiteral("English"));
}

// Both layers are emptied first, so a language that cannot be found leaves no texts of the
// previous one behind. There is no error result: without a readable file in the folder, the
// built-in copy alone serves the language.
void LanguageCatalogue::LoadLanguage(const QString& name)
{
    m_languageFile.clear();
    m_languageDecoder = LanguageTextDecoder();
    m_builtInLanguageFile.clear();
    m_builtInDecoder = LanguageTextDecoder();
    const QString fileName = QStringLiteral("lan_") + name + QStringLiteral(".txt");
    // Behind the user's file: the same language as this version carries it, for the texts that an
    // earlier version's file does not have yet.
    if (const QByteArray builtIn = ReadBuiltInFile(fileName); !builtIn.isEmpty()) {
        m_builtInLanguageFile.fromText(builtIn);
        m_builtInDecoder = LanguageTextDecoder(builtIn, name);
    }
    const QString path = QDir(m_appDir).filePath(fileName);
    QFile file(path);
    // The exact name goes first, so it wins where the folder holds several spellings that differ
    // only in case.
    if (!file.open(QIODevice::ReadOnly)) {
        // File names match without regard to case: "Italiano" finds "lan_italiano.txt".
        const QString wanted = QFileInfo(path).fileName();
        for (const QString& candidate : languageFileNames(m_appDir)) {
            if (candidate.compare(wanted, Qt::CaseInsensitive) == 0) {
                file.setFileName(QDir(m_appDir).filePath(candidate));
                break;
            }
        }
        if (!file.open(QIODevice::ReadOnly))
            return;
    }
    const QByteArray bytes = file.readAll();
    m_languageFile.fromText(bytes);
    m_languageDecoder = LanguageTextDecoder(bytes, name);
}

// An empty text in one layer passes the search on to the next. For a key a layer lacks, readString
// hands back `defaultValue`, so a default that is not empty is returned at that layer; hasKey
// tells the two cases apart, since only text from the file is in the file's code page.
QString LanguageCatalogue::GetLanguageString(QByteArrayView section, QByteArrayView ident,
                                             const QByteArray& defaultValue) const
{
    const struct
    {
        const Configuration& file;
        const LanguageTextDecoder& decoder;
    } layers[] = {
        {m_languageFile, m_languageDecoder},
        {m_builtInLanguageFile, m_builtInDecoder},
        {m_defaultLanguageFile, m_defaultDecoder},
    };
    for (const auto& layer : layers) {
        const QByteArray text = layer.file.readString(section, ident, defaultValue);
        if (text.isEmpty())
            continue;
        // Escapes are decoded while the text is still bytes. This cannot split a character: in the
        // double-byte code pages of the table the second byte is 0x40 or above, and "%" is 0x25.
        const QByteArray decoded = DecodeEscapes(text);
        // `defaultValue` is the caller's own text, already UTF-8.
        return layer.file.hasKey(section, ident) ? layer.decoder.decode(decoded) : QString::fromUtf8(decoded);
    }
    if (m_reportMissing) {
        // All three values go into one arg() call, which fills the places in a single pass; a "%1"
        // inside the default text is therefore not replaced in turn.
        m_reportMissing(QStringLiteral("Translation not found!!! copy lan_first!!!\r\nSection = %1\r\nIdent = %2\r\n"
                                       "Default = %3")
                            .arg(QString::fromLatin1(section), QString::fromLatin1(ident),
                                 QString::fromUtf8(defaultValue)));
    }
    return QString();
}

QStringList LanguageCatalogue::languagesInListingOrder() const
{
    QStringList names;
    for (const QString& file : languageFileNames(m_appDir))
        names.append(languageNameFromFileName(file));
    return names;
}

// On a file system that tells case apart, "lan_Chinese_Simplified.txt" and
// "lan_chinese_simplified.txt" can stand side by side; the spelling listed first is kept.
QStringList LanguageCatalogue::sortedLanguages() const
{
    QStringList names;
    for (const QString& name : languagesInListingOrder()) {
        const bool known = std::any_of(names.cbegin(), names.cend(), [&](const QString& n) {
            return n.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (!known)
            names.append(name);
    }
    // The same comparison has already removed duplicates, so no two names are equal here and the
    // order does not depend on the folder listing.
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return names;
}

} // namespace tavimo
