#pragma once

#include <QString>

namespace tavimo {

// A whole double clamped into int; NaN gives 0.
int clampToInt(double whole);

// Nearest whole number, halves to the even neighbour (12.5 -> 12, 13.5 -> 14, -12.5 -> -12).
int roundHalfEven(double value);

// "%.2d:%.2d:%.2d" of hours, minutes, seconds with division truncating towards zero.
QString FormatTime(int seconds);
// A span as people read it in a progress line or a note: "2:05", or "1:02:05" from an hour on;
// nothing below 0.
QString shortClock(qint64 seconds);

} // namespace tavimo
