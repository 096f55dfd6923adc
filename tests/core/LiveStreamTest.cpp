// Live HTTP-FLV streams through the player core, headless, from a paced server of our own on
// 127.0.0.1: the live state, its display values, no replay and no resume, the reconnection after
// the server went away, and a body that never yields a picture.
#include "FileSizeLimit.h"
#include "FlvEngine.h"
#include "FlvFileReader.h"
#include "FlvMovie.h"
#include "FlvReader.h"
#include "FlvScanner.h"
#include "FlvTag.h"
#include "FlvTransmux.h"
#include "LiveServer.h"
#include "MpvPlayer.h"
#include "NoticeText.h"
#include "PlaybackMedia.h"
#include "PlayerCore.h"
#include "ResumeKeeper.h"
#include "StreamRecorder.h"

#include <functional>
#include <gtest/gtest.h>
#include <mpv/client.h>
#include <mutex>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace tavimo;
using namespace tavimo::test;
using State = PlaybackSession::State;

namespace {

class LiveStreamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString clip = m_dir.filePath(QStringLiteral("live.flv"));
        ASSERT_TRUE(LiveFlvServer::makeClip(clip, 6));
        m_server = std::make_unique<LiveFlvServer>(clip);
        ASSERT_TRUE(m_server->isValid());
        session().setRepeat(true);
    }

    PlaybackSession& session() { return m_core.session(); }

    QTemporaryDir m_dir;
    std::unique_ptr<LiveFlvServer> m_server;
    PlayerCore m_core{PlayerCore::Options{}};
};

TEST_F(LiveStreamTest, ALiveStreamIsLiveWithoutLengthSeekingOrAPlaceToResume)
{
    const QString positions = m_dir.filePath(QStringLiteral("positions"));
    ResumeKeeper resume(session(), positions);
    QSignalSpy ended(&session(), &PlaybackSession::mediumEnded);
    m_core.openAddress(m_server->url());
    ASSERT_TRUE(waitUntil([&] { return session().state() == State::Live; }, 20000))
        << int(session().state()) << " " << noticeText(session().notice()).toStdString();
    EXPECT_TRUE(session().live());
    EXPECT_EQ(session().duration(), 0);
    // Playing on past where the clip ends: a live stream has no end of its own.
    ASSERT_TRUE(waitUntil([&] { return session().position() > 7; }, 20000));
    EXPECT_EQ(session().state(), State::Live);
    EXPECT_TRUE(ended.isEmpty());
    // Nothing to seek to.
    const double before = session().position();
    session().seek(0.5);
    spin(300);
    EXPECT_GT(session().position(), before);
    // Left for another medium: no position is kept for it.
    m_core.openMedia(TestMedia::instance().path(Clip::SparkMp3), false);
    EXPECT_FALSE(session().live());
    resume.close();
    QFile stored(positions);
    if (stored.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(stored.readAll().contains("127.0.0.1"));
    }
}

// What the tag tap saw of one tag.
struct TappedTag
{
    int type = 0;
    qint64 timestamp = 0;
    bool keyframe = false;
    bool picture = false;
    int connection = 0;
};

TappedTag tapped(const FlvSourceTag& tag, int connection)
{
    TappedTag seen{tag.type, tag.timestamp, false, false, connection};
    if (tag.type == FlvVideoTag) {
        const auto* body = reinterpret_cast<const uchar*>(tag.body.constData());
        const auto info = parseFlvVideoTag(body, tag.body.size(), tag.body.size());
        seen.picture = info && info->hasPicture();
        seen.keyframe = seen.picture && info->isKeyframe();
    }
    return seen;
}

