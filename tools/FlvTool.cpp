// tavimo-flv: checks FLV files, dumps what they hold, and repairs them.
#include "FlvRepair.h"
#include "FlvScanner.h"
#include "FlvTag.h"

#include <algorithm>
#include <cstdio>
#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

using namespace tavimo;

namespace {

// Exit statuses: the worst severity found, or a usage mistake.
enum Exit
{
    Clean = 0,
    Warnings = 1,
    Errors = 2,
    Fatal = 3,
    Usage = 4,
};

const char* const UsageText =
    "Usage:\n"
    "  tavimo-flv check [--json] [--level info|warning|error|fatal] FILE...\n"
    "      Reports the problems of each file. Exit status: 0 none above info, 1 warnings,\n"
    "      2 errors, 3 fatal problems (not an FLV, unreadable), 4 wrong usage.\n"
    "  tavimo-flv dump FILE\n"
    "      Prints the onMetaData and what the scan found as JSON.\n"
    "  tavimo-flv fix IN OUT\n"
    "  tavimo-flv fix --in-place IN\n"
    "      Writes a repaired copy; in place, the original is kept as IN.bak.\n";

void print(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

int usage(const QString& why)
{
    if (!why.isEmpty())
        print(stderr, QStringLiteral("tavimo-flv: %1\n").arg(why));
    std::fputs(UsageText, stderr);
    return Usage;
}

int exitFor(FlvSeverity severity, bool anyProblem)
{
    if (!anyProblem)
        return Clean;
    switch (severity) {
    case FlvSeverity::Info:
        return Clean;
    case FlvSeverity::Warning:
        return Warnings;
    case FlvSeverity::Error:
        return Errors;
    case FlvSeverity::Fatal:
        break;
    }
    return Fatal;
}

QString statusName(FlvComparison::Status status)
{
    switch (status) {
    case FlvComparison::Status::Agrees:
        return QStringLiteral("agrees");
    case FlvComparison::Status::Differs:
        return QStringLiteral("differs");
    case FlvComparison::Status::Missing:
        break;
    }
    return QStringLiteral("missing");
}

QJsonArray problemsJson(const FlvScan& scan)
{
    QJsonArray problems;
    for (const FlvProblem& problem : scan.problems)
        problems.append(QJsonObject{{QStringLiteral("offset"), double(problem.offset)},
                                    {QStringLiteral("severity"), flvSeverityName(problem.severity)},
                                    {QStringLiteral("kind"), problem.kind},
                                    {QStringLiteral("message"), problem.message}});
    return problems;
}

QJsonObject scanJson(const FlvScan& scan)
{
    QJsonArray times;
    QJsonArray positions;
    for (const FlvKeyframe& keyframe : scan.keyframes) {
        times.append(double(keyframe.timestamp) / 1000.0);
        positions.append(double(keyframe.position));
    }
    QJsonObject actual{
        {QStringLiteral("filesize"), double(scan.fileSize)},
        {QStringLiteral("version"), scan.version},
        {QStringLiteral("headerHasVideo"), scan.headerVideo},
        {QStringLiteral("headerHasAudio"), scan.headerAudio},
        {QStringLiteral("hasVideo"), scan.hasVideo()},
        {QStringLiteral("hasAudio"), scan.hasAudio()},
        {QStringLiteral("duration"), scan.duration()},
        {QStringLiteral("firsttimestamp"), double(scan.firstTimestamp) / 1000.0},
        {QStringLiteral("lasttimestamp"), double(scan.lastTimestamp) / 1000.0},
        {QStringLiteral("lastkeyframetimestamp"), double(scan.lastKeyframeTimestamp) / 1000.0},
        {QStringLiteral("canSeekToEnd"), scan.canSeekToEnd()},
        {QStringLiteral("videotags"), double(scan.videoTags)},
        {QStringLiteral("audiotags"), double(scan.audioTags)},
        {QStringLiteral("scripttags"), double(scan.scriptTags)},
        {QStringLiteral("videosize"), double(scan.videoSize)},
        {QStringLiteral("audiosize"), double(scan.audioSize)},
        {QStringLiteral("datasize"), double(scan.dataSize)},
        {QStringLiteral("keyframes"),
         QJsonObject{{QStringLiteral("times"), times}, {QStringLiteral("filepositions"), positions}}},
        {QStringLiteral("complete"), scan.complete},
        {QStringLiteral("enhanced"), scan.enhanced},
        {QStringLiteral("multitrack"), scan.multitrack},
    };
    if (scan.hasVideo()) {
        actual.insert(QStringLiteral("videocodecid"), double(scan.videoCodec));
        actual.insert(QStringLiteral("videocodec"), flvVideoCodecName(quint32(scan.videoCodec)));
        actual.insert(QStringLiteral("width"), scan.width);
        actual.insert(QStringLiteral("height"), scan.height);
        actual.insert(QStringLiteral("framerate"), scan.frameRate());
        actual.insert(QStringLiteral("videodatarate"), scan.videoDataRate());
    }
    if (scan.hasAudio()) {
        actual.insert(QStringLiteral("audiocodecid"), double(scan.audioFormat));
        actual.insert(QStringLiteral("audiocodec"), flvAudioCodecName(quint32(scan.audioFormat)));
        actual.insert(QStringLiteral("audiochannels"), scan.audioChannels);
        actual.insert(QStringLiteral("audiosamplerate"), scan.audioRate);
        actual.insert(QStringLiteral("audiosamplesize"), scan.audioSampleSize);
        actual.insert(QStringLiteral("stereo"), scan.stereo);
        actual.insert(QStringLiteral("audiodatarate"), scan.audioDataRate());
    }
    QJsonArray comparison;
    for (const FlvComparison& row : scan.comparison)
        comparison.append(QJsonObject{{QStringLiteral("key"), row.key},
                                      {QStringLiteral("declared"), row.declared},
                                      {QStringLiteral("actual"), row.actual},
                                      {QStringLiteral("status"), statusName(row.status)}});
    QJsonObject result{{QStringLiteral("file"), scan.path},
                       {QStringLiteral("isFlv"), scan.isFlv},
                       {QStringLiteral("actual"), actual},
                       {QStringLiteral("comparison"), comparison},
                       {QStringLiteral("problems"), problemsJson(scan)},
                       {QStringLiteral("worst"), scan.problems.isEmpty()
                                                     ? QStringLiteral("none")
                                                     : flvSeverityName(scan.worstSeverity())}};
    result.insert(QStringLiteral("metadata"), scan.metadata ? amf0ToJson(*scan.metadata) : QJsonValue());
    return result;
}

int check(QStringList args)
{
    bool json = false;
    FlvSeverity level = FlvSeverity::Warning;
    QStringList files;
    while (!args.isEmpty()) {
        const QString arg = args.takeFirst();
        if (arg == QLatin1StringView("--json")) {
            json = true;
        } else if (arg == QLatin1StringView("--level")) {
            const QString name = args.isEmpty() ? QString() : args.takeFirst();
            static const QStringList names = {QStringLiteral("info"), QStringLiteral("warning"),
                                              QStringLiteral("error"), QStringLiteral("fatal")};
            if (!names.contains(name))
                return usage(QStringLiteral("--level takes info, warning, error or fatal"));
            level = FlvSeverity(names.indexOf(name));
        } else if (arg.startsWith(QLatin1String("--"))) {
            return usage(QStringLiteral("unknown option %1").arg(arg));
        } else {
            files.append(arg);
        }
    }
    if (files.isEmpty())
        return usage(QStringLiteral("check needs at least one file"));
    int status = Clean;
    QJsonArray reports;
    for (const QString& file : files) {
        const FlvScan scan = scanFlvFile(file);
        status = std::max(status, exitFor(scan.worstSeverity(), !scan.problems.isEmpty()));
        if (json) {
            QJsonObject report{{QStringLiteral("file"), file},
                               {QStringLiteral("problems"), problemsJson(scan)},
                               {QStringLiteral("worst"), scan.problems.isEmpty()
                                                             ? QStringLiteral("none")
                                                             : flvSeverityName(scan.worstSeverity())}};
            reports.append(report);
            continue;
        }
        int shown = 0;
        int counts[4] = {};
        for (const FlvProblem& problem : scan.problems) {
            ++counts[int(problem.severity)];
            if (problem.severity < level)
                continue;
            print(stdout, QStringLiteral("%1: 0x%2: %3 %4: %5\n")
                              .arg(file)
                              .arg(problem.offset, 8, 16, QLatin1Char('0'))
                              .arg(flvSeverityName(problem.severity), problem.kind, problem.message));
            ++shown;
        }
        print(stdout, QStringLiteral("%1: fatal %2, errors %3, warnings %4, notes %5\n")
                          .arg(file)
                          .arg(counts[3])
                          .arg(counts[2])
                          .arg(counts[1])
                          .arg(counts[0]));
        const bool noIndex = std::any_of(scan.problems.begin(), scan.problems.end(), [](const FlvProblem& p) {
            return p.kind == QLatin1StringView("metadata.noKeyframeIndex");
        });
        if (noIndex && level > FlvSeverity::Info)
            print(stdout, QStringLiteral("%1: no keyframe index; tavimo-flv fix adds one\n").arg(file));
    }
    if (json)
        print(stdout, QString::fromUtf8(QJsonDocument(reports).toJson(QJsonDocument::Indented)));
    return status;
}

int dump(const QStringList& args)
{
    if (args.size() != 1)
        return usage(QStringLiteral("dump takes one file"));
    const FlvScan scan = scanFlvFile(args.first());
    print(stdout, QString::fromUtf8(QJsonDocument(scanJson(scan)).toJson(QJsonDocument::Indented)));
    return scan.isFlv ? Clean : Fatal;
}

int fix(QStringList args)
{
    const bool inPlace = args.removeAll(QStringLiteral("--in-place")) > 0;
    if (inPlace ? args.size() != 1 : args.size() != 2)
        return usage(inPlace ? QStringLiteral("fix --in-place takes one file")
                             : QStringLiteral("fix takes an input and an output file"));
    const QString in = args.at(0);
    const FlvScan scan = scanFlvFile(in);
    if (!scan.isFlv || !scan.complete) {
        for (const FlvProblem& problem : scan.problems)
            if (problem.severity == FlvSeverity::Fatal)
                print(stderr, QStringLiteral("%1: %2\n").arg(in, problem.message));
        return Fatal;
    }
    FlvRepairOptions options;
    options.creator = QStringLiteral("Tavimo Free FLV Player %1").arg(QStringLiteral(TAVIMO_VERSION));
    const FlvRepairResult result = inPlace ? repairFlvFileInPlace(scan, flvBackupPath(in), options)
                                           : repairFlvFile(scan, args.at(1), options);
    if (!result.ok) {
        print(stderr, QStringLiteral("%1: %2\n").arg(in, result.error));
        return Errors;
    }
    for (const FlvRepairChange& change : result.changes)
        print(stdout, change.text() + u'\n');
    return Clean;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage(QString());
    const QString command = args.takeFirst();
    if (command == QLatin1StringView("--version") || command == QLatin1StringView("-V")) {
        std::fputs(
            "tavimo-flv (Tavimo Free FLV Player) " TAVIMO_VERSION "\n"
            "Copyright (C) 2026 Tavimo\n"
            "License GPL-3.0-or-later: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
            "This is free software: you are free to change and redistribute it.\n"
            "There is NO WARRANTY, to the extent permitted by law.\n",
            stdout);
        return Clean;
    }
    if (command == QLatin1StringView("check"))
        return check(args);
    if (command == QLatin1StringView("dump"))
        return dump(args);
    if (command == QLatin1StringView("fix"))
        return fix(args);
    if (command == QLatin1StringView("--help") || command == QLatin1StringView("-h")) {
        std::fputs(UsageText, stdout);
        return Clean;
    }
    return usage(QStringLiteral("unknown command %1").arg(command));
}
