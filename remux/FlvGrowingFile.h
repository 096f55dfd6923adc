#pragma once

// Following an FLV that is still being written (a recording in progress, ours or another
// recorder's): telling such a file from a finished one, reading its tags as they are written, and
// its length as it grows.

#include "FlvTagSource.h"

#include <memory>
#include <QDateTime>
#include <QString>

namespace tavimo {

// How long a followed file may stand still before it counts as finished. A recorder writes as the
// stream arrives, but not evenly: its own output buffer holds a few seconds of a low bit rate, and
// a stream that stalls is given several seconds before the recorder reconnects (we wait 5 s) and,
// after a reconnection, a new part may start only once the server answers again. 15 s covers a
// stall and a reconnection without ending a recording that goes on, and is short enough for the end
// of a finished one not to feel like a hang.
inline constexpr int FlvFollowQuietMs = 15000;

// How long after its last change a file is still taken for one that may be being written, and how
// long it is watched at open to see it grow.
inline constexpr int FlvFollowRecentMs = 5000;
inline constexpr int FlvFollowWatchMs = 1000;

// How often the length of a followed file is looked at: the seek bar's range stands this much at
// most behind what is written. A look reads only the tag headers written since the last one.
inline constexpr int FlvFollowLengthMs = 250;

// What is known of a file at one moment, for telling whether it grows.
struct FlvFileStamp
{
    qint64 size = -1;
    QDateTime modified;
    quint64 inode = 0;

    static FlvFileStamp of(const QString& path);
    bool exists() const { return size >= 0; }
};

// Whether the local file at `path` may still be being written: changed within FlvFollowRecentMs
// and without a duration in its onMetaData. A candidate to watch for FlvFollowWatchMs before
// deciding.
bool flvMayBeBeingWritten(const QString& path);

// The length of a growing FLV as its whole tags say, read forward one header after another from
// where the last call stopped (so each call reads only what was written since). Never reads a tag
// that is not yet whole. Any thread, one at a time.
class FlvGrowingLength final
{
public:
    explicit FlvGrowingLength(QString path) : m_path(std::move(path)) {}
    // The timestamp of the last whole audio or video tag, in milliseconds; -1 while the file has
    // none.
    qint64 update();

private:
    QString m_path;
    qint64 m_offset = -1; // the next tag header to read; -1 before the file header
    qint64 m_lastMs = -1;
};

// Tags of the local FLV at `path` while it is being written, from the tag whose header starts at
// `offset` (0: the first tag), as openFlvFileTagSource() gives them (a later start first hands out
// the decoder configurations). At the end of what is written, next() waits for more instead of
// ending, and never hands out a tag before all of it is written. It ends when the file has not
// grown for `quietMs`, or when the recorder is done with it: the file was renamed away, removed or
// replaced, or its onMetaData now gives the duration it lacked. Null, with `error` set, when the
// file is not an FLV.
std::unique_ptr<FlvTagSource> openGrowingFlvFileTagSource(const QString& path, qint64 offset = 0,
                                                          int quietMs = FlvFollowQuietMs,
                                                          QString* error = nullptr);

// Whether a followed file has been finished by its recorder: gone from `path`, replaced there by
// another file (`opened` is what it was at open), or given a duration in its onMetaData when it had
// none at open (`openedDuration`, seconds).
bool flvRecordingFinished(const QString& path, const FlvFileStamp& opened, double openedDuration);

// onMetaData's duration in the local FLV at `path`, in seconds; 0 when it gives none.
double flvMetadataDuration(const QString& path);

} // namespace tavimo