// A live stream in the legacy codecs (Sorenson Spark, MP3) is read by our own reader, not by
// libmpv: its edge is known ahead of the position, and every tag passes the tap in order, the
// picture group the server sends first starting on its keyframe.
TEST_F(LiveStreamTest, ALegacyLiveStreamIsReadByOurReaderWithItsEdgeAndItsTags)
{
    FlvTransmux& transmux = session().flvEngine().movie().transmux();
    std::mutex mutex;
    std::vector<TappedTag> tags;
    transmux.setTagTap([&](const FlvSourceTag& tag, int connection) {
        std::lock_guard lock(mutex);
        tags.push_back(tapped(tag, connection));
    });
    m_core.openAddress(m_server->url());
    ASSERT_TRUE(
        waitUntil([&] { return session().state() == State::Live && session().position() > 2.0; }, 20000));
    EXPECT_TRUE(transmux.live());
    EXPECT_TRUE(session().flvEngine().player().source().startsWith(QLatin1String(FlvTransmux::Protocol)))
        << session().flvEngine().player().source().toStdString();
    const double position = session().position();
    const double edge = transmux.liveEdgeSeconds();
    EXPECT_GE(edge, position - 0.1);
    EXPECT_LT(edge, position + 3);
    EXPECT_EQ(transmux.liveConnection(), 1);
    EXPECT_TRUE(transmux.liveConnected());
    transmux.setTagTap({});
    std::lock_guard lock(mutex);
    ASSERT_GT(tags.size(), 50u);
    const auto firstPicture =
        std::find_if(tags.begin(), tags.end(), [](const TappedTag& tag) { return tag.picture; });
    ASSERT_NE(firstPicture, tags.end());
    EXPECT_TRUE(firstPicture->keyframe);
    qint64 last[2] = {-1, -1};
    for (const TappedTag& tag : tags) {
        EXPECT_EQ(tag.connection, 1);
        if (tag.type != FlvVideoTag && tag.type != FlvAudioTag)
            continue;
        qint64& previous = last[tag.type == FlvVideoTag ? 1 : 0];
        EXPECT_GE(tag.timestamp, previous);
        previous = tag.timestamp;
    }
    EXPECT_NEAR(double(std::max(last[0], last[1]) - transmux.liveEdgeMs()), 0, 1000);
}

// Whether the first picture of the FLV at `path` is a keyframe (what a recording must start on).
bool startsOnAKeyframe(const QString& path)
{
    FlvFileReader file(path);
    FlvTagReader tags(file, 64);
    for (FlvReadEvent event = tags.next(); event.goesOn(); event = tags.next()) {
        if (!event.isTag() || event.header.type != FlvVideoTag)
            continue;
        const auto info = parseFlvVideoTag(event.body, event.bodyBytes, event.header.bodySize);
        if (info && info->hasPicture())
            return info->isKeyframe();
    }
    return false;
}

// What the FLV engine's libmpv reads ahead and keeps, as libmpv itself has it now.
struct FlvBufferFigures
{
    double pauseWait = -1;   // cache-pause-wait: seconds refilled after running dry
    double readAhead = -1;   // demuxer-readahead-secs
    int64_t backBytes = -1;  // demuxer-max-back-bytes
    int64_t aheadBytes = -1; // demuxer-max-bytes
};

FlvBufferFigures flvBufferFigures(PlaybackSession& session)
{
    mpv_handle* handle = session.flvEngine().player().handle();
    FlvBufferFigures figures;
    mpv_get_property(handle, "cache-pause-wait", MPV_FORMAT_DOUBLE, &figures.pauseWait);
    mpv_get_property(handle, "demuxer-readahead-secs", MPV_FORMAT_DOUBLE, &figures.readAhead);
    mpv_get_property(handle, "demuxer-max-back-bytes", MPV_FORMAT_INT64, &figures.backBytes);
    mpv_get_property(handle, "demuxer-max-bytes", MPV_FORMAT_INT64, &figures.aheadBytes);
    return figures;
}

