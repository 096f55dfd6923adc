// The FLV movie over the real libmpv without pictures or sound: its requests and replies, and the
// events of real local and HTTP streams.
#include "FlvMovie.h"

#include "FlvBridgeCodec.h"
#include "FlvMetadata.h"
#include "MpvPlayer.h"
#include "PlaybackMedia.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <vector>

using namespace tavimo;
using namespace tavimo::test;

namespace {

// Drives one movie with request strings and checks two outputs: the reply each call returns and
// the events the movie raises. The connection made in SetUp appends every event to m_events in
// arrival order, and codes(), metadata() and waitForCode() are computed afresh from that list. A
// reply is there at once, but events come later, so tests wait for a code or a position before
// they judge what was recorded. The list keeps growing through a test unless the test clears it,
// so counts include everything seen so far.
struct Event
{
    QString command;
    QString args;
};

class FlvMovieTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no test meets an invalid player.
    // The null audio output lets streams with sound play without a sound device.
    void SetUp() override
    {
        ASSERT_TRUE(m_player.isValid());
        m_player.setProperty("ao", QStringLiteral("null"));
        // Passing m_movie as the context ties the connection to the movie's lifetime and runs the
        // lambda in the movie's thread.
        QObject::connect(&m_movie, &FlvMovie::fsCommand, &m_movie,
                         [this](const QString& command, const QString& args) {
                             m_events.append({command, args});
                             if (QThread::currentThread() != QCoreApplication::instance()->thread())
                                 m_offThread = true;
                         });
    }

    QString call(const QString& name)
    {
        // The reply is unwrapped: "<string>5.5</string>" becomes "5.5", and a command's
        // "<string></string>" becomes an empty string. Tests that care about the exact reply text
        // compare what callFunction returns instead.
        return FlvBridgeCodec::ParseInvokeReply(m_movie.callFunction(FlvBridgeCodec::invokeRequest(name)));
    }
    QString call(const QString& name, const QString& argument)
    {
        return FlvBridgeCodec::ParseInvokeReply(
            m_movie.callFunction(FlvBridgeCodec::invokeRequest(name, argument)));
    }
    double time() { return call(QStringLiteral("netstream_time")).toDouble(); }

    // Repeats are kept and the order is that of arrival, so callers can count a code or compare
    // the places of two. The level events that accompany the codes are left out.
    QStringList codes() const
    {
        QStringList list;
        for (const Event& event : m_events) {
            if (event.command == QLatin1String("netstream.onstatus.code"))
                list.append(event.args);
        }
        return list;
    }
    QMap<QString, QString> metadata() const
    {
        QMap<QString, QString> items;
        for (const Event& event : m_events) {
            // 21 is the length of the prefix matched above, so "netstream.onmetamata.height" is
            // stored under "height". Prefix and number have to change together. A name that comes
            // again replaces its earlier value in the map.
            if (event.command.startsWith(QLatin1String("netstream.onmetamata.")))
                items.insert(event.command.mid(21), event.args);
        }
        return items;
    }
    // Counts from the start of m_events, not from the call, so a code received earlier satisfies
    // the wait at once. To wait for a repeat, pass the total expected: 2 for the second
    // NetStream.Play.Stop.
    bool waitForCode(const QString& code, int count = 1)
    {
        return waitUntil([&] { return codes().count(code) >= count; });
    }
    // Plays `source` as the host does after loading the movie.
    void open(const QString& source)
    {
        // load() comes first because it puts the buffer time back to 0; set before it, the 5 would
        // be lost.
        m_movie.load();
        call(QStringLiteral("netstream_setbuffertime"), QStringLiteral("5"));
        call(QStringLiteral("netstream_play"), source);
        call(QStringLiteral("video_smoothing"), QStringLiteral("1"));
    }

    // The movie is constructed from the player, so the player has to be declared first. Members
    // are destroyed in reverse order, which also makes the movie go before the player it was
    // given.
    MpvPlayer m_player{MpvPlayer::Video::None};
    FlvMovie m_movie{m_player};
    QList<Event> m_events;
    bool m_offThread = false;
};

// --- Requests and replies ------------------------------------------------------------------------

