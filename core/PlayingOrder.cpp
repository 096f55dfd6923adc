/*
 * Chooses the next or previous entry from a count, the playing index and a passed-in random
 * source; it changes nothing, so the caller must act on the step returned.
 */
#include "PlayingOrder.h"

#include <memory>
#include <QDateTime>
#include <QRandomGenerator>

namespace tavimo {

RandomIndex clockSeededRandom()
{
    // Shared, so that copies of the returned function go on with one number sequence.
    auto generator = std::make_shared<QRandomGenerator>(quint32(QDateTime::currentMSecsSinceEpoch()));
    return [generator](int bound) { return int(generator->bounded(bound)); };
}

TrackStep nextTrack(int count, int playingIndex, bool manual, bool shuffle, bool repeat,
                    const RandomIndex& random)
{
    if (count <= 0)
        return TrackStep::nothing();
    if (count == 1)
        return TrackStep::play(0);
    const int current = playingIndex < 0 ? 0 : playingIndex;
    if (shuffle && !manual) {
        // At least two entries exist here, so another pick is possible.
        int pick = current;
        while (pick == current)
            pick = random(count);
        return TrackStep::play(pick);
    }
    if (current >= count - 1)
        return manual || repeat ? TrackStep::play(0) : TrackStep::stop();
    return TrackStep::play(current + 1);
}

TrackStep previousTrack(int count, int playingIndex)
{
    if (count <= 0)
        return TrackStep::nothing();
    const int current = playingIndex < 0 ? 0 : playingIndex;
    return TrackStep::play(current == 0 ? count - 1 : current - 1);
}

} // namespace tavimo
