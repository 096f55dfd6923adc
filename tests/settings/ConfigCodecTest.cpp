/*
 * Exercises saving and loading of an enciphered configuration file on a real file system. A save
 * packs the text into an LHA member, enciphers it and writes it, after an optional dated backup; a
 * load goes the other way and reports through a CodecOutcome. The tests cover round trips,
 * rejected input, backup naming, and what is left on disk when a backup or a write fails. Those
 * that touch files work in the fixture's own folder, and the expected old contents are read back
 * as raw bytes before the step under test.
 */
#include "ConfigCodec.h"

#include "ConfigCipher.h"
#include "FileSizeLimit.h"
#include "LhaMember.h"
#include "TempDir.h"
#include "TestData.h"
#include "Unprivileged.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <unistd.h>

using namespace tavimo;

namespace {

const QByteArray Password = "Tst0Password123";
constexpr int Blowfish = cipher::CipherTypeBlowfish;

// Returns a marker text when the file cannot be opened, so that a missing file is not mistaken for
// an empty one in the comparisons.
QByteArray readAll(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// The function is void because the ASSERT macros return from the function they stand in. A failure
// here is recorded and ends this helper, but the calling test carries on.
void writeAll(const QString& file, const QByteArray& bytes)
{
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

class ConfigCodecTest : public TempDirTest
{};

TEST_F(ConfigCodecTest, RoundTripsEveryKindOfText)
{
    QList<QByteArray> texts = {QByteArray(), testdata::iniText(64 * 1024), testdata::randomBytes(64 * 1024)};
    const QByteArray sample = "[general]\r\nV=1\r\n";
    // The prefixes of 1 to 17 bytes reach the smallest inputs to the packer, where there is little
    // or nothing to compress. The list also holds an empty text, a compressible one and an
    // incompressible one.
    for (int length = 1; length <= 17; ++length)
        texts.append(sample.left(length));

    const QString file = path(QStringLiteral("configuration"));
    for (const QByteArray& text : texts) {
        const CodecOutcome saved = SaveConfigFile(false, file, text, Password, Blowfish);
        ASSERT_TRUE(saved.ok) << saved.errorText.toStdString();
        const QByteArray onDisk = readAll(file);
        EXPECT_FALSE(onDisk.contains("CompLHA")) << "the member must be enciphered";
        // Short texts are left out because the search would prove nothing: an empty array is found
        // in any data, and one or two bytes can turn up in the enciphered data by chance.
        if (text.size() > 8) {
            EXPECT_FALSE(onDisk.contains(text.left(8)));
        }

        CodecOutcome loaded;
        EXPECT_EQ(LoadConfigFile(file, Password, Blowfish, loaded), text) << "length " << text.size();
        EXPECT_TRUE(loaded.ok) << loaded.errorText.toStdString();
    }
}

TEST_F(ConfigCodecTest, EncipheredBytesAreAsLongAsTheMember)
{
    const QByteArray text = testdata::iniText(3000);
    const QString file = path(QStringLiteral("configuration"));
    ASSERT_TRUE(SaveConfigFile(false, file, text, Password, Blowfish).ok);
    QByteArray member;
    QString error;
    // Undoes just the cipher layer, so that the packed member itself can be examined. An LHA
    // header holds its method name from offset 2, which is where "-lh5-" must appear.
    ASSERT_TRUE(cipher::decipherBlowfishCbc(readAll(file), Password, member, error));
    EXPECT_EQ(member.size(), readAll(file).size());
    EXPECT_EQ(member.mid(2, 5), QByteArray("-lh5-"));
}

TEST_F(ConfigCodecTest, UnreadableFilesFailWithErrorText)
{
    const QString good = path(QStringLiteral("good"));
    ASSERT_TRUE(SaveConfigFile(false, good, testdata::iniText(2000), Password, Blowfish).ok);
    QByteArray damaged = readAll(good);
    // Flips one bit in the middle of the file and leaves its length alone. Deciphering does not
    // notice such a change, so the refusal has to come from the unpacking that follows.
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x01);
    writeAll(path(QStringLiteral("damaged")), damaged);
    writeAll(path(QStringLiteral("png")), QByteArray("\x89PNG\r\n\x1a\n", 8) + testdata::randomBytes(500));
    writeAll(path(QStringLiteral("text")), "[general]\r\nCurrentLanguage=English\r\nVolume=80\r\n");

    const struct
    {
        const char* name;
        QString file;
        QByteArray password;
        int cipherType;
    } cases[] = {
        {"wrong password", good, "OtherPassword99", Blowfish},
        {"damaged byte", path(QStringLiteral("damaged")), Password, Blowfish},
        {"a PNG file", path(QStringLiteral("png")), Password, Blowfish},
        {"plain INI text", path(QStringLiteral("text")), Password, Blowfish},
        {"unknown cipher", good, Password, 7},
        {"a folder", dir(), Password, Blowfish},
    };
    for (const auto& c : cases) {
        CodecOutcome outcome;
        EXPECT_TRUE(LoadConfigFile(c.file, c.password, c.cipherType, outcome).isEmpty()) << c.name;
        EXPECT_FALSE(outcome.ok) << c.name;
        // An error text ends in " NUMBER : " and a decimal code that may be negative, with at
        // least one character of message before it. The tool and the user see this text, so all
        // the failures in the table must keep to the form.
        EXPECT_TRUE(outcome.errorText.contains(QRegularExpression(QStringLiteral(".+ NUMBER : -?\\d+$"))))
            << c.name << ": " << outcome.errorText.toStdString();
    }
}

TEST_F(ConfigCodecTest, MissingFileFailsWithoutErrorText)
{
    CodecOutcome outcome;
    // A missing file is told apart from an unreadable one by the empty error text: ok is false in
    // both cases. Callers can use this to treat a first start differently from a damaged file.
    LoadConfigFile(path(QStringLiteral("nothing")), Password, Blowfish, outcome);
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.errorText.isEmpty());
}

TEST_F(ConfigCodecTest, ShortFilesAreEmptyConfigurations)
{
    // Files of these lengths load as an empty text with ok set, whatever bytes they hold. This is
    // why a truncated file of 21 random bytes is no error, while the 500 random bytes after a PNG
    // signature are.
    for (int length : {0, 1, 21}) {
        const QString file = path(QStringLiteral("short%1").arg(length));
        writeAll(file, testdata::randomBytes(length));
        CodecOutcome outcome;
        EXPECT_TRUE(LoadConfigFile(file, Password, Blowfish, outcome).isEmpty());
        EXPECT_TRUE(outcome.ok) << length;
    }
}

TEST(ConfigCodec, DatedBackupName)
{
    // The numbers run year, month, day, hour, minute, second, millisecond and are not padded with
    // zeros: 5 March 2024, 14:07:09.045 becomes 2024-3-5-14-7-9-45. The stamp goes before the last
    // dot of the name, so "a.tar.gz" keeps just ".gz" behind it, and a name without a dot gets the
    // stamp at its end.
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 7, 9, 45));
    EXPECT_EQ(DatedBackupName(QStringLiteral("/opt/player/configuration"), when),
              QStringLiteral("/opt/player/configuration 2024-3-5-14-7-9-45"));
    EXPECT_EQ(DatedBackupName(QStringLiteral("/data/list.txt"), when),
              QStringLiteral("/data/list 2024-3-5-14-7-9-45.txt"));
    EXPECT_EQ(
        DatedBackupName(QStringLiteral("/d/a.tar.gz"), QDateTime(QDate(1999, 12, 31), QTime(23, 59, 0, 999))),
        QStringLiteral("/d/a.tar 1999-12-31-23-59-0-999.gz"));
    EXPECT_EQ(DatedBackupName(QStringLiteral("/d/x"), QDateTime(QDate(2030, 1, 1), QTime(0, 0))),
              QStringLiteral("/d/x 2030-1-1-0-0-0-0"));
}

