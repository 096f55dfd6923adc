#include "FileAssociation.h"

#include "ConfigCodec.h"

#include <algorithm>
#include <array>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>
#include <QXmlStreamWriter>
#include <utility>

namespace tavimo {

namespace {

// The desktop entry's id is the AppStream id. Earlier versions named it tavimo.desktop: the
// defaults the user chose under that name are moved to the new one when associating.
constexpr auto DesktopFileName = "org.tavimo.Player.desktop";
constexpr auto LegacyDesktopFileName = "tavimo.desktop";
constexpr auto IconName = "tavimo";
constexpr auto IconResource = ":/icons/tavimo.svg";
constexpr auto DesktopGroup = "[Desktop Entry]";
constexpr auto DefaultAppsGroup = "[Default Applications]";
constexpr auto AddedAppsGroup = "[Added Associations]";
constexpr int ToolTimeoutMs = 30000;

// Square sizes that have a folder in the hicolor icon theme.
constexpr std::array HicolorSizes{16, 22, 24, 32, 36, 48, 64, 72, 96, 128, 192, 256, 512};

QString baseFolder(const char* variable, const QString& fallback)
{
    const QString value = qEnvironmentVariable(variable);
    return QDir::isAbsolutePath(value) ? value : QDir::home().filePath(fallback);
}

// Creates the folder, then replaces the file atomically.
bool writeFileInFolder(const QString& path, const QByteArray& data)
{
    return QDir().mkpath(QFileInfo(path).absolutePath()) && writeFileAtomically(path, data);
}

// The bytes of `path`, empty when it is missing or unreadable.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Lower-case ASCII letters and digits, each run of anything else as one "-" between them.
QString mimeNamePart(const QString& text)
{
    QString out;
    bool gap = false;
    for (const QChar c : text) {
        if (c.unicode() < 0x80 && c.isLetterOrNumber()) {
            if (gap && !out.isEmpty())
                out += u'-';
            gap = false;
            out += c.toLower();
        } else {
            gap = true;
        }
    }
    return out;
}

// --- Lines of an INI-like file, edited in place --------------------------------------------------

// Keeps every line it does not change byte for byte, so other programs' entries survive.
class IniLines final
{
public:
    explicit IniLines(const QByteArray& text)
    {
        if (text.isEmpty())
            return;
        m_lines = text.split('\n');
        if (text.endsWith('\n'))
            m_lines.removeLast();
    }

    QByteArray text() const { return m_lines.isEmpty() ? QByteArray() : m_lines.join('\n') + '\n'; }

    // The value of `key` in the first `group` ("[Name]") that has it, or a null array.
    QByteArray value(QByteArrayView group, QByteArrayView key) const
    {
        const qsizetype line = findKey(group, key);
        if (line < 0)
            return {};
        const QByteArray& text = m_lines[line];
        return text.mid(text.indexOf('=') + 1).trimmed();
    }

    // Replaces the line of `key` in `group`, or adds it after the group's last line; adds the group at
    // the end when there is none.
    void setValue(QByteArrayView group, QByteArrayView key, const QByteArray& value)
    {
        const QByteArray line = key.toByteArray() + '=' + value;
        if (const qsizetype at = findKey(group, key); at >= 0) {
            m_lines[at] = line;
            return;
        }
        const qsizetype start = findGroup(group);
        if (start < 0) {
            if (!m_lines.isEmpty() && !m_lines.last().trimmed().isEmpty())
                m_lines.append(QByteArray());
            m_lines.append(group.toByteArray());
            m_lines.append(line);
            return;
        }
        qsizetype last = start;
        for (qsizetype i = start + 1; i < m_lines.size() && !isGroupHeader(m_lines[i]); ++i) {
            if (!m_lines[i].trimmed().isEmpty())
                last = i;
        }
        m_lines.insert(last + 1, line);
    }

