#pragma once

// Test media made with the ffmpeg command, a small HTTP server, and event-loop waits, for the
// tests that drive the real libmpv.

#include <functional>
#include <memory>
#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

namespace tavimo::test {

// Runs the event loop until `done` holds or `timeoutMs` passes; the result of the last check.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 20000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Runs the event loop for `ms` milliseconds.
inline void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs ffmpeg quietly with `arguments`, replacing what is there; whether it made its output.
inline bool runFfmpeg(const QStringList& arguments)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                             QStringLiteral("error"), QStringLiteral("-y")} +
                     arguments);
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
}

// A subtitle file of one line, shown from 0 to `untilSeconds`.
inline bool writeSrt(const QString& path, const QString& line, int untilSeconds = 9)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QStringLiteral("1\n00:00:00,000 --> 00:00:%1,000\n%2\n\n")
                   .arg(untilSeconds, 2, 10, QLatin1Char('0'))
                   .arg(line)
                   .toUtf8());
    return true;
}

// An 8-second H.264 film with two sound tracks of different pitch, tagged English ("Tone A") and
// German (`secondTitle`), at `path`.
inline bool makeTwoLanguageFilm(const QString& path, const QString& secondTitle = QStringLiteral("Tone B"))
{
    return runFfmpeg({"-f",
                      "lavfi",
                      "-i",
                      "testsrc=size=160x120:rate=25:duration=8",
                      "-f",
                      "lavfi",
                      "-i",
                      "sine=frequency=440:duration=8",
                      "-f",
                      "lavfi",
                      "-i",
                      "sine=frequency=660:duration=8",
                      "-map",
                      "0",
                      "-map",
                      "1",
                      "-map",
                      "2",
                      "-c:v",
                      "libx264",
                      "-pix_fmt",
                      "yuv420p",
                      "-c:a",
                      "aac",
                      "-metadata:s:a:0",
                      "language=eng",
                      "-metadata:s:a:0",
                      "title=Tone A",
                      "-metadata:s:a:1",
                      "language=ger",
                      "-metadata:s:a:1",
                      QStringLiteral("title=") + secondTitle,
                      path});
}

// An AVI at `path` whose video no decoder can read (its codec tag made unknown), with or without
// MP3 sound; `path` on success, else empty.
inline QString undecodableAvi(const QString& path, bool withSound = false)
{
    QStringList arguments = {QStringLiteral("-v"),
                             QStringLiteral("error"),
                             QStringLiteral("-y"),
                             QStringLiteral("-f"),
                             QStringLiteral("lavfi"),
                             QStringLiteral("-i"),
                             QStringLiteral("testsrc=size=320x240:rate=25:duration=2")};
    if (withSound)
        arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                  << QStringLiteral("sine=duration=2") << QStringLiteral("-c:a")
                  << QStringLiteral("libmp3lame");
    arguments << QStringLiteral("-c:v") << QStringLiteral("mpeg4") << path;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return {};
    QByteArray bytes = file.readAll();
    bytes.replace("FMP4", "ZZZZ");
    file.seek(0);
    return file.write(bytes) == bytes.size() ? path : QString();
}

enum class Clip
{
    SparkMp3,   // Sorenson Spark + MP3, 3 s, 320 x 240, with onMetaData
    H264Aac,    // H.264 + AAC, 3 s, 320 x 240, with onMetaData
    NoMetadata, // Sorenson Spark without onMetaData
    Corrupt,    // an FLV header followed by garbage
    Long,       // Sorenson Spark + MP3, 6 s, 160 x 120, with onMetaData
};

// The clips, made once per process in a temporary folder.
class TestMedia final
{
public:
    static TestMedia& instance()
    {
        static TestMedia media;
        return media;
    }

    // The path of a clip; empty when ffmpeg could not make it.
    QString path(Clip clip)
    {
        if (!m_paths.contains(clip))
            m_paths.insert(clip, make(clip));
        return m_paths.value(clip);
    }
    QString missingPath() const { return m_dir.filePath(QStringLiteral("missing.flv")); }

private:
    TestMedia() = default;