TEST_F(FlvMovieTest, AnswersWellFormedRequestsAndNothingElse)
{
    // Replies come in three kinds: a number in a string element for queries, an empty string
    // element for accepted commands, and no text at all for a refused request. No stream is open,
    // so the numbers are 0. The rows share one movie, so a row that changes state can affect those
    // after it.
    const struct
    {
        const char* request;
        const char* reply;
    } cases[] = {
        {R"(<invoke name="netstream_time"></invoke>)", "<string>0</string>"},
        {R"(<invoke name='netstream_time'></invoke>)", "<string>0</string>"},
        {R"(<invoke name="netstream_time" returntype="xml"></invoke>)", "<string>0</string>"},
        {"  <invoke  name = \"netstream_buffertime\" >\r\n <arguments>\t<string>x</string> "
         "</arguments>\n</invoke> ",
         "<string>0</string>"},
        {R"(<invoke name="netstream_bufferlength"><arguments></arguments></invoke>)", "<string>0</string>"},
        {R"(<invoke name="netstream_bytesloaded"></invoke>)", "<string>0</string>"},
        {R"(<invoke name="netstream_bytestotal"></invoke>)", "<string>0</string>"},
        {R"(<invoke name="netstream_currentfps"></invoke>)", "<string>0</string>"},
        {R"(<invoke name="netstream_close"></invoke>)", "<string></string>"},
        {R"(<invoke name="netstream_pause"><arguments><string>1</string></arguments></invoke>)",
         "<string></string>"},
        {R"(<invoke name="netstream_seek"><arguments><string>3</string></arguments></invoke>)",
         "<string></string>"},
        {R"(<invoke name="video_smoothing"><arguments><string>0</string></arguments></invoke>)",
         "<string></string>"},
        {R"(<invoke name="video_deblocking"><arguments><string>2</string></arguments></invoke>)",
         "<string></string>"},
        {R"(<invoke name="video_filter_brightness"></invoke>)", "<string></string>"},
        {R"(<invoke name="netstream_setbuffertime"><arguments><string>0</string></arguments></invoke>)",
         "<string></string>"},
        // Unknown callbacks and malformed requests.
        {R"(<invoke name="netstream_volume"></invoke>)", ""},
        {R"(<invoke name="NETSTREAM_TIME"></invoke>)", ""},
        {"", ""},
        {"netstream_time", ""},
        {R"(<invoke name="netstream_time">)", ""},
        {R"(<invoke name="netstream_time"></invoke>trailing)", ""},
        {R"(<invoke name=netstream_time></invoke>)", ""},
        {R"(<invoke name="netstream_time></invoke>)", ""},
        {R"(<invoke></invoke>)", ""},
        {R"(<invoke name="netstream_time"name="x"></invoke>)", ""},
        {R"(<invoke name="netstream_seek"><arguments><string>1</arguments></invoke>)", ""},
        {R"(<invoke name="netstream_seek"><arguments><string>1</string></invoke>)", ""},
        {R"(<invoke name="netstream_seek"><arguments><object/></arguments></invoke>)", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m_movie.callFunction(QString::fromUtf8(c.request)), QString::fromUtf8(c.reply))
            << c.request;
    EXPECT_TRUE(m_events.isEmpty());
}

TEST_F(FlvMovieTest, DecodesCharacterReferencesInArguments)
{
    // Decimal and hexadecimal references both count, with x in either case: &#65; is A, &#x42; is
    // B and &#X43; is C. U+1F600 lies beyond 16 bits and so takes two QChars. A bare ampersand, an
    // unknown name, bad digits and code 0 stay as written.
    const struct
    {
        const char* written;
        const char* decoded;
    } cases[] = {
        {"/nowhere/a&amp;b.flv", "/nowhere/a&b.flv"},
        {"/nowhere/&lt;&gt;&quot;&apos;.flv", "/nowhere/<>\"'.flv"},
        {"/nowhere/&#65;&#x42;&#X43;&#169;.flv", "/nowhere/ABC\u00a9.flv"},
        {"/nowhere/&#x1F600;.flv", "/nowhere/\U0001F600.flv"},
        {"/nowhere/a & b;.flv", "/nowhere/a & b;.flv"},
        {"/nowhere/&unknown;&#xZZ;&#0;.flv", "/nowhere/&unknown;&#xZZ;&#0;.flv"},
        {"http://127.0.0.1:9/clip.flv?a=1&amp;b=2", "http://127.0.0.1:9/clip.flv?a=1&b=2"},
    };
    for (const auto& c : cases) {
        // Built by hand, since invokeRequest escapes its argument and would turn the references
        // under test into plain text.
        const QString request = QStringLiteral("<invoke name=\"netstream_play\"><arguments><string>") +
                                QString::fromUtf8(c.written) +
                                QStringLiteral("</string></arguments></invoke>");
        EXPECT_EQ(m_movie.callFunction(request), QStringLiteral("<string></string>"));
        // A web address reaches the player once its first bytes (or its failure) have told how it
        // plays.
        EXPECT_TRUE(waitUntil([&] { return m_player.source() == QString::fromUtf8(c.decoded); }))
            << c.written;
        // Each row starts from a movie that has dropped the previous row's stream.
        m_movie.load();
    }
    // What the host writes arrives unchanged.
    const QString address = QStringLiteral("http://127.0.0.1:9/a.flv?x=<1>&y=\"2\"");
    call(QStringLiteral("netstream_play"), address);
    EXPECT_TRUE(waitUntil([&] { return m_player.source() == address; }));
    m_movie.callFunction(QStringLiteral(
        "<invoke "
        "name=\"netstream_setbuffertime\"><arguments><string>&#x35;.5</string></arguments></invoke>"));
    // &#x35; is the digit 5, so the argument reads 5.5: references are decoded before the text is
    // taken as a number.
    EXPECT_EQ(call(QStringLiteral("netstream_buffertime")), QStringLiteral("5.5"));
}

// --- Local streams -----------------------------------------------------------------------------

class FlvMovieClipTest : public FlvMovieTest, public ::testing::WithParamInterface<Clip>
{};

// One stream goes through all the stages, and each relies on the one before. The clock is still
// paused during both seeks, which is what allows positions to be compared for equality.
TEST_P(FlvMovieClipTest, PlaysWithMetadataPausesSeeksAndEnds)
{
    const QString clip = TestMedia::instance().path(GetParam());
    ASSERT_FALSE(clip.isEmpty()) << "ffmpeg could not make the clip";
    open(clip);
    ASSERT_TRUE(waitForCode(QStringLiteral("NetStream.Play.Start")));
    // Each item is an event of its own, so a copy taken straight after Play.Start could lack some
    // of them.
    ASSERT_TRUE(waitUntil([&] { return metadata().contains(QStringLiteral("height")); }));
    const QMap<QString, QString> items = metadata();
    EXPECT_EQ(items.value(QStringLiteral("width")), QStringLiteral("320"));
    EXPECT_EQ(items.value(QStringLiteral("height")), QStringLiteral("240"));
    // Accepts "3" or "3.02", but not "30" or "2.98".
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^3(\\.\\d+)?$"))
                    .match(items.value(QStringLiteral("duration")))
                    .hasMatch())
        << items.value(QStringLiteral("duration")).toStdString();
    // Play.Start comes first, each status code with its level.
    EXPECT_EQ(m_events.first().command, QStringLiteral("netstream.onstatus.code"));
    EXPECT_EQ(m_events.first().args, QStringLiteral("NetStream.Play.Start"));
    EXPECT_EQ(m_events.value(1).command, QStringLiteral("netstream.onstatus.level"));
    EXPECT_EQ(m_events.value(1).args, QStringLiteral("status"));

    ASSERT_TRUE(waitUntil([&] { return time() > 0.3; }));
    const qint64 size = QFileInfo(clip).size();
    EXPECT_EQ(call(QStringLiteral("netstream_bytestotal")), QString::number(size));
    EXPECT_EQ(call(QStringLiteral("netstream_bytesloaded")), QString::number(size));
    EXPECT_EQ(call(QStringLiteral("netstream_buffertime")), QStringLiteral("5"));

    // Pause holds the clock, resume lets it run.
    call(QStringLiteral("netstream_pause"), QStringLiteral("1"));
    // The request returns before the player has necessarily paused. The short spin after this wait
    // lets the position settle before it is held for comparison.
    ASSERT_TRUE(waitUntil([&] { return m_player.paused(); }));
    spin(100);
    const double held = time();
    spin(300);
    EXPECT_EQ(time(), held);

    // A reachable seek moves and is confirmed; one beyond the end is refused and moves nothing.
    call(QStringLiteral("netstream_seek"), QStringLiteral("2"));
    ASSERT_TRUE(waitForCode(QStringLiteral("NetStream.Seek.Notify")));
    EXPECT_NEAR(time(), 2.0, 0.15);
    // Lets anything still due from the first seek arrive before the events are counted.
    spin(300);
    const double before = time();
    const qsizetype eventsBefore = m_events.size();
    call(QStringLiteral("netstream_seek"), QStringLiteral("100"));
    EXPECT_EQ(m_events.size(), eventsBefore) << "events never arrive inside a request";
    ASSERT_TRUE(waitForCode(QStringLiteral("NetStream.Seek.InvalidTime")));
    // The wait above ends on the code, so this also requires the level to have come right along
    // with it.
    EXPECT_EQ(m_events.last().command, QStringLiteral("netstream.onstatus.level"));
    EXPECT_EQ(m_events.last().args, QStringLiteral("error"));
    spin(200);
    EXPECT_EQ(time(), before);
    EXPECT_EQ(codes().count(QStringLiteral("NetStream.Seek.Notify")), 1);

    call(QStringLiteral("netstream_pause"), QStringLiteral("0"));
    ASSERT_TRUE(waitForCode(QStringLiteral("NetStream.Play.Stop")));
    // After the end the position stays near the end of the 3 s clip instead of falling back to 0.
    EXPECT_GT(time(), 2.5);

    // The repeat rule of the host: pause, back to the start, resume; the clip plays again.
    call(QStringLiteral("netstream_pause"), QStringLiteral("1"));
    call(QStringLiteral("netstream_seek"), QStringLiteral("0"));
    call(QStringLiteral("netstream_pause"), QStringLiteral("0"));
    // The upper bound rules out the old end position, which was above 2.5, and the lower one a
    // clock standing at the start. Between them the clip must really be running again.
    ASSERT_TRUE(waitUntil([&] { return time() > 0.2 && time() < 2.0; }));
    ASSERT_TRUE(waitForCode(QStringLiteral("NetStream.Play.Stop"), 2));
    EXPECT_EQ(metadata().size(), items.size()) << "metadata is sent once per stream";
    EXPECT_FALSE(codes().contains(QStringLiteral("NetStream.Play.StreamNotFound")));
    EXPECT_FALSE(m_offThread);
}

