// The libmpv player without pictures or sound, on real clips.
#include "MpvPlayer.h"

#include "PlaybackMedia.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <mpv/client.h>
#include <QFileInfo>
#include <QSignalSpy>

using namespace tavimo;
using namespace tavimo::test;

namespace {

// Plays real clips through MpvPlayer objects built with Video::None and checks the state, signals
// and end reasons they report. Signal handlers count starts and loads or append ends to a list,
// and the tests run the event loop with waitUntil until the awaited state shows, since results
// arrive asynchronously. The preload tests depend on a spare core held outside any player: it is
// started, given a file, then taken over by the next player constructed. What is left of that core
// carries over between tests, so they drop it explicitly.
struct EndEvent
{
    tavimo::MpvPlayer::EndReason reason;
    // A libmpv error code such as MPV_ERROR_UNKNOWN_FORMAT, compared where the reason is Error.
    int error;
};

// GoogleTest builds a new fixture for each test, so every test has its own player, an empty list
// of ends and a load count of zero.
class MpvPlayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failure here ends SetUp, and GoogleTest then skips the test body, so no test runs on
        // an invalid player.
        ASSERT_TRUE(m_player.isValid());
        m_player.setProperty("ao", QStringLiteral("null"));
        connect();
    }

    // Called before any load, so that no report is missed. Inside the class, QObject::connect
    // needs its qualifier, because the bare name finds this method.
    void connect()
    {
        QObject::connect(&m_player, &MpvPlayer::endFile, &m_player,
                         [this](MpvPlayer::EndReason reason, int error) {
                             m_ends.append({reason, error});
                         });
        QObject::connect(&m_player, &MpvPlayer::fileLoaded, &m_player, [this] { ++m_loaded; });
    }

    MpvPlayer m_player{MpvPlayer::Video::None};
    QList<EndEvent> m_ends;
    int m_loaded = 0;
};

TEST_F(MpvPlayerTest, PlaysAClipToItsEndAndSeeksBackAfterIt)
{
    const QString clip = TestMedia::instance().path(Clip::SparkMp3);
    ASSERT_FALSE(clip.isEmpty());
    m_player.loadFile(clip);
    EXPECT_EQ(m_player.source(), clip);
    ASSERT_TRUE(waitUntil([&] { return m_loaded == 1; }));
    ASSERT_TRUE(waitUntil([&] { return m_player.timePos() > 0.5; }));
    // The encoded length need not be exactly the 3 s asked of ffmpeg, so anything from 2.8 to 3.2
    // passes.
    EXPECT_NEAR(m_player.duration(), 3.0, 0.2);
    EXPECT_EQ(m_player.videoSize(), QSize(320, 240));
    EXPECT_FALSE(m_player.idleActive());

    // Reaching the end shows in eofReached() alone; endFile stays silent because the file is still
    // open, which is what makes the seek below possible.
    ASSERT_TRUE(waitUntil([&] { return m_player.eofReached(); }));
    EXPECT_TRUE(m_ends.isEmpty()) << "the finished file stays open";
    m_player.seek(0);
    // With keep-open-pause at "yes" the player pauses at the end, so a seek alone would leave it
    // standing at 0.
    m_player.setPaused(false);
    // The end lies near 3 s, so a position below 2.0 proves that the seek took effect; the next
    // wait then proves that playback moves on from there.
    ASSERT_TRUE(waitUntil([&] { return !m_player.eofReached() && m_player.timePos() < 2.0; }));
    ASSERT_TRUE(waitUntil([&] { return m_player.timePos() > 0.3 && !m_player.paused(); }));
}

TEST_F(MpvPlayerTest, PausesSeeksAndStops)
{
    m_player.loadFile(TestMedia::instance().path(Clip::H264Aac));
    QSignalSpy restarts(&m_player, &MpvPlayer::playbackRestart);
    ASSERT_TRUE(waitUntil([&] { return m_player.timePos() > 0.2; }));
    m_player.setPaused(true);
    ASSERT_TRUE(waitUntil([&] { return m_player.paused(); }));
    // The start of playback can emit playbackRestart too. Counting from here keeps that one apart:
    // if it has made the count 1, the wait below needs 2.
    const int before = restarts.count();
    m_player.seek(2.0);
    // The seek is asynchronous, and timePos() could still give the old position until the restart
    // is reported.
    ASSERT_TRUE(waitUntil([&] { return restarts.count() > before; }));
    EXPECT_NEAR(m_player.timePos(), 2.0, 0.1);
    // Lets late position updates arrive before the value is held; after that, 300 ms of unpaused
    // playback would move it by about 0.3 s.
    spin(200);
    const double held = m_player.timePos();
    spin(300);
    EXPECT_EQ(m_player.timePos(), held) << "paused";

    m_player.stop();
    ASSERT_TRUE(waitUntil([&] { return m_player.idleActive(); }));
    EXPECT_EQ(m_player.timePos(), 0.0);
    EXPECT_EQ(m_player.duration(), 0.0);
    EXPECT_TRUE(m_player.videoSize().isEmpty());
    // Stopping may report an end or none, but one that is reported must say Stopped. The empty
    // check comes first because last() needs an element.
    EXPECT_TRUE(m_ends.isEmpty() || m_ends.last().reason == MpvPlayer::EndReason::Stopped);
}

