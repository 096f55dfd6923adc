#include "CommandLine.h"

#include "ProgramVersion.h"

#include <cstdio>
#include <QFileInfo>

namespace tavimo {

CommandLineRequest parseCommandLine(const QStringList& arguments)
{
    if (arguments.isEmpty())
        return CommandLineRequest::Run;
    const QString& first = arguments.first();
    if (first == QLatin1String("--help"))
        return CommandLineRequest::Help;
    if (first == QLatin1String("--version"))
        return CommandLineRequest::Version;
    return CommandLineRequest::Run;
}

QString usageText(const QString& program)
{
    const QString name = program.isEmpty() ? QStringLiteral("tavimo") : QFileInfo(program).fileName();
    return QStringLiteral("Usage: %1 [PATH | ADDRESS]\n"
                          "       %1 --help | --version\n"
                          "\n"
                          "Plays the video file, playlist (.tvpl) or web address given, or starts\n"
                          "with an empty player.\n"
                          "\n"
                          "  --help     print this text and exit\n"
                          "  --version  print the program's name and version and exit\n"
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

int handleInformationalOption(int argc, char* argv[], const QString& programPath)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QString text;
    switch (parseCommandLine(arguments)) {
    case CommandLineRequest::Run:
        return -1;
    case CommandLineRequest::Help:
        text = usageText(argc > 0 ? QString::fromLocal8Bit(argv[0]) : QString());
        break;
    case CommandLineRequest::Version:
        text = versionText(GetProgramVersion(programPath));
        break;
    }
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace tavimo
