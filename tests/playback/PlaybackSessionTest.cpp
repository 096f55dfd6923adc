// The playback session over the real engines, headless (no pictures, null sound): failures, and
// the state it keeps. What follows the end of a medium is the player core's (tests/core).
#include "PlaybackSession.h"
#include "FlvMetadataSource.h"
#include "LanguageCatalogue.h"
#include "NoticeText.h"
#include "UiTexts.h"

#include "FlvEngine.h"
#include "MediaEngine.h"
#include "PlaybackMedia.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <mpv/client.h>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTcpServer>

using namespace tavimo;
using namespace tavimo::test;
using State = PlaybackSession::State;

namespace {

// GoogleTest builds this fixture anew for each test, so no test sees another's session. The
// directory is declared before the session and so destroyed after it: the files outlast the player
// that reads them.
class PlaybackSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running without a directory.
        ASSERT_TRUE(m_dir.isValid());
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }
    // The caller names the engine; it is not told from the source. A corrupt file or a web address
    // therefore goes exactly where the case wants it.
    void open(EngineKind kind, const QString& source)
    {
        if (kind == EngineKind::Flv)
            m_session.openFlv(source);
        else
            m_session.openMedia(source);
    }

    QTemporaryDir m_dir;
    PlaybackSession m_session{VideoOutput::None};
};

TEST_F(PlaybackSessionTest, FailuresAreStatesWhileTheTransportKeepsWhatTheUserAsked)
{
    HttpFileServer server;
    QTcpServer closed;
    // Port 0 lets the system pick a free port. Closing the server afterwards leaves an address
    // where nobody listens, so connecting is refused. The number has to be read first, since a
    // closed QTcpServer reports port 0.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QString refused = QStringLiteral("http://127.0.0.1:%1/clip.flv").arg(closed.serverPort());
    closed.close();
    const QString corruptMedia = path(QStringLiteral("corrupt.avi"));
    {
        // The inner scope closes the file, and so flushes it, before a player opens it.
        QFile file(corruptMedia);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, '\x5a'));
    }
    const QString missingAddress = server.url(QStringLiteral("/missing.flv"));
    // One session runs through all rows, so each open also has to clear what the row before left.
    // The two web rows differ in what they name: a status from the server comes with the whole
    // address, a refused connection with the host alone.
    const struct
    {
        EngineKind engine;
        QString source;
        bool notFoundSignal;
        QString notice; // the whole line, or its start when it ends in "("
    } cases[] = {
        {EngineKind::Flv, TestMedia::instance().missingPath(), true,
         QStringLiteral("File not found: missing.flv")},
        {EngineKind::Flv, TestMedia::instance().path(Clip::Corrupt), true,
         QStringLiteral("Stream not found: ") +
             QFileInfo(TestMedia::instance().path(Clip::Corrupt)).fileName()},
        {EngineKind::Flv, missingAddress, true, QStringLiteral("HTTP 404 Not Found: ") + missingAddress},
        {EngineKind::Flv, refused, true, QStringLiteral("Connection refused: 127.0.0.1")},
        {EngineKind::Media, corruptMedia, false, QStringLiteral("Cannot play corrupt.avi (")},
    };
    for (const auto& c : cases) {
        // Made inside the loop and before open(), so it counts this row's signals only and misses
        // none sent while opening.
        QSignalSpy notFound(&m_session, &PlaybackSession::streamNotFound);
        open(c.engine, c.source);
        // Whatever an earlier open said is gone.
        EXPECT_EQ(noticeText(m_session.notice()), QString());
        ASSERT_TRUE(waitUntil([&] { return m_session.state() == State::Error; })) << c.source.toStdString();
        EXPECT_FALSE(noticeText(m_session.errorReason()).isEmpty());
        // A web reason may come after the player's own failure.
        const auto noticeFits = [&] {
            // "Cannot play corrupt.avi (" ends in the bracket, so only the start is compared and
            // the player's reason after it is left open. The other rows must match to the last
            // letter.
            return c.notice.endsWith(QLatin1Char('(')) ? noticeText(m_session.notice()).startsWith(c.notice)
                                                       : noticeText(m_session.notice()) == c.notice;
        };
        EXPECT_TRUE(waitUntil(noticeFits)) << noticeText(m_session.notice()).toStdString();
        // Compared only after the wait above, when both have settled on the final text.
        EXPECT_EQ(noticeText(m_session.errorReason()), noticeText(m_session.notice()));
        EXPECT_EQ(notFound.count(), c.notFoundSignal ? 1 : 0) << c.source.toStdString();
        // The state says Error while the transport still shows playing, because the user asked for
        // playback and has not taken it back.
        EXPECT_TRUE(m_session.showsPlaying()) << "the buttons wait for the user";
        // Leaves Error, so the next row's wait for Error cannot be met by this row's failure.
        m_session.stop();
        EXPECT_EQ(m_session.state(), State::Stopped);
    }
}

