// The one table of what the player opens, against the player's own extensions, against the files
// made from it at build time (desktop entry, MIME package, metainfo, the media control's list), and
// against the desktop's own MIME tools: a file of each extension, made by ffmpeg, is of a type the
// player claims once its MIME package is installed, and nothing the player refuses is claimed.
#include "MediaTypes.h"

#include "MediaExtensions.h"

#include <gtest/gtest.h>
#include <map>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

using namespace tavimo;

namespace {

// A parsed row of the table. The extension keeps its leading dot, which the tests count on when
// they put "*" or "clip" in front of it. The types keep the row's order, without the word own.
struct TableLine
{
    QString extension;
    QStringList types;
    // Set by the word own in the row; the row's extension must then be a glob of each of its types
    // in the MIME package.
    bool own = false;
};

// A file that cannot be opened reads as empty and raises nothing here, so a wrong path shows up
// only in the callers' checks, as an empty list or an XML error.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads and parses the table anew on every call. A row such as ".abc video/x-abc own # note" gives
// the extension ".abc", the one type "video/x-abc" and own set.
QList<TableLine> table()
{
    QList<TableLine> lines;
    for (const QString& row :
         QString::fromUtf8(readFile(QStringLiteral(TAVIMO_MEDIA_TYPES_TABLE))).split(u'\n')) {
        // The text from # on is cut first, then the rest is split at runs of white space. Skipping
        // empty parts drops what leading or trailing blanks would leave, a carriage return
        // included.
        QStringList fields =
            row.section(u'#', 0, 0).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        // Blank rows and rows with only a comment end here; takeFirst() below needs at least one
        // field.
        if (fields.isEmpty())
            continue;
        TableLine line;
        line.extension = fields.takeFirst();
        // Takes the marker out wherever it stands after the extension, so it has to run before the
        // remaining fields are stored as types.
        line.own = fields.removeAll(QStringLiteral("own")) > 0;
        line.types = fields;
        lines.append(line);
    }
    return lines;
}

// Each type once, in the order of its first appearance. The order matters: the tests compare this
// list with the generated ones element by element.
QStringList tableTypes()
{
    QStringList types;
    for (const TableLine& line : table())
        for (const QString& type : line.types)
            if (!types.contains(type))
                types.append(type);
    return types;
}

// Only builds the path in the build's desktop directory; whether the file exists is not checked.
QString generated(const char* name)
{
    return QDir(QStringLiteral(TAVIMO_DESKTOP_DIR)).filePath(QLatin1String(name));
}

TEST(MediaTypesTest, TheTableHoldsTheExtensionsThePlayerOpens)
{
    QStringList extensions;
    for (const TableLine& line : table()) {
        EXPECT_FALSE(line.types.isEmpty()) << line.extension.toStdString();
        extensions.append(line.extension);
    }
    QStringList expected = SupportedMediaExtensions();
    // The playlist has a row in the table but is not among the media extensions, so it is added by
    // hand.
    expected.append(QStringLiteral(".tvpl"));
    // A set drops duplicates, so the sizes differ as soon as an extension has two rows.
    EXPECT_EQ(extensions.size(), QSet<QString>(extensions.cbegin(), extensions.cend()).size());
    // Both lists are sorted because only their content has to agree; the table may group its rows
    // as it likes.
    extensions.sort();
    expected.sort();
    EXPECT_EQ(extensions, expected);
}

TEST(MediaTypesTest, TheDesktopEntryTheMetainfoAndTheMediaControlClaimTheTablesTypes)
{
    const QStringList types = tableTypes();
    EXPECT_EQ(playerMimeTypes(), types);

    QStringList entryTypes;
    // The 9 skips "MimeType=". Desktop entry lists usually end in a semicolon, and skipping empty
    // parts keeps that from adding an empty type: "MimeType=a/b;c/d;" gives two.
    for (const QByteArray& line : readFile(generated("org.tavimo.Player.desktop")).split('\n'))
        if (line.startsWith("MimeType="))
            entryTypes = QString::fromUtf8(line.mid(9)).split(u';', Qt::SkipEmptyParts);
    EXPECT_EQ(entryTypes, types);

    QStringList mediaTypes;
    QXmlStreamReader metainfo(readFile(generated("org.tavimo.Player.metainfo.xml")));
    while (!metainfo.atEnd()) {
        metainfo.readNext();
        // readElementText() moves the reader on to the closing tag, so the loop goes on with
        // whatever follows the element.
        if (metainfo.isStartElement() && metainfo.name() == QLatin1String("mediatype"))
            mediaTypes.append(metainfo.readElementText());
    }
    // A parse error also makes atEnd() true and ends the loop, so without this check a broken file
    // would show only as a list that is too short.
    EXPECT_FALSE(metainfo.hasError()) << metainfo.errorString().toStdString();
    EXPECT_EQ(mediaTypes, types);

    // Nothing the player refuses: the types of a few files it does not open.
    const struct
    {
        const char* file;
        const char* type;
    } refused[] = {
        {"song.mp3", "audio/mpeg"}, {"song.ra", "audio/x-pn-realaudio"}, {"clip.webm", "video/webm"},
        {"clip.ogv", "video/ogg"},  {"song.wav", "audio/x-wav"},         {"song.m4a", "audio/mp4"},
    };
    // Only the type is looked up; the file name serves as the label of a failure.
    for (const auto& r : refused)
        EXPECT_FALSE(types.contains(QLatin1String(r.type))) << r.file;
}

// The MIME package: the types of the player's own with their globs, and exactly the globs the
// table marks as the player's own.
TEST(MediaTypesTest, TheMimePackageAddsTheGlobsTheDatabaseLacks)
{
    std::map<QString, QStringList> globs; // type -> patterns
    QXmlStreamReader xml(readFile(generated("tavimo.xml")));
    // The type of the latest mime-type element. Globs are nested in it, so each one read is filed
    // under this type.
    QString type;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("mime-type"))
            type = xml.attributes().value(QLatin1String("type")).toString();
        else if (xml.name() == QLatin1String("glob"))
            globs[type].append(xml.attributes().value(QLatin1String("pattern")).toString());
    }
    // Stops the test, since comparing the globs of a half-read package would say little.
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    // Built from the table alone: an own row with the extension ".m1v" adds the pattern "*.m1v" to
    // each type in that row.
    std::map<QString, QStringList> expected;
    for (const TableLine& line : table())
        if (line.own)
            for (const QString& each : line.types)
                expected[each].append(QStringLiteral("*") + line.extension);
    // The maps already order the types, but the patterns come in file order on one side and in
    // table order on the other.
    for (auto& [name, patterns] : globs)
        patterns.sort();
    for (auto& [name, patterns] : expected)
        patterns.sort();
    // Works both ways: a glob missing from the package fails, and so does one the table does not
    // mark.
    EXPECT_EQ(globs, expected);
    // The four the shared MIME database has no name for, and the playlist.
    for (const char* pattern : {"*.m1v", "*.mpa", "*.dvr-ms", "*.hdmov", "*.tvpl"})
        EXPECT_TRUE(std::any_of(globs.cbegin(), globs.cend(), [&](const auto& entry) {
            // These patterns are spelled out because the comparison above would still pass if a
            // row lost its own mark and the package followed it.
            return entry.second.contains(QLatin1String(pattern));
        })) << pattern;
}

