// Full screen, always on top, the mouse gestures of the video area, colours, hints and paste.
#include "FlashPlayerControl.h"
#include "ImageButton.h"
#include "MediaPlayerControl.h"
#include "ShellFixture.h"

#include <QAction>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWindow>

using namespace tavimo;

namespace {

// Drives the program's main window with made-up keys, mouse moves, clicks and wheel turns, then
// reads back its geometry, flags, cursor, colours and actions. Each test begins with a shown,
// active window at `normal`, in the second run of the program, and shares `form`, `data`, `clock`
// and `answers` with the fixture. Pointer input goes to the native window in that window's
// coordinates, which at() works out from a widget, so the program has to find the control under
// the point itself. Time comes from two sources: the grace after entering full screen follows the
// settable `clock`, while the hide timer runs in real time.
class WindowModesTest : public ShellFixture
{
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        start();
        finish(); // the first run is over: later starts ask nothing
        // Drops what the first run logged, so a test sees just the questions asked from the second
        // start on.
        answers.log.clear();
        start();
        form->show();
        QApplication::setActiveWindow(form.get());
        // A fatal failure here makes GoogleTest skip the test body but still run TearDown.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        // Set once the window is active, because the tests compare later geometry with exactly
        // this rectangle.
        form->setGeometry(normal);
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp stopped early, so there may be no window to finish.
        if (form)
            finish();
        // The clipboard belongs to the whole process, and without this a copied file or text would
        // carry over into the next test.
        QGuiApplication::clipboard()->clear();
        ShellFixture::TearDown();
    }

    // The whole screen, not the part left free by docks and task bars, since a full screen window
    // covers those too.
    QRect screenArea() const { return form->screen()->geometry(); }
    // Finds a button by the end of its object name: "Exit" looks up "PNGButtonExit". The result is
    // null for an unknown name, and the tests use it unchecked, so a misspelt key crashes instead
    // of failing an expectation.
    ImageButton* button(const char* key) const
    {
        return form->findChild<ImageButton*>(QStringLiteral("PNGButton") + QLatin1String(key));
    }
    QTimer* hideTimer() const { return form->findChild<QTimer*>(QStringLiteral("TimerHidePanelBottom")); }
    // Reads the flag from the native window and not from the widget, so it tells what the window
    // system was asked for. The handle exists only once the window has been created, which SetUp
    // ensures by showing it.
    bool topmost() const { return form->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint); }
    // Presses and releases a key, then waits up to three seconds for full screen geometry. On
    // leaving full screen the wait ends as soon as InFullScreen() is false, so the return to the
    // old geometry is not waited for. A timeout is ignored here and shows up in the caller's own
    // expectations.
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(form.get(), k, modifiers);
        // The platform reports the new geometry of a mode change a moment later.
        (void)QTest::qWaitFor([&] { return !form->InFullScreen() || form->geometry() == screenArea(); },
                              3000);
        QCoreApplication::processEvents();
    }
    QWindow* window() const { return form->windowHandle(); }
    // A point of `w` in the main window's native window.
    QPoint at(const QWidget* w, QPoint local = QPoint(5, 5)) const
    {
        // Going through global coordinates works for a widget at any depth. The point holds for
        // the current layout, so take it again after a change that moves the widget.
        return form->mapFromGlobal(w->mapToGlobal(local));
    }
    void move(QPoint pos)
    {
        QTest::mouseMove(window(), pos);
        QCoreApplication::processEvents();
    }
    // Sends one wheel event straight to the native window. An angle of 120 is one notch of a
    // common wheel, and the pixel distance is left empty, so the receiver has to work from the
    // angle.
    void wheel(QPoint pos, QPoint angle)
    {
        QWheelEvent event(QPointF(pos), QPointF(form->mapToGlobal(pos)), QPoint(), angle, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window(), &event);
    }
    // Moves the test clock without waiting. Real timers do not notice, which is why tests that
    // need the hide timer to fire call its handler themselves.
    void later(int ms) { clock = clock.addMSecs(ms); }

    // The video area's colour as the three parts of it hold it.
    QColor videoPanelColour() const
    {
        return form->findChild<QWidget*>(QStringLiteral("spSkinPanelPlayer"))
            ->palette()
            .color(QPalette::Window);
    }

    // Left, top, width and height all differ, so two values swapped on the way to the
    // configuration and back would be seen.
    const QRect normal{100, 120, 700, 500};
};

