#pragma once

#include <QStringList>

namespace tavimo {

// The MIME types of the files the player opens: those of its 29 extensions and of its playlists,
// each once, as the desktop entry and the MIME package claim them (all made at build time from one
// table, resources/desktop/media-types.txt).
const QStringList& playerMimeTypes();

} // namespace tavimo
