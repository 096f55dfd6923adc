// tavimo-desktop-files: the files through which the desktop knows the player, made at build time
// from the table of what it opens and from the built-in language files, so that they never claim a
// type the player refuses, nor speak fewer languages than the player does.
//   tavimo-desktop-files TABLE DESKTOP_IN METAINFO_IN MIME_IN VERSION OUTDIR
// writes into OUTDIR:
//   org.tavimo.Player.desktop          DESKTOP_IN with its MimeType, and Name, GenericName and
//                                      Comment in every language
//   org.tavimo.Player.metainfo.xml     METAINFO_IN with its summary in every language, a mediatype
//                                      for each type and the version
//   tavimo.xml                         MIME_IN with the globs the shared MIME database lacks
//   MediaTypes.cpp                     playerMimeTypes() for the media control
// TABLE lines: ".ext TYPE... [own]"; "#" starts a comment. Exits 1 with a line on standard error
// when something cannot be read or written.
#include "Configuration.h"
#include "LanguageCatalogue.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>

using namespace tavimo;

namespace {

struct TypeLine
{
    QString extension;
    QStringList types;
    bool own = false;
};

// The locale each built-in language file stands for in desktop files. English is the untranslated
// text; the second Spanish file is another wording of the same language, whose place the first
// one already takes.
const std::map<QString, QString>& localeOfLanguageFile()
{
    static const std::map<QString, QString> locales = {
        {QStringLiteral("lan_Arabic.txt"), QStringLiteral("ar")},
        {QStringLiteral("lan_Bulgarian.txt"), QStringLiteral("bg")},
        {QStringLiteral("lan_Chinese_Simplified.txt"), QStringLiteral("zh_CN")},
        {QStringLiteral("lan_Chinese_Traditional.txt"), QStringLiteral("zh_TW")},
        {QStringLiteral("lan_Croatian.txt"), QStringLiteral("hr")},
        {QStringLiteral("lan_Czech.txt"), QStringLiteral("cs")},
        {QStringLiteral("lan_French.txt"), QStringLiteral("fr")},
        {QStringLiteral("lan_Galego.txt"), QStringLiteral("gl")},
        {QStringLiteral("lan_German.txt"), QStringLiteral("de")},
        {QStringLiteral("lan_Hungarian.txt"), QStringLiteral("hu")},
        {QStringLiteral("lan_Polish.txt"), QStringLiteral("pl")},
        {QStringLiteral("lan_Russian.txt"), QStringLiteral("ru")},
        {QStringLiteral("lan_Slovenian.txt"), QStringLiteral("sl")},
        {QStringLiteral("lan_Spanish.txt"), QStringLiteral("es")},
        {QStringLiteral("lan_Turkish.txt"), QStringLiteral("tr")},
        {QStringLiteral("lan_italiano.txt"), QStringLiteral("it")},
        {QStringLiteral("lan_portuguese_br.txt"), QStringLiteral("pt_BR")},
    };
    return locales;
}

[[noreturn]] void fail(const QString& message)
{
    std::fprintf(stderr, "tavimo-desktop-files: %s\n", qPrintable(message));
    std::exit(1);
}

QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1").arg(path));
    return QString::fromUtf8(file.readAll());
}

// Written only when it changes, so what depends on it is not built again for nothing.
void writeText(const QString& path, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    QFile old(path);
    if (old.open(QIODevice::ReadOnly) && old.readAll() == bytes)
        return;
    old.close();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        fail(QStringLiteral("cannot write %1").arg(path));
}

QList<TypeLine> readTable(const QString& path)
{
    QList<TypeLine> lines;
    const QStringList rows = readText(path).split(u'\n');
    for (int i = 0; i < rows.size(); ++i) {
        const QString row = rows[i].section(u'#', 0, 0).trimmed();
        if (row.isEmpty())
            continue;
        QStringList fields = row.split(QRegularExpression(QStringLiteral("\\s+")));
        TypeLine line;
        line.extension = fields.takeFirst();
        if (!fields.isEmpty() && fields.last() == QLatin1String("own")) {
            line.own = true;
            fields.removeLast();
        }
        line.types = fields;
        if (!line.extension.startsWith(u'.') || line.types.isEmpty() ||
            std::any_of(line.types.cbegin(), line.types.cend(),
                        [](const QString& type) { return !type.contains(u'/'); }))
            fail(QStringLiteral("%1:%2: not an extension and its types").arg(path).arg(i + 1));
        lines.append(line);
    }
    return lines;
}