// The outcome of a finished program. An exit code of -1 stands for one that did not start, crashed
// or ran out of time.
struct ToolRun
{
    int exitCode = -1;
    QString out;
};

// Blocks until the program ends, for a minute at most. Only standard output is returned, trimmed
// so that a closing newline does not spoil a comparison.
ToolRun run(const QString& program, const QStringList& args,
            const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    if (!process.waitForFinished(60000)) {
        process.kill();
        // Waits for the killed process to go, so that the QProcess is not destroyed while it still
        // runs.
        process.waitForFinished();
        return {};
    }
    // After a crash exitCode() means nothing, so -1 takes its place and a check for 0 fails.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()).trimmed()};
}

// How ffmpeg writes a short file of each extension: the muxer and its codecs.
const std::map<QString, QStringList>& ffmpegFormats()
{
    const QStringList mpeg4 = {"-c:v", "mpeg4", "-c:a", "aac"};
    static const std::map<QString, QStringList> formats = {
        {".avi", QStringList{"-f", "avi", "-c:v", "mpeg4", "-c:a", "mp2"}},
        {".divx", QStringList{"-f", "avi", "-c:v", "mpeg4", "-c:a", "mp2"}},
        {".wmv", QStringList{"-f", "asf", "-c:v", "wmv2", "-c:a", "wmav2"}},
        {".asf", QStringList{"-f", "asf", "-c:v", "wmv2", "-c:a", "wmav2"}},
        {".dvr-ms", QStringList{"-f", "asf", "-c:v", "wmv2", "-c:a", "wmav2"}},
        {".mpeg", QStringList{"-f", "mpeg", "-c:v", "mpeg1video", "-c:a", "mp2"}},
        {".mpg", QStringList{"-f", "mpeg", "-c:v", "mpeg1video", "-c:a", "mp2"}},
        {".mpe", QStringList{"-f", "mpeg", "-c:v", "mpeg1video", "-c:a", "mp2"}},
        {".m1v", QStringList{"-f", "mpeg1video", "-an", "-c:v", "mpeg1video"}},
        {".mp2", QStringList{"-f", "mp2", "-vn", "-c:a", "mp2"}},
        {".mpa", QStringList{"-f", "mp2", "-vn", "-c:a", "mp2"}},
        {".mp4", QStringList{"-f", "mp4"} + mpeg4},
        {".m4v", QStringList{"-f", "mp4"} + mpeg4},
        {".mkv", QStringList{"-f", "matroska", "-c:v", "mpeg4", "-c:a", "mp2"}},
        {".mka", QStringList{"-f", "matroska", "-vn", "-c:a", "mp2"}},
        {".ts", QStringList{"-f", "mpegts", "-c:v", "mpeg2video", "-c:a", "mp2"}},
        {".m2ts", QStringList{"-f", "mpegts", "-c:v", "mpeg2video", "-c:a", "mp2"}},
        {".m2t", QStringList{"-f", "mpegts", "-c:v", "mpeg2video", "-c:a", "mp2"}},
        {".3gp", QStringList{"-f", "3gp", "-c:v", "h263", "-c:a", "aac"}},
        {".3gpp", QStringList{"-f", "3gp", "-c:v", "h263", "-c:a", "aac"}},
        {".3g2", QStringList{"-f", "3g2", "-c:v", "h263", "-c:a", "aac"}},
        {".3gp2", QStringList{"-f", "3g2", "-c:v", "h263", "-c:a", "aac"}},
        {".mov", QStringList{"-f", "mov"} + mpeg4},
        {".qt", QStringList{"-f", "mov"} + mpeg4},
        {".hdmov", QStringList{"-f", "mov"} + mpeg4},
        {".rm", QStringList{"-f", "rm", "-c:v", "rv10", "-c:a", "ac3"}},
        {".rmvb", QStringList{"-f", "rm", "-c:v", "rv10", "-c:a", "ac3"}},
        {".flv", QStringList{"-f", "flv", "-c:v", "flv1", "-an"}},
    };
    // The same static map on every call, so a caller may compare find() from one call with end()
    // from another. textFiles() works the same way.
    return formats;
}

