// A recording in progress played while it is written: the session over the real engines, headless,
// on an FLV that the test writes tag by tag at about real time.
#include "FlvEngine.h"
#include "FlvGrowingFile.h"
#include "FlvMovie.h"
#include "GrowingFlv.h"
#include "MpvPlayer.h"
#include "Notice.h"
#include "NoticeText.h"
#include "PlaybackMedia.h"
#include "PlaybackSession.h"

#include <gtest/gtest.h>
#include <mpv/client.h>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace tavimo;
using namespace tavimo::test;
using State = PlaybackSession::State;

namespace {

constexpr int ClipSeconds = 8;
// How much is written before the player opens the file.
constexpr int OpenAfterMs = 2000;

// Seconds the FLV engine's libmpv waits for after running dry, as libmpv itself has it now.
double refillSeconds(PlaybackSession& session)
{
    double seconds = -1;
    mpv_get_property(session.flvEngine().player().handle(), "cache-pause-wait", MPV_FORMAT_DOUBLE, &seconds);
    return seconds;
}

class FlvFollowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_clip = GrowingFlv::makeClip(m_dir.filePath(QStringLiteral("clip.flv")), ClipSeconds);
        ASSERT_FALSE(m_clip.isEmpty());
        m_session.setRepeat(false);
        m_session.setFromPlaylist(false);
    }

    // Starts writing the recording and opens it once OpenAfterMs of it are written; what was
    // written then, in seconds.
    double startAndOpen(const QString& path)
    {
        m_writer = std::make_unique<GrowingFlv>(path, m_clip);
        EXPECT_TRUE(waitUntil([&] { return m_writer->writtenMs() >= OpenAfterMs; }, 30000));
        const double atOpen = double(m_writer->writtenMs()) / 1000.0;
        m_session.openFlv(path);
        return atOpen;
    }

    QTemporaryDir m_dir;
    QByteArray m_clip;
    std::unique_ptr<GrowingFlv> m_writer;
    PlaybackSession m_session{VideoOutput::None};
};

TEST_F(FlvFollowTest, AFileBeingWrittenGrowsInThePlayerAndEndsOnceItStopsGrowing)
{
    const QString path = m_dir.filePath(QStringLiteral(".recording.part1.flv"));
    QSignalSpy ended(&m_session, &PlaybackSession::mediumEnded);
    QSignalSpy durations(&m_session, &PlaybackSession::durationChanged);
    const double writtenAtOpen = startAndOpen(path);
    ASSERT_TRUE(m_session.flvEngine().movie().following() ||
                waitUntil([&] { return m_session.flvEngine().movie().following(); }, 10000))
        << "a file that grows is followed";
    ASSERT_TRUE(waitUntil([&] { return m_session.state() == State::Playing; }, 20000))
        << int(m_session.state());

    // The length and the seek bar follow what is written.
    ASSERT_TRUE(waitUntil([&] { return m_session.duration() >= writtenAtOpen + 3.0; }, 30000))
        << m_session.duration() << " written at open " << writtenAtOpen;
    EXPECT_GE(durations.count(), 2) << "the duration grew step by step";
    EXPECT_EQ(m_session.seekRange().maximum, int(m_session.duration()));

    // Playback passes the end that was there at the open, without ending.
    ASSERT_TRUE(waitUntil([&] { return m_session.position() > writtenAtOpen + 1.0; }, 30000))
        << m_session.position();
    EXPECT_EQ(ended.count(), 0);

    // The writer stops: the player plays what was written, then waits for more.
    ASSERT_TRUE(waitUntil([&] { return m_writer->done(); }, 30000));
    ASSERT_FALSE(m_writer->failed());
    const double written = double(m_writer->writtenMs()) / 1000.0;
    QElapsedTimer sinceStop;
    sinceStop.start();
    ASSERT_TRUE(waitUntil([&] { return m_session.state() == State::Buffering || !ended.isEmpty(); }, 30000));
    EXPECT_EQ(ended.count(), 0) << "waits at the end of what is written, as a live stream waits";
    EXPECT_EQ(m_session.notice().kind, NoticeKind::WaitingForData);
    EXPECT_NEAR(m_session.duration(), written, 0.5);
    EXPECT_GE(m_session.position(), written - 1.5);

    // It ends once the file has not grown for the quiet time.
    ASSERT_TRUE(waitUntil([&] { return !ended.isEmpty(); }, FlvFollowQuietMs + 30000));
    EXPECT_GE(sinceStop.elapsed(), FlvFollowQuietMs / 2) << "not before the file stood still a while";
    EXPECT_EQ(m_session.state(), State::Ended);
    EXPECT_TRUE(m_session.notice().isEmpty()) << "no longer waiting";
}

TEST_F(FlvFollowTest, ARecordingTheRecorderRenamesEndsWithoutWaitingTheQuietTime)
{
    const QString path = m_dir.filePath(QStringLiteral(".recording.part2.flv"));
    QSignalSpy ended(&m_session, &PlaybackSession::mediumEnded);
    startAndOpen(path);
    ASSERT_TRUE(waitUntil([&] { return m_session.state() == State::Playing; }, 20000));
    ASSERT_TRUE(m_session.flvEngine().movie().following());
    ASSERT_TRUE(waitUntil([&] { return m_writer->done(); }, 30000));
    // As our recorder finishes a part: the hidden name becomes the final one.
    ASSERT_TRUE(QFile::rename(path, m_dir.filePath(QStringLiteral("recording.part2.flv"))));
    const double written = double(m_writer->writtenMs()) / 1000.0;
    QElapsedTimer sinceRename;
    sinceRename.start();
    ASSERT_TRUE(waitUntil([&] { return !ended.isEmpty(); }, FlvFollowQuietMs + 30000));
    EXPECT_LT(sinceRename.elapsed(), FlvFollowQuietMs) << "the rename ends it, not the quiet time";
    EXPECT_GE(m_session.position(), written - 1.5) << "what was written is played to its end";
}

