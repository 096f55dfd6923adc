/*
 * Backs the host interface with plain public fields, so a caller can set the state beforehand and
 * read the outcome afterwards without a real window. Getters return the field and leave no trace
 * in the log. Setters and toggles change the field first and then append one line, a word and its
 * values such as "top 120", so the next getter already sees the new state.
 */
#pragma once

#include "PlaylistHost.h"

#include <QStringList>

// A player window that keeps its state in fields and logs every call that changes it, in order.
class RecordingHost final : public tavimo::PlaylistHost
{
public:
    tavimo::WindowBounds bounds{100, 200, 300, 400};
    int currentVolume = 50;
    bool sound = true;
    bool fullScreen = false;
    QStringList calls;
    QStringList opened;

    void openMedia(const QString& path, bool fromPlaylist) override
    {
        opened.append(path);
        // The flag is written as a number, so a path opened from the playlist gives "open PATH 1"
        // and otherwise "open PATH 0".
        calls.append(QStringLiteral("open %1 %2").arg(path).arg(fromPlaylist));
    }
    tavimo::WindowBounds playerBounds() const override { return bounds; }
    void setPlayerTop(int top) override
    {
        bounds.top = top;
        calls.append(QStringLiteral("top %1").arg(top));
    }
    void setPlayerLeft(int left) override
    {
        bounds.left = left;
        calls.append(QStringLiteral("left %1").arg(left));
    }
    void setPlayerHeight(int height) override
    {
        bounds.height = height;
        calls.append(QStringLiteral("height %1").arg(height));
    }
    void setPlayerWidth(int width) override
    {
        bounds.width = width;
        calls.append(QStringLiteral("width %1").arg(width));
    }
    int volume() const override { return currentVolume; }
    void setVolume(int volume) override
    {
        currentVolume = volume;
        calls.append(QStringLiteral("volume %1").arg(volume));
    }
    bool soundOn() const override { return sound; }
    void toggleMute() override
    {
        // Both directions log the same word; only the field tells whether the sound is now on.
        sound = !sound;
        calls.append(QStringLiteral("mute"));
    }
    bool inFullScreen() const override { return fullScreen; }
    void toggleFullScreen() override
    {
        fullScreen = !fullScreen;
        calls.append(QStringLiteral("fullscreen"));
    }
};
