// Under a real X server (Xvfb): an FLV shows real pixels in the main window's video area, and the
// seek bar's preview keeps a real pointer.
#include "ColourCount.h"
#include "FlashPlayerControl.h"
#include "PlaybackMedia.h"
#include "ShellFixture.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSet>
#include <QWindow>

using namespace tavimo;
using tavimo::test::Clip;
using tavimo::test::TestMedia;
using tavimo::test::waitUntil;

namespace {

class SmokeTest : public ShellFixture
{
protected:
    // The main window with real engines that show pictures, shown and exposed on the X server.
    void showRealWindow()
    {
        start();
        finish();
        data = std::make_unique<DataModuleMaster>(appDir(), answers, QByteArray(Password));
        data->DataModuleCreate();
        FormMaster::Context context;
        context.dataModule = data.get();
        context.programPath = QStringLiteral("/opt/tavimo/tavimo");
        form = std::make_unique<FormMaster>(context);
        form->show();
        ASSERT_TRUE(waitUntil([&] { return form->windowHandle() && form->windowHandle()->isExposed(); }));
    }
};

// The number of distinct colours in the middle of the FLV view, taken from the screen itself.
int coloursOnScreen(QWidget* view)
{
    const QRect r(view->mapToGlobal(QPoint(0, 0)), view->size());
    const QImage shot =
        QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
    const QRect middle(shot.width() / 4, shot.height() / 4, shot.width() / 2, shot.height() / 2);
    return tavimo::test::distinctColours(shot.copy(middle), 0xF0F0F0);
}

TEST_F(SmokeTest, FlvPicturesReachTheScreen)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    ASSERT_NO_FATAL_FAILURE(showRealWindow());

    form->OpenMedia(TestMedia::instance().path(Clip::SparkMp3), false);
    ASSERT_TRUE(waitUntil([&] { return form->GetPlaybackPosition() > 0.8; }, 30000));
    // The test picture's colour bars: many colours, not a blank view.
    EXPECT_TRUE(waitUntil([&] { return coloursOnScreen(form->flashControl()) >= 6; }, 10000))
        << coloursOnScreen(form->flashControl()) << " colours";

    // The picture survives the mode changes: the video surfaces are never re-created.
    const WId native = form->winId();
    const struct
    {
        const char* name;
        const char* action;
    } toggles[] = {
        {"full screen entered", "ActionFullScreen"},
        {"full screen left", "ActionFullScreen"},
        {"always on top on", "ActionAlwaysOnTopONOFF"},
        {"always on top off", "ActionAlwaysOnTopONOFF"},
    };
    for (const auto& toggle : toggles) {
        SCOPED_TRACE(toggle.name);
        form->action(QLatin1String(toggle.action))->trigger();
        EXPECT_TRUE(waitUntil([&] { return coloursOnScreen(form->flashControl()) >= 6; }, 10000))
            << coloursOnScreen(form->flashControl()) << " colours";
        EXPECT_EQ(form->winId(), native);
        if (form->InFullScreen()) {
            EXPECT_TRUE(waitUntil([&] { return form->geometry() == form->screen()->geometry(); }, 5000));
            EXPECT_EQ(form->findChild<QWidget*>(QStringLiteral("spSkinPanelPlayer"))->height(),
                      form->screen()->geometry().height());
        }
    }
    finish();
}

// The seek bar's preview under a real pointer: the first picture of a run makes the preview grow,
// and the preview must not take the pointer from the bar (the bar would lose it and hide the
// preview until the pointer moved again).
TEST_F(SmokeTest, TheFirstSeekPreviewKeepsItsPictureWhileThePointerRests)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    ASSERT_NO_FATAL_FAILURE(showRealWindow());
    form->OpenMedia(TestMedia::instance().path(Clip::Long), false);
    auto* bar = form->findChild<QWidget*>(QStringLiteral("spSkinScrollBarSeek"));
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(waitUntil([&] { return form->session().duration() > 5; }, 30000));
    // The pointer comes to rest over the bar, as a hand would move it there.
    const QPoint target = bar->mapToGlobal(QPoint(bar->width() / 2, bar->height() / 2));
    for (int step = 8; step >= 0; --step) {
        QCursor::setPos(target + QPoint(step * 4, 0));
        tavimo::test::spin(20);
    }
    QWidget* preview = form->seekPreview();
    auto* picture = preview->findChild<QLabel*>(QStringLiteral("LabelSeekPreviewPicture"));
    ASSERT_TRUE(waitUntil([&] { return preview->isVisible() && !picture->pixmap().isNull(); }, 10000));
    tavimo::test::spin(1500);
    EXPECT_TRUE(preview->isVisible());
    EXPECT_FALSE(picture->pixmap().isNull());
    // Leaving the bar still hides it.
    QCursor::setPos(form->mapToGlobal(QPoint(form->width() / 2, 20)));
    EXPECT_TRUE(waitUntil([&] { return !preview->isVisible(); }, 5000));
    finish();
}

} // namespace
