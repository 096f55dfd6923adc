#pragma once

// A pass-through HTTP relay on 127.0.0.1 between a live HTTP-FLV server and one player, for the
// live benchmark. Each connection of the player gets a connection of its own to the server; the
// bytes go through unchanged, but the relay reads the FLV tags on their way (through chunked
// transfer when the server uses it) and notes the newest timestamp the server has sent, with the
// wall time it came at: that is the live edge. The link's pattern holds what goes to the player:
// every period, from the period's start, nothing is forwarded for a time drawn evenly from
// hold ± spread; what came meanwhile goes out when the hold ends. It also drops every connection
// and refuses new ones for a while, as a server that restarts. Single-threaded (the caller's
// event loop). Times are CLOCK_MONOTONIC milliseconds, the same in every process of the machine.

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <memory>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <random>
#include <vector>

namespace tavimo::bench {

inline qint64 monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A link: holds of `holdMs` ± `spreadMs` every `periodMs`; periodMs 0 is a clean link.
struct LinkPattern
{
    const char* name;
    int periodMs = 0;
    int holdMs = 0;
    int spreadMs = 0;
};

// The holds of one link over time, the same for every relay that shares it (and, with the same
// seed, in every run).
class HoldSchedule final
{
public:
    HoldSchedule(const LinkPattern& pattern, quint32 seed) : m_pattern(pattern), m_random(seed) {}

    // The periods count from now.
    void start() { m_startMs = monotonicMs(); }

    // When the hold in force at `ms` ends; 0 when nothing is held then.
    qint64 heldUntil(qint64 ms)
    {
        if (m_pattern.periodMs <= 0 || ms < m_startMs)
            return 0;
        const qint64 period = (ms - m_startMs) / m_pattern.periodMs;
        const qint64 from = m_startMs + period * m_pattern.periodMs;
        const qint64 until = from + holdMs(size_t(period));
        return ms < until ? until : 0;
    }

private:
    int holdMs(size_t period)
    {
        std::uniform_int_distribution<int> draw(m_pattern.holdMs - m_pattern.spreadMs,
                                                m_pattern.holdMs + m_pattern.spreadMs);
        while (m_holds.size() <= period)
            m_holds.push_back(std::max(0, draw(m_random)));
        return m_holds[period];
    }

    LinkPattern m_pattern;
    std::mt19937 m_random;
    std::vector<int> m_holds;
    qint64 m_startMs = 0;
};

class JitterRelay final : public QObject
{
public:
    // What one connection has seen of the stream. Stream times in seconds.
    struct Connection
    {
        qint64 openedMs = 0;
        qint64 closedMs = 0; // 0 while open
        bool sawMedia = false;
        double newest = 0;     // the newest audio or video timestamp the server sent
        qint64 newestAtMs = 0; // when it came
        double base = 0;       // the earliest of the first media timestamps (where a player's 0 is)
        int mediaTags = 0;
        qint64 firstForwardedMs = 0; // when the first media went on to the player; 0: not yet

        // The edge at `ms`: the newest timestamp, moved on by the wall time since it came.
        double edgeAt(qint64 ms) const { return newest + double(ms - newestAtMs) / 1000.0; }
    };

    JitterRelay(quint16 upstreamPort, std::shared_ptr<HoldSchedule> schedule)
        : m_upstreamPort(upstreamPort), m_schedule(std::move(schedule))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                accept(socket);
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    // The connections so far, the newest last (also those that closed).
    const std::vector<std::shared_ptr<Connection>>& connections() const { return m_history; }
    const Connection* latest() const { return m_history.empty() ? nullptr : m_history.back().get(); }

