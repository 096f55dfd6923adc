#include "StreamRecorder.h"

#include "FlvRepair.h"
#include "FlvScanner.h"
#include "MpvPlayer.h"

#include <algorithm>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QStorageInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <QTimer>
#include <unistd.h>
#include <utility>

namespace tavimo {

namespace {

struct Finished
{
    QStringList files;
    Notice problem;
    QStringList targets; // the recordings finished, for the journal
};

// The name of the `number`th file of a recording to `target`: the target itself, then NAME-2,
// NAME-3...
QString numberedPath(const QString& target, int number)
{
    if (number <= 1)
        return target;
    const QFileInfo info(target);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    return info.dir().filePath(info.completeBaseName() + QStringLiteral("-%1").arg(number) + suffix);
}

// Each part repaired into its file; a part that cannot be repaired is kept as it is. Files are
// numbered by what was written (a try that got nothing makes no file and takes no number) and
// never replace a file that is there, but for the chosen file itself when `replaceChosen` (the
// user agreed to that when choosing it).
Finished finishParts(const QStringList& parts, const QString& target, bool replaceChosen)
{
    Finished out;
    int number = 0;
    for (const QString& part : parts) {
        const QFileInfo info(part);
        if (!info.isFile() || info.size() <= 13) {
            QFile::remove(part);
            continue;
        }
        QString final;
        do
            final = numberedPath(target, ++number);
        while (QFileInfo::exists(final) && !(number == 1 && replaceChosen));
        const FlvScan scan = scanFlvFile(part);
        FlvRepairOptions options;
        options.startAtKeyframe = true;
        const FlvRepairResult repaired = repairFlvFile(scan, final, options);
        if (repaired.ok) {
            QFile::remove(part);
        } else {
            QFile::remove(final);
            if (!QFile::rename(part, final)) {
                out.problem = {NoticeKind::RecordingIncomplete, part, repaired.error};
                out.files.append(part);
                continue;
            }
            out.problem = {NoticeKind::RecordingWithoutIndex, final, repaired.error};
        }
        out.files.append(final);
    }
    return out;
}

// The hidden part files of a recording to `target` that are on the disk, in the order written.
QStringList partsOnDisk(const QString& target)
{
    const QFileInfo info(target);
    const QString prefix = QStringLiteral(".%1.part").arg(info.completeBaseName());
    QList<QPair<int, QString>> found;
    const QFileInfoList entries =
        info.dir().entryInfoList({prefix + QStringLiteral("*.flv")}, QDir::Files | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        bool number = false;
        const int part = entry.fileName().mid(prefix.size()).chopped(4).toInt(&number);
        if (number)
            found.append({part, entry.absoluteFilePath()});
    }
    std::sort(found.begin(), found.end());
    QStringList parts;
    for (const auto& [part, path] : found)
        parts.append(path);
    return parts;
}

// The journal of recordings under way: one target per line, so that a recording that a crash or a
// power cut interrupted is finished at the next start.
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

} // namespace

struct StreamRecorder::Watch
{
    QTimer room;
    QFutureWatcher<Finished> finishing;
};

StreamRecorder::StreamRecorder(MpvPlayer& player, QObject* parent)
    : QObject(parent), m_player(player), m_watch(std::make_unique<Watch>())
{
    m_watch->room.setInterval(1000);
    connect(&m_watch->room, &QTimer::timeout, this, &StreamRecorder::checkRoom);
    connect(&m_watch->finishing, &QFutureWatcherBase::finished, this, [this] {
        const Finished done = m_watch->finishing.result();
        for (const QString& target : done.targets)
            forget(target);
        // A recovery that found nothing left says nothing.
        if (done.files.isEmpty() && done.problem.isEmpty() && m_error.isEmpty())
            return;
        emit finished(done.files, done.problem.isEmpty() ? m_error : done.problem);
    });
}

StreamRecorder::~StreamRecorder()
{
    // The engine that owns the player releases the recording and finishes it once the player has
    // closed its file; one still here is finished as it is.
    if (const std::optional<UnfinishedRecording> left = release())
        left->finish();
    m_watch->finishing.waitForFinished();
}

QString StreamRecorder::partPath(int part) const
{
    // libmpv's record copies the packets into a container of the name's extension: FLV.
    const QFileInfo info(m_path);
    return info.dir().filePath(QStringLiteral(".%1.part%2.flv").arg(info.completeBaseName()).arg(part));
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
    m_path = info.absoluteFilePath();
    // What an earlier run left of a recording to the same name is finished first, so that the
    // new one cannot write over it.
    const QStringList leftovers = partsOnDisk(m_path);
    if (!leftovers.isEmpty())
        finishParts(leftovers, m_path, false);
    m_part = 1;
    m_active = true;
    QStringList journal = readJournal(m_journal);
    if (!journal.contains(m_path))
        writeJournal(m_journal, journal << m_path);
    m_clock.start();
    m_player.setStreamRecord(partPath(m_part));
    m_watch->room.start();
    emit activeChanged(true);
    return true;
}

void StreamRecorder::nextPart()
{
    if (!m_active)
        return;
    ++m_part;
    m_player.setStreamRecord(partPath(m_part));
}

qint64 StreamRecorder::seconds() const
{
    return m_active && m_clock.isValid() ? m_clock.elapsed() / 1000 : 0;
}

void StreamRecorder::checkRoom()
{
    const QStorageInfo storage(QFileInfo(m_path).absolutePath());
    if (storage.isValid() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < MinimumFreeBytes) {
        m_error = {NoticeKind::RecordingDiskFull};
        stop();
    }
}

QStringList StreamRecorder::partList() const
{
    QStringList parts;
    for (int part = 1; part <= m_part; ++part)
        parts.append(partPath(part));
    return parts;
}

void StreamRecorder::forget(const QString& target)
{
    QStringList journal = readJournal(m_journal);
    journal.removeAll(target);
    writeJournal(m_journal, journal);
}

void StreamRecorder::stop()
{
    if (!m_active)
        return;
    m_active = false;
    m_watch->room.stop();
    // libmpv closes the part file when the record is switched off.
    m_player.setStreamRecord(QString());
    m_pendingParts = partList();
    m_pendingTarget = m_path;
    emit activeChanged(false);
    // The close is asynchronous: the parts are finished once libmpv has let go of the last one.
    QTimer::singleShot(300, this, [this] {
        if (m_pendingParts.isEmpty())
            return; // released meanwhile
        const QStringList parts = std::exchange(m_pendingParts, {});
        const QString target = m_pendingTarget;
        m_watch->finishing.setFuture(QtConcurrent::run([parts, target] {
            Finished done = finishParts(parts, target, true);
            done.targets = {target};
            return done;
        }));
    });
}

std::optional<UnfinishedRecording> StreamRecorder::release()
{
    if (m_watch->finishing.isRunning())
        m_watch->finishing.waitForFinished();
    UnfinishedRecording left;
    left.journal = m_journal;
    if (!m_pendingParts.isEmpty()) {
        // Stopped a moment ago, its parts not yet taken up.
        left.parts = std::exchange(m_pendingParts, {});
        left.target = m_pendingTarget;
        return left;
    }
    if (!m_active)
        return std::nullopt;
    m_active = false;
    m_watch->room.stop();
    m_player.setStreamRecord(QString());
    left.parts = partList();
    left.target = m_path;
    emit activeChanged(false);
    return left;
}

QStringList UnfinishedRecording::finish() const
{
    const Finished done = finishParts(parts, target, true);
    QStringList journalTargets = readJournal(journal);
    journalTargets.removeAll(target);
    writeJournal(journal, journalTargets);
    return done.files;
}

void StreamRecorder::setJournal(const QString& path)
{
    m_journal = path;
}

void StreamRecorder::recoverUnfinished()
{
    const QStringList targets = readJournal(m_journal);
    if (targets.isEmpty() || m_active)
        return;
    m_watch->finishing.setFuture(QtConcurrent::run([targets] {
        Finished all;
        all.targets = targets;
        for (const QString& target : targets) {
            const Finished done = finishParts(partsOnDisk(target), target, false);
            all.files += done.files;
            if (!done.problem.isEmpty())
                all.problem = done.problem;
        }
        return all;
    }));
}

} // namespace tavimo
