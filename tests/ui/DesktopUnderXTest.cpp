// Under a real X server and window manager (Xvfb and openbox): a subtitle file of the video's name
// shows over the picture (and is saved as a picture for people to look at), and a second start of
// the program with a file brings the running player's window to the front.
#include "InstanceChannel.h"
#include "MediaPlayerControl.h"
#include "PlaybackMedia.h"
#include "ShellFixture.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>

using namespace tavimo;
using namespace tavimo::test;

namespace {

// A plain blue picture, 8 s, and a subtitle file of its name beside it.
QString filmWithSubtitles(const QString& folder)
{
    const QString film = folder + QStringLiteral("/blue.mkv");
    if (!runFfmpeg({"-f", "lavfi", "-i", "color=c=blue:size=320x240:rate=25:duration=8", "-c:v", "libx264",
                    "-pix_fmt", "yuv420p", film}))
        return {};
    if (!writeSrt(folder + QStringLiteral("/blue.srt"), QStringLiteral("SUBTITLE OVER THE PICTURE"), 20))
        return {};
    return film;
}

QImage onScreen(QWidget* widget)
{
    const QRect r(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
}

// Pixels of the lower half that are near white: the subtitle's letters (the picture is blue).
int whitePixelsBelow(const QImage& shot)
{
    int count = 0;
    for (int y = shot.height() / 2; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb p = shot.pixel(x, y);
            count += qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200;
        }
    }
    return count;
}

class DesktopUnderXTest : public ShellFixture
{
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        ASSERT_TRUE(m_runtime.isValid() && m_media.isValid());
        // The socket's folder, for this test and the program it starts.
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
        start();
        finish(); // the first run is over
    }

    void showRealWindow(const QString& socket = {})
    {
        picturedEngines = true;
        instanceSocket = socket;
        start();
        form->show();
        ASSERT_TRUE(waitUntil([&] { return form->windowHandle() && form->windowHandle()->isExposed(); }));
    }

    QTemporaryDir m_runtime;
    QTemporaryDir m_media;
};

} // namespace

TEST_F(DesktopUnderXTest, TheSubtitleFileOfTheVideosNameShowsOverThePicture)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    const QString film = filmWithSubtitles(m_media.path());
    ASSERT_FALSE(film.isEmpty());
    ASSERT_NO_FATAL_FAILURE(showRealWindow());
    form->OpenMedia(film, false);
    QWidget* view = form->mediaPlayer();
    ASSERT_TRUE(waitUntil([&] { return form->GetPlaybackPosition() > 0.5; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return whitePixelsBelow(onScreen(view)) > 100; }, 10000))
        << whitePixelsBelow(onScreen(view)) << " white pixels";
    const QString folder = QStringLiteral(TAVIMO_DESKTOP_SHOTS_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    form->grab().save(folder + QStringLiteral("/subtitle-over-picture.png"));

    // Turned off from its menu, the letters are gone and the blue stays.
    QAction* off = form->popupMenu()->findChild<QAction*>(QStringLiteral("MenuItemSubtitlesOff"));
    ASSERT_NE(off, nullptr);
    off->trigger();
    EXPECT_TRUE(waitUntil([&] { return whitePixelsBelow(onScreen(view)) == 0; }, 10000))
        << whitePixelsBelow(onScreen(view)) << " white pixels";
    const QImage shot = onScreen(view);
    const QRgb middle = shot.pixel(shot.width() / 2, shot.height() / 4);
    EXPECT_GT(qBlue(middle), 150);
    EXPECT_LT(qRed(middle), 80);
    finish();
}

// The user works in another window; a file opened from the file manager (a second start of the
// program) plays in the running player, whose window comes to the front.
TEST_F(DesktopUnderXTest, ASecondStartBringsTheRunningPlayerToTheFront)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    const QString film = filmWithSubtitles(m_media.path());
    ASSERT_FALSE(film.isEmpty());
    const QString socket = instanceSocketPath(appDir());
    ASSERT_NO_FATAL_FAILURE(showRealWindow(socket));
    ASSERT_TRUE(form->listensForOtherStarts());

    QWidget other;
    other.setWindowTitle(QStringLiteral("Another program"));
    other.resize(500, 400);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &other; }, 10000));

    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TAVIMO_HOME"), dir());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    second.setProcessEnvironment(environment);
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(QStringLiteral(TAVIMO_PROGRAM), {film});
    // The event loop runs meanwhile: the window takes the file while the second start waits.
    ASSERT_TRUE(waitUntil([&] { return second.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return form->session().source() == film; }, 10000));
    EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == form.get(); }, 10000))
        << "the player's window is not the active one";
    finish();
}
