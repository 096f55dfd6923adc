// tavimo-flv: checks FLV files, dumps what they hold, repairs them, copies them losslessly into
// MP4 or Matroska, joins them and cuts pieces out of them.
#include "FlvEdit.h"
#include "FlvFileReader.h"
#include "FlvReader.h"
#include "FlvRemux.h"
#include "FlvRepair.h"
#include "FlvScanner.h"
#include "FlvStreams.h"
#include "FlvTag.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}
#include <QCoreApplication>
#include <QDir>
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
    // The values rise with severity, which lets check keep the worst status over several files
    // with std::max. The other commands reuse Errors for a file that could not be written or
    // saved.
    Clean = 0,
    Warnings = 1,
    Errors = 2,
    Fatal = 3,
    // Stands outside the severity scale: it is returned straight from the argument checks, before
    // a file is touched, and never goes through the std::max in check.
    Usage = 4,
};

// Shared by usage(), which sends it to standard error after a mistake, and by --help, which sends
// it to standard output.
const char* const UsageText =
    "Usage:\n"
    "  tavimo-flv check [--json] [--level info|warning|error|fatal] FILE...\n"
    "      Reports the problems of each file, and each track of a multitrack file. Exit status:\n"
    "      0 none above info, 1 warnings, 2 errors, 3 fatal problems (not an FLV, unreadable),\n"
    "      4 wrong usage.\n"
    "  tavimo-flv dump FILE\n"
    "      Prints the onMetaData and what the scan found as JSON (with every track of a\n"
    "      multitrack file).\n"
    "  tavimo-flv fix IN OUT\n"
    "  tavimo-flv fix --in-place IN\n"
    "      Writes a repaired copy; in place, the original is kept as IN.bak (IN.1.bak,\n"
    "      IN.2.bak... when that exists). A symbolic link's target is repaired.\n"
    "  tavimo-flv remux [--overwrite] IN OUT\n"
    "  tavimo-flv remux --to mp4|mkv [--overwrite] FILE...\n"
    "      Copies the video and audio into MP4 (.mp4, .m4v) or Matroska (.mkv) without re-encoding,\n"
    "      timestamps repaired; with --to, beside each FILE. Codecs MP4 cannot hold go to Matroska.\n"
    "      An existing file is kept unless --overwrite. Exit status: 0 all saved, 2 any failed.\n"
    "  tavimo-flv join [--to flv|mp4|mkv] [--overwrite] PART... OUT\n"
    "      Joins the parts in the order given into one file on one continuous timeline, with a\n"
    "      fresh onMetaData and keyframe index: FLV, or MP4 or Matroska by OUT's name or --to.\n"
    "      Parts whose codecs cannot follow each other are refused.\n"
    "  tavimo-flv cut --from TIME --to TIME [--overwrite] IN OUT\n"
    "      Copies the piece from the keyframe at or before --from to --to (seconds, or M:SS.s,\n"
    "      H:MM:SS.s) into OUT (FLV, MP4 or Matroska by its name), and says where it starts.\n";