// The server goes away and comes back: the connection is made again under the same stream, so
// libmpv plays on in the file it has (nothing is reopened), the elapsed time goes on from where it
// was, and the live stream's buffer settings hold.
TEST_F(LiveStreamTest, ALostConnectionIsTriedAgainAndPlaysOnInTheSameStream)
{
    m_core.openAddress(m_server->url());
    ASSERT_TRUE(
        waitUntil([&] { return session().state() == State::Live && session().position() > 1.0; }, 20000));
    MpvPlayer& player = session().flvEngine().player();
    const QString playing = player.source();
    QSignalSpy loads(&player, &MpvPlayer::fileLoaded);
    QSignalSpy notices(&session(), &PlaybackSession::noticeChanged);
    QSignalSpy ended(&session(), &PlaybackSession::mediumEnded);
    const double before = session().position();
    m_server->dropFor(2500);
    ASSERT_TRUE(waitUntil([&] { return session().reconnectAttempt() > 0; }, 20000));
    EXPECT_TRUE(noticeText(session().notice()).startsWith(QStringLiteral("Connection lost, reconnecting (")))
        << noticeText(session().notice()).toStdString();
    // Back once the server is: live again, the line gone, nothing replayed from the past.
    ASSERT_TRUE(waitUntil(
        [&] { return session().state() == State::Live && session().reconnectAttempt() == 0; }, 30000));
    EXPECT_TRUE(noticeText(session().notice()).isEmpty());
    EXPECT_TRUE(ended.isEmpty());
    EXPECT_GE(m_server->requests(), 2);
    EXPECT_EQ(player.source(), playing);
    EXPECT_TRUE(loads.isEmpty()) << "libmpv opened the stream again";
    EXPECT_GE(session().flvEngine().movie().transmux().liveConnection(), 2);
    // The time goes on from where it was, and on with the new connection's pictures.
    const double after = session().position();
    EXPECT_GE(after, before);
    ASSERT_TRUE(waitUntil([&] { return session().position() > after + 1.0; }, 10000));
    // The new connection plays with the live stream's short refill and bounded cache, as the first
    // did, not with a file's five seconds.
    const FlvBufferFigures figures = flvBufferFigures(session());
    EXPECT_DOUBLE_EQ(figures.pauseWait, PlaybackSession::LiveRefill);
    EXPECT_DOUBLE_EQ(figures.readAhead, MpvPlayer::LiveReadAheadSeconds);
    EXPECT_EQ(figures.backBytes, 0);
    EXPECT_EQ(figures.aheadBytes, PlaybackSession::WebCacheAhead);
    // A stop ends the tries.
    m_server->dropFor(60000);
    ASSERT_TRUE(waitUntil([&] { return session().reconnectAttempt() > 0; }, 20000));
    session().stop();
    EXPECT_EQ(session().reconnectAttempt(), 0);
    const int requests = m_server->requests();
    spin(2500);
    EXPECT_EQ(m_server->requests(), requests);
}

// Whether the FLV at `path` is whole tags to its last byte, each with the PreviousTagSize that
// gives its size: what a recording must be at any moment.
bool wholeTags(const QString& path)
{
    FlvFileReader file(path);
    FlvTagReader tags(file, 64);
    if (!tags.header())
        return false;
    for (FlvReadEvent event = tags.next();; event = tags.next()) {
        if (event.kind == FlvReadEvent::Kind::End)
            return true;
        if (!event.isTag() || event.previousSize != quint32(event.header.size()))
            return false;
    }
}

// Whether a finished recording's onMetaData has its duration and keyframe index.
bool hasIndex(const FlvScan& scan)
{
    return scan.metadata && scan.metadata->member(u"keyframes") && scan.metadata->member(u"duration") &&
           scan.metadata->member(u"duration")->number > 0;
}

// A recording is a visible file under its name from the first moment, playable as it grows, and one
// file across a reconnection: the new connection's tags go on in it on the same timeline.
TEST_F(LiveStreamTest, ARecordingIsOneFileFromTheStartAcrossAReconnection)
{
    const QString target = m_dir.filePath(QStringLiteral("recorded.flv"));
    EXPECT_FALSE(session().startRecording(target)) << "nothing live plays yet";
    m_core.openAddress(m_server->url());
    ASSERT_TRUE(waitUntil([&] { return session().state() == State::Live; }, 20000));
    spin(1500);
    ASSERT_TRUE(session().startRecording(target));
    EXPECT_TRUE(session().recorder().active());
    EXPECT_EQ(session().recorder().path(), target);
    // Whole and starting on a keyframe as soon as the first tags are in: the keyframe the server
    // had sent already, not the next one.
    ASSERT_TRUE(waitUntil([&] { return scanFlvFile(target).videoFrames > 0; }, 5000));
    EXPECT_TRUE(wholeTags(target));
    EXPECT_TRUE(startsOnAKeyframe(target));

    spin(2500);
    m_server->dropFor(1500);
    ASSERT_TRUE(waitUntil([&] { return session().reconnectAttempt() > 0; }, 20000));
    ASSERT_TRUE(waitUntil(
        [&] { return session().state() == State::Live && session().reconnectAttempt() == 0; }, 30000));
    spin(2500);
    EXPECT_TRUE(wholeTags(target)) << "while it records";
    QSignalSpy finished(&session().recorder(), &StreamRecorder::finished);
    // Stopping playback ends the recording with a complete file.
    session().stop();
    EXPECT_FALSE(session().recorder().active());
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }, 20000));
    EXPECT_EQ(finished.first().at(0).toStringList(), QStringList{target});
    EXPECT_TRUE(finished.first().at(1).value<Notice>().isEmpty())
        << noticeText(finished.first().at(1).value<Notice>()).toStdString();
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("live.flv"), QStringLiteral("recorded.flv")}));
    const FlvScan scan = scanFlvFile(target);
    EXPECT_EQ(scan.worstSeverity(), FlvSeverity::Info) << "nothing but notes";
    EXPECT_TRUE(hasIndex(scan));
    // Both connections: about 2.5 s before the drop and 2.5 s after it, and up to a second the
    // server sent at once each time.
    EXPECT_GT(scan.duration(), 4.0);
    EXPECT_LT(scan.duration(), 10);
    EXPECT_GE(scan.keyframes.size(), 4u);
    EXPECT_TRUE(startsOnAKeyframe(target));
    // It plays to its end, with its length known.
    MpvPlayer player(MpvPlayer::Video::None);
    player.setProperty("ao", QStringLiteral("null"));
    player.loadFile(target);
    ASSERT_TRUE(waitUntil([&] { return player.duration() > 0; }));
    EXPECT_NEAR(player.duration(), scan.duration(), 0.5);
}

