// tavimo-web.so: the program's web requests over the toolkit's network library, loaded by
// createWebAccess() on the first request (see WebAccess.h).
#include "WebAccess.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace tavimo {

namespace {

WebError webError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::NoError:
        return WebError::None;
    case QNetworkReply::ConnectionRefusedError:
        return WebError::ConnectionRefused;
    case QNetworkReply::HostNotFoundError:
        return WebError::HostNotFound;
    case QNetworkReply::TimeoutError:
        return WebError::Timeout;
    case QNetworkReply::RemoteHostClosedError:
        return WebError::RemoteHostClosed;
    default:
        return WebError::Other;
    }
}

class NetworkWebReply final : public WebReply
{
public:
    explicit NetworkWebReply(QNetworkReply* reply) : m_reply(reply)
    {
        // Each callback is copied before it runs: it may delete this reply, and itself with it.
        m_connections[0] = QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this] {
            if (auto call = onHeader)
                call();
        });
        m_connections[1] = QObject::connect(reply, &QIODevice::readyRead, reply, [this] {
            if (auto call = onReadyRead)
                call();
        });
        m_connections[2] = QObject::connect(reply, &QNetworkReply::finished, reply, [this] {
            if (auto call = onFinished)
                call();
        });
    }

    ~NetworkWebReply() override
    {
        for (const QMetaObject::Connection& connection : m_connections)
            QObject::disconnect(connection);
        if (QNetworkReply* reply = m_reply.data()) {
            // A reply that has its error already (a failed decompression), or one on its way (an
            // HTTP error status, whose error the transfer's thread reports after the header), is
            // not aborted: the toolkit would get a second error and warn about it. Deleting it
            // stops its transfer all the same.
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (!reply->isFinished() && reply->error() == QNetworkReply::NoError && status < 400)
                reply->abort();
            reply->deleteLater();
        }
    }

    int status() const override { return attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }
    QString reasonPhrase() const override
    {
        return attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    }
    QByteArray rawHeader(const QByteArray& name) const override
    {
        return m_reply ? m_reply->rawHeader(name) : QByteArray();
    }
    qint64 contentLength() const override
    {
        bool ok = false;
        const qint64 length =
            m_reply ? m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok) : 0;
        return ok ? length : -1;
    }
    qint64 bytesAvailable() const override { return m_reply ? m_reply->bytesAvailable() : 0; }
    QByteArray read(qint64 maxSize) override { return m_reply ? m_reply->read(maxSize) : QByteArray(); }
    QByteArray readAll() override { return m_reply ? m_reply->readAll() : QByteArray(); }
    bool isFinished() const override { return !m_reply || m_reply->isFinished(); }
    WebError error() const override
    {
        if (!m_reply)
            return WebError::Other;
        // The transfer timeout aborts the reply, which the toolkit reports as cancelled.
        if (m_reply->error() == QNetworkReply::OperationCanceledError)
            return WebError::Timeout;
        return webError(m_reply->error());
    }
    QString errorString() const override { return m_reply ? m_reply->errorString() : QString(); }

private:
    QVariant attribute(QNetworkRequest::Attribute which) const
    {
        return m_reply ? m_reply->attribute(which) : QVariant();
    }

    QPointer<QNetworkReply> m_reply;
    QMetaObject::Connection m_connections[3];
};

class NetworkWebAccess final : public WebAccess
{
public:
    std::unique_ptr<WebReply> get(const WebRequest& r) override
    {
        QNetworkRequest request(r.url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setMaximumRedirectsAllowed(r.maxRedirects);
        if (!r.range.isEmpty()) {
            request.setRawHeader("Range", r.range);
            // Ranges count bytes of the file itself: a compressed answer would count something
            // else, and a server that compresses anyway gets its bytes passed on as they are
            // instead of failing in the toolkit's decompression.
            request.setRawHeader("Accept-Encoding", "identity");
        }
        if (r.transferTimeoutMs > 0)
            request.setTransferTimeout(r.transferTimeoutMs);
        if (r.bypassCache) {
            request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
            request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
            request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        }
        QNetworkReply* reply = m_network.get(request);
        if (r.readBufferSize > 0)
            reply->setReadBufferSize(r.readBufferSize);
        return std::make_unique<NetworkWebReply>(reply);
    }

private:
    QNetworkAccessManager m_network;
};

} // namespace

} // namespace tavimo

extern "C" __attribute__((visibility("default"))) tavimo::WebAccess* tavimo_create_web_access()
{
    return new tavimo::NetworkWebAccess;
}
