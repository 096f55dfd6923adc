/*
 * Checks that registering a file extension with RegisterFileType leaves XDG folders in which
 * desktop tools find the player as the default program. The fixture gives each test its own data
 * and config folders below a temporary directory, the tests pass these in explicitly, and tool()
 * hands the same pair to child processes through the environment. Results are judged in two ways:
 * by running xdg-mime, desktop-file-validate or gio, and by reading the written desktop entry,
 * MIME package and mimeapps.list back. A test has to register first and query afterwards, since
 * the tools learn of the registration from disk.
 */
#include "FileAssociation.h"

#include "../settings/TempDir.h"
#include "QtPrinting.h"

#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

using namespace tavimo;

namespace {

struct ToolRun
{
    // The default is what tool() returns for a tool that is not installed; being non-zero, it
    // cannot pass a check for exit code 0.
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// Every file below `root` by relative path, with its bytes.
QMap<QString, QByteArray> snapshot(const QString& root)
{
    QMap<QString, QByteArray> files;
    // Hidden files are included so that a leftover dot file also shows up as a difference.
    // Directories are not listed, so an extra empty folder goes unnoticed.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        QFile f(file);
        // EXPECT rather than ASSERT, because the fatal macros can only be used in functions
        // returning void.
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
        // Relative keys let trees under different roots compare equal.
        files.insert(QDir(root).relativeFilePath(file), f.readAll());
    }
    return files;
}

QByteArray contents(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened gives a null array, so to a caller that only compares bytes a
    // missing file looks like an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& data, bool executable = false)
{
    // A failed ASSERT leaves only this function; the calling test goes on and fails at a later
    // check.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(data), data.size());
    // Closing flushes the data and drops the write handle, which matters for scripts: Linux
    // refuses to execute a file that is still open for writing.
    f.close();
    if (executable) {
        ASSERT_TRUE(f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
    }
}

// The value of `key` in a desktop entry or list file; lines are "key=value".
QByteArray keyValue(const QByteArray& text, const QByteArray& key)
{
    for (const QByteArray& line : text.split('\n')) {
        // The '=' is part of the prefix, so "Exec" does not match "ExecX=..." and a line with a
        // space before '=' is passed over. Groups are ignored and the first match wins: in a
        // mimeapps.list with the same type in two groups, the upper group's value is returned.
        if (line.startsWith(key + '='))
            return line.mid(key.size() + 1);
    }
    // A missing key and a key with an empty value look the same to the caller.
    return {};
}

// The player's association in fresh XDG folders, which the desktop tools run here see as theirs.
// The test process itself points at a folder nothing is written into: its MIME database keeps what it
// has read, and must only know the system's types, as a user's does before the first registration.
class FileAssociationTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        // The base class goes first because path() is used right after it to build the folders.
        TempDirTest::SetUp();
        m_folders = {path(QStringLiteral("data")), path(QStringLiteral("config"))};
        // Saved before the overwrite below, so that TearDown can put the caller's environment back
        // for later tests in the same process.
        m_savedData = qgetenv("XDG_DATA_HOME");
        m_savedConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_DATA_HOME", path(QStringLiteral("unused/data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", path(QStringLiteral("unused/config")).toUtf8());
    }

    void TearDown() override
    {
        restore("XDG_DATA_HOME", m_savedData);
        restore("XDG_CONFIG_HOME", m_savedConfig);
    }

    // Keeps unset and empty apart: qgetenv gives a null array for a variable that was not set, and
    // that one is removed again instead of being set to an empty string.
    static void restore(const char* name, const QByteArray& value)
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }

    // A real program the desktop files can point at.
    QString program()
    {
        // There is no share/applications entry next to this bin folder, so the program does not
        // count as installed and registering it writes a per-user desktop entry.
        const QString exe = path(QStringLiteral("bin/tavimo"));
        // Created on first use and then reused, so tests can call this as often as they need the
        // path.
        if (!QFileInfo::exists(exe))
            writeFile(exe, "#!/bin/sh\nexit 0\n", true);
        return exe;
    }