TEST_F(ConfigCodecTest, BackupCopiesTheOldFileFirst)
{
    const QString file = path(QStringLiteral("configuration"));
    ASSERT_TRUE(SaveConfigFile(false, file, "[a]\r\nold=1\r\n\r\n", Password, Blowfish).ok);
    const QByteArray oldBytes = readAll(file);
    // The save takes its time from a callable, so a fixed moment makes the backup's name
    // predictable. With the real clock the milliseconds in the name could not be known beforehand.
    const QDateTime moment(QDate(2024, 3, 5), QTime(14, 7, 9, 45));
    const QString backup = path(QStringLiteral("configuration 2024-3-5-14-7-9-45"));
    writeAll(backup, "an older backup of the same moment is overwritten");

    const CodecOutcome outcome =
        SaveConfigFile(true, file, "[a]\r\nnew=1\r\n\r\n", Password, Blowfish, [&] { return moment; });
    ASSERT_TRUE(outcome.ok) << outcome.errorText.toStdString();
    // The backup must equal the old enciphered bytes, which shows both that it was taken before
    // the new text was written and that it replaced the file already bearing that name.
    EXPECT_EQ(readAll(backup), oldBytes);
    CodecOutcome loaded;
    EXPECT_EQ(LoadConfigFile(file, Password, Blowfish, loaded), QByteArray("[a]\r\nnew=1\r\n\r\n"));

    // No old file: nothing to back up, and the write goes ahead.
    const QString fresh = path(QStringLiteral("fresh.ini"));
    EXPECT_TRUE(SaveConfigFile(true, fresh, "x", Password, Blowfish, [&] { return moment; }).ok);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("fresh 2024-3-5-14-7-9-45.ini"))));
}

