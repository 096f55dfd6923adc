#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

namespace tavimo {

// --- Numbers and time ---------------------------------------------------------------------------

// Nearest whole number, halves to the even neighbour (12.5 -> 12, 13.5 -> 14, -12.5 -> -12).
int roundHalfEven(double value);

// "%.2d:%.2d:%.2d" of hours, minutes, seconds with division truncating towards zero.
QString FormatTime(int seconds);

// The seek bar's range for a duration in seconds: 0 or not a number -> 100 / 1 / 10; otherwise
// maximum = truncated duration, small = round(d / 200), large = round(d / 10), each at least 1.
struct SeekBarRange
{
    int maximum = 100;
    int smallChange = 1;
    int largeChange = 10;
    bool operator==(const SeekBarRange&) const = default;
};
SeekBarRange PrepareSeekBarRange(double duration);

// Rewind and fast-forward step: the duration divided by 20, truncated.
int EngineStep(double duration);

// --- Media files --------------------------------------------------------------------------------

// The 29 extensions the player plays, lower case with the dot, ".flv" last.
const QStringList& SupportedMediaExtensions();
// The extension of a path: from the last "." of its last component (after the last "\", "/" or
// ":"), lower case, dot included; empty without a dot.
QString mediaExtension(const QString& path);
// The display name of a path or address: the text after the last "\", "/" or ":" with everything
// from its last "." removed ("C:\Videos\clip.flv" and ".../media/clip.flv?id=7" give "clip").
QString mediaDisplayName(const QString& pathOrUrl);

// --- The FLV movie's wire format ----------------------------------------------------------------

// A number as requests carry it: at most 15 significant digits, "." as separator, no trailing
// zeros or point ("0", "5", "12.5").
QString bridgeNumberText(double value);
// <invoke name="NAME"></invoke>, or with one string argument, written as XML character data
// (&, < and > escaped).
QString invokeRequest(const QString& name);
QString invokeRequest(const QString& name, const QString& argument);
// The text of a <string>...</string> reply (letters of the tags in any case); empty without
// "</string>".
QString ParseInvokeReply(const QString& reply);
// The source as netstream_play gets it: every "&quot;" (any letter case) replaced by '"'.
QString flashPlaySource(const QString& source);
// A decimal number with "." as separator; `ok` false when the text is not one.
double parseDecimal(const QString& text, bool* ok);

// A colour as the FLV control's background takes it: six upper-case hexadecimal digits, red first.
// `colour` is in the toolkit's layout (red in the lowest byte, then green, then blue); a value with
// the highest bit set names a system colour and is first resolved through `resolveSystemColour`
// (which gets the value and returns the colour in the same layout; none: black).
QString ColorToFlashHex(quint32 colour, quint32 (*resolveSystemColour)(quint32) = nullptr);

// --- Video area ---------------------------------------------------------------------------------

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

} // namespace tavimo
