#pragma once

#include "MediaTrack.h"

#include <optional>
#include <QList>
#include <QMetaType>
#include <QSize>
#include <QString>
#include <QVariant>

namespace tavimo {

// The libmpv properties every player observes. Their names are spelled once, in the table in
// MpvProperties.cpp; everything outside this folder names them by this enum and reads them as the
// typed values below.
enum class MpvProperty : unsigned char
{
    TimePos,             // seconds into the file
    Duration,            // seconds; 0 while unknown
    Pause,               // paused on request
    PausedForCache,      // waiting for data
    EofReached,          // at the end of the file (keep-open)
    IdleActive,          // no file loaded
    Seeking,             // a seek is under way
    VideoParams,         // the decoded picture's size
    DemuxerCacheState,   // what is read ahead: MpvCacheState
    FileSize,            // bytes; 0 while unknown
    EstimatedVfFps,      // frames per second of the video as it plays
    Volume,              // 0..100
    Mute,
    CoreIdle,            // nothing is being played (paused, waiting or idle)
    CacheBufferingState, // percent of what playback waits for; -1 while unknown
    CacheSpeed,          // bytes per second read from the source
    TrackList,           // the file's audio, video and subtitle tracks: mediaTracksFromNode()
};

inline constexpr int MpvPropertyCount = int(MpvProperty::TrackList) + 1;

// libmpv's name of `property`.
const char* mpvPropertyName(MpvProperty property);
// The property of that libmpv name, if it is one of the observed.
std::optional<MpvProperty> mpvPropertyNamed(const char* name);

// What the demuxer has read ahead of the playing position.
struct MpvCacheState
{
    double secondsAhead = 0; // of the medium, from the playing position; 0 while unknown
    double end = 0;          // the medium's time up to which data is there
    bool eofCached = false;  // the end of the file has been read

    friend bool operator==(const MpvCacheState&, const MpvCacheState&) = default;
};

// The tracks of libmpv's track list (a list of maps), in its order; entries of any other type and
// album art are left out.
QList<MediaTrack> mediaTracksFromNode(const QVariant& trackList);

} // namespace tavimo

Q_DECLARE_METATYPE(tavimo::MpvProperty)
Q_DECLARE_METATYPE(tavimo::MediaTrack)
