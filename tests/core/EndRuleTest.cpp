// The session's and the core's rules over scripted engines: what follows the end of a medium, when
// it runs, and which news still counts after another open. No libmpv: each event is said by the
// test, exactly when it wants.
#include "PlayerCore.h"
#include "ScriptedEngine.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

using namespace tavimo;
using tavimo::test::ScriptedEngine;

namespace {

class EndRuleTest : public ::testing::Test
{
protected:
    EndRuleTest()
    {
        auto flv = std::make_unique<ScriptedEngine>(EngineKind::Flv);
        auto media = std::make_unique<ScriptedEngine>(EngineKind::Media);
        m_flv = flv.get();
        m_media = media.get();
        PlayerCore::Options options;
        options.flvEngine = std::move(flv);
        options.mediaEngine = std::move(media);
        m_core = std::make_unique<PlayerCore>(std::move(options));
        for (const char* name : {"a.flv", "b.flv", "c.mp4"}) {
            QFile file(m_dir.filePath(QLatin1String(name)));
            file.open(QIODevice::WriteOnly);
        }
    }
    QString path(const char* name) const { return m_dir.filePath(QLatin1String(name)); }
    PlaybackSession& session() { return m_core->session(); }
    static void deliver() { QCoreApplication::processEvents(); }

    QTemporaryDir m_dir;
    ScriptedEngine* m_flv = nullptr;
    ScriptedEngine* m_media = nullptr;
    std::unique_ptr<PlayerCore> m_core;
};

// Repeat, stop and the playlist's next entry, each chosen after the engine's event has returned:
// no open ever happens inside an engine's event, and the state says what happened.
TEST_F(EndRuleTest, TheEndRuleRunsAfterTheEnginesEventHasReturned)
{
    const struct
    {
        const char* name;
        bool repeat;
        bool playlist;
        const char* lastCommand; // of the FLV engine after the end
        PlaybackSession::State state;
    } cases[] = {
        {"repeat", true, false, "play", PlaybackSession::State::Playing},
        {"stop", false, false, "pause", PlaybackSession::State::Stopped},
        {"next entry", false, true, "open ", PlaybackSession::State::Opening},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session().setRepeat(c.repeat);
        if (c.playlist) {
            m_core->playlist().model().addFiles({path("a.flv"), path("b.flv")});
            m_core->playlist().PlayItem(m_core->playlist().model().count() - 2);
        } else {
            m_core->openMedia(path("a.flv"), false);
        }
        m_flv->say(EngineEvent::Started);
        m_flv->sayDuration(3);
        deliver();
        ASSERT_EQ(session().state(), PlaybackSession::State::Playing);
        m_flv->commands.clear();
        m_flv->say(EngineEvent::Ended);
        // Nothing yet: the engine's own delivery has not returned to the event loop.
        EXPECT_TRUE(m_flv->commands.isEmpty()) << m_flv->commands.join(u',').toStdString();
        deliver();
        ASSERT_FALSE(m_flv->commands.isEmpty());
        EXPECT_TRUE(m_flv->commands.last().startsWith(QLatin1String(c.lastCommand)))
            << m_flv->commands.join(u',').toStdString();
        EXPECT_EQ(session().state(), c.state);
        EXPECT_EQ(m_flv->opensInsideEvents + m_media->opensInsideEvents, 0);
    }
    EXPECT_TRUE(m_flv->commands.last().endsWith(QLatin1String("b.flv")));
}

// What an engine said of a medium that was replaced before the news arrived is dropped: a late
// end of the old file neither ends nor replays the new one.
TEST_F(EndRuleTest, NewsOfAReplacedMediumIsDropped)
{
    session().setRepeat(true);
    m_core->openMedia(path("a.flv"), false);
    m_flv->say(EngineEvent::Started);
    deliver();
    m_flv->say(EngineEvent::Ended);
    m_flv->say(EngineEvent::Failed, {NoticeKind::StreamNotFound, QStringLiteral("a.flv")});
    m_core->openMedia(path("c.mp4"), false);
    m_flv->commands.clear();
    deliver();
    EXPECT_EQ(session().engineKind(), EngineKind::Media);
    EXPECT_EQ(session().state(), PlaybackSession::State::Opening);
    EXPECT_TRUE(session().notice().isEmpty());
    EXPECT_TRUE(m_flv->commands.isEmpty()) << m_flv->commands.join(u',').toStdString();
}

// Every open carries what the session wants for it: an FLV file's five seconds, the speed chosen,
// the smoothing set, whatever the engine had before.
TEST_F(EndRuleTest, EveryOpenCarriesItsSettings)
{
    session().setSpeed(1.5);
    session().setVideoSmoothing(false);
    m_flv->setBufferPolicy({0.5, 1, 0}); // what a live stream had left behind
    m_core->openMedia(path("a.flv"), false);
    EXPECT_EQ(m_flv->lastRequest.source, path("a.flv"));
    EXPECT_EQ(m_flv->lastRequest.buffer, (BufferPolicy{PlaybackSession::FlvBufferTime, -1, -1}));
    EXPECT_DOUBLE_EQ(m_flv->lastRequest.speed, 1.5);
    EXPECT_FALSE(m_flv->lastRequest.smoothing);
    m_core->openMedia(path("c.mp4"), false);
    EXPECT_DOUBLE_EQ(m_media->lastRequest.speed, 1.5);
    EXPECT_EQ(m_media->lastRequest.buffer, BufferPolicy{});
}

} // namespace