// Whatever ends what plays ends its recording with a finished file: Stop, or another medium (a file,
// or the stream itself opened again).
TEST_F(LiveStreamTest, EndingWhatPlaysFinishesItsRecording)
{
    const struct
    {
        const char* name;
        std::function<void(PlayerCore&, const QString&)> end;
    } cases[] = {
        {"Stop", [](PlayerCore& core, const QString&) { core.session().stop(); }},
        {"a file opened",
         [](PlayerCore& core, const QString&) {
             core.openMedia(TestMedia::instance().path(Clip::SparkMp3), false);
         }},
        {"the stream opened again", [](PlayerCore& core, const QString& url) { core.openAddress(url); }},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = m_dir.filePath(QStringLiteral("ended-%1.flv").arg(++number));
        m_core.openAddress(m_server->url());
        ASSERT_TRUE(waitUntil([&] { return session().state() == State::Live; }, 20000));
        ASSERT_TRUE(session().startRecording(target));
        spin(1500);
        QSignalSpy finished(&session().recorder(), &StreamRecorder::finished);
        c.end(m_core, m_server->url());
        EXPECT_FALSE(session().recorder().active());
        ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }, 20000));
        EXPECT_EQ(finished.first().at(0).toStringList(), QStringList{target});
        const FlvScan scan = scanFlvFile(target);
        EXPECT_EQ(scan.worstSeverity(), FlvSeverity::Info);
        EXPECT_TRUE(hasIndex(scan));
        EXPECT_TRUE(startsOnAKeyframe(target));
        session().stop();
    }
}

// A link that stops sending without closing: the picture stands still, and within two seconds the
// video area says so and the state is Buffering (not Playing); once data comes again the line goes
// and it plays on without a reconnection.
TEST_F(LiveStreamTest, AStalledLinkSaysItWaitsForData)
{
    m_core.openAddress(m_server->url());
    ASSERT_TRUE(
        waitUntil([&] { return session().state() == State::Live && session().position() > 1.0; }, 20000));
    const int requests = m_server->requests();
    m_server->holdFor(4500);
    // Said while the link still holds: what was read ahead plays first, then the line comes.
    ASSERT_TRUE(waitUntil([&] { return session().notice().kind == NoticeKind::WaitingForData; }, 4500));
    EXPECT_EQ(session().state(), State::Buffering);
    EXPECT_EQ(noticeText(session().notice()), QStringLiteral("Waiting for data…"));
    ASSERT_TRUE(
        waitUntil([&] { return session().notice().isEmpty() && session().state() == State::Live; }, 10000));
    EXPECT_EQ(m_server->requests(), requests) << "no reconnection for a stall shorter than five seconds";
}

