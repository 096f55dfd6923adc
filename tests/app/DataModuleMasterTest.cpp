// The data module's start and end around the configuration file.
#include "DataModuleMaster.h"

#include "ConfigCipher.h"
#include "ConfigCodec.h"
#include "ScriptedInteraction.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <optional>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

using namespace tavimo;

namespace {

const QByteArray Password = "DataModuleTest1";

class DataModuleMasterTest : public TempDirTest
{
protected:
    QString appDir() const { return dir() + QLatin1Char('/'); }
    QString configPath() const { return path(QStringLiteral("configuration")); }

    void writeFile(const QString& file, const QByteArray& bytes)
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    static QByteArray readFile(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Files beside the configuration whose names are its dated backups.
    QStringList backups() const
    {
        static const QRegularExpression dated(
            QStringLiteral("^configuration \\d+-\\d+-\\d+-\\d+-\\d+-\\d+-\\d+$"));
        QStringList found;
        for (const QString& name : QDir(dir()).entryList(QDir::Files | QDir::Hidden)) {
            if (dated.match(name).hasMatch())
                found.append(name);
        }
        return found;
    }
    // A whole run: start, the first-run write of the main window, the write at the end.
    void run(bool expectFirstRun)
    {
        ScriptedInteraction answers;
        DataModuleMaster data(appDir(), answers, Password, [] { return QDateTime::currentDateTime(); });
        data.DataModuleCreate();
        EXPECT_EQ(data.FirstRun(), expectFirstRun);
        data.CurrentLanguage = QStringLiteral("German");
        if (data.FirstRun()) {
            data.StoreCurrentLanguage();
            EXPECT_TRUE(data.SaveConfiguration().ok);
        }
        data.DataModuleDestroy();
    }
};

// A file that cannot be read is a first run and is replaced at its end, but the user can still get
// it back: it is kept once under its dated name. A readable or missing file makes no copy.
TEST_F(DataModuleMasterTest, AnUnreadableConfigurationIsKeptBeforeItIsReplaced)
{
    QByteArray otherPassword;
    ASSERT_TRUE(SaveConfigFile(false, path(QStringLiteral("other")), "[general]\r\nSkin_Name=x\r\n",
                               "AnotherPass999", cipher::CipherTypeBlowfish)
                    .ok);
    otherPassword = readFile(path(QStringLiteral("other")));
    QFile::remove(path(QStringLiteral("other")));
    QByteArray readable;
    ASSERT_TRUE(SaveConfigFile(false, configPath(), "[general]\r\nSkin_Name=x\r\n", Password,
                               cipher::CipherTypeBlowfish)
                    .ok);
    readable = readFile(configPath());
    QFile::remove(configPath());

    const struct
    {
        const char* name;
        std::optional<QByteArray> before; // nothing: no file
        bool damaged;
    } cases[] = {
        {"damaged bytes", QByteArray("\x13\x37 not a configuration at all, years of settings", 48), true},
        {"another build's password", otherPassword, true},
        {"a readable file", readable, false},
        {"an empty file", QByteArray(), false},
        {"no file", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& name : QDir(dir()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(path(name));
        if (c.before)
            writeFile(configPath(), *c.before);

        run(c.damaged || !c.before);

        if (c.damaged) {
            ASSERT_EQ(backups().size(), 1) << backups().join(QLatin1Char('|')).toStdString();
            EXPECT_EQ(readFile(path(backups().first())), *c.before);
        } else {
            EXPECT_TRUE(backups().isEmpty()) << backups().join(QLatin1Char('|')).toStdString();
        }
        CodecOutcome loaded;
        const QByteArray text = LoadConfigFile(configPath(), Password, cipher::CipherTypeBlowfish, loaded);
        EXPECT_TRUE(loaded.ok) << loaded.errorText.toStdString();
        EXPECT_TRUE(text.contains("CurrentLanguage=German")) << text.constData();

        // The next run reads the new file: no further copy.
        run(false);
        EXPECT_EQ(backups().size(), c.damaged ? 1 : 0);
    }
}

// When the damaged file cannot be copied, it is not written over either.
TEST_F(DataModuleMasterTest, ADamagedConfigurationThatCannotBeCopiedIsLeftAlone)
{
    const QByteArray damaged("\x01\x02\x03 damaged, and a folder in the way of its copy", 48);
    writeFile(configPath(), damaged);
    const QDateTime moment(QDate(2026, 12, 15), QTime(9, 30, 5, 7));
    // No copy can replace a folder of the backup's name.
    ASSERT_TRUE(QDir(dir()).mkdir(QStringLiteral("configuration 2026-12-15-9-30-5-7")));

    ScriptedInteraction answers;
    DataModuleMaster data(appDir(), answers, Password, [&] { return moment; });
    data.DataModuleCreate();
    ASSERT_TRUE(data.FirstRun());
    EXPECT_FALSE(data.SaveConfiguration().ok);
    data.DataModuleDestroy();
    EXPECT_EQ(readFile(configPath()), damaged);
}

} // namespace
