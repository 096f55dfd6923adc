// The folders file dialogs start in, for a home with and without the desktop's video and picture
// folders.
#include "StandardFolders.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace tavimo;

namespace {

// Each test gets a fresh temporary home. The environment is changed for the whole process, so the
// old values are kept and put back afterwards.
class StandardFoldersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        m_savedHome = qgetenv("HOME");
        m_savedConfig = qgetenv("XDG_CONFIG_HOME");
        // No user-dirs.dirs: the desktop's folders are the standard names under the home folder.
        qputenv("HOME", m_home.path().toUtf8());
        // Without this, a configuration folder set in the tester's environment could supply other
        // names for the desktop's folders.
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral(".config")).toUtf8());
    }

    void TearDown() override
    {
        qputenv("HOME", m_savedHome);
        // A null array means the variable was not set before, so it is removed again and not left
        // as an empty value.
        if (m_savedConfig.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", m_savedConfig);
    }

    QTemporaryDir m_home;
    QByteArray m_savedHome;
    QByteArray m_savedConfig;
};

TEST_F(StandardFoldersTest, AMissingDesktopFolderIsNoFolder)
{
    const struct
    {
        QStandardPaths::StandardLocation location;
        const char* name;
    } cases[] = {
        {QStandardPaths::MoviesLocation, "Videos"},
        {QStandardPaths::PicturesLocation, "Pictures"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = m_home.filePath(QString::fromLatin1(c.name));
        EXPECT_EQ(existingStandardFolder(c.location), QString());
        // A file of that name is no folder either.
        QFile file(folder);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        EXPECT_EQ(existingStandardFolder(c.location), QString());
        // The file has to go first, as mkpath() can't create a directory where a file of that name
        // exists.
        ASSERT_TRUE(QFile::remove(folder));
        ASSERT_TRUE(QDir().mkpath(folder));
        EXPECT_EQ(existingStandardFolder(c.location), folder);
    }
}

TEST_F(StandardFoldersTest, DialogsStartInAnExistingFolderOrAtHome)
{
    const QString existing = m_home.filePath(QStringLiteral("clips"));
    ASSERT_TRUE(QDir().mkpath(existing));
    const QString aFile = m_home.filePath(QStringLiteral("clip.flv"));
    QFile file(aFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Only the existing directory is returned as given. An empty name, a "Videos" folder that was
    // never created and a path to a file all fall back to the home folder.
    const std::pair<QString, QString> cases[] = {
        {existing, existing},
        {QString(), QDir::homePath()},
        {m_home.filePath(QStringLiteral("Videos")), QDir::homePath()},
        {aFile, QDir::homePath()},
    };
    for (const auto& [folder, expected] : cases)
        EXPECT_EQ(dialogStartFolder(folder), expected) << folder.toStdString();
    // Confirms that the fallback above was the temporary home and not the tester's own.
    EXPECT_EQ(QDir::homePath(), m_home.path());
}

} // namespace
