#include "StreamRecorder.h"

#include "FlvLiveWriter.h"
#include "FlvRepair.h"
#include "FlvScanner.h"
#include "FlvTagSource.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QStorageInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <QTimer>
#include <unistd.h>

namespace tavimo {

namespace {

struct Finished
{
    QStringList files;
    Notice problem;
};

// The name of the `number`th choice for a recording to `target`: the target itself, then NAME-2,
// NAME-3...
QString numberedPath(const QString& target, int number)
{
    if (number <= 1)
        return target;
    const QFileInfo info(target);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    return info.dir().filePath(info.completeBaseName() + QStringLiteral("-%1").arg(number) + suffix);
}

// Gives the recording file at `path` a fresh onMetaData with its duration and keyframe index, in
// place: the repaired copy is made beside it under a hidden name and renamed over it, so that the
// name holds a playable file at every moment. A file that got no sound or picture is removed.
Finished finishFile(const QString& path)
{
    Finished out;
    if (!QFileInfo(path).isFile())
        return out;
    const FlvScan scan = scanFlvFile(path);
    if (scan.isFlv && scan.audioTags == 0 && scan.videoTags == 0) {
        QFile::remove(path);
        return out;
    }
    out.files.append(path);
    const QFileInfo info(path);
    const QString finishing = info.dir().filePath(QStringLiteral(".%1.finishing").arg(info.fileName()));
    FlvRepairOptions options;
    options.startAtKeyframe = true;
    const FlvRepairResult repaired = scan.isFlv ? repairFlvFile(scan, finishing, options) : FlvRepairResult{};
    if (repaired.ok &&
        std::rename(QFile::encodeName(finishing).constData(), QFile::encodeName(path).constData()) == 0)
        return out;
    QFile::remove(finishing);
    out.problem = {NoticeKind::RecordingWithoutIndex, path,
                   repaired.error.isEmpty() ? QStringLiteral("no FLV") : repaired.error};
    return out;
}

// The journal of recordings under way: one target per line, so that a recording that a crash or a
// power cut interrupted is finished at the next start. Changed from the user-interface thread and
// from the workers that finish recordings.
std::mutex& journalMutex()
{
    static std::mutex mutex;
    return mutex;
}

QStringList readJournal(const QString& journal)
{
    QFile file(journal);
    if (journal.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    QStringList targets;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QString target = QString::fromUtf8(line).trimmed();
        if (!target.isEmpty() && !targets.contains(target))
            targets.append(target);
    }
    return targets;
}

void writeJournal(const QString& journal, const QStringList& targets)
{
    if (journal.isEmpty())
        return;
    if (targets.isEmpty()) {
        QFile::remove(journal);
        return;
    }
    QFile file(journal);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(targets.join(QLatin1Char('\n')).toUtf8() + '\n');
        file.flush();
        ::fsync(file.handle());
    }
}

void noteInJournal(const QString& journal, const QString& target)
{
    std::lock_guard lock(journalMutex());
    QStringList targets = readJournal(journal);
    if (!targets.contains(target))
        writeJournal(journal, targets << target);
}

void forgetInJournal(const QString& journal, const QString& target)
{
    std::lock_guard lock(journalMutex());
    QStringList targets = readJournal(journal);
    if (targets.removeAll(target) > 0)
        writeJournal(journal, targets);
}

// The parts an earlier version of the recorder left beside `target` when it was interrupted: it
// wrote hidden part files (".NAME.part1.flv", ".NAME.part2.flv"...) and made them into files only
// at the end. Each becomes a file of its own under the first free numbered name, so that a
// journal written before an update loses nothing either. What cannot be repaired keeps its bytes
// under that name.
Finished finishOlderParts(const QString& target)
{
    Finished out;
    const QFileInfo info(target);
    const QString prefix = QStringLiteral(".%1.part").arg(info.completeBaseName());
    QStringList parts = info.dir().entryList({prefix + QStringLiteral("*.flv")}, QDir::Files | QDir::Hidden);
    std::sort(parts.begin(), parts.end(), [&](const QString& a, const QString& b) {
        return a.mid(prefix.size()).chopped(4).toInt() < b.mid(prefix.size()).chopped(4).toInt();
    });
    int number = 1;
    for (const QString& name : parts) {
        const QString part = info.dir().filePath(name);
        while (QFileInfo::exists(numberedPath(target, number)))
            ++number;
        const QString path = numberedPath(target, number);
        const FlvScan scan = scanFlvFile(part);
        if (scan.isFlv && scan.audioTags == 0 && scan.videoTags == 0) {
            QFile::remove(part);
            continue;
        }
        FlvRepairOptions options;
        options.startAtKeyframe = true;
        const FlvRepairResult repaired = scan.isFlv ? repairFlvFile(scan, path, options) : FlvRepairResult{};
        if (repaired.ok) {
            QFile::remove(part);
        } else {
            QFile::remove(path);
            if (!QFile::rename(part, path))
                continue;
            out.problem = {NoticeKind::RecordingWithoutIndex, path,
                           repaired.error.isEmpty() ? QStringLiteral("no FLV") : repaired.error};
        }
        out.files.append(path);
    }
    return out;
}

// Finishes each of `targets` and takes it off the journal.
Finished finishAll(const QStringList& targets, const QString& journal)
{
    Finished all;
    for (const QString& target : targets) {
        for (const Finished& done : {finishFile(target), finishOlderParts(target)}) {
            all.files += done.files;
            if (!done.problem.isEmpty())
                all.problem = done.problem;
        }
        forgetInJournal(journal, target);
    }
    return all;
}

} // namespace

