// What a repair or a remux leaves in the folder when it cannot finish: a run killed with SIGKILL
// leaves its part file, under a name that says what it is, and the next run in that folder removes
// it; a part file whose run is alive is never touched; the file-size limit (ulimit -f) is said in
// words, exit status 2, with nothing left behind. The tool runs as a real child process on files
// that ffmpeg makes.
#include "PartFile.h"

#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavimo;

namespace {

struct ToolRun
{
    int status = -1; // -1: it did not end normally
    QString output;  // standard output and error
};

bool ffmpeg(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"),
                  QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"} + arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// tavimo-flv with `arguments`; under a file-size limit of `sizeLimit` bytes when it is not 0, with
// SIGXFSZ as the kernel sends it by default (not ignored, as a test's own limit has it).
ToolRun tool(const QStringList& arguments, rlim_t sizeLimit = 0)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setChildProcessModifier([sizeLimit] {
        std::signal(SIGXFSZ, SIG_DFL);
        if (sizeLimit > 0) {
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = sizeLimit;
            setrlimit(RLIMIT_FSIZE, &limit);
        }
    });
    process.start(QStringLiteral(TAVIMO_FLV_TOOL), arguments);
    ToolRun run;
    if (!process.waitForFinished(300000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.output = QString::fromUtf8(process.readAll());
    if (process.exitStatus() == QProcess::NormalExit)
        run.status = process.exitCode();
    return run;
}

QByteArray md5(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&file);
    return hash.result().toHex();
}

// Everything in `folder`, hidden files included.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QStringList partFiles(const QString& folder)
{
    QStringList parts;
    for (const QString& name : entries(folder))
        if (isPartFileName(QFile::encodeName(name)))
            parts << name;
    return parts;
}

// A recording of `repeats` times the same two seconds of tiny Sorenson H.263 pictures that ffmpeg
// made, the clock going on: millions of small tags, so that a repair or a remux of it takes long
// enough to be killed in the middle.
bool makeLongRecording(const QString& path, int repeats)
{
    const QString seed = path + QStringLiteral(".seed.flv");
    if (!ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=32x24:rate=25:duration=2", "-an", "-c:v", "flv", "-q:v",
                 "31", seed}))
        return false;
    QFile in(seed);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = in.readAll();
    in.close();
    QFile::remove(seed);
    QList<QByteArray> tags; // header and body of each video tag, its timestamp zeroed
    QList<qint64> times;
    for (qsizetype pos = 13; pos + 11 <= bytes.size();) {
        const qint64 size =
            (qint64(quint8(bytes[pos + 1])) << 16) | (quint8(bytes[pos + 2]) << 8) | quint8(bytes[pos + 3]);
        if (pos + 11 + size > bytes.size())
            break;
        if (bytes[pos] == 9) {
            tags << bytes.mid(pos, 11 + size);
            times << ((qint64(quint8(bytes[pos + 7])) << 24) | (qint64(quint8(bytes[pos + 4])) << 16) |
                      (quint8(bytes[pos + 5]) << 8) | quint8(bytes[pos + 6]));
        }
        pos += 11 + size + 4;
    }
    if (tags.isEmpty())
        return false;
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk = bytes.left(13);
    for (int r = 0; r < repeats; ++r) {
        for (qsizetype i = 0; i < tags.size(); ++i) {
            QByteArray tag = tags[i];
            const qint64 t = times[i] + qint64(r) * 2000;
            tag[4] = char(t >> 16);
            tag[5] = char(t >> 8);
            tag[6] = char(t);
            tag[7] = char(t >> 24);
            const quint32 previous = quint32(tag.size());
            chunk += tag;
            chunk += char(previous >> 24);
            chunk += char(previous >> 16);
            chunk += char(previous >> 8);
            chunk += char(previous);
        }
        if (chunk.size() > (1 << 22) && out.write(chunk) != chunk.size())
            return false;
        if (chunk.size() > (1 << 22))
            chunk.clear();
    }
    return out.write(chunk) == chunk.size() && out.flush();
}

// Starts tavimo-flv with `arguments` and kills it with SIGKILL as soon as a part file appears in
// `folder`, seen through inotify. Whether it was killed mid-run (rather than ending first).
bool killWhenPartFileAppears(const QString& folder, const QStringList& arguments)
{
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || inotify_add_watch(watch, QFile::encodeName(folder).constData(), IN_CREATE) < 0)
        return false;
    QProcess process;
    process.start(QStringLiteral(TAVIMO_FLV_TOOL), arguments);
    bool killed = false;
    while (!killed && process.state() != QProcess::NotRunning) {
        pollfd ready{watch, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) {
            process.waitForFinished(0);
            continue;
        }
        alignas(inotify_event) char events[4096];
        const ssize_t got = ::read(watch, events, sizeof events);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->len > 0 &&
                isPartFileName(QByteArrayView(static_cast<const char*>(event->name),
                                              qsizetype(std::strlen(event->name)))) &&
                !killed) {
                ::kill(pid_t(process.processId()), SIGKILL);
                killed = true;
            }
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    process.waitForFinished(60000);
    return killed && process.exitStatus() == QProcess::CrashExit;
}

class FlvLeftoverTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

