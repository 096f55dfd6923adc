// What a live recording costs: the tags of an FLV pushed through the recorder's writer as the
// network reader hands them over (whole tags, one write each, synced to the disk once a second) and
// the finish that gives it its index, against ffmpeg copying the same FLV's packets into an FLV
// (`ffmpeg -i IN -c copy -f flv OUT`, a recorder that keeps its muxer's buffer), in the same run.
//   build/bench/bench_record [SIZE_MB]
// Makes a file of about SIZE_MB megabytes (default 300) in /tmp by repeating an ffmpeg clip's tags,
// reads it once to warm the cache, then prints the best of three runs of each, in MB/s and as ratios.
#include "FlvLiveWriter.h"
#include "FlvReader.h"
#include "FlvRepair.h"
#include "FlvScanner.h"
#include "RepeatedFlv.h"

#include <algorithm>
#include <cstdio>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace tavimo;

namespace {

// Reads `in` in network-sized pieces through the push parser into the writer; milliseconds.
qint64 record(const QString& in, const QString& out)
{
    QElapsedTimer clock;
    clock.start();
    QFile file(in);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    FlvLiveKeeper keeper;
    FlvLiveWriter writer;
    writer.setSyncInterval(1000);
    FlvPushParser parser;
    bool opened = false;
    for (;;) {
        const QByteArray piece = file.read(64 * 1024);
        if (piece.isEmpty())
            parser.finish();
        else
            parser.append(piece);
        for (FlvReadEvent event = parser.next();
             event.kind != FlvReadEvent::Kind::NeedMoreData && event.kind != FlvReadEvent::Kind::End;
             event = parser.next()) {
            if (!event.isTag())
                continue;
            const FlvLiveTag tag{event.header.type, qint64(event.header.timestamp),
                                 QByteArray(reinterpret_cast<const char*>(event.body), event.bodyBytes)};
            keeper.add(tag);
            if (!opened) {
                opened = writer.open(out, true, true, keeper.opening());
                if (!opened)
                    return -1;
            } else if (!writer.write(tag)) {
                return -1;
            }
        }
        if (piece.isEmpty())
            break;
    }
    return writer.close() ? clock.elapsed() : -1;
}

qint64 timed(const std::function<bool()>& job)
{
    QElapsedTimer clock;
    clock.start();
    return job() ? clock.elapsed() : -1;
}

double mbPerSecond(qint64 bytes, qint64 ms)
{
    return ms > 0 ? double(bytes) / 1e6 / (double(ms) / 1000.0) : 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 300;
    QTemporaryDir dir(QStringLiteral("/tmp/tavimo-record-bench-XXXXXX"));
    const QString clip = dir.filePath(QStringLiteral("clip.flv"));
    const QString big = dir.filePath(QStringLiteral("big.flv"));
    if (!bench::run(QStringLiteral("ffmpeg"),
                    {"-hide_banner", "-loglevel", "error",     "-y",
                     "-f",           "lavfi",     "-i",        "testsrc=size=1280x720:rate=25:duration=20",
                     "-f",           "lavfi",     "-i",        "sine=duration=20",
                     "-c:v",         "libx264",   "-preset",   "ultrafast",
                     "-g",           "50",        "-pix_fmt",  "yuv420p",
                     "-c:a",         "aac",       "-shortest", clip}) ||
        !bench::repeatFlvTags(clip, big, megabytes * 1000 * 1000, 40)) {
        std::fprintf(stderr, "could not make the file\n");
        return 1;
    }
    const qint64 size = QFileInfo(big).size();
    {
        QFile warm(big);
        warm.open(QIODevice::ReadOnly);
        while (!warm.read(1 << 20).isEmpty()) {
        }
    }
    qint64 ours = -1, finish = -1, ffmpeg = -1;
    for (int round = 0; round < 3; ++round) {
        const QString out = dir.filePath(QStringLiteral("ours-%1.flv").arg(round));
        const qint64 ms = record(big, out);
        if (ms >= 0 && (ours < 0 || ms < ours))
            ours = ms;
        const QString finished = dir.filePath(QStringLiteral("finished-%1.flv").arg(round));
        const qint64 fms = timed([&] {
            FlvRepairOptions options;
            options.startAtKeyframe = true;
            return repairFlvFile(scanFlvFile(out), finished, options).ok;
        });
        if (fms >= 0 && (finish < 0 || fms < finish))
            finish = fms;
        QFile::remove(out);
        QFile::remove(finished);
        const QString copy = dir.filePath(QStringLiteral("ffmpeg-%1.flv").arg(round));
        const qint64 cms = timed([&] {
            return bench::run(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-y", "-i",
                                                         big, "-c", "copy", "-f", "flv", copy});
        });
        if (cms >= 0 && (ffmpeg < 0 || cms < ffmpeg))
            ffmpeg = cms;
        QFile::remove(copy);
    }
    std::printf("file: %.0f MB of H.264 720p and AAC tags\n", double(size) / 1e6);
    std::printf("recording writer (push parser, whole tags, fdatasync each second): %lld ms, %.0f MB/s\n",
                qlonglong(ours), mbPerSecond(size, ours));
    std::printf("finish (scan and repair with the index): %lld ms, %.0f MB/s\n", qlonglong(finish),
                mbPerSecond(size, finish));
    std::printf("ffmpeg -c copy -f flv:                    %lld ms, %.0f MB/s\n", qlonglong(ffmpeg),
                mbPerSecond(size, ffmpeg));
    if (ours > 0 && ffmpeg > 0)
        std::printf("writer / ffmpeg time: %.2f; writer and finish / ffmpeg: %.2f\n",
                    double(ours) / double(ffmpeg), double(ours + finish) / double(ffmpeg));
    return 0;
}