    bool registerFlv(const XdgFolders& folders)
    {
        // "%1" is the Windows-style placeholder for the file; it comes out as %U in the Exec line.
        // The program also serves as icon source, with index 0.
        return RegisterFileType(QStringLiteral("flv"), program(), QStringLiteral("%1"),
                                QStringLiteral("play with Tavimo"), QStringLiteral("play with Tavimo"),
                                program(), 0, folders);
    }

    bool registerPlaylist(const XdgFolders& folders)
    {
        // Unlike flv, this extension gets a MIME type of its own, application/x-tavimo-playlist,
        // taken from the type name "Tavimo Playlist", and with it a package file under
        // mime/packages.
        return RegisterFileType(QStringLiteral("tvpl"), program(), QStringLiteral("%1"),
                                QStringLiteral("Tavimo Playlist"), QStringLiteral("Tavimo Playlist"),
                                program(), 0, folders);
    }

    // Runs a desktop tool with no desktop environment, as on a build machine.
    ToolRun tool(const QString& name, const QStringList& args) const
    {
        const QString exe = QStandardPaths::findExecutable(name);
        if (exe.isEmpty()) {
            // Reported as a failure and not skipped, so a machine without the tools cannot pass
            // unnoticed.
            ADD_FAILURE() << name.toStdString() << " is not installed";
            return {};
        }
        // Starts from the real environment to keep PATH and the like, then redirects only the two
        // XDG homes to the folders under test.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_folders.dataHome);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_folders.configHome);
        // xdg-mime picks a desktop-specific backend from such variables, so the result would
        // depend on the session the tests run in. Without XDG_DATA_DIRS the tools fall back to the
        // standard system folders, where the stock MIME types live.
        for (const char* var : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                "GNOME_DESKTOP_SESSION_ID", "DISPLAY", "WAYLAND_DISPLAY", "XDG_DATA_DIRS"})
            env.remove(QString::fromLatin1(var));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(exe, args);
        EXPECT_TRUE(p.waitForFinished(60000)) << name.toStdString();
        // Standard output is trimmed so that tests can compare it with a bare id or type name,
        // without the trailing newline.
        return {p.exitCode(), p.readAllStandardOutput().trimmed(), p.readAllStandardError()};
    }

    QString desktopFile(const XdgFolders& folders) const
    {
        return QDir(folders.dataHome).filePath(QStringLiteral("applications/org.tavimo.Player.desktop"));
    }
    QString mimeappsList(const XdgFolders& folders) const
    {
        return QDir(folders.configHome).filePath(QStringLiteral("mimeapps.list"));
    }

    // Filled anew in SetUp. Tests that need several independent registrations build their own
    // XdgFolders below path() instead.
    XdgFolders m_folders;
    QByteArray m_savedData;
    QByteArray m_savedConfig;
};