// Runs four ways in and out of full screen on the same window, so state left behind by one round
// shows up in the next.
TEST_F(WindowModesTest, FullScreenRoundTrips)
{
    const struct
    {
        const char* name;
        std::function<void()> enter;
        std::function<void()> leave;
    } ways[] = {
        {"F11 twice", [this] { key(Qt::Key_F11); }, [this] { key(Qt::Key_F11); }},
        {"F11 then Esc", [this] { key(Qt::Key_F11); }, [this] { key(Qt::Key_Escape); }},
        {"Alt+Enter both ways", [this] { key(Qt::Key_Return, Qt::AltModifier); },
         [this] { key(Qt::Key_Return, Qt::AltModifier); }},
        {"the button", [this] { QTest::mouseClick(button("FullScreen"), Qt::LeftButton); },
         [this] { QTest::mouseClick(button("FullScreen"), Qt::LeftButton); }},
    };
    int round = 0;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        ++round;
        // Puts the window back in place by hand, so a round that ended badly does not spoil the
        // start of the next.
        form->setGeometry(normal);
        key(Qt::Key_Escape); // nothing outside full screen
        ASSERT_FALSE(form->InFullScreen());
        ASSERT_EQ(form->geometry(), normal);

        way.enter();
        ASSERT_TRUE(form->InFullScreen());
        EXPECT_TRUE(form->isFullScreen());
        // The button does not go through key(), so the wait for the platform has to be repeated
        // here.
        EXPECT_TRUE(QTest::qWaitFor([&] { return form->geometry() == screenArea(); }, 3000));
        EXPECT_EQ(form->NormalBounds.toRect(), normal);
        // The test clock has not moved since the key or click, so the stored time must equal it
        // exactly. The grace before the panel may show is counted from this moment.
        EXPECT_EQ(form->FullScreenSince, clock);
        EXPECT_TRUE(form->controlPanel()->isHidden()) << "hidden at once";
        EXPECT_TRUE(form->cursorHidden());
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);
        EXPECT_FALSE(button("Exit")->isHidden());
        EXPECT_EQ(button("FullScreen")->toolTip(), QStringLiteral("Toggle Full Screen"));
        EXPECT_TRUE(topmost());
        EXPECT_EQ(videoPanelColour(), QColor(Qt::black));
        // Shown by a movement, the panel lies over the bottom of the screen, full width, with
        // the exit button at the right.
        later(2500);
        // The round number makes each point new, from 301 to 304, because a movement to the
        // position seen last is ignored and would not show the panel.
        move(QPoint(300 + round, 300));
        QCoreApplication::processEvents();
        EXPECT_FALSE(form->controlPanel()->isHidden());
        // On a screen 1080 pixels high the panel starts at row 997 and ends at the bottom edge.
        EXPECT_EQ(form->controlPanel()->geometry(),
                  QRect(0, screenArea().height() - 83, screenArea().width(), 83));
        const QWidget* right = form->findChild<QWidget*>(QStringLiteral("spSkinPanelBottomRight"));
        EXPECT_GT(right->width(), 175) << "the panel spans the screen";
        // The button keeps its distance from the right end of the panel: in a part 1000 pixels
        // wide its left edge is at 966.
        EXPECT_EQ(button("Exit")->pos(), QPoint(right->width() - 24 - 10, 17));
        EXPECT_TRUE(hideTimer()->isActive());
        // Calls the timer's handler instead of waiting five seconds. Leaving then begins with a
        // hidden panel, so finding it visible afterwards proves that leaving full screen shows it.
        form->TimerHidePanelBottomTimer();

        way.leave();
        EXPECT_FALSE(form->InFullScreen());
        EXPECT_FALSE(form->isFullScreen());
        EXPECT_TRUE(QTest::qWaitFor([&] { return form->geometry() == normal; }, 3000));
        EXPECT_FALSE(form->controlPanel()->isHidden());
        EXPECT_TRUE(button("Exit")->isHidden());
        EXPECT_FALSE(topmost());
        EXPECT_FALSE(hideTimer()->isActive());
        EXPECT_EQ(button("FullScreen")->toolTip(), QStringLiteral("Full Screen"));
        EXPECT_NE(videoPanelColour(), QColor(Qt::black));
        // Docked again: the panel takes its own space below the video.
        EXPECT_EQ(form->controlPanel()->geometry().bottom(), form->centralWidget()->height() - 1);
        // Video and panel must share the height without overlap: of 500 rows the video gets 0 to
        // 416 and the panel 417 to 499.
        EXPECT_EQ(form->findChild<QWidget*>(QStringLiteral("spSkinPanelPlayer"))->height(),
                  form->centralWidget()->height() - 83);
        // The cursor comes back with the next movement, not before.
        EXPECT_TRUE(form->cursorHidden());
        move(QPoint(40 + round, 40 + round));
        EXPECT_FALSE(form->cursorHidden());
        // Qt keeps override cursors on a stack, and null means it is empty. Hiding the cursor
        // twice but restoring it once would leave an entry here.
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
}

