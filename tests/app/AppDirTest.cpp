/*
 * Calls resolveAppDir() with hand-made environments and checks which folder it picks, in order of
 * preference, and that it creates the folder where needed.
 */
#include "AppDir.h"

#include "TempDir.h"

#include <QFile>

#include <unistd.h>

using namespace tavimo;

namespace {

class AppDirTest : public TempDirTest
{
protected:
    QProcessEnvironment env(std::initializer_list<std::pair<const char*, QString>> values) const
    {
        QProcessEnvironment e;
        // Starting from an empty environment with HOME in the temporary folder keeps the per-user
        // fallback out of the real home folder.
        e.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
        for (const auto& [name, value] : values)
            e.insert(QLatin1String(name), value);
        return e;
    }
};

TEST_F(AppDirTest, ChoosesTheProgramFolder)
{
    const QString exeDir = path(QStringLiteral("bin"));
    QDir().mkpath(exeDir);
    const QString home = path(QStringLiteral("mine"));
    const QString data = path(QStringLiteral("data"));

    // TAVIMO_HOME wins and is created when missing.
    EXPECT_EQ(resolveAppDir(exeDir, env({{"TAVIMO_HOME", home}})), home + QLatin1Char('/'));
    EXPECT_TRUE(QFileInfo(home).isDir());
    // A writable program folder is used as it is.
    EXPECT_EQ(resolveAppDir(exeDir, env({{"XDG_DATA_HOME", data}})), exeDir + QLatin1Char('/'));

    // A program folder the user may not write: the per-user data folder.
    const QString missingExeDir = path(QStringLiteral("nowhere/bin"));
    EXPECT_EQ(resolveAppDir(missingExeDir, env({{"XDG_DATA_HOME", data}})), data + QStringLiteral("/tavimo/"));
    // Without XDG_DATA_HOME the data folder is derived from HOME, as .local/share below it.
    EXPECT_EQ(resolveAppDir(missingExeDir, env({})), path(QStringLiteral("home/.local/share/tavimo/")));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("home/.local/share/tavimo"))).isDir());

    // Root may write whatever the permission bits say, so this case would fail for it.
    if (geteuid() != 0) {
        // The folder still exists here, unlike the missing one above; it has only lost write
        // permission.
        QFile::setPermissions(exeDir, QFile::ReadOwner | QFile::ExeOwner);
        EXPECT_EQ(resolveAppDir(exeDir, env({{"XDG_DATA_HOME", data}})), data + QStringLiteral("/tavimo/"));
        QFile::setPermissions(exeDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

} // namespace
