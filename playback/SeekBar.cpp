/*
 * Turns a duration in seconds into the whole-number range and steps used for seeking.
 */
#include "SeekBar.h"

#include "TimeFormat.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace tavimo {

SeekBarRange PrepareSeekBarRange(double duration)
{
    if (duration == 0.0 || std::isnan(duration)) {
        return {};
    }
    // Negative and huge (or infinite) durations behave like 0 and INT_MAX seconds.
    const double d = std::clamp(duration, 0.0, static_cast<double>(INT_MAX));
    SeekBarRange range;
    range.maximum = clampToInt(std::trunc(d));
    // At 90 s the quotient is 0.45, which rounds to 0 and is raised to 1.
    range.smallChange = std::max(1, roundHalfEven(d / 200.0));
    range.largeChange = std::max(1, roundHalfEven(d / 10.0));
    return range;
}

// 90 s gives 4.5, truncated to 4.
int EngineStep(double duration)
{
    return clampToInt(std::trunc(duration / 20.0));
}

} // namespace tavimo
