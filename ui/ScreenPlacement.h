#pragma once

#include <QList>
#include <QMargins>
#include <QRect>

class QWidget;

namespace tavimo {

// Where a window whose client area would be `client` goes so that the user can reach it. `frame`
// is what the window manager adds around the client area (its top the title bar); `available`
// the available areas of the screens (without panels and docks).
//
// The window stays where it is when some screen's area holds the title bar's whole height along
// at least half its length, and at least half of the framed window. Otherwise it is moved, keeping its size, into the area that holds
// most of it (the first area when none does): as little as needed, and to the area's top left
// corner where it is larger than the area. No areas: nothing moves.
QRect keepOnScreen(const QRect& client, const QMargins& frame, const QList<QRect>& available);

// The available areas of all screens, the primary one first.
QList<QRect> availableScreenAreas();

// What the window manager adds around `window`: measured once it is shown; before that, a title
// bar of the style's height on platforms that decorate windows, and nothing elsewhere.
QMargins expectedFrameMargins(const QWidget& window);

// keepOnScreen() for `window` with the client area `client`, on the screens there are now.
QRect placeOnScreen(const QWidget& window, const QRect& client);

} // namespace tavimo
