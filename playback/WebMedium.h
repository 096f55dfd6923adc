#pragma once

#include <QtGlobal>

namespace tavimo {

// What one metadata read learnt of a web address besides the metadata: whether its server answers
// ranged requests, the medium's size, and whether it is an FLV with a keyframe index. A second
// reader (the seek-bar preview) may seek in it only when the server takes ranges and, for an FLV,
// the index says where keyframes are: anything else would read the medium from its start.
struct WebMedium
{
    bool rangesAccepted = false; // a 206 reply with Content-Range came
    qint64 size = 0;             // Content-Range's total or Content-Length; 0 when unknown
    bool flv = false;            // the body starts as an FLV (or could not be told from one)
    bool keyframeIndex = false;  // its onMetaData has "keyframes"

    bool seekable() const { return rangesAccepted && (!flv || keyframeIndex); }
    friend bool operator==(const WebMedium&, const WebMedium&) = default;
};

} // namespace tavimo
