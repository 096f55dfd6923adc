#pragma once

#include "MpvPlayer.h"
#include "PlaybackEngine.h"

namespace tavimo {

// `status` with what libmpv's `property` of `player` now says of its cache (fill while waiting,
// transfer rate, seconds read ahead); as it was for any other property. For the engines over libmpv.
BufferStatus withCacheProperty(BufferStatus status, const MpvPlayer& player, MpvProperty property);

} // namespace tavimo
