#include "FlvMetadataSource.h"

#include "FlvFormat.h"
#include "FlvTag.h"
#include "FlvTagSource.h"
#include "UrlRules.h"

#include <algorithm>
#include <mutex>
#include <QThreadPool>
#include <QUrl>

namespace tavimo {

namespace {

// Whether onMetaData (`items`) gives the length: a duration item above 0. Else (no script tag, no
// duration item, or 0 as ffmpeg writing to a pipe and live recorders write it) the length comes
// from the stream's last tag.
bool hasLength(const QList<MetadataItem>& items)
{
    return std::any_of(items.begin(), items.end(), [](const MetadataItem& item) {
        return item.name == QLatin1String("duration") && item.value.toDouble() > 0;
    });
}

// `items` with a duration item that says 0 set to the length `ms` (as it is when `ms` is 0). A
// duration is never added: the length goes its own way (lengthKnown()).
QList<MetadataItem> withLengthMs(QList<MetadataItem> items, qint64 ms)
{
    if (ms <= 0)
        return items;
    const auto duration = std::find_if(items.begin(), items.end(), [](const MetadataItem& item) {
        return item.name == QLatin1String("duration");
    });
    if (duration != items.end())
        duration->value = amf0NumberText(double(ms) / 1000.0);
    return items;
}

// The timestamp of the first audio or video tag with a body in `head`, the first bytes of an FLV,
// found by walking the tag headers (a tag's body need not have come whole); nullopt while `head`
// ends before it, or is no FLV. The length from the tail counts from there, as a local file's does.
std::optional<qint64> firstMediaTimestamp(const QByteArray& head)
{
    const auto* p = reinterpret_cast<const uchar*>(head.constData());
    const std::optional<FlvFileHeader> header = parseFlvFileHeader(p, head.size());
    if (!header)
        return std::nullopt;
    for (qint64 at = flvUsableDataOffset(*header, -1) + FlvPreviousTagSizeSize;
         at + FlvTagHeaderSize <= head.size();) {
        const FlvTagHeader tag = parseFlvTagHeader(p + at);
        if ((tag.type == FlvAudioTag || tag.type == FlvVideoTag) && tag.bodySize > 0)
            return qint64(tag.timestamp);
        at += tag.size() + FlvPreviousTagSizeSize;
    }
    return std::nullopt;
}

// How much of an HTTP body is searched for the metadata before giving up.
constexpr qint64 kFetchLimit = 16 * 1024 * 1024;

// Lets a worker hand its result to a source that may be gone by then.
struct Mailbox
{
    std::mutex mutex;
    QObject* receiver = nullptr;
};

// The reason phrases of the statuses a video server answers with most, for servers (HTTP/2 among
// them) that send none.
QString standardStatusText(int status)
{
    switch (status) {
    case 400:
        return QStringLiteral("Bad Request");
    case 401:
        return QStringLiteral("Unauthorized");
    case 403:
        return QStringLiteral("Forbidden");
    case 404:
        return QStringLiteral("Not Found");
    case 410:
        return QStringLiteral("Gone");
    case 429:
        return QStringLiteral("Too Many Requests");
    case 500:
        return QStringLiteral("Internal Server Error");
    case 502:
        return QStringLiteral("Bad Gateway");
    case 503:
        return QStringLiteral("Service Unavailable");
    case 504:
        return QStringLiteral("Gateway Timeout");
    default:
        return QString();
    }
}

} // namespace

struct FlvMetadataSource::Private
{
    FlvMetadataSource* q = nullptr;
    std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
    quint64 generation = 0;             // changes with every start and cancel: late results are dropped
    std::unique_ptr<WebAccess> network; // made with the first web address
    std::unique_ptr<WebReply> fetch;
    FlvMetadataReader reader;
    QUrl address;
    qint64 fetched = 0;  // body bytes fed to the reader
    qint64 rangeEnd = 0; // one past the last byte the current request asked for
    // The body's first bytes until they show the first media tag's timestamp, and that timestamp.
    QByteArray head;
    std::optional<qint64> firstMediaMs;
    WebMedium medium;
    bool web = false;      // the current read is of a web address
    bool answered = false; // the first reply's header has been read
    bool tailRead = false; // the tail has been asked for the length
    bool failed = false;   // the web read failed: no tail is asked for
    int stallTimeout = kStallTimeout;