TEST_F(WindowModesTest, FullScreenFromLargeWindowsComesBackAsItWas)
{
    // A maximised window comes back restored; one as large as the screen one pixel smaller.
    form->showMaximized();
    QCoreApplication::processEvents();
    ASSERT_TRUE(form->isMaximized());
    key(Qt::Key_F11);
    // What is kept is the place the window had before it was maximised, not the maximised
    // geometry.
    EXPECT_EQ(form->NormalBounds.toRect(), normal);
    key(Qt::Key_F11);
    EXPECT_EQ(form->geometry(), normal);
    EXPECT_FALSE(form->isMaximized());

    form->setGeometry(screenArea());
    key(Qt::Key_F11);
    key(Qt::Key_F11);
    // Both sides shrink by one: from a 1920 by 1080 screen the window comes back as 1919 by 1079.
    EXPECT_EQ(form->size(), screenArea().size() - QSize(1, 1));
}

// Closes the program while the window covers the screen. Storing the current geometry would lose
// the normal bounds, so both they and the mode have to survive a restart.
TEST_F(WindowModesTest, ClosingInFullScreenStoresTheNormalBoundsAndReturnsToFullScreen)
{
    key(Qt::Key_F11);
    finish();
    const Configuration stored = storedConfiguration();
    // The defaults passed here and below differ from the expected values, so a key that was not
    // written fails its check instead of passing by chance.
    EXPECT_TRUE(stored.readBool("general", "isFullScreen", false));
    EXPECT_EQ(stored.readInteger("general", "self.top", 0), normal.top());
    EXPECT_EQ(stored.readInteger("general", "self.left", 0), normal.left());
    EXPECT_EQ(stored.readInteger("general", "self.width", 0), normal.width());
    EXPECT_EQ(stored.readInteger("general", "self.height", 0), normal.height());

    // The new window is not given `normal` by the test, so that rectangle can come only from the
    // stored configuration.
    start();
    form->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->InFullScreen());
    EXPECT_EQ(form->NormalBounds.toRect(), normal);
    // Leaving full screen puts the restored bounds to use, which shows they are more than a
    // remembered value.
    key(Qt::Key_F11);
    EXPECT_EQ(form->geometry(), normal);
}

