#pragma once

#include "Notice.h"

#include <functional>
#include <memory>
#include <optional>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

namespace tavimo {

struct FlvSourceTag;

// A recording whose file is on the disk, valid up to its last whole tag, but not yet finished.
struct UnfinishedRecording
{
    QString target; // the recording's file
    QString journal;

    // Finishes the file in place, as a stopped recording's is, and takes it off the journal; the
    // files written (none when the recording got no sound or picture). Any thread.
    QStringList finish() const;
};

// Records a live stream losslessly, from the tags our reader hands over as they arrive (take(), on
// the reading thread): they go unchanged into an FLV under the chosen name, visible and playable
// from the first moment (see FlvLiveWriter), synced to the disk every half second. While nothing
// is recorded the recorder keeps the stream's last onMetaData, its decoder configurations and the
// pictures since the last keyframe, so that a recording begins with the keyframe the stream has
// already sent. A reconnection goes on in the same file, as its tags continue the same timeline.
// When the recording ends the file is finished on a worker thread: a fresh onMetaData with duration
// and keyframe index, through the FLV repair, the result replacing the file by an atomic rename. A
// repair that fails (a full disk) leaves the file as written: it plays as it is. A folder that runs
// out of room stops the recording with a message. A recording never replaces a file: the first free
// name of "NAME.flv", "NAME-2.flv"... is taken at the start. User-interface thread, but for take().
class StreamRecorder final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StreamRecorder)

public:
    explicit StreamRecorder(QObject* parent = nullptr);
    ~StreamRecorder() override;

    // Starts writing to `path` (an FLV file), or to the first free name after it when a file is
    // there. False, with error() saying why, when its folder cannot be written.
    bool start(const QString& path);
    // The file being written (or last written); empty before the first start().
    QString path() const { return m_path; }
    // Ends the recording; finished() follows once the file is complete.
    void stop();
    // Ends the recording for an owner that is going away: what is left to finish, to be finished
    // once the stream's reader has stopped; nothing without a recording.
    std::optional<UnfinishedRecording> release();
    // Where recordings under way are noted (one target per line, synced at every start), so that
    // one a crash or a power cut left unfinished is finished at the next start; none by default.
    void setJournal(const QString& path);
    // Finishes, on a worker thread, every recording the journal lists as under way, in place.
    // finished() follows when any were found.
    void recoverUnfinished();
    bool active() const { return m_active; }
    // Seconds since the recording started.
    qint64 seconds() const;
    Notice error() const { return m_error; }
    // Below this many free bytes in the target's folder the recording stops.
    static constexpr qint64 MinimumFreeBytes = 4 * 1024 * 1024;

    // A tag of the stream that plays, as read, in order: kept while idle, written while recording.
    // Any thread (the stream's reading thread).
    void take(const FlvSourceTag& tag);
    // The same as a function that stays valid after the recorder is gone (it then does nothing
    // but keep), for a reader whose thread may outlive it.
    std::function<void(const FlvSourceTag&)> tagSink() const;
    // Another stream begins: what was kept of the last one is dropped. Not during a recording.
    void newStream();

signals:
    void activeChanged(bool active);
    // The files written (in order), and, when something went wrong, what.
    void finished(const QStringList& files, const tavimo::Notice& problem);

private:
    void watch();

    QString m_path;
    QString m_journal;
    bool m_active = false;
    Notice m_error;
    QElapsedTimer m_clock;
    QElapsedTimer m_roomChecked;
    struct Tape;
    std::shared_ptr<Tape> m_tape;
    struct Watch;
    std::unique_ptr<Watch> m_watch;
};

} // namespace tavimo