TEST_F(FileAssociationTest, DesktopToolsSeeBothTypes)
{
    // The order matters for the MimeType check further down, which expects flv before the playlist
    // type.
    ASSERT_TRUE(registerFlv(m_folders));
    ASSERT_TRUE(registerPlaylist(m_folders));

    const ToolRun flvDefault =
        tool(QStringLiteral("xdg-mime"),
             {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("video/x-flv")});
    EXPECT_EQ(flvDefault.out, "org.tavimo.Player.desktop") << flvDefault.err.toStdString();
    const ToolRun playlistDefault =
        tool(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                          QStringLiteral("application/x-tavimo-playlist")});
    EXPECT_EQ(playlistDefault.out, "org.tavimo.Player.desktop") << playlistDefault.err.toStdString();

    const QString playlist = path(QStringLiteral("some.tvpl"));
    // The text has no marking that belongs to the player; what ties the file to the type is the
    // *.tvpl pattern in the registered package.
    writeFile(playlist, "[playlist]\n");
    const ToolRun type =
        tool(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("filetype"), playlist});
    EXPECT_EQ(type.out, "application/x-tavimo-playlist") << type.err.toStdString();

    const ToolRun validate = tool(QStringLiteral("desktop-file-validate"), {desktopFile(m_folders)});
    EXPECT_EQ(validate.code, 0) << validate.out.toStdString();
    // Looks at the text as well as the exit code, so a message containing "error" fails the test
    // even if the tool exits with 0.
    EXPECT_FALSE(validate.out.contains("error")) << validate.out.toStdString();

    const QByteArray entry = contents(desktopFile(m_folders));
    // One desktop entry serves both types: the second registration adds to the list and does not
    // replace it.
    EXPECT_EQ(keyValue(entry, "MimeType"), "video/x-flv;application/x-tavimo-playlist;");
    EXPECT_EQ(keyValue(entry, "Exec"), program().toUtf8() + " %U");
    // An icon name to be looked up in the icon theme, not the path of the program that was passed
    // as icon source.
    EXPECT_EQ(keyValue(entry, "Icon"), "tavimo");

    const QByteArray package =
        contents(QDir(m_folders.dataHome).filePath(QStringLiteral("mime/packages/tavimo-tvpl.xml")));
    EXPECT_TRUE(package.contains("<mime-type type=\"application/x-tavimo-playlist\">"));
    EXPECT_TRUE(package.contains("<comment>Tavimo Playlist</comment>"));
    EXPECT_TRUE(package.contains("<glob pattern=\"*.tvpl\"/>"));
    EXPECT_TRUE(package.contains("<icon name=\"tavimo\"/>"));
    EXPECT_FALSE(
        QFileInfo::exists(QDir(m_folders.dataHome).filePath(QStringLiteral("mime/packages/tavimo-flv.xml"))))
        << "the system's type of .flv is used, not a new one";
}

TEST_F(FileAssociationTest, SameFilesWithOrWithoutDotAndCase)
{
    const QString variants[] = {QStringLiteral("flv"), QStringLiteral(".flv"), QStringLiteral(".FLV"),
                                QStringLiteral("tvpl"), QStringLiteral(".tvpl")};
    // Index 0 holds the files expected for the flv spellings, index 1 those for tvpl.
    QMap<QString, QByteArray> expected[2];
    for (const QString& extension : variants) {
        SCOPED_TRACE(extension.toStdString());
        // Each spelling gets its own root, so that nothing is left over from the one before;
        // program() lies outside these roots and is the same for all of them.
        const QString root = path(QStringLiteral("variant") + extension);
        const XdgFolders folders{root + QStringLiteral("/data"), root + QStringLiteral("/config")};
        ASSERT_TRUE(RegisterFileType(extension, program(), QStringLiteral("%1"),
                                     QStringLiteral("Tavimo Playlist"), QStringLiteral("Tavimo Playlist"),
                                     QString(), 0, folders));
        // The search is case-sensitive, which is enough here: ".FLV" does not contain "tvpl" and
        // goes to index 0 with the other flv spellings.
        QMap<QString, QByteArray>& want = expected[extension.contains(QLatin1String("tvpl")) ? 1 : 0];
        const QMap<QString, QByteArray> files = snapshot(root);
        ASSERT_FALSE(files.isEmpty());
        // The first spelling of a kind sets the reference and later ones must match it in names
        // and bytes. For example, "flv" fills index 0, then ".flv" and ".FLV" are compared with
        // it. The check for an empty snapshot above is needed, or an empty reference would be
        // taken as not yet set.
        if (want.isEmpty())
            want = files;
        else
            EXPECT_EQ(files, want);
    }
}

TEST_F(FileAssociationTest, RegisteringAgainChangesNoByte)
{
    ASSERT_TRUE(registerFlv(m_folders));
    ASSERT_TRUE(registerPlaylist(m_folders));
    const QMap<QString, QByteArray> once = snapshot(dir());
    // Makes sure the snapshot really covers the written files; comparing two trees that both lack
    // them would prove nothing.
    ASSERT_TRUE(once.contains(QStringLiteral("config/mimeapps.list")));
    ASSERT_TRUE(once.contains(QStringLiteral("data/mime/packages/tavimo-tvpl.xml")));

    // Repeated in the opposite order, so the test also fails if registering moves an already
    // listed type or program to the end of its list.
    ASSERT_TRUE(registerPlaylist(m_folders));
    ASSERT_TRUE(registerFlv(m_folders));
    EXPECT_EQ(snapshot(dir()), once);
}