// Writes UTF-8 whatever the locale, and by byte count, so the text needs no terminator and is
// never read as a printf format.
void print(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

// Returns the exit status so that a command can leave with "return usage(...)". An empty reason
// prints the usage text alone, as when the program is started without arguments.
int usage(const QString& why)
{
    if (!why.isEmpty())
        print(stderr, QStringLiteral("tavimo-flv: %1\n").arg(why));
    std::fputs(UsageText, stderr);
    return Usage;
}

// Turns a scan's worst severity into an exit status. The separate flag is needed because a scan
// without problems has no severity to judge; notes alone still count as clean.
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
        // Leaves the switch for the return below it, which also gives every path a value: anything
        // that is not info, warning or error ends as Fatal.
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

// Used by both check --json and dump, so a change to these keys changes the output of both. The
// problems keep the scan's order and are not filtered by --level.
QJsonArray problemsJson(const FlvScan& scan)
{
    QJsonArray problems;
    // The offset goes out as a double, which holds whole numbers exactly up to 2^53, far beyond
    // real file sizes.
    for (const FlvProblem& problem : scan.problems)
        problems.append(QJsonObject{{QStringLiteral("offset"), double(problem.offset)},
                                    {QStringLiteral("severity"), flvSeverityName(problem.severity)},
                                    {QStringLiteral("kind"), problem.kind},
                                    {QStringLiteral("message"), problem.message}});
    return problems;
}

// Builds the main body of dump's report: what the scan measured under "actual", the declared
// values set against it under "comparison", then the problems and the raw metadata. dump itself
// adds the length and the tracks.
QJsonObject scanJson(const FlvScan& scan)
{
    // Two parallel arrays: entry i of both belongs to the same keyframe, so they must be filled
    // together. Times turn from milliseconds into seconds, so 1500 becomes 1.5, while positions
    // stay in bytes.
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
    // These keys exist only when there is video, so a reader can tell "no video" from a width or
    // rate of 0. The audio keys below follow the same rule.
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
    // One row for each compared key, with the declared and the measured value side by side; the
    // rows and their verdicts come ready from the scan.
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
    // The key is present either way: a default QJsonValue is null, so a file without metadata
    // shows "metadata": null instead of lacking the key.
    result.insert(QStringLiteral("metadata"), scan.metadata ? amf0ToJson(*scan.metadata) : QJsonValue());
    return result;
}

// Every track of a multitrack file as JSON, video then audio; empty for other files, whose one
// track of each kind the scan describes.
QJsonArray tracksJson(const FlvScan& scan)
{
    QJsonArray tracks;
    // Leaves before the probe below, which starts again from the path. Callers rely on the empty
    // array to leave out the "tracks" key or to print no track lines.
    if (!scan.isFlv || !scan.multitrack)
        return tracks;
    const FlvStreams streams = probeFlvStreams(scan.path);
    for (const FlvStreams::Video& video : streams.videoTracks) {
        QJsonObject track{{QStringLiteral("type"), QStringLiteral("video")},
                          {QStringLiteral("trackId"), video.trackId},
                          {QStringLiteral("codecid"), double(video.codec)},
                          {QStringLiteral("codec"), flvVideoCodecName(video.codec)},
                          {QStringLiteral("width"), video.details.width},
                          {QStringLiteral("height"), video.details.height}};
        // The frame rate is left out when it is not known, whereas width and height are written
        // even as 0; trackLine therefore tests the width before it prints a size.
        if (video.details.frameRate > 0)
            track.insert(QStringLiteral("framerate"), video.details.frameRate);
        tracks.append(track);
    }
    for (const FlvStreams::Audio& audio : streams.audioTracks)
        tracks.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("audio")},
                                  {QStringLiteral("trackId"), audio.trackId},
                                  {QStringLiteral("codecid"), double(audio.codec)},
                                  {QStringLiteral("codec"), flvAudioCodecName(audio.codec)},
                                  {QStringLiteral("samplerate"), audio.details.sampleRate},
                                  {QStringLiteral("channels"), audio.details.channels}});
    return tracks;
}

// One line of `check` per track: "video track 1: H.264, 320x240", "audio track 0: AAC, 44100 Hz,
// stereo"; what the track does not say is left out.
QString trackLine(const QJsonObject& track)
{
    // Starts with the codec, so the list is never empty and the joined text needs no special case
    // for a track that says nothing else.
    QStringList parts = {track[QStringLiteral("codec")].toString()};
    if (track[QStringLiteral("type")].toString() == QLatin1StringView("video")) {
        // The width decides for both numbers. A missing key also reads as 0 through toInt(), so it
        // is treated like an unknown size.
        if (track[QStringLiteral("width")].toInt() > 0)
            parts << QStringLiteral("%1x%2")
                         .arg(track[QStringLiteral("width")].toInt())
                         .arg(track[QStringLiteral("height")].toInt());
    } else {
        if (track[QStringLiteral("samplerate")].toInt() > 0)
            parts << QStringLiteral("%1 Hz").arg(track[QStringLiteral("samplerate")].toInt());
        const int channels = track[QStringLiteral("channels")].toInt();
        // One and two channels have names, other counts are written out: 6 gives "6 channels".
        // Zero means unknown and adds nothing.
        if (channels > 0)
            parts << (channels == 1   ? QStringLiteral("mono")
                      : channels == 2 ? QStringLiteral("stereo")
                                      : QStringLiteral("%1 channels").arg(channels));
    }
    return QStringLiteral("%1 track %2: %3")
        .arg(track[QStringLiteral("type")].toString())
        .arg(track[QStringLiteral("trackId")].toInt())
        .arg(parts.join(QStringLiteral(", ")));
}

