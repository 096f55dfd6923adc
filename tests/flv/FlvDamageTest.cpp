// Damaged files and hostile surroundings: the check resynchronises after a damaged tag header and
// the repair keeps everything after it, tags that cannot be valid are left out, degenerate files
// give a short report, and in-place repairs never lose the original (symbolic links, earlier
// backups, a full disk). The tool itself is run where its handling of the file system matters.
#include "FileSizeLimit.h"
#include "FlvFixtures.h"
#include "FlvMetadata.h"
#include "FlvRepair.h"
#include "FlvScanner.h"
#include "PlaybackMedia.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavimo;
using namespace tavimo::test;

namespace {

struct ToolRun
{
    int status;
    QString out;
    QString err;
};

ToolRun tool(const QStringList& args, int timeoutMs = 60000)
{
    QProcess process;
    process.start(QStringLiteral(TAVIMO_FLV_TOOL), args);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {-1, {}, {}};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool has(const FlvScan& scan, const QString& kind, FlvSeverity severity = FlvSeverity::Error)
{
    return std::any_of(scan.problems.begin(), scan.problems.end(), [&](const FlvProblem& problem) {
        return problem.kind == kind && problem.severity == severity;
    });
}

QString problemsText(const FlvScan& scan)
{
    QString text;
    for (const FlvProblem& problem : scan.problems)
        text += QStringLiteral("\n  %1 %2 @%3: %4")
                    .arg(flvSeverityName(problem.severity), problem.kind)
                    .arg(problem.offset)
                    .arg(problem.message);
    return text;
}

// Where each tag of a well-made file starts.
QList<qint64> tagOffsets(const QByteArray& bytes)
{
    QList<qint64> offsets;
    qint64 pos = 13;
    while (pos + 11 <= bytes.size()) {
        offsets.append(pos);
        const auto* p = reinterpret_cast<const uchar*>(bytes.constData() + pos);
        pos += 11 + ((qint64(p[1]) << 16) | (qint64(p[2]) << 8) | p[3]) + 4;
    }
    return offsets;
}

// The index in `offsets` of the first tag of `type` at or after `from`.
int tagOf(const QByteArray& bytes, const QList<qint64>& offsets, int type, int from)
{
    for (int i = from; i < offsets.size(); ++i)
        if ((bytes[offsets[i]] & 0x1F) == type)
            return i;
    return -1;
}

class FlvDamageTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString write(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }
    QTemporaryDir m_dir;
};

// One kind of damage to a real H.264 + AAC clip, the finding the check must give for it and the
// change the repair must report.
struct DamageCase
{
    const char* name;
    std::function<void(QByteArray& bytes, const QList<qint64>& tags)> damage;
    const char* kind;
    const char* change;
};

TEST_F(FlvDamageTest, CheckResynchronisesAndFixKeepsWhatFollowsTheDamage)
{
    const QString clip = TestMedia::instance().path(Clip::H264Aac);
    ASSERT_FALSE(clip.isEmpty());
    const QByteArray original = readAll(clip);
    const QList<qint64> tags = tagOffsets(original);
    ASSERT_GT(tags.size(), 100);
    const FlvScan clean = scanFlvFile(clip);
    ASSERT_TRUE(clean.damaged.empty()) << problemsText(clean).toStdString();
    const int middle = tagOf(original, tags, 9, tags.size() / 2);
    const int audio = tagOf(original, tags, 8, tags.size() / 2);
    ASSERT_GT(middle, 0);
    ASSERT_GT(audio, 0);

    auto setSize = [](QByteArray& bytes, qint64 at, quint32 size) {
        bytes[at + 1] = char(size >> 16);
        bytes[at + 2] = char(size >> 8);
        bytes[at + 3] = char(size);
    };
    const DamageCase cases[] = {
        {"a flipped byte in a tag's DataSize",
         [&](QByteArray& b, const QList<qint64>& t) { b[t[middle] + 2] = char(b[t[middle] + 2] ^ 0x10); },
         "data.damaged", "repair.damagedSkipped"},
        {"a huge DataSize", [&](QByteArray& b, const QList<qint64>& t) { setSize(b, t[middle], 0xFFFFFF); },
         "data.damaged", "repair.damagedSkipped"},
        {"a zero DataSize", [&](QByteArray& b, const QList<qint64>& t) { setSize(b, t[middle], 0); },
         "data.damaged", "repair.damagedSkipped"},
        {"a huge DataSize on onMetaData", [&](QByteArray& b, const QList<qint64>& t) { setSize(b, t[0], 0xFFFFF0); },
         "data.damaged", "repair.damagedSkipped"},
        {"a 4 KB block zeroed across tags",
         [&](QByteArray& b, const QList<qint64>& t) { std::memset(b.data() + t[audio] + 20, 0, 4096); },
         "data.damaged", "repair.damagedSkipped"},
        // The header's type alone: the chain still holds, so it is one tag of an unknown type.
        {"a flipped type byte",
         [&](QByteArray& b, const QList<qint64>& t) { b[t[middle]] = char(b[t[middle]] ^ 0x04); },
         "tag.unknownType", "repair.unknownTagsDropped"},
        // A zeroed block that starts with a body: the tag's header and chain are whole, its video
        // header says frame type 0 and codec 0.
        {"a video body zeroed from its start",
         [&](QByteArray& b, const QList<qint64>& t) { std::memset(b.data() + t[middle] + 11, 0, 8); },
         "video.invalid", "repair.invalidTagsDropped"},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = original;
        c.damage(bytes, tags);
        const QString in = write(QStringLiteral("damaged.flv"), bytes);
        const FlvScan scan = scanFlvFile(in);
        ASSERT_TRUE(scan.complete);
        EXPECT_TRUE(has(scan, QString::fromLatin1(c.kind))) << problemsText(scan).toStdString();
        EXPECT_FALSE(has(scan, QStringLiteral("tag.truncated"))) << problemsText(scan).toStdString();

        const FlvRepairResult result = repairFlvFile(scan, path(QStringLiteral("fixed.flv")));
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        const FlvScan fixed = scanFlvFile(path(QStringLiteral("fixed.flv")));
        EXPECT_LE(fixed.worstSeverity(), FlvSeverity::Warning) << problemsText(fixed).toStdString();
        EXPECT_TRUE(fixed.damaged.empty());
        // Everything outside the damage is there: every audio and video tag that does not overlap
        // a damaged stretch (a tag left out on its own is one fewer), up to the same end.
        EXPECT_EQ(fixed.lastTimestamp, clean.lastTimestamp);
        qint64 expected = scan.damaged.empty() ? -1 : 0;
        for (qsizetype i = 0; i < tags.size(); ++i) {
            const int type = original[tags[i]] & 0x1F;
            const qint64 end = i + 1 < tags.size() ? tags[i + 1] : original.size();
            const bool lost = std::any_of(scan.damaged.begin(), scan.damaged.end(), [&](const FlvDamage& d) {
                return tags[i] < d.to && end > d.from;
            });
            expected += (type == 8 || type == 9) && !lost ? 1 : 0;
        }
        EXPECT_EQ(fixed.videoTags + fixed.audioTags, expected);
        EXPECT_LE(fixed.fileSize, scan.fileSize + fixed.metadataTagSize + 4);
        EXPECT_TRUE(std::any_of(result.changes.begin(), result.changes.end(), [&](const FlvRepairChange& change) {
            return change.textKey == QLatin1StringView(c.change);
        })) << c.change;
        // The damaged stretch is said with its range: "from X to Y (N bytes), resumed at Y".
        if (QLatin1StringView(c.kind) == QLatin1StringView("data.damaged")) {
            ASSERT_EQ(scan.damaged.size(), 1u);
            const FlvDamage& stretch = scan.damaged.front();
            const QString said = QStringLiteral("Damaged data from %1 to %2 (%3 bytes), resumed at %2.")
                                         .arg(stretch.from)
                                         .arg(stretch.to)
                                         .arg(stretch.to - stretch.from);
            EXPECT_TRUE(std::any_of(scan.problems.begin(), scan.problems.end(),
                                    [&](const FlvProblem& p) { return p.message == said; }))
                << problemsText(scan).toStdString();
        }
    }
}

// Files made of one broken thing repeated: a long stretch of zeros after the media, and a long run
// of zero-filled video tags whose chain is whole. Each gives a short report (a repeated finding is
// said once, with how far and how often it repeats), and the repair keeps the media before it.
TEST_F(FlvDamageTest, DegenerateFilesGiveAShortReport)
{
    const QByteArray media = cleanFixture().bytes();
    constexpr qint64 Degenerate = 20 << 20;

    QByteArray zeros = media;
    zeros.append(QByteArray(Degenerate, '\0'));
    QByteArray zeroTags = media;
    zeroTags.reserve(media.size() + Degenerate + 200);
    const QByteArray body(100, '\0');
    for (qint64 i = 0; zeroTags.size() < media.size() + Degenerate; ++i) {
        FixtureFile one;
        one.tags.append({9, int(1200 + i), body});
        zeroTags.append(one.bytes().mid(13));
    }

    const struct
    {
        const char* name;
        const QByteArray& bytes;
        const char* kind;
    } cases[] = {
        {"zeros", zeros, "data.damaged"},
        {"zero-filled video tags", zeroTags, "video.invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString in = write(QStringLiteral("degenerate.flv"), c.bytes);
        const FlvScan scan = scanFlvFile(in);
        ASSERT_TRUE(scan.complete);
        EXPECT_TRUE(has(scan, QString::fromLatin1(c.kind))) << problemsText(scan).toStdString();
        EXPECT_LT(scan.problems.size(), 10) << problemsText(scan).toStdString();
        EXPECT_EQ(scan.videoTags, 30);
        const FlvRepairResult result = repairFlvFile(scan, path(QStringLiteral("fixed.flv")));
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        const FlvScan fixed = scanFlvFile(path(QStringLiteral("fixed.flv")));
        EXPECT_EQ(fixed.videoTags, 30);
        EXPECT_EQ(fixed.audioTags, 30);
        EXPECT_LT(fixed.fileSize, media.size() + 1024);
    }
    // The run of invalid tags is one finding and one line with its count and end.
    const FlvScan scan = scanFlvFile(write(QStringLiteral("tags.flv"), zeroTags));
    const auto repeated = std::find_if(scan.problems.begin(), scan.problems.end(), [](const FlvProblem& p) {
        return p.textKey == QLatin1StringView("problems.repeated");
    });
    ASSERT_NE(repeated, scan.problems.end()) << problemsText(scan).toStdString();
    EXPECT_EQ(repeated->kind, QStringLiteral("video.invalid"));
    EXPECT_GT(repeated->args.value(1).toLongLong(), 100000);
    EXPECT_GT(repeated->args.value(0).toLongLong(), qint64(Degenerate));
}

// In place, the original's bytes always survive as a real file: through a symbolic link (the file
// it points to is repaired, the link stays) and over an earlier backup (never replaced: the next
// number is used). The tool says what it did.
TEST_F(FlvDamageTest, InPlaceRepairNeverLosesTheOriginal)
{
    FixtureFile broken = cleanFixture();
    broken.tags[3].previousSize = 0;
    const QByteArray original = broken.bytes();

    // A symbolic link in another folder.
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("links")));
    const QString real = write(QStringLiteral("real.flv"), original);
    const QString link = path(QStringLiteral("links/link.flv"));
    ASSERT_EQ(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(link).constData()), 0);
    const ToolRun viaLink = tool({QStringLiteral("fix"), QStringLiteral("--in-place"), link});
    ASSERT_EQ(viaLink.status, 0) << viaLink.err.toStdString();
    EXPECT_TRUE(viaLink.out.contains(QStringLiteral("%1 is a symbolic link: the file it points to, %2, was repaired.")
                                         .arg(link, real)))
        << viaLink.out.toStdString();
    EXPECT_TRUE(viaLink.out.contains(QStringLiteral("The original was kept as %1.bak.").arg(real)))
        << viaLink.out.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(link + QStringLiteral(".bak")));
    EXPECT_FALSE(QFileInfo(real + QStringLiteral(".bak")).isSymLink());
    EXPECT_EQ(readAll(real + QStringLiteral(".bak")), original);
    EXPECT_EQ(tool({QStringLiteral("check"), real}).status, 0);

    // Three repairs in a row, the file damaged again before each: the first backup keeps the
    // original, later ones are numbered.
    const QString file = write(QStringLiteral("again.flv"), original);
    QList<QByteArray> before;
    const QStringList backups = {file + QStringLiteral(".bak"), path(QStringLiteral("again.flv.1.bak")),
                                 path(QStringLiteral("again.flv.2.bak"))};
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        if (run > 0)
            write(QStringLiteral("again.flv"), original);
        before.append(readAll(file));
        const ToolRun fix = tool({QStringLiteral("fix"), QStringLiteral("--in-place"), file});
        ASSERT_EQ(fix.status, 0) << fix.err.toStdString();
        const QString said = run == 0 ? QStringLiteral("The original was kept as %1.").arg(backups[0])
                                      : QStringLiteral("The original was kept as %1; the earlier backup %2 was "
                                                       "left as it was.")
                                            .arg(backups[run], backups[0]);
        EXPECT_TRUE(fix.out.contains(said)) << fix.out.toStdString();
    }
    for (int run = 0; run < 3; ++run)
        EXPECT_EQ(readAll(backups[run]), before[run]) << run;
    EXPECT_EQ(before[0], original);

    // The repaired file repaired again, twice: nothing to do, said so, no backup, not a byte changed.
    const QByteArray repaired = readAll(file);
    const QStringList filesBefore = QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden);
    const qint64 modified = QFileInfo(file).lastModified().toMSecsSinceEpoch();
    for (int run = 0; run < 2; ++run) {
        const ToolRun clean = tool({QStringLiteral("fix"), QStringLiteral("--in-place"), file});
        EXPECT_EQ(clean.status, 0) << clean.err.toStdString();
        EXPECT_EQ(clean.out,
                  QStringLiteral(
                      "The file has nothing to repair: it was left as it was, and no backup was made.\n"));
    }
    EXPECT_EQ(readAll(file), repaired);
    EXPECT_EQ(QFileInfo(file).lastModified().toMSecsSinceEpoch(), modified);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), filesBefore);
}

