/*
 * Turns playback times into whole numbers and clock text. Rounding goes through clampToInt, so its
 * NaN and range rules hold there too. The two clock formatters work on whole seconds and differ
 * below zero: FormatTime keeps signs, shortClock stops at 0.
 */
#include "TimeFormat.h"

#include <algorithm>

#include <climits>
#include <cmath>

namespace tavimo {

namespace {

QString timeField(int value)
{
    // As "%.2d" writes it: at least two digits, the sign in front of them.
    return QString::asprintf("%.2d", value);
}

} // namespace

int clampToInt(double whole)
{
    if (std::isnan(whole)) {
        return 0;
    }
    // Out-of-range values are caught before the cast, which would be undefined for them.
    if (whole >= static_cast<double>(INT_MAX)) {
        return INT_MAX;
    }
    if (whole <= static_cast<double>(INT_MIN)) {
        return INT_MIN;
    }
    return static_cast<int>(whole);
}

int roundHalfEven(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    // Independent of the floating-point environment's rounding mode.
    const double below = std::floor(value);
    const double fraction = value - below;
    double nearest = below;
    // For -12.5, floor gives -13 and the fraction is 0.5; -13 is odd, so the result is -12.
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(below, 2.0) != 0.0)) {
        nearest = below + 1.0;
    }
    return clampToInt(nearest);
}

QString FormatTime(int seconds)
{
    const int hours = seconds / 3600;
    const int minutes = (seconds / 60) % 60;
    const int rest = seconds % 60;
    // Each field carries its own sign: -65 gives "00:-01:-05".
    return timeField(hours) + u':' + timeField(minutes) + u':' + timeField(rest);
}

QString shortClock(qint64 seconds)
{
    seconds = std::max<qint64>(seconds, 0);
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace tavimo
