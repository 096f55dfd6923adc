#pragma once

// A live HTTP-FLV server on 127.0.0.1, as live streaming servers send one: chunked transfer with
// no length, an onMetaData that says duration 0, and the stream's tags paced in real time from the
// keyframe each viewer joins at, without end (the clip loops with its time running on). It can
// drop every connection and refuse new ones for a while, as a server that restarts.

#include <memory>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <zlib.h>

namespace tavimo::test {

class LiveFlvServer final : public QObject
{
public:
    // `clip`: an FLV written by ffmpeg to a pipe (so its onMetaData says duration 0).
    explicit LiveFlvServer(const QString& clip)
    {
        QFile file(clip);
        if (file.open(QIODevice::ReadOnly))
            parse(file.readAll());
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }

    bool isValid() const { return m_server.isListening() && !m_tags.empty() && m_clipMs > 0; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/live.flv").arg(m_server.serverPort()); }
    int requests() const { return m_requests; }
    // Closes every connection now and refuses new ones for `ms` milliseconds.
    void dropFor(int ms)
    {
        m_refuseUntil = QDeadlineTimer(ms);
        for (QTcpSocket* socket : m_server.findChildren<QTcpSocket*>())
            socket->abort();
    }
    // Keeps every connection open but sends nothing for `ms` milliseconds (a stalled link); what
    // became due meanwhile goes out at once after it.
    void holdFor(int ms) { m_holdUntil = QDeadlineTimer(ms); }
    // The body after the FLV header is endless zeros: nothing playable ever comes.
    void setHostile(bool hostile) { m_hostile = hostile; }
    // The same, sent with "Content-Encoding: gzip": a few kilobytes on the wire that expand
    // without end, as a decompression bomb does.
    void setGzipBomb(bool bomb)
    {
        m_hostile = bomb;
        m_gzip = bomb;
    }
    // The live edge: the stream's time (ms) that is being sent now.
    qint64 edgeMs() const { return m_clock.isValid() ? m_clock.elapsed() : 0; }
    // The stream time of the first tag the latest viewer got (where its own time 0 is).
    qint64 lastBaseMs() const { return m_lastBase; }

    // Makes the clip: `seconds` of 160 x 120 Sorenson Spark with MP3 sound, a keyframe a second,
    // written to a pipe as a live encoder writes it.
    static bool makeClip(const QString& path, int seconds)
    {
        QProcess ffmpeg;
        ffmpeg.setStandardOutputFile(path);
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-v", "error", "-f", "lavfi", "-i",
                      QStringLiteral("testsrc=size=160x120:rate=25:duration=%1").arg(seconds), "-f", "lavfi",
                      "-i", QStringLiteral("sine=duration=%1").arg(seconds), "-c:v", "flv1", "-g", "25", "-c:a",
                      "libmp3lame", "-ar", "44100", "-shortest", "-f", "flv", "pipe:1"});
        return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
    }

private:
    struct Tag
    {
        QByteArray bytes; // the whole tag with its PreviousTagSize
        qint64 ms = 0;
        bool keyframe = false;
        bool media = false; // audio or video (not the script tag)
    };

    static quint32 be24(const char* p)
    {
        return quint32(quint8(p[0])) << 16 | quint32(quint8(p[1])) << 8 | quint8(p[2]);
    }

    void parse(const QByteArray& data)
    {
        if (data.size() < 13 || !data.startsWith("FLV"))
            return;
        m_header = data.left(13);
        qsizetype at = 13;
        while (at + 11 <= data.size()) {
            const char* p = data.constData() + at;
            const quint32 size = be24(p + 1);
            const qsizetype whole = 11 + qsizetype(size) + 4;
            if (at + whole > data.size())
                break;
            Tag tag;
            tag.bytes = data.mid(at, whole);
            tag.ms = qint64(be24(p + 4)) | qint64(quint8(p[7])) << 24;
            tag.media = p[0] == 8 || p[0] == 9;
            // The frame type, legacy or Enhanced (whose top bit is the IsExHeader flag).
            tag.keyframe = p[0] == 9 && size > 0 && ((quint8(p[11]) >> 4) & 7) == 1;
            if (p[0] == 18)
                m_metadata = tag.bytes;
            else if (tag.media && size > 1 && isSequenceStart(p))
                m_sequenceStarts += tag.bytes; // sent to each viewer first, as servers keep them
            else if (tag.media)
                m_tags.push_back(tag);
            m_clipMs = std::max(m_clipMs, tag.ms + 40);
            at += whole;
        }
    }

    // A decoder configuration: AVC or HEVC (id 12) and AAC sequence headers, and Enhanced ones.
    static bool isSequenceStart(const char* p)
    {
        const int first = quint8(p[11]);
        if (p[0] == 9)
            return (first & 0x80) ? (first & 0x0F) == 0
                                  : ((first & 0x0F) == 7 || (first & 0x0F) == 12) && p[12] == 0;
        return (first >> 4) == 9 ? (first & 0x0F) == 0 : (first >> 4) == 10 && p[12] == 0;
    }

    static QByteArray chunk(const QByteArray& bytes)
    {
        return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
    }

