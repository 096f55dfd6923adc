#pragma once

#include <functional>

namespace tavimo {

// What the playlist does next: nothing, play an entry, or stop and clear the playing mark.
struct TrackStep
{
    enum class Action
    {
        Nothing,
        Play,
        StopAndClearMark,
    };

    Action action = Action::Nothing;
    int index = -1; // the entry to play; -1 unless action is Play

    static TrackStep nothing() { return {}; }
    static TrackStep play(int index) { return {Action::Play, index}; }
    static TrackStep stop() { return {Action::StopAndClearMark, -1}; }
    bool operator==(const TrackStep&) const = default;
};

// A uniform random number in [0, bound), bound > 0.
using RandomIndex = std::function<int(int bound)>;

// A RandomIndex with its own generator, seeded from the clock.
RandomIndex clockSeededRandom();

// The entry after the playing one among `count` entries (`playingIndex` -1: none playing, counted as
// entry 0). `manual` is the user's Next command, as opposed to the end of a video. Shuffle picks any
// other entry at random, except on the user's command; past the last entry, the user's command and
// repeat wrap to the first, the end of a video without repeat stops.
TrackStep nextTrack(int count, int playingIndex, bool manual, bool shuffle, bool repeat,
                    const RandomIndex& random);

// The entry before the playing one; before the first (or with none playing) comes the last.
TrackStep previousTrack(int count, int playingIndex);

} // namespace tavimo