// Every type of the table once, in the table's order.
QStringList claimedTypes(const QList<TypeLine>& table)
{
    QStringList types;
    for (const TypeLine& line : table)
        for (const QString& type : line.types)
            if (!types.contains(type))
                types.append(type);
    return types;
}

// The text of section "desktop", key `key`, of each built-in language file that has a locale here.
std::map<QString, QString> translations(const QByteArray& key)
{
    std::map<QString, QString> out;
    for (const BuiltInLanguageFile& file : builtInLanguageFiles()) {
        const auto locale = localeOfLanguageFile().find(file.name);
        if (locale == localeOfLanguageFile().end())
            continue;
        Configuration texts;
        texts.fromText(file.bytes);
        const LanguageTextDecoder decoder(file.bytes, languageNameFromFileName(file.name));
        const QString text = decoder.decode(DecodeEscapes(texts.readString("desktop", key, {}))).trimmed();
        if (text.isEmpty())
            fail(QStringLiteral("%1 has no text for desktop/%2").arg(file.name, QString::fromLatin1(key)));
        out[locale->second] = text;
    }
    return out;
}

QString english(const QByteArray& key)
{
    const QByteArray bytes = ReadBuiltInFile(QStringLiteral("lan_English.txt"));
    Configuration texts;
    texts.fromText(bytes);
    const QString text = QString::fromUtf8(DecodeEscapes(texts.readString("desktop", key, {}))).trimmed();
    if (text.isEmpty())
        fail(QStringLiteral("lan_English.txt has no text for desktop/%1").arg(QString::fromLatin1(key)));
    return text;
}

// A desktop entry's string value: backslashes and line breaks escaped.
QString desktopValue(QString text)
{
    return text.replace(u'\\', QStringLiteral("\\\\")).replace(u'\n', QStringLiteral("\\n"));
}

QString xmlText(QString text)
{
    return text.replace(u'&', QStringLiteral("&amp;"))
        .replace(u'<', QStringLiteral("&lt;"))
        .replace(u'>', QStringLiteral("&gt;"));
}

// Replaces the line that holds `placeholder` by `lines`, each with that line's indentation.
QString replaceLine(const QString& text, const QString& placeholder, const QStringList& lines)
{
    const qsizetype at = text.indexOf(placeholder);
    if (at < 0)
        fail(QStringLiteral("the template has no %1").arg(placeholder));
    const qsizetype start = text.lastIndexOf(u'\n', at) + 1;
    qsizetype end = text.indexOf(u'\n', at);
    end = end < 0 ? text.size() : end + 1;
    qsizetype blanks = start;
    while (blanks < at && (text[blanks] == u' ' || text[blanks] == u'\t'))
        ++blanks;
    const QString indent = text.mid(start, blanks - start);
    QString replacement;
    for (const QString& each : lines)
        replacement += indent + each + u'\n';
    return text.left(start) + replacement + text.mid(end);
}

QString desktopEntry(const QString& templ, const QStringList& types)
{
    QString text = templ;
    for (const char* key : {"Name", "GenericName", "Comment"}) {
        const QByteArray name(key);
        QStringList lines = {QStringLiteral("%1=%2").arg(QLatin1String(key), desktopValue(english(name)))};
        for (const auto& [locale, translated] : translations(name))
            lines.append(
                QStringLiteral("%1[%2]=%3").arg(QLatin1String(key), locale, desktopValue(translated)));
        text = replaceLine(text, QStringLiteral("@%1@").arg(QLatin1String(key)), lines);
    }
    return replaceLine(text, QStringLiteral("@MimeType@"),
                       {QStringLiteral("MimeType=") + types.join(u';') + u';'});
}

