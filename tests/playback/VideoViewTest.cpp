// The video view under the offscreen platform (its software renderer), on real clips.
#include "VideoView.h"

#include "MpvPlayer.h"
#include "ColourCount.h"
#include "PlaybackMedia.h"

#include <gtest/gtest.h>
#include <memory>
#include <QWidget>

using namespace tavimo;
using namespace tavimo::test;

namespace {

// Sum of squared differences of horizontal neighbours: large for hard edges, smaller once they are
// blurred by a smoothing filter.
double edgeEnergy(const QImage& image)
{
    double energy = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 1; x < image.width(); ++x) {
            const QRgb a = image.pixel(x - 1, y);
            const QRgb b = image.pixel(x, y);
            const int dr = qRed(a) - qRed(b);
            const int dg = qGreen(a) - qGreen(b);
            const int db = qBlue(a) - qBlue(b);
            energy += dr * dr + dg * dg + db * db;
        }
    }
    return energy;
}

class VideoViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_player = std::make_unique<MpvPlayer>(MpvPlayer::Video::Render);
        ASSERT_TRUE(m_player->isValid());
        m_player->setProperty("ao", QStringLiteral("null"));
        m_window = std::make_unique<QWidget>();
        m_window->resize(400, 200);
        m_view = VideoView::create(*m_player, m_window.get());
        m_view->setGeometry(0, 0, 400, 200);
        m_window->show();
    }

    // Plays the clip and holds it at its first second with the picture shown.
    void playPaused()
    {
        m_player->loadFile(TestMedia::instance().path(Clip::SparkMp3));
        ASSERT_TRUE(waitUntil([&] { return m_player->timePos() > 0.2; }));
        m_player->setPaused(true);
        m_player->seek(1.0);
        ASSERT_TRUE(waitUntil([&] { return m_player->paused() && !m_view->lastFrame().isNull(); }));
        spin(300);
    }

    std::unique_ptr<MpvPlayer> m_player;
    std::unique_ptr<QWidget> m_window;
    VideoView* m_view = nullptr;
};

TEST_F(VideoViewTest, ShowsNothingBeforeAFileAndColourBarsWhilePlaying)
{
    EXPECT_TRUE(m_view->lastFrame().isNull());
    EXPECT_EQ(m_view->focusPolicy(), Qt::NoFocus);
    playPaused();
    const QImage frame = m_view->lastFrame();
    EXPECT_EQ(frame.size(), QSize(400, 200));
    EXPECT_GT(distinctColours(frame), 8);
}

TEST_F(VideoViewTest, StretchesOrKeepsTheAspectWithBandsInTheBackgroundColour)
{
    m_view->setBackgroundColor(QColor(0x12, 0x34, 0x56));
    m_view->setKeepAspect(false);
    playPaused();
    // 320 x 240 stretched to 400 x 200: the picture reaches the left edge.
    EXPECT_NE(m_view->lastFrame().pixel(2, 100), qRgb(0x12, 0x34, 0x56));

    m_view->setKeepAspect(true);
    m_view->update();
    // 4:3 inside 400 x 200: a picture of 266 x 200 centred, bands of 67 pixels at each side.
    ASSERT_TRUE(waitUntil([&] { return m_view->lastFrame().pixel(2, 100) == qRgb(0x12, 0x34, 0x56); }));
    EXPECT_EQ(m_view->lastFrame().pixel(397, 100), qRgb(0x12, 0x34, 0x56));
    EXPECT_NE(m_view->lastFrame().pixel(200, 100), qRgb(0x12, 0x34, 0x56));
}

TEST_F(VideoViewTest, SmoothingChangesTheScaledPicture)
{
    m_view->setKeepAspect(false);
    m_view->setSmoothing(true);
    playPaused();
    const QImage smooth = m_view->lastFrame();
    m_view->setSmoothing(false);
    ASSERT_TRUE(waitUntil([&] { return m_view->lastFrame() != smooth; }, 5000));
    const QImage sharp = m_view->lastFrame();
    EXPECT_GT(edgeEnergy(sharp), edgeEnergy(smooth) * 1.05);
}

TEST(VideoViewLoading, AFileLoadedBeforeTheViewExistsPlaysOnceItDoes)
{
    MpvPlayer player(MpvPlayer::Video::Render);
    player.setProperty("ao", QStringLiteral("null"));
    player.loadFile(TestMedia::instance().path(Clip::SparkMp3));
    spin(300);
    EXPECT_TRUE(player.idleActive()) << "no picture output yet: the load waits";
    QWidget window;
    window.resize(320, 240);
    VideoView* view = VideoView::create(player, &window);
    view->resize(320, 240);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return player.timePos() > 0.2; }));
    ASSERT_TRUE(waitUntil([&] { return !view->lastFrame().isNull(); }));
}

TEST_F(VideoViewTest, SurvivesEitherDestructionOrder)
{
    playPaused();
    m_player->setPaused(false);
    m_player.reset(); // the view keeps the core until it goes
    spin(100);
    m_window.reset();

    SetUp();
    playPaused();
    m_window.reset(); // the view goes first; the player plays on without pictures
    m_player->setPaused(false);
    spin(200);
    m_player.reset();
}

} // namespace