INSTANTIATE_TEST_SUITE_P(Codecs, FlvMovieClipTest, ::testing::Values(Clip::SparkMp3, Clip::H264Aac),
                         [](const auto& info) {
                             // Any clip but SparkMp3 gets the second name. A third value in the
                             // list needs a name of its own, since test names within a suite must
                             // be unique.
                             return info.param == Clip::SparkMp3 ? std::string("SparkMp3")
                                                                 : std::string("H264Aac");
                         });

TEST_F(FlvMovieTest, AStreamWithoutMetadataRaisesNoMetadataEvents)
{
    open(TestMedia::instance().path(Clip::NoMetadata));
    ASSERT_TRUE(waitForCode(QStringLiteral("NetStream.Play.Start")));
    // Waiting for the end gives a late metadata event time to show up before the check.
    ASSERT_TRUE(waitForCode(QStringLiteral("NetStream.Play.Stop")));
    EXPECT_TRUE(metadata().isEmpty());
}

TEST_F(FlvMovieTest, ReportsSourcesThatCannotBeOpened)
{
    // No file is added to this server, so its address fails as a missing one.
    HttpFileServer server;
    const QString sources[] = {
        TestMedia::instance().missingPath(),
        TestMedia::instance().path(Clip::Corrupt),
        server.url(QStringLiteral("/missing.flv")),
    };
    for (const QString& source : sources) {
        // Without this, the previous source's StreamNotFound would satisfy the wait below at once.
        m_events.clear();
        open(source);
        ASSERT_TRUE(waitForCode(QStringLiteral("NetStream.Play.StreamNotFound"))) << source.toStdString();
        EXPECT_EQ(m_events.last().command, QStringLiteral("netstream.onstatus.level"));
        EXPECT_EQ(m_events.last().args, QStringLiteral("error"));
        EXPECT_EQ(call(QStringLiteral("netstream_time")), QStringLiteral("0"));
        EXPECT_TRUE(metadata().isEmpty());
    }
}

