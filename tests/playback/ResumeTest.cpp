// Resuming where the user stopped: the rule of what is kept, the positions file (bounded, and
// whole after a kill during its write), and the session over the real engines continuing a
// 20-minute FLV and AVI where the previous run left them, and an FLV address kept with the size its
// server tells.
#include "PlaybackMedia.h"
#include "PlaybackSession.h"
#include "ResumeKeeper.h"
#include "ResumePositions.h"

#include <csignal>
#include <gtest/gtest.h>
#include <QDir>
#include <QSignalSpy>
#include <QUrl>
#include <sys/wait.h>
#include <unistd.h>

using namespace tavimo;
using namespace tavimo::test;
using State = PlaybackSession::State;

namespace {

// A 20-minute clip at 64x48 and one picture a second (a second or two to make).
QString makeLongClip(const QString& path, const char* codec)
{
    QProcess ffmpeg;
    // At one picture a second, "-g 5" puts a keyframe every 5 seconds, so a seek anywhere in the
    // 20 minutes has one close by.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=1:duration=1200", "-c:v",
                  QLatin1String(codec), "-g", "5", path});
    // An empty name stands for failure, whether ffmpeg is absent, too slow or returns an error.
    // Callers must check for it before opening the clip.
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0 ? path : QString();
}

TEST(ResumeRule, WhatIsKeptWhenAMediumIsLeft)
{
    // The limits are inclusive: 5 s from the start is still NearStart, and 1200 - 1195 = 5 s from
    // the end is already NearEnd. The playlist rule needs both flags and comes before the length,
    // so the 30-second entry gives PlaylistRemembers and not TooShort. A NaN position fails every
    // ordinary comparison, yet it has to land in NearStart.
    const struct
    {
        double duration;
        double position;
        bool playlistEntry;
        bool playlistRemembers;
        ResumeRule expect;
    } cases[] = {
        {1200, 600, false, false, ResumeRule::Remember},
        {60, 30, false, false, ResumeRule::Remember}, // a minute exactly is long enough
        {59.9, 30, false, false, ResumeRule::TooShort},
        {0, 30, false, false, ResumeRule::TooShort}, // no duration known (a live stream)
        {1200, 5, false, false, ResumeRule::NearStart},
        {1200, 5.1, false, false, ResumeRule::Remember},
        {1200, 0, false, false, ResumeRule::NearStart},
        {1200, 1195, false, false, ResumeRule::NearEnd},
        {1200, 1194.9, false, false, ResumeRule::Remember},
        {1200, 1300, false, false, ResumeRule::NearEnd},
        {1200, std::nan(""), false, false, ResumeRule::NearStart},
        {1200, 600, true, true, ResumeRule::PlaylistRemembers},
        {1200, 600, true, false, ResumeRule::Remember}, // the playlist leaves it to us
        {1200, 600, false, true, ResumeRule::Remember}, // opened by hand
        {30, 10, true, true, ResumeRule::PlaylistRemembers},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resumeRule(c.duration, c.position, c.playlistEntry, c.playlistRemembers), c.expect)
            << c.duration << " " << c.position << " " << c.playlistEntry << c.playlistRemembers;
    }
}