TEST_F(ConfigCodecTest, FailedBackupAbortsTheWrite)
{
    const QString file = path(QStringLiteral("configuration"));
    ASSERT_TRUE(SaveConfigFile(false, file, "[a]\r\nold=1\r\n\r\n", Password, Blowfish).ok);
    const QByteArray oldBytes = readAll(file);
    const QDateTime moment(QDate(2024, 3, 5), QTime(14, 7, 9, 45));
    // A folder in the way of the backup's name makes the copy fail.
    ASSERT_TRUE(QDir(dir()).mkdir(QStringLiteral("configuration 2024-3-5-14-7-9-45")));
    // A file inside makes the folder non-empty, so it cannot be cleared out of the way with a
    // plain directory removal.
    ASSERT_TRUE(QFile::copy(file, path(QStringLiteral("configuration 2024-3-5-14-7-9-45/keep"))));

    const CodecOutcome outcome =
        SaveConfigFile(true, file, "[a]\r\nnew=1\r\n\r\n", Password, Blowfish, [&] { return moment; });
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.errorText, QStringLiteral("Copy File Error !!! Backup Aborted !!!"));
    // The order matters: the backup comes first, and when it fails the configuration must not have
    // been opened for writing yet.
    EXPECT_EQ(readAll(file), oldBytes);
}

// A write that fails half-way (disk full, quota) must leave the previous file as it was. The file
// size limit makes the kernel refuse the write even for root.
TEST_F(ConfigCodecTest, FailedWriteKeepsTheOldFile)
{
    const QString file = path(QStringLiteral("configuration"));
    const QByteArray oldText = testdata::iniText(1000);
    ASSERT_TRUE(SaveConfigFile(false, file, oldText, Password, Blowfish).ok);
    const QByteArray oldBytes = readAll(file);

    // The lambda bounds the life of the limit object to the save alone. It is destroyed on return,
    // before the checks below and the loading that follows them.
    const CodecOutcome outcome = [&] {
        FileSizeLimit limit(64);
        EXPECT_TRUE(limit.active());
        // Random bytes hardly compress, so the 10000 bytes stay far above the limit of 64 and the
        // write is bound to fail.
        return SaveConfigFile(false, file, testdata::randomBytes(10000), Password, Blowfish);
    }();

    EXPECT_FALSE(outcome.ok);
    // The system's reason, not what the clean-up after it says.
    EXPECT_TRUE(
        outcome.errorText.startsWith(QString::fromLocal8Bit(strerror(EFBIG)) + QLatin1String(" NUMBER : ")))
        << outcome.errorText.toStdString();
    EXPECT_EQ(readAll(file), oldBytes);
    // Hidden files are listed too, since a temporary file whose name starts with a dot would
    // otherwise go unseen.
    EXPECT_EQ(QDir(dir()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("configuration")})
        << "no temporary file may be left behind";
    CodecOutcome loaded;
    EXPECT_EQ(LoadConfigFile(file, Password, Blowfish, loaded), oldText);
}