    // In every key of `group` whose value is a ";" list naming `from`, names `to` in its place (once).
    void replaceListItem(QByteArrayView group, QByteArrayView from, QByteArrayView to)
    {
        bool inGroup = false;
        for (QByteArray& line : m_lines) {
            if (isGroupHeader(line)) {
                inGroup = line.trimmed() == group;
                continue;
            }
            const qsizetype eq = line.indexOf('=');
            if (!inGroup || eq <= 0)
                continue;
            QList<QByteArray> items;
            bool found = false;
            for (const QByteArray& item : line.mid(eq + 1).split(';')) {
                QByteArray t = item.trimmed();
                if (t == from) {
                    found = true;
                    t = to.toByteArray();
                }
                if (!t.isEmpty() && !items.contains(t))
                    items.append(t);
            }
            if (found) {
                line.truncate(eq + 1);
                for (const QByteArray& item : items)
                    line += item + ';';
            }
        }
    }

private:
    static bool isGroupHeader(const QByteArray& line)
    {
        const QByteArray t = line.trimmed();
        return t.startsWith('[') && t.endsWith(']');
    }

    qsizetype findGroup(QByteArrayView group) const
    {
        for (qsizetype i = 0; i < m_lines.size(); ++i) {
            if (m_lines[i].trimmed() == group)
                return i;
        }
        return -1;
    }

    qsizetype findKey(QByteArrayView group, QByteArrayView key) const
    {
        bool inGroup = false;
        for (qsizetype i = 0; i < m_lines.size(); ++i) {
            const QByteArray& line = m_lines[i];
            if (isGroupHeader(line)) {
                inGroup = line.trimmed() == group;
            } else if (inGroup) {
                const qsizetype eq = line.indexOf('=');
                if (eq > 0 && line.left(eq).trimmed() == key)
                    return i;
            }
        }
        return -1;
    }

