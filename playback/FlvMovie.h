#pragma once

#include "FlvBridgeCodec.h"
#include "Notice.h"
#include "WebMedium.h"

#include <memory>
#include <QObject>
#include <QString>

namespace tavimo {

class FlvTransmux;
class MpvPlayer;

// Our FLV "movie": the fourteen callbacks of the movie as typed calls, playing through an
// MpvPlayer, and its status events as a typed signal. The text wire a Flash host speaks (XML
// invoke requests, FSCommand events) is callFunction() and fsCommand(), for the host control that
// faces outside; the engine of this program calls the typed methods. Events arrive on the
// user-interface thread. The movie never blocks: every call answers from observed state. The
// status codes it raises:
//   PlayStart       the source is open (then the metadata items, if it has any)
//   BufferFull      playback runs: after the start, a seek or a refilled buffer
//   BufferEmpty     playback waits for data
//   SeekNotify      a seek is done (before its BufferFull)
//   SeekInvalidTime a seek beyond the known duration; nothing moves
//   PlayStop        the end of the stream; it stays there, paused, and can be sought
//   StreamNotFound  the source cannot be opened or played
class FlvMovie final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlvMovie)

public:
    using Status = FlvBridgeCodec::Status;

    explicit FlvMovie(MpvPlayer& player, QObject* parent = nullptr);
    ~FlvMovie() override;

    // Starts the movie afresh: the stream closed, no metadata, buffer time 0. Reuses the player.
    void load();

    // --- The movie's callbacks ---
    void play(const QString& source);
    void seek(double seconds);
    void close();
    void setPaused(bool paused);
    // Seconds read ahead before playing, and waited for after running dry; a file still being
    // written (following()) waits for at most FollowRefill, as a live stream does.
    void setBufferTime(double seconds);
    static constexpr double FollowRefill = 0.5;
    double bufferTime() const;
    void setSmoothing(bool on);
    void setDeblocking(int mode);
    // Seconds into the stream, to the millisecond; 0 while it is not open.
    double time() const;
    // Seconds read ahead of the position.
    double bufferLength() const;
    qint64 bytesLoaded() const;
    qint64 bytesTotal() const;
    // Frames shown per second while playing, 0 while paused.
    double currentFps() const;

    // Answers one XML invoke request, as the host's wire carries it.
    QString callFunction(const QString& request);

    // Whether the source plays as a file still being written, whose length grows (see
    // followedLengthGrew()) and whose end waits for more until its recorder is done.
    bool following() const;

    // What makes the source playable where libmpv cannot read it itself, and reads live web
    // streams (their edge, their connections, the tag tap).
    FlvTransmux& transmux();

    // Body bytes the metadata read of the current web address has received so far.
    qint64 metadataBytesRead() const;

signals:
    void status(tavimo::FlvBridgeCodec::Status status);
    // One item of the stream's onMetaData, after PlayStart.
    void metadataItem(const QString& name, const QString& value);
    // Every event above as FSCommand's command and arguments, for the host's wire.
    void fsCommand(const QString& command, const QString& args);
    // Outside the bridge: why the source being played cannot be read (an HTTP status, a refused
    // connection). Comes before or after its StreamNotFound, whichever is learnt first.
    void failureExplained(const tavimo::Notice& reason);
    // Outside the bridge: the stream's length in seconds from its own tags, when its metadata gives
    // none; once per stream, right after its metadata items.
    void lengthKnown(double seconds);
    // Outside the bridge: what is known of the web address being played (see WebMedium), once per
    // stream and before its metadata items; a medium whose size the metadata read did not learn is
    // told once libmpv has it open, with the size libmpv found when it reads the address itself.
    void webMediumKnown(const tavimo::WebMedium& medium);
    // Outside the bridge: the FLV's video is in `codec` ("AV1"), which nothing here decodes; no
    // StreamNotFound follows.
    void undecodable(const QString& codec);
    // Outside the bridge: a file still being written has grown to `seconds`.
    void followedLengthGrew(double seconds);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tavimo
