#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for the update tests, run by the test's own thread: fixed
// answers by path, and the misbehaving kinds a real server can show (no answer, endless slow body,
// oversized body).
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

class HttpTestServer final : public QObject
{
public:
    enum class Mode
    {
        Answer,  // status, headers and body, then the connection closes
        Silent,  // reads the request and never answers
        Trickle, // 200 without a length, then one byte every 20 ms for as long as the peer listens
    };

    struct Response
    {
        int status = 200;
        QByteArray body;
        Mode mode = Mode::Answer;
        QByteArray location;       // a Location header, for redirects
        qint64 announcedSize = -1; // Content-Length; -1: the body's size, -2: none

        static Response with(int status, QByteArray body = {})
        {
            Response r;
            r.status = status;
            r.body = std::move(body);
            return r;
        }
        static Response redirect(int status, QByteArray location)
        {
            Response r = with(status);
            r.location = std::move(location);
            return r;
        }
        static Response sized(QByteArray body, qint64 announcedSize)
        {
            Response r = with(200, std::move(body));
            r.announcedSize = announcedSize;
            return r;
        }
        static Response behaving(Mode mode)
        {
            Response r;
            r.mode = mode;
            return r;
        }
    };

    HttpTestServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
        m_server.listen(QHostAddress::LocalHost);
    }
    ~HttpTestServer() override
    {
        m_server.close();
        for (const QPointer<QTcpSocket>& socket : std::as_const(m_sockets)) {
            if (socket)
                socket->abort();
        }
    }

    bool listening() const { return m_server.isListening(); }
    QString url(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    void serve(const QString& path, const Response& response) { m_responses.insert(path, response); }
    void serve(const QString& path, const QByteArray& body) { serve(path, Response::with(200, body)); }

    // The paths requested so far, in order.
    QStringList requests;

    // An address on which nothing listens.
    static QString closedPortUrl()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        const quint16 port = probe.serverPort();
        probe.close();
        return QStringLiteral("http://127.0.0.1:%1/update.inf").arg(port);
    }

private:
    void accept()
    {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            m_sockets.append(socket);
            socket->setParent(this);
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                if (buffer->contains("\r\n\r\n"))
                    return; // one request per connection
                *buffer += socket->readAll();
                if (buffer->contains("\r\n\r\n"))
                    answer(socket, *buffer);
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void answer(QTcpSocket* socket, const QByteArray& request)
    {
        const QList<QByteArray> first = request.left(request.indexOf("\r\n")).split(' ');
        const QString path = first.size() > 1 ? QString::fromLatin1(first[1]) : QString();
        requests.append(path);
        const Response response = m_responses.value(path, Response::with(404, "not here"));
        if (response.mode == Mode::Silent)
            return;
        QByteArray head =
            "HTTP/1.1 " + QByteArray::number(response.status) + " Test\r\nConnection: close\r\n";
        if (!response.location.isEmpty())
            head += "Location: " + response.location + "\r\n";
        if (response.mode == Mode::Trickle) {
            socket->write(head + "Content-Type: text/plain\r\n\r\n");
            auto* drip = new QTimer(socket);
            connect(drip, &QTimer::timeout, socket, [socket] { socket->write("x"); });
            drip->start(20);
            return;
        }
        const qint64 size = response.announcedSize == -1 ? response.body.size() : response.announcedSize;
        if (size >= 0)
            head += "Content-Length: " + QByteArray::number(size) + "\r\n";
        socket->write(head + "\r\n" + response.body);
        socket->disconnectFromHost(); // after the written data has gone out
    }

    QTcpServer m_server;
    QHash<QString, Response> m_responses;
    QList<QPointer<QTcpSocket>> m_sockets;
};