    QList<QByteArray> m_lines;
};

QList<QByteArray> splitList(const QByteArray& value)
{
    QList<QByteArray> items;
    for (const QByteArray& item : value.split(';')) {
        if (const QByteArray t = item.trimmed(); !t.isEmpty() && !items.contains(t))
            items.append(t);
    }
    return items;
}

QByteArray joinList(const QList<QByteArray>& items)
{
    QByteArray out;
    for (const QByteArray& item : items)
        out += item + ';';
    return out;
}

// --- The MIME type -------------------------------------------------------------------------------

QByteArray mimePackage(const QString& mimeName, const QString& comment, const QString& extension)
{
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(4);
    writer.writeStartDocument();
    writer.writeDefaultNamespace(QStringLiteral("http://www.freedesktop.org/standards/shared-mime-info"));
    writer.writeStartElement(QStringLiteral("mime-info"));
    writer.writeStartElement(QStringLiteral("mime-type"));
    writer.writeAttribute(QStringLiteral("type"), mimeName);
    writer.writeTextElement(QStringLiteral("comment"), comment);
    writer.writeEmptyElement(QStringLiteral("icon"));
    writer.writeAttribute(QStringLiteral("name"), QString::fromLatin1(IconName));
    writer.writeEmptyElement(QStringLiteral("glob"));
    writer.writeAttribute(QStringLiteral("pattern"), QStringLiteral("*.") + extension);
    writer.writeEndDocument();
    return xml;
}

// The type of "*.<extension>": the system's, or our own one defined in a package file. Once the
// package exists the extension stays ours, even though the MIME database then knows its type.
bool registerMimeType(const QString& extension, const QString& typeName, const QString& description,
                      const XdgFolders& folders, QString& mimeName)
{
    const QString package = QDir(folders.dataHome)
                                .filePath(QStringLiteral("mime/packages/tavimo-%1.xml")
                                              .arg(QString::fromLatin1(QUrl::toPercentEncoding(extension))));
    if (!QFileInfo::exists(package)) {
        const QMimeType known =
            QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + extension, QMimeDatabase::MatchExtension);
        if (known.isValid() && !known.isDefault()) {
            mimeName = known.name();
            return true;
        }
    }
    QString part = mimeNamePart(typeName);
    if (part.isEmpty())
        part = mimeNamePart(extension + QStringLiteral("file"));
    mimeName = QStringLiteral("application/x-") + part;
    const QString comment = description.isEmpty() ? typeName : description;
    return writeFileInFolder(package, mimePackage(mimeName, comment, extension));
}

// --- The icon ------------------------------------------------------------------------------------

// The width and height of a PNG image, or -1 when `data` is no PNG.
std::pair<int, int> pngSize(const QByteArray& data)
{
    static constexpr char Signature[] = "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR";
    if (data.size() < 24 || !data.startsWith(QByteArrayView(Signature, sizeof Signature - 1)))
        return {-1, -1};
    const auto at = [&data](int offset) {
        int value = 0;
        for (int i = 0; i < 4; ++i)
            value = (value << 8) | static_cast<unsigned char>(data[offset + i]);
        return value;
    };
    return {at(16), at(20)};
}

// Copies the icon into the hicolor theme; no usable source is no failure.
bool installIcon(const QString& iconFile, const XdgFolders& folders)
{
    const QDir icons(QDir(folders.dataHome).filePath(QStringLiteral("icons/hicolor")));
    const QString svgTarget =
        icons.filePath(QStringLiteral("scalable/apps/%1.svg").arg(QString::fromLatin1(IconName)));
    if (QFile::exists(QString::fromLatin1(IconResource))) {
        const QByteArray data = readFile(QString::fromLatin1(IconResource));
        return data.isEmpty() || writeFileInFolder(svgTarget, data);
    }
    const QFileInfo source(iconFile);
    if (iconFile.isEmpty() || !source.isFile())
        return true;
    const QString suffix = source.suffix().toLower();
    if (suffix != QLatin1String("svg") && suffix != QLatin1String("png"))
        return true;
    const QByteArray data = readFile(iconFile);
    if (data.isEmpty())
        return true;
    if (suffix == QLatin1String("svg"))
        return writeFileInFolder(svgTarget, data);
    const auto [width, height] = pngSize(data);
    if (width != height || std::find(HicolorSizes.begin(), HicolorSizes.end(), width) == HicolorSizes.end())
        return true;
    return writeFileInFolder(
        icons.filePath(QStringLiteral("%1x%1/apps/%2.png").arg(width).arg(QString::fromLatin1(IconName))),
        data);
}

// --- The desktop entry and the default application ------------------------------------------------

// One argument of an Exec key: quoted when it holds a reserved character, "%" doubled.
QString execArgument(const QString& argument)
{
    static const QString Reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = argument.isEmpty();
    for (const QChar c : argument)
        quote = quote || Reserved.contains(c);
    QString out;
    if (quote)
        out += u'"';
    for (const QChar c : argument) {
        if (quote && (c == u'"' || c == u'`' || c == u'$' || c == u'\\'))
            out += u'\\';
        out += c;
        if (c == u'%')
            out += u'%';
    }
    if (quote)
        out += u'"';
    return out;
}

// The escapes of every string value of a desktop entry.
QString escapeDesktopString(const QString& value)
{
    QString out;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The per-user desktop entry an earlier version wrote under the old id.
QString legacyEntryPath(const XdgFolders& folders)
{
    return QDir(folders.dataHome)
        .filePath(QStringLiteral("applications/") + QString::fromLatin1(LegacyDesktopFileName));
}

bool writeDesktopEntry(const QString& programPath, const QString& argument, const QString& mimeName,
                       const XdgFolders& folders)
{
    const QString path =
        QDir(folders.dataHome)
            .filePath(QStringLiteral("applications/") + QString::fromLatin1(DesktopFileName));
    QList<QByteArray> mimeTypes = splitList(IniLines(readFile(path)).value(DesktopGroup, "MimeType"));
    // The types an earlier version's per-user entry opened stay with the entry that replaces it.
    for (const QByteArray& type :
         splitList(IniLines(readFile(legacyEntryPath(folders))).value(DesktopGroup, "MimeType"))) {
        if (!mimeTypes.contains(type))
            mimeTypes.append(type);
    }
    if (!mimeTypes.contains(mimeName.toUtf8()))
        mimeTypes.append(mimeName.toUtf8());

    QString exec = execArgument(programPath);
    if (!argument.isEmpty())
        exec += QStringLiteral(" %U");

    QByteArray entry = QByteArray(DesktopGroup) + '\n';
    entry += "Type=Application\n";
    entry += "Name=Tavimo Free FLV Player\n";
    entry += "Exec=" + escapeDesktopString(exec).toUtf8() + '\n';
    entry += QByteArray("Icon=") + IconName + '\n';
    entry += "Terminal=false\n";
    entry += "Categories=AudioVideo;Video;Player;\n";
    entry += "MimeType=" + joinList(mimeTypes) + '\n';
    entry += "NoDisplay=false\n";
    return writeFileInFolder(path, entry);
}

bool setDefaultApplication(const QString& mimeName, const XdgFolders& folders)
{
    const QString path = QDir(folders.configHome).filePath(QStringLiteral("mimeapps.list"));
    const QByteArray key = mimeName.toUtf8();
    IniLines list(readFile(path));
    // Types associated by an earlier version name an entry that is gone after the update.
    for (const char* group : {DefaultAppsGroup, AddedAppsGroup})
        list.replaceListItem(group, LegacyDesktopFileName, DesktopFileName);
    list.setValue(DefaultAppsGroup, key, QByteArray(DesktopFileName) + ';');
    QList<QByteArray> added = splitList(list.value(AddedAppsGroup, key));
    if (!added.contains(DesktopFileName))
        added.append(DesktopFileName);
    list.setValue(AddedAppsGroup, key, joinList(added));
    return writeFileInFolder(path, list.text());
}

// --- Telling the desktop -------------------------------------------------------------------------

void runTool(const QString& name, const QString& folder)
{
    const QString program = QStandardPaths::findExecutable(name);
    if (program.isEmpty() || !QFileInfo(folder).isDir())
        return;
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, {folder});
    if (!process.waitForStarted(ToolTimeoutMs))
        return;
    if (!process.waitForFinished(ToolTimeoutMs)) {
        process.kill();
        process.waitForFinished(ToolTimeoutMs);
    }
}

void refreshDesktopCaches(const XdgFolders& folders)
{
    const QDir data(folders.dataHome);
    runTool(QStringLiteral("update-mime-database"), data.filePath(QStringLiteral("mime")));
    runTool(QStringLiteral("update-desktop-database"), data.filePath(QStringLiteral("applications")));
}

bool writeAssociation(const QString& extension, const QString& programPath, const QString& argument,
                      const QString& typeName, const QString& description, const QString& iconFile,
                      const XdgFolders& folders)
{
    const QString bare = (extension.startsWith(u'.') ? extension.mid(1) : extension).toLower();
    if (bare.isEmpty())
        return false;
    QString mimeName;
    // A per-user entry would hide the installed one, and would go on naming this path after the
    // package is updated or moved.
    const bool installed = IsInstalledProgram(programPath);
    const bool written = registerMimeType(bare, typeName, description, folders, mimeName) &&
                         (installed || (installIcon(iconFile, folders) &&
                                        writeDesktopEntry(programPath, argument, mimeName, folders))) &&
                         setDefaultApplication(mimeName, folders);
    // Once its types are carried over and the defaults name the new id, an earlier version's
    // per-user entry would only show the player twice in the desktop's menus.
    if (written)
        QFile::remove(legacyEntryPath(folders));
    return written;
}

} // namespace

