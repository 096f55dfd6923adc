// The FLV engine's control with its picture, under the offscreen platform (the software renderer).
#include "FlashPlayerControl.h"

#include "ColourCount.h"
#include "FlvBridgeCodec.h"
#include "FlvMovie.h"
#include "MpvPlayer.h"
#include "PlaybackMedia.h"
#include "VideoView.h"

#include <gtest/gtest.h>
#include <memory>
#include <QSet>
#include <QTest>
#include <QWidget>

using namespace tavimo;
using namespace tavimo::test;

namespace {

// The window the control sits in; counts the mouse presses that reach it.
class HostWindow final : public QWidget
{
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

class FlashPlayerControlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_window.resize(640, 480);
        m_control = new FlashPlayerControl(&m_window);
        m_control->setGeometry(10, 10, 400, 100);
        m_control->player().setProperty("ao", QStringLiteral("null"));
        QObject::connect(m_control, &FlashPlayerControl::FSCommand, m_control,
                         [this](const QString& command, const QString& args) {
                             if (command == QLatin1String("netstream.onstatus.code"))
                                 m_codes.append(args);
                         });
        m_window.show();
    }

    QString call(const QString& name, const QString& argument)
    {
        return FlvBridgeCodec::ParseInvokeReply(
            m_control->CallFunction(FlvBridgeCodec::invokeRequest(name, argument)));
    }

    HostWindow m_window;
    FlashPlayerControl* m_control = nullptr;
    QStringList m_codes;
};

TEST_F(FlashPlayerControlTest, PlaysAnFlvStretchedToTheControl)
{
    // Nothing of libmpv exists until there is something to play: no core, no view.
    EXPECT_FALSE(m_control->player().isStarted());
    EXPECT_EQ(m_control->view(), nullptr);
    // The background chosen before the view existed is the view's too.
    m_control->setBackgroundColor(QColor(0x20, 0x40, 0x60));
    ASSERT_TRUE(m_control->player().isValid());
    ASSERT_NE(m_control->view(), nullptr);
    EXPECT_EQ(m_control->view()->geometry(), m_control->rect());
    m_control->setBackgroundColor(QColor(0x20, 0x40, 0x60));

    m_control->LoadMovie();
    call(QStringLiteral("netstream_setbuffertime"), QStringLiteral("5"));
    call(QStringLiteral("netstream_play"), TestMedia::instance().path(Clip::SparkMp3));
    call(QStringLiteral("video_smoothing"), QStringLiteral("1"));
    ASSERT_TRUE(waitUntil([&] { return m_codes.contains(QLatin1String("NetStream.Play.Start")); }));
    ASSERT_TRUE(waitUntil([&] { return !m_control->view()->lastFrame().isNull(); }));
    call(QStringLiteral("netstream_pause"), QStringLiteral("1"));
    ASSERT_TRUE(waitUntil([&] { return m_control->player().paused(); }));
    spin(200);

    const QImage frame = m_control->view()->lastFrame();
    EXPECT_EQ(frame.size(), QSize(400, 100));
    EXPECT_GT(distinctColours(frame), 8);
    // Stretched: the picture reaches every edge, no band of the background colour remains.
    for (const QPoint point : {QPoint(1, 50), QPoint(398, 50), QPoint(200, 1), QPoint(200, 98)})
        EXPECT_NE(frame.pixel(point), qRgb(0x20, 0x40, 0x60)) << point.x() << "," << point.y();

    // A new size is followed at once.
    m_control->resize(300, 300);
    EXPECT_EQ(m_control->view()->geometry(), QRect(0, 0, 300, 300));
    ASSERT_TRUE(waitUntil([&] { return m_control->view()->lastFrame().size() == QSize(300, 300); }));
}

TEST_F(FlashPlayerControlTest, ShowsTheBackgroundColourWithoutAStream)
{
    m_control->setBackgroundColor(QColor(0x11, 0x22, 0x33));
    EXPECT_EQ(m_control->palette().color(QPalette::Window), QColor(0x11, 0x22, 0x33));
    const QImage shown = m_control->grab().toImage();
    EXPECT_EQ(shown.pixel(200, 50), qRgb(0x11, 0x22, 0x33));
}

TEST_F(FlashPlayerControlTest, VolumeAndSoundReachThePlayer)
{
    QVariantMap values;
    QObject::connect(&m_control->player(), &MpvPlayer::propertyChanged, m_control,
                     [&](MpvProperty property, const QVariant& value) {
                         values.insert(QString::fromLatin1(mpvPropertyName(property)), value);
                     });
    // Set before the player's core starts: kept, and applied when it does.
    m_control->setGlobalVolume(30);
    m_control->setGlobalSound(false);
    ASSERT_FALSE(m_control->player().isStarted());
    ASSERT_TRUE(m_control->player().isValid());
    EXPECT_TRUE(waitUntil([&] { return values.value(QStringLiteral("volume")).toDouble() == 30.0; }));
    EXPECT_TRUE(waitUntil([&] { return values.value(QStringLiteral("mute")).toBool(); }));
    m_control->setGlobalSound(true);
    EXPECT_TRUE(waitUntil([&] { return !values.value(QStringLiteral("mute")).toBool(); }));
}

TEST_F(FlashPlayerControlTest, MouseEventsOverThePictureReachTheWindow)
{
    ASSERT_TRUE(m_control->player().isValid());
    ASSERT_NE(m_control->view(), nullptr);
    QTest::mouseClick(m_control->view(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(m_window.presses, 1);
    EXPECT_FALSE(m_control->view()->hasFocus());
}

TEST(FlashPlayerControlHeadless, AnswersWithoutAPicture)
{
    FlashPlayerControl control(nullptr, true);
    EXPECT_EQ(control.view(), nullptr);
    control.player().setProperty("ao", QStringLiteral("null"));
    QStringList codes;
    QObject::connect(&control, &FlashPlayerControl::FSCommand, &control,
                     [&](const QString& command, const QString& args) {
                         if (command == QLatin1String("netstream.onstatus.code"))
                             codes.append(args);
                     });
    control.LoadMovie();
    EXPECT_EQ(control.CallFunction(FlvBridgeCodec::invokeRequest(QStringLiteral("netstream_time"))),
              QStringLiteral("<string>0</string>"));
    control.CallFunction(FlvBridgeCodec::invokeRequest(QStringLiteral("netstream_play"),
                                                       TestMedia::instance().path(Clip::H264Aac)));
    ASSERT_TRUE(waitUntil([&] { return codes.contains(QLatin1String("NetStream.Play.Start")); }));
    ASSERT_TRUE(waitUntil([&] {
        return FlvBridgeCodec::ParseInvokeReply(
                   control.CallFunction(FlvBridgeCodec::invokeRequest(QStringLiteral("netstream_time"))))
                   .toDouble() > 0.2;
    }));
}

} // namespace
