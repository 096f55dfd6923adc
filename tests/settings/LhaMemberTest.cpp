/*
 * Checks the packing of bytes into a single LHA member and the way back. One test reads the header
 * field by field at fixed offsets; others send data through packMember and unpackMember, covering
 * the choice of method, inputs too short to be a member, and damage. A last fixture writes members
 * to a temporary folder and has the external lha command test and extract them, so the format is
 * not judged by the project's own reader alone.
 */
#include "LhaMember.h"

#include "TempDir.h"
#include "TestData.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

using namespace tavimo;

namespace {

// Reads four bytes, lowest first: 78 56 34 12 gives 0x12345678. The quint8 casts prevent sign
// extension, and the top byte is widened to quint32 because shifting a promoted int by 24 could
// reach the sign bit.
quint32 le32(const QByteArray& b, int at)
{
    return quint8(b[at]) | quint8(b[at + 1]) << 8 | quint8(b[at + 2]) << 16 | quint32(quint8(b[at + 3])) << 24;
}

// The method name fills bytes 2 to 6, after the header size and the checksum.
QByteArray method(const QByteArray& archive)
{
    return archive.mid(2, 5);
}

TEST(LhaMember, HeaderFields)
{
    const QByteArray data = testdata::iniText(4000);
    const QByteArray archive = lha::packMember(data, QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    // Byte 0 does not count itself or the checksum byte, so a stored 32 means 34 bytes in all.
    const int headerSize = quint8(archive[0]) + 2;
    ASSERT_EQ(headerSize, 34);
    EXPECT_EQ(method(archive), QByteArray("-lh5-"));
    EXPECT_EQ(le32(archive, 7), quint32(archive.size() - headerSize - 1)); // compressed size; 0 ends it
    EXPECT_EQ(le32(archive, 11), quint32(data.size()));
    // MS-DOS date and time: years since 1980 (44), month, day, hour, minute, and seconds halved,
    // so 9 is stored as 4.
    EXPECT_EQ(le32(archive, 15), quint32(44 << 25 | 3 << 21 | 5 << 16 | 14 << 11 | 7 << 5 | 4));
    EXPECT_EQ(archive[20], char(1)); // level
    // A length byte and then the name. The literal is split because the C would otherwise be read
    // as another hex digit of the escape.
    EXPECT_EQ(archive.mid(21, 8), QByteArray("\x07" "CompLHA"));
    // The CRC follows the 7-byte name, at 21 + 1 + 7 = 29, and covers the uncompressed data.
    const quint16 crc = quint8(archive[29]) | quint8(archive[30]) << 8;
    EXPECT_EQ(crc, lha::crc16(data));
    quint8 sum = 0;
    // The checksum is the sum of bytes 2 to 33 modulo 256; bytes 0 and 1 are left out.
    for (int i = 2; i < headerSize; ++i)
        sum += quint8(archive[i]);
    EXPECT_EQ(quint8(archive[1]), sum);
    EXPECT_EQ(archive.back(), '\0');
}

TEST(LhaMember, Crc16KnownValue)
{
    EXPECT_EQ(lha::crc16("123456789"), 0xBB3D); // CRC-16/ARC check value
    EXPECT_EQ(lha::crc16(""), 0);
}

TEST(LhaMember, RoundTripsChoosingTheMethod)
{
    // -lh0- stores the data as it is and -lh5- compresses it. Data that would not shrink, such as
    // a single byte or random bytes, is expected to be stored.
    const struct
    {
        const char* name;
        QByteArray data;
        const char* method;
    } cases[] = {
        {"empty", QByteArray(), "-lh0-"},
        {"one byte", QByteArray("x"), "-lh0-"},
        {"ini text", testdata::iniText(64 * 1024), "-lh5-"},
        {"random bytes", testdata::randomBytes(64 * 1024), "-lh0-"},
        {"one repeated byte", QByteArray(100000, 'a'), "-lh5-"},
    };
    for (const auto& c : cases) {
        const QByteArray archive = lha::packMember(c.data);
        EXPECT_EQ(method(archive), QByteArray(c.method)) << c.name;
        QByteArray out;
        QString error;
        EXPECT_TRUE(lha::unpackMember(archive, out, error)) << c.name << ": " << error.toStdString();
        EXPECT_EQ(out, c.data) << c.name;
    }
}

TEST(LhaMember, ShortInputExpandsToNothing)
{
    for (const QByteArray& input : {QByteArray(), QByteArray("abc"), QByteArray(21, '\xff')}) {
        // Starts non-empty to prove that the call clears old content.
        QByteArray out = "stale";
        QString error;
        EXPECT_TRUE(lha::unpackMember(input, out, error));
        EXPECT_TRUE(out.isEmpty());
        EXPECT_TRUE(error.isEmpty());
    }
}

TEST(LhaMember, DamagedInputFailsWithErrorText)
{
    const QByteArray data = testdata::iniText(5000);
    const QByteArray good = lha::packMember(data);

    QByteArray dataFlipped = good;
    // Flips one bit in the middle of the archive.
    dataFlipped[good.size() / 2] = char(dataFlipped[good.size() / 2] ^ 0x10);
    QByteArray headerFlipped = good;
    // Turns "-lh5-" into "-lX5-".
    headerFlipped[4] = 'X'; // method
    QByteArray sizeLies = good;
    // The size 5000 is 0x1388, so raising its low byte from 0x88 to 0x89 claims 5001 bytes.
    sizeLies[11] = char(quint8(sizeLies[11]) + 1); // original size, header checksum now wrong too
    const QByteArray truncated = good.left(good.size() / 2);

    const struct
    {
        const char* name;
        QByteArray input;
    } cases[] = {
        {"data byte flipped", dataFlipped},
        {"method damaged", headerFlipped},
        {"size damaged", sizeLies},
        {"truncated", truncated},
        {"not an archive", testdata::randomBytes(300, 7)},
        {"text", QByteArray("This is not an LHA archive, just some plain text.")},
    };
    for (const auto& c : cases) {
        QByteArray out;
        QString error;
        EXPECT_FALSE(lha::unpackMember(c.input, out, error)) << c.name;
        // Even when the damage shows up only after decoding has begun, no partial output may reach
        // the caller.
        EXPECT_TRUE(out.isEmpty()) << c.name;
        EXPECT_TRUE(error.contains(QLatin1String(" NUMBER : "))) << c.name << ": " << error.toStdString();
    }
}

// The `lha` command of Debian's lhasa package is an independent reader: it must accept our members
// and give back the original bytes.
class LhaCommandTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        m_lha = QStandardPaths::findExecutable(QStringLiteral("lha"));
        // A missing command fails the test instead of skipping it.
        ASSERT_FALSE(m_lha.isEmpty()) << "the lha command (Debian package lhasa) is needed";
    }