// Takes the list by value because parsing consumes it. Options and files may be mixed in any
// order, and all arguments are read before the first scan, so a mistake late in the line stops the
// command before it prints a report.
int check(QStringList args)
{
    bool json = false;
    // The level only hides lines of the text report. The counts, the exit status and the JSON
    // output take in the problems below it too.
    FlvSeverity level = FlvSeverity::Warning;
    QStringList files;
    while (!args.isEmpty()) {
        const QString arg = args.takeFirst();
        if (arg == QLatin1StringView("--json")) {
            json = true;
        } else if (arg == QLatin1StringView("--level")) {
            // When --level is the last argument the name stays empty, which is not in the list
            // below, so a missing value gets the same message as a wrong one.
            const QString name = args.isEmpty() ? QString() : args.takeFirst();
            // The order must match the values of FlvSeverity, because the position found is cast
            // to the enum: "warning" is at index 1 and must be the enumerator with value 1.
            static const QStringList names = {QStringLiteral("info"), QStringLiteral("warning"),
                                              QStringLiteral("error"), QStringLiteral("fatal")};
            if (!names.contains(name))
                return usage(QStringLiteral("--level takes info, warning, error or fatal"));
            level = FlvSeverity(names.indexOf(name));
        } else if (arg.startsWith(QLatin1String("--"))) {
            // A file whose name starts with two dashes has to be given with a path, such as
            // ./--a.flv, or it is refused here.
            return usage(QStringLiteral("unknown option %1").arg(arg));
        } else {
            files.append(arg);
        }
    }
    if (files.isEmpty())
        return usage(QStringLiteral("check needs at least one file"));
    // Starts at the lowest status and can only rise, so one bad file among many decides the result
    // whatever its place in the list.
    int status = Clean;
    QJsonArray reports;
    for (const QString& file : files) {
        const FlvScan scan = scanFlvFile(file);
        // With a file that has warnings followed by one without problems this is max(0, 1) and
        // then max(1, 0), so the command ends with 1.
        status = std::max(status, exitFor(scan.worstSeverity(), !scan.problems.isEmpty()));
        // In JSON mode the reports are gathered and printed once after the loop, so the output is
        // a single document: an array, even for one file.
        if (json) {
            QJsonObject report{{QStringLiteral("file"), file},
                               {QStringLiteral("problems"), problemsJson(scan)},
                               {QStringLiteral("worst"), scan.problems.isEmpty()
                                                             ? QStringLiteral("none")
                                                             : flvSeverityName(scan.worstSeverity())}};
            if (const QJsonArray tracks = tracksJson(scan); !tracks.isEmpty())
                report.insert(QStringLiteral("tracks"), tracks);
            reports.append(report);
            continue;
        }
        int shown = 0;
        // Indexed by the severity's value, 0 for info up to 3 for fatal. A new severity would need
        // a larger array and a place in the summary line below.
        int counts[4] = {};
        for (const FlvProblem& problem : scan.problems) {
            // Counted before the level is looked at, so the summary line also tells of problems
            // that were not printed.
            ++counts[int(problem.severity)];
            if (problem.severity < level)
                continue;
            // The offset is in hexadecimal, padded to at least 8 digits: 13 prints as 0x0000000d.
            // Larger offsets simply get longer.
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
        // Finds the problem by its kind string, so this text must stay the same as the one the
        // scan gives it.
        const bool noIndex = std::any_of(scan.problems.begin(), scan.problems.end(), [](const FlvProblem& p) {
            return p.kind == QLatin1StringView("metadata.noKeyframeIndex");
        });
        // With --level info the loop above has already printed this problem with the others, so
        // the hint would only repeat it.
        if (noIndex && level > FlvSeverity::Info)
            print(stdout, QStringLiteral("%1: no keyframe index; tavimo-flv fix adds one\n").arg(file));
        // The array is empty unless the file is multitrack, so ordinary files end with the summary
        // or the hint above.
        for (const QJsonValue& track : tracksJson(scan))
            print(stdout, QStringLiteral("%1: %2\n").arg(file, trackLine(track.toObject())));
    }
    if (json)
        print(stdout, QString::fromUtf8(QJsonDocument(reports).toJson(QJsonDocument::Indented)));
    return status;
}

// The length a player shows: onMetaData's duration when it gives one above 0, else the file's own
// (the last tag's timestamp, read from the end), in seconds; -1 when neither says.
std::pair<double, QString> playerLength(const FlvScan& scan)
{
    // Null both when there is no metadata at all and when it lacks a duration; the test below
    // handles the two alike.
    const Amf0Value* declared = scan.metadata ? scan.metadata->member(u"duration") : nullptr;
    // A zero or negative duration, or one that is not a number, is passed over so that the file's
    // own timestamps can answer instead.
    if (declared && declared->isNumber() && declared->number > 0)
        return {declared->number, QStringLiteral("metadata")};
    FlvFileReader file(scan.path, 64 * 1024);
    // The tail is read only if the file opened; otherwise the optional is empty and the function
    // falls through to "none". The length comes in milliseconds, so 83500 becomes 83.5.
    if (const auto length = file.isOpen() ? flvLengthFromTail(file) : std::nullopt)
        return {double(*length) / 1000.0, QStringLiteral("file")};
    return {-1, QStringLiteral("none")};
}

// Prints the report even when the file is not an FLV, so its problems can still be read from the
// JSON; only the exit status then says Fatal.
int dump(const QStringList& args)
{
    if (args.size() != 1)
        return usage(QStringLiteral("dump takes one file"));
    const FlvScan scan = scanFlvFile(args.first());
    QJsonObject report = scanJson(scan);
    // Length and tracks are added only for a real FLV, so the keys "length" and "lengthSource" are
    // absent for anything else.
    if (scan.isFlv) {
        const auto [length, source] = playerLength(scan);
        report.insert(QStringLiteral("length"), length);
        report.insert(QStringLiteral("lengthSource"), source);
        if (const QJsonArray tracks = tracksJson(scan); !tracks.isEmpty())
            report.insert(QStringLiteral("tracks"), tracks);
    }
    print(stdout, QString::fromUtf8(QJsonDocument(report).toJson(QJsonDocument::Indented)));
    return scan.isFlv ? Clean : Fatal;
}

// Scans first and repairs from that scan, so the file should not change between the two steps. The
// changes made go to standard output, one a line, and failures to standard error.
int fix(QStringList args)
{
    // Taking the flag out wherever it stands leaves only file names, which lets the count below be
    // checked simply. Giving it twice does no harm.
    const bool inPlace = args.removeAll(QStringLiteral("--in-place")) > 0;
    // The expected number of files depends on the mode: one in place, two otherwise. args.at(1)
    // further down relies on this check.
    if (inPlace ? args.size() != 1 : args.size() != 2)
        return usage(inPlace ? QStringLiteral("fix --in-place takes one file")
                             : QStringLiteral("fix takes an input and an output file"));
    const QString in = args.at(0);
    const FlvScan scan = scanFlvFile(in);
    // Both repair functions work from the scan, so a file that was not read to its end is turned
    // away here, before anything is written.
    if (!scan.isFlv || !scan.complete) {
        for (const FlvProblem& problem : scan.problems)
            if (problem.severity == FlvSeverity::Fatal)
                print(stderr, QStringLiteral("%1: %2\n").arg(in, problem.message));
        return Fatal;
    }
    FlvRepairOptions options;
    // TAVIMO_VERSION has to be a string literal, since QStringLiteral builds its text at compile
    // time.
    options.creator = QStringLiteral("Tavimo Free FLV Player %1").arg(QStringLiteral(TAVIMO_VERSION));
    const FlvRepairResult result =
        inPlace ? repairFlvFileInPlace(scan, options) : repairFlvFile(scan, args.at(1), options);
    if (!result.ok) {
        print(stderr, QStringLiteral("%1: %2\n").arg(in, result.error));
        return Errors;
    }
    for (const FlvRepairChange& change : result.changes)
        print(stdout, change.text() + u'\n');
    return Clean;
}

// Set by the signal handler and read through the cancel pointers handed to the remuxer and the
// editor, and by the loop in remux. Nothing sets it back to false, so one interrupt also stops the
// files still waiting.
std::atomic<bool> interrupted{false};

// Only raises the flag, because little else is allowed inside a signal handler. Once it is
// installed, Ctrl+C no longer ends the process by itself; the running work has to notice the flag
// and return.
void onInterrupt(int)
{
    interrupted = true;
}

// One file: a line on standard output saying what became of it, the notes on standard error,
// progress there too when it is a terminal.
bool remuxOne(const QString& in, const QString& out, bool overwrite)
{
    // The output name alone chooses the container; an empty format means its suffix is not one of
    // those the remuxer writes.
    FlvRemuxOptions options = flvSaveOptions(out);
    if (options.format.isEmpty()) {
        print(stdout, QStringLiteral("%1: failed: %2 is not .mp4, .m4v, .mov or .mkv\n").arg(in, out));
        return false;
    }
    options.overwrite = overwrite;
    options.cancel = &interrupted;
    // Progress rewrites its own line with a carriage return, which would only fill a log or a pipe
    // with clutter.
    const bool terminal = isatty(STDERR_FILENO);
    // Starts at a value no percentage has, so the first call prints even when it stands at 0%.
    int shown = -1;
    // Captures by reference, which holds because the lambda is used by the remuxFlv call below
    // while "shown" and "in" are still alive. It must not be kept beyond this function.
    if (terminal)
        options.progress = [&](qint64 done, qint64 total) {
            // An unknown or zero total counts as finished, which also avoids dividing by zero. The
            // division rounds down: 2 of 3 gives 66.
            const int percent = total > 0 ? int(done * 100 / total) : 100;
            // Many calls fall within the same percent; printing only on a change keeps the
            // terminal from being flooded.
            if (percent != shown) {
                shown = percent;
                print(stderr, QStringLiteral("\r%1: %2%").arg(in).arg(percent));
            }
        };
    const FlvRemuxResult result = remuxFlv(in, out, options);
    // Returns to the start of the line and erases it, so that the result line does not land on the
    // rest of the progress text.
    if (terminal)
        print(stderr, QStringLiteral("\r\033[K"));
    // Looked at before "ok" so that an existing output is told as skipped and not as failed. It
    // still returns false, so the command ends with Errors.
    if (result.exists) {
        print(stdout,
              QStringLiteral("%1: skipped: %2 exists (--overwrite replaces it)\n").arg(in, result.outPath));
        return false;
    }
    if (!result.ok) {
        print(stdout, QStringLiteral("%1: %2: %3\n")
                          .arg(in, result.cancelled ? QStringLiteral("cancelled") : QStringLiteral("failed"),
                               result.error));
        return false;
    }
    // Only the streams that were written are named, so a file without video lists its audio codec
    // alone, with no stray comma.
    QStringList streams;
    for (const QString& codec : {result.video, result.audio})
        if (!codec.isEmpty())
            streams << codec;
    print(stdout, QStringLiteral("%1: saved as %2 (%3, %4 s)\n")
                      .arg(in, result.outPath, streams.join(QStringLiteral(", ")))
                      .arg(result.duration, 0, 'f', 1));
    for (const QString& note : result.notes)
        print(stderr, QStringLiteral("%1: %2\n").arg(in, note));
    return true;
}

// Has two forms: one input and one output, or --to with any number of inputs, whose output names
// are made here. Both end in remuxOne for each file.
int remux(QStringList args)
{
    const bool overwrite = args.removeAll(QStringLiteral("--overwrite")) > 0;
    QString to;
    // Finds the first --to only. A second one is left in the list and is refused below as an
    // unknown option.
    const qsizetype toAt = args.indexOf(QStringLiteral("--to"));
    if (toAt >= 0) {
        if (toAt + 1 >= args.size())
            return usage(QStringLiteral("--to takes mp4 or mkv"));
        // Lower case because the value also becomes the suffix of the new files: --to MP4 writes
        // .mp4.
        to = args.at(toAt + 1).toLower();
        args.remove(toAt, 2);
        if (to != QLatin1StringView("mp4") && to != QLatin1StringView("mkv") &&
            to != QLatin1StringView("m4v") && to != QLatin1StringView("mov"))
            return usage(QStringLiteral("--to takes mp4 or mkv"));
    }
    // The known options have been taken out by now, so whatever still starts with two dashes is a
    // mistake and not a file.
    for (const QString& arg : args)
        if (arg.startsWith(QLatin1String("--")))
            return usage(QStringLiteral("unknown option %1").arg(arg));
    if (to.isEmpty() ? args.size() != 2 : args.isEmpty())
        return usage(to.isEmpty()
                         ? QStringLiteral("remux takes an input and an output file, or --to and files")
                         : QStringLiteral("remux --to needs at least one file"));
    // libavformat's notes on what it does are noise here; its errors come back in the result.
    av_log_set_level(AV_LOG_FATAL);
    // Installed once the arguments are in order and before the first file is started, so an
    // interrupt during the copying arrives as a cancel and the outcome can still be reported.
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    if (to.isEmpty())
        return remuxOne(args.at(0), args.at(1), overwrite) ? Clean : Errors;
    bool allSaved = true;
    for (const QString& in : args) {
        // Keeps an interrupt that came during one file from starting the next; the files left over
        // get no line of their own.
        if (interrupted)
            break;
        const QFileInfo file(in);
        // completeBaseName drops only the last suffix: with --to mp4, clips/a.b.flv becomes
        // clips/a.b.mp4, in the same folder. cleanPath removes the leading "./" that a bare file
        // name would otherwise get.
        const QString out = QDir::cleanPath(file.dir().filePath(file.completeBaseName() + u'.' + to));
        // remuxOne stands on the left of && so that it runs for each file; the other way round,
        // the first failure would skip all the files after it.
        allSaved = remuxOne(in, out, overwrite) && allSaved;
    }
    // The interrupt is tested again because files that were never started leave allSaved
    // untouched, and they must not count as saved.
    return allSaved && !interrupted ? Clean : Errors;
}

// The container a join or cut writes by the name of its output, or `to`: "flv", or the remuxer's
// options for the others; false for a name it does not know.
bool editTarget(QString& out, const QString& to, bool& flv, FlvRemuxOptions& remuxOptions)
{
    // The suffix is added, not replaced: "show.flv" with "mp4" becomes "show.flv.mp4", while
    // "show.MP4" already fits and stays. "out" is the caller's variable, so later messages name
    // the file really meant.
    if (!to.isEmpty() && QFileInfo(out).suffix().toLower() != to)
        out += u'.' + to;
    flv = QFileInfo(out).suffix().toLower() == QLatin1StringView("flv");
    if (flv)
        return true;
    // Filled only for a container other than FLV; with FLV the caller's options stay at their
    // defaults and editOptions does not use them.
    remuxOptions = flvSaveOptions(out);
    return !remuxOptions.format.isEmpty();
}

// Gathers what join and cut have in common. "name" is only the label in front of the progress
// percentage.
FlvEditOptions editOptions(bool flv, const FlvRemuxOptions& remuxOptions, bool overwrite, const QString& name)
{
    FlvEditOptions options;
    options.creator = QStringLiteral("Tavimo Free FLV Player %1").arg(QStringLiteral(TAVIMO_VERSION));
    options.overwrite = overwrite;
    options.cancel = &interrupted;
    // Set only when the output is not FLV. It lets the editor hand an FLV it has written to the
    // remuxer. The options are captured by value, so the function object does not depend on the
    // caller's variable.
    if (!flv)
        options.convert = [remuxOptions](const QString& flvPath, const QString& outPath, bool replace,
                                         const std::atomic<bool>* cancel,
                                         const std::function<void(qint64, qint64)>& progress) {
            // Works on a copy, so each call starts from the options chosen by the output name, and
            // takes overwrite, cancel and progress from the editor for that call.
            FlvRemuxOptions copy = remuxOptions;
            copy.overwrite = replace;
            copy.cancel = cancel;
            copy.progress = progress;
            const FlvRemuxResult remuxed = remuxFlv(flvPath, outPath, copy);
            // Carries the remuxer's outcome over field by field, so that reportEdit can tell
            // cancelled, existing and failed apart for a converted output as well.
            FlvEditConversion converted;
            converted.ok = remuxed.ok;
            converted.cancelled = remuxed.cancelled;
            converted.exists = remuxed.exists;
            converted.error = remuxed.error;
            converted.outPath = remuxed.outPath;
            converted.notes = remuxed.notes;
            return converted;
        };
    if (isatty(STDERR_FILENO))
        options.progress = [name, shown = -1](qint64 done, qint64 total) mutable {
            const int percent = total > 0 ? int(done * 100 / total) : 100;
            if (percent != shown) {
                shown = percent;
                print(stderr, QStringLiteral("\r%1: %2%").arg(name).arg(percent));
            }
        };
    return options;
}

// What became of a join or cut: false, with the reason said, when nothing was written.
bool reportEdit(const QString& out, const FlvEditResult& result)
{
    // Erases what is left of the progress line before anything else is said, on success and on
    // failure alike.
    if (isatty(STDERR_FILENO))
        print(stderr, QStringLiteral("\r\033[K"));
    // Comes before the test of "ok" so that an existing file is told as skipped. The result may
    // carry no path, and then the name that was asked for is shown.
    if (result.exists) {
        print(stdout, QStringLiteral("%1: skipped: it exists (--overwrite replaces it)\n")
                          .arg(result.outPath.isEmpty() ? out : result.outPath));
        return false;
    }
    if (!result.ok) {
        print(stdout, QStringLiteral("%1: %2: %3\n")
                          .arg(out, result.cancelled ? QStringLiteral("cancelled") : QStringLiteral("failed"),
                               result.error));
        return false;
    }
    // Notes from the editing and from the conversion come in different types, hence two loops.
    // They go to standard error so that standard output keeps the result alone.
    for (const FlvRepairChange& note : result.notes)
        print(stderr, QStringLiteral("%1: %2\n").arg(result.outPath, note.text()));
    for (const QString& note : result.conversionNotes)
        print(stderr, QStringLiteral("%1: %2\n").arg(result.outPath, note));
    return true;
}

// "83.5", "1:23.5", "0:01:23.5" in milliseconds; -1 when it is none of these.
qint64 parseTime(const QString& text)
{
    // Splitting never gives an empty list: an empty text gives one empty field, which then fails
    // to parse as a number.
    const QStringList fields = text.split(u':');
    if (fields.isEmpty() || fields.size() > 3)
        return -1;
    double seconds = 0;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        bool ok = false;
        const double value = fields[i].toDouble(&ok);
        // Only the first field may reach 60, so "90:00" is an hour and a half, but "1:75" is
        // refused. An empty field, as in "1::5", fails as well.
        if (!ok || value < 0 || (i > 0 && value >= 60))
            return -1;
        // Each further field moves the sum up by a factor of 60: "1:01:23.5" goes 1, then 61, then
        // 3683.5 seconds, which returns 3683500.
        seconds = seconds * 60 + value;
    }
    // Adding a half before the cast rounds to the nearest millisecond; a plain cast would turn a
    // product just below a whole number into the millisecond before it.
    return qint64(seconds * 1000 + 0.5);
}