    // When the relay takes connections again after dropFor() (0 before any).
    qint64 refusesUntilMs() const { return m_refuseUntilMs; }
    // Closes every connection now and refuses new ones for `ms` milliseconds.
    void dropFor(int ms)
    {
        m_refuseUntilMs = monotonicMs() + ms;
        for (const auto& link : std::vector(m_links)) {
            if (link->seen->closedMs == 0)
                link->seen->closedMs = monotonicMs();
            if (link->up)
                link->up->abort();
            if (link->down) {
                link->down->abort();
                link->down->deleteLater();
            }
        }
        m_links.clear();
    }

private:
    struct Link
    {
        QPointer<QTcpSocket> down;
        QPointer<QTcpSocket> up;
        std::shared_ptr<Connection> seen;
        QByteArray request; // what the player sent before the server's connection was up
        QByteArray pending; // what waits for the end of a hold
        QTimer* release = nullptr;
        // Reading the response.
        bool headerDone = false;
        bool chunked = false;
        QByteArray head;
        QByteArray chunkBuffer;
        qint64 chunkLeft = 0;
        bool chunkCrlf = false;
        QByteArray flv;
        bool flvHeaderDone = false;
    };

    void accept(QTcpSocket* down)
    {
        connect(down, &QTcpSocket::disconnected, down, &QObject::deleteLater);
        if (monotonicMs() < m_refuseUntilMs) {
            down->abort();
            return;
        }
        auto link = std::make_shared<Link>();
        link->down = down;
        link->seen = std::make_shared<Connection>();
        link->seen->openedMs = monotonicMs();
        m_history.push_back(link->seen);
        m_links.push_back(link);
        auto* up = new QTcpSocket(down);
        link->up = up;
        link->release = new QTimer(down);
        link->release->setSingleShot(true);
        connect(link->release, &QTimer::timeout, down, [this, link] { forward(*link); });
        std::weak_ptr<Link> weak = link;
        connect(down, &QTcpSocket::readyRead, down, [link = weak] {
            auto l = link.lock();
            if (!l)
                return;
            const QByteArray bytes = l->down->readAll();
            if (l->up && l->up->state() == QAbstractSocket::ConnectedState)
                l->up->write(bytes);
            else
                l->request += bytes;
        });
        connect(up, &QTcpSocket::connected, down, [link = weak] {
            if (auto l = link.lock(); l && !l->request.isEmpty()) {
                l->up->write(l->request);
                l->request.clear();
            }
        });
        connect(up, &QTcpSocket::readyRead, down, [this, link = weak] {
            if (auto l = link.lock())
                received(*l, l->up->readAll());
        });
        // Either side gone: the other goes too (what was held for the player is lost with it).
        connect(down, &QTcpSocket::disconnected, this, [this, link = weak] { forget(link); });
        connect(up, &QTcpSocket::disconnected, this, [this, link = weak] {
            if (auto l = link.lock(); l && l->down) {
                forward(*l);
                l->down->disconnectFromHost();
            }
            forget(link);
        });
        connect(up, &QTcpSocket::errorOccurred, this, [this, link = weak](QAbstractSocket::SocketError) {
            if (auto l = link.lock(); l && l->down && l->up->state() != QAbstractSocket::ConnectedState)
                l->down->abort();
            forget(link);
        });
        up->connectToHost(QHostAddress::LocalHost, m_upstreamPort);
    }

    void forget(const std::weak_ptr<Link>& link)
    {
        if (auto l = link.lock()) {
            if (l->seen->closedMs == 0)
                l->seen->closedMs = monotonicMs();
            std::erase(m_links, l);
        }
    }

    void received(Link& link, const QByteArray& bytes)
    {
        link.pending += bytes;
        read(link, bytes);
        forward(link);
    }

    // What waits goes to the player unless the link holds it; then at the hold's end.
    void forward(Link& link)
    {
        if (!link.down || link.pending.isEmpty())
            return;
        const qint64 now = monotonicMs();
        if (const qint64 until = m_schedule->heldUntil(now)) {
            if (!link.release->isActive())
                link.release->start(int(until - now) + 1);
            return;
        }
        link.down->write(link.pending);
        link.pending.clear();
        if (link.seen->sawMedia && link.seen->firstForwardedMs == 0)
            link.seen->firstForwardedMs = now;
    }

