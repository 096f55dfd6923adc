// The informational options: the pure parsing rule as a table, and the built program asked for
// them without any display, so a window or an application object needing one would make it fail.
#include "CommandLine.h"

#include <gtest/gtest.h>
#include <QProcess>
#include <QProcessEnvironment>

using namespace tavimo;

namespace {

struct ParseCase
{
    QStringList arguments;
    CommandLineRequest expected;
};

TEST(CommandLineTest, OnlyTheFirstArgumentCanAskForInformation)
{
    const ParseCase cases[] = {
        {{}, CommandLineRequest::Run},
        {{QStringLiteral("--help")}, CommandLineRequest::Help},
        {{QStringLiteral("--version")}, CommandLineRequest::Version},
        {{QStringLiteral("--version"), QStringLiteral("--help")}, CommandLineRequest::Version},
        {{QStringLiteral("/videos/clip.flv")}, CommandLineRequest::Run},
        {{QStringLiteral("/videos/clip.flv"), QStringLiteral("--help")}, CommandLineRequest::Run},
        {{QStringLiteral("--HELP")}, CommandLineRequest::Run},
        {{QStringLiteral("--help=all")}, CommandLineRequest::Run},
        {{QStringLiteral("")}, CommandLineRequest::Run},
    };
    for (const ParseCase& c : cases)
        EXPECT_EQ(parseCommandLine(c.arguments), c.expected) << c.arguments.join(QLatin1Char(' ')).toStdString();
}

struct RunCase
{
    const char* option;
    QString expectedStart;
    QString expectedPart;
};

TEST(CommandLineTest, TheProgramAnswersOnStandardOutputWithoutADisplay)
{
    const RunCase cases[] = {
        {"--help", QStringLiteral("Usage: tavimo "), QStringLiteral("--version")},
        {"--version", QStringLiteral("Tavimo Free FLV Player "),
         QStringLiteral(" " TAVIMO_EXPECTED_VERSION "\n")},
    };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // A platform that needs a display: had the program created a window it could not have started.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.option);
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TAVIMO_PROGRAM), {QString::fromLatin1(c.option)});
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        EXPECT_TRUE(out.startsWith(c.expectedStart)) << out.toStdString();
        EXPECT_TRUE(out.contains(c.expectedPart)) << out.toStdString();
        EXPECT_TRUE(out.endsWith(QLatin1Char('\n')));
        EXPECT_EQ(process.readAllStandardError(), QByteArray());
    }
}

TEST(CommandLineTest, AVersionlessExecutableSaysSo)
{
    EXPECT_EQ(versionText(QString()), QStringLiteral("Tavimo Free FLV Player unknown\n"));
    EXPECT_EQ(versionText(QStringLiteral("2.3.0.0")), QStringLiteral("Tavimo Free FLV Player 2.3.0.0\n"));
}

} // namespace
