/*
 * Drives the command-line tool as a separate process and judges it by exit code, standard output
 * and standard error. The fixture's tool() feeds the standard input, waits for the end and returns
 * all three as a ToolRun. The tests chain commands over one configuration file in the fixture's
 * folder, so within a test the later results depend on the earlier writes. The codec is also
 * called directly, to check the tool's file and to make one under a different password.
 */
#include "ConfigCipher.h"
#include "ConfigCodec.h"
#include "ConfigPassword.h"
#include "LhaMember.h"

#include "TempDir.h"
#include "TestData.h"

#include <QFile>
#include <QProcess>

using namespace tavimo;

namespace {

struct ToolRun
{
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the real tavimo-config executable.
class ConfigToolTest : public TempDirTest
{
protected:
    // Runs the tool once and blocks until it ends. The checks are EXPECT and not ASSERT because
    // ASSERT cannot be used in a function that returns a value, so a failed start is recorded and
    // a result is still returned.
    ToolRun tool(const QStringList& args, const QByteArray& input = QByteArray()) const
    {
        QProcess p;
        p.start(QStringLiteral(TAVIMO_CONFIG_TOOL), args);
        EXPECT_TRUE(p.waitForStarted(10000));
        p.write(input);
        // Closing the channel gives the tool its end of input. Without it, a command that reads
        // standard input to the end would wait until the timeout.
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "the tool crashed";
        return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
    }

    QString config() const { return path(QStringLiteral("configuration")); }
};

TEST_F(ConfigToolTest, WriteShowGetSet)
{
    // The input is untidy on purpose: the comment is dropped, the spaces around "Volume = 80" go,
    // LF becomes CRLF, and a blank line follows every section in what "show" prints.
    const QByteArray ini = "; comment\n[general]\n  Volume = 80 \nCurrentLanguage=English\n\n[playlist]\nShuffle=1\n";
    ToolRun r = tool({QStringLiteral("write"), config()}, ini);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();

    r = tool({QStringLiteral("show"), config()});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, QByteArray("[general]\r\nVolume=80\r\nCurrentLanguage=English\r\n\r\n"
                                "[playlist]\r\nShuffle=1\r\n\r\n"));

    r = tool({QStringLiteral("get"), config(), QStringLiteral("GENERAL"), QStringLiteral("volume")});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, QByteArray("80\n"));
    r = tool({QStringLiteral("get"), config(), QStringLiteral("general"), QStringLiteral("Missing"), QStringLiteral("dflt")});
    EXPECT_EQ(r.out, QByteArray("dflt\n"));

    r = tool({QStringLiteral("set"), config(), QStringLiteral("general"), QStringLiteral("Volume"), QStringLiteral("55")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    // Neither the section nor the key exists yet, so a new section is appended after the others.
    // The value is one argument and keeps its inner spaces.
    r = tool({QStringLiteral("set"), config(), QStringLiteral("new"), QStringLiteral("Key"), QStringLiteral("v a l")});
    EXPECT_EQ(r.code, 0);
    r = tool({QStringLiteral("show"), config()});
    EXPECT_EQ(r.out, QByteArray("[general]\r\nVolume=55\r\nCurrentLanguage=English\r\n\r\n"
                                "[playlist]\r\nShuffle=1\r\n\r\n[new]\r\nKey=v a l\r\n\r\n"));

    // The file is the program's own: the codec reads it with the built-in password.
    CodecOutcome outcome;
    EXPECT_TRUE(LoadConfigFile(config(), ConfigPassword(), cipher::CipherTypeBlowfish, outcome).contains("Volume=55"));
}

TEST_F(ConfigToolTest, SetStartsAMissingFileEmpty)
{
    const ToolRun r = tool({QStringLiteral("set"), config(), QStringLiteral("general"), QStringLiteral("A"), QStringLiteral("1")});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(tool({QStringLiteral("show"), config()}).out, QByteArray("[general]\r\nA=1\r\n\r\n"));
}

TEST_F(ConfigToolTest, BadInputGivesAMessageAndNonZeroExit)
{
    QFile garbage(path(QStringLiteral("garbage")));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(testdata::randomBytes(1000));
    garbage.close();
    // This file is well formed but enciphered under another password, unlike the garbage file,
    // which was never a configuration at all.
    ASSERT_TRUE(SaveConfigFile(false, path(QStringLiteral("foreign")), "[a]\r\nb=c\r\n", "SomeOtherPass77",
                               cipher::CipherTypeBlowfish)
                    .ok);

    const struct
    {
        const char* name;
        QStringList args;
        // Code 2 stands for a command line that cannot be understood, 1 for a well-formed command
        // that failed. A key with an equals sign gives 1, since a line is split at its first one:
        // "b=x=c" would read back as key "b" with the value "x=c".
        int code;
    } cases[] = {
        {"no arguments", {}, 2},
        {"unknown command", {QStringLiteral("frobnicate")}, 2},
        {"show without file", {QStringLiteral("show")}, 2},
        {"get with too few", {QStringLiteral("get"), config(), QStringLiteral("s")}, 2},
        {"show missing", {QStringLiteral("show"), path(QStringLiteral("none"))}, 1},
        {"show garbage", {QStringLiteral("show"), path(QStringLiteral("garbage"))}, 1},
        {"show other password", {QStringLiteral("show"), path(QStringLiteral("foreign"))}, 1},
        {"get garbage", {QStringLiteral("get"), path(QStringLiteral("garbage")), QStringLiteral("a"), QStringLiteral("b")}, 1},
        {"set on garbage", {QStringLiteral("set"), path(QStringLiteral("garbage")), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, 1},
        {"set key with equals", {QStringLiteral("set"), config(), QStringLiteral("a"), QStringLiteral("b=x"), QStringLiteral("c")}, 1},
        {"write into a folder", {QStringLiteral("write"), dir()}, 1},
    };
    for (const auto& c : cases) {
        const ToolRun r = tool(c.args);
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_FALSE(r.err.isEmpty()) << c.name;
    }
    // Nothing the user had is lost by a refused set.
    QFile again(path(QStringLiteral("garbage")));
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    // The comparison relies on randomBytes(1000) returning the same bytes on both calls.
    EXPECT_EQ(again.readAll(), testdata::randomBytes(1000));
}

TEST_F(ConfigToolTest, LhaPackAndUnpack)
{
    const QByteArray data = testdata::iniText(20000);
    const ToolRun packed = tool({QStringLiteral("lha-pack")}, data);
    ASSERT_EQ(packed.code, 0);
    EXPECT_EQ(packed.out.mid(2, 5), QByteArray("-lh5-"));
    // The packed output goes straight back in as input, so both directions must treat the standard
    // streams as binary data.
    const ToolRun unpacked = tool({QStringLiteral("lha-unpack")}, packed.out);
    EXPECT_EQ(unpacked.code, 0);
    EXPECT_EQ(unpacked.out, data);

    const ToolRun bad = tool({QStringLiteral("lha-unpack")}, testdata::randomBytes(200));
    EXPECT_EQ(bad.code, 1);
    EXPECT_FALSE(bad.err.isEmpty());
}

} // namespace
