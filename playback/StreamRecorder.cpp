#include "StreamRecorder.h"

#include "FlvRepair.h"
#include "FlvScanner.h"
#include "MpvPlayer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QStorageInfo>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace tavimo {

namespace {

struct Finished
{
    QStringList files;
    Notice problem;
};

// Each part repaired into its final file; a part that cannot be repaired is kept as it is.
Finished finishParts(const QList<QPair<QString, QString>>& parts)
{
    Finished out;
    for (const auto& [part, target] : parts) {
        const QFileInfo info(part);
        if (!info.isFile() || info.size() <= 13) {
            QFile::remove(part);
            continue;
        }
        const FlvScan scan = scanFlvFile(part);
        const FlvRepairResult repaired = repairFlvFile(scan, target);
        if (repaired.ok) {
            QFile::remove(part);
        } else {
            QFile::remove(target);
            if (!QFile::rename(part, target)) {
                out.problem = {NoticeKind::RecordingIncomplete, part, repaired.error};
                out.files.append(part);
                continue;
            }
            out.problem = {NoticeKind::RecordingWithoutIndex, target, repaired.error};
        }
        out.files.append(target);
    }
    return out;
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
        emit finished(done.files, done.problem.isEmpty() ? m_error : done.problem);
    });
}

StreamRecorder::~StreamRecorder()
{
    if (m_active)
        stop();
    m_watch->finishing.waitForFinished();
}

QString StreamRecorder::partPath(int part) const
{
    // libmpv's record copies the packets into a container of the name's extension: FLV.
    const QFileInfo info(m_path);
    return info.dir().filePath(QStringLiteral(".%1.part%2.flv").arg(info.completeBaseName()).arg(part));
}

QString StreamRecorder::finalPath(int part) const
{
    if (part <= 1)
        return m_path;
    const QFileInfo info(m_path);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    return info.dir().filePath(info.completeBaseName() + QStringLiteral("-%1").arg(part) + suffix);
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
    m_part = 1;
    m_active = true;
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

void StreamRecorder::stop()
{
    if (!m_active)
        return;
    m_active = false;
    m_watch->room.stop();
    // libmpv closes the part file when the record is switched off.
    m_player.setStreamRecord(QString());
    QList<QPair<QString, QString>> parts;
    for (int part = 1; part <= m_part; ++part)
        parts.append({partPath(part), finalPath(part)});
    emit activeChanged(false);
    // The close is asynchronous: the parts are finished once libmpv has let go of the last one.
    QTimer::singleShot(300, this, [this, parts] {
        m_watch->finishing.setFuture(QtConcurrent::run([parts] { return finishParts(parts); }));
    });
}

} // namespace tavimo
