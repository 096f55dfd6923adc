/*
 * Translates between MpvProperty values and libmpv's property names through one table, indexed in
 * one direction and searched linearly in the other.
 */
#include "MpvProperties.h"

#include <cstring>

namespace tavimo {

namespace {

// In the order of MpvProperty.
constexpr const char* Names[MpvPropertyCount] = {
    "time-pos",     "duration",         "pause",                 "paused-for-cache",
    "eof-reached",  "idle-active",      "seeking",               "video-params",
    "demuxer-cache-state", "file-size", "estimated-vf-fps",      "volume",
    "mute",         "core-idle",        "cache-buffering-state", "cache-speed",
};

} // namespace

const char* mpvPropertyName(MpvProperty property)
{
    const int index = int(property);
    // An out-of-range cast yields an empty string instead of reading past the table, whose last
    // index is 15 (CacheSpeed).
    return index >= 0 && index < MpvPropertyCount ? Names[index] : "";
}

std::optional<MpvProperty> mpvPropertyNamed(const char* name)
{
    // strcmp must not be given null.
    if (!name)
        return std::nullopt;
    for (int i = 0; i < MpvPropertyCount; ++i) {
        // The index is the enum value: "pause" matches at 2, MpvProperty::Pause.
        if (std::strcmp(Names[i], name) == 0)
            return MpvProperty(i);
    }
    return std::nullopt;
}

} // namespace tavimo
