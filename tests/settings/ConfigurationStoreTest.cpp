/*
 * Tests the object that ties a folder and a password to one configuration held in memory. load()
 * fills it from the file named "configuration", changes stay in memory, and SaveConfiguration()
 * writes them out. A second store on the same folder then shows what really reached the disk. The
 * tests also settle which files count as a first run.
 */
#include "ConfigurationStore.h"

#include "TempDir.h"
#include "TestData.h"

#include <QFile>

using namespace tavimo;

namespace {

class ConfigurationStoreTest : public TempDirTest
{
protected:
    ConfigurationStore store(const QByteArray& password = "StorePassword12") const
    {
        return ConfigurationStore(dir(), password);
    }

    void writeRaw(const QByteArray& bytes) const
    {
        // Opening with WriteOnly alone truncates an existing file, so shorter contents leave no
        // old tail behind. The file is closed when the function returns, before a store reads it.
        QFile f(path(QStringLiteral("configuration")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

TEST_F(ConfigurationStoreTest, MissingFileIsAFirstRun)
{
    ConfigurationStore s = store();
    s.load();
    EXPECT_TRUE(s.firstRun());
    EXPECT_TRUE(s.configuration().isEmpty());
    EXPECT_EQ(s.filePath(), path(QStringLiteral("configuration")));
}

TEST_F(ConfigurationStoreTest, EmptyFileIsAnEmptyConfigurationNotAFirstRun)
{
    writeRaw(QByteArray());
    ConfigurationStore s = store();
    s.load();
    // An empty file is a valid configuration with nothing in it, so reads fall back to their
    // defaults, but the program has run before.
    EXPECT_FALSE(s.firstRun());
    EXPECT_TRUE(s.configuration().isEmpty());
    EXPECT_EQ(s.configuration().readInteger("general", "Volume", 80), 80);
}

TEST_F(ConfigurationStoreTest, SavedSettingsComeBack)
{
    ConfigurationStore first = store();
    first.load();
    first.configuration().writeInteger("general", "Volume", 35);
    first.configuration().writeString("general", "CurrentLanguage", "French");
    // Goes to the same entry as the line above, so "Deutsch" replaces "French" before the save.
    first.StoreCurrentLanguage("Deutsch");
    ASSERT_TRUE(first.SaveConfiguration().ok);

    ConfigurationStore second = store();
    second.load();
    EXPECT_FALSE(second.firstRun());
    EXPECT_EQ(second.configuration().readInteger("General", "volume", 0), 35);
    EXPECT_EQ(second.configuration().readString("general", "CurrentLanguage", ""), QByteArray("Deutsch"));
    EXPECT_EQ(second.configuration().toText(), first.configuration().toText());
}

TEST_F(ConfigurationStoreTest, UnreadableFileIsAFirstRunAndIsLeftAlone)
{
    ConfigurationStore other = store("AnotherPasswd99");
    other.configuration().writeString("general", "Volume", "12");
    ASSERT_TRUE(other.SaveConfiguration().ok);
    QFile f(path(QStringLiteral("configuration")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();

    // Three kinds of unreadable data: a valid file under another password, random bytes, and plain
    // text of nothing but newlines.
    for (const QByteArray& bytes : {before, testdata::randomBytes(400), QByteArray(4000, '\n')}) {
        writeRaw(bytes);
        ConfigurationStore s = store();
        // Planted before loading, to show that a failed load also empties what was in memory.
        s.configuration().writeString("stale", "k", "v");
        s.load();
        EXPECT_TRUE(s.firstRun());
        EXPECT_TRUE(s.configuration().isEmpty());
        EXPECT_FALSE(s.loadError().isEmpty());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), bytes) << "loading must not touch the file";
        f.close();
    }
}

TEST_F(ConfigurationStoreTest, BuiltInPasswordReadsWhatItWrites)
{
    ConfigurationStore a(dir());
    a.configuration().writeBool("general", "ShowHints", false);
    ASSERT_TRUE(a.SaveConfiguration().ok);
    ConfigurationStore b(dir());
    b.load();
    EXPECT_FALSE(b.firstRun());
    // The default is the opposite of the stored value, so a lost key would show up as true.
    EXPECT_FALSE(b.configuration().readBool("general", "ShowHints", true));
    EXPECT_EQ(ConfigPassword().size(), 15);
}

} // namespace
