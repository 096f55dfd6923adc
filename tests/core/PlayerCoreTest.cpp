// The player core without any widget: real media made by ffmpeg, the real libmpv with null
// outputs. What follows the end of a medium for both engines, a playlist played through to its
// end (with repeat on and off, and an entry that is gone), the open rule, the command line's
// sources, and the transport's state after the seek bar's pause and resume.
#include "PlayerCore.h"

#include "NoticeText.h"

#include "PlaybackMedia.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QSignalSpy>
#include <QUrl>

using namespace tavimo;
using namespace tavimo::test;
using State = PlaybackSession::State;

namespace {

// Both inputs are generated by ffmpeg itself, a 25 fps test picture and a tone, each lasting
// `seconds`. An empty string means ffmpeg did not start, took over a minute or failed; SetUp turns
// that into a failed assertion.
QString makeClip(const QString& path, int seconds, const char* videoCodec, const char* audioCodec)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "lavfi", "-i",
                  QStringLiteral("testsrc=size=160x120:rate=25:duration=%1").arg(seconds), "-f", "lavfi",
                  "-i", QStringLiteral("sine=duration=%1").arg(seconds), "-c:v", videoCodec, "-c:a",
                  audioCodec, "-shortest", path});
    // The exit code is read only after the process has finished. The condition covers both checks,
    // so the path is returned only when both hold.
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0 ? path : QString();
}

// gtest builds a new fixture for each test, so playlist, session and clips are not shared between
// tests. Member order matters: m_opening points into m_core and must follow it, and m_dir comes
// first so that its folder is deleted only after the core is gone.
class PlayerCoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can rely on the
        // folder and both clips.
        ASSERT_TRUE(m_dir.isValid());
        // The .flv is expected in the FLV engine and the .avi in the media engine, so these two
        // clips exercise both.
        m_flv = makeClip(m_dir.filePath(QStringLiteral("one.flv")), 2, "flv1", "libmp3lame");
        m_avi = makeClip(m_dir.filePath(QStringLiteral("two.avi")), 2, "mpeg4", "libmp3lame");
        ASSERT_FALSE(m_flv.isEmpty());
        ASSERT_FALSE(m_avi.isEmpty());
        // The playlist's order is tested on its own: here entries follow one another.
        PlaylistOptions options;
        // This is the playlist's repeat, a different switch from session().setRepeat(), which
        // concerns a single medium.
        options.repeat = false;
        m_core.playlist().setOptions(options);
    }

    PlaybackSession& session() { return m_core.session(); }
    // Every source the core handed to an engine, in order.
    QStringList openedSources() const
    {
        QStringList sources;
        // The source is the second argument of the opening signal, hence index 1.
        for (const QList<QVariant>& call : m_opening)
            sources.append(call.at(1).toString());
        return sources;
    }
    // Looks at the present state only. A state that is passed through quickly can be missed this
    // way, which is why waitForEnd() searches recorded changes instead.
    bool waitForState(State state, int timeoutMs = 30000)
    {
        return waitUntil([&] { return session().state() == state; }, timeoutMs);
    }
    // Waits until the medium now playing has ended (the state passed through Ended).
    bool waitForEnd(QSignalSpy& states)
    {
        // The caller's spy must exist before the end comes and must hold no Ended from an earlier
        // run, or the wait would succeed at once. The tests therefore make a new spy for each
        // round.
        return waitUntil(
            [&] {
                for (const QList<QVariant>& change : states) {
                    if (change.first().value<State>() == State::Ended)
                        return true;
                }
                return false;
            },
            30000);
    }

    QTemporaryDir m_dir;
    QString m_flv;
    QString m_avi;
    PlayerCore m_core{PlayerCore::Options{}};
    // Connected while the fixture is built, so it also records the first opening. Tests clear it
    // when they want only what comes after a certain point.
    QSignalSpy m_opening{&m_core.session(), &PlaybackSession::opening};
};