// How far behind the edge a live stream aims follows the link: a link that pauses for 1.5 s makes
// it aim further behind than that (the arrivals' spread, and a stall on top), where a steady link
// had it aim close; the safer buffer is a floor under it.
TEST_F(LiveStreamTest, TheLatencyTargetFollowsTheLinkWithTheSaferBufferAsItsFloor)
{
    m_core.openAddress(m_server->url());
    ASSERT_TRUE(
        waitUntil([&] { return session().state() == State::Live && session().position() > 2.0; }, 20000));
    const double steady = session().liveLatencyTarget();
    EXPECT_GT(steady, 0);
    EXPECT_LT(steady, 1.0);
    EXPECT_GE(session().liveLatency(), 0);
    m_server->holdFor(1500);
    spin(1600);
    ASSERT_TRUE(waitUntil([&] { return session().state() == State::Live && session().notice().isEmpty(); }, 10000));
    spin(500);
    EXPECT_GT(session().liveLatencyTarget(), steady + 1.2);
    session().setLiveSafeBuffer(true);
    EXPECT_GE(session().liveLatencyTarget(), PlaybackSession::SafeLiveLatencyTarget);
    session().setLiveSafeBuffer(false);
    EXPECT_LT(session().liveLatencyTarget(), PlaybackSession::SafeLiveLatencyTarget);
}

// A player that ends while it records (Exit, a closed window, MPRIS Quit, SIGTERM all end in the
// core going away) leaves the recording as a complete file under its name, and the journal of
// recordings under way empty.
TEST_F(LiveStreamTest, AnEndWhileRecordingLeavesACompleteFile)
{
    const QString target = m_dir.filePath(QStringLiteral("quit.flv"));
    const QString journal = m_dir.filePath(QStringLiteral("recordings-under-way"));
    {
        PlayerCore core{PlayerCore::Options{}};
        core.session().recorder().setJournal(journal);
        core.openAddress(m_server->url());
        ASSERT_TRUE(waitUntil([&] { return core.session().state() == State::Live; }, 20000));
        ASSERT_TRUE(core.session().startRecording(target));
        EXPECT_TRUE(QFile::exists(journal)) << "noted while it runs";
        spin(2500);
    }
    ASSERT_TRUE(QFile::exists(target))
        << QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).join(u' ').toStdString();
    EXPECT_FALSE(QFile::exists(journal));
    const FlvScan scan = scanFlvFile(target);
    EXPECT_NE(scan.worstSeverity(), FlvSeverity::Error);
    EXPECT_GT(scan.duration(), 1.0);
    EXPECT_FALSE(scan.keyframes.empty());
    EXPECT_TRUE(hasIndex(scan));
    EXPECT_TRUE(startsOnAKeyframe(target));
    EXPECT_EQ(QDir(m_dir.path()).entryList({QStringLiteral(".quit*")}, QDir::Files | QDir::Hidden),
              QStringList());
}

// What a crash leaves (a recording's file as far as it was written, and a journal that still names
// it) is finished in place at the next start; a new recording never replaces a file that is there.
TEST_F(LiveStreamTest, AnUnfinishedRecordingIsFinishedAndNeverOverwritten)
{
    const QString target = m_dir.filePath(QStringLiteral("crash.flv"));
    const QString journal = m_dir.filePath(QStringLiteral("recordings-under-way"));
    {
        // The clip's tags as a recording has them when the power goes: no index, the last tag cut
        // short.
        QFile clip(m_dir.filePath(QStringLiteral("live.flv")));
        ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
        QFile left(target);
        ASSERT_TRUE(left.open(QIODevice::WriteOnly));
        left.write(clip.readAll().chopped(100));
        QFile list(journal);
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write(target.toUtf8() + '\n');
    }
    ASSERT_FALSE(hasIndex(scanFlvFile(target)));
    StreamRecorder& recorder = session().recorder();
    recorder.setJournal(journal);
    QSignalSpy finished(&recorder, &StreamRecorder::finished);
    recorder.recoverUnfinished();
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }, 20000));
    EXPECT_EQ(finished.first().at(0).toStringList(), QStringList{target});
    EXPECT_FALSE(QFile::exists(journal));
    const FlvScan scan = scanFlvFile(target);
    EXPECT_EQ(scan.worstSeverity(), FlvSeverity::Info);
    EXPECT_TRUE(hasIndex(scan));
    EXPECT_TRUE(wholeTags(target));
    EXPECT_EQ(QDir(m_dir.path()).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden),
              QStringList());

    // The finished file is the user's now: a new recording to its name takes the next one.
    const QByteArray kept = [&] {
        QFile file(target);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    m_core.openAddress(m_server->url());
    ASSERT_TRUE(waitUntil([&] { return session().state() == State::Live; }, 20000));
    ASSERT_TRUE(session().startRecording(target));
    const QString second = m_dir.filePath(QStringLiteral("crash-2.flv"));
    EXPECT_EQ(recorder.path(), second);
    EXPECT_TRUE(QFile::exists(second));
    spin(1500);
    finished.clear();
    session().stop();
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }, 20000));
    EXPECT_EQ(finished.first().at(0).toStringList(), QStringList{second});
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), kept);
}

