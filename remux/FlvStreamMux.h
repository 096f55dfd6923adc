#pragma once

// The streaming transmux: FLV tags in, Matroska bytes out, with nothing on disk. libmpv reads the
// bytes through a stream protocol of the player's (see FlvTransmux), so an FLV the system's
// libavformat cannot demux (Enhanced FLV, HEVC under codec id 12) plays as it is read, from a file
// or from the network. No libavformat here: the muxer lives in the remux module.

#include "FlvTagSource.h"

#include <memory>
#include <QString>
#include <QStringList>

namespace tavimo {

struct FlvStreamMuxOptions
{
    // Milliseconds taken off every FLV timestamp: the file's first, so that its timeline starts at
    // 0 whichever tag a restart begins at (restarts keep timestamps on that one timeline).
    qint64 originMs = 0;
    // The medium's length in seconds, written into the header so that the player knows it before
    // the end; 0 when unknown (a live stream).
    double durationSeconds = 0;
    // A live stream: short clusters, muxed bytes handed on as soon as the source has to wait.
    bool live = false;
    // A cue at the first keyframe in front of the first cluster: for a stream restarted at the
    // keyframe before a seek's target, which libmpv then decodes from at once. Not for a stream
    // that libmpv may seek in itself (from the network), whose first cluster is soon dropped.
    bool cueAtStart = false;
    // A local file still being written: muxed as a live stream, yet a restart keeps its cue.
    bool growing = false;
};

// The Matroska bytes of one pass over a tag source. Every audio and video track of the FLV
// (multitrack packets included) becomes a Matroska track of its own, unless nothing here decodes
// its codec. read() and seek() belong to one thread at a time (libmpv's stream thread); cancel()
// may come from any thread and makes a waiting read() end soon.
class FlvByteStream
{
public:
    virtual ~FlvByteStream() = default;
    // Up to `size` bytes at the read position; 0 at the end; -1 on failure (error() says why). The
    // first call reads the source's first tags to describe the tracks. Blocks while the source
    // waits for bytes.
    virtual qint64 read(char* out, qint64 size) = 0;
    // Moves the read position to byte `pos` of the Matroska stream: anywhere from 16 MiB (a live stream: 1 MiB) behind
    // the furthest byte read (kept for the demuxer's look back) to any point ahead (muxed on the
    // way). The new position, or -1 when it is out of reach.
    virtual qint64 seek(qint64 pos) = 0;
    virtual void cancel() = 0;
    virtual QString error() const = 0;
    // The tracks written, by codec ("HEVC", "AAC"); known after the first read().
    virtual QStringList tracks() const = 0;
};

std::unique_ptr<FlvByteStream> openFlvStreamMux(std::unique_ptr<FlvTagSource> source,
                                                const FlvStreamMuxOptions& options);

} // namespace tavimo