TEST_F(FileAssociationTest, AnInstalledPlayerKeepsItsInstalledEntry)
{
    // PREFIX/bin/tavimo with PREFIX/share/applications/org.tavimo.Player.desktop, as
    // `cmake --install` leaves it.
    const QString installed = path(QStringLiteral("prefix/bin/tavimo"));
    writeFile(installed, "#!/bin/sh\nexit 0\n", true);
    writeFile(path(QStringLiteral("prefix/share/applications/org.tavimo.Player.desktop")),
              "[Desktop Entry]\n");
    // Being in a bin folder is not enough, and neither is lying below the prefix: program() has no
    // entry beside it, and prefix/tavimo has the entry but is not in bin. An empty path counts as
    // not installed.
    const struct
    {
        QString program;
        bool installed;
    } cases[] = {
        {program(), false},
        {installed, true},
        {path(QStringLiteral("prefix/tavimo")), false},
        {QString(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsInstalledProgram(c.program), c.installed) << c.program.toStdString();

    ASSERT_TRUE(RegisterFileType(QStringLiteral("tvpl"), installed, QStringLiteral("%1"),
                                 QStringLiteral("Tavimo Playlist"), QStringLiteral("Tavimo Playlist"),
                                 installed, 0, m_folders));
    // The entry in the prefix already describes the player, so no per-user copy is made that would
    // take precedence over it. The association itself is still recorded in the user's
    // mimeapps.list, under the same id.
    EXPECT_FALSE(QFileInfo::exists(desktopFile(m_folders)));
    EXPECT_EQ(keyValue(contents(mimeappsList(m_folders)), "application/x-tavimo-playlist"),
              QByteArray("org.tavimo.Player.desktop;"));
}

TEST_F(FileAssociationTest, EmptyExtensionWritesNothing)
{
    // The extension has to be rejected before any folder is created, which is why the checks below
    // look at the two homes themselves and not at files in them.
    EXPECT_FALSE(RegisterFileType(QString(), program(), QStringLiteral("%1"),
                                  QStringLiteral("Tavimo Playlist"), QStringLiteral("Tavimo Playlist"),
                                  program(), 0, m_folders));
    EXPECT_FALSE(QFileInfo::exists(m_folders.dataHome));
    EXPECT_FALSE(QFileInfo::exists(m_folders.configHome));
}

TEST_F(FileAssociationTest, OwnTypeNamedAfterTypeNameOrExtension)
{
    struct Case
    {
        QString extension;
        QString typeName;
        QString description;
        // Built from the type name, or from the extension plus "file" if that is empty: "tvzq"
        // gives x-tvzqfile. In "  Tavimo -- Play & list! " letters become lower case, each run of
        // other characters becomes one hyphen and none remains at the ends, giving
        // x-tavimo-play-list.
        QString mime;
        // The description as it appears in the XML, so with <, > and & escaped. With description
        // and type name both empty it falls back to the extension plus "file", as for ".tvzr".
        QByteArray comment;
    };
    const Case cases[] = {
        {QStringLiteral("tvzq"), QString(), QStringLiteral("Some file"),
         QStringLiteral("application/x-tvzqfile"), "Some file"},
        {QStringLiteral(".tvzr"), QString(), QString(), QStringLiteral("application/x-tvzrfile"), "tvzrfile"},
        {QStringLiteral("tvzs"), QStringLiteral("  Tavimo -- Play & list! "), QStringLiteral("A <b>&"),
         QStringLiteral("application/x-tavimo-play-list"), "A &lt;b&gt;&amp;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension.toStdString());
        // The cases share one pair of folders on purpose or not, the result is the same: each
        // registration adds its type to a mimeapps.list that already holds those before it.
        ASSERT_TRUE(RegisterFileType(c.extension, program(), QStringLiteral("%1"), c.typeName, c.description,
                                     QString(), 0, m_folders));
        // Package files are named after the extension without its dot.
        const QString bare = c.extension.startsWith(u'.') ? c.extension.mid(1) : c.extension;
        const QByteArray package = contents(
            QDir(m_folders.dataHome).filePath(QStringLiteral("mime/packages/tavimo-%1.xml").arg(bare)));
        EXPECT_TRUE(package.contains("<mime-type type=\"" + c.mime.toUtf8() + "\">"))
            << package.toStdString();
        EXPECT_TRUE(package.contains("<comment>" + c.comment + "</comment>")) << package.toStdString();
        EXPECT_EQ(keyValue(contents(mimeappsList(m_folders)), c.mime.toUtf8()), "org.tavimo.Player.desktop;");

        const QString sample = path(QStringLiteral("sample.") + bare);
        writeFile(sample, "data\n");
        const ToolRun type =
            tool(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("filetype"), sample});
        EXPECT_EQ(type.out, c.mime.toUtf8());
    }
}

TEST_F(FileAssociationTest, ExecQuotesTheProgramPath)
{
    struct Case
    {
        QString program;
        QString argument;
        // Two layers of escaping apply. Exec quoting puts a backslash before each double quote,
        // backtick, dollar sign and backslash, then the desktop file's string format doubles each
        // backslash. A $ in the path thus ends up as two backslashes and $, and a single backslash
        // as four. The C++ literals double them once more.
        QByteArray exec;
    };
    // Spaces, quotes and shell characters such as ; ( ) & force the quotes around the path, while
    // a plain path stays bare. A percent sign is doubled because a single one would start a field
    // code, but needs no quotes. None of these programs exists on disk, and registering works all
    // the same.
    const Case cases[] = {
        {QStringLiteral("/opt/tavimo/tavimo"), QStringLiteral("%1"), "/opt/tavimo/tavimo %U"},
        {QStringLiteral("/opt/tavimo/tavimo"), QString(), "/opt/tavimo/tavimo"},
        {QStringLiteral("/opt/Tavimo Player/tavimo"), QStringLiteral("%1"),
         "\"/opt/Tavimo Player/tavimo\" %U"},
        {QStringLiteral("/opt/Tavimo Player/tavimo"), QString(), "\"/opt/Tavimo Player/tavimo\""},
        {QStringLiteral("/opt/my \"best\"/ta$vi\\mo`x`"), QStringLiteral("%1"),
         "\"/opt/my \\\\\"best\\\\\"/ta\\\\$vi\\\\\\\\mo\\\\`x\\\\`\" %U"},
        {QStringLiteral("/opt/it's;(a)&b/tavimo"), QStringLiteral("%1"), "\"/opt/it's;(a)&b/tavimo\" %U"},
        {QStringLiteral("/opt/100%/tavimo"), QStringLiteral("%1"), "/opt/100%%/tavimo %U"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        // The index comes from pointer arithmetic, which works only because the loop variable is a
        // reference into the array and not a copy.
        const QString root = path(QStringLiteral("case%1").arg(&c - cases));
        const XdgFolders folders{root + QStringLiteral("/data"), root + QStringLiteral("/config")};
        ASSERT_TRUE(RegisterFileType(QStringLiteral("flv"), c.program, c.argument, QString(), QString(),
                                     QString(), 0, folders));
        EXPECT_EQ(keyValue(contents(desktopFile(folders)), "Exec"), c.exec);
        const ToolRun validate = tool(QStringLiteral("desktop-file-validate"), {desktopFile(folders)});
        EXPECT_EQ(validate.code, 0) << validate.out.toStdString();
    }
}

// A desktop launcher that parses Exec (GLib's) starts the program with the file as its one argument.
TEST_F(FileAssociationTest, LauncherPassesTheFileToAnOddlyNamedProgram)
{
    const QString record = path(QStringLiteral("arguments"));
    const QString exe = path(QStringLiteral("Tavimo \"Free\" Player $HOME/it's (new) tavimo"));
    // The script writes its argument count and then one argument per line. It writes to a .tmp
    // name and renames it, so that once the record exists it is complete and the wait below cannot
    // read half of it.
    writeFile(exe,
              "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record.toUtf8() + ".tmp'\nmv '" +
                  record.toUtf8() + ".tmp' '" + record.toUtf8() + "'\n",
              true);
    ASSERT_TRUE(RegisterFileType(QStringLiteral("flv"), exe, QStringLiteral("%1"), QString(), QString(),
                                 QString(), 0, m_folders));

    // Spaces, a semicolon and $(id) would be split up or replaced if the name passed through a
    // shell unquoted on its way to the program.
    const QString media = path(QStringLiteral("my movie; $(id).flv"));
    writeFile(media, "FLV");
    const ToolRun launch =
        tool(QStringLiteral("gio"), {QStringLiteral("launch"), desktopFile(m_folders), media});
    ASSERT_EQ(launch.code, 0) << launch.err.toStdString();
    // The launch tool can return before the started program has done its work, so this polls for
    // at most 500 times 20 ms, about 10 seconds.
    for (int i = 0; i < 500 && !QFileInfo::exists(record); ++i)
        QThread::msleep(20);
    // The count of 1 shows that the name was not split, and the second line that it arrived as a
    // plain path and not as a file URI.
    EXPECT_EQ(contents(record), "1\n" + media.toUtf8() + '\n');
}

TEST_F(FileAssociationTest, OtherEntriesOfMimeappsListStay)
{
    struct Case
    {
        const char* name;
        // A null array means that no mimeapps.list exists before the registration.
        QByteArray before;
        QByteArray after;
    };
    // Under Default Applications the player takes the place of the former programs, while under
    // Added Associations it is appended after them. Missing keys go below the last entry of their
    // group, ahead of the blank line, and missing groups go to the end of the file. An old
    // tavimo.desktop id is renamed where it stands, also for types not being registered, and
    // dropped if the new id is already listed. Removed Associations, unknown groups, comments and
    // spacing stay as they are.
    const Case cases[] = {
        {"other defaults and groups",
         "# my choices\n"
         "[Default Applications]\n"
         "text/html=firefox.desktop;\n"
         "video/x-flv=vlc.desktop;mpv.desktop;\n"
         "image/png = eog.desktop\n"
         "\n"
         "[Added Associations]\n"
         "video/x-flv=vlc.desktop;\n"
         "text/plain=gedit.desktop;\n"
         "\n"
         "[Removed Associations]\n"
         "video/x-flv=totem.desktop;\n"
         "[X-Custom]\n"
         "video/x-flv=kept.desktop\n",
         "# my choices\n"
         "[Default Applications]\n"
         "text/html=firefox.desktop;\n"
         "video/x-flv=org.tavimo.Player.desktop;\n"
         "image/png = eog.desktop\n"
         "\n"
         "[Added Associations]\n"
         "video/x-flv=vlc.desktop;org.tavimo.Player.desktop;\n"
         "text/plain=gedit.desktop;\n"
         "\n"
         "[Removed Associations]\n"
         "video/x-flv=totem.desktop;\n"
         "[X-Custom]\n"
         "video/x-flv=kept.desktop\n"},
        {"keys missing from their groups",
         "[Added Associations]\n"
         "text/plain=gedit.desktop;\n"
         "\n"
         "[Default Applications]\n"
         "text/html=firefox.desktop;\n"
         "\n",
         "[Added Associations]\n"
         "text/plain=gedit.desktop;\n"
         "video/x-flv=org.tavimo.Player.desktop;\n"
         "\n"
         "[Default Applications]\n"
         "text/html=firefox.desktop;\n"
         "video/x-flv=org.tavimo.Player.desktop;\n"
         "\n"},
        {"groups missing, no final newline",
         "[X-Other]\n"
         "a=b",
         "[X-Other]\n"
         "a=b\n"
         "\n"
         "[Default Applications]\n"
         "video/x-flv=org.tavimo.Player.desktop;\n"
         "\n"
         "[Added Associations]\n"
         "video/x-flv=org.tavimo.Player.desktop;\n"},
        {"an earlier version's id moved to the new one",
         "[Default Applications]\n"
         "video/x-flv=tavimo.desktop;\n"
         "application/x-tavimo-playlist=tavimo.desktop;vlc.desktop;\n"
         "\n"
         "[Added Associations]\n"
         "video/x-flv=vlc.desktop;tavimo.desktop;org.tavimo.Player.desktop;\n"
         "application/x-tavimo-playlist=tavimo.desktop;\n"
         "\n"
         "[Removed Associations]\n"
         "video/mp4=tavimo.desktop;\n",
         "[Default Applications]\n"
         "video/x-flv=org.tavimo.Player.desktop;\n"
         "application/x-tavimo-playlist=org.tavimo.Player.desktop;vlc.desktop;\n"
         "\n"
         "[Added Associations]\n"
         "video/x-flv=vlc.desktop;org.tavimo.Player.desktop;\n"
         "application/x-tavimo-playlist=org.tavimo.Player.desktop;\n"
         "\n"
         "[Removed Associations]\n"
         "video/mp4=tavimo.desktop;\n"},
        {"no file", QByteArray(),
         "[Default Applications]\n"
         "video/x-flv=org.tavimo.Player.desktop;\n"
         "\n"
         "[Added Associations]\n"
         "video/x-flv=org.tavimo.Player.desktop;\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = path(QString::fromLatin1(c.name));
        const XdgFolders folders{root + QStringLiteral("/data"), root + QStringLiteral("/config")};
        // isNull and not isEmpty, so that only the "no file" case leaves the list uncreated.
        if (!c.before.isNull())
            writeFile(mimeappsList(folders), c.before);
        ASSERT_TRUE(registerFlv(folders));
        EXPECT_EQ(contents(mimeappsList(folders)), c.after);
    }
}

// A user who associated types with an earlier version's per-user entry (the old id) keeps every one of
// them under the new id, and sees the player once in the menus.
TEST_F(FileAssociationTest, AnEarlierVersionsEntryIsReplaced)
{
    const QString legacy = QDir(m_folders.dataHome).filePath(QStringLiteral("applications/tavimo.desktop"));
    // This old entry lists two types but only flv is registered below, so the playlist type can
    // reach the new entry only by being carried over from here.
    writeFile(legacy, "[Desktop Entry]\nType=Application\nName=Tavimo Free FLV Player\nExec=" +
                          program().toUtf8() + " %U\nMimeType=video/x-flv;application/x-tavimo-playlist;\n");
    writeFile(mimeappsList(m_folders), "[Default Applications]\n"
                                       "video/x-flv=tavimo.desktop;\n"
                                       "application/x-tavimo-playlist=tavimo.desktop;\n");
    ASSERT_TRUE(registerFlv(m_folders));

    // If the old file stayed, menus would show both entries.
    EXPECT_FALSE(QFileInfo::exists(legacy));
    EXPECT_EQ(keyValue(contents(desktopFile(m_folders)), "MimeType"),
              "video/x-flv;application/x-tavimo-playlist;");
    for (const QString& type :
         {QStringLiteral("video/x-flv"), QStringLiteral("application/x-tavimo-playlist")}) {
        const ToolRun query =
            tool(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), type});
        EXPECT_EQ(query.out, "org.tavimo.Player.desktop") << type.toStdString() << query.err.toStdString();
    }
}

TEST_F(FileAssociationTest, IconFromAnSvgOrPngFile)
{
    const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\"/>\n";
    const QByteArray png48 = QByteArray::fromHex(
        "89504e470d0a1a0a0000000d4948445200000030000000300802000000d8606ed0000000374944415478daedce310d0000"
        "0803b049c7397341389a544093d95f8484848484848484848484848484848484848484848484848484ee1485d577c476a7a0"
        "3f0000000049454e44ae426082");
    const QByteArray png20 = QByteArray::fromHex(
        "89504e470d0a1a0a0000000d494844520000001400000014080200000002eb8a5a000000194944415478da636068f84f3e1a"
        "d53caa7954f3a8e681d50c00c0a4568f0ceb5b160000000049454e44ae426082");
    writeFile(path(QStringLiteral("in/logo.svg")), svg);
    writeFile(path(QStringLiteral("in/logo.png")), png48);
    writeFile(path(QStringLiteral("in/odd.png")), png20);
    writeFile(path(QStringLiteral("in/logo.ico")), "ICO");

    struct Case
    {
        QString iconFile;
        // An SVG goes to the scalable folder and a PNG to the folder of its pixel size, both
        // renamed to tavimo, the name the entry's Icon key uses.
        QString installed; // below the data home; empty: no icon
        QByteArray bytes;
    };
    // The last four cases install nothing: a PNG of an unsuitable size, an .ico file, a path that
    // was never created and an empty path.
    const Case cases[] = {
        {path(QStringLiteral("in/logo.svg")), QStringLiteral("icons/hicolor/scalable/apps/tavimo.svg"), svg},
        {path(QStringLiteral("in/logo.png")), QStringLiteral("icons/hicolor/48x48/apps/tavimo.png"), png48},
        {path(QStringLiteral("in/odd.png")), QString(), {}},
        {path(QStringLiteral("in/logo.ico")), QString(), {}},
        {path(QStringLiteral("in/missing.svg")), QString(), {}},
        {QString(), QString(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iconFile.toStdString());
        const QString root = path(QStringLiteral("case%1").arg(&c - cases));
        const XdgFolders folders{root + QStringLiteral("/data"), root + QStringLiteral("/config")};
        // Success is required in all cases, because an icon that cannot be used must not stop the
        // association. The index of 3 makes no difference to these image files.
        ASSERT_TRUE(RegisterFileType(QStringLiteral("flv"), program(), QStringLiteral("%1"), QString(),
                                     QString(), c.iconFile, 3, folders));
        QStringList icons;
        // Walks the whole icons tree, so an icon in a second place would fail the comparison too.
        // If no icon was installed the folder may be absent, and the iterator then yields nothing.
        for (auto it = QDirIterator(folders.dataHome + QStringLiteral("/icons"), QDir::Files,
                                    QDirIterator::Subdirectories);
             it.hasNext();)
            icons << QDir(folders.dataHome).relativeFilePath(it.next());
        EXPECT_EQ(icons, c.installed.isEmpty() ? QStringList() : QStringList{c.installed});
        if (!c.installed.isEmpty()) {
            EXPECT_EQ(contents(QDir(folders.dataHome).filePath(c.installed)), c.bytes);
        }
    }
}

TEST_F(FileAssociationTest, BlockedFolderGivesFalse)
{
    struct Case
    {
        const char* name;
        QString blocker; // a regular file where a folder must go
        // False in all cases: when a step fails, the player must not be left as default program in
        // the list.
        bool mimeappsWritten;
    };
    const Case cases[] = {
        {"applications", QStringLiteral("data/applications"), false},
        {"mime", QStringLiteral("data/mime"), false},
        {"config home", QStringLiteral("config"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = path(QString::fromLatin1(c.name));
        const XdgFolders folders{root + QStringLiteral("/data"), root + QStringLiteral("/config")};
        // A regular file with the folder's name makes creating that folder fail, whatever the
        // permissions of the user running the test.
        writeFile(QDir(root).filePath(c.blocker), "in the way\n");
        // The playlist is used here because it needs a package below data/mime; flv relies on the
        // system's type and writes none.
        EXPECT_FALSE(registerPlaylist(folders));
        EXPECT_EQ(QFileInfo(mimeappsList(folders)).isFile(), c.mimeappsWritten);
    }
}

} // namespace