TEST_F(PlaybackSessionTest, DurationFollowsAStreamWhoseLengthIsOnlyEstimatedAtFirst)
{
    // A raw MPEG-1 stream has no index: libmpv's first estimate grows as it reads on.
    const QString m1v = path(QStringLiteral("clip.m1v"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=10",
                  "-c:v", "mpeg1video", "-f", "mpeg1video", m1v});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000));
    ASSERT_EQ(ffmpeg.exitCode(), 0);
    QSignalSpy durations(&m_session, &PlaybackSession::durationChanged);
    m_session.setRepeat(false);
    m_session.setFromPlaylist(false);
    m_session.openMedia(m1v);
    // The clip lasts 10 s. Waiting for more than 8 shows that the estimate has grown without
    // asking for an exact figure, and a failure prints how far it got.
    ASSERT_TRUE(waitUntil([&] { return m_session.duration() > 8.0; }, 30000)) << m_session.duration();
    // The seek range is in whole seconds and cuts the fraction: a duration of 9.96 gives a maximum
    // of 9, not 10.
    EXPECT_EQ(m_session.seekRange().maximum, int(m_session.duration()));
}

TEST_F(PlaybackSessionTest, FlvMetadataAndSizeComeOnceAndLinesKeepTheirFirstSpelling)
{
    m_session.openFlv(TestMedia::instance().path(Clip::SparkMp3));
    // Both are awaited together, since the checks below need the duration as well as the picture
    // size.
    ASSERT_TRUE(waitUntil([&] { return m_session.duration() > 0 && m_session.videoSize().height() > 0; }));
    EXPECT_NEAR(m_session.duration(), 3.0, 0.2);
    EXPECT_EQ(m_session.videoSize(), QSize(320, 240));
    EXPECT_TRUE(m_session.metadataLines().contains(QStringLiteral("width=320")));

    // Later items change nothing; the same line in another case is not kept twice.
    FlvEngine& flv = m_session.flvEngine();
    // Fed straight into the engine as if the clip had sent more metadata. The 20 must not replace
    // the 3 seconds already known.
    flv.handleCommand(QStringLiteral("netstream.onmetamata.duration"), QStringLiteral("20"));
    // The line kept is "encoder=Lavf59": the prefix goes, the name turns to lower case and the
    // value keeps its letters. The next command, with its spaces and capitals, comes to the same
    // line when case is ignored.
    flv.handleCommand(QStringLiteral("netstream.onmetamata.Encoder"), QStringLiteral("Lavf59"));
    flv.handleCommand(QStringLiteral(" NetStream.onMetaMata.ENCODER "), QStringLiteral("LAVF59"));
    // The session takes the engine's news from the event loop.
    QCoreApplication::processEvents();
    EXPECT_NEAR(m_session.duration(), 3.0, 0.2);
    EXPECT_EQ(m_session.metadataLines().count(QStringLiteral("encoder=Lavf59")), 1);
    EXPECT_FALSE(m_session.metadataLines().contains(QStringLiteral("encoder=LAVF59")));

    // Opening anything else starts the figures afresh.
    m_session.openFlv(TestMedia::instance().path(Clip::NoMetadata));
    // Read with no turn of the event loop in between, so openFlv() itself has to clear the old
    // figures before it returns.
    EXPECT_EQ(m_session.duration(), 0);
    EXPECT_TRUE(m_session.metadataLines().isEmpty());
}

