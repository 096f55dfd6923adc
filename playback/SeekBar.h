#pragma once

namespace tavimo {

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

} // namespace tavimo
