// The on-screen rule for stored and default window places, as a table of screens and windows.
#include "ScreenPlacement.h"

#include <gtest/gtest.h>

using namespace tavimo;

namespace {

// Checks keepOnScreen against a table in which each row gives a client rectangle, the frame
// margins around it, the screens and the rectangle expected back. Some rows expect their input
// back to the pixel, the others a shift only, as the size is the same on both sides of each row.
// One loop runs the rows and prints a row's text when it fails.
struct PlacementCase
{
    const char* what;
    QRect client;
    QMargins frame;
    QList<QRect> screens;
    QRect expected;
};

TEST(ScreenPlacement, WindowsOutOfReachAreMovedInsideAndOthersStayExactly)
{
    // Left, top, right, bottom. The frame counts: 700 wide becomes 704, so at x 1570 the window
    // spans 1568 to 2272 and exactly half, 352 pixels, is on the 1920 screen, which is enough to
    // stay.
    const QMargins titled(2, 24, 2, 2);
    const QRect fullHd(0, 0, 1920, 1080);
    const QRect withTopPanel(0, 32, 1920, 1048);
    const QRect rightScreen(1920, 0, 1280, 1024);
    const PlacementCase cases[] = {
        {"on screen: unchanged", {100, 120, 700, 500}, titled, {fullHd}, {100, 120, 700, 500}},
        {"no frame, top 0: unchanged", {0, 0, 700, 500}, {}, {fullHd}, {0, 0, 700, 500}},
        {"top 0 under a title bar: moved down by the bar", {50, 0, 700, 500}, titled, {fullHd}, {50, 24, 700, 500}},
        {"title bar under a top panel", {50, 40, 700, 500}, titled, {withTopPanel}, {50, 56, 700, 500}},
        {"half off the right edge: unchanged", {1570, 100, 700, 500}, titled, {fullHd}, {1570, 100, 700, 500}},
        {"mostly off the right edge: moved in", {1700, 100, 700, 500}, titled, {fullHd}, {1218, 100, 700, 500}},
        {"far off to the left", {-5000, 300, 400, 300}, titled, {fullHd}, {2, 300, 400, 300}},
        {"below the bottom", {100, 1500, 400, 300}, titled, {fullHd}, {100, 778, 400, 300}},
        {"on a second screen: unchanged", {2000, 100, 700, 500}, titled, {fullHd, rightScreen}, {2000, 100, 700, 500}},
        {"the second screen is gone", {2000, 100, 700, 500}, titled, {fullHd}, {1218, 100, 700, 500}},
        {"across two screens, title bar on them", {1800, 100, 400, 300}, titled, {fullHd, rightScreen},
         {1800, 100, 400, 300}},
        {"larger than the screen: its top left corner", {-100, -100, 3000, 2000}, titled, {fullHd}, {2, 24, 3000, 2000}},
        {"no screens: unchanged", {-5000, -5000, 10, 10}, titled, {}, {-5000, -5000, 10, 10}},
    };
    for (const PlacementCase& c : cases)
        EXPECT_EQ(keepOnScreen(c.client, c.frame, c.screens), c.expected) << c.what;
}

} // namespace
