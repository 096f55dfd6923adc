#pragma once

#include "PlayerSettings.h"

#include <optional>
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tavimo {

// The playlist's six options, with their values in a new playlist window.
struct PlaylistOptions
{
    bool shuffle = false;
    bool repeat = true;
    bool autoPlay = false;
    bool startFullScreen = false;
    bool rememberPlayerPosition = false;
    bool rememberAudio = false;

    bool operator==(const PlaylistOptions&) const = default;
};

// Everything a playlist file holds, as written.
struct PlaylistDocument
{
    PlaylistOptions options;
    QStringList files;
    QString lastFile; // written only when `files` is not empty
    WindowBounds playerWindow;
    int volume = 0;
    bool soundOn = true;
};

// A playlist file as read: each value is absent when its key is missing or not a number.
struct PlaylistFileContent
{
    struct Options
    {
        std::optional<bool> shuffle;
        std::optional<bool> repeat;
        std::optional<bool> autoPlay;
        std::optional<bool> startFullScreen;
        std::optional<bool> rememberPlayerPosition;
        std::optional<bool> rememberAudio;

        // `current` with every value the file has put over it.
        PlaylistOptions appliedTo(PlaylistOptions current) const;
    };

    Options options;
    QStringList files; // in the order their lines stand
    QString lastFile;  // empty when absent
    std::optional<int> top;
    std::optional<int> left;
    std::optional<int> height;
    std::optional<int> width;
    std::optional<int> volume;
    std::optional<bool> soundOn;
};

// Whether `path` comes back unchanged from a playlist file. The reader trims blanks (characters up
// to and including space) around every value and ends a line at CR or LF, so a path that begins or
// ends with such a character, or holds a line break, cannot be kept.
bool playlistCanHold(QStringView path);

// The file's bytes: fixed sections and keys in a fixed order, "key=value" lines ending in CR LF,
// paths as UTF-8. A path holding a line break is left out (its second half would stand as a line of
// its own, a key of the file); "lastfile" then names the first path written.
QByteArray formatPlaylist(const PlaylistDocument& document);

// Reads any text with the configuration's INI rules; a text that is not a playlist gives no files
// and no values. The values of [files] come in the order their keys stand; a key that stands twice
// gives the value of its first line both times.
PlaylistFileContent parsePlaylist(QByteArrayView text);

} // namespace tavimo