// A part file is removed only when nobody holds its lock: not while this process writes it, not
// while another process holds it, and once that process is gone, at the next clean-up. Names that
// only look alike stay.
TEST_F(FlvLeftoverTest, OnlyPartFilesOfRunsThatAreGoneAreRemoved)
{
    PartFile mine;
    ASSERT_TRUE(mine.create(path("movie.flv"), 0644)) << std::strerror(errno);
    const QString mineName = QFileInfo(mine.filePath()).fileName();
    EXPECT_TRUE(mineName.startsWith(".movie.flv.tavimo-")) << mineName.toStdString();
    EXPECT_TRUE(mineName.endsWith(".part")) << mineName.toStdString();
    struct stat status
    {};
    ASSERT_EQ(::stat(mine.path().constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);

    const QStringList lookAlikes = {"movie.flv.part", ".movie.flv.tavimo-abc.part", ".tavimo-abcdef.part",
                                    ".movie.flv.tavimo-abcdef.partial", "movie.flv.tavimo-abcdef.part"};
    for (const QString& name :
         lookAlikes + QStringList{".left.flv.tavimo-Ab12Cd.part", ".held.mp4.tavimo-q1W2e3.part"}) {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("bytes");
    }
    // Another process holds the lock on one of them, as a run that is writing it does.
    QProcess holder;
    holder.start(QStringLiteral("sh"), {"-c", "exec 9<\"$1\" && flock 9 && echo locked && exec cat", "sh",
                                        path(".held.mp4.tavimo-q1W2e3.part")});
    ASSERT_TRUE(holder.waitForReadyRead(30000));
    ASSERT_EQ(holder.readAll(), "locked\n");

    EXPECT_EQ(removeStalePartFiles(m_dir.path()), 1);
    QStringList expected = lookAlikes + QStringList{".held.mp4.tavimo-q1W2e3.part", mineName};
    expected.sort();
    EXPECT_EQ(entries(m_dir.path()), expected);

    holder.kill();
    holder.waitForFinished();
    EXPECT_EQ(removeStalePartFiles(m_dir.path()), 1);
    expected.removeOne(".held.mp4.tavimo-q1W2e3.part");
    EXPECT_EQ(entries(m_dir.path()), expected);

    mine.remove();
    expected.removeOne(mineName);
    EXPECT_EQ(entries(m_dir.path()), expected);
}

// kill -9 in the middle of an in-place repair, a repaired copy and a remux: the input stays as it
// was, the part file left is recognisable, and the same command run again in that folder removes
// it and finishes.
TEST_F(FlvLeftoverTest, AKilledRunLeavesAPartFileThatTheNextRunRemoves)
{
    const QString flv = path("long.flv");
    // Long enough to be caught in the middle; under the sanitizers every run is many times slower,
    // and a tenth of it does the same.
#if defined(__SANITIZE_ADDRESS__)
    constexpr int repeats = 6000;
#else
    constexpr int repeats = 60000;
#endif
    ASSERT_TRUE(makeLongRecording(flv, repeats));
    const QByteArray before = md5(flv);
    const QStringList commands[] = {
        {"fix", "--in-place", flv},
        {"fix", flv, path("repaired.flv")},
        {"remux", flv, path("copy.mkv")},
    };
    for (const QStringList& command : commands) {
        SCOPED_TRACE(command.join(u' ').toStdString());
        ASSERT_TRUE(killWhenPartFileAppears(m_dir.path(), command));
        EXPECT_EQ(md5(flv), before);
        const QStringList left = partFiles(m_dir.path());
        ASSERT_EQ(left.size(), 1) << entries(m_dir.path()).join(u' ').toStdString();
        const QString target = QFileInfo(command.last()).fileName();
        EXPECT_TRUE(left.first().startsWith(u'.' + target + ".tavimo-")) << left.first().toStdString();
        EXPECT_FALSE(QFileInfo::exists(path("repaired.flv")));
        EXPECT_FALSE(QFileInfo::exists(path("copy.mkv")));

        const ToolRun again = tool(command);
        EXPECT_EQ(again.status, 0) << again.output.toStdString();
        EXPECT_EQ(partFiles(m_dir.path()), QStringList()) << entries(m_dir.path()).join(u' ').toStdString();
        // The in-place repair's backup is the original; the next command starts from it again.
        for (const QString& made : {path("repaired.flv"), path("copy.mkv")})
            QFile::remove(made);
        if (QFileInfo::exists(flv + ".bak")) {
            EXPECT_EQ(md5(flv + ".bak"), before);
            ASSERT_TRUE(QFile::remove(flv));
            ASSERT_TRUE(QFile::rename(flv + ".bak", flv));
        }
    }
    EXPECT_EQ(entries(m_dir.path()), QStringList{"long.flv"});
}

// Under a file-size limit with SIGXFSZ at its default, which would end the process mid-write: each
// writing command says that the limit was reached, ends with status 2, and leaves the folder as it
// found it.
TEST_F(FlvLeftoverTest, TheFileSizeLimitIsSaidAndLeavesNothingBehind)
{
    const QString flv = path("clip.flv");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3", "-f", "lavfi", "-i",
                        "sine=duration=3", "-c:v", "libx264", "-c:a", "aac", flv}));
    const QByteArray before = md5(flv);
    const QStringList commands[] = {
        {"fix", flv, path("repaired.flv")}, {"fix", "--in-place", flv},    {"remux", flv, path("copy.mp4")},
        {"remux", flv, path("copy.mkv")},   {"remux", "--to", "mp4", flv},
    };
    for (const rlim_t limit : {rlim_t(4096), rlim_t(QFileInfo(flv).size() / 2)}) {
        for (const QStringList& command : commands) {
            SCOPED_TRACE(command.join(u' ').toStdString() + " limit " + std::to_string(limit));
            const ToolRun run = tool(command, limit);
            EXPECT_EQ(run.status, 2) << run.output.toStdString();
            EXPECT_TRUE(run.output.contains("The file size limit was reached; nothing was kept."))
                << run.output.toStdString();
            EXPECT_EQ(entries(m_dir.path()), QStringList{"clip.flv"});
            EXPECT_EQ(md5(flv), before);
        }
    }
}

} // namespace
