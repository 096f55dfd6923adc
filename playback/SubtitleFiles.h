#pragma once

#include <QString>
#include <QStringList>

namespace tavimo {

// The subtitle file types the player loads, lower case without the dot ("srt", "ass", ...).
const QStringList& subtitleExtensions();

// The subtitle files of the video at `videoPath`'s own name in its folder ("clip.srt" and
// "clip.ass" beside "clip.mkv"; not the "clip.en.srt" that libmpv finds as well), in
// subtitleExtensions()' order, only those that exist.
QStringList sidecarSubtitleFiles(const QString& videoPath);

} // namespace tavimo
