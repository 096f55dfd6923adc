#pragma once

#include "CodecConfig.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace tavimo {

class FlvFileReader;

// What the first tags of an FLV tell about its streams: the codecs, their decoder configurations
// as the file carries them, and what those say. Enough to set up a decoder or a muxer before the
// first frame, and to know whether a player's demuxer must understand Enhanced FLV.
struct FlvStreams
{
    bool flv = false;      // the file starts with an FLV header
    bool enhanced = false; // Enhanced tags (FourCC codecs) or HEVC under codec id 12 were seen
    qint64 dataOffset = 0; // where the first PreviousTagSize is

    struct Video
    {
        bool present = false;
        int trackId = 0;          // the multitrack packets' track id; 0 for other files
        quint32 codec = 0;        // the legacy id or the FourCC, as FlvVideoInfo has it
        QByteArray configuration; // the first non-empty sequence start's record
        VideoConfig details;      // what the record (or the first key frame) says
        QString fault;            // why `configuration` cannot be valid; empty when it can
    } video;

    struct Audio
    {
        bool present = false;
        int trackId = 0;
        quint32 codec = 0;
        int flags = 0;            // the legacy header's rate, size and channel bits
        QByteArray configuration; // AudioSpecificConfig, Opus ID header, FLAC STREAMINFO
        AudioConfig details;      // what it (or the first frame, or the legacy flags) says
        QString fault;            // why `configuration` cannot be valid; empty when it can
    } audio;

    // Every video and audio track in the order they first appear: one each for a file without
    // multitrack packets, one per track id for multitrack Enhanced FLV. `video` and `audio` are the
    // first of them, the tracks a single-track reader (parseFlvVideoTag) describes.
    bool multitrack = false; // multitrack packets were seen
    QList<Video> videoTracks;
    QList<Audio> audioTracks;
};

// Why the configuration record of a video or audio codec (the legacy id or the FourCC) cannot be
// valid, from the checks of CodecConfig.h; empty when it can be, and for codecs without one.
QString flvVideoConfigurationFault(quint32 codec, const uchar* record, qsizetype size);
QString flvAudioConfigurationFault(quint32 codec, const uchar* config, qsizetype size);

// Reads tags from the start of `file` until every track is described (each codec known and, where
// the codec has one, its configuration read) or `limit` bytes of tags have gone by. In a multitrack
// file the reading goes on for a while after that, for tracks whose first packets come later.
FlvStreams probeFlvStreams(FlvFileReader& file, qint64 limit = 16 * 1024 * 1024);
FlvStreams probeFlvStreams(const QString& path, qint64 limit = 16 * 1024 * 1024);

} // namespace tavimo
