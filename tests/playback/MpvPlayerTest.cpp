// The libmpv player without pictures or sound, on real clips.
#include "MpvPlayer.h"

#include "PlaybackMedia.h"

#include <gtest/gtest.h>
#include <mpv/client.h>
#include <QFileInfo>
#include <QSignalSpy>

using namespace tavimo;
using namespace tavimo::test;

namespace {

struct EndEvent
{
    tavimo::MpvPlayer::EndReason reason;
    int error;
};

class MpvPlayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_player.isValid());
        m_player.setProperty("ao", QStringLiteral("null"));
        connect();
    }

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
    EXPECT_NEAR(m_player.duration(), 3.0, 0.2);
    EXPECT_EQ(m_player.videoSize(), QSize(320, 240));
    EXPECT_FALSE(m_player.idleActive());

    ASSERT_TRUE(waitUntil([&] { return m_player.eofReached(); }));
    EXPECT_TRUE(m_ends.isEmpty()) << "the finished file stays open";
    m_player.seek(0);
    m_player.setPaused(false);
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
    const int before = restarts.count();
    m_player.seek(2.0);
    ASSERT_TRUE(waitUntil([&] { return restarts.count() > before; }));
    EXPECT_NEAR(m_player.timePos(), 2.0, 0.1);
    spin(200);
    const double held = m_player.timePos();
    spin(300);
    EXPECT_EQ(m_player.timePos(), held) << "paused";

    m_player.stop();
    ASSERT_TRUE(waitUntil([&] { return m_player.idleActive(); }));
    EXPECT_EQ(m_player.timePos(), 0.0);
    EXPECT_EQ(m_player.duration(), 0.0);
    EXPECT_TRUE(m_player.videoSize().isEmpty());
    EXPECT_TRUE(m_ends.isEmpty() || m_ends.last().reason == MpvPlayer::EndReason::Stopped);
}

TEST_F(MpvPlayerTest, ReportsSourcesThatCannotBeOpened)
{
    const struct
    {
        QString source;
        int error;
    } cases[] = {
        {TestMedia::instance().missingPath(), MPV_ERROR_LOADING_FAILED},
        {TestMedia::instance().path(Clip::Corrupt), MPV_ERROR_UNKNOWN_FORMAT},
    };
    for (const auto& c : cases) {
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
    for (const EndEvent& end : m_ends)
        EXPECT_NE(end.reason, MpvPlayer::EndReason::Error);
}

TEST_F(MpvPlayerTest, ReportsPropertyChangesAsVariants)
{
    QVariantMap lastValues;
    QObject::connect(&m_player, &MpvPlayer::propertyChanged, &m_player,
                     [&](const QByteArray& name, const QVariant& value) {
                         lastValues.insert(QString::fromLatin1(name), value);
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

TEST(MpvPlayerLifetime, DestroysWhilePlaying)
{
    for (int i = 0; i < 3; ++i) {
        MpvPlayer player(MpvPlayer::Video::None);
        player.setProperty("ao", QStringLiteral("null"));
        player.loadFile(TestMedia::instance().path(Clip::H264Aac));
        ASSERT_TRUE(waitUntil([&] { return player.timePos() > 0.1; }));
    }
}

} // namespace
