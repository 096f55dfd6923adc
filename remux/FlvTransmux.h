#pragma once

#include "FlvStreamMux.h"

#include <functional>
#include <memory>
#include <QByteArray>
#include <QObject>
#include <QString>

namespace tavimo {

// Every tag of a web stream read through the transmux, as it is read, on the stream's one timeline
// (continued across reconnections; milliseconds as the stream's tags, before originMs is taken off),
// keyframe starts and sequence headers included. Called on whichever thread reads the tags, one call at
// a time, in order; `connection` is 1 for the first connection and grows with each reconnection.
using FlvTagTap = std::function<void(const FlvSourceTag& tag, int connection)>;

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
//
// A live web stream (no length and no ranges and no duration, or an onMetaData that says duration
// 0) plays through the transmux whatever its codecs, so that its timing is ours: how far behind
// its edge it plays, and its reconnections, which go on in the same stream (see FlvLiveFeed.h).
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
    // (no rebase) and its format Matroska; a live one plays with as little held back as it can.
    QString fileOptions() const;
    static constexpr int LiveDecoderThreads = 1;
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

    void setTagTap(FlvTagTap tap); // user-interface thread; for the current and later streams; {} removes it

    // --- A live web stream read here ---
    // Whether what ready() gave last is a live web stream read by the transmux.
    bool live() const;
    // The live edge: the newest tag's timestamp received, in milliseconds on the stream's timeline
    // (-1 before any), and the same in seconds on the timeline of what ready() gave (where the
    // player's position is).
    qint64 liveEdgeMs() const;
    double liveEdgeSeconds() const;
    // How much the arrival of the tags varies against their timestamps, in milliseconds: what the
    // player must hold to play through the link's pauses (see FlvArrivalJitter).
    qint64 liveJitterMs() const;
    // Where the current connection's stream starts, in seconds on the timeline of what ready()
    // gave: a player's position less this is the time into what that connection sent.
    double liveConnectionStart() const;
    // The connection that feeds the stream (1, 2, ...), and whether it is open now.
    int liveConnection() const;
    bool liveConnected() const;
    // Milliseconds since the live stream's last bytes arrived; -1 when it is not live.
    qint64 liveSilenceMs() const;
    // A new connection for the live stream, now (the one there is ends): its tags go on in the
    // same stream. Nothing when it is not live.
    void reconnectLive();
    // Ends the live stream for good: the player reaches its end after what it holds.
    void endLive();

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
    // The live stream's connection ended or failed; the stream waits for reconnectLive() or
    // endLive().
    void liveConnectionEnded();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tavimo