TEST_F(WindowModesTest, PanelShowsOnMovementAfterTheGraceAndHidesFiveSecondsLater)
{
    // Taken before the mode changes and reused in full screen as a plain position in the window;
    // the offsets added below make the single movements differ.
    const QPoint video = at(form->flashControl());
    key(Qt::Key_F11);
    ASSERT_TRUE(form->controlPanel()->isHidden());

    // 1900 ms after entering, the movement is still ignored; the next step brings the clock to
    // 2100 ms, just past the limit.
    later(1900);
    move(video + QPoint(10, 10));
    EXPECT_TRUE(form->controlPanel()->isHidden()) << "within the 2-second grace";
    EXPECT_TRUE(form->cursorHidden());

    later(200);
    move(video + QPoint(20, 20));
    EXPECT_FALSE(form->controlPanel()->isHidden());
    EXPECT_FALSE(form->cursorHidden());
    ASSERT_TRUE(hideTimer()->isActive());
    EXPECT_EQ(hideTimer()->interval(), 5000);

    // More movement does not restart the count.
    const int remaining = hideTimer()->remainingTime();
    // The timer counts real time, so some has to pass before its remaining time can be smaller. A
    // restart would put it back to nearly 5000 and fail the comparison.
    QTest::qWait(30);
    move(video + QPoint(30, 30));
    EXPECT_TRUE(hideTimer()->isActive());
    EXPECT_LT(hideTimer()->remainingTime(), remaining);

    // A repeated position is ignored: the timer stays off after it fired.
    form->TimerHidePanelBottomTimer();
    EXPECT_TRUE(form->controlPanel()->isHidden());
    EXPECT_TRUE(form->cursorHidden());
    // The same point as the last movement before the panel was hidden. Such an event can arrive
    // without the mouse having moved, and it must not bring the panel back.
    move(video + QPoint(30, 30));
    EXPECT_TRUE(form->controlPanel()->isHidden());
    EXPECT_FALSE(hideTimer()->isActive());
    // The next real movement shows both again.
    move(video + QPoint(31, 30));
    EXPECT_FALSE(form->controlPanel()->isHidden());
    EXPECT_FALSE(form->cursorHidden());

    // A left click shows the panel without starting the count; the popup menu stops it.
    form->TimerHidePanelBottomTimer();
    // Pressed exactly where the last movement ended, so the click brings no movement with it that
    // could start the timer.
    QTest::mousePress(window(), Qt::LeftButton, {}, video + QPoint(31, 30));
    QTest::mouseRelease(window(), Qt::LeftButton, {}, video + QPoint(31, 30));
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->controlPanel()->isHidden());
    EXPECT_FALSE(hideTimer()->isActive());
    // The panel is already visible here, yet a real movement still starts the count.
    move(video + QPoint(50, 50));
    EXPECT_TRUE(hideTimer()->isActive());
    // Emitting the signal runs what is connected to it without opening a menu that the test would
    // then have to close.
    emit form->popupMenu()->aboutToShow();
    EXPECT_FALSE(hideTimer()->isActive());
}

TEST_F(WindowModesTest, AlwaysOnTopTogglesWithoutMovingTheWindow)
{
    QAction* item = form->findChild<QMenu*>(QStringLiteral("spSkinPopupMenu1"))
                        ->findChild<QAction*>(QStringLiteral("MenuItemAlwaysOnTop"));
    // Changing window flags through the widget can hide the window and create a new native one. An
    // unchanged id at the end shows that this did not happen.
    const WId native = form->winId();
    // Each round switches on with the keyboard and off with the button, and the second proves that
    // the first left nothing behind.
    for (int round = 0; round < 2; ++round) {
        key(Qt::Key_T, Qt::ControlModifier);
        EXPECT_TRUE(topmost());
        EXPECT_FALSE(button("AlwaysOnTopYES")->isHidden());
        EXPECT_TRUE(button("AlwaysOnTopNO")->isHidden());
        EXPECT_TRUE(item == nullptr || item->isChecked());
        QTest::mouseClick(button("AlwaysOnTopYES"), Qt::LeftButton);
        QCoreApplication::processEvents();
        EXPECT_FALSE(topmost());
        EXPECT_TRUE(button("AlwaysOnTopYES")->isHidden());
        EXPECT_FALSE(button("AlwaysOnTopNO")->isHidden());
        EXPECT_EQ(form->geometry(), normal);
    }
    EXPECT_EQ(form->winId(), native) << "the same native window all along";

    // On top is kept across full screen; off in full screen lasts until full screen is left.
    key(Qt::Key_T, Qt::ControlModifier);
    key(Qt::Key_F11);
    key(Qt::Key_T, Qt::ControlModifier);
    EXPECT_FALSE(topmost());
    // Full screen does not bring back a setting that was switched off inside it: the window was on
    // top before entering, and is no longer so after leaving.
    key(Qt::Key_F11);
    EXPECT_FALSE(topmost());
    // Switched on in the normal window, the setting has to survive the round trip. In
    // FullScreenRoundTrips it is off beforehand, and there leaving full screen ends the on-top
    // state.
    key(Qt::Key_T, Qt::ControlModifier);
    key(Qt::Key_F11);
    key(Qt::Key_F11);
    EXPECT_TRUE(topmost());
    EXPECT_EQ(form->winId(), native);
}

