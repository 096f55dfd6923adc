#pragma once

#include "FlvEdit.h"

#include <atomic>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

class QThread;
class QTimer;

namespace tavimo {

// One join or one cut on a worker thread, for the player's windows: its progress, its time left
// and how it ended. The container follows the name of the file to write: FLV, or MP4, MOV or
// Matroska through the remuxer's module (Matroska beside an MP4 that cannot hold the codecs). An
// existing file there is replaced: the window asked the user before. Cancel leaves nothing behind.
// User-interface thread only.
class FlvEditJob final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlvEditJob)

public:
    // Joins `sources` in that order into `target`.
    static FlvEditJob* join(const QStringList& sources, const QString& target, QObject* parent = nullptr);
    // Copies [fromMs, toMs) of `source` into `target`.
    static FlvEditJob* cut(const QString& source, qint64 fromMs, qint64 toMs, const QString& target,
                           QObject* parent = nullptr);
    ~FlvEditJob() override;

    const QString& target() const { return m_target; }
    double progress() const { return m_progress; }       // 0 to 1
    qint64 secondsLeft() const { return m_secondsLeft; } // -1 until known
    bool running() const { return m_worker != nullptr; }
    // Once finished.
    const FlvEditResult& result() const { return m_result; }

    void start();
    void cancel() { m_cancel = true; }

signals:
    void changed();
    void finished();

private:
    explicit FlvEditJob(QObject* parent);
    void poll();

    QStringList m_sources;
    QString m_target;
    qint64 m_from = -1;
    qint64 m_to = -1;
    QThread* m_worker = nullptr;
    QTimer* m_poll = nullptr;
    QElapsedTimer m_clock;
    double m_progress = 0;
    qint64 m_secondsLeft = -1;
    FlvEditResult m_result;
    std::atomic<bool> m_cancel{false};
    std::atomic<qint64> m_done{0};
    std::atomic<qint64> m_total{0};
};

} // namespace tavimo