// What the stream's reading thread and the user-interface thread share: the kept opening and the
// file being written, under one lock.
struct StreamRecorder::Tape
{
    std::mutex mutex;
    FlvLiveKeeper keeper;
    std::unique_ptr<FlvLiveWriter> writer;
    std::atomic<bool> failed{false};

    void take(const FlvSourceTag& tag)
    {
        const FlvLiveTag live{tag.type, tag.timestamp, tag.body};
        std::lock_guard lock(mutex);
        keeper.add(live);
        if (writer && !writer->write(live) && writer->failed())
            failed = true;
    }
};

struct StreamRecorder::Watch
{
    QTimer timer;
    // The file's syncs run on a worker, so that a slow disk never holds up the window: through a
    // descriptor of their own, which stays open until the last of them is done.
    int syncDescriptor = -1;
    QFuture<void> sync;

    void endSyncs()
    {
        sync.waitForFinished();
        if (syncDescriptor >= 0)
            ::close(syncDescriptor);
        syncDescriptor = -1;
    }
};

StreamRecorder::StreamRecorder(QObject* parent)
    : QObject(parent), m_tape(std::make_shared<Tape>()), m_watch(std::make_unique<Watch>())
{
    // At most about half a second of a recording is in memory only: what a power cut costs (a
    // crash of the program itself costs nothing, the kernel has every whole tag).
    m_watch->timer.setInterval(500);
    connect(&m_watch->timer, &QTimer::timeout, this, &StreamRecorder::watch);
}

StreamRecorder::~StreamRecorder()
{
    // The engine that owns the recorder releases the recording and finishes it once the stream's
    // reader has stopped; one still here is finished as it is.
    if (const std::optional<UnfinishedRecording> left = release())
        left->finish();
    for (auto* watcher : findChildren<QFutureWatcher<Finished>*>())
        watcher->waitForFinished();
}

void StreamRecorder::take(const FlvSourceTag& tag)
{
    m_tape->take(tag);
}

std::function<void(const FlvSourceTag&)> StreamRecorder::tagSink() const
{
    return [tape = m_tape](const FlvSourceTag& tag) { tape->take(tag); };
}

void StreamRecorder::newStream()
{
    std::lock_guard lock(m_tape->mutex);
    if (!m_tape->writer)
        m_tape->keeper.clear();
}