TEST_F(MpvPlayerTest, ReportsSourcesThatCannotBeOpened)
{
    // The missing file fails on opening; the corrupt one can be opened, but its content is not
    // recognised. One player takes both in turn, so it must still work after a failure.
    const struct
    {
        QString source;
        int error;
    } cases[] = {
        {TestMedia::instance().missingPath(), MPV_ERROR_LOADING_FAILED},
        {TestMedia::instance().path(Clip::Corrupt), MPV_ERROR_UNKNOWN_FORMAT},
    };
    for (const auto& c : cases) {
        // Without this the second wait would pass at once on the end left by the first case.
        m_ends.clear();
        m_player.loadFile(c.source);
        ASSERT_TRUE(waitUntil([&] { return !m_ends.isEmpty(); })) << c.source.toStdString();
        EXPECT_EQ(m_ends.last().reason, MpvPlayer::EndReason::Error) << c.source.toStdString();
        EXPECT_EQ(m_ends.last().error, c.error) << c.source.toStdString();
    }
}

TEST_F(MpvPlayerTest, DropsTheEventsOfAReplacedFile)
{
    // The missing file fails at once, but it is replaced before its failure is handled here.
    m_player.loadFile(TestMedia::instance().missingPath());
    m_player.loadFile(TestMedia::instance().path(Clip::SparkMp3));
    ASSERT_TRUE(waitUntil([&] { return m_player.timePos() > 0.3; }));
    EXPECT_EQ(m_loaded, 1);
    // Ends with other reasons are allowed, and so is an empty list; only the replaced file's error
    // must not appear.
    for (const EndEvent& end : m_ends)
        EXPECT_NE(end.reason, MpvPlayer::EndReason::Error);
}

TEST_F(MpvPlayerTest, ReportsPropertyChangesAsVariants)
{
    // Holds the latest value per property name. A name not yet reported yields an invalid variant,
    // which converts to 0 or false, so the waits below need no separate check for presence.
    QVariantMap lastValues;
    QObject::connect(&m_player, &MpvPlayer::propertyChanged, &m_player,
                     [&](MpvProperty property, const QVariant& value) {
                         lastValues.insert(QString::fromLatin1(mpvPropertyName(property)), value);
                     });
    m_player.setVolume(40);
    m_player.setMute(true);
    m_player.loadFile(TestMedia::instance().path(Clip::SparkMp3));
    ASSERT_TRUE(waitUntil([&] { return lastValues.value(QStringLiteral("file-size")).toLongLong() > 0; }));
    EXPECT_EQ(lastValues.value(QStringLiteral("file-size")).toLongLong(),
              QFileInfo(TestMedia::instance().path(Clip::SparkMp3)).size());
    EXPECT_TRUE(waitUntil([&] { return lastValues.value(QStringLiteral("volume")).toDouble() == 40.0; }));
    EXPECT_TRUE(waitUntil([&] { return lastValues.value(QStringLiteral("mute")).toBool(); }));
    EXPECT_EQ(lastValues.value(QStringLiteral("video-params")).toMap().value(QStringLiteral("w")).toInt(),
              320);
}