    QString make(Clip clip)
    {
        const QStringList video = {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                   QStringLiteral("testsrc=size=320x240:rate=25:duration=3")};
        const QStringList audio = {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                   QStringLiteral("sine=frequency=440:duration=3")};
        QStringList args = {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                            QStringLiteral("error"), QStringLiteral("-y")};
        QString name;
        switch (clip) {
        case Clip::SparkMp3:
            name = QStringLiteral("spark.flv");
            args << video << audio
                 << QStringList{"-c:v", "flv1", "-c:a", "libmp3lame", "-ar", "44100", "-shortest"};
            break;
        case Clip::H264Aac:
            name = QStringLiteral("h264.flv");
            args << video << audio
                 << QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"};
            break;
        case Clip::Long:
            name = QStringLiteral("long.flv");
            args << QStringList{"-f",   "lavfi",      "-i",       "testsrc=size=160x120:rate=25:duration=6",
                                "-f",   "lavfi",      "-i",       "sine=frequency=440:duration=6",
                                "-c:v", "flv1",       "-q:v",     "20",
                                "-c:a", "libmp3lame", "-ar",      "22050",
                                "-b:a", "32k",        "-shortest"};
            break;
        case Clip::NoMetadata:
            name = QStringLiteral("nometa.flv");
            args << video << QStringList{"-c:v", "flv1", "-flvflags", "no_metadata"};
            break;
        case Clip::Corrupt: {
            name = QStringLiteral("corrupt.flv");
            QFile file(m_dir.filePath(name));
            if (!file.open(QIODevice::WriteOnly))
                return {};
            QByteArray bytes("FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00", 13);
            for (int i = 0; i < 20000; ++i)
                bytes.append(char((i * 7919) % 251));
            file.write(bytes);
            return file.fileName();
        }
        }
        const QString out = m_dir.filePath(name);
        args << out;
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), args);
        if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
            return {};
        return out;
    }

    QTemporaryDir m_dir;
    QHash<Clip, QString> m_paths;
};

// An HTTP/1.1 server on 127.0.0.1 that serves files by path (with byte ranges unless told not to)
// and 404 otherwise. Lives on the thread that runs the event loop.
class HttpFileServer final : public QObject
{
public:
    HttpFileServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }

    void addFile(const QString& urlPath, const QString& filePath) { m_files.insert(urlPath, filePath); }
    // Bodies of whole files are sent in two parts: the first `bytes`, the rest `pauseMs` later.
    void stallAfter(qint64 bytes, int pauseMs)
    {
        m_stallBytes = bytes;
        m_stallMs = pauseMs;
    }
    // Every body is cut off after `bytes` (the connection closed, its length said in full), as a
    // server that drops each transfer part of the way; 0: whole bodies.
    void cutEachAfter(qint64 bytes) { m_cutBytes = bytes; }
    // Off: Range headers are ignored, every GET gets 200 and the whole body.
    void setRangesAccepted(bool accepted) { m_rangesAccepted = accepted; }
    // On: bodies go out a piece at a time as the client reads them, and a client that closes the
    // connection stops the rest, so bodyBytes() counts what the client really took (give or take
    // what the sockets' buffers hold), not whole bodies.
    void setPaced(bool paced) { m_paced = paced; }
    // Every connection closes after `bytes` of its body, whatever its Content-Length said, as a
    // server or proxy that drops long transfers does; 0 sends bodies whole.
    void closeEachAfter(qint64 bytes) { m_closeAfter = bytes; }
    // One header line of `bytes` characters before the others, as a server with a huge cookie
    // sends it.
    void padHeader(qint64 bytes) { m_headerPadding = bytes; }
    // Off: no Content-Length, the body ends where the connection does.
    void setLengthSent(bool sent) { m_lengthSent = sent; }
    // On: a request for a range that starts past the first byte gets no answer, its connection
    // closed, as from a server that has gone away meanwhile.
    void setResumesRefused(bool refused) { m_resumesRefused = refused; }
    QString url(const QString& urlPath) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(urlPath);
    }
    int requests() const { return m_requests; }
    // Body bytes handed to the sockets, over all requests so far.
    qint64 bodyBytes() const { return m_bodyBytes; }
    // Each GET's range as (first, last); (0, -1) for a whole body.
    QList<QPair<qint64, qint64>> ranges() const { return m_ranges; }
    // Whether each GET carried a Range header, whatever the server did with it.
    QList<bool> rangeHeaders() const { return m_rangeHeaders; }

