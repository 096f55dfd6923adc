#pragma once

#include <QString>

namespace tavimo {

// What a track of a medium is.
enum class TrackKind : unsigned char
{
    Audio,
    Video,
    Subtitle,
};

// One track of the medium that plays. `id` is unique within its kind and counts from 1; 0 stands
// for "none" where a track is chosen.
struct MediaTrack
{
    int id = 0;
    TrackKind kind = TrackKind::Audio;
    QString language; // as the file tags it ("eng", "de"); empty when untagged
    QString title;    // the file's own name for it; empty when it has none
    QString codec;
    bool selected = false;
    bool external = false; // loaded from a file of its own (a subtitle file)
    bool isDefault = false;

    friend bool operator==(const MediaTrack&, const MediaTrack&) = default;
};

} // namespace tavimo
