#pragma once

#include "Amf0.h"
#include "FlvProblem.h"

#include <atomic>
#include <functional>
#include <optional>
#include <QList>
#include <QString>
#include <vector>

namespace tavimo {

// Bytes a scan passed over to find the next whole tag after a damaged one: [from, to).
struct FlvDamage
{
    qint64 from = 0;
    qint64 to = 0;
};

struct FlvKeyframe
{
    qint64 timestamp = 0; // milliseconds
    qint64 position = 0;  // file offset of the video tag
};

// One standard onMetaData key, what the file says and what the scan found.
struct FlvComparison
{
    enum class Status
    {
        Agrees,
        Differs,
        Missing,
    };
    QString key;
    QString declared; // empty when missing
    QString actual;
    Status status = Status::Agrees;
};

// What one pass over an FLV file found. Timestamps are in milliseconds, extended to 32 bits and
// past a wrap of the 24-bit field (see FlvTimestampUnwrapper), kept as 64-bit numbers; sizes in
// bytes.
struct FlvScan
{
    QString path;
    qint64 fileSize = 0;
    qint64 modified = 0;   // the file's modification time when scanned, nanoseconds since 1970
    bool isFlv = false;    // the signature was found
    bool complete = false; // the scan reached the end (not cancelled, not stopped by a fatal problem)
    bool cancelled = false;

    int version = 0;
    bool headerAudio = false;
    bool headerVideo = false;
    qint64 dataOffset = 0; // where the header says the first PreviousTagSize is

    // Totals over the tags; a size counts the tag's 11-byte header and its body.
    qint64 videoTags = 0;
    qint64 videoFrames = 0; // video tags that carry a picture (not sequence headers and the like)
    qint64 audioTags = 0;
    qint64 scriptTags = 0;
    qint64 videoSize = 0;
    qint64 audioSize = 0;
    qint64 dataSize = 0;
    qint64 videoPayload = 0; // body bytes after each tag's first byte, for the data rates
    qint64 audioPayload = 0;
    qint64 validEnd = 0; // the end of the last whole tag and its PreviousTagSize

    // The codecs of the first video and audio tags as onMetaData numbers them: the legacy id, or
    // the FourCC's number for Enhanced tags; -1 when there is none.
    qint64 videoCodec = -1;
    qint64 audioFormat = -1;
    int audioRate = 0;       // Hz
    int audioSampleSize = 0; // bits
    int audioChannels = 0;   // from the codec's own header where it has one, else the tag's flag
    bool stereo = false;
    int width = 0; // from the video stream itself; 0 when it could not be found
    int height = 0;
    double codecFrameRate = 0; // what the video's configuration says; 0 when it does not
    int videoProfile = -1;
    int videoLevel = -1;
    int aacObjectType = 0;
    bool videoSequenceHeader = false; // AVC and HEVC: the decoder configuration was seen
    bool aacSequenceHeader = false;
    // Enhanced FLV tags (a FourCC codec) or HEVC under codec id 12: only players that know
    // Enhanced FLV demux these.
    bool enhanced = false;
    bool multitrack = false; // multitrack packets: the first track is the one described here

    qint64 firstTimestamp = -1; // of the first audio or video tag
    qint64 lastTimestamp = 0;
    qint64 lastVideoTimestamp = 0;
    qint64 lastKeyframeTimestamp = 0;
    qint64 lastKeyframePosition = 0;
    qint64 lastFrameDuration = 0; // from the last timestamp to the end of the later stream's last frame
    // Each stream's (video, audio) first step between distinct timestamps, the stream of the last
    // audio or video tag (-1 before any), and the timestamp of the last tag of any of the three
    // kinds: the data rates are computed from them.
    qint64 firstStep[2] = {0, 0};
    int lastMediaStream = -1;
    qint64 lastTagTimestamp = 0;
    bool lastVideoIsKeyframe = false;
    std::vector<FlvKeyframe> keyframes; // the first keyframe of each timestamp, in file order
    // Damaged stretches skipped to resynchronise on the next tag that fits, in file order. The
    // repair skips the same ones; the last may run to the end of the file.
    std::vector<FlvDamage> damaged;

    // The first onMetaData tag, where it is, and its decoded value (nullopt when damaged).
    qint64 metadataOffset = -1;
    qint64 metadataTagSize = 0; // header + body
    std::optional<Amf0Value> metadata;

    QList<FlvProblem> problems;
    QList<FlvComparison> comparison;

    bool hasVideo() const { return videoTags > 0; }
    bool hasAudio() const { return audioTags > 0; }
    // Seconds from the first timestamp to the end of the last frame of the stream that ends later.
    double duration() const;
    // The configuration's frame rate, else pictures per second of rateDuration().
    double frameRate() const;
    // Body bytes after each tag's first byte, in kbit/s (1024 bits), per second of rateDuration().
    double videoDataRate() const;
    double audioDataRate() const;
    // Seconds over which the rates are counted, as the rest of the FLV world (flvmeta) counts them:
    // from the first audio or video timestamp to that of the file's last tag, plus the first step of
    // the last audio or video tag's stream.
    double rateDuration() const;
    bool canSeekToEnd() const { return lastVideoIsKeyframe; }
    FlvSeverity worstSeverity() const; // Info when there are no problems
    qint64 damagedBytes() const;
};

struct FlvScanOptions
{
    // Set from any thread to stop the scan soon; the result then has `cancelled` set.
    const std::atomic<bool>* cancel = nullptr;
    // Called now and then with the bytes done and the file size, on the scanning thread.
    std::function<void(qint64 done, qint64 total)> progress;
};

// Scans the FLV at `path` in one pass: tag headers are read, bodies skipped except the few bytes
// that tell the codecs and picture size, the decoder configurations, and script tags. Memory does
// not grow with the file except for the keyframe list. Never throws; every oddity ends up in
// `problems`.
FlvScan scanFlvFile(const QString& path, const FlvScanOptions& options = {});

// The onMetaData an FLV with this scan's content should carry: every standard key computed, the
// user's own keys of `scan.metadata` kept after them. `fileSize` is the size of the new file,
// `shift` what to add to every tag position of the scanned file to get its position in the new one.
Amf0Value computeFlvMetadata(const FlvScan& scan, qint64 fileSize, qint64 shift, const QString& creator,
                             const QString& date);

// What to add to the last timestamp for the end of the file, given each stream's (video, audio) last
// timestamp (-1 when absent) and the step before it.
qint64 flvLastFrameDuration(qint64 lastTimestamp, const qint64 last[2], const qint64 step[2]);

// Names of the onMetaData keys computeFlvMetadata() writes (the old values of these are replaced).
const QStringList& standardFlvMetadataKeys();

} // namespace tavimo