// The files the player takes that are not media: a RealMedia pointer and a playlist.
const std::map<QString, QByteArray>& textFiles()
{
    static const std::map<QString, QByteArray> files = {
        {".ram", "http://www.tavimo.example/media/clip.rm\n"},
        {".tvpl", "[files]\r\n1=C:\\Videos\\clip.flv\r\n"},
    };
    return files;
}

// With the player's MIME package in a user's data folder of its own, a file of each extension is,
// to gio, to File::MimeInfo's mimetype and to xdg-mime, of a type its line of the table claims.
TEST(MediaTypesTest, EachExtensionIsOfAClaimedTypeToTheDesktopsTools)
{
    // One missing tool skips the whole test, before anything is written.
    for (const char* tool : {"ffmpeg", "update-mime-database", "gio", "mimetype", "xdg-mime"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed (scripts/deps.sh test)";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString data = home.filePath(QStringLiteral("data"));
    ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("/mime/packages")));
    // update-mime-database reads the packages folder below the directory it is given and writes
    // its database beside it, so the copy has to come first.
    ASSERT_TRUE(QFile::copy(generated("tavimo.xml"), data + QStringLiteral("/mime/packages/tavimo.xml")));
    ASSERT_EQ(run(QStringLiteral("update-mime-database"), {data + QStringLiteral("/mime")}).exitCode, 0);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // These settings go to the resolving tools only. They see the new database as the user's own
    // and the system's shared one behind it, but not the real home of whoever runs the test.
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    env.insert(QStringLiteral("XDG_DATA_DIRS"), QStringLiteral("/usr/local/share:/usr/share"));
    env.insert(QStringLiteral("GIO_USE_VFS"), QStringLiteral("local"));
    env.remove(QStringLiteral("XDG_CURRENT_DESKTOP")); // xdg-mime then asks mimetype
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    const QDir media(home.filePath(QStringLiteral("media")));
    ASSERT_TRUE(QDir().mkpath(media.path()));

    for (const TableLine& line : table()) {
        SCOPED_TRACE(line.extension.toStdString());
        const QString file = media.filePath(QStringLiteral("clip") + line.extension);
        if (const auto text = textFiles().find(line.extension); text != textFiles().end()) {
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            // The file is closed, and its data flushed, when the block ends, before a tool looks
            // at it.
            out.write(text->second);
        } else {
            const auto format = ffmpegFormats().find(line.extension);
            // A new row in the table needs an entry in ffmpegFormats() or textFiles(), or the test
            // stops here.
            ASSERT_NE(format, ffmpegFormats().end()) << "no way to make such a file";
            // Both inputs are synthetic, so no sample files are needed. The size 128x96 is one of
            // the few that ffmpeg's h263 encoder accepts, which the 3GP rows depend on. The
            // format's options must stand after the inputs and before the output file to apply to
            // the output.
            const QStringList args =
                QStringList{
                    "-v",       "error", "-nostdin", "-y",
                    "-f",       "lavfi", "-i",       "testsrc=size=128x96:rate=25:duration=0.4",
                    "-f",       "lavfi", "-i",       "sine=frequency=440:sample_rate=48000:duration=0.4",
                    "-shortest"} +
                format->second + QStringList{file};
            ASSERT_EQ(run(QStringLiteral("ffmpeg"), args).exitCode, 0) << args.join(u' ').toStdString();
        }
        const struct
        {
            const char* tool;
            QStringList args;
        } resolvers[] = {
            {"gio",
             {QStringLiteral("info"), QStringLiteral("-a"), QStringLiteral("standard::content-type"), file}},
            {"mimetype", {QStringLiteral("-b"), file}},
            {"xdg-mime", {QStringLiteral("query"), QStringLiteral("filetype"), file}},
        };
        for (const auto& resolver : resolvers) {
            const ToolRun answer = run(QLatin1String(resolver.tool), resolver.args, env);
            EXPECT_EQ(answer.exitCode, 0) << resolver.tool;
            QString type = answer.out;
            // gio prints several lines, of which only the attribute's value is wanted; 24 is the
            // length of the searched text. The other tools print the bare type, which is left as
            // it is.
            if (const qsizetype at = type.indexOf(QStringLiteral("standard::content-type: ")); at >= 0)
                type = type.mid(at + 24).section(u'\n', 0, 0).trimmed();
            EXPECT_TRUE(line.types.contains(type)) << resolver.tool << " says " << type.toStdString();
        }
    }

    // A Qt program's translation keeps its own type beside the transport streams.
    const QString translation = media.filePath(QStringLiteral("program_de.ts"));
    // Both kinds of file end in .ts, so the name leaves two candidates and the content has to
    // decide.
    QFile out(translation);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\" language=\"de\">\n"
        "<context><name>Window</name></context>\n</TS>\n");
    // Closed by hand because the object outlives the calls below, which must find the text on
    // disk.
    out.close();
    EXPECT_EQ(run(QStringLiteral("mimetype"), {QStringLiteral("-b"), translation}, env).out,
              QStringLiteral("text/vnd.trolltech.linguist"));
    EXPECT_TRUE(run(QStringLiteral("gio"),
                    {QStringLiteral("info"), QStringLiteral("-a"), QStringLiteral("standard::content-type"),
                     translation},
                    env)
                    .out.endsWith(QStringLiteral("text/vnd.trolltech.linguist")));
}

} // namespace
