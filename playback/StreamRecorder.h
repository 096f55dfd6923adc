#pragma once

#include "Notice.h"

#include <memory>
#include <optional>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

namespace tavimo {

class MpvPlayer;

// Records what a player receives of a live stream, losslessly: libmpv copies the stream's packets
// as they arrive, unchanged, into an FLV part file beside the target (its stream record), from a
// keyframe on; each reconnection starts a new part. When the recording ends, each part is repaired into a
// complete file (a fresh onMetaData with duration and keyframe index, through the FLV repair) on a worker
// thread: the first part becomes the chosen file, later ones "NAME-2.flv", "NAME-3.flv"... A repair that
// fails (a full disk) keeps the part's bytes under the final name: they play as they are. A
// folder that runs out of room stops the recording with a message. User-interface thread.
// A recording whose part files are complete on the disk but not yet made into its files.
struct UnfinishedRecording
{
    QStringList parts;
    QString target;
    QString journal;

    // Repairs the parts into their files (as a stopped recording's are) and takes the recording off
    // the journal; the files written. Any thread.
    QStringList finish() const;
};

class StreamRecorder final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StreamRecorder)

public:
    explicit StreamRecorder(MpvPlayer& player, QObject* parent = nullptr);
    ~StreamRecorder() override;

    // Starts writing to `path` (an FLV file; replaced when the recording ends). False, with
    // error() saying why, when its folder cannot be written.
    bool start(const QString& path);
    // The connection was made again: what follows goes to a new part.
    void nextPart();
    // Ends the recording; finished() follows once the files are complete.
    void stop();
    // Ends the recording for an owner that is going away: what is left to finish, once the player
    // has closed its record (after the player is destroyed); nothing without a recording.
    std::optional<UnfinishedRecording> release();
    // Where recordings under way are noted (one target per line, synced at every start), so that
    // one a crash or a power cut left unfinished is finished at the next start; none by default.
    void setJournal(const QString& path);
    // Finishes, on a worker thread, every recording the journal lists as under way: its part files
    // become complete files beside its target, none replacing a file that is there. finished()
    // follows when any were found.
    void recoverUnfinished();
    bool active() const { return m_active; }
    // Seconds since the recording started.
    qint64 seconds() const;
    Notice error() const { return m_error; }
    // Below this many free bytes in the target's folder the recording stops.
    static constexpr qint64 MinimumFreeBytes = 4 * 1024 * 1024;

signals:
    void activeChanged(bool active);
    // The files written (in order), and, when something went wrong, what.
    void finished(const QStringList& files, const tavimo::Notice& problem);

private:
    QString partPath(int part) const;
    QStringList partList() const;
    void forget(const QString& target);
    void checkRoom();

    MpvPlayer& m_player;
    QString m_path;
    QString m_journal;
    // Parts of a recording just stopped, until they are taken up for finishing.
    QStringList m_pendingParts;
    QString m_pendingTarget;
    int m_part = 0;
    bool m_active = false;
    Notice m_error;
    QElapsedTimer m_clock;
    struct Watch;
    std::unique_ptr<Watch> m_watch;
};

} // namespace tavimo