// Takes "--name VALUE" out of `args`; false when the name is there without a value.
bool takeOption(QStringList& args, const QString& name, QString& value)
{
    // An option that is not there is no error: "value" keeps what the caller put in it, so callers
    // test for empty when they need it.
    const qsizetype at = args.indexOf(name);
    if (at < 0)
        return true;
    if (at + 1 >= args.size())
        return false;
    value = args.at(at + 1);
    // Removes the name and its value together, so that the value is not later counted as a file.
    args.remove(at, 2);
    return true;
}

// The last file name is the output and those before it are the parts, in playing order. Arguments
// are settled before the signal handlers go in and the editor starts.
int join(QStringList args)
{
    const bool overwrite = args.removeAll(QStringLiteral("--overwrite")) > 0;
    QString to;
    if (!takeOption(args, QStringLiteral("--to"), to))
        return usage(QStringLiteral("--to takes flv, mp4 or mkv"));
    // Lower case so that it matches both the list below and the lower-cased suffix editTarget
    // compares it with.
    to = to.toLower();
    if (!to.isEmpty() && to != QLatin1StringView("flv") && to != QLatin1StringView("mp4") &&
        to != QLatin1StringView("mkv"))
        return usage(QStringLiteral("--to takes flv, mp4 or mkv"));
    for (const QString& arg : args)
        if (arg.startsWith(QLatin1String("--")))
            return usage(QStringLiteral("unknown option %1").arg(arg));
    // Two parts and the output make three, which also guarantees that takeLast below leaves at
    // least two parts.
    if (args.size() < 3)
        return usage(QStringLiteral("join takes at least two parts and an output file"));
    // Not const, because editTarget may add a suffix to it; the editor, the progress label and the
    // messages then all use the completed name.
    QString out = args.takeLast();
    bool flv = false;
    FlvRemuxOptions remuxOptions;
    if (!editTarget(out, to, flv, remuxOptions)) {
        print(stdout, QStringLiteral("%1: failed: it is not .flv, .mp4, .m4v, .mov or .mkv\n").arg(out));
        return Errors;
    }
    av_log_set_level(AV_LOG_FATAL);
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    const FlvEditResult result = joinFlvFiles(args, out, editOptions(flv, remuxOptions, overwrite, out));
    if (!reportEdit(out, result))
        return Errors;
    print(stdout, QStringLiteral("%1: joined %2 parts, %3 s\n")
                      .arg(result.outPath)
                      .arg(args.size())
                      .arg(result.durationMs / 1000.0, 0, 'f', 3));
    // Lists where each part begins in the joined file. The second bound keeps the loop inside
    // partStartsMs should it hold fewer entries than there are parts.
    for (qsizetype i = 0; i < args.size() && i < result.partStartsMs.size(); ++i)
        print(stdout,
              QStringLiteral("  %1 at %2 s\n").arg(args[i]).arg(result.partStartsMs[i] / 1000.0, 0, 'f', 3));
    return Clean;
}

