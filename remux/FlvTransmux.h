#pragma once

#include "FlvStreamMux.h"

#include <memory>
#include <QByteArray>
#include <QObject>
#include <QString>

namespace tavimo {

// Makes an FLV playable where the system's libavformat cannot demux it: Enhanced FLV (FourCC
// codecs, as recorders now write HEVC, AV1 and VP9; multitrack) and HEVC under codec id 12, which
// libavformat learnt only in FFmpeg 6.1. Such a source plays through the streaming transmux: its
// tags, read from the file or from the network as they come, are muxed into Matroska in memory
// (FlvStreamMux, in the remux module) and libmpv reads that through the stream protocol
// "tavimo-flv" (see MpvStreamProtocol.h); nothing is written to disk. Every other source plays as
// it is, libmpv reading it itself. A web address is told apart by its first bytes (the Enhanced
// header bit, codec id 12), read by the same connection that then feeds the transmux.
//
// A local file that was changed a moment ago is watched for a second at the start: one that grew
// meanwhile is being written, and plays through the transmux (whatever its codecs) with a tag
// source that waits at the end of what is written; its length is looked at as it grows.
//
// Seeking in a local file restarts the stream at the video keyframe at or before the target,
// found by bisecting the file's timestamps: the timestamps stay on the file's own timeline, so
// libmpv's precise start (a per-file option) drops the pictures before the target and lands where
// it would in the file itself. On the web the same, from a keyframe the stream has shown, by a
// ranged request.
class FlvTransmux final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlvTransmux)

public:
    explicit FlvTransmux(QObject* parent = nullptr);
    ~FlvTransmux() override;

    // Whether `source` is a local FLV that needs the transmux: its first tags are Enhanced or HEVC
    // under id 12. Reads those tags only. Any thread.
    static bool needsTransmux(const QString& source);

    // Makes `source` (a path, a file: URL or a web address) playable. ready() comes with what to
    // play: `source` itself when it needs nothing (during this call for a local file, unless it
    // changed a moment ago and is watched first), else the address of its transmux stream. When nothing here
    // decodes the video, undecodable() comes instead. Exactly one ready(), undecodable() or failed() per
    // start(), unless start() or cancel() comes first. User-interface thread.
    void start(const QString& source);
    // Drops the current start(): no signal comes for it, and its stream ends.
    void cancel();

    // Whether what ready() gave last is a transmux stream.
    bool streaming() const;
    // libmpv's per-file options for what ready() gave: for a stream, its timeline is the file's
    // (no rebase) and its format Matroska.
    QString fileOptions() const;
    // The transmux stream of the last start() restarted at `seconds`, to load with fileOptions()
    // and a precise start there; empty when it cannot restart (not a stream, a live one, a server
    // that takes no ranges, or a target past the keyframes seen so far). On the web a restart is a
    // new ranged request from the keyframe's tag, and the stream before it ends.
    QString playableFrom(double seconds);

    // What a second reader of `source` (the seek bar's previews) loads to show `seconds`: a
    // transmux stream starting at the keyframe at or before it when `source` needs one, else
    // `source` itself. Any thread.
    static QString playableNow(const QString& source, double seconds = 0);

    // Whether the last start()'s source is a local file still being written (its size grew while it
    // was watched at the start): its stream waits at the end of what is written for more, and
    // ends once the file has not grown for FlvFollowQuietMs or its recorder is done with it.
    bool following() const;
    // The length of such a file so far, in seconds on the stream's timeline; lengthGrew() tells
    // each time it grows.
    double followedLength() const;

    // The video codec of the last start()'s source as its tags name it ("AV1", "Sorenson H.263");
    // empty for a source without video or not read.
    QString videoCodec() const;

    // The stream protocol's name, and what opens its addresses (libmpv's stream thread); null for
    // an address that names no stream of this run.
    static constexpr char Protocol[] = "tavimo-flv";
    static std::unique_ptr<FlvByteStream> openStream(const QByteArray& address);

signals:
    void ready(const QString& playable);
    // Nothing here decodes the video, in `codec` ("VVC").
    void undecodable(const QString& codec);
    // The transmux cannot start; `reason` says why in one short line.
    void failed(const QString& reason);
    // A followed file has grown to `seconds`.
    void lengthGrew(double seconds);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tavimo
