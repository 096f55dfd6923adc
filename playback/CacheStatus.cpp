#include "CacheStatus.h"

namespace tavimo {

BufferStatus withCacheProperty(BufferStatus status, const MpvPlayer& player, MpvProperty property)
{
    switch (property) {
    case MpvProperty::CacheBufferingState:
        status.fillPercent = player.cacheBufferingPercent();
        break;
    case MpvProperty::CacheSpeed:
        status.bytesPerSecond = player.cacheSpeed();
        break;
    case MpvProperty::DemuxerCacheState:
        status.secondsAhead = player.cacheState().secondsAhead;
        break;
    default:
        break;
    }
    return status;
}

} // namespace tavimo