// Each row plays one clip to its end and checks what follows. Being in the playlist outranks the
// medium's repeat: the first row has both and still expects the next entry. Outside the playlist,
// repeat alone decides between playing again and stopping.
TEST_F(PlayerCoreTest, TheEndOfAMediumFollowsOneRuleForBothEngines)
{
    // The outcomes are told apart by the opening signal, the state and the position. Only
    // NextEntry opens another source; PlaysAgain and Stops open none and differ in whether the
    // position moves on or returns to the start.
    enum class Expect
    {
        NextEntry,
        PlaysAgain,
        Stops,
    };
    const struct
    {
        EngineKind engine;
        bool fromPlaylist;
        bool repeat;
        Expect expect;
    } cases[] = {
        {EngineKind::Flv, true, true, Expect::NextEntry},
        {EngineKind::Flv, false, true, Expect::PlaysAgain},
        {EngineKind::Flv, false, false, Expect::Stops},
        {EngineKind::Media, true, false, Expect::NextEntry},
        {EngineKind::Media, false, true, Expect::PlaysAgain},
        {EngineKind::Media, false, false, Expect::Stops},
    };
    for (const auto& c : cases) {
        const std::string name = (c.engine == EngineKind::Flv ? "flv" : "media") +
                                 std::string(c.fromPlaylist ? " listed" : "") + (c.repeat ? " repeat" : "");
        // The other clip belongs to the other engine, so a row that expects the next entry also
        // tests the change of engine.
        const QString source = c.engine == EngineKind::Flv ? m_flv : m_avi;
        const QString other = c.engine == EngineKind::Flv ? m_avi : m_flv;
        // Without clearing, the entries of earlier rows would stay in front, and the indexes 0 for
        // source and 1 for other would no longer hold.
        m_core.playlist().model().clear();
        m_core.playlist().model().addFiles({source, other});
        session().setRepeat(c.repeat);
        QSignalSpy states(&session(), &PlaybackSession::stateChanged);
        if (c.fromPlaylist)
            m_core.playlist().PlayItem(0);
        else
            m_core.openMedia(source, false);
        EXPECT_EQ(session().engineKind(), c.engine) << name;
        EXPECT_EQ(session().fromPlaylist(), c.fromPlaylist) << name;
        ASSERT_TRUE(waitForState(State::Playing)) << name;
        // Drops the opening of the clip itself, so whatever the spy holds later was caused by its
        // end.
        m_opening.clear();
        ASSERT_TRUE(waitForEnd(states)) << name;
        switch (c.expect) {
        case Expect::NextEntry:
            EXPECT_EQ(openedSources(), QStringList{other}) << name;
            EXPECT_EQ(m_core.playlist().model().PlayingIndex(), 1) << name;
            EXPECT_TRUE(session().showsPlaying()) << name;
            EXPECT_TRUE(waitForState(State::Playing)) << name;
            break;
        case Expect::PlaysAgain:
            EXPECT_TRUE(openedSources().isEmpty()) << name;
            EXPECT_TRUE(session().showsPlaying()) << name;
            // The clip lasts 2 seconds, so a position between 0.2 and 1.5 after the end means that
            // it started over and is moving; one stuck at the end would stay near 2.
            EXPECT_TRUE(waitUntil([&] { return session().position() > 0.2 && session().position() < 1.5; }))
                << name;
            EXPECT_EQ(session().state(), State::Playing) << name;
            break;
        case Expect::Stops:
            EXPECT_TRUE(openedSources().isEmpty()) << name;
            EXPECT_FALSE(session().showsPlaying()) << name;
            EXPECT_EQ(session().state(), State::Stopped) << name;
            // The position is waited for rather than read once, as it may reach the start a little
            // after the state says Stopped.
            EXPECT_TRUE(waitUntil([&] { return session().position() < 0.1; })) << name;
            break;
        }
    }
}