// Only regular files are read: a FIFO without a writer, a directory and a device are refused at
// once (the tool is given a few seconds, so a hang fails rather than blocks the run).
TEST_F(FlvDamageTest, OnlyRegularFilesAreOpened)
{
    const QString fifo = path(QStringLiteral("fifo.flv"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = path(QStringLiteral("folder.flv"));
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString& file : {fifo, folder, QStringLiteral("/dev/null")}) {
        SCOPED_TRACE(file.toStdString());
        for (const QString& command : {QStringLiteral("check"), QStringLiteral("fix")}) {
            QStringList args = {command, file};
            if (command == QLatin1StringView("fix"))
                args.append(path(QStringLiteral("out.flv")));
            const ToolRun run = tool(args, 10000);
            EXPECT_EQ(run.status, 3) << (run.out + run.err).toStdString();
            EXPECT_TRUE((run.out + run.err).contains(QStringLiteral("The file cannot be read:")))
                << (run.out + run.err).toStdString();
        }
    }
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out.flv"))));

    // The player's metadata read of a local file turns the FIFO away too. Should it wait for a
    // writer after all, the test becomes that writer, so it fails instead of hanging.
    auto items = std::async(std::launch::async, [&] { return readFlvMetadataFile(fifo); });
    const bool answered = items.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!answered) {
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY);
        ::close(writer);
    }
    EXPECT_TRUE(answered);
    EXPECT_TRUE(items.get().isEmpty());
}