    static void stamp(QByteArray& tag, qint64 ms)
    {
        tag[4] = char((ms >> 16) & 0xff);
        tag[5] = char((ms >> 8) & 0xff);
        tag[6] = char(ms & 0xff);
        tag[7] = char((ms >> 24) & 0xff);
    }

    void serve(QTcpSocket* socket)
    {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (!m_refuseUntil.hasExpired()) {
            socket->abort();
            return;
        }
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            if (socket->property("answered").toBool() || !socket->peek(65536).contains("\r\n\r\n"))
                return;
            socket->setProperty("answered", true);
            socket->readAll();
            ++m_requests;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nTransfer-Encoding: chunked\r\n"
                          "Cache-Control: no-cache\r\nConnection: close\r\n");
            if (m_gzip) {
                socket->write("Content-Encoding: gzip\r\n\r\n");
                startBomb(socket);
                return;
            }
            socket->write("\r\n");
            socket->write(chunk(m_header + m_metadata));
            startStream(socket);
        });
    }

    // The FLV header, then zeros, deflated as they are sent: 64 KiB of zeros cost a few dozen bytes.
    void startBomb(QTcpSocket* socket)
    {
        auto stream = std::shared_ptr<z_stream>(new z_stream{}, [](z_stream* z) {
            deflateEnd(z);
            delete z;
        });
        deflateInit2(stream.get(), Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
        auto deflated = [stream](const QByteArray& plain) {
            QByteArray out(int(deflateBound(stream.get(), uLong(plain.size()))) + 64, Qt::Uninitialized);
            stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.constData()));
            stream->avail_in = uInt(plain.size());
            stream->next_out = reinterpret_cast<Bytef*>(out.data());
            stream->avail_out = uInt(out.size());
            deflate(stream.get(), Z_SYNC_FLUSH);
            out.resize(out.size() - qsizetype(stream->avail_out));
            return out;
        };
        socket->write(chunk(deflated(m_header)));
        auto timer = new QTimer(socket);
        timer->setInterval(10);
        const QByteArray zeros(1024 * 1024, '\0');
        connect(timer, &QTimer::timeout, socket, [socket, deflated, zeros] {
            if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesToWrite() >= 64 * 1024)
                return;
            QByteArray out;
            for (int i = 0; i < 16; ++i)
                out += deflated(zeros);
            socket->write(chunk(out));
        });
        timer->start();
    }

    // From the keyframe at or before the live edge, each tag when its time has come.
    void startStream(QTcpSocket* socket)
    {
        auto timer = new QTimer(socket);
        timer->setInterval(10);
        if (m_hostile) {
            connect(timer, &QTimer::timeout, socket, [socket] {
                if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 256 * 1024)
                    socket->write(chunk(QByteArray(64 * 1024, '\0')));
            });
            timer->start();
            return;
        }
        if (!m_clock.isValid())
            m_clock.start();
        const qint64 edge = m_clock.elapsed();
        const qint64 loop = edge / m_clipMs;
        qint64 index = 0;
        for (size_t i = 0; i < m_tags.size(); ++i) {
            if (m_tags[i].keyframe && m_tags[i].ms <= edge % m_clipMs)
                index = qint64(i);
        }
        // The stream's own time; viewers joining later get later times, as from a live encoder.
        auto next = std::make_shared<qint64>(loop * qint64(m_tags.size()) + index);
        const qint64 base = loop * m_clipMs + m_tags[size_t(index)].ms;
        m_lastBase = base;
        if (!m_sequenceStarts.isEmpty()) {
            QByteArray starts = m_sequenceStarts;
            for (qsizetype at = 0; at + 11 <= starts.size();
                 at += 11 + qsizetype(be24(starts.constData() + at + 1)) + 4) {
                QByteArray one = starts.mid(at, 11);
                stamp(one, base);
                starts.replace(at, 11, one);
            }
            socket->write(chunk(starts));
        }
        QElapsedTimer since;
        since.start();
        connect(timer, &QTimer::timeout, socket, [this, socket, next, edge, since] {
            if (socket->state() != QAbstractSocket::ConnectedState || !m_holdUntil.hasExpired())
                return;
            // What a server holds for a new viewer (from the keyframe before the edge) goes out at
            // once, the rest as the edge moves on.
            const qint64 due = edge + since.elapsed();
            QByteArray out;
            for (;;) {
                const qint64 n = *next;
                const Tag& tag = m_tags[size_t(n % qint64(m_tags.size()))];
                const qint64 ms = (n / qint64(m_tags.size())) * m_clipMs + tag.ms;
                if (ms > due)
                    break;
                QByteArray bytes = tag.bytes;
                stamp(bytes, ms);
                out += bytes;
                ++*next;
            }
            if (!out.isEmpty())
                socket->write(chunk(out));
        });
        timer->start();
    }

    QTcpServer m_server;
    QByteArray m_header;
    QByteArray m_sequenceStarts;
    QByteArray m_metadata;
    std::vector<Tag> m_tags;
    qint64 m_clipMs = 0;
    QElapsedTimer m_clock;
    QDeadlineTimer m_holdUntil{0};
    QDeadlineTimer m_refuseUntil{0};
    int m_requests = 0;
    bool m_hostile = false;
    bool m_gzip = false;
    qint64 m_lastBase = 0;
};

} // namespace tavimo::test