TEST_F(PlayerCoreTest, APlaylistPlaysThroughToItsEndAndStopsAtAnEntryThatIsGone)
{
    const QString gone = m_dir.filePath(QStringLiteral("gone.flv"));
    {
        // The inner scope closes the file before it is removed below; some systems refuse to
        // delete an open file.
        QFile file(gone);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    PlaylistModel& model = m_core.playlist().model();
    ASSERT_EQ(model.addFiles({m_flv, m_avi, gone}), 3);
    // Removed only after the list has taken it, so the entry is stale by the time its turn comes.
    ASSERT_TRUE(QFile::remove(gone));
    session().setRepeat(true); // the medium's repeat: the playlist's own option decides here

    QSignalSpy states(&session(), &PlaybackSession::stateChanged);
    m_core.playlist().PlayItem(0);
    ASSERT_TRUE(waitForState(State::Playing));
    EXPECT_EQ(session().engineKind(), EngineKind::Flv);
    // Waits for the engine to change, because the state may still be the first clip's Playing and
    // would prove nothing about the second.
    ASSERT_TRUE(waitUntil([&] { return session().engineKind() == EngineKind::Media; }, 30000));
    EXPECT_EQ(model.PlayingIndex(), 1);
    ASSERT_TRUE(waitForState(State::Playing));
    // The third entry is gone: it is marked, said to be missing, and nothing follows it.
    ASSERT_TRUE(waitUntil([&] { return model.PlayingIndex() == 2; }, 30000));
    EXPECT_EQ(noticeText(session().notice()), QStringLiteral("File not found: gone.flv"));
    EXPECT_EQ(session().state(), State::Stopped);
    EXPECT_FALSE(session().showsPlaying());
    // The missing file is absent here: it was refused before any engine was asked to open it.
    EXPECT_EQ(openedSources(), (QStringList{m_flv, m_avi}));
}

TEST_F(PlayerCoreTest, ThePlaylistStopsAfterItsLastEntryUnlessItRepeats)
{
    PlaylistModel& model = m_core.playlist().model();
    model.addFiles({m_avi, m_flv});
    // Both rounds start at index 1, the last entry, so the end of a single clip is enough to show
    // what the option does.
    for (const bool repeat : {false, true}) {
        SCOPED_TRACE(repeat ? "repeat" : "no repeat");
        // Changes a copy of the current options, so that the others keep their values.
        PlaylistOptions options = m_core.playlist().options();
        options.repeat = repeat;
        m_core.playlist().setOptions(options);
        // Cleared before PlayItem(), so the list includes the starting clip: flv alone without
        // repeat, flv then avi with it.
        m_opening.clear();
        m_core.playlist().PlayItem(1);
        ASSERT_TRUE(waitForState(State::Playing));
        QSignalSpy states(&session(), &PlaybackSession::stateChanged);
        ASSERT_TRUE(waitForEnd(states));
        if (repeat) {
            // From the last entry back to the first.
            EXPECT_EQ(model.PlayingIndex(), 0);
            EXPECT_EQ(openedSources(), (QStringList{m_flv, m_avi}));
            EXPECT_TRUE(waitForState(State::Playing));
        } else {
            // An index of -1 means that no entry is marked as playing any more.
            EXPECT_EQ(model.PlayingIndex(), -1);
            EXPECT_EQ(openedSources(), QStringList{m_flv});
            EXPECT_EQ(session().state(), State::Stopped);
            EXPECT_FALSE(session().showsPlaying());
        }
    }
}

TEST_F(PlayerCoreTest, TheOpenRuleChoosesTheEngineOrSaysWhyNot)
{
    // The file exists, though empty, so its refusal concerns its type and not its absence.
    const QString text = m_dir.filePath(QStringLiteral("notes.txt"));
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Row order matters. The missing .flv expects the media engine, which the AVI row before it
    // has left active, and not the FLV engine its name would suggest.
    const struct
    {
        QString source;
        OpenOutcome outcome;
        EngineKind engine;
        QString notice;
    } cases[] = {
        {m_flv, OpenOutcome::Played, EngineKind::Flv, {}},
        {m_avi, OpenOutcome::Played, EngineKind::Media, {}},
        {m_dir.filePath(QStringLiteral("missing.flv")), OpenOutcome::Missing, EngineKind::Media,
         QStringLiteral("File not found: missing.flv")},
        {text, OpenOutcome::Unsupported, EngineKind::Media, QStringLiteral("Unsupported file type: notes.txt")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        EXPECT_EQ(m_core.openMedia(c.source, false), c.outcome);
        EXPECT_EQ(session().engineKind(), c.engine);
        EXPECT_EQ(noticeText(session().notice()), c.notice);
    }
    // Blank input and text that is no address give different outcomes, and neither changes the
    // active engine.
    EXPECT_EQ(m_core.openAddress(QStringLiteral("  ")), OpenOutcome::Nothing);
    EXPECT_EQ(m_core.openAddress(QStringLiteral("not an address")), OpenOutcome::NotAnAddress);
    EXPECT_EQ(session().engineKind(), EngineKind::Media);

    // Where the FLV engine cannot run, FLV files go to the media engine.
    PlayerCore::Options options;
    options.flvEngineUnavailable = [] { return true; };
    PlayerCore without(std::move(options));
    EXPECT_EQ(without.openMedia(m_flv, false), OpenOutcome::Played);
    EXPECT_EQ(without.session().engineKind(), EngineKind::Media);
    EXPECT_FALSE(without.session().flvLoaded());
}

TEST_F(PlayerCoreTest, SeveralSourcesBecomeAPlaylistWhoseFirstPlays)
{
    // One entry is already there: it stays, and the sources follow it.
    PlaylistModel& model = m_core.playlist().model();
    model.addFiles({m_avi});
    const QString address = QStringLiteral("http://127.0.0.1:9/clip.flv");
    // This file is never created. The list drops it but keeps the web address, and m_avi may
    // appear twice: one entry before, plus four sources, less the missing one, makes four.
    const QString missing = m_dir.filePath(QStringLiteral("missing.avi"));
    m_core.openSources({QUrl::fromLocalFile(m_flv).toString(), missing, address, m_avi});
    EXPECT_EQ(model.paths(), (QStringList{m_avi, m_flv, address, m_avi}));
    // Index 0 is the entry that was there before, so the first new source is at 1.
    EXPECT_EQ(model.PlayingIndex(), 1);
    EXPECT_EQ(session().source(), m_flv);
    EXPECT_TRUE(session().fromPlaylist());

    // One source plays alone: a web address in the FLV engine, a file:// address as its file.
    m_core.openSources({QUrl::fromLocalFile(m_avi).toString()});
    EXPECT_EQ(session().source(), m_avi);
    EXPECT_FALSE(session().fromPlaylist());
    // A single source leaves the list as it was, still with four entries.
    EXPECT_EQ(model.count(), 4);
}

TEST_F(PlayerCoreTest, TheStateSaysWhatHappensWhileTheButtonsShowWhatTheUserAsked)
{
    m_core.openMedia(m_avi, false);
    ASSERT_TRUE(waitForState(State::Playing));
    ASSERT_TRUE(session().setPlaying(false));
    EXPECT_EQ(session().state(), State::Paused);
    // The seek bar held and let go: playback goes on, the buttons still show Play.
    session().pause(true);
    // One second into a two-second clip leaves enough to play that the end does not interfere with
    // the checks below.
    session().seek(1);
    session().pause(false);
    EXPECT_EQ(session().state(), State::Playing);
    EXPECT_FALSE(session().showsPlaying());
    EXPECT_TRUE(session().runs());
    // Play/Pause by what happens pauses it.
    ASSERT_TRUE(session().setPlaying(!session().runs()));
    EXPECT_EQ(session().state(), State::Paused);
    EXPECT_FALSE(session().showsPlaying());
    const double at = session().position();
    // Had playback gone on, 300 ms would move the position by about 0.3 s, well past the tolerance
    // of 0.05.
    spin(300);
    EXPECT_NEAR(session().position(), at, 0.05);
}

TEST_F(PlayerCoreTest, TransportWaitsForAnFlvOnlyInTheFlvEngine)
{
    EXPECT_FALSE(m_core.flvMissing()); // nothing open: the media engine answers
    // Makes the FLV engine the active one with no file in it, the case in which flvMissing() is
    // true and setPlaying() refuses.
    session().activateEngine(EngineKind::Flv);
    EXPECT_TRUE(m_core.flvMissing());
    EXPECT_FALSE(session().setPlaying(true));
    m_core.openMedia(m_flv, false);
    EXPECT_FALSE(m_core.flvMissing());
}

} // namespace