// A journal an earlier version left: its recordings were hidden parts beside the target, made into
// files only at the end. Each becomes a file of its own, none replacing what is there.
TEST_F(LiveStreamTest, HiddenPartsAnEarlierVersionLeftBecomeFiles)
{
    const QString target = m_dir.filePath(QStringLiteral("old.flv"));
    const QString journal = m_dir.filePath(QStringLiteral("recordings-under-way"));
    QFile clip(m_dir.filePath(QStringLiteral("live.flv")));
    ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
    const QByteArray bytes = clip.readAll();
    for (const char* name : {".old.part1.flv", ".old.part2.flv"}) {
        QFile part(m_dir.filePath(QLatin1String(name)));
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        part.write(bytes.chopped(100));
    }
    {
        // Someone's own file under the first name stays as it is.
        QFile mine(target);
        ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
        mine.write("mine");
        QFile list(journal);
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write(target.toUtf8() + '\n');
    }
    StreamRecorder& recorder = session().recorder();
    recorder.setJournal(journal);
    QSignalSpy finished(&recorder, &StreamRecorder::finished);
    recorder.recoverUnfinished();
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }, 20000));
    const QStringList made = {m_dir.filePath(QStringLiteral("old-2.flv")),
                              m_dir.filePath(QStringLiteral("old-3.flv"))};
    for (const QString& path : made) {
        EXPECT_TRUE(finished.first().at(0).toStringList().contains(path)) << path.toStdString();
        const FlvScan scan = scanFlvFile(path);
        EXPECT_EQ(scan.worstSeverity(), FlvSeverity::Info) << path.toStdString();
        EXPECT_TRUE(hasIndex(scan)) << path.toStdString();
    }
    QFile mine(target);
    ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
    EXPECT_EQ(mine.readAll(), QByteArray("mine"));
    EXPECT_FALSE(QFile::exists(journal));
    EXPECT_EQ(QDir(m_dir.path()).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden),
              QStringList());
}

// A folder that runs out of room stops the recording and says so; the file keeps what was written,
// whole to its last tag and starting on a keyframe.
TEST_F(LiveStreamTest, AFullFolderStopsTheRecordingWithWhatWasWritten)
{
    const QString target = m_dir.filePath(QStringLiteral("full.flv"));
    m_core.openAddress(m_server->url());
    ASSERT_TRUE(waitUntil([&] { return session().state() == State::Live; }, 20000));
    StreamRecorder& recorder = session().recorder();
    ASSERT_TRUE(session().startRecording(target));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(target).size() > 20000; }, 10000));
    QSignalSpy finished(&recorder, &StreamRecorder::finished);
    {
        const FileSizeLimit limit(QFileInfo(target).size() + 30000);
        ASSERT_TRUE(limit.active());
        ASSERT_TRUE(waitUntil([&] { return !recorder.active(); }, 20000));
        ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }, 20000));
    }
    EXPECT_EQ(finished.first().at(0).toStringList(), QStringList{target});
    EXPECT_EQ(finished.first().at(1).value<Notice>().kind, NoticeKind::RecordingDiskFull);
    EXPECT_TRUE(wholeTags(target));
    EXPECT_TRUE(startsOnAKeyframe(target));
    EXPECT_NE(scanFlvFile(target).worstSeverity(), FlvSeverity::Error);
    EXPECT_EQ(QDir(m_dir.path()).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden),
              QStringList());
}

// Endless zeros, plain or as a gzip body that expands without end (16 MiB of zeros every 10 ms at
// most): either way the source ends in an error line instead of buffering for ever.
TEST_F(LiveStreamTest, ABodyThatNeverYieldsAPictureEndsInAnError)
{
    for (const bool gzip : {false, true}) {
        SCOPED_TRACE(gzip ? "gzip bomb" : "zeros");
        if (gzip)
            m_server->setGzipBomb(true);
        else
            m_server->setHostile(true);
        m_core.openAddress(m_server->url());
        ASSERT_TRUE(waitUntil([&] { return session().state() == State::Error; },
                              PlaybackSession::NoPictureTimeoutMs + 10000));
        EXPECT_TRUE(noticeText(session().notice()).startsWith(QStringLiteral("No picture within 15 s: ")))
            << noticeText(session().notice()).toStdString();
        session().stop();
    }
}

} // namespace
