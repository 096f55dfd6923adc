/*
 * Works out where a window has to go so that its title bar can be grabbed. placeOnScreen() gathers
 * the frame margins and the screen areas and hands them to keepOnScreen(), which is arithmetic on
 * rectangles alone. No window is moved here: the caller gets a client rectangle and applies it.
 */
#include "ScreenPlacement.h"

#include <algorithm>
#include <QApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

namespace tavimo {

namespace {

qint64 areaOf(const QRect& r)
{
    // Rectangles that do not overlap intersect in an invalid one, which counts as 0. The product
    // is taken in 64 bits so that it cannot overflow an int.
    return r.isValid() ? qint64(r.width()) * r.height() : 0;
}

bool reachable(const QRect& outer, int titleHeight, const QRect& area)
{
    // The whole height of the title bar and half its length, so that it can be grabbed.
    const QRect titleBar(outer.left(), outer.top(), outer.width(), std::max(1, titleHeight));
    const QRect shownBar = titleBar.intersected(area);
    // Doubling one side avoids the rounding of a division: a bar 801 wide needs 401 shown, as 2 *
    // 400 is too little.
    return shownBar.height() == titleBar.height() && 2 * shownBar.width() >= titleBar.width() &&
           2 * areaOf(outer.intersected(area)) >= areaOf(outer);
}

// The start of a span of `length` moved as little as possible into [low, low + room).
int fitInto(int start, int length, int low, int room)
{
    // Also keeps the bounds of the clamp below in order. There, start 1800 and length 400 in
    // 0..1920 give 1520.
    if (length >= room)
        return low;
    return std::clamp(start, low, low + room - length);
}

} // namespace

QRect keepOnScreen(const QRect& client, const QMargins& frame, const QList<QRect>& available)
{
    if (available.isEmpty())
        return client;
    const QRect outer = client.marginsAdded(frame);
    for (const QRect& area : available) {
        if (reachable(outer, frame.top(), area))
            return client;
    }
    // Stays the first area when none overlaps. Only a larger share replaces it, so the earlier
    // area wins a tie.
    const QRect* target = &available.first();
    qint64 best = 0;
    for (const QRect& area : available) {
        const qint64 shared = areaOf(outer.intersected(area));
        if (shared > best) {
            best = shared;
            target = &area;
        }
    }
    const int left = fitInto(outer.left(), outer.width(), target->left(), target->width());
    const int top = fitInto(outer.top(), outer.height(), target->top(), target->height());
    return client.translated(left - outer.left(), top - outer.top());
}

QList<QRect> availableScreenAreas()
{
    QList<QRect> areas;
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary)
        areas.append(primary->availableGeometry());
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen != primary)
            areas.append(screen->availableGeometry());
    }
    return areas;
}

QMargins expectedFrameMargins(const QWidget& window)
{
    const QRect client = window.geometry();
    const QRect framed = window.frameGeometry();
    // Equal rectangles mean that no frame has been reported yet, so the estimate below is used.
    if (window.isVisible() && framed != client)
        return {client.left() - framed.left(), client.top() - framed.top(), framed.right() - client.right(),
                framed.bottom() - client.bottom()};
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland")))
        return {0, window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window), 0, 0};
    return {};
}

QRect placeOnScreen(const QWidget& window, const QRect& client)
{
    return keepOnScreen(client, expectedFrameMargins(window), availableScreenAreas());
}

} // namespace tavimo