bool IsInstalledProgram(const QString& programPath)
{
    if (programPath.isEmpty())
        return false;
    QDir bin = QFileInfo(programPath).absoluteDir();
    if (bin.dirName() != QLatin1String("bin") || !bin.cdUp())
        return false;
    return QFileInfo(
               bin.filePath(QStringLiteral("share/applications/") + QString::fromLatin1(DesktopFileName)))
        .isFile();
}

XdgFolders XdgFolders::fromEnvironment()
{
    return {baseFolder("XDG_DATA_HOME", QStringLiteral(".local/share")),
            baseFolder("XDG_CONFIG_HOME", QStringLiteral(".config"))};
}

bool RegisterFileType(const QString& extension, const QString& programPath, const QString& argument,
                      const QString& typeName, const QString& description, const QString& iconFile,
                      int iconIndex, const XdgFolders& folders)
{
    Q_UNUSED(iconIndex)
    if (extension.isEmpty())
        return false;
    const QString type = typeName.isEmpty() ? (extension.startsWith(u'.') ? extension.mid(1) : extension) +
                                                  QStringLiteral("file")
                                            : typeName;
    const bool written =
        writeAssociation(extension, programPath, argument, type, description, iconFile, folders);
    refreshDesktopCaches(folders);
    return written;
}

} // namespace tavimo
