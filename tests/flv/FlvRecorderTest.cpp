// What screen, game and live-stream recorders write, as a table: each file made from ffmpeg's own
// FLV output the way such a recorder lays it out, checked and repaired, and compared with flvmeta
// where flvmeta has an opinion on it.
#include "FlvFixtures.h"
#include "FlvRepair.h"
#include "FlvScanner.h"

#include <functional>
#include <gtest/gtest.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace tavimo;
using namespace tavimo::test;

namespace {

QByteArray ffmpegFlv(const QString& path, const QString& size, int seconds, int channels)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner",
                  "-loglevel",
                  "error",
                  "-nostdin",
                  "-y",
                  "-f",
                  "lavfi",
                  "-i",
                  QStringLiteral("testsrc=size=%1:rate=25:duration=%2").arg(size).arg(seconds),
                  "-f",
                  "lavfi",
                  "-i",
                  QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds),
                  "-c:v",
                  "libx264",
                  "-preset",
                  "ultrafast",
                  "-g",
                  "25",
                  "-c:a",
                  "aac",
                  "-ac",
                  QString::number(channels),
                  "-shortest",
                  path});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0)
        return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One tag of a file as it is written, for rewriting.
struct Tag
{
    int type;
    quint32 timestamp;
    QByteArray body;
};

QList<Tag> tagsOf(const QByteArray& flv)
{
    QList<Tag> tags;
    const auto* p = reinterpret_cast<const uchar*>(flv.constData());
    qsizetype pos = 13;
    while (pos + 11 <= flv.size()) {
        const qsizetype size = (p[pos + 1] << 16) | (p[pos + 2] << 8) | p[pos + 3];
        if (pos + 11 + size > flv.size())
            break;
        const quint32 timestamp =
            quint32((p[pos + 4] << 16) | (p[pos + 5] << 8) | p[pos + 6]) | (quint32(p[pos + 7]) << 24);
        tags.append({p[pos] & 0x1F, timestamp, flv.mid(pos + 11, size)});
        pos += 11 + size + 4;
    }
    return tags;
}

// Writes tags with `time` applied to each audio and video timestamp; `wrap24` leaves the
// extension byte at 0, as a recorder that lets the 24-bit field overflow does.
QByteArray fileOf(const QList<Tag>& tags, const std::function<qint64(qint64)>& time, bool wrap24 = false)
{
    FixtureFile file;
    for (const Tag& tag : tags) {
        qint64 t = tag.type == 18 ? tag.timestamp : time(tag.timestamp);
        if (wrap24)
            t &= 0xFFFFFF;
        file.tags.append({tag.type, t, tag.body});
    }
    return file.bytes();
}

bool hasFlvmeta()
{
    return !QStandardPaths::findExecutable(QStringLiteral("flvmeta")).isEmpty();
}

// flvmeta --update's metadata for `file`, or null when flvmeta failed.
QJsonObject flvmetaUpdate(const QString& file, const QString& out)
{
    QProcess update;
    update.start(QStringLiteral("flvmeta"), {QStringLiteral("--update"), file, out});
    if (!update.waitForFinished(60000) || update.exitCode() != 0)
        return {};
    QProcess dump;
    dump.start(QStringLiteral("flvmeta"), {QStringLiteral("--dump"), QStringLiteral("-j"), out});
    dump.waitForFinished(60000);
    return QJsonDocument::fromJson(dump.readAllStandardOutput()).object();
}

// flvmeta --check's exit status: 0 when it finds no error.
int flvmetaCheck(const QString& file)
{
    QProcess check;
    check.start(QStringLiteral("flvmeta"), {QStringLiteral("--check"), QStringLiteral("-q"), file});
    check.waitForFinished(60000);
    return check.exitCode();
}

bool has(const FlvScan& scan, const char* kind, FlvSeverity severity)
{
    return std::any_of(scan.problems.begin(), scan.problems.end(), [&](const FlvProblem& p) {
        return p.kind == QLatin1StringView(kind) && p.severity == severity;
    });
}

QString problemsText(const FlvScan& scan)
{
    QString text;
    for (const FlvProblem& problem : scan.problems)
        text += QStringLiteral("\n  %1 %2: %3")
                    .arg(flvSeverityName(problem.severity), problem.kind, problem.message);
    return text;
}

double number(const FlvScan& scan, const char* key)
{
    const Amf0Value* value = scan.metadata ? scan.metadata->member(QString::fromLatin1(key)) : nullptr;
    return value && value->isNumber() ? value->number : -1;
}

