/*
 * Runs one join or cut of FLV files on a worker thread and passes its state back to the thread of
 * the job object. join() and cut() just fill in a new job; start() creates the worker, which
 * leaves its progress in m_done and m_total for a timer to pick up. The result is posted back
 * before the thread ends, and finished() follows once it has arrived.
 */
#include "FlvEditJob.h"

#include "RemuxAccess.h"

#include <QFileInfo>
#include <QThread>
#include <QTimer>

namespace tavimo {

namespace {

// The remuxer behind the module as FlvEdit's converter; a failure when the module cannot load.
FlvEditConversion convertThroughModule(const QString& flvPath, const QString& outPath, bool overwrite,
                                       const std::atomic<bool>* cancel,
                                       const std::function<void(qint64, qint64)>& progress)
{
    FlvEditConversion converted;
    const RemuxModule* module = remuxModule();
    if (!module) {
        converted.error = remuxModuleUnavailableReason();
        return converted;
    }
    FlvRemuxOptions options = flvSaveOptions(outPath);
    options.overwrite = overwrite;
    options.cancel = cancel;
    options.progress = progress;
    const FlvRemuxResult remuxed = module->remux(flvPath, outPath, options);
    converted.ok = remuxed.ok;
    converted.cancelled = remuxed.cancelled;
    converted.exists = remuxed.exists;
    converted.error = remuxed.error;
    converted.outPath = remuxed.outPath;
    converted.notes = remuxed.notes;
    return converted;
}

} // namespace

FlvEditJob::FlvEditJob(QObject* parent) : QObject(parent)
{
    m_poll = new QTimer(this);
    m_poll->setInterval(100);
    connect(m_poll, &QTimer::timeout, this, &FlvEditJob::poll);
}

FlvEditJob* FlvEditJob::join(const QStringList& sources, const QString& target, QObject* parent)
{
    auto* job = new FlvEditJob(parent);
    job->m_sources = sources;
    job->m_target = target;
    return job;
}

// fromMs must be 0 or more: start() takes a negative m_from for a join.
FlvEditJob* FlvEditJob::cut(const QString& source, qint64 fromMs, qint64 toMs, const QString& target,
                            QObject* parent)
{
    auto* job = new FlvEditJob(parent);
    job->m_sources = {source};
    job->m_target = target;
    job->m_from = fromMs;
    job->m_to = toMs;
    return job;
}

FlvEditJob::~FlvEditJob()
{
    // The worker calls back into this object: it must end first.
    m_cancel = true;
    if (m_worker) {
        m_worker->wait();
        delete m_worker;
    }
}

void FlvEditJob::start()
{
    if (running())
        return;
    m_cancel = false;
    m_clock.start();
    m_worker = QThread::create([this] {
        FlvEditOptions options;
        options.cancel = &m_cancel;
        // Called during the edit on the worker, so it just stores the two numbers; signals are
        // left to poll().
        options.progress = [this](qint64 done, qint64 total) {
            m_done = done;
            m_total = total;
        };
        // The comparison ignores case, so "out.FLV" gets no converter, while a name without any
        // suffix does.
        if (QFileInfo(m_target).suffix().compare(QLatin1String("flv"), Qt::CaseInsensitive) != 0)
            options.convert = convertThroughModule;
        FlvEditResult result = m_from >= 0 ? cutFlvFile(m_sources.first(), m_from, m_to, m_target, options)
                                           : joinFlvFiles(m_sources, m_target, options);
        // Runs later on the job's own thread. It is queued ahead of the finished handler below, so
        // m_result is set when that handler reads it.
        QMetaObject::invokeMethod(this, [this, result] { m_result = result; });
    });
    connect(m_worker, &QThread::finished, this, [this] {
        m_worker->deleteLater();
        // Cleared before the signals, so their slots no longer find a worker.
        m_worker = nullptr;
        m_poll->stop();
        m_secondsLeft = -1;
        // The last poll may have come before the end; a job that did not succeed keeps the
        // progress it had reached.
        if (m_result.ok)
            m_progress = 1;
        emit changed();
        emit finished();
    });
    m_poll->start();
    m_worker->start();
}

void FlvEditJob::poll()
{
    const qint64 total = m_total;
    const qint64 done = m_done;
    if (total <= 0)
        return;
    m_progress = double(done) / double(total);
    // The rest at the pace so far, once there is a pace to go by.
    const qint64 elapsed = m_clock.elapsed();
    // Rounded up to whole seconds: 30 of 100 done in 2000 ms leaves 4666 ms, which gives 5.
    if (done > 0 && elapsed >= 300)
        m_secondsLeft = (elapsed * (total - done) / done + 999) / 1000;
    emit changed();
}

} // namespace tavimo
