// The informational options: the pure parsing rule as a table, and the built program asked for
// them without any display, so a window or an application object needing one would make it fail.
#include "CommandLine.h"

#include <gtest/gtest.h>
#include <QProcess>
#include <QProcessEnvironment>

using namespace tavimo;

namespace {

// Feeds argument lists to parseCommandLine in this process and compares all four fields of the
// result, then starts the built program at TAVIMO_PROGRAM and compares its exit code and both
// output streams. The two levels meet in the refusals: the option name the parser puts in
// badOption is the one the program's error line is expected to name. versionText is also called
// directly, for the text without a version. The tests share no state and can run in any order, but
// the program has to be built before them.
struct ParseCase
{
    QStringList arguments;
    CommandLineRequest expected;
    QStringList sources;
    QString badOption;
    // The default lets rows that don't record leave this out, and it is still compared, so a stray
    // file name fails them.
    QString recordFile = {};
};

TEST(CommandLineTest, OptionsSourcesAndTheEndOfOptions)
{
    const QString clip = QStringLiteral("/videos/clip.flv");
    const QString address = QStringLiteral("http://host/video.flv");
    // The rows fix how arguments combine. Of two informational options the first wins, so
    // --version --help gives Version. Sources named before an option are kept, even when the
    // request is Help or BadOption. After "--" everything is a source and the "--" itself is
    // dropped, while a lone "-" is a source. A refused option is reported as typed, "--help=all"
    // whole, but an empty "--record=" is reported as "--record", and the address after it stays a
    // source instead of becoming the file.
    const ParseCase cases[] = {
        {{}, CommandLineRequest::Run, {}, {}},
        {{QStringLiteral("--help")}, CommandLineRequest::Help, {}, {}},
        {{QStringLiteral("-h")}, CommandLineRequest::Help, {}, {}},
        {{QStringLiteral("--version")}, CommandLineRequest::Version, {}, {}},
        {{QStringLiteral("-V")}, CommandLineRequest::Version, {}, {}},
        {{QStringLiteral("--version"), QStringLiteral("--help")}, CommandLineRequest::Version, {}, {}},
        {{clip}, CommandLineRequest::Run, {clip}, {}},
        {{clip, address, QStringLiteral("b.mp4")},
         CommandLineRequest::Run,
         {clip, address, QStringLiteral("b.mp4")},
         {}},
        {{clip, QStringLiteral("--help")}, CommandLineRequest::Help, {clip}, {}},
        {{QStringLiteral("--"), QStringLiteral("--help"), QStringLiteral("-x.flv")},
         CommandLineRequest::Run,
         {QStringLiteral("--help"), QStringLiteral("-x.flv")},
         {}},
        {{QStringLiteral("-")}, CommandLineRequest::Run, {QStringLiteral("-")}, {}},
        {{QStringLiteral("--HELP")}, CommandLineRequest::BadOption, {}, QStringLiteral("--HELP")},
        {{QStringLiteral("--help=all")}, CommandLineRequest::BadOption, {}, QStringLiteral("--help=all")},
        {{clip, QStringLiteral("--fullscreen")},
         CommandLineRequest::BadOption,
         {clip},
         QStringLiteral("--fullscreen")},
        {{QStringLiteral("")}, CommandLineRequest::Run, {QString()}, {}},
        {{QStringLiteral("--record"), QStringLiteral("out.flv"), address},
         CommandLineRequest::Run,
         {address},
         {},
         QStringLiteral("out.flv")},
        {{address, QStringLiteral("--record=out.flv")},
         CommandLineRequest::Run,
         {address},
         {},
         QStringLiteral("out.flv")},
        {{address, QStringLiteral("--record")},
         CommandLineRequest::MissingValue,
         {address},
         QStringLiteral("--record")},
        {{QStringLiteral("--record="), address},
         CommandLineRequest::MissingValue,
         {address},
         QStringLiteral("--record")},
    };
    for (const ParseCase& c : cases) {
        const std::string name = c.arguments.join(QLatin1Char(' ')).toStdString();
        const CommandLine line = parseCommandLine(c.arguments);
        // EXPECT rather than ASSERT, so one failing row doesn't hide the others; the joined
        // arguments tell which row it was.
        EXPECT_EQ(line.request, c.expected) << name;
        EXPECT_EQ(line.sources, c.sources) << name;
        EXPECT_EQ(line.badOption, c.badOption) << name;
        EXPECT_EQ(line.recordFile, c.recordFile) << name;
    }
}

struct RunCase
{
    const char* option;
    QString expectedStart;
    // Looked for anywhere in the output. The version rows put a space before the version and a
    // newline after it, so a longer number that merely contains the expected one doesn't match.
    QString expectedPart;
};

TEST(CommandLineTest, TheProgramAnswersOnStandardOutputWithoutADisplay)
{
    const RunCase cases[] = {
        {"--help", QStringLiteral("Usage: tavimo "), QStringLiteral("--version")},
        {"-h", QStringLiteral("Usage: tavimo "), QStringLiteral("--version")},
        {"-V", QStringLiteral("Tavimo Free FLV Player "), QStringLiteral(" " TAVIMO_EXPECTED_VERSION "\n")},
        {"--version", QStringLiteral("Tavimo Free FLV Player "),
         QStringLiteral(" " TAVIMO_EXPECTED_VERSION "\n")},
    };
    // Starts from the full environment, so that the program still finds whatever else it needs to
    // run; only the display settings change.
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
        // Also false when the program could not be started. ASSERT ends the test here, since the
        // checks below mean nothing without a finished process.
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        EXPECT_TRUE(out.startsWith(c.expectedStart)) << out.toStdString();
        EXPECT_TRUE(out.contains(c.expectedPart)) << out.toStdString();
        EXPECT_TRUE(out.endsWith(QLatin1Char('\n')));
        // A warning printed by a library fails this too, not only the program's own messages.
        EXPECT_EQ(process.readAllStandardError(), QByteArray());
    }
}

TEST(CommandLineTest, AnUnknownOptionIsRefusedInOneLineWithoutAWindow)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Each row is refused even when it also names a playable source, as the first and third do.
    const struct
    {
        QStringList arguments;
        QString line; // standard error
    } cases[] = {
        {{QStringLiteral("clip.flv"), QStringLiteral("--fulscreen")},
         QStringLiteral("tavimo: unknown option --fulscreen (see tavimo --help)\n")},
        // An option the program knows, without what it needs, is not called unknown.
        {{QStringLiteral("--record")},
         QStringLiteral("tavimo: the option --record needs a file (see tavimo --help)\n")},
        {{QStringLiteral("http://host/live.flv"), QStringLiteral("--record=")},
         QStringLiteral("tavimo: the option --record needs a file (see tavimo --help)\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TAVIMO_PROGRAM), c.arguments);
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        // 2 sets a refusal apart from the 0 of an answered --help or --version.
        EXPECT_EQ(process.exitCode(), 2);
        EXPECT_EQ(process.readAllStandardOutput(), QByteArray());
        // Compared whole, newline included, so a second line of any origin fails.
        EXPECT_EQ(QString::fromLocal8Bit(process.readAllStandardError()), c.line);
    }
}

TEST(CommandLineTest, AVersionlessExecutableSaysSo)
{
    // A null version gives the word "unknown" in the version's place; a given one appears
    // unshortened, all four parts.
    EXPECT_EQ(versionText(QString()), QStringLiteral("Tavimo Free FLV Player unknown\n"));
    EXPECT_EQ(versionText(QStringLiteral("2.3.0.0")), QStringLiteral("Tavimo Free FLV Player 2.3.0.0\n"));
}

} // namespace
