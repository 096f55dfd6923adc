#pragma once

#include "FlvMetadataSource.h"

#include <memory>
#include <QObject>
#include <QString>

namespace tavimo {

class MpvPlayer;

// Our FLV "movie": answers the host's XML invoke requests for the movie's fourteen callbacks and
// raises FSCommand events, playing through an MpvPlayer; the wire itself is FlvBridgeCodec's.
// Events arrive on the user-interface thread. The movie never blocks: callFunction() answers from
// observed state. The status codes it raises:
//   Play.Start       the source is open (then the metadata items, if it has any)
//   Buffer.Full      playback runs: after the start, a seek or a refilled buffer
//   Buffer.Empty     playback waits for data
//   Seek.Notify      a seek is done (before its Buffer.Full)
//   Seek.InvalidTime a seek beyond the known duration; nothing moves
//   Play.Stop        the end of the stream; it stays there, paused, and can be sought
//   StreamNotFound   the source cannot be opened or played
class FlvMovie final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlvMovie)

public:
    explicit FlvMovie(MpvPlayer& player, QObject* parent = nullptr);
    ~FlvMovie() override;

    // Starts the movie afresh: the stream closed, no metadata, buffer time 0. Reuses the player.
    void load();

    // Answers one request (see above).
    QString callFunction(const QString& request);

    // Body bytes the metadata read of the current web address has received so far.
    qint64 metadataBytesRead() const;

signals:
    void fsCommand(const QString& command, const QString& args);
    // Outside the bridge: why the web address being played cannot be read ("HTTP 404 Not Found:
    // ADDRESS"). Comes before or after its StreamNotFound, whichever is learnt first.
    void failureExplained(const QString& reason);
    // Outside the bridge: what the metadata read learnt of the web address being played.
    void webMediumKnown(const tavimo::WebMedium& medium);
    // Outside the bridge: the FLV's video is in `codec` ("AV1"), which nothing here decodes; no
    // StreamNotFound follows.
    void undecodable(const QString& codec);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tavimo