TEST(FlvRecorderTest, RecorderFilesCheckRepairAndAgreeWithFlvmeta)
{
    QTemporaryDir dir;
    const QByteArray stereo =
        ffmpegFlv(dir.filePath(QStringLiteral("stereo.flv")), QStringLiteral("320x240"), 20, 2);
    const QByteArray mono =
        ffmpegFlv(dir.filePath(QStringLiteral("mono.flv")), QStringLiteral("320x240"), 4, 1);
    const QByteArray wide =
        ffmpegFlv(dir.filePath(QStringLiteral("wide.flv")), QStringLiteral("480x270"), 4, 2);
    ASSERT_FALSE(stereo.isEmpty() || mono.isEmpty() || wide.isEmpty());
    const auto same = [](qint64 t) { return t; };
    // The live stream's clock: 16,770 s, so that it crosses 2^24 ms seven seconds in.
    const auto liveClock = [](qint64 t) { return t + 16'770'000; };
    // A reconnect: the second recording at another size follows the first, with sequence headers
    // of its own and no second onMetaData.
    QList<Tag> reconnect = tagsOf(mono);
    for (Tag tag : tagsOf(wide))
        if (tag.type != 18) {
            tag.timestamp += 4040;
            reconnect.append(tag);
        }

    const struct
    {
        const char* name;
        QByteArray bytes;
        double duration; // what a repair writes, in seconds
        bool stereo;
        // What the check must say of the file as the recorder wrote it, and the worst it may say.
        const char* kind;
        FlvSeverity severity;
        FlvSeverity worst;
    } cases[] = {
        {"ffmpeg, no keyframe index", stereo, 20.0, true, "metadata.noKeyframeIndex", FlvSeverity::Info,
         FlvSeverity::Info},
        {"live clock past 2^24 ms", fileOf(tagsOf(stereo), liveClock), 20.0, true, "metadata.noKeyframeIndex",
         FlvSeverity::Info, FlvSeverity::Info},
        {"live clock, 24 bits only", fileOf(tagsOf(stereo), liveClock, true), 20.0, true, "timestamp.wrapped",
         FlvSeverity::Error, FlvSeverity::Error},
        {"mono AAC", mono, 4.0, false, "metadata.noKeyframeIndex", FlvSeverity::Info, FlvSeverity::Info},
        // Its onMetaData tells the first recording's duration only.
        {"reconnect at another size", fileOf(reconnect, same), 8.04, false, "video.resolutionChanged",
         FlvSeverity::Info, FlvSeverity::Warning},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.filePath(QStringLiteral("case.flv"));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(c.bytes);
        out.close();

        const FlvScan scan = scanFlvFile(file);
        EXPECT_TRUE(has(scan, c.kind, c.severity)) << problemsText(scan).toStdString();
        EXPECT_LE(scan.worstSeverity(), c.worst) << problemsText(scan).toStdString();
        EXPECT_NEAR(scan.duration(), c.duration, 0.1);
        EXPECT_EQ(scan.stereo, c.stereo);

        const QString fixedPath = dir.filePath(QStringLiteral("fixed.flv"));
        const FlvRepairResult repair = repairFlvFile(scan, fixedPath);
        ASSERT_TRUE(repair.ok) << repair.error.toStdString();
        const FlvScan fixed = scanFlvFile(fixedPath);
        EXPECT_LE(fixed.worstSeverity(), FlvSeverity::Info) << problemsText(fixed).toStdString();
        EXPECT_NEAR(number(fixed, "duration"), c.duration, 0.1);
        EXPECT_EQ(fixed.metadata->member(u"stereo")->boolean, c.stereo);
        EXPECT_EQ(fixed.width, 320);

        // Every sequence header stays in front of the frames that need it: the same video bodies
        // in the same order.
        QList<QByteArray> before;
        QList<QByteArray> after;
        for (const Tag& tag : tagsOf(c.bytes))
            if (tag.type == 9)
                before.append(tag.body);
        QFile fixedFile(fixedPath);
        ASSERT_TRUE(fixedFile.open(QIODevice::ReadOnly));
        for (const Tag& tag : tagsOf(fixedFile.readAll()))
            if (tag.type == 9)
                after.append(tag.body);
        EXPECT_TRUE(after == before);

        if (!hasFlvmeta())
            continue;
        // flvmeta's opinions: the check's verdict, and its update's duration and data rates.
        EXPECT_EQ(flvmetaCheck(file) == 0, c.worst < FlvSeverity::Error);
        EXPECT_EQ(flvmetaCheck(fixedPath), 0);
        const QJsonObject theirs = flvmetaUpdate(file, dir.filePath(QStringLiteral("theirs.flv")));
        ASSERT_FALSE(theirs.isEmpty());
        EXPECT_NEAR(number(fixed, "duration"), theirs[QStringLiteral("duration")].toDouble(), 0.1);
        for (const char* rate : {"videodatarate", "audiodatarate"})
            EXPECT_NEAR(number(fixed, rate), theirs[QLatin1StringView(rate)].toDouble(), 1e-6) << rate;
    }
}

} // namespace