private:
    void serve(QTcpSocket* socket)
    {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = buffer->left(end);
            buffer->remove(0, end + 4);
            respond(socket, head);
        });
    }

    void respond(QTcpSocket* socket, const QByteArray& head)
    {
        ++m_requests;
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
        // Files are found by path alone: a query (a signed address's token) is ignored.
        const QString path = QString::fromUtf8(request.value(1)).section(QLatin1Char('?'), 0, 0);
        // "Range: bytes=FROM-" or "bytes=FROM-LAST"; without a LAST the rest of the body.
        qint64 from = 0;
        qint64 last = -1;
        bool ranged = false;
        bool rangeHeader = false;
        for (const QByteArray& line : lines) {
            const QByteArray text = line.trimmed();
            if (text.toLower().startsWith("range: bytes=")) {
                rangeHeader = true;
                if (!m_rangesAccepted)
                    continue;
                const QList<QByteArray> bounds = text.mid(13).split('-');
                from = bounds.value(0).toLongLong();
                const QByteArray lastText = bounds.value(1).trimmed();
                ranged = from > 0 || !lastText.isEmpty();
                if (!lastText.isEmpty())
                    last = lastText.toLongLong();
            }
        }
        if (m_resumesRefused && from > 0) {
            m_ranges.append(qMakePair(from, last));
            m_rangeHeaders.append(rangeHeader);
            socket->abort();
            return;
        }
        QFile file(m_files.value(path));
        if (!m_files.contains(path) || !file.open(QIODevice::ReadOnly)) {
            socket->write(
                "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nNot Found");
            socket->disconnectFromHost();
            return;
        }
        const QByteArray whole = file.readAll();
        if (ranged && from >= whole.size()) {
            socket->write("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                          QByteArray::number(whole.size()) +
                          "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        if (last < 0 || last >= whole.size())
            last = whole.size() - 1;
        const QByteArray body = whole.mid(from, last - from + 1);
        QByteArray reply;
        if (ranged) {
            reply = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(from) + '-' +
                    QByteArray::number(last) + '/' + QByteArray::number(whole.size()) + "\r\n";
        } else {
            reply = "HTTP/1.1 200 OK\r\n";
        }
        if (m_headerPadding > 0)
            reply += "X-Padding: " + QByteArray(m_headerPadding, 'p') + "\r\n";
        reply +=
            QByteArray("Content-Type: video/x-flv\r\n") +
            (m_rangesAccepted ? "Accept-Ranges: bytes\r\n" : "Accept-Ranges: none\r\n") +
            (m_lengthSent ? "Content-Length: " + QByteArray::number(body.size()) + "\r\n" : QByteArray()) +
            "Connection: close\r\n\r\n";
        socket->write(reply);
        if (request.value(0) == "HEAD") {
            socket->disconnectFromHost();
            return;
        }
        m_ranges.append(ranged ? qMakePair(from, last) : qMakePair(qint64(0), qint64(-1)));
        m_rangeHeaders.append(rangeHeader);
        if (m_paced) {
            writePaced(socket, std::make_shared<QByteArray>(body), std::make_shared<qint64>(0));
            return;
        }
        if (m_closeAfter > 0 && m_closeAfter < body.size()) {
            write(socket, body.left(m_closeAfter));
            socket->disconnectFromHost();
            return;
        }
        if (m_stallBytes > 0 && from == 0 && m_stallBytes < body.size()) {
            write(socket, body.left(m_stallBytes));
            QTimer::singleShot(m_stallMs, socket, [this, socket, rest = body.mid(m_stallBytes)] {
                write(socket, rest);
                socket->disconnectFromHost();
            });
            return;
        }
        write(socket, m_cutBytes > 0 ? body.left(m_cutBytes) : body);
        socket->disconnectFromHost();
    }

    // The next piece once the socket has passed the last one on; the end closes the connection.
    void writePaced(QTcpSocket* socket, std::shared_ptr<QByteArray> body, std::shared_ptr<qint64> at)
    {
        constexpr qint64 Piece = 16 * 1024;
        auto next = [this, socket, body, at] {
            if (socket->bytesToWrite() > 0 || socket->state() != QAbstractSocket::ConnectedState)
                return;
            if (*at >= body->size()) {
                socket->disconnectFromHost();
                return;
            }
            const QByteArray piece = body->mid(*at, Piece);
            *at += piece.size();
            write(socket, piece);
        };
        // A small kernel buffer on this side, so that little is sent that the client does not read.
        socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, int(Piece));
        connect(socket, &QTcpSocket::bytesWritten, socket, next);
        next();
    }

    void write(QTcpSocket* socket, const QByteArray& bytes)
    {
        m_bodyBytes += bytes.size();
        socket->write(bytes);
    }

    QTcpServer m_server;
    QHash<QString, QString> m_files;
    int m_requests = 0;
    qint64 m_bodyBytes = 0;
    QList<QPair<qint64, qint64>> m_ranges;
    QList<bool> m_rangeHeaders;
    qint64 m_stallBytes = 0;
    int m_stallMs = 0;
    qint64 m_cutBytes = 0;
    bool m_rangesAccepted = true;
    bool m_paced = false;
    qint64 m_closeAfter = 0;
    qint64 m_headerPadding = 0;
    bool m_lengthSent = true;
    bool m_resumesRefused = false;
};

} // namespace tavimo::test
