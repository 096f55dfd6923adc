// The metadata read of web addresses against a real HTTP server on 127.0.0.1: it takes no more of
// the body than the first script tag needs, says why an address fails, and gives up on a server
// that stalls.
#include "FlvMetadataSource.h"

#include "FlvFixtures.h"
#include "NoticeText.h"
#include "PlaybackMedia.h"

#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace tavimo;
using namespace tavimo::test;

namespace {

struct ReasonCase
{
    const char* address;
    int status;
    const char* statusText;
    WebError error;
    const char* expected;
    const char* errorText = ""; // the toolkit's own text
};

TEST(WebFailureReason, SaysWhatFailedInTheUsersWords)
{
    const ReasonCase cases[] = {
        {"http://example.org/a.flv", 404, "Not Found", WebError::Other,
         "HTTP 404 Not Found: http://example.org/a.flv"},
        // HTTP/2 carries no reason phrase: the standard one stands in.
        {"https://example.org/a.flv", 403, "", WebError::Other,
         "HTTP 403 Forbidden: https://example.org/a.flv"},
        {"http://example.org/a.flv", 599, "", WebError::Other, "HTTP 599: http://example.org/a.flv"},
        {"http://user:secret@example.org:8080/a.flv", 500, "Oops", WebError::Other,
         "HTTP 500 Oops: http://example.org:8080/a.flv"},
        {"http://127.0.0.1:9/a.flv", 0, "", WebError::ConnectionRefused, "Connection refused: 127.0.0.1"},
        {"http://no.such.host/a.flv", 0, "", WebError::HostNotFound, "Host not found: no.such.host"},
        {"http://example.org/a.flv", 0, "", WebError::Timeout, "No answer from example.org"},
        {"http://example.org/a.flv", 0, "", WebError::RemoteHostClosed, "Connection closed by example.org"},
        {"http://example.org/a.flv", 0, "", WebError::None, ""},
        // The toolkit's text with an empty reason of its own: one colon, never two.
        {"http://example.org/a.flv", 0, "", WebError::Other, "Decompression failed: http://example.org/a.flv",
         "Decompression failed: "},
        {"http://example.org/a.flv", 0, "", WebError::Other, "Cannot read http://example.org/a.flv", " : "},
        {"http://example.org/a.flv", 0, "", WebError::Other, "Socket error: http://example.org/a.flv",
         "Socket error"},
    };
    for (const ReasonCase& c : cases) {
        EXPECT_EQ(noticeText(webFailure(QUrl(QString::fromLatin1(c.address)), c.status,
                                        QString::fromLatin1(c.statusText), c.error,
                                        QString::fromLatin1(c.errorText))),
                  QString::fromLatin1(c.expected))
            << c.address << " " << c.status;
    }
}

class FlvMetadataSourceTest : public ::testing::Test
{
protected:
    // Starts `address` and waits for its one answer.
    void read(const QString& address)
    {
        m_items.reset();
        m_reasons.clear();
        m_source.start(address);
        ASSERT_TRUE(waitUntil([&] { return m_items.has_value(); })) << address.toStdString();
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QObject::connect(&m_source, &FlvMetadataSource::ready,
                         [this](const QList<MetadataItem>& items) { m_items = items; });
        QObject::connect(&m_source, &FlvMetadataSource::failed,
                         [this](const Notice& reason) { m_reasons.append(noticeText(reason)); });
    }

