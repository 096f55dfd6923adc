#pragma once

#include <memory>
#include <QObject>
#include <QString>

namespace tavimo {

// Makes an FLV playable where the system's libavformat cannot demux it: Enhanced FLV (FourCC
// codecs, as recorders now write HEVC, AV1 and VP9) and HEVC under codec id 12, which libavformat
// learnt only in FFmpeg 6.1. Such a file is remuxed, without decoding, into a Matroska copy in the
// user's cache folder, which libmpv plays and seeks in as in any Matroska file; the copy is kept
// for the next time the same file opens (the three latest are kept). Every other source plays as
// it is.
class FlvTransmux final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlvTransmux)

public:
    explicit FlvTransmux(QObject* parent = nullptr);
    ~FlvTransmux() override;

    // Whether `source` is a local FLV that needs the remux: its first tags are Enhanced or HEVC under
    // id 12. Reads those tags only. Any thread.
    static bool needsTransmux(const QString& source);

    // Makes `source` (a path, a file: URL or a web address) playable. ready() comes with what to
    // play: `source` itself, during this call, when it needs nothing, else the Matroska copy once the
    // remux module (loaded on first use) has made it on a worker thread. A stream nothing here
    // decodes is left out of the copy; for the video, undecodable() comes instead. Exactly one
    // ready(), undecodable() or failed() per start(), unless start() or cancel() comes first.
    // User-interface thread.
    void start(const QString& source);
    // Drops the current start(): no signal comes for it, and a remux under way stops.
    void cancel();

    // What plays `source` now without waiting: its kept Matroska copy when one exists (a file that
    // needs the remux and was opened before, unchanged since), else `source` itself. For a second
    // reader of the same medium (the seek bar's previews). Any thread.
    static QString playableNow(const QString& source);

    // The video codec of the last start()'s source as its tags name it ("AV1", "Sorenson H.263");
    // empty for a web address or a file without video.
    QString videoCodec() const;

    // Where the copies are kept: "tavimo/remux" in the user's cache folder ($XDG_CACHE_HOME).
    static QString cacheFolder();

signals:
    void ready(const QString& playable);
    // Nothing here decodes the video, in `codec` ("VVC").
    void undecodable(const QString& codec);
    // The remux failed; `reason` says why in one short line.
    void failed(const QString& reason);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tavimo
