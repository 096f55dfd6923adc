#pragma once

#include "PlayerSettings.h"

#include <QString>

namespace tavimo {

// What the playlist needs from the player window: opening media and the window's position, sound
// and full-screen state that a playlist file can remember. Bounds are in pixels, as the player's
// settings store them. User-interface thread only.
class PlaylistHost
{
public:
    virtual ~PlaylistHost() = default;

    // Plays `path`; `fromPlaylist` tells the player the playlist chose it.
    virtual void openMedia(const QString& path, bool fromPlaylist) = 0;

    virtual WindowBounds playerBounds() const = 0;
    virtual void setPlayerTop(int top) = 0;
    virtual void setPlayerLeft(int left) = 0;
    virtual void setPlayerHeight(int height) = 0;
    virtual void setPlayerWidth(int width) = 0;

    // The volume slider, 0..100.
    virtual int volume() const = 0;
    virtual void setVolume(int volume) = 0;
    // True unless muted.
    virtual bool soundOn() const = 0;
    virtual void toggleMute() = 0;

    virtual bool inFullScreen() const = 0;
    virtual void toggleFullScreen() = 0;
};

} // namespace tavimo
