// The start-up check of the runtime over real fixture files in a temporary folder, the runtime-file
// ranking, the platform version code, and the real libmpv engine probe.
#include "RuntimeChecks.h"

#include "ElfFixture.h"
#include "TempDir.h"

#include <clocale>
#include <dirent.h>
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <string>

using namespace tavimo;

namespace {

// A runtime file to create: its major version, or NoRecord (a text file) or Folder (a directory).
struct FixtureFile
{
    const char* name;
    int major;
};
// Both markers are negative, so they can't collide with a real major version, which runs from 0 to
// 65535, and a plain `major < 0` test finds either one.
constexpr int NoRecord = -1;
constexpr int Folder = -2;

// An ASSERT in here returns from this helper only. The calling test records the failure and goes
// on with its next statement. The folder must already exist when the fixture is a file, as opening
// a file for writing does not create its parents.
void createFixture(const QString& folder, const FixtureFile& file)
{
    const QString path = folder + QLatin1Char('/') + QString::fromLatin1(file.name);
    if (file.major == Folder) {
        ASSERT_TRUE(QDir().mkpath(path));
        return;
    }
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // Only the major version varies; the other three numbers are constant. The cast keeps 16 bits,
    // so a major of 65536 would wrap to 0.
    const QByteArray bytes = file.major == NoRecord
                                 ? QByteArray("not a runtime\n")
                                 : elffixture::versionedElf(quint16(file.major), 2, 3, 4).bytes();
    ASSERT_EQ(out.write(bytes), bytes.size());
}

// A file that can't be opened gives an empty array, which then differs from the non-empty contents
// recorded by the probe.
QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A runtime with fixed answers over a real folder; records what the check asked of it.
class FixtureProbe final : public FlashRuntimeProbe
{
public:
    struct Load
    {
        QString fileName;
        bool readOnly = false;
        QByteArray contents;
    };

    FixtureProbe(bool installed, quint32 version, QString folder, bool loads = true)
        : m_installed(installed), m_version(version), m_folder(std::move(folder)), m_loads(loads)
    {}

    bool FlashRuntimeInstalled() const override { return m_installed; }
    quint32 FlashRuntimeVersion() const override { return m_version; }
    QString runtimeFolder() const override
    {
        // The count shows whether the check looked at the folder at all. The method is const,
        // which is why the counter is mutable.
        ++m_folderQueries;
        return m_folder;
    }
    bool LoadFlashRuntimeCode(QIODevice& stream) override
    {
        // A stream that isn't a QFile is recorded with an empty name, so it fails the later
        // comparison of names. Only the last path component is kept.
        const auto* file = qobject_cast<QFile*>(&stream);
        // The open mode is compared for equality, so a stream opened for reading and writing does
        // not count as read-only. readAll() starts at the stream's current position, so bytes
        // consumed before the call would be missing from the record.
        m_loaded.append({file ? QFileInfo(file->fileName()).fileName() : QString(),
                         stream.openMode() == QIODevice::ReadOnly, stream.readAll()});
        // The load is recorded before the fixed answer is returned, so a refused load still shows
        // in loaded().
        return m_loads;
    }