    void startFetch(const QString& source);
    void requestRange(qint64 from, qint64 size);
    void stopFetch();
    void onFetchData();
    void readHeader(const WebReply& reply);
    void onFetchFinished(quint64 forGeneration);
    void fail(quint64 forGeneration, const Notice& reason);
    void deliver(quint64 forGeneration, const QList<MetadataItem>& items, qint64 lengthMs = 0);
    void fetchTail(quint64 forGeneration, const QList<MetadataItem>& items);
    bool headRead(FlvMetadataReader::State state) const;
};

void FlvMetadataSource::Private::startFetch(const QString& source)
{
    reader = FlvMetadataReader();
    address = QUrl(source);
    fetched = 0;
    head.clear();
    firstMediaMs.reset();
    medium = WebMedium();
    web = true;
    answered = false;
    tailRead = false;
    failed = false;
    if (!network)
        network = createWebAccess();
    if (!network) {
        // Said from the event loop, as any other failure of a web read.
        const quint64 forGeneration = generation;
        const Notice reason =
            webFailure(address, 0, {}, WebError::Other,
                       QStringLiteral("Web access unavailable (%1)").arg(webAccessUnavailableReason()));
        QMetaObject::invokeMethod(
            q, [this, forGeneration, reason] { fail(forGeneration, reason); }, Qt::QueuedConnection);
        return;
    }
    requestRange(0, kFirstRange);
}

void FlvMetadataSource::Private::requestRange(qint64 from, qint64 size)
{
    WebRequest request;
    request.url = address;
    rangeEnd = from + size;
    request.range = "bytes=" + QByteArray::number(from) + '-' + QByteArray::number(rangeEnd - 1);
    request.transferTimeoutMs = stallTimeout;
    // A server that ignores the range sends everything; reading no further ahead than this keeps
    // the part fetched in vain small once the tag is complete.
    request.readBufferSize = kFirstRange;
    fetch = network->get(request);
    const quint64 forGeneration = generation;
    fetch->onReadyRead = [this] { onFetchData(); };
    fetch->onFinished = [this, forGeneration] { onFetchFinished(forGeneration); };
}

void FlvMetadataSource::Private::readHeader(const WebReply& reply)
{
    // The first reply tells it all: later ranges come only when the first was a range.
    if (std::exchange(answered, true))
        return;
    const int status = reply.status();
    if (status == 206) {
        // "bytes 0-8191/123456"; "*" for a total the server does not know.
        const QByteArray range = reply.rawHeader("Content-Range").trimmed();
        const qsizetype slash = range.lastIndexOf('/');
        bool ok = false;
        const qint64 total = slash >= 0 ? range.mid(slash + 1).toLongLong(&ok) : 0;
        medium.rangesAccepted = range.startsWith("bytes ");
        medium.size = ok && total > 0 ? total : 0;
    } else if (status == 200) {
        const qint64 length = reply.contentLength();
        medium.size = length > 0 ? length : 0;
    }
}

void FlvMetadataSource::Private::onFetchFinished(quint64 forGeneration)
{
    // Ends with this call: the reply is done with.
    const std::unique_ptr<WebReply> reply = std::move(fetch);
    if (!reply)
        return;
    readHeader(*reply);
    const int status = reply->status();
    // Asking beyond the end of a body that is shorter than the metadata needs: it has no more.
    if (status == 416) {
        deliver(forGeneration, {});
        return;
    }
    const WebError error = reply->error();
    if (error != WebError::None || status >= 400) {
        fail(forGeneration, webFailure(address, status, reply->reasonPhrase(), error, reply->errorString()));
        return;
    }
    // The range is read and the tag goes on: ask for twice as much as there is so far.
    if (status == 206 && fetched >= rangeEnd && fetched < kFetchLimit) {
        requestRange(fetched, std::min(fetched * 2, kFetchLimit - fetched));
        return;
    }
    // The body ended: before the metadata was complete, or after it and before the first media tag.
    deliver(forGeneration,
            reader.state() == FlvMetadataReader::State::Found ? reader.items() : QList<MetadataItem>());
}

// Whether the first bytes have told all the read needs: the metadata (or that there is none), and
// where the media starts when the length will come from the tail.
bool FlvMetadataSource::Private::headRead(FlvMetadataReader::State state) const
{
    if (state == FlvMetadataReader::State::NeedMoreData)
        return false;
    return state != FlvMetadataReader::State::Found || firstMediaMs || hasLength(reader.items());
}

void FlvMetadataSource::Private::stopFetch()
{
    // Deleting the reply stops its transfer; none of its callbacks come after.
    fetch.reset();
}

void FlvMetadataSource::Private::onFetchData()
{
    WebReply* reply = fetch.get();
    if (!reply)
        return;
    const quint64 forGeneration = generation;
    const int status = reply->status();
    readHeader(*reply);
    if (status >= 400) {
        // Said at once: the error page itself is of no interest, and a long one would wait for
        // the read buffer.
        const QString phrase = reply->reasonPhrase();
        stopFetch();
        fail(forGeneration, webFailure(address, status, phrase, WebError::None));
        return;
    }
    const QByteArray bytes = reply->readAll();
    fetched += bytes.size();
    const FlvMetadataReader::State state = reader.feed(bytes);
    if (!firstMediaMs) {
        head += bytes;
        firstMediaMs = firstMediaTimestamp(head);
        if (firstMediaMs)
            head.clear();
    }
    if (!headRead(state) && fetched < kFetchLimit)
        return;
    const QList<MetadataItem> items =
        state == FlvMetadataReader::State::Found ? reader.items() : QList<MetadataItem>();
    stopFetch();
    deliver(forGeneration, items);
}

void FlvMetadataSource::Private::fail(quint64 forGeneration, const Notice& reason)
{
    if (forGeneration != generation)
        return;
    failed = true;
    emit q->failed(reason);
    deliver(forGeneration, {});
}

// A small ranged read of the end of the body: the length runs from the first media tag's timestamp
// (0 when the head never showed it) to the last tag's. The metadata is delivered after it,
// whichever way it ends; a tail that gives no length leaves the stream without one.
void FlvMetadataSource::Private::fetchTail(quint64 forGeneration, const QList<MetadataItem>& items)
{
    tailRead = true;
    WebRequest request;
    request.url = address;
    const qint64 from = std::max<qint64>(0, medium.size - kTailRange);
    request.range = "bytes=" + QByteArray::number(from) + '-' + QByteArray::number(medium.size - 1);
    request.transferTimeoutMs = stallTimeout;
    fetch = network->get(request);
    fetch->onFinished = [this, forGeneration, items] {
        const std::unique_ptr<WebReply> reply = std::move(fetch);
        if (!reply)
            return;
        const bool tail = reply->status() == 206 && reply->error() == WebError::None;
        const qint64 ms =
            tail ? flvLengthFromTailBytes(reply->readAll(), medium.size, firstMediaMs.value_or(0)) : 0;
        deliver(forGeneration, withLengthMs(items, ms), ms);
    };
}

void FlvMetadataSource::Private::deliver(quint64 forGeneration, const QList<MetadataItem>& items,
                                         qint64 lengthMs)
{
    if (forGeneration != generation)
        return;
    if (web && !tailRead && !failed && !hasLength(items) &&
        reader.state() != FlvMetadataReader::State::NotFlv && medium.rangesAccepted &&
        medium.size > kFirstRange && network) {
        fetchTail(forGeneration, items);
        return;
    }
    ++generation; // one answer per start
    if (web) {
        // A body that never showed whether it is an FLV counts as one without an index.
        const FlvMetadataReader::State state = reader.state();
        medium.flv = state != FlvMetadataReader::State::NotFlv;
        medium.keyframeIndex = std::any_of(items.begin(), items.end(), [](const MetadataItem& item) {
            return item.name == QLatin1String("keyframes");
        });
        emit q->webMediumKnown(medium);
    }
    if (lengthMs > 0)
        emit q->lengthKnown(double(lengthMs) / 1000.0);
    emit q->ready(items);
}

FlvMetadataSource::FlvMetadataSource(QObject* parent) : QObject(parent), d(std::make_unique<Private>())
{
    d->q = this;
    d->mailbox->receiver = this;
}

FlvMetadataSource::~FlvMetadataSource()
{
    {
        const std::lock_guard lock(d->mailbox->mutex);
        d->mailbox->receiver = nullptr;
    }
    d->stopFetch();
}

qint64 FlvMetadataSource::bytesReceived() const
{
    return d->fetched;
}

WebMedium FlvMetadataSource::webMedium() const
{
    return d->medium;
}

void FlvMetadataSource::setStallTimeout(int milliseconds)
{
    d->stallTimeout = std::max(1, milliseconds);
}

bool FlvMetadataSource::isWebAddress(const QString& source)
{
    return isWebSource(source);
}

void FlvMetadataSource::start(const QString& source)
{
    cancel();
    d->web = false;
    if (isWebAddress(source)) {
        d->startFetch(source);
        return;
    }
    const QString path = localSource(source);
    const quint64 forGeneration = d->generation;
    std::shared_ptr<Mailbox> box = d->mailbox;
    Private* self = d.get();
    QThreadPool::globalInstance()->start([box, self, path, forGeneration] {
        QList<MetadataItem> items = readFlvMetadataFile(path);
        const qint64 lengthMs = hasLength(items) ? 0 : flvLengthFromTailMs(path);
        items = withLengthMs(std::move(items), lengthMs);
        const std::lock_guard lock(box->mutex);
        if (box->receiver) {
            QMetaObject::invokeMethod(
                box->receiver,
                [self, items, lengthMs, forGeneration] { self->deliver(forGeneration, items, lengthMs); },
                Qt::QueuedConnection);
        }
    });
}

void FlvMetadataSource::cancel()
{
    ++d->generation;
    d->stopFetch();
}

Notice webFailure(const QUrl& address, int status, const QString& statusText, WebError error,
                  const QString& errorText)
{
    const QString where = address.toDisplayString(QUrl::RemoveUserInfo);
    const QString host = address.host().isEmpty() ? where : address.host();
    if (status >= 400) {
        QString text = statusText.trimmed();
        if (text.isEmpty())
            text = standardStatusText(status);
        // The status and its reason phrase are the server's own words: never translated.
        const QString code =
            text.isEmpty() ? QString::number(status) : QStringLiteral("%1 %2").arg(status).arg(text);
        return {NoticeKind::HttpError, where, code};
    }
    switch (error) {
    case WebError::None:
        return {};
    case WebError::ConnectionRefused:
        return {NoticeKind::ConnectionRefused, host};
    case WebError::HostNotFound:
        return {NoticeKind::HostNotFound, host};
    case WebError::Timeout:
        return {NoticeKind::NoAnswer, host};
    case WebError::RemoteHostClosed:
        return {NoticeKind::ConnectionClosed, host};
    case WebError::Other:
        break;
    }
    // The toolkit's texts may end in an empty reason ("Decompression failed: "): what is left of
    // them stands before the address, with one colon.
    QString reason = errorText.trimmed();
    while (reason.endsWith(u':'))
        reason = reason.chopped(1).trimmed();
    return {NoticeKind::CannotRead, where, reason};
}

} // namespace tavimo
