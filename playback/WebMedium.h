#pragma once

#include <optional>
#include <QtGlobal>

namespace tavimo {

// What is known of the medium behind a web address once it opens: whether its server answers
// ranged requests, its size and its declared length, and whether it is an FLV with a keyframe
// index. A second reader (the seek-bar preview) may seek in it only when the server takes ranges
// and, for an FLV, the index says where keyframes are: anything else would read the medium from
// its start.
struct WebMedium
{
    bool rangesAccepted = false;    // a 206 reply with Content-Range came
    qint64 size = 0;                // Content-Range's total or Content-Length; 0 when unknown
    bool flv = false;               // the body starts as an FLV (or could not be told from one)
    bool keyframeIndex = false;     // its onMetaData has "keyframes"
    std::optional<double> duration; // seconds, as its onMetaData declares them (0 included)

    bool seekable() const { return rangesAccepted && (!flv || keyframeIndex); }
    friend bool operator==(const WebMedium&, const WebMedium&) = default;
};

// Whether the medium is a live stream, which goes on for as long as its server sends, rather than
// a file. Only a body without a length, from a server that takes no ranges, whose onMetaData
// declares no length (none, or 0 as live encoders write it) is live. Anything with a length is a
// file however its transfer ends: one cut short is resumed or ends with a notice, and is never
// reconnected to as a live stream would be.
inline bool isLiveMedium(const WebMedium& medium)
{
    const bool declaresLength = medium.duration && *medium.duration > 0;
    return medium.size <= 0 && !medium.rangesAccepted && !declaresLength;
}

} // namespace tavimo