// Here --to is a time and not a container as in join and remux, so the output format can come only
// from the name of the output file.
int cut(QStringList args)
{
    const bool overwrite = args.removeAll(QStringLiteral("--overwrite")) > 0;
    QString from, to;
    // Both ends are required. takeOption reports a name without a value, and the empty tests catch
    // an option that was not given at all.
    if (!takeOption(args, QStringLiteral("--from"), from) || !takeOption(args, QStringLiteral("--to"), to) ||
        from.isEmpty() || to.isEmpty())
        return usage(QStringLiteral("cut takes --from TIME and --to TIME"));
    const qint64 fromMs = parseTime(from);
    const qint64 toMs = parseTime(to);
    // Only -1 means unreadable; 0 is a valid time, so --from 0 starts at the beginning.
    if (fromMs < 0 || toMs < 0)
        return usage(QStringLiteral("a time is seconds, M:SS.s or H:MM:SS.s"));
    for (const QString& arg : args)
        if (arg.startsWith(QLatin1String("--")))
            return usage(QStringLiteral("unknown option %1").arg(arg));
    if (args.size() != 2)
        return usage(QStringLiteral("cut takes an input and an output file"));
    QString out = args.at(1);
    bool flv = false;
    FlvRemuxOptions remuxOptions;
    // The empty second argument leaves the name as it is, so it must already end in a suffix that
    // is known.
    if (!editTarget(out, QString(), flv, remuxOptions)) {
        print(stdout, QStringLiteral("%1: failed: it is not .flv, .mp4, .m4v, .mov or .mkv\n").arg(out));
        return Errors;
    }
    av_log_set_level(AV_LOG_FATAL);
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    // Both times are passed in milliseconds; where the piece really starts and ends comes back in
    // the result.
    const FlvEditResult result =
        cutFlvFile(args.at(0), fromMs, toMs, out, editOptions(flv, remuxOptions, overwrite, out));
    if (!reportEdit(out, result))
        return Errors;
    // The start is shown beside the time asked for because the piece has to begin on a keyframe,
    // which may lie earlier.
    print(stdout, QStringLiteral("%1: starts at %2 s (asked %3 s), ends at %4 s, %5 s long\n")
                      .arg(result.outPath)
                      .arg(result.startMs / 1000.0, 0, 'f', 3)
                      .arg(fromMs / 1000.0, 0, 'f', 3)
                      .arg(result.endMs / 1000.0, 0, 'f', 3)
                      .arg(result.durationMs / 1000.0, 0, 'f', 3));
    return Clean;
}

} // namespace