    int folderQueries() const { return m_folderQueries; }
    const QList<Load>& loaded() const { return m_loaded; }

private:
    bool m_installed;
    quint32 m_version;
    QString m_folder;
    bool m_loads;
    mutable int m_folderQueries = 0;
    QList<Load> m_loaded;
};

TEST(WindowsVersion, Classification)
{
    struct Case
    {
        PlatformFamily family;
        int major;
        int minor;
        int expected;
    };
    // Family, major and minor must match together: 4.10 gives 2 for Windows95 but 0 for NT. The
    // minor is a whole number, so 4.1 is not 4.10 and gives 0. NT 6.0, 6.1 and 6.3 share the
    // result 8, while NT 10.0 gives 0 like the other unmatched versions.
    const Case cases[] = {
        {PlatformFamily::Windows95, 4, 0, 1},  {PlatformFamily::Windows95, 4, 10, 2},
        {PlatformFamily::Windows95, 4, 90, 4}, {PlatformFamily::Windows95, 4, 3, 0},
        {PlatformFamily::Windows95, 4, 1, 0},  {PlatformFamily::Windows95, 5, 0, 0},
        {PlatformFamily::Windows95, 3, 10, 0}, {PlatformFamily::NT, 4, 0, 5},
        {PlatformFamily::NT, 4, 10, 0},        {PlatformFamily::NT, 5, 0, 6},
        {PlatformFamily::NT, 5, 1, 7},         {PlatformFamily::NT, 5, 2, 0},
        {PlatformFamily::NT, 6, 0, 8},         {PlatformFamily::NT, 6, 1, 8},
        {PlatformFamily::NT, 6, 3, 8},         {PlatformFamily::NT, 3, 51, 0},
        {PlatformFamily::NT, 10, 0, 0},        {PlatformFamily::NT, 4, 90, 0},
        {PlatformFamily::Other, 4, 0, 0},      {PlatformFamily::Other, 5, 1, 0},
        {PlatformFamily::Other, 6, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classifyWindowsVersion(c.family, c.major, c.minor), c.expected)
            << int(c.family) << " " << c.major << "." << c.minor;

    // No combination gives 3.
    for (const auto family : {PlatformFamily::Windows95, PlatformFamily::NT, PlatformFamily::Other})
        for (int major = 0; major <= 12; ++major)
            for (int minor = 0; minor <= 100; ++minor)
                EXPECT_NE(classifyWindowsVersion(family, major, minor), 3);

    EXPECT_EQ(GetWindowsVersion(), 0);
}

using RuntimeFilesTest = TempDirTest;

// Zero has several sources: a real major of 0, a text file, a directory, a missing file and an
// empty path. Callers can't tell them apart. The 65535 fixture checks that the full unsigned
// 16-bit range survives and does not turn negative.
TEST_F(RuntimeFilesTest, MajorVersionOfAFile)
{
    const FixtureFile files[] = {{"v9", 9},      {"v8", 8},          {"v0", 0},
                                 {"top", 65535}, {"text", NoRecord}, {"dir", Folder}};
    for (const FixtureFile& f : files)
        createFixture(dir(), f);
    for (const FixtureFile& f : files)
        EXPECT_EQ(GetFileMajorVersion(path(QString::fromLatin1(f.name))), f.major < 0 ? 0 : f.major)
            << f.name;
    EXPECT_EQ(GetFileMajorVersion(path(QStringLiteral("missing"))), 0);
    EXPECT_EQ(GetFileMajorVersion(QString()), 0);
}

// The listing keeps the directory's own order; readdir() is the independent witness of that order.
TEST_F(RuntimeFilesTest, ListingMatchesTheNamePatternInDirectoryOrder)
{
    // The near misses each break one part of the pattern: a prefix before "flash", another or a
    // further extension, or no dot before "ocx". "flash.ocx" matches because the star may stand
    // for nothing. The directory matches too, as the listing goes by name and not by kind or
    // version.
    const FixtureFile files[] = {
        {"flash9.ocx", 9},         {"FLASH8.OCX", 8},        {"Flash10.Ocx", 10}, {"flash.ocx", 7},
        {"flash_x.ocx", NoRecord}, {"flashdir.ocx", Folder}, {"notflash.ocx", 9}, {"flash.txt", 9},
        {"flash9.ocx.bak", 9},     {"xflash9.ocx", 9},       {"flash9ocx", 9},    {".flash9.ocx", 9},
    };
    for (const FixtureFile& f : files)
        createFixture(dir(), f);
    // Twenty more names, flash20.ocx to flash39.ocx, make it unlikely that directory order happens
    // to be alphabetical. The temporary string behind qPrintable() lives until the end of the full
    // expression, so the name stays valid during the call.
    for (int i = 0; i < 20; ++i)
        createFixture(dir(), {qPrintable(QStringLiteral("flash%1.ocx").arg(20 + i)), 8});

    const FixtureProbe probe(false, 0, dir());
    const QStringList listed = ListFlashOCXFiles(probe);

    QStringList inDirectoryOrder;
    DIR* folder = opendir(QFile::encodeName(dir()).constData());
    ASSERT_NE(folder, nullptr);
    while (const dirent* entry = readdir(folder)) {
        // fnmatch() returns 0 for a match. The pattern begins with literal letters, so
        // ".flash9.ocx" is left out without a special flag for leading dots.
        if (fnmatch("flash*.ocx", entry->d_name, FNM_CASEFOLD) == 0)
            inDirectoryOrder.append(dir() + QLatin1Char('/') + QFile::decodeName(entry->d_name));
    }
    closedir(folder);
    EXPECT_EQ(listed, inDirectoryOrder);

    QStringList names;
    for (const QString& file : listed)
        names.append(QFileInfo(file).fileName());
    // Order was compared above, so here both lists are sorted and only the set of names counts.
    // The fixed names catch a mistake that the listing and the fnmatch() loop might share.
    names.sort();
    QStringList expected = {"FLASH8.OCX", "Flash10.Ocx", "flash.ocx",
                            "flash9.ocx", "flash_x.ocx", "flashdir.ocx"};
    for (int i = 0; i < 20; ++i)
        expected.append(QStringLiteral("flash%1.ocx").arg(20 + i));
    expected.sort();
    EXPECT_EQ(names, expected);
}

// Three ways to have no files: an empty folder name, a folder that does not exist and an existing
// folder with nothing in it. QDir takes an empty path as the current directory, which makes the
// first a case of its own.
TEST_F(RuntimeFilesTest, NoFolderListsNothing)
{
    EXPECT_TRUE(ListFlashOCXFiles(FixtureProbe(false, 0, QString())).isEmpty());
    EXPECT_TRUE(ListFlashOCXFiles(FixtureProbe(false, 0, path(QStringLiteral("missing")))).isEmpty());
    EXPECT_TRUE(ListFlashOCXFiles(FixtureProbe(false, 0, dir())).isEmpty());
}

// Major 9 first, then 8, then anything newer; list order within a rank.
TEST_F(RuntimeFilesTest, RankingOfRuntimeFiles)
{
    const FixtureFile files[] = {{"v9a", 9},     {"v9b", 9},         {"v8a", 8},     {"v8b", 8},
                                 {"v10", 10},    {"v11", 11},        {"v7", 7},      {"v0", 0},
                                 {"top", 65535}, {"text", NoRecord}, {"dir", Folder}};
    for (const FixtureFile& f : files)
        createFixture(dir(), f);
    struct Case
    {
        QStringList list;
        QString expected;
    };
    // In the first row v9a wins from third place, since rank comes before position. With v10 ahead
    // of v11 the answer is v10: among newer versions the first listed wins, not the highest.
    // Versions 7 and 0 are never chosen, even when nothing else is left.
    const Case cases[] = {
        {{"v10", "v8a", "v9a", "v8b"}, "v9a"},
        {{"v9b", "v9a"}, "v9b"},
        {{"v7", "v10", "v8a", "v8b"}, "v8a"},
        {{"v8b", "v8a", "v9b"}, "v9b"},
        {{"v8b", "v8a"}, "v8b"},
        {{"v11", "v10", "v7"}, "v11"},
        {{"v10", "v11"}, "v10"},
        {{"text", "top", "v10"}, "top"},
        {{"v7", "v0", "text", "dir", "missing"}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) {
        QStringList paths;
        for (const QString& name : c.list)
            paths.append(path(name));
        // An empty expected name means that no file is chosen, so it is compared as an empty
        // string and not turned into a path.
        EXPECT_EQ(chooseFlashOCX(paths), c.expected.isEmpty() ? QString() : path(c.expected))
            << c.list.join(QLatin1Char(',')).toStdString();
    }
}

TEST_F(RuntimeFilesTest, StartUpCheck)
{
    struct Case
    {
        const char* name;
        bool installed;
        // The major version sits in the top byte: 0x09001c00 is 9, 0x07000e00 is 7 and 0x0a000000
        // is 10.
        quint32 version;
        QList<FixtureFile> files;
        bool loads;
        // The expected return value of CheckFlashRuntime(), where true means that no runtime was
        // found.
        bool unavailable;
        const char* loaded; // "" when nothing is loaded
        bool folderSearched;
    };
    // A registered major of 8 or more ends the check without a folder search. Otherwise the
    // best-ranked file is loaded: registered 7 with files 7 and 9 loads flash9b.ocx. A version
    // without registration counts for nothing. When loading fails the result is still false,
    // because the answer depends on finding a file and not on the load's success.
    const Case cases[] = {
        {"registered 9", true, 0x09001c00, {{"flash9.ocx", 9}}, true, false, "", false},
        {"registered 8", true, 0x08000000, {}, true, false, "", false},
        {"registered 10", true, 0x0a000000, {}, true, false, "", false},
        {"registered 7, files 7 and 9",
         true,
         0x07000e00,
         {{"flash7.ocx", 7}, {"flash9b.ocx", 9}},
         true,
         false,
         "flash9b.ocx",
         true},
        {"version without registration", false, 0x09000000, {}, true, true, "", true},
        {"none registered, only 7", false, 0, {{"flash7.ocx", 7}, {"flash7b.ocx", 7}}, true, true, "", true},
        {"none registered, 10 then 8",
         false,
         0,
         {{"flash10.ocx", 10}, {"flash8.ocx", 8}},
         true,
         false,
         "flash8.ocx",
         true},
        {"none registered, only 10", false, 0, {{"flash10.ocx", 10}}, true, false, "flash10.ocx", true},
        {"pattern ignores case and other names",
         false,
         0,
         {{"notflash.ocx", 9}, {"flash.txt", 9}, {"FLASH8.OCX", 8}, {"flash9.ocx.bak", 9}},
         true,
         false,
         "FLASH8.OCX",
         true},
        {"a file without a record",
         false,
         0,
         {{"flash9.ocx", NoRecord}, {"flash8.ocx", 8}},
         true,
         false,
         "flash8.ocx",
         true},
        {"a folder named like a runtime", false, 0, {{"flash9.ocx", Folder}}, true, true, "", true},
        {"loading fails", true, 0x07000000, {{"flash9.ocx", 9}}, false, false, "flash9.ocx", true},
        {"empty folder", false, 0, {}, true, true, "", true},
    };
    int index = 0;
    for (const Case& c : cases) {
        // Each case gets its own numbered folder, so files from an earlier row can't be found by a
        // later one.
        const QString folder = path(QString::number(index++));
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const FixtureFile& f : c.files)
            createFixture(folder, f);

        FixtureProbe probe(c.installed, c.version, folder, c.loads);
        EXPECT_EQ(CheckFlashRuntime(probe), c.unavailable) << c.name;
        EXPECT_EQ(probe.folderQueries() > 0, c.folderSearched) << c.name;
        if (*c.loaded == '\0') {
            EXPECT_TRUE(probe.loaded().isEmpty()) << c.name;
            continue;
        }
        // This has to be fatal, because first() must not be called on an empty list. It also ends
        // the test, so the remaining rows do not run.
        ASSERT_EQ(probe.loaded().size(), 1) << c.name;
        const FixtureProbe::Load& load = probe.loaded().first();
        EXPECT_EQ(load.fileName, QLatin1String(c.loaded)) << c.name;
        EXPECT_TRUE(load.readOnly) << c.name;
        // Equal contents show that the stream was handed over at its beginning, with nothing read
        // from it yet.
        EXPECT_EQ(load.contents, contentsOf(folder + QLatin1Char('/') + QLatin1String(c.loaded))) << c.name;
    }
}

TEST_F(RuntimeFilesTest, NoFolderMeansUnavailable)
{
    FixtureProbe none(false, 0, QString());
    EXPECT_TRUE(CheckFlashRuntime(none));
    FixtureProbe missing(false, 0, path(QStringLiteral("missing")));
    EXPECT_TRUE(CheckFlashRuntime(missing));
}

// The engine reports itself installed with major 8, so the check succeeds from the registration
// alone, as in the "registered 8" row. That is why an empty folder and a refused load do no harm
// here.
TEST(MpvRuntimeProbe, OurEngineIsTheRegisteredRuntime)
{
    MpvRuntimeProbe probe;
    EXPECT_TRUE(probe.FlashRuntimeInstalled());
    EXPECT_EQ(probe.FlashRuntimeVersion(), 0x08000000u);
    EXPECT_TRUE(probe.runtimeFolder().isEmpty());
    EXPECT_TRUE(ListFlashOCXFiles(probe).isEmpty());
    QBuffer code;
    code.setData("code");
    ASSERT_TRUE(code.open(QIODevice::ReadOnly));
    EXPECT_FALSE(probe.LoadFlashRuntimeCode(code));
    EXPECT_FALSE(CheckFlashRuntime(probe));
}

// libmpv refuses to start under a numeric locale such as German's; the probe switches to "C" and
// back. The locale is compiled into the temporary folder, as the machine may have none installed.
using MpvLocaleTest = TempDirTest;

TEST_F(MpvLocaleTest, WorksUnderAGermanNumericLocaleAndRestoresIt)
{
    QProcess localedef;
    localedef.start(QStringLiteral("localedef"),
                    {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                     QStringLiteral("UTF-8"), path(QStringLiteral("de_DE.UTF-8"))});
    // A missing tool, a timeout after two minutes or a failed build skips the test, since without
    // the locale there is nothing to try.
    if (!localedef.waitForFinished(120000) || localedef.exitStatus() != QProcess::NormalExit ||
        localedef.exitCode() != 0)
        GTEST_SKIP() << "localedef cannot build de_DE here";

    const QByteArray previousPath = qgetenv("LOCPATH");
    // Passing null only queries the locale. The result is copied because a later setlocale() call
    // may overwrite the returned text.
    const std::string original = std::setlocale(LC_NUMERIC, nullptr);
    qputenv("LOCPATH", QFile::encodeName(dir()));
    // LOCPATH must be set first, as it tells the C library where to find the compiled locale. If
    // the switch failed, the probe would run under the old locale and the test would prove
    // nothing.
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);

    MpvRuntimeProbe probe;
    const bool installed = probe.FlashRuntimeInstalled();
    const std::string after = std::setlocale(LC_NUMERIC, nullptr);

    // The locale and the environment belong to the whole process, so both are put back for later
    // tests. A null saved value means LOCPATH was unset, which differs from set but empty.
    std::setlocale(LC_NUMERIC, original.c_str());
    if (previousPath.isNull())
        qunsetenv("LOCPATH");
    else
        qputenv("LOCPATH", previousPath);
    EXPECT_TRUE(installed);
    EXPECT_EQ(after, "de_DE.UTF-8");
}

} // namespace
