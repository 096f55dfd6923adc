#include "MpvProperties.h"

#include <cstring>

namespace tavimo {

namespace {

// In the order of MpvProperty.
constexpr const char* Names[MpvPropertyCount] = {
    "time-pos",         "duration",   "pause",        "paused-for-cache",    "eof-reached",
    "idle-active",      "seeking",    "video-params", "demuxer-cache-state", "file-size",
    "estimated-vf-fps", "volume",     "mute",         "core-idle",           "cache-buffering-state",
    "cache-speed",      "track-list",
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

QList<MediaTrack> mediaTracksFromNode(const QVariant& trackList)
{
    QList<MediaTrack> tracks;
    for (const QVariant& entry : trackList.toList()) {
        const QVariantMap map = entry.toMap();
        const QString type = map.value(QStringLiteral("type")).toString();
        MediaTrack track;
        if (type == QLatin1String("audio"))
            track.kind = TrackKind::Audio;
        else if (type == QLatin1String("video"))
            track.kind = TrackKind::Video;
        else if (type == QLatin1String("sub"))
            track.kind = TrackKind::Subtitle;
        else
            continue;
        if (map.value(QStringLiteral("albumart")).toBool())
            continue;
        track.id = map.value(QStringLiteral("id")).toInt();
        if (track.id <= 0)
            continue;
        track.language = map.value(QStringLiteral("lang")).toString();
        track.title = map.value(QStringLiteral("title")).toString();
        track.codec = map.value(QStringLiteral("codec")).toString();
        track.selected = map.value(QStringLiteral("selected")).toBool();
        track.external = map.value(QStringLiteral("external")).toBool();
        track.isDefault = map.value(QStringLiteral("default")).toBool();
        tracks.append(track);
    }
    return tracks;
}

} // namespace tavimo
