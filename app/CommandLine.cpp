/*
 * Turns the program's arguments into a CommandLine and answers the requests that need no window.
 * parseCommandLine() makes one pass and prints nothing; handleInformationalOption() runs it on
 * argv, picks a text function by the resulting request, writes the text and returns an exit code.
 * For a normal run it discards the parse result, and runTavimo() parses the same arguments again
 * to get the sources and the recording file.
 */
#include "CommandLine.h"

#include "ProgramVersion.h"

#include <cstdio>
#include <QFileInfo>

namespace tavimo {

// Two states steer the pass: `options` turns false at the first "--", and line.request leaves Run
// at most once. Sources and the recording file are still gathered after a request is set.
CommandLine parseCommandLine(const QStringList& arguments)
{
    CommandLine line;
    bool options = true;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Only the first "--" is dropped: in "-- -- a" the second one becomes a source.
        if (options && argument == QLatin1String("--")) {
            options = false;
            continue;
        }
        if (options && (argument == QLatin1String("--record") || argument.startsWith(QLatin1String("--record=")))) {
            const bool inline_ = argument.contains(QLatin1Char('='));
            // section() from field 1 keeps later equals signs: "--record=a=b.flv" gives "a=b.flv".
            // In the two-word form value() returns an empty string past the end of the list, and
            // the next argument is taken whatever it looks like, so "--record --help" names a file
            // "--help".
            const QString value = inline_ ? argument.section(QLatin1Char('='), 1) : arguments.value(i + 1);
            if (!inline_)
                ++i;
            if (value.isEmpty()) {
                if (line.request == CommandLineRequest::Run) {
                    line.request = CommandLineRequest::MissingValue;
                    line.badOption = QStringLiteral("--record");
                }
                continue;
            }
            // A repeated --record overwrites the earlier file, so the last one holds.
            line.recordFile = value;
            continue;
        }
        if (!options || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            line.sources.append(argument);
            continue;
        }
        // "--bogus --help" therefore stays BadOption, and "--help --bogus" stays Help.
        if (line.request != CommandLineRequest::Run)
            continue; // the first request counts
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help"))
            line.request = CommandLineRequest::Help;
        else if (argument == QLatin1String("-V") || argument == QLatin1String("--version"))
            line.request = CommandLineRequest::Version;
        else {
            line.request = CommandLineRequest::BadOption;
            line.badOption = argument;
        }
    }
    return line;
}

QString usageText(const QString& program)
{
    const QString name = program.isEmpty() ? QStringLiteral("tavimo") : QFileInfo(program).fileName();
    return QStringLiteral("Usage: %1 [OPTIONS] [PATH | ADDRESS]...\n"
                          "\n"
                          "Plays the video file, playlist (.tvpl) or web address (http://, https://,\n"
                          "file://) given, or starts with an empty player. Several paths or addresses\n"
                          "are added to the playlist in order, and the first of them plays.\n"
                          "\n"
                          "  -h, --help     print this text and exit\n"
                          "  -V, --version  print the program's name and version and exit\n"
                          "  --record FILE  record the live stream that plays to FILE (FLV)\n"
                          "  --             end of the options: what follows is a path even when it\n"
                          "                 starts with \"-\"\n"
                          "\n"
                          "Settings, language files and the last playlist are kept in $TAVIMO_HOME\n"
                          "when it is set, else in the program's folder when it is writable, else in\n"
                          "~/.local/share/tavimo.\n")
        .arg(name);
}

QString versionText(const QString& version)
{
    return QStringLiteral("Tavimo Free FLV Player %1\n")
        .arg(version.isEmpty() ? QStringLiteral("unknown") : version);
}

QString licenceText()
{
    return QStringLiteral(
        "Copyright (C) 2026 Tavimo\n"
        "License GPL-3.0-or-later: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
        "This is free software: you are free to change and redistribute it.\n"
        "There is NO WARRANTY, to the extent permitted by law.\n");
}

QString badOptionText(const QString& program, const QString& option)
{
    const QString name = program.isEmpty() ? QStringLiteral("tavimo") : QFileInfo(program).fileName();
    // Both values go into one arg() call, which replaces the markers in a single pass. Chained
    // calls would scan the inserted name again, and a "%2" inside it would be taken for a marker.
    return QStringLiteral("%1: unknown option %2 (see %1 --help)\n").arg(name, option);
}

QString missingValueText(const QString& program, const QString& option)
{
    const QString name = program.isEmpty() ? QStringLiteral("tavimo") : QFileInfo(program).fileName();
    return QStringLiteral("%1: the option %2 needs a file (see %1 --help)\n").arg(name, option);
}

int handleInformationalOption(int argc, char* argv[], const QString& programPath)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const QString program = argc > 0 ? QString::fromLocal8Bit(argv[0]) : QString();
    const CommandLine line = parseCommandLine(arguments);
    QString text;
    switch (line.request) {
    case CommandLineRequest::Run:
        // -1 cannot be mistaken for an exit code, since the other paths return 0, 1 or 2.
        return -1;
    case CommandLineRequest::Help:
        text = usageText(program);
        break;
    case CommandLineRequest::Version:
        text = versionText(GetProgramVersion(programPath)) + licenceText();
        break;
    case CommandLineRequest::BadOption: {
        const QByteArray bytes = badOptionText(program, line.badOption).toLocal8Bit();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        return 2;
    }
    case CommandLineRequest::MissingValue: {
        const QByteArray bytes = missingValueText(program, line.badOption).toLocal8Bit();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        return 2;
    }
    }
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    // stdout is normally buffered, so a failed write, to a full disk for instance, may show only
    // at the flush; the exit code is then 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace tavimo