TEST_F(FlvMovieTest, PlaysAnFlvOverHttpWithItsMetadata)
{
    const QString clip = TestMedia::instance().path(Clip::SparkMp3);
    HttpFileServer server;
    server.addFile(QStringLiteral("/videos/clip.flv"), clip);
    open(server.url(QStringLiteral("/videos/clip.flv")));
    ASSERT_TRUE(waitForCode(QStringLiteral("NetStream.Play.Start")));
    ASSERT_TRUE(waitUntil([&] { return metadata().contains(QStringLiteral("height")); }));
    QMap<QString, QString> expected;
    // The expected items are read straight from the local file, so the comparison covers every
    // name and value that came over HTTP.
    for (const MetadataItem& item : readFlvMetadataFile(clip))
        expected.insert(item.name, item.value);
    EXPECT_EQ(metadata(), expected);
    EXPECT_EQ(metadata().value(QStringLiteral("width")), QStringLiteral("320"));
    ASSERT_TRUE(waitUntil([&] { return time() > 0.3; }));
    ASSERT_TRUE(waitUntil([&] {
        return call(QStringLiteral("netstream_bytestotal")) == QString::number(QFileInfo(clip).size());
    }));
    ASSERT_TRUE(waitForCode(QStringLiteral("NetStream.Play.Stop")));
    EXPECT_EQ(call(QStringLiteral("netstream_bytesloaded")), QString::number(QFileInfo(clip).size()));
}