TEST_F(FlvFollowTest, ASeekBackInAFileBeingWrittenPlaysOnAndKeepsFollowing)
{
    const QString path = m_dir.filePath(QStringLiteral(".recording.part3.flv"));
    QSignalSpy ended(&m_session, &PlaybackSession::mediumEnded);
    const double writtenAtOpen = startAndOpen(path);
    ASSERT_TRUE(waitUntil([&] { return m_session.state() == State::Playing; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return m_session.position() > 2.5; }, 30000)) << m_session.position();
    m_session.seek(1.0);
    ASSERT_TRUE(waitUntil([&] { return m_session.position() > 0.5 && m_session.position() < 2.4; }, 20000))
        << m_session.position();
    // On past the end that was there at the open, the length still growing.
    ASSERT_TRUE(waitUntil([&] { return m_session.position() > writtenAtOpen + 1.5; }, 30000))
        << m_session.position();
    EXPECT_GT(m_session.duration(), writtenAtOpen + 1.5);
    EXPECT_EQ(ended.count(), 0);
}

TEST_F(FlvFollowTest, PlaybackSoughtToTheEndOfWhatIsWrittenPlaysOnCloseBehindIt)
{
    // Long enough for a refill of a file's buffer time to show before the writer is done.
    m_clip = GrowingFlv::makeClip(m_dir.filePath(QStringLiteral("long.flv")), 14);
    ASSERT_FALSE(m_clip.isEmpty());
    const QString path = m_dir.filePath(QStringLiteral(".recording.part4.flv"));
    startAndOpen(path);
    ASSERT_TRUE(waitUntil([&] { return m_session.state() == State::Playing; }, 20000));
    ASSERT_TRUE(m_session.flvEngine().movie().following());
    ASSERT_TRUE(waitUntil([&] { return m_session.position() > 0.5; }, 20000));

    // To the last tag written: playback catches up with the recorder at once and waits there.
    // (The session's seek bar stops at whole seconds; the engine goes to the edge itself.)
    const double edge = m_session.duration();
    m_session.flvEngine().seek(edge);
    ASSERT_TRUE(waitUntil([&] { return m_session.position() > edge + 1.5 || m_writer->done(); }, 30000))
        << m_session.position() << " edge " << edge;
    ASSERT_FALSE(m_writer->done()) << "playback moved on past the edge before the writer was done";
    EXPECT_LT(double(m_writer->writtenMs()) / 1000.0 - m_session.position(), 3.0)
        << "after a short refill, not a file's buffer time behind what is written";
}

TEST_F(FlvFollowTest, AFollowedFileRefillsAsALiveStreamAndTheNextFileAsAFile)
{
    startAndOpen(m_dir.filePath(QStringLiteral(".recording.part5.flv")));
    ASSERT_TRUE(waitUntil([&] { return m_session.state() == State::Playing; }, 20000));
    ASSERT_TRUE(m_session.flvEngine().movie().following());
    EXPECT_DOUBLE_EQ(refillSeconds(m_session), FlvMovie::FollowRefill);

    // The same player, a finished file: its buffer time again.
    const QString finished = m_dir.filePath(QStringLiteral("finished.flv"));
    ASSERT_TRUE(QFile::copy(m_dir.filePath(QStringLiteral("clip.flv")), finished));
    m_session.openFlv(finished);
    ASSERT_TRUE(waitUntil(
        [&] { return m_session.state() == State::Playing && !m_session.flvEngine().movie().following(); },
        20000));
    EXPECT_DOUBLE_EQ(refillSeconds(m_session), PlaybackSession::FlvBufferTime);
}

TEST_F(FlvFollowTest, ARecordingInACodecTheTransmuxCannotSizePlaysAsFarAsItWasWritten)
{
    // Sorenson Spark tells its picture size only in its frames: libmpv reads such a file itself.
    m_clip = GrowingFlv::makeClip(m_dir.filePath(QStringLiteral("spark.flv")), ClipSeconds,
                                  GrowingFlv::Codecs::SparkMp3);
    ASSERT_FALSE(m_clip.isEmpty());
    const QString path = m_dir.filePath(QStringLiteral(".spark.part1.flv"));
    startAndOpen(path);
    ASSERT_TRUE(waitUntil([&] { return m_session.state() == State::Playing; }, 20000))
        << int(m_session.state()) << " " << noticeText(m_session.errorReason()).toStdString();
    EXPECT_FALSE(m_session.flvEngine().movie().following());
}

TEST_F(FlvFollowTest, AFinishedFileIsNotFollowed)
{
    const QString path = m_dir.filePath(QStringLiteral("finished.flv"));
    ASSERT_TRUE(QFile::copy(m_dir.filePath(QStringLiteral("clip.flv")), path));
    m_session.openFlv(path);
    ASSERT_TRUE(waitUntil([&] { return m_session.state() == State::Playing; }, 20000));
    EXPECT_FALSE(m_session.flvEngine().movie().following());
}

} // namespace