    QTemporaryDir m_dir;
    FlvMetadataSource m_source;
    std::optional<QList<MetadataItem>> m_items;
    QStringList m_reasons;
};

TEST_F(FlvMetadataSourceTest, ReadsOnlyUpToTheEndOfTheFirstScriptTag)
{
    // A script tag that fits the first range, one that needs two more, and a body shorter than the
    // first range; the first again from a server that ignores ranges.
    // Each with its duration: without one, the tail is read too (below).
    QList<std::pair<QByteArray, QByteArray>> many = {{"duration", amfNumber(80.0)}};
    for (int i = 0; i < 1000; ++i)
        many.append({"key" + QByteArray::number(i), amfNumber(i)});
    FixtureFile small = cleanFixture(400);
    FixtureFile large = cleanFixture(2000);
    large.tags[0].body = metadataBody(many);
    FixtureFile tiny = cleanFixture(3);
    const struct
    {
        const char* name;
        FixtureFile file;
        qint64 atMost; // body bytes the server hands over; a server without ranges sends it all
        bool serverTakesRanges;
    } cases[] = {
        {"small", small, FlvMetadataSource::kFirstRange, true},
        // 8 KiB, then 16 KiB more, then the range that completes the tag.
        {"large", large, 9 * FlvMetadataSource::kFirstRange, true},
        {"tiny", tiny, FlvMetadataSource::kFirstRange, true},
        {"small, no ranges", small, std::numeric_limits<qint64>::max(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = m_dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".flv"));
        ASSERT_TRUE(c.file.write(path));
        HttpFileServer server;
        server.setRangesAccepted(c.serverTakesRanges);
        server.addFile(QStringLiteral("/v.flv"), path);
        QSignalSpy known(&m_source, &FlvMetadataSource::webMediumKnown);
        read(server.url(QStringLiteral("/v.flv")));
        EXPECT_EQ(*m_items, readFlvMetadataFile(path));
        EXPECT_FALSE(m_items->isEmpty());
        EXPECT_TRUE(m_reasons.isEmpty());
        EXPECT_LE(server.bodyBytes(), c.atMost);
        // What a second reader needs to know: the server's ranges and the size, from
        // Content-Range's total or, without ranges, from Content-Length.
        ASSERT_EQ(known.size(), 1);
        const WebMedium medium = m_source.webMedium();
        EXPECT_EQ(known.first().first().value<WebMedium>(), medium);
        EXPECT_EQ(medium.rangesAccepted, c.serverTakesRanges);
        EXPECT_EQ(medium.size, QFileInfo(path).size());
        EXPECT_TRUE(medium.flv);
        EXPECT_FALSE(medium.keyframeIndex);
        if (!c.serverTakesRanges)
            continue;
        // Every request is a range that starts where the one before ended.
        qint64 next = 0;
        for (const auto& [first, last] : server.ranges()) {
            EXPECT_EQ(first, next);
            EXPECT_GE(last, first);
            next = last + 1;
        }
    }
}

// Metadata that gives no length: the length comes from the stream's last tag, for a local file
// from its tail and for a web address from one ranged read of its last bytes when the server takes
// ranges; no metadata item is made of it. It runs from the first media tag, also where that is
// not at 0 (a recorder that keeps the live clock) and where the script tag before it is longer
// than the first range.
TEST_F(FlvMetadataSourceTest, AStreamWithoutALengthGetsItFromItsTail)
{
    FixtureFile bare = cleanFixture(2000);
    bare.tags.removeFirst();
    FixtureFile undated = bare;
    undated.tags.prepend({18, 0, metadataBody({{"width", amfNumber(160)}})});
    FixtureFile zero = bare;
    zero.tags.prepend({18, 0, metadataBody({{"duration", amfNumber(0)}})});
    FixtureFile lateBare = bare;
    for (auto& tag : lateBare.tags)
        tag.timestamp += 83000;
    FixtureFile lateZero = lateBare;
    lateZero.tags.prepend(zero.tags.first());
    QList<std::pair<QByteArray, QByteArray>> many = {{"duration", amfNumber(0)}};
    QList<MetadataItem> manyItems = {{QStringLiteral("duration"), QStringLiteral("79.96")}};
    for (int i = 0; i < 1000; ++i) {
        many.append({"key" + QByteArray::number(i), amfNumber(i)});
        manyItems.append({QStringLiteral("key%1").arg(i), QString::number(i)});
    }
    FixtureFile lateLong = lateBare;
    lateLong.tags.prepend({18, 0, metadataBody(many)});
    const struct
    {
        const char* name;
        FixtureFile file;
        QList<MetadataItem> items;
    } cases[] = {
        {"bare", bare, {}},
        {"undated", undated, {{QStringLiteral("width"), QStringLiteral("160")}}},
        {"zero", zero, {{QStringLiteral("duration"), QStringLiteral("79.96")}}},
        {"late-bare", lateBare, {}},
        {"late-zero", lateZero, {{QStringLiteral("duration"), QStringLiteral("79.96")}}},
        {"late-long-script", lateLong, manyItems},
    };
    const double length = 1999 * 0.04;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = m_dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".flv"));
        ASSERT_TRUE(c.file.write(path));
        const qint64 size = QFileInfo(path).size();
        ASSERT_GT(size, 2 * FlvMetadataSource::kTailRange);
        for (const bool ranges : {true, false}) {
            SCOPED_TRACE(ranges);
            HttpFileServer server;
            server.setRangesAccepted(ranges);
            server.addFile(QStringLiteral("/v.flv"), path);
            for (const QString& source : {path, server.url(QStringLiteral("/v.flv"))}) {
                SCOPED_TRACE(source.toStdString());
                QSignalSpy lengths(&m_source, &FlvMetadataSource::lengthKnown);
                read(source);
                EXPECT_TRUE(m_reasons.isEmpty());
                if (!ranges && source != path) {
                    // Nothing to read the tail with: the stream has no length.
                    EXPECT_TRUE(lengths.isEmpty());
                    EXPECT_EQ(*m_items, readFlvMetadataFile(path));
                    continue;
                }
                EXPECT_EQ(*m_items, c.items);
                ASSERT_EQ(lengths.size(), 1);
                EXPECT_DOUBLE_EQ(lengths.first().first().toDouble(), length);
            }
            // The web read's last request: the tail, and nothing more of the body than that and the head.
            if (ranges) {
                ASSERT_FALSE(server.ranges().isEmpty());
                EXPECT_EQ(server.ranges().last(),
                          std::make_pair(size - FlvMetadataSource::kTailRange, size - 1));
            }
        }
    }
}