TEST(ResumeRule, MediaAreNamedByPathOrByAddressWithoutQuery)
{
    // A relative name is resolved against the current directory, so the expected path can only be
    // built at run time.
    const QString here = QDir::currentPath();
    // Different spellings of one medium must give one name, or its position would not be found
    // again. Paths lose their "..", file addresses are decoded, and web addresses lose query and
    // fragment and get a lower-case scheme.
    const struct
    {
        QString source;
        QString expect;
    } cases[] = {
        {"/videos/../videos/a.flv", "/videos/a.flv"},
        {"file:///videos/a%20b.flv", "/videos/a b.flv"},
        {"clip.avi", here + "/clip.avi"},
        {"http://host/v.flv?token=1&expires=2", "http://host/v.flv"},
        {"HTTPS://host/v.flv#t=10", "https://host/v.flv"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resumeMediumName(c.source), c.expect) << c.source.toStdString();
    // The fraction is cut, not rounded: 754.9 s is 12 minutes and 34.9 seconds, shown as 34.
    EXPECT_EQ(resumeTimeText(754.9), QStringLiteral("00:12:34"));
    EXPECT_EQ(resumeTimeText(36000 + 1), QStringLiteral("10:00:01"));
}

TEST(ResumePositionsStore, KeepsTheMostRecentThousandAndTellsFilesBySize)
{
    ResumePositions store;
    // Five more than fit, so entries 0 to 4 are pushed out and 5 is the oldest left. Remembering 5
    // again makes 6 the oldest, and new.flv then pushes out 6. Entry 7 keeps its 10 + 7 = 17.
    for (int i = 0; i < ResumePositions::MaxEntries + 5; ++i)
        store.remember(QStringLiteral("/m/%1.flv").arg(i), 100, 10 + i);
    // Leaving an old one again makes it recent.
    store.remember(QStringLiteral("/m/5.flv"), 100, 77);
    store.remember(QStringLiteral("/m/new.flv"), 100, 88);
    EXPECT_EQ(store.count(), ResumePositions::MaxEntries);
    EXPECT_FALSE(store.position(QStringLiteral("/m/6.flv"), 100)); // the oldest went first
    EXPECT_EQ(store.position(QStringLiteral("/m/5.flv"), 100), 77);
    EXPECT_EQ(store.position(QStringLiteral("/m/7.flv"), 100), 17);
    EXPECT_FALSE(store.position(QStringLiteral("/m/7.flv"), 101)) << "another file under the same name";

    // Names with tabs, line ends and other scripts come back as they were.
    const QString odd = QStringLiteral("/m/a\tb\nc %41 \u00e9\u6f22.flv");
    // A tab parts the fields and a line end closes an entry, so both must be escaped inside a
    // name. The literal "%41" must not come back as "A".
    store.remember(odd, 5, 61.5);
    std::optional<ResumePositions> read = ResumePositions::fromBytes(store.toBytes());
    ASSERT_TRUE(read);
    // Equal bytes cover every entry and the order they are written in, not just the one looked up
    // below.
    EXPECT_EQ(read->toBytes(), store.toBytes());
    EXPECT_EQ(read->position(odd, 5), 61.5);

    // Not a positions file, or damaged lines.
    EXPECT_FALSE(ResumePositions::fromBytes("[general]\nx=1\n"));
    EXPECT_FALSE(ResumePositions::fromBytes(""));
    // Damaged lines are skipped one by one and do not spoil the rest. Here a position that is no
    // number, a negative size, a blank line and a line without a name all go, and only /z stays.
    read = ResumePositions::fromBytes("tavimo-resume 1\nabc\t1\t/x\n12\t-4\t/y\n\n13\t1\n14.5\t2\t/z\n");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->count(), 1);
    EXPECT_EQ(read->position(QStringLiteral("/z"), 2), 14.5);
}

TEST(ResumePositionsStore, FileIsOldOrNewAfterAKillDuringItsWrite)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("resume.txt"));
    // A long file, so a write takes long enough for the kill to land in the middle of one.
    const QString longName = QStringLiteral("/media/") + QString(200, QLatin1Char('x'));
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The child stays in its loop until it is killed, so it runs none of the parent's cleanup,
        // such as the removal of the directory.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ResumePositions store;
            for (int i = 0;; ++i) {
                // The names start over after 2000, more than the store holds, so the file grows to
                // its bound and stays there. The position i differs every time, so no two saves
                // are alike.
                store.remember(longName + QString::number(i % 2000), 1, i);
                store.save(file);
            }
        }
        // Wait until a first file is down, then let it write on a little.
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(file); }));
        // 30, 50 and 70 ms, so the three kills land at different moments of the writing.
        spin(30 + 20 * attempt);
        kill(child, SIGKILL);
        int status = 0;
        // kill() only sends the signal. Waiting for the child's end makes sure nothing still
        // writes while the file is read.
        waitpid(child, &status, 0);
        QFile written(file);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        const QByteArray bytes = written.readAll();
        ASSERT_TRUE(bytes.endsWith('\n'));
        std::optional<ResumePositions> read = ResumePositions::fromBytes(bytes);
        ASSERT_TRUE(read);
        // Every line was read: the file is one complete write.
        EXPECT_EQ(read->count(), bytes.count('\n') - 1);
        EXPECT_GT(read->count(), 0);
        // Otherwise the next attempt would find this file at once and not wait for its own child
        // to write one.
        QFile::remove(file);
    }
}

class ResumeSessionTest : public ::testing::TestWithParam<const char*>
{
protected:
    QString positionsFile() const { return m_dir.filePath(QStringLiteral("resume.txt")); }
    QTemporaryDir m_dir;
};

// Goes by the ending alone, in lower case. An address such as v.flv?token=a would reach the media
// engine, which is why the address test calls openFlv() itself.
void open(PlaybackSession& session, const QString& clip)
{
    if (clip.endsWith(QLatin1String(".flv")))
        session.openFlv(clip);
    else
        session.openMedia(clip);
}