// A file preloaded in the spare core, then the player that takes the core.
class MpvPlayerPreloadTest : public ::testing::Test
{
protected:
    // The order matters: the core must exist before the preload, and the preload must precede the
    // player that takes both. The handlers are connected with no event loop turn after the
    // construction, so events delivered by the loop reach the counters.
    void SetUp() override
    {
        m_clip = TestMedia::instance().path(Clip::SparkMp3);
        ASSERT_FALSE(m_clip.isEmpty());
        ASSERT_TRUE(MpvPlayer::startSpareCore(MpvPlayer::Video::None));
        ASSERT_TRUE(MpvPlayer::preloadInSpareCore(m_clip));
        // Let it open (and its events wait) before a player takes it.
        spin(300);
        m_player = std::make_unique<MpvPlayer>(MpvPlayer::Video::None);
        m_player->setProperty("ao", QStringLiteral("null"));
        QObject::connect(m_player.get(), &MpvPlayer::startFile, m_player.get(), [this] { ++m_started; });
        QObject::connect(m_player.get(), &MpvPlayer::fileLoaded, m_player.get(), [this] { ++m_loaded; });
        QObject::connect(m_player.get(), &MpvPlayer::endFile, m_player.get(),
                         [this](MpvPlayer::EndReason reason, int error) {
                             m_ends.append({reason, error});
                         });
    }

    void TearDown() override
    {
        // The player goes before the spare core, and neither outlives the test. GoogleTest also
        // calls this after a failed SetUp, where resetting a null pointer does nothing.
        m_player.reset();
        MpvPlayer::dropSpareCore();
    }

    // libmpv numbers the loads of a core from 1: the entry playing tells how many there were.
    qint64 playingEntry() const
    {
        // Stays -1 when the property is unavailable, as with an empty playlist, so a failed read
        // cannot match an expected entry.
        int64_t id = -1;
        mpv_get_property(m_player->handle(), "playlist/0/id", MPV_FORMAT_INT64, &id);
        return id;
    }

    QString stringProperty(const char* name) const
    {
        char* value = mpv_get_property_string(m_player->handle(), name);
        // Copied before the buffer is freed. An unavailable property gives a null pointer, which
        // becomes an empty string and which mpv_free() accepts.
        const QString text = QString::fromUtf8(value);
        mpv_free(value);
        return text;
    }

    QString m_clip;
    // A pointer, so that construction can wait until the preload is done and TearDown can destroy
    // the player before dropping the core.
    std::unique_ptr<MpvPlayer> m_player;
    int m_started = 0;
    int m_loaded = 0;
    QList<EndEvent> m_ends;
};

TEST_F(MpvPlayerPreloadTest, TheFirstLoadOfTheSameFileTakesItOverWithItsOptions)
{
    m_player->setPaused(true); // the file stays paused until it is claimed, and a load then plays
    m_player->loadFile(m_clip, QStringLiteral("keep-open=yes,keep-open-pause=no"));
    ASSERT_TRUE(waitUntil([&] { return m_player->timePos() > 0.3; }));
    EXPECT_FALSE(m_player->paused());
    EXPECT_EQ(m_started, 1);
    EXPECT_EQ(m_loaded, 1);
    EXPECT_TRUE(m_ends.isEmpty());
    // A second load in the same core would have been numbered 2.
    EXPECT_EQ(playingEntry(), 1) << "taken over, not loaded again";
    EXPECT_EQ(m_player->videoSize(), QSize(320, 240)) << "the picture is switched on";
    EXPECT_EQ(stringProperty("keep-open-pause"), QStringLiteral("no"));

    // The options held for that file alone, as options given to a load do.
    const QString next = TestMedia::instance().path(Clip::H264Aac);
    m_player->loadFile(next);
    ASSERT_TRUE(waitUntil([&] { return m_loaded == 2; }));
    EXPECT_EQ(stringProperty("keep-open-pause"), QStringLiteral("yes"));
    EXPECT_EQ(stringProperty("path"), next);
}

TEST_F(MpvPlayerPreloadTest, AnythingElseFirstStopsItUnseen)
{
    const QString other = TestMedia::instance().path(Clip::H264Aac);
    // The preload counts as entry 1, so a load that does not claim it plays as entry 2. The entry
    // is not checked where nothing plays.
    const struct
    {
        const char* what;
        std::function<void(MpvPlayer&)> act;
        QString playing; // empty: nothing plays
        qint64 entry;
    } cases[] = {
        {"another file", [&](MpvPlayer& p) { p.loadFile(other); }, other, 2},
        {"options only a load can apply",
         [&](MpvPlayer& p) { p.loadFile(m_clip, QStringLiteral("start=1")); }, m_clip, 2},
        {"stop", [](MpvPlayer& p) { p.stop(); }, QString(), 0},
        {"seek", [](MpvPlayer& p) { p.seek(1); }, QString(), 0},
        {"command",
         [](MpvPlayer& p) {
             p.command({QStringLiteral("show-text"), QStringLiteral("x")});
         },
         QString(), 0},
    };
    // GoogleTest has already run SetUp for the first case and runs TearDown after the last; the
    // loop does both by hand only between cases.
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!first) {
            TearDown();
            // Cleared after the old player is gone, so nothing reported during its destruction
            // counts towards the next case.
            m_started = m_loaded = 0;
            m_ends.clear();
            SetUp();
        }
        first = false;
        c.act(*m_player);
        if (c.playing.isEmpty()) {
            ASSERT_TRUE(waitUntil([&] { return m_player->idleActive(); }));
            // Idle alone does not show that the stopped file stayed unseen; this leaves time for a
            // late start or load report.
            spin(200);
            EXPECT_EQ(m_started, 0);
            EXPECT_EQ(m_loaded, 0);
        } else {
            ASSERT_TRUE(waitUntil([&] { return m_loaded == 1 && m_player->timePos() > 0.2; }));
            EXPECT_EQ(m_started, 1);
            EXPECT_EQ(stringProperty("path"), c.playing);
            EXPECT_EQ(playingEntry(), c.entry);
        }
        EXPECT_TRUE(m_ends.isEmpty()) << "the preloaded file's end is not reported";
    }
}

