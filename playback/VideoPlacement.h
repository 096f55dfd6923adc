#pragma once

#include <QRect>
#include <QSize>
#include <QString>

namespace tavimo {

// Where the FLV view goes inside an area of `area`: with `preserveAspect`, the largest rectangle of
// the video's ratio (320 x 240 without a usable size), centred, positions truncated; otherwise the
// whole area. An empty area gives the whole (empty) area.
QRect placeFlvView(QSize area, int videoWidth, int videoHeight, bool preserveAspect);

// The video size that window-size commands use: the given size, or 320 x 240 when either side is
// 0 or less.
QSize usableVideoSize(int width, int height);

// Width change of a zoom step of `delta` pixels in height for a video of `videoSize`:
// delta x width / height, rounded halves to even.
int zoomWidthDelta(int delta, QSize videoSize);

// A colour as the FLV control's background takes it: six upper-case hexadecimal digits, red first.
// `colour` is in the toolkit's layout (red in the lowest byte, then green, then blue); a value with
// the highest bit set names a system colour and is first resolved through `resolveSystemColour`
// (which gets the value and returns the colour in the same layout; none: black).
QString ColorToFlashHex(quint32 colour, quint32 (*resolveSystemColour)(quint32) = nullptr);

} // namespace tavimo
