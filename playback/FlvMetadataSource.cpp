#include "FlvMetadataSource.h"

#include <mutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

namespace tavimo {

namespace {

// How much of an HTTP body is searched for the metadata before giving up.
constexpr qint64 kFetchLimit = 16 * 1024 * 1024;

// Lets a worker hand its result to a source that may be gone by then.
struct Mailbox
{
    std::mutex mutex;
    QObject* receiver = nullptr;
};

} // namespace

struct FlvMetadataSource::Private
{
    FlvMetadataSource* q = nullptr;
    std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
    quint64 generation = 0; // changes with every start and cancel: late results are dropped
    QNetworkAccessManager* network = nullptr;
    QPointer<QNetworkReply> fetch;
    FlvMetadataReader reader;
    qint64 fetched = 0;

    void startFetch(const QString& address);
    void stopFetch();
    void onFetchData();
    void deliver(quint64 forGeneration, const QList<MetadataItem>& items);
};

void FlvMetadataSource::Private::startFetch(const QString& address)
{
    if (!network)
        network = new QNetworkAccessManager(q);
    reader = FlvMetadataReader();
    fetched = 0;
    QNetworkRequest request{QUrl(address)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    fetch = network->get(request);
    const quint64 forGeneration = generation;
    QObject::connect(fetch, &QNetworkReply::readyRead, q, [this] { onFetchData(); });
    QObject::connect(fetch, &QNetworkReply::finished, q, [this, forGeneration, reply = fetch.data()] {
        reply->deleteLater();
        if (reply != fetch.data())
            return;
        // The body ended before the metadata was complete, or the request failed.
        stopFetch();
        deliver(forGeneration, {});
    });
}

void FlvMetadataSource::Private::stopFetch()
{
    if (QNetworkReply* reply = fetch.data()) {
        fetch.clear();
        reply->disconnect(q);
        reply->abort();
        reply->deleteLater();
    }
}

void FlvMetadataSource::Private::onFetchData()
{
    QNetworkReply* reply = fetch.data();
    if (!reply)
        return;
    const quint64 forGeneration = generation;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400) {
        stopFetch();
        deliver(forGeneration, {});
        return;
    }
    const QByteArray bytes = reply->readAll();
    fetched += bytes.size();
    const FlvMetadataReader::State state = reader.feed(bytes);
    if (state == FlvMetadataReader::State::NeedMoreData && fetched < kFetchLimit)
        return;
    const QList<MetadataItem> items =
        state == FlvMetadataReader::State::Found ? reader.items() : QList<MetadataItem>();
    stopFetch();
    deliver(forGeneration, items);
}

void FlvMetadataSource::Private::deliver(quint64 forGeneration, const QList<MetadataItem>& items)
{
    if (forGeneration != generation)
        return;
    ++generation; // one answer per start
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

bool FlvMetadataSource::isWebAddress(const QString& source)
{
    return source.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           source.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

void FlvMetadataSource::start(const QString& source)
{
    cancel();
    if (isWebAddress(source)) {
        d->startFetch(source);
        return;
    }
    const QUrl url(source);
    const QString path = url.isLocalFile() ? url.toLocalFile() : source;
    const quint64 forGeneration = d->generation;
    std::shared_ptr<Mailbox> box = d->mailbox;
    Private* self = d.get();
    QThreadPool::globalInstance()->start([box, self, path, forGeneration] {
        const QList<MetadataItem> items = readFlvMetadataFile(path);
        const std::lock_guard lock(box->mutex);
        if (box->receiver) {
            QMetaObject::invokeMethod(
                box->receiver, [self, items, forGeneration] { self->deliver(forGeneration, items); },
                Qt::QueuedConnection);
        }
    });
}

void FlvMetadataSource::cancel()
{
    ++d->generation;
    d->stopFetch();
}

} // namespace tavimo