TEST_F(PlaybackSessionTest, RepeatMuteAndVolumeReachBothEngines)
{
    QSignalSpy volume(&m_session, &PlaybackSession::volumeChanged);
    m_session.setVolume(140);
    EXPECT_EQ(m_session.volume(), 100) << "held within 0..100";
    m_session.setVolume(30);
    m_session.setMuted(true);
    EXPECT_EQ(m_session.mediaEngine().volume(), 30);
    EXPECT_TRUE(m_session.mediaEngine().muted());
    // Two calls, one signal: 140 is cut to 100, which is no change for a session that starts at
    // 100, and only 30 is news.
    EXPECT_EQ(volume.count(), 1);
    EXPECT_TRUE(waitUntil([&] {
        double flvVolume = 0;
        // MPV_FORMAT_FLAG writes an int, so a bool would be too small here. Starting both values
        // at 0 keeps an unanswered read from passing as a match.
        int flvMute = 0;
        mpv_get_property(m_session.flvEngine().player().handle(), "volume", MPV_FORMAT_DOUBLE, &flvVolume);
        mpv_get_property(m_session.flvEngine().player().handle(), "mute", MPV_FORMAT_FLAG, &flvMute);
        return flvVolume == 30 && flvMute;
    }));
}

TEST_F(PlaybackSessionTest, EachEngineStartsLibmpvWithItsFirstMediumKeepingWhatWasSetBefore)
{
    MpvPlayer& flv = m_session.flvEngine().player();
    MpvPlayer& media = m_session.mediaEngine().player();
    EXPECT_FALSE(flv.isStarted());
    EXPECT_FALSE(media.isStarted());
    // Set while neither player has started, so each engine has to hold the values itself and hand
    // them over when libmpv starts.
    m_session.setVolume(40);
    m_session.setMuted(true);
    // Asks libmpv itself, not the engine's own record of what was set.
    const auto holds = [](MpvPlayer& player) {
        double volume = 0;
        int mute = 0;
        mpv_get_property(player.handle(), "volume", MPV_FORMAT_DOUBLE, &volume);
        mpv_get_property(player.handle(), "mute", MPV_FORMAT_FLAG, &mute);
        return volume == 40 && mute;
    };

    m_session.openFlv(TestMedia::instance().path(Clip::SparkMp3));
    ASSERT_TRUE(waitUntil([&] { return m_session.state() == State::Playing; }));
    EXPECT_TRUE(flv.isStarted());
    EXPECT_FALSE(media.isStarted()) << "the other engine costs nothing until it plays";
    EXPECT_TRUE(holds(flv));

    m_session.openMedia(TestMedia::instance().path(Clip::H264Aac));
    ASSERT_TRUE(waitUntil([&] { return m_session.state() == State::Playing; }));
    EXPECT_TRUE(media.isStarted());
    // Nothing has set volume or mute since before the FLV played, so the second engine must have
    // kept them all that time.
    EXPECT_TRUE(holds(media));
}

TEST_F(PlaybackSessionTest, AStreamThatRunsDryIsBufferingWithItsFillAndRate)
{
    const QString clip = TestMedia::instance().path(Clip::Long);
    HttpFileServer server;
    server.addFile(QStringLiteral("/slow.flv"), clip);
    // About the first two seconds, then nothing for three seconds.
    server.stallAfter(QFileInfo(clip).size() * 3 / 10, 3000);
    QList<BufferStatus> whileWaiting;
    // The state is looked at when each report arrives, so figures sent before or after the wait
    // for data are left out.
    QObject::connect(&m_session, &PlaybackSession::bufferStatusChanged, &m_session,
                     [&](const BufferStatus& status) {
                         if (m_session.state() == State::Buffering)
                             whileWaiting.append(status);
                     });
    m_session.setRepeat(false);
    m_session.openFlv(server.url(QStringLiteral("/slow.flv")));
    ASSERT_TRUE(waitUntil([&] { return m_session.state() == State::Buffering; }));
    // Running dry is a state of its own and not a failure, so there is nothing to tell the user.
    EXPECT_TRUE(noticeText(m_session.notice()).isEmpty());
    // Playing returns only once the server sends again, so this wait spans the 3000 ms stall.
    ASSERT_TRUE(waitUntil([&] { return m_session.state() == State::Playing; }));
    ASSERT_FALSE(whileWaiting.isEmpty());
    // One report with a figure is enough. A negative fill means unknown, while 0 is a known, empty
    // buffer, hence >= 0 for the fill and > 0 for the rate.
    EXPECT_TRUE(std::any_of(whileWaiting.begin(), whileWaiting.end(), [](const BufferStatus& s) {
        return s.fillPercent >= 0 || s.bytesPerSecond > 0;
    }));
    // Opening anything else starts the figures afresh.
    m_session.openFlv(TestMedia::instance().path(Clip::SparkMp3));
    EXPECT_EQ(m_session.bufferStatus(), BufferStatus());
}