    // Runs the command in the temporary folder, where extracted files land, and returns both
    // output streams joined. The exit code is stored only if a pointer is given.
    QByteArray lha(const QStringList& args, int* exitCode = nullptr)
    {
        QProcess p;
        p.setWorkingDirectory(dir());
        p.start(m_lha, args);
        EXPECT_TRUE(p.waitForFinished(30000));
        if (exitCode)
            *exitCode = p.exitCode();
        return p.readAllStandardOutput() + p.readAllStandardError();
    }

    QString m_lha;
};

TEST_F(LhaCommandTest, AcceptsAndExpandsOurMembers)
{
    const struct
    {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"ini", testdata::iniText(64 * 1024)},
        {"random", testdata::randomBytes(20000)},
        {"runs", QByteArray(70000, '\0') + QByteArray(3000, 'z')},
        {"empty", QByteArray()},
    };
    for (const auto& c : cases) {
        const QString file = path(QStringLiteral("member.lzh"));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Before "::" the compiler looks only for namespaces and types, so this reaches the
        // namespace despite the fixture's lha method.
        f.write(lha::packMember(c.data));
        // Closing flushes the data to disk before the other process reads it.
        f.close();

        int code = -1;
        const QByteArray report = lha({QStringLiteral("t"), file}, &code);
        EXPECT_EQ(code, 0) << c.name << ": " << report.toStdString();
        EXPECT_TRUE(report.contains("CompLHA")) << report.toStdString();
        EXPECT_FALSE(report.contains("CRC error")) << report.toStdString();

        // Removes the previous case's result, so that an old file cannot pass for a new
        // extraction.
        QFile::remove(path(QStringLiteral("CompLHA")));
        // The f makes lha overwrite without asking, as nobody could answer a prompt here.
        lha({QStringLiteral("xf"), file}, &code);
        QFile extracted(path(QStringLiteral("CompLHA")));
        ASSERT_TRUE(extracted.open(QIODevice::ReadOnly)) << c.name;
        EXPECT_EQ(extracted.readAll(), c.data) << c.name;
    }
}

} // namespace
