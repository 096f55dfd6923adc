#pragma once

#include <QString>
#include <QStringList>

namespace tavimo {

// What the command line asks of the program: `tavimo [OPTIONS] [PATH | ADDRESS]...`.
// MissingValue: an option that takes a value was given none ("--record" last).
enum class CommandLineRequest
{
    Run,
    Help,
    Version,
    BadOption,
    MissingValue
};

struct CommandLine
{
    CommandLineRequest request = CommandLineRequest::Run;
    // The paths and addresses to open, in order (Run).
    QStringList sources;
    // The option that was not understood (BadOption), or that lacks its value (MissingValue).
    QString badOption;
    // --record FILE: where the live stream that plays is recorded.
    QString recordFile;
};

// `arguments` without the program name. -h/--help and -V/--version ask for information (the first
// of them counts); --record FILE (or --record=FILE) names a recording; any other argument that
// starts with "-" before a "--" is an unknown option; "--" ends the options, and a lone "-" is a
// source like any other.
CommandLine parseCommandLine(const QStringList& arguments);

// The usage text printed by --help, ending in a newline. `program` is the name it was started as.
QString usageText(const QString& program);

// "Tavimo Free FLV Player VERSION", ending in a newline; "unknown" stands in for a version the
// executable does not carry.
QString versionText(const QString& version);

// The copyright and licence lines that follow the version, each ending in a newline.
QString licenceText();

// The one line that refuses an unknown option, ending in a newline.
QString badOptionText(const QString& program, const QString& option);
// The one line that refuses an option given without its file, ending in a newline.
QString missingValueText(const QString& program, const QString& option);

// Handles everything but Run: --help and --version print to standard output and return 0, an
// unknown option, or one without its file, prints its line to standard error and returns 2.
// Returns -1 when the program is to run normally. Needs no display and no application object;
// `programPath` is the executable whose version note is read.
int handleInformationalOption(int argc, char* argv[], const QString& programPath);

} // namespace tavimo