TEST(BufferingLine, ShowsWhatIsKnown)
{
    // The figures are fill in percent, seconds ahead and bytes per second; what is unknown or too
    // small to show is left out. So -1 drops the percentage but 0 shows "0%", and 0.01 s
    // disappears. 250 * 1024 + 300 bytes is 250.3 KB, shown as 250, while megabytes keep one
    // decimal.
    const std::pair<BufferStatus, const char*> cases[] = {
        {{}, "Buffering"},
        {{0, 0, 0}, "Buffering 0%"},
        {{42, 3.14, 0}, "Buffering 42%, 3.1 s ahead"},
        {{-1, 0.01, 512}, "Buffering, 512 B/s"},
        {{100, 0, 250 * 1024 + 300}, "Buffering 100%, 250 KB/s"},
        {{7, 12, 1.5 * 1024 * 1024}, "Buffering 7%, 12.0 s ahead, 1.5 MB/s"},
    };
    for (const auto& [status, expected] : cases)
        EXPECT_EQ(bufferingLine(status), QString::fromLatin1(expected));
}

// In the user's language: the words, the place of the percent sign, the units and the decimal
// separator; the server's own status words stay as they came.
TEST(BufferingLine, SpeaksTheUsersLanguage)
{
    const struct
    {
        const char* language;
        BufferStatus status;
        const char* buffering;
        const char* refused;
        const char* notFound;
    } cases[] = {
        {"Russian", {42, 3.14, 1.5 * 1024 * 1024}, "Буферизация 42%, 3,1 с в запасе, 1,5 МБ/с",
         "Соединение отклонено: 127.0.0.1", "HTTP 404 Not Found: http://127.0.0.1:1/a.flv"},
        {"French", {42, 3.14, 250 * 1024}, "Mise en mémoire tampon 42 %, 3,1 s d'avance, 250 Ko/s",
         "Connexion refusée : 127.0.0.1", "HTTP 404 Not Found : http://127.0.0.1:1/a.flv"},
        {"Turkish", {7, 0, 0}, "Arabelleğe alınıyor %7", "Bağlantı reddedildi: 127.0.0.1",
         "HTTP 404 Not Found: http://127.0.0.1:1/a.flv"},
        {"Chinese_Simplified", {-1, 2.0, 0}, "正在缓冲，已缓冲 2.0 秒", "连接被拒绝：127.0.0.1",
         "HTTP 404 Not Found：http://127.0.0.1:1/a.flv"},
    };
    const QUrl address(QStringLiteral("http://127.0.0.1:1/a.flv"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        LanguageCatalogue languages{QString()}; // no folder: the built-in files
        languages.loadDefaultLanguage();
        languages.LoadLanguage(QLatin1String(c.language));
        // The lookup holds this round's catalogue by reference, so it must be taken out before the
        // catalogue dies at the end of the round. The checks in between are EXPECTs, which do not
        // leave the loop, so a mismatch still reaches the restoring call.
        const UiTextLookup previous = setUiTextLookup(
            [&](QByteArrayView section, QByteArrayView ident) { return languages.GetLanguageString(section, ident); });
        EXPECT_EQ(bufferingLine(c.status), QString::fromUtf8(c.buffering));
        // Status 0 means no answer came, so the error picks the words; below, the 404 does and the
        // error is None.
        EXPECT_EQ(noticeText(webFailure(address, 0, {}, WebError::ConnectionRefused)), QString::fromUtf8(c.refused));
        EXPECT_EQ(noticeText(webFailure(address, 404, {}, WebError::None)), QString::fromUtf8(c.notFound));
        setUiTextLookup(previous);
    }
    // The lookup is shared by the whole process; one left behind would change the texts in later
    // tests.
    EXPECT_EQ(bufferingLine({42, 3.14, 0}), QStringLiteral("Buffering 42%, 3.1 s ahead")) << "English again";
}

} // namespace
