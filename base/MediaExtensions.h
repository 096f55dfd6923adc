#pragma once

#include <QString>
#include <QStringList>

namespace tavimo {

// The 29 extensions the player plays, lower case with the dot, ".flv" last.
const QStringList& SupportedMediaExtensions();
// The extension of a path: from the last "." of its last component (after the last "\", "/" or
// ":"), lower case, dot included; empty without a dot.
QString mediaExtension(const QString& path);
// The display name of a path or address: the text after the last "\", "/" or ":" with everything
// from its last "." removed ("C:\Videos\clip.flv" and ".../media/clip.flv?id=7" give "clip").
QString mediaDisplayName(const QString& pathOrUrl);

} // namespace tavimo