// The stall point is three tenths of the file's bytes. The product is taken before the division,
// because 3 / 10 alone is 0 in integer arithmetic.
TEST_F(FlvMovieTest, ReportsABufferThatRunsDryAndRefills)
{
    const QString clip = TestMedia::instance().path(Clip::Long);
    HttpFileServer server;
    server.addFile(QStringLiteral("/slow.flv"), clip);
    // About the first two seconds, then nothing for three seconds.
    server.stallAfter(QFileInfo(clip).size() * 3 / 10, 3000);
    open(server.url(QStringLiteral("/slow.flv")));
    ASSERT_TRUE(waitForCode(QStringLiteral("NetStream.Buffer.Empty")));
    // Above 0 shows that something played before the data ran out; below 3 shows that playback
    // stopped near what had arrived.
    const double dryAt = time();
    EXPECT_GT(dryAt, 0.0);
    EXPECT_LT(dryAt, 3.0);
    // The first Full belongs to the initial filling, so the refill is the second.
    ASSERT_TRUE(waitForCode(QStringLiteral("NetStream.Buffer.Full"), 2));
    ASSERT_TRUE(waitForCode(QStringLiteral("NetStream.Play.Stop")));
    const QStringList order = codes();
    EXPECT_LT(order.indexOf(QStringLiteral("NetStream.Buffer.Empty")),
              order.lastIndexOf(QStringLiteral("NetStream.Buffer.Full")));
}

