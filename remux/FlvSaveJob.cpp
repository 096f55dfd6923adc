/*
 * Runs the copies in one worker thread while the entries themselves are touched on this object's
 * thread alone. start() hands the worker a snapshot of paths and overwrite choices. State changes
 * and results come back as queued calls, the last of them through ended(). Byte counts travel
 * through atomics, which a timer samples in poll(), so the remuxer's progress calls do not flood
 * the event loop.
 */
#include "FlvSaveJob.h"

#include "RemuxAccess.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

namespace tavimo {

FlvSaveJob::FlvSaveJob(const QStringList& sources, QObject* parent) : QObject(parent)
{
    for (const QString& source : sources) {
        Entry entry;
        entry.source = source;
        entry.target = targetFor(source);
        m_entries.append(entry);
    }
    m_poll = new QTimer(this);
    m_poll->setInterval(100);
    connect(m_poll, &QTimer::timeout, this, &FlvSaveJob::poll);
}

FlvSaveJob::~FlvSaveJob()
{
    // The worker calls back into this object: it must end first.
    m_cancel = true;
    if (m_worker) {
        m_worker->wait();
        delete m_worker;
    }
}

QString FlvSaveJob::targetFor(const QString& source)
{
    const QFileInfo info(source);
    // completeBaseName() cuts at the last dot only: "a.b.flv" gives "a.b.mp4".
    return QDir(info.absolutePath()).filePath(info.completeBaseName() + QStringLiteral(".mp4"));
}

void FlvSaveJob::setOverwrite(int index, bool overwrite)
{
    if (!running() && index >= 0 && index < m_entries.size())
        m_entries[index].overwrite = overwrite;
}

void FlvSaveJob::cancel()
{
    m_cancel = true;
}

void FlvSaveJob::start()
{
    if (running())
        return;
    m_cancel = false;
    QList<std::pair<QString, QString>> work;
    QList<bool> overwrite;
    for (const Entry& entry : std::as_const(m_entries)) {
        work.append({entry.source, entry.target});
        overwrite.append(entry.overwrite);
    }
    m_worker = QThread::create([this, work, overwrite] {
        const RemuxModule* module = remuxModule();
        for (int i = 0; i < work.size(); ++i) {
            FlvRemuxResult result;
            // No break on cancel: each entry left still gets a result, so none stays Waiting.
            if (m_cancel) {
                result.cancelled = true;
            } else if (!module) {
                result.error = remuxModuleUnavailableReason();
            } else {
                // The counts are cleared before the index is published; a poll that sees the new
                // index then finds a total of 0 or this file's own.
                m_done = 0;
                m_total = 0;
                m_current = i;
                QMetaObject::invokeMethod(this, [this, i] {
                    m_clock.start();
                    m_entries[i].state = State::Saving;
                    emit changed(i);
                });
                FlvRemuxOptions options = flvSaveOptions(work[i].second);
                options.overwrite = overwrite[i];
                options.cancel = &m_cancel;
                options.progress = [this](qint64 done, qint64 total) {
                    m_done = done;
                    m_total = total;
                };
                result = module->remux(work[i].first, work[i].second, options);
                m_current = -1;
            }
            QMetaObject::invokeMethod(this, [this, i, result] { ended(i, result); });
        }
    });
    connect(m_worker, &QThread::finished, this, [this] {
        // Emitted from the worker thread, so this is queued behind every ended() call. m_worker is
        // cleared before finished() goes out, so a slot there sees running() false and may call
        // start() again.
        m_worker->deleteLater();
        m_worker = nullptr;
        m_poll->stop();
        emit finished();
    });
    m_poll->start();
    m_worker->start();
}

void FlvSaveJob::poll()
{
    const int index = m_current;
    const qint64 total = m_total;
    // Until the queued call has set Saving, m_clock has not been restarted for this entry, and its
    // elapsed time would be wrong.
    if (index < 0 || index >= m_entries.size() || total <= 0 || m_entries[index].state != State::Saving)
        return;
    Entry& entry = m_entries[index];
    const qint64 done = m_done;
    entry.progress = double(done) / double(total);
    // The rest at the pace so far, once there is a pace to go by.
    const qint64 elapsed = m_clock.elapsed();
    // Rounded up to whole seconds: 30 of 100 bytes in 1000 ms leaves 2333 ms, shown as 3. The
    // first 300 ms are too short to give a steady pace.
    if (done > 0 && elapsed >= 300)
        entry.secondsLeft = (elapsed * (total - done) / done + 999) / 1000;
    emit changed(index);
}

void FlvSaveJob::ended(int index, const FlvRemuxResult& result)
{
    Entry& entry = m_entries[index];
    entry.secondsLeft = -1;
    entry.notes = result.notes;
    entry.mp4Misfits = result.mp4Misfits;
    entry.error = result.error;
    if (result.ok) {
        entry.state = State::Saved;
        // The last poll may have stopped short of the end.
        entry.progress = 1;
        entry.written = result.outPath;
    } else if (result.cancelled) {
        entry.state = State::Cancelled;
    } else if (result.exists) {
        // The Matroska copy's place when MP4 could not hold the codecs.
        entry.state = State::Skipped;
        if (!result.outPath.isEmpty())
            entry.target = result.outPath;
    } else {
        entry.state = State::Failed;
    }
    emit changed(index);
}

} // namespace tavimo
