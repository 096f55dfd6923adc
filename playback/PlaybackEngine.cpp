/*
 * Hands track choice, subtitle files and hardware decoding straight to the player, keeping no
 * state here; tracks() asks it anew each time.
 */
#include "PlaybackEngine.h"

#include "MpvPlayer.h"

namespace tavimo {

QList<MediaTrack> PlaybackEngine::tracks()
{
    return player().tracks();
}

void PlaybackEngine::selectTrack(TrackKind kind, int id)
{
    player().selectTrack(kind, id);
}

void PlaybackEngine::addSubtitleFile(const QString& path)
{
    player().addSubtitleFile(path);
}

void PlaybackEngine::setHardwareDecoding(bool on)
{
    player().setHardwareDecoding(on);
}

} // namespace tavimo