bool StreamRecorder::start(const QString& path)
{
    if (m_active)
        stop();
    m_error = {};
    const QFileInfo info(path);
    if (!QFileInfo(info.absolutePath()).isWritable()) {
        m_error = {NoticeKind::RecordingFolderNotWritable, info.absolutePath()};
        return false;
    }
    auto writer = std::make_unique<FlvLiveWriter>();
    {
        std::lock_guard lock(m_tape->mutex);
        const FlvLiveKeeper& keeper = m_tape->keeper;
        // Never over a file that is there, nor over one another run is writing this moment: the
        // name is taken by creating it.
        bool opened = false;
        for (int number = 1; number < 10000 && !opened; ++number) {
            const QString candidate = numberedPath(info.absoluteFilePath(), number);
            if (QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink())
                continue;
            opened = writer->open(candidate, keeper.audio(), keeper.video(), keeper.opening());
            if (opened)
                break;
            if (writer->isOpen()) {
                // Made, but its opening did not fit.
                writer->close();
                QFile::remove(candidate);
                m_error = {NoticeKind::RecordingDiskFull};
                return false;
            }
            if (!QFileInfo::exists(candidate)) {
                m_error = {NoticeKind::RecordingFolderNotWritable, info.absolutePath()};
                return false;
            }
            // Made by someone else meanwhile: the next name.
        }
        if (!opened) {
            m_error = {NoticeKind::RecordingFolderNotWritable, info.absolutePath()};
            return false;
        }
        m_path = writer->path();
        m_watch->syncDescriptor = ::fcntl(writer->descriptor(), F_DUPFD_CLOEXEC, 0);
        m_tape->failed = false;
        m_tape->writer = std::move(writer);
    }
    m_active = true;
    noteInJournal(m_journal, m_path);
    m_clock.start();
    m_roomChecked.invalidate();
    m_watch->timer.start();
    emit activeChanged(true);
    return true;
}

qint64 StreamRecorder::seconds() const
{
    return m_active && m_clock.isValid() ? m_clock.elapsed() / 1000 : 0;
}

void StreamRecorder::watch()
{
    if (!m_active)
        return;
    if (m_watch->sync.isFinished() && m_watch->syncDescriptor >= 0)
        m_watch->sync =
            QtConcurrent::run([fd = m_watch->syncDescriptor] { FlvLiveWriter::syncDescriptor(fd); });
    if (m_tape->failed) {
        m_error = {NoticeKind::RecordingDiskFull};
        stop();
        return;
    }
    if (m_roomChecked.isValid() && m_roomChecked.elapsed() < 1000)
        return;
    m_roomChecked.start();
    const QStorageInfo storage(QFileInfo(m_path).absolutePath());
    if (storage.isValid() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < MinimumFreeBytes) {
        m_error = {NoticeKind::RecordingDiskFull};
        stop();
    }
}

void StreamRecorder::stop()
{
    const std::optional<UnfinishedRecording> left = release();
    if (!left)
        return;
    auto* watcher = new QFutureWatcher<Finished>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const Finished done = watcher->result();
        watcher->deleteLater();
        // Why the recording stopped comes first: a full disk also keeps the repair from running.
        emit finished(done.files, m_error.isEmpty() ? done.problem : m_error);
    });
    const QString journal = m_journal;
    watcher->setFuture(
        QtConcurrent::run([target = left->target, journal] { return finishAll({target}, journal); }));
}

std::optional<UnfinishedRecording> StreamRecorder::release()
{
    if (!m_active)
        return std::nullopt;
    std::unique_ptr<FlvLiveWriter> writer;
    {
        std::lock_guard lock(m_tape->mutex);
        writer = std::move(m_tape->writer);
    }
    m_active = false;
    m_watch->timer.stop();
    m_watch->endSyncs();
    if (writer) {
        if (writer->retimedTags() > 0 || writer->droppedTags() > 0)
            qInfo("recording %s: %lld tags retimed to keep the timeline going forward, %lld before the first "
                  "keyframe left out",
                  qPrintable(m_path), qlonglong(writer->retimedTags()), qlonglong(writer->droppedTags()));
        writer->close();
    }
    emit activeChanged(false);
    return UnfinishedRecording{m_path, m_journal};
}

QStringList UnfinishedRecording::finish() const
{
    return finishAll({target}, journal).files;
}

void StreamRecorder::setJournal(const QString& path)
{
    m_journal = path;
}

void StreamRecorder::recoverUnfinished()
{
    QStringList targets;
    {
        std::lock_guard lock(journalMutex());
        targets = readJournal(m_journal);
    }
    if (m_active)
        targets.removeAll(m_path);
    if (targets.isEmpty())
        return;
    auto* watcher = new QFutureWatcher<Finished>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const Finished done = watcher->result();
        watcher->deleteLater();
        // A recovery that found nothing left says nothing.
        if (!done.files.isEmpty() || !done.problem.isEmpty())
            emit finished(done.files, done.problem);
    });
    const QString journal = m_journal;
    watcher->setFuture(QtConcurrent::run([targets, journal] { return finishAll(targets, journal); }));
}

} // namespace tavimo