TEST_F(FlvMetadataSourceTest, SaysWhyAnAddressCannotBeRead)
{
    HttpFileServer server;
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QString refused = QStringLiteral("http://127.0.0.1:%1/clip.flv").arg(closed.serverPort());
    closed.close();
    const QString missing = server.url(QStringLiteral("/missing.flv"));
    const struct
    {
        QString address;
        QString reason;
    } cases[] = {
        {missing, QStringLiteral("HTTP 404 Not Found: ") + missing},
        {refused, QStringLiteral("Connection refused: 127.0.0.1")},
    };
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { warnings.append(text); });
    for (const auto& c : cases) {
        read(c.address);
        EXPECT_TRUE(m_items->isEmpty());
        EXPECT_EQ(m_reasons, QStringList{c.reason});
    }
    // The reply stopped at the error status is not made to fail twice.
    QTest::qWait(100);
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
}

TEST_F(FlvMetadataSourceTest, AServerThatStallsIsReportedAfterTheStallTimeout)
{
    // The header and a few bytes, then nothing for longer than the read waits.
    const QString path = m_dir.filePath(QStringLiteral("stall.flv"));
    ASSERT_TRUE(cleanFixture(400).write(path));
    HttpFileServer server;
    server.addFile(QStringLiteral("/stall.flv"), path);
    server.stallAfter(5, 20000);
    m_source.setStallTimeout(300);
    read(server.url(QStringLiteral("/stall.flv")));
    EXPECT_TRUE(m_items->isEmpty());
    EXPECT_EQ(m_reasons, QStringList{QStringLiteral("No answer from 127.0.0.1")});
}

// A server that answers a range with a body it says is gzip but is not: the read asks for the
// bytes as they are, so it is not thrown into the toolkit's decompression (which reported
// "Decompression failed: " with no reason and warned on the console); the bytes are simply no FLV.
TEST_F(FlvMetadataSourceTest, AServerThatCompressesAnywayIsReadAsItIs)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QByteArray request;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, &request] {
            request += socket->readAll();
            if (!request.contains("\r\n\r\n"))
                return;
            const QByteArray body(600, 'x');
            socket->write("HTTP/1.1 206 Partial Content\r\nContent-Encoding: gzip\r\n"
                          "Content-Range: bytes 0-599/600\r\nContent-Length: 600\r\n"
                          "Connection: close\r\n\r\n" +
                          body);
            socket->disconnectFromHost();
        });
    });
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { warnings.append(text); });
    read(QStringLiteral("http://127.0.0.1:%1/gzip.flv").arg(server.serverPort()));
    qInstallMessageHandler(previous);
    EXPECT_TRUE(request.toLower().contains("accept-encoding: identity")) << request.toStdString();
    EXPECT_TRUE(m_items->isEmpty());
    EXPECT_TRUE(m_reasons.isEmpty()) << m_reasons.join(u'\n').toStdString();
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
}

} // namespace
