// The playing order: which entry comes next or before, with shuffle, repeat and the user's command.
#include "PlayingOrder.h"

#include "QtPrinting.h"

#include <deque>
#include <gtest/gtest.h>
#include <ostream>
#include <QList>
#include <QSet>

using namespace tavimo;

namespace tavimo {
// Checks nextTrack and previousTrack as plain functions of the list length, the playing index and
// the flags, with no player behind them. Tables cover the order without shuffle, while a scripted
// source of random numbers makes the shuffled order predictable and counts the draws. Two tests
// use clockSeededRandom instead and assert only what must hold whatever it returns. GoogleTest
// finds PrintTo through the namespace of TrackStep, so a failed comparison shows the action and
// the index.
void PrintTo(const TrackStep& step, std::ostream* out)
{
    *out << "{action " << int(step.action) << ", index " << step.index << "}";
}
} // namespace tavimo

namespace {

// Draws from a fixed list; fails the test when asked for more.
struct ScriptedRandom
{
    std::deque<int> draws;
    int calls = 0;
    // The returned function points back to this object, so the ScriptedRandom must outlive it. The
    // draws may be refilled between calls, but the call count runs on.
    RandomIndex source()
    {
        return [this](int bound) {
            ++calls;
            EXPECT_FALSE(draws.empty()) << "unexpected draw";
            const int value = draws.empty() ? 0 : draws.front();
            if (!draws.empty())
                draws.pop_front();
            // A scripted value has to be legal for the bound asked for: with a bound of 5, 4
            // passes and 5 fails the test.
            EXPECT_LT(value, bound);
            return value;
        };
    }
};

struct NextCase
{
    int count;
    int playing;
    bool manual;
    bool shuffle;
    bool repeat;
    TrackStep expected;
    const char* what;
};

TEST(PlayingOrderTest, NextTrack)
{
    const NextCase cases[] = {
        {0, -1, false, false, false, TrackStep::nothing(), "empty list"},
        {0, -1, true, true, true, TrackStep::nothing(), "empty list, every option"},
        {3, -1, false, false, false, TrackStep::play(1), "no mark counts as the first entry"},
        {3, -1, true, false, false, TrackStep::play(1), "no mark, user's next"},
        {3, 0, false, false, false, TrackStep::play(1), "after the first"},
        {3, 1, false, false, true, TrackStep::play(2), "repeat does not matter before the end"},
        {3, 2, false, false, false, TrackStep::stop(), "end of the last video without repeat stops"},
        {3, 2, false, false, true, TrackStep::play(0), "repeat wraps"},
        {3, 2, true, false, false, TrackStep::play(0), "the user's next wraps"},
        {3, 1, true, true, false, TrackStep::play(2), "the user's next ignores shuffle"},
        {3, 2, true, true, false, TrackStep::play(0), "the user's next ignores shuffle at the end"},
    };
    for (const NextCase& c : cases) {
        ScriptedRandom random;
        EXPECT_EQ(nextTrack(c.count, c.playing, c.manual, c.shuffle, c.repeat, random.source()), c.expected)
            << c.what;
        EXPECT_EQ(random.calls, 0) << c.what;
    }
}

TEST(PlayingOrderTest, OneEntryAlwaysPlaysItself)
{
    for (int playing : {-1, 0}) {
        // Counts through all eight combinations, one bit per option: 5 is binary 101, so manual
        // and repeat are on and shuffle is off. The script stays empty, so a single entry must be
        // answered without a draw, even with shuffle.
        for (int flags = 0; flags < 8; ++flags) {
            ScriptedRandom random;
            EXPECT_EQ(nextTrack(1, playing, flags & 1, flags & 2, flags & 4, random.source()),
                      TrackStep::play(0))
                << playing << " " << flags;
        }
        EXPECT_EQ(previousTrack(1, playing), TrackStep::play(0));
    }
}

TEST(PlayingOrderTest, ShuffleDrawsUntilItFindsAnotherEntry)
{
    ScriptedRandom random;
    // Entry 3 is playing, so both 3s are rejected and the third draw, 0, is taken.
    random.draws = {3, 3, 0};
    EXPECT_EQ(nextTrack(5, 3, false, true, false, random.source()), TrackStep::play(0));
    EXPECT_EQ(random.calls, 3);

    // Without a mark the first entry counts as current, also for shuffle.
    random.draws = {0, 4};
    EXPECT_EQ(nextTrack(5, -1, false, true, false, random.source()), TrackStep::play(4));

    // Shuffle ignores the end of the list and repeat.
    random.draws = {1};
    // Entry 4 is the last of five and repeat is off, yet the drawn 1 is played instead of
    // stopping.
    EXPECT_EQ(nextTrack(5, 4, false, true, false, random.source()), TrackStep::play(1));
}

TEST(PlayingOrderTest, ShuffleOverTwoEntriesAlternates)
{
    const RandomIndex random = clockSeededRandom();
    int playing = 0;
    for (int i = 0; i < 20; ++i) {
        const TrackStep step = nextTrack(2, playing, false, true, false, random);
        // With two entries the only other index is 1 - playing, so the result is certain although
        // the draws are not.
        ASSERT_EQ(step, TrackStep::play(1 - playing));
        playing = step.index;
    }
}

TEST(PlayingOrderTest, ClockSeededRandomCoversTheRange)
{
    const RandomIndex random = clockSeededRandom();
    QSet<int> seen;
    for (int i = 0; i < 1000; ++i) {
        const int value = random(3);
        ASSERT_GE(value, 0);
        ASSERT_LT(value, 3);
        seen.insert(value);
    }
    // The range checks above leave only 0, 1 and 2, so three distinct values mean each was drawn.
    // Missing one in 1000 even draws is practically impossible.
    EXPECT_EQ(seen.size(), 3);
}

TEST(PlayingOrderTest, PreviousTrack)
{
    struct Case
    {
        int count;
        int playing;
        TrackStep expected;
    };
    const Case cases[] = {
        {0, -1, TrackStep::nothing()}, {3, -1, TrackStep::play(2)}, // no mark: the last entry
        {3, 0, TrackStep::play(2)},    {3, 2, TrackStep::play(1)},  {3, 1, TrackStep::play(0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(previousTrack(c.count, c.playing), c.expected) << c.count << " " << c.playing;
}

} // namespace