QString metainfo(const QString& templ, const QStringList& types, const QString& version)
{
    QString text = templ;
    text.replace(QStringLiteral("@PROJECT_VERSION@"), version);
    QStringList summaries = {QStringLiteral("<summary>%1</summary>").arg(xmlText(english("Summary")))};
    for (const auto& [locale, translated] : translations("Summary"))
        summaries.append(
            QStringLiteral("<summary xml:lang=\"%1\">%2</summary>").arg(locale, xmlText(translated)));
    text = replaceLine(text, QStringLiteral("@Summary@"), summaries);
    QStringList mediaTypes;
    for (const QString& type : types)
        mediaTypes.append(QStringLiteral("<mediatype>%1</mediatype>").arg(type));
    return replaceLine(text, QStringLiteral("@MediaTypes@"), mediaTypes);
}

// The globs of the "own" lines: into the template's definition of their type where it has one
// ("@globs TYPE@"), otherwise as an addition to a type the shared database defines ("@globs@").
QString mimePackage(const QString& templ, const QList<TypeLine>& table)
{
    QString text = templ;
    std::map<QString, QStringList> globs;
    for (const TypeLine& line : table)
        if (line.own)
            for (const QString& type : line.types)
                globs[type].append(QStringLiteral("<glob pattern=\"*%1\"/>").arg(line.extension));
    QStringList additions;
    for (const auto& [type, patterns] : globs) {
        const QString placeholder = QStringLiteral("@globs %1@").arg(type);
        if (text.contains(placeholder)) {
            text = replaceLine(text, placeholder, patterns);
            continue;
        }
        additions.append(QStringLiteral("<mime-type type=\"%1\">").arg(type));
        for (const QString& pattern : patterns)
            additions.append(QStringLiteral("  ") + pattern);
        additions.append(QStringLiteral("</mime-type>"));
    }
    if (text.contains(QRegularExpression(QStringLiteral("@globs [^@]+@"))))
        fail(QStringLiteral("the MIME package defines a type the table has no glob for"));
    return replaceLine(text, QStringLiteral("@globs@"), additions);
}

QString mediaTypesSource(const QStringList& types)
{
    QString text = QStringLiteral("// Made by tavimo-desktop-files from resources/desktop/media-types.txt.\n"
                                  "#include \"MediaTypes.h\"\n\n"
                                  "namespace tavimo {\n\n"
                                  "const QStringList& playerMimeTypes()\n{\n"
                                  "    static const QStringList types = {\n");
    for (const QString& type : types)
        text += QStringLiteral("        QStringLiteral(\"%1\"),\n").arg(type);
    text += QStringLiteral("    };\n    return types;\n}\n\n} // namespace tavimo\n");
    return text;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 7) {
        std::fprintf(stderr,
                     "usage: tavimo-desktop-files TABLE DESKTOP_IN METAINFO_IN MIME_IN VERSION OUTDIR\n");
        return 2;
    }
    const QList<TypeLine> table = readTable(QString::fromLocal8Bit(argv[1]));
    const QStringList types = claimedTypes(table);
    const QDir out(QString::fromLocal8Bit(argv[6]));
    if (!QDir().mkpath(out.path()))
        fail(QStringLiteral("cannot make %1").arg(out.path()));
    writeText(out.filePath(QStringLiteral("org.tavimo.Player.desktop")),
              desktopEntry(readText(QString::fromLocal8Bit(argv[2])), types));
    writeText(out.filePath(QStringLiteral("org.tavimo.Player.metainfo.xml")),
              metainfo(readText(QString::fromLocal8Bit(argv[3])), types, QString::fromLocal8Bit(argv[5])));
    writeText(out.filePath(QStringLiteral("tavimo.xml")),
              mimePackage(readText(QString::fromLocal8Bit(argv[4])), table));
    writeText(out.filePath(QStringLiteral("MediaTypes.cpp")), mediaTypesSource(types));
    return 0;
}