// Three runs share one clip and one positions file, each in its own block. The keeper is declared
// after the session it watches, so at the closing brace it goes first, while the session can still
// be asked for its position.
TEST_P(ResumeSessionTest, ANewRunContinuesWhereTheLastOneLeftAndStopForgets)
{
    const QString extension = QLatin1String(GetParam());
    const QString clip = makeLongClip(m_dir.filePath(QStringLiteral("long.") + extension),
                                      extension == QLatin1String("flv") ? "flv1" : "mpeg4");
    ASSERT_FALSE(clip.isEmpty());
    {
        // The first run: to the middle, then the window closes.
        PlaybackSession session(VideoOutput::None);
        ResumeKeeper keeper(session, positionsFile());
        QSignalSpy resumed(&keeper, &ResumeKeeper::resumed);
        open(session, clip);
        // The duration matters as much as the state: with none known, the rule calls a medium too
        // short and keeps nothing.
        ASSERT_TRUE(
            waitUntil([&] { return session.state() == State::Playing && session.duration() > 1190; }));
        session.seek(600);
        ASSERT_TRUE(waitUntil([&] { return session.position() >= 599; }));
        EXPECT_EQ(resumed.count(), 0);
    }
    double left = 0;
    {
        std::optional<ResumePositions> stored;
        // Read from disk with no keeper alive, just as a new run would find it.
        QFile file(positionsFile());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        stored = ResumePositions::fromBytes(file.readAll());
        ASSERT_TRUE(stored);
        ASSERT_TRUE(stored->position(resumeMediumName(clip), QFileInfo(clip).size()));
        left = *stored->position(resumeMediumName(clip), QFileInfo(clip).size());
        EXPECT_NEAR(left, 600, 3);
    }
    {
        // The second run continues there, then the user stops.
        PlaybackSession session(VideoOutput::None);
        ResumeKeeper keeper(session, positionsFile());
        QSignalSpy resumed(&keeper, &ResumeKeeper::resumed);
        open(session, clip);
        ASSERT_TRUE(waitUntil([&] { return resumed.count() == 1; }));
        // Both numbers come from the same stored text, so they must agree exactly. Only the
        // player's own position needs some slack.
        EXPECT_DOUBLE_EQ(resumed.first().first().toDouble(), left);
        ASSERT_TRUE(waitUntil([&] { return session.position() >= left - 1; })) << session.position();
        EXPECT_LT(session.position(), left + 5);
        // Stopping forgets the entry at once, whereas closing the window, as in the first run,
        // keeps it.
        session.stop();
        EXPECT_FALSE(keeper.positions().position(resumeMediumName(clip), QFileInfo(clip).size()));
    }
    {
        // Stopped: the next run starts at the beginning.
        PlaybackSession session(VideoOutput::None);
        ResumeKeeper keeper(session, positionsFile());
        QSignalSpy resumed(&keeper, &ResumeKeeper::resumed);
        open(session, clip);
        ASSERT_TRUE(
            waitUntil([&] { return session.state() == State::Playing && session.duration() > 1190; }));
        // A resume that came late would slip past a check made straight away, so the session is
        // given another 300 ms.
        spin(300);
        EXPECT_EQ(resumed.count(), 0);
        EXPECT_LT(session.position(), 5);
    }
}

// The parameter is the file ending and picks codec and engine together: "flv" is flv1 in the FLV
// engine, "avi" is mpeg4 in the media engine.
INSTANTIATE_TEST_SUITE_P(Media, ResumeSessionTest, ::testing::Values("flv", "avi"));

