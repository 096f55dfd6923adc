#pragma once

#include "FlvMetadata.h"
#include "Notice.h"
#include "WebAccess.h"
#include "WebMedium.h"

#include <memory>
#include <QObject>
#include <QUrl>

namespace tavimo {

// Where the FLV engine gets a stream's onMetaData from: a local file is read on a worker thread,
// a web address (http, https) is fetched and read as its body arrives, up to a limit. Each start()
// ends in exactly one ready() on the creating thread, unless start() or cancel() comes first; an
// empty list when the stream has no metadata, is no FLV or cannot be read.
//
// libmpv downloads the stream itself, so the web read takes no more than it needs: ranges of the
// first bytes (kFirstRange, then each twice the size read so far) until the first script tag is
// complete, then it closes. A server that ignores ranges sends its whole body; that one is read
// only until the tag is complete. Where the metadata gives no length (no script tag, no duration,
// or 0), the length comes from the stream's own last tag: a local file's tail is read, and a web
// address's by one small ranged read of its end when the server takes ranges (kTailRange bytes).
// A web address that fails, or sends nothing for the stall
// timeout (kStallTimeout, 15 seconds, unless set), is reported by failed() with the reason before
// the empty ready().
class FlvMetadataSource final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlvMetadataSource)

public:
    explicit FlvMetadataSource(QObject* parent = nullptr);
    ~FlvMetadataSource() override;

    // Starts reading `source` (a path, a file: URL or a web address); drops any earlier reading.
    void start(const QString& source);
    // Drops the current reading: no ready() comes for it.
    void cancel();

    static bool isWebAddress(const QString& source);

    static constexpr qint64 kFirstRange = 8 * 1024;
    static constexpr qint64 kTailRange = 64 * 1024;
    static constexpr int kStallTimeout = 15000;

    // Bytes of the body received for the current or last web address.
    qint64 bytesReceived() const;
    // What the current or last web address's read learnt so far.
    WebMedium webMedium() const;
    // How long a web address may send nothing before it counts as failed; for the next start().
    void setStallTimeout(int milliseconds);

signals:
    void ready(const QList<tavimo::MetadataItem>& items);
    // Right before ready(), when the metadata gives no length and the stream's tail does: seconds
    // from its first audio or video tag to its last. No metadata item is made of it (a zero
    // duration item says it), so that a stream without onMetaData still has none.
    void lengthKnown(double seconds);
    // For a web address, right before its ready(): what the read learnt of the medium.
    void webMediumKnown(const tavimo::WebMedium& medium);
    // The web address cannot be read; `reason` says why in one short line.
    void failed(const tavimo::Notice& reason);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Why a web request failed: the HTTP status of 400 or more with its reason phrase (the server's
// own, else the standard one), a refused connection, an unknown host, a stall, a closed
// connection, else the network layer's own reason and the address. Empty when nothing failed.
Notice webFailure(const QUrl& address, int status, const QString& statusText, WebError error,
                  const QString& errorText = QString());

} // namespace tavimo