TEST(MpvPlayerPreload, AFileThatCannotBeOpenedIsReportedWhenClaimed)
{
    const QString corrupt = TestMedia::instance().path(Clip::Corrupt);
    ASSERT_TRUE(MpvPlayer::startSpareCore(MpvPlayer::Video::None));
    ASSERT_TRUE(MpvPlayer::preloadInSpareCore(corrupt));
    // The file can fail here, before any player exists; the failure must be kept until loadFile()
    // claims the file.
    spin(300);
    MpvPlayer player(MpvPlayer::Video::None);
    QList<EndEvent> ends;
    QObject::connect(&player, &MpvPlayer::endFile, &player, [&](MpvPlayer::EndReason reason, int error) {
        ends.append({reason, error});
    });
    player.loadFile(corrupt);
    ASSERT_TRUE(waitUntil([&] { return !ends.isEmpty(); }));
    EXPECT_EQ(ends.first().reason, MpvPlayer::EndReason::Error);
    EXPECT_EQ(ends.first().error, MPV_ERROR_UNKNOWN_FORMAT);
}

TEST(MpvPlayerPreload, ACoreStartedInTheBackgroundIsTakenOverWithItsFile)
{
    const QString clip = TestMedia::instance().path(Clip::SparkMp3);
    // Atomic because the callback may run on another thread than the test's.
    std::atomic<bool> told{false};
    MpvPlayer::startSpareCoreInBackground(MpvPlayer::Video::None, clip, [&told] { told = true; });
    // Constructed without waiting, so the core may still be starting when the player asks for it.
    MpvPlayer player(MpvPlayer::Video::None);
    player.setProperty("ao", QStringLiteral("null"));
    int started = 0;
    QObject::connect(&player, &MpvPlayer::startFile, &player, [&] { ++started; });
    player.loadFile(clip);
    ASSERT_TRUE(waitUntil([&] { return player.timePos() > 0.3; }));
    EXPECT_TRUE(told);
    EXPECT_EQ(started, 1);
    int64_t entry = -1;
    mpv_get_property(player.handle(), "playlist/0/id", MPV_FORMAT_INT64, &entry);
    EXPECT_EQ(entry, 1) << "taken over, not loaded again";
    EXPECT_FALSE(MpvPlayer::preloadInSpareCore(clip)) << "the player took the spare core";

    // One the run never takes is freed, whether or not it has finished starting.
    MpvPlayer::startSpareCoreInBackground(MpvPlayer::Video::None);
    MpvPlayer::dropSpareCore();
    EXPECT_FALSE(MpvPlayer::preloadInSpareCore(clip));
}

TEST(MpvPlayerPreload, NeedsASpareCore)
{
    // Clears any core an earlier test in the same process left behind.
    MpvPlayer::dropSpareCore();
    EXPECT_FALSE(MpvPlayer::preloadInSpareCore(TestMedia::instance().path(Clip::SparkMp3)));
}

TEST(MpvPlayerLifetime, DestroysWhilePlaying)
{
    // Each turn destroys its player at the closing brace, soon after 0.1 s of a 3 s clip, so
    // playback is still under way; the next turn must then start afresh in the same process.
    for (int i = 0; i < 3; ++i) {
        MpvPlayer player(MpvPlayer::Video::None);
        player.setProperty("ao", QStringLiteral("null"));
        player.loadFile(TestMedia::instance().path(Clip::H264Aac));
        ASSERT_TRUE(waitUntil([&] { return player.timePos() > 0.1; }));
    }
}

} // namespace