// Picks the command by the first argument and returns its status as the program's own. Options
// belong after the command, since anything else in first place is taken for a command name.
int main(int argc, char* argv[])
{
    // A file-size limit (ulimit -f) would end the process by SIGXFSZ in the middle of a write, with
    // its temporary file left behind; ignored, the write fails with EFBIG, which fix and remux
    // report ("the file size limit was reached") and clean up after, with exit status 2.
    std::signal(SIGXFSZ, SIG_IGN);
    // Needed for arguments(), which gives the command line as QStrings; no event loop is started,
    // as the commands run straight through.
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage(QString());
    // Leaves in "args" only what belongs to the command, which is what each command's own count of
    // files relies on.
    const QString command = args.takeFirst();
    if (command == QLatin1StringView("--version") || command == QLatin1StringView("-V")) {
        // TAVIMO_VERSION is joined to its neighbours at compile time, so it has to be defined as a
        // quoted string.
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
    if (command == QLatin1StringView("remux"))
        return remux(args);
    if (command == QLatin1StringView("join"))
        return join(args);
    if (command == QLatin1StringView("cut"))
        return cut(args);
    // Help that was asked for is a success: it goes to standard output with status 0, whereas
    // usage() writes the same text to standard error with status 4.
    if (command == QLatin1StringView("--help") || command == QLatin1StringView("-h")) {
        std::fputs(UsageText, stdout);
        return Clean;
    }
    return usage(QStringLiteral("unknown command %1").arg(command));
}