// Watches four actions during every gesture, so a gesture fails when it misses its action,
// triggers it twice or triggers another one as well.
TEST_F(WindowModesTest, MouseGesturesOfTheVideoArea)
{
    QWidget* panel = form->findChild<QWidget*>(QStringLiteral("spSkinPanelSeek"));
    const QPoint video = at(form->flashControl(), QPoint(20, 20));
    QAction* fullScreen = form->action(QStringLiteral("ActionFullScreen"));
    QAction* playPause = form->action(QStringLiteral("ActionPlayPause"));
    QAction* zoomIn = form->action(QStringLiteral("ActionIncreaseZoom"));
    QAction* zoomOut = form->action(QStringLiteral("ActionDecreaseZoom"));

    const struct
    {
        const char* name;
        std::function<void()> gesture;
        QAction* expected; // null: none of the four
    } cases[] = {
        {"double click on the video", [&] { QTest::mouseDClick(window(), Qt::LeftButton, {}, video); },
         fullScreen},
        {"double click on a panel",
         [&] {
             QTest::mouseDClick(window(), Qt::LeftButton, {}, at(panel, {2, 2}));
         },
         fullScreen},
        {"double click on a button",
         [&] { QTest::mouseDClick(window(), Qt::LeftButton, {}, at(button("Stop"))); }, nullptr},
        {"middle click on the video", [&] { QTest::mouseClick(window(), Qt::MiddleButton, {}, video); },
         playPause},
        {"middle click on a panel",
         [&] {
             QTest::mouseClick(window(), Qt::MiddleButton, {}, at(panel, {2, 2}));
         },
         playPause},
        {"middle click on a button",
         [&] { QTest::mouseClick(window(), Qt::MiddleButton, {}, at(button("Stop"))); }, nullptr},
        {"wheel up over the video", [&] { wheel(video, QPoint(0, 120)); }, zoomIn},
        {"wheel down over the video", [&] { wheel(video, QPoint(0, -120)); }, zoomOut},
        {"wheel over a button", [&] { wheel(at(button("Stop")), QPoint(0, 240)); }, zoomIn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The spies are made anew for each case, so their counts start at zero.
        QSignalSpy full(fullScreen, &QAction::triggered);
        QSignalSpy play(playPause, &QAction::triggered);
        QSignalSpy in(zoomIn, &QAction::triggered);
        QSignalSpy out(zoomOut, &QAction::triggered);
        c.gesture();
        QCoreApplication::processEvents();
        EXPECT_EQ(full.count(), c.expected == fullScreen ? 1 : 0);
        EXPECT_EQ(play.count(), c.expected == playPause ? 1 : 0);
        // The last case sends 240, two notches in one event, and still expects a single step.
        EXPECT_EQ(in.count(), c.expected == zoomIn ? 1 : 0);
        EXPECT_EQ(out.count(), c.expected == zoomOut ? 1 : 0);
        // The actions really run, so a double click leaves the window in full screen. It has to
        // return to `normal` before the next case, because `video` was worked out once for that
        // layout.
        if (form->InFullScreen())
            key(Qt::Key_Escape);
        form->setGeometry(normal);
        QCoreApplication::processEvents();
    }
}

TEST_F(WindowModesTest, MiddleClickOverTheMediaViewTogglesOnce)
{
    MediaPlayerControl* media = form->mediaPlayer();
    // Nothing is being played, so the view is shown and placed by hand to give the click something
    // to land on.
    media->show();
    media->setGeometry(0, 0, 300, 200);
    QSignalSpy play(form->action(QStringLiteral("ActionPlayPause")), &QAction::triggered);
    const QPoint p = at(media, QPoint(30, 30));
    // Makes sure the click will meet the media view; over another control the test could pass
    // without trying this path.
    ASSERT_EQ(form->ControlUnderCursor(form->mapToGlobal(p)), media);
    QTest::mousePress(window(), Qt::MiddleButton, {}, p);
    QTest::mouseRelease(window(), Qt::MiddleButton, {}, p);
    QCoreApplication::processEvents();
    // Two triggers would cancel each other out, pausing and resuming at once, so the exact count
    // matters.
    EXPECT_EQ(play.count(), 1);
    media->hide();
}

TEST_F(WindowModesTest, DraggingTheVideoMovesTheWindowByTheMouseDistance)
{
    const QPoint grab = at(form->flashControl(), QPoint(40, 40));
    QTest::mousePress(window(), Qt::LeftButton, {}, grab);
    EXPECT_TRUE(form->Dragging);
    // The window follows: the point grabbed stays under the cursor.
    QMouseEvent moved(QEvent::MouseMove, QPointF(grab + QPoint(35, -20)),
                      QPointF(form->mapToGlobal(grab) + QPoint(35, -20)), Qt::NoButton, Qt::LeftButton, {});
    // The event is made by hand so that it says the left button is held while moving. Local and
    // global positions shift by the same distance.
    QCoreApplication::sendEvent(window(), &moved);
    QCoreApplication::processEvents();
    // From 100, 120 the window goes to 135, 100.
    EXPECT_EQ(form->geometry().topLeft(), normal.topLeft() + QPoint(35, -20));
    QTest::mouseRelease(window(), Qt::LeftButton, {}, grab);
    EXPECT_FALSE(form->Dragging);
    const QPoint after = form->pos();
    // This time no button is held, so the movement must leave the window where the drag put it.
    QMouseEvent free(QEvent::MouseMove, QPointF(grab + QPoint(50, 50)),
                     QPointF(form->mapToGlobal(grab) + QPoint(50, 50)), Qt::NoButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(window(), &free);
    EXPECT_EQ(form->pos(), after) << "no drag after the release";

    // A press on a button starts no drag.
    QTest::mousePress(window(), Qt::LeftButton, {}, at(button("Stop")));
    EXPECT_FALSE(form->Dragging);
    QTest::mouseRelease(window(), Qt::LeftButton, {}, at(button("Stop")));
}

TEST_F(WindowModesTest, VideoColourFollowsTheSkinButStaysBlackInFullScreen)
{
    const QColor first = videoPanelColour();
    EXPECT_EQ(first, form->skinButtonFace());
    // Half way round the six skins, so it differs from the current one whichever that is: 4 gives
    // 1, for example.
    const int other = (data->currentSkin() + 3) % 6;
    // The fixture gives this answer when the program asks for a skin, so the action runs without a
    // user.
    answers.skinAnswer = other;
    form->action(QStringLiteral("ActionSelectSkin"))->trigger();
    EXPECT_EQ(data->currentSkin(), other);
    const QColor second = form->skinButtonFace();
    EXPECT_NE(second, first);
    EXPECT_EQ(videoPanelColour(), second);
    // The colour is what is painted, not only what is set.
    QWidget* panel = form->findChild<QWidget*>(QStringLiteral("spSkinPanelPlayer"));
    // Renders the widget into an image, which would reveal a style or a child that paints over the
    // palette colour.
    EXPECT_EQ(panel->grab().toImage().pixelColor(1, 1), second);

    key(Qt::Key_F11);
    // Picks another skin while the video area is black. The new colour must not show yet, but it
    // has to be the one used after leaving full screen.
    answers.skinAnswer = (other + 1) % 6;
    form->action(QStringLiteral("ActionSelectSkin"))->trigger();
    EXPECT_EQ(videoPanelColour(), QColor(Qt::black));
    EXPECT_EQ(panel->grab().toImage().pixelColor(1, 1), QColor(Qt::black));
    key(Qt::Key_F11);
    EXPECT_EQ(videoPanelColour(), form->skinButtonFace());

    answers.skinAnswer = -1; // cancel changes nothing
    const int before = data->currentSkin();
    form->action(QStringLiteral("ActionSelectSkin"))->trigger();
    EXPECT_EQ(data->currentSkin(), before);
}

TEST_F(WindowModesTest, SkinIsStoredAndRestoredByName)
{
    answers.skinAnswer = 5;
    form->action(QStringLiteral("ActionSelectSkin"))->trigger();
    finish();
    // The skin chosen as 5 is stored under a name ending in 6, because the index counts from zero.
    EXPECT_EQ(storedConfiguration().readString("general", "Skin_Name", {}),
              QByteArray("spCompressedStoredSkin6"));
    start();
    EXPECT_EQ(data->currentSkin(), 5);
}

TEST_F(WindowModesTest, HintsOffMeansNoToolTipAnywhere)
{
    QAction* hints = form->findChild<QMenu*>(QStringLiteral("spSkinPopupMenu1"))
                         ->findChild<QAction*>(QStringLiteral("MenuItemShowHints"));
    ASSERT_NE(hints, nullptr);
    ASSERT_TRUE(hints->isChecked());
    // Sends the tool tip request directly, so no hovering delay is involved, and reports whether a
    // tip appeared. Hiding it before and after keeps one call from seeing the tip of another.
    auto toolTipShown = [&](QWidget* w) {
        QToolTip::hideText();
        // A hidden tip fades out for a moment.
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 3000));
        QHelpEvent help(QEvent::ToolTip, QPoint(3, 3), w->mapToGlobal(QPoint(3, 3)));
        QCoreApplication::sendEvent(w, &help);
        const bool shown = QToolTip::isVisible();
        QToolTip::hideText();
        return shown;
    };
    ImageButton* stop = button("Stop");
    EXPECT_TRUE(toolTipShown(stop));
    hints->trigger();
    EXPECT_FALSE(hints->isChecked());
    EXPECT_FALSE(toolTipShown(stop));
    hints->trigger();
    EXPECT_TRUE(hints->isChecked());
    EXPECT_TRUE(toolTipShown(stop));
    // Off in full screen whatever the setting; back when it is left.
    key(Qt::Key_F11);
    // The menu item is still checked at this point, so it is full screen that suppresses the tip.
    EXPECT_FALSE(toolTipShown(stop));
    key(Qt::Key_F11);
    EXPECT_TRUE(toolTipShown(stop));
}