TEST_F(FlvMovieTest, LoadStartsAfreshAndDropsTheOldStreamsEvents)
{
    HttpFileServer server;
    server.addFile(QStringLiteral("/clip.flv"), TestMedia::instance().path(Clip::SparkMp3));
    // Both would report later: a failure and the metadata of the HTTP stream.
    open(TestMedia::instance().missingPath());
    call(QStringLiteral("video_smoothing"), QStringLiteral("0"));
    open(server.url(QStringLiteral("/clip.flv")));
    // The last stream has no metadata and does open, so any metadata item or StreamNotFound seen
    // later must come from one of the two streams it replaced.
    open(TestMedia::instance().path(Clip::NoMetadata));
    EXPECT_EQ(call(QStringLiteral("netstream_time")), QStringLiteral("0"));
    ASSERT_TRUE(waitForCode(QStringLiteral("NetStream.Play.Stop")));
    // A second start would mean that the HTTP stream had also been reported.
    EXPECT_EQ(codes().count(QStringLiteral("NetStream.Play.Start")), 1);
    EXPECT_FALSE(codes().contains(QStringLiteral("NetStream.Play.StreamNotFound")));
    EXPECT_TRUE(metadata().isEmpty());

    m_movie.load();
    EXPECT_EQ(call(QStringLiteral("netstream_buffertime")), QStringLiteral("0"));
    EXPECT_EQ(call(QStringLiteral("netstream_time")), QStringLiteral("0"));
    EXPECT_EQ(call(QStringLiteral("netstream_bytestotal")), QStringLiteral("0"));
    // The player becomes idle some time after load() returns; counting before that could take its
    // last events for noise from a closed stream.
    ASSERT_TRUE(waitUntil([&] { return m_player.idleActive(); }));
    const qsizetype count = m_events.size();
    spin(300);
    EXPECT_EQ(m_events.size(), count) << "a closed stream is silent";
}

TEST_F(FlvMovieTest, PauseBeforeAnyStreamIsHarmless)
{
    EXPECT_EQ(call(QStringLiteral("netstream_pause"), QStringLiteral("1")), QString());
    EXPECT_EQ(call(QStringLiteral("netstream_seek"), QStringLiteral("1")), QString());
    call(QStringLiteral("netstream_play"), TestMedia::instance().path(Clip::SparkMp3));
    // The position moves, so the pause asked for before there was a stream does not hold the one
    // played afterwards.
    ASSERT_TRUE(waitUntil([&] { return time() > 0.3; }));
    EXPECT_FALSE(codes().contains(QStringLiteral("NetStream.Seek.InvalidTime")));
}

TEST_F(FlvMovieTest, CloseStopsTheStream)
{
    call(QStringLiteral("netstream_play"), TestMedia::instance().path(Clip::SparkMp3));
    ASSERT_TRUE(waitUntil([&] { return time() > 0.2; }));
    // The movie answers 0 at once, while the player is waited for until it is idle. Closing is not
    // reaching the end, so no Play.Stop may follow.
    call(QStringLiteral("netstream_close"));
    EXPECT_EQ(call(QStringLiteral("netstream_time")), QStringLiteral("0"));
    ASSERT_TRUE(waitUntil([&] { return m_player.idleActive(); }));
    EXPECT_FALSE(codes().contains(QStringLiteral("NetStream.Play.Stop")));
}

// Prints how long one position request takes while a stream plays (no limit is asserted).
TEST_F(FlvMovieTest, PositionRequestCost)
{
    call(QStringLiteral("netstream_play"), TestMedia::instance().path(Clip::SparkMp3));
    ASSERT_TRUE(waitUntil([&] { return time() > 0.2; }));
    // Built once outside the loop, so the timing covers the call and the parsing of its reply, not
    // the making of the request.
    const QString request = FlvBridgeCodec::invokeRequest(QStringLiteral("netstream_time"));
    std::vector<qint64> costs;
    QElapsedTimer timer;
    for (int i = 0; i < 20000; ++i) {
        timer.start();
        const QString reply = m_movie.callFunction(request);
        const double seconds = FlvBridgeCodec::ParseInvokeReply(reply).toDouble();
        costs.push_back(timer.nsecsElapsed());
        ASSERT_GE(seconds, 0.0);
        // Lets pending events through every 1000 rounds, after the cost has been stored, so that
        // handling them is not measured.
        if (i % 1000 == 0)
            QCoreApplication::processEvents();
    }
    // Sorting lets percentiles be read by index: of 20000 costs, the median is at 10000 and the
    // 99th percentile at 19800. Dividing by 1000.0 turns nanoseconds into microseconds, 1500 into
    // 1.50.
    std::sort(costs.begin(), costs.end());
    std::printf("netstream_time request and reply: median %.2f us, 99th percentile %.2f us\n",
                costs[costs.size() / 2] / 1000.0, costs[costs.size() * 99 / 100] / 1000.0);
}

} // namespace
