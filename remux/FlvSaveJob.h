#pragma once

#include "FlvRemux.h"

#include <atomic>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QThread;
class QTimer;

namespace tavimo {

// Saving FLV files as MP4, one after another on a worker thread, for the "Save as MP4" window: each
// file's state, progress and time left, and how it ended. Each copy goes beside its FLV under the
// same name with ".mp4" (Matroska ".mkv" when MP4 cannot hold its codecs). A file already there is
// replaced only when `overwrite` was set for it before start(); otherwise it is kept and the entry
// skipped. Cancel stops the copy under way, which leaves nothing behind, and the ones after it.
// Reaches the remuxer through its module. User-interface thread only.
class FlvSaveJob final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlvSaveJob)

public:
    enum class State
    {
        Waiting,
        Saving,
        Saved,
        Skipped, // the copy's file exists and was not to be replaced
        Failed,
        Cancelled,
    };

    struct Entry
    {
        QString source;
        QString target;         // where the copy goes: beside the source, ".mp4"
        bool overwrite = false; // replace an existing file at the copy's place
        State state = State::Waiting;
        double progress = 0;    // 0 to 1
        qint64 secondsLeft = -1; // while saving; -1 until known
        QString written;         // the file written, once saved
        QString error;           // why it failed or was skipped, a sentence from the remuxer
        QStringList notes;       // what the copy did that the user may want to know
        QStringList mp4Misfits;  // the codecs that made it Matroska rather than MP4
    };

    explicit FlvSaveJob(const QStringList& sources, QObject* parent = nullptr);
    ~FlvSaveJob() override;

    // "movie.flv" -> "movie.mp4" in the same folder.
    static QString targetFor(const QString& source);

    const QList<Entry>& entries() const { return m_entries; }
    // Before start(): whether entry `index` replaces an existing file.
    void setOverwrite(int index, bool overwrite);
    void start();
    void cancel();
    bool running() const { return m_worker != nullptr; }

signals:
    // Entry `index` changed: its state, its progress or its time left.
    void changed(int index);
    // Every entry has ended.
    void finished();

private:
    void poll();
    void ended(int index, const FlvRemuxResult& result);

    QList<Entry> m_entries;
    QThread* m_worker = nullptr;
    QTimer* m_poll = nullptr;
    QElapsedTimer m_clock; // since the entry under way started
    std::atomic<bool> m_cancel{false};
    std::atomic<int> m_current{-1};
    std::atomic<qint64> m_done{0};
    std::atomic<qint64> m_total{0};
};

} // namespace tavimo
