#pragma once

#include <QString>
#include <QStringList>

namespace tavimo {

// What the command line asks of the program. Only the first argument is looked at: it is either one
// of the two informational options or the path to open, so a file that happens to be called
// "--help" further on is still a file.
enum class CommandLineRequest { Run, Help, Version };

// `arguments` without the program name.
CommandLineRequest parseCommandLine(const QStringList& arguments);

// The usage text printed by --help, ending in a newline. `program` is the name it was started as.
QString usageText(const QString& program);

// "Tavimo Free FLV Player VERSION", ending in a newline; "unknown" stands in for a version the
// executable does not carry.
QString versionText(const QString& version);

// Handles --help and --version: prints to standard output and returns the exit code, or returns -1
// when the program is to run normally. Needs no display and no application object; `programPath`
// is the executable whose version note is read.
int handleInformationalOption(int argc, char* argv[], const QString& programPath);

} // namespace tavimo