// A disk that fills up while the repaired copy is written: the system's reason is said (the
// file-size limit by its own words), nothing is left behind and the original stays as it was.
TEST_F(FlvDamageTest, AFullDiskGivesTheSystemsReason)
{
    FixtureFile broken = cleanFixture(400);
    broken.tags[3].previousSize = 0;
    const QByteArray original = broken.bytes();
    const QString in = write(QStringLiteral("in.flv"), original);
    const FlvScan scan = scanFlvFile(in);
    ASSERT_TRUE(scan.complete);
    FlvRepairResult copy;
    FlvRepairResult inPlace;
    {
        FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.active());
        copy = repairFlvFile(scan, path(QStringLiteral("out.flv")));
        inPlace = repairFlvFileInPlace(scan);
    }
    for (const FlvRepairResult& result : {copy, inPlace}) {
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, QStringLiteral("The file size limit was reached; nothing was kept."));
    }
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("in.flv")});
    EXPECT_EQ(readAll(in), original);

    // A disk that is really full: a small tmpfs, where this system lets the test mount one.
    const QString small = path(QStringLiteral("small"));
    ASSERT_TRUE(QDir().mkpath(small));
    if (::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=64k") != 0) {
        std::printf("[   NOTE   ] no tmpfs (%s): the full disk is tried with the file size limit only\n",
                    std::strerror(errno));
        return;
    }
    const QString onSmall = small + QStringLiteral("/in.flv");
    QFile::copy(in, onSmall);
    QFile filler(small + QStringLiteral("/filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    while (filler.write(QByteArray(4096, 'x')) > 0) {
    }
    filler.close();
    const ToolRun run = tool({QStringLiteral("fix"), QStringLiteral("--in-place"), onSmall});
    const QStringList left = QDir(small).entryList(QDir::Files | QDir::Hidden);
    const QByteArray kept = readAll(onSmall);
    ::umount2(QFile::encodeName(small).constData(), MNT_DETACH);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, QStringLiteral("%1: Writing the repaired file failed: %2.\n")
                           .arg(onSmall, QString::fromLocal8Bit(std::strerror(ENOSPC))));
    EXPECT_EQ(left, (QStringList{QStringLiteral("filler"), QStringLiteral("in.flv")}));
    EXPECT_EQ(kept, original);
}

} // namespace