    void read(Link& link, QByteArray bytes)
    {
        if (!link.headerDone) {
            link.head += bytes;
            const qsizetype end = link.head.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            link.headerDone = true;
            link.chunked = link.head.left(end).toLower().contains("transfer-encoding: chunked");
            bytes = link.head.mid(end + 4);
            link.head.clear();
        }
        if (!link.chunked) {
            readFlv(link, bytes);
            return;
        }
        link.chunkBuffer += bytes;
        for (;;) {
            if (link.chunkLeft == 0) {
                if (link.chunkCrlf) {
                    if (link.chunkBuffer.size() < 2)
                        return;
                    link.chunkBuffer.remove(0, 2);
                    link.chunkCrlf = false;
                }
                const qsizetype eol = link.chunkBuffer.indexOf("\r\n");
                if (eol < 0)
                    return;
                bool ok = false;
                const qint64 size =
                    link.chunkBuffer.left(eol).split(';').value(0).trimmed().toLongLong(&ok, 16);
                link.chunkBuffer.remove(0, eol + 2);
                if (!ok || size == 0)
                    return;
                link.chunkLeft = size;
            }
            const qsizetype take = qsizetype(std::min<qint64>(link.chunkLeft, link.chunkBuffer.size()));
            if (take == 0)
                return;
            readFlv(link, link.chunkBuffer.left(take));
            link.chunkBuffer.remove(0, take);
            link.chunkLeft -= take;
            link.chunkCrlf = link.chunkLeft == 0;
        }
    }

    static quint32 be24(const char* p)
    {
        return quint32(quint8(p[0])) << 16 | quint32(quint8(p[1])) << 8 | quint8(p[2]);
    }

    // A decoder configuration (AVC/HEVC/AAC sequence headers, Enhanced sequence starts): no
    // picture or sound of its own, so not where a player's time starts.
    static bool isConfiguration(int type, const char* body, quint32 size)
    {
        if (size < 2)
            return true;
        const int first = quint8(body[0]);
        if (type == 9)
            return (first & 0x80) ? (first & 0x0F) == 0
                                  : ((first & 0x0F) == 7 || (first & 0x0F) == 12) && body[1] == 0;
        return (first >> 4) == 10 && body[1] == 0;
    }

    void readFlv(Link& link, const QByteArray& bytes)
    {
        link.flv += bytes;
        if (!link.flvHeaderDone) {
            if (link.flv.size() < 13)
                return;
            link.flv.remove(0, 13);
            link.flvHeaderDone = true;
        }
        qsizetype at = 0;
        const qint64 now = monotonicMs();
        Connection& seen = *link.seen;
        while (at + 11 <= link.flv.size()) {
            const char* p = link.flv.constData() + at;
            const quint32 size = be24(p + 1);
            if (at + 11 + qsizetype(size) + 4 > link.flv.size())
                break;
            const int type = p[0] & 0x1F;
            const double ms = double(qint64(be24(p + 4)) | qint64(quint8(p[7])) << 24);
            if ((type == 8 || type == 9) && !isConfiguration(type, p + 11, size)) {
                const double t = ms / 1000.0;
                if (!seen.sawMedia || t >= seen.newest) {
                    seen.newest = t;
                    seen.newestAtMs = now;
                }
                // Audio and video may start a little apart: the earlier, as demuxers take it.
                if (seen.mediaTags < 20)
                    seen.base = seen.sawMedia ? std::min(seen.base, t) : t;
                seen.sawMedia = true;
                ++seen.mediaTags;
            }
            at += 11 + qsizetype(size) + 4;
        }
        link.flv.remove(0, at);
    }

    QTcpServer m_server;
    quint16 m_upstreamPort;
    std::shared_ptr<HoldSchedule> m_schedule;
    std::vector<std::shared_ptr<Link>> m_links;
    std::vector<std::shared_ptr<Connection>> m_history;
    qint64 m_refuseUntilMs = 0;
};

} // namespace tavimo::bench