TEST_F(WindowModesTest, PasteIsEnabledExactlyWhenTheClipboardHasSomething)
{
    QAction* paste = form->findChild<QMenu*>(QStringLiteral("spSkinPopupMenu1"))
                         ->findChild<QAction*>(QStringLiteral("MenuItemPaste"));
    ASSERT_NE(paste, nullptr);
    const QString file = path(QStringLiteral("clip.flv"));
    // An empty file is enough, as it just has to exist. The temporary object closes it at the end
    // of the statement.
    QFile(file).open(QIODevice::WriteOnly);

    // The clipboard takes ownership in setMimeData() and deletes the data once other content
    // replaces it. That case can therefore run once, and the pointer must not be used afterwards.
    auto* copiedFile = new QMimeData;
    copiedFile->setUrls({QUrl::fromLocalFile(file)});
    const struct
    {
        const char* name;
        std::function<void()> copy;
        bool enabled;
    } cases[] = {
        {"a copied file", [&] { QGuiApplication::clipboard()->setMimeData(copiedFile); }, true},
        {"copied text", [] { QGuiApplication::clipboard()->setText(QStringLiteral("http://x.test/a.flv")); },
         true},
        {"an empty clipboard", [] { QGuiApplication::clipboard()->clear(); }, false},
        {"empty text", [] { QGuiApplication::clipboard()->setText(QString()); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.copy();
        // Announces the menu as if it were about to open, so the paste item is judged as the user
        // would find it.
        emit form->popupMenu()->aboutToShow();
        EXPECT_EQ(paste->isEnabled(), c.enabled);
    }
}

} // namespace