TEST(ResumeKeeperTest, OpeningAnotherMediumRecordsTheOneLeftUnlessThePlaylistKeepsIt)
{
    QTemporaryDir dir;
    const QString clip = makeLongClip(dir.filePath(QStringLiteral("long.avi")), "mpeg4");
    const QString other = makeLongClip(dir.filePath(QStringLiteral("other.avi")), "mpeg4");
    ASSERT_FALSE(clip.isEmpty());
    ASSERT_FALSE(other.isEmpty());
    const QString positions = dir.filePath(QStringLiteral("resume.txt"));
    PlaybackSession session(VideoOutput::None);
    ResumeKeeper keeper(session, positions);
    bool playlistRemembers = true;
    // The answer stays true throughout, so only fromPlaylist decides between the two rounds.
    keeper.setPlaylistRemembersPosition([&] { return playlistRemembers; });
    const qint64 size = QFileInfo(clip).size();
    // The playlist round comes first, while no entry exists, so anything it wrongly kept would
    // show. The second round leaves the entry at 300 that the later part resumes from.
    for (bool fromPlaylist : {true, false}) {
        session.setFromPlaylist(fromPlaylist);
        session.openMedia(clip);
        ASSERT_TRUE(
            waitUntil([&] { return session.state() == State::Playing && session.duration() > 1190; }));
        session.seek(300);
        ASSERT_TRUE(waitUntil([&] { return session.position() >= 299; }));
        // The flag is already false when the clip is left, so the keeper has to judge the clip by
        // how it was opened. In the first round nothing may be kept in spite of the flag.
        session.setFromPlaylist(false);
        session.openMedia(other);
        EXPECT_EQ(keeper.positions().position(resumeMediumName(clip), size).has_value(), !fromPlaylist)
            << fromPlaylist;
        // Written when the other medium opens, not only at close.
        std::optional<ResumePositions> onDisk = ResumePositions::fromBytes([&] {
            QFile file(positions);
            // A missing file becomes empty bytes, which fromBytes() refuses. The first round thus
            // counts as "not stored" whether or not a file exists yet.
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }());
        EXPECT_EQ(onDisk && onDisk->position(resumeMediumName(clip), size), !fromPlaylist) << fromPlaylist;
        ASSERT_TRUE(waitUntil([&] { return session.state() == State::Playing; }));
    }

    // Back to the clip, which continues where it was left; going back to 0 forgets it.
    QSignalSpy resumed(&keeper, &ResumeKeeper::resumed);
    session.openMedia(clip);
    ASSERT_TRUE(waitUntil([&] { return resumed.size() == 1; }));
    EXPECT_NEAR(resumed.first().first().toDouble(), 300, 3);
    ASSERT_TRUE(keeper.positions().position(resumeMediumName(clip), size));
    // The entry outlives the resume itself; it is the jump to 0 that drops it, without waiting for
    // the clip to be left.
    session.seek(0);
    EXPECT_FALSE(keeper.positions().position(resumeMediumName(clip), size));
    // Turned off: nothing resumes.
    keeper.setEnabled(false);
    session.seek(300);
    ASSERT_TRUE(waitUntil([&] { return session.position() >= 299; }));
    // Leaving the clip at 300 would normally store it, and reopening it would resume. With the
    // keeper off, the count stays at 1 and no entry appears.
    session.openMedia(other);
    session.openMedia(clip);
    ASSERT_TRUE(waitUntil([&] { return session.state() == State::Playing && session.duration() > 1190; }));
    EXPECT_EQ(resumed.size(), 1);
    EXPECT_FALSE(keeper.positions().position(resumeMediumName(clip), size));
}

TEST(ResumeKeeperTest, AnAddressIsKeptWithTheSizeItsServerTells)
{
    QTemporaryDir dir;
    const QString clip = makeLongClip(dir.filePath(QStringLiteral("long.flv")), "flv1");
    ASSERT_FALSE(clip.isEmpty());
    const qint64 size = QFileInfo(clip).size();
    HttpFileServer server;
    server.addFile(QStringLiteral("/long.flv"), clip);
    // The address without a query, which is also the name the entry is stored under.
    const QString medium = server.url(QStringLiteral("/long.flv"));
    const QString positions = dir.filePath(QStringLiteral("resume.txt"));
    // As an older version wrote it: an address under size 0.
    {
        QFile file(positions);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Position, size and escaped name, parted by tabs. The slashes and colons are left
        // unescaped.
        file.write("tavimo-resume 1\n600.000\t0\t" + QUrl::toPercentEncoding(medium, "/:") + '\n');
    }
    // Signed addresses of the same video: only the query differs from run to run.
    const struct
    {
        const char* query;
        double resumesAt;
        double leaveAt;
    } runs[] = {
        {"?token=a", 600, 300}, // the old entry still counts
        {"?token=b", 300, 0},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.query);
        {
            PlaybackSession session(VideoOutput::None);
            ResumeKeeper keeper(session, positions);
            QSignalSpy resumed(&keeper, &ResumeKeeper::resumed);
            session.openFlv(medium + QLatin1String(run.query));
            ASSERT_TRUE(waitUntil([&] { return resumed.count() == 1; }));
            EXPECT_NEAR(resumed.first().first().toDouble(), run.resumesAt, 3);
            ASSERT_TRUE(waitUntil([&] { return session.position() >= run.resumesAt - 3; }));
            if (run.leaveAt <= 0)
                break;
            session.seek(run.leaveAt);
            // The upper bound is needed because the seek goes back: at 600 the position is already
            // past 299, so the lower bound alone would hold before the seek took effect.
            ASSERT_TRUE(waitUntil([&] {
                return session.position() >= run.leaveAt - 1 && session.position() < run.leaveAt + 5;
            }));
        }
        // Opened after the block has ended, when the keeper is gone and has written its last.
        QFile file(positions);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        std::optional<ResumePositions> stored = ResumePositions::fromBytes(file.readAll());
        ASSERT_TRUE(stored);
        ASSERT_TRUE(stored->position(medium, size));
        EXPECT_NEAR(*stored->position(medium, size), run.leaveAt, 3);
        EXPECT_FALSE(stored->position(medium, 0)) << "the entry without a size is replaced";
    }
}

} // namespace