// A folder that refuses new files may still hold a configuration that can be rewritten (a shared
// install, a folder made read-only on purpose): the settings must reach it. Runs as an ordinary
// user, since permissions do not stop root.
TEST_F(ConfigCodecTest, WriteIntoAFolderThatCannotBeWritten)
{
    const std::optional<unprivileged::User> user = unprivileged::user();
    if (!user)
        GTEST_SKIP() << "no ordinary user to run as";
    // Mode 0755 lets the ordinary user pass through this folder to the subfolders made below.
    ASSERT_TRUE(QFile::setPermissions(dir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                 QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                 QFile::ExeOther));
    const QByteArray oldText = testdata::iniText(1000);
    // The new text is incompressible, so the rewritten file outgrows the old one. In the
    // size-limited case this makes the write fail part-way, after old bytes may already have been
    // overwritten.
    const QByteArray newText = testdata::randomBytes(10000); // far longer than the old file

    const struct
    {
        const char* name;
        bool fileExists;
        bool fileWritable;
        bool sizeLimit; // files may not grow past the old file's size
        bool saved;
        const char* reason; // in the error text when not saved
    } cases[] = {
        {"a writable file is rewritten in place", true, true, false, true, ""},
        {"a rewrite that fails puts the old bytes back", true, true, true, false, strerror(EFBIG)},
        {"a read-only file stays as it was", true, false, false, false, "not writable"},
        {"no file to rewrite", false, false, false, false, strerror(EACCES)},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets a folder of its own, "locked1" onwards, so that permissions and leftovers
        // of one case cannot affect the next.
        const QString sub = path(QStringLiteral("locked%1").arg(++n));
        ASSERT_TRUE(QDir().mkdir(sub));
        const QString file = sub + QStringLiteral("/configuration");
        QByteArray oldBytes;
        if (c.fileExists) {
            ASSERT_TRUE(SaveConfigFile(false, file, oldText, Password, Blowfish).ok);
            oldBytes = readAll(file);
            // The file goes to the ordinary user, because the modes set below grant rights to the
            // owner alone. The folder is not handed over, so that user cannot add or remove names
            // in it.
            ASSERT_EQ(chown(QFile::encodeName(file).constData(), user->uid, user->gid), 0);
            ASSERT_TRUE(QFile::setPermissions(file, c.fileWritable ? QFile::ReadOwner | QFile::WriteOwner
                                                                   : QFile::ReadOwner));
        }
        // Mode 0555 allows listing and entering the folder but no new files. It has to come after
        // the configuration is created.
        ASSERT_TRUE(QFile::setPermissions(sub, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                   QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));

        const std::optional<QByteArray> result = unprivileged::run([&] {
            std::optional<FileSizeLimit> limit;
            // The limit is exactly the old file's size: the longer new contents hit it, yet
            // putting the old bytes back still fits.
            if (c.sizeLimit)
                limit.emplace(rlim_t(oldBytes.size()));
            const CodecOutcome outcome = SaveConfigFile(false, file, newText, Password, Blowfish);
            // The outcome leaves the unprivileged run as bytes: either the word "saved" or the
            // error text, which the checks below tell apart.
            return outcome.ok ? QByteArray("saved") : outcome.errorText.toUtf8();
        });
        // Write permission comes back before the first ASSERT that could leave the test, because
        // files in a folder without it cannot be deleted by an ordinary owner.
        QFile::setPermissions(sub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_TRUE(result) << "could not give up root";

        const QStringList left = QDir(sub).entryList(QDir::Files | QDir::Hidden);
        if (c.saved) {
            EXPECT_EQ(*result, QByteArray("saved")) << c.name;
            CodecOutcome loaded;
            EXPECT_EQ(LoadConfigFile(file, Password, Blowfish, loaded), newText) << c.name;
        } else {
            EXPECT_TRUE(result->contains(QByteArray(c.reason) + " ")) << c.name << ": " << result->data();
            EXPECT_TRUE(result->contains(" NUMBER : ")) << c.name << ": " << result->data();
            if (c.fileExists) {
                EXPECT_EQ(readAll(file), oldBytes) << c.name;
            }
        }
        EXPECT_EQ(left, c.fileExists ? QStringList{QStringLiteral("configuration")} : QStringList())
            << c.name;
    }
}

} // namespace
