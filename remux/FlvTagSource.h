#pragma once

// Where the streaming transmux gets its FLV tags: one small interface, with a source over a local
// file (from any tag offset, for restarts at a keyframe) and one fed with network bytes in any
// chunking. Both walk with the FLV library's reader (FlvTagReader, FlvPushParser), so that they
// resynchronise after damage as the scanner does; nothing else in the transmux reads FLV bytes.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <QByteArray>
#include <QString>
#include <vector>

namespace tavimo {

class FlvPushParser;

// One whole tag as the file has it.
struct FlvSourceTag
{
    int type = 0;         // FlvTagType: audio, video, script
    qint64 timestamp = 0; // milliseconds, the extension byte included
    QByteArray body;      // the tag's body, after its 11-byte header
    qint64 offset = -1;   // where its header starts in the source's bytes (-1: not known)
};

// Tags one after another. next() may block (a network source waits for bytes); cancel() makes a
// next() that waits, or any later one, return nullopt soon. next() belongs to one thread at a time;
// cancel() may come from any thread.
class FlvTagSource
{
public:
    virtual ~FlvTagSource() = default;
    // The next whole tag; nullopt at the end, after cancel() or on failure (error() then says why).
    virtual std::optional<FlvSourceTag> next() = 0;
    virtual void cancel() = 0;
    virtual QString error() const { return {}; }
    // Whether next() would answer now without waiting for bytes (a file always does). The transmux
    // hands on what it has muxed before it waits.
    virtual bool ready() const { return true; }
};

// Tags of the local FLV at `path`, from the tag whose header starts at `offset` (0: the first tag
// after the file header). A source that starts later first hands out the decoder configurations
// (sequence starts) the file's first tags carry, at the timestamp of the tag at `offset`, so that
// what follows decodes. A tag whose header does not fit the chain (damage) is skipped to the next
// place a whole tag fits, as the scanner finds it. Null, with `error` set, when the file is not a readable
// FLV.
std::unique_ptr<FlvTagSource> openFlvFileTagSource(const QString& path, qint64 offset = 0,
                                                   QString* error = nullptr);

// The video keyframes a stream has shown so far, by presentation time (milliseconds, the tag's
// timestamp and composition offset) with the offset of each one's tag: where a ranged request restarts the
// stream for a seek. Thread-safe.
class FlvKeyframeIndex final
{
public:
    void add(qint64 ms, qint64 offset);
    // The last keyframe at or before `ms`: (timestamp, offset).
    std::optional<std::pair<qint64, qint64>> atOrBefore(qint64 ms) const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<qint64, qint64>> m_keyframes; // rising timestamps
};

// An FLV arriving from the network: push() the body's bytes as they come, in any chunking, and
// finish() at the end; next() hands out whole tags, waiting for them. Holds at most about
// `limit` bytes not yet taken: room() tells the writer whether to push more, and `onRoom` (called
// on the reading thread, without the lock) tells it that room was made. Every call is thread-safe.
class FlvByteFeed final : public FlvTagSource
{
public:
    explicit FlvByteFeed(qint64 limit = 8 * 1024 * 1024);
    ~FlvByteFeed() override;
    // A feed whose bytes start at a tag at `offset` of the stream (a ranged request), not at the
    // file header; `first` are handed out before them (the decoder configurations).
    FlvByteFeed(qint64 limit, qint64 offset, std::vector<FlvSourceTag> first);
    // Where the video keyframes that pass are noted; none by default.
    void setIndex(std::shared_ptr<FlvKeyframeIndex> index);

    void push(const QByteArray& bytes);
    // The end of the bytes; `error` says why when they ended by a failure.
    void finish(const QString& error = {});
    bool room() const;
    void setOnRoom(std::function<void()> onRoom);

    std::optional<FlvSourceTag> next() override;
    void cancel() override;
    QString error() const override;
    bool ready() const override;

    // The file header and the first tags as they came, for deciding from the first bytes how the
    // address plays. Empty until the header is complete.
    QByteArray head() const;
    // Bytes pushed so far.
    qint64 received() const;

private:
    // With the lock held: the parser's next whole tag into m_ahead, if it has one now.
    bool fill() const;
    qint64 pending() const;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    // ready() looks ahead by taking the next tag: both are changed by const calls, under the lock.
    mutable std::unique_ptr<FlvPushParser> m_parser;
    mutable std::optional<FlvSourceTag> m_ahead;
    // What the parser's offsets are behind the stream's: a feed that starts at a tag gives the
    // parser a file header of its own first.
    qint64 m_shift = 0;
    qint64 m_received = 0;
    QByteArray m_head;
    bool m_finished = false;
    mutable bool m_cancelled = false;
    mutable QString m_error;
    qint64 m_limit;
    std::function<void()> m_onRoom;
    std::deque<FlvSourceTag> m_first;
    std::shared_ptr<FlvKeyframeIndex> m_index;
};

// Where a restart at `ms` begins in the local FLV at `path`: the offset of the last video keyframe
// tag shown at or before `ms` (its presentation time: timestamp and composition offset), found by
// bisecting the timestamps and walking the tags from there with the library's reader, back over the
// chain of PreviousTagSize when need be; the first tag when there is none before. nullopt when the file
// cannot be read. `keyframeMs` gets the keyframe's presentation time. Reads tag headers only.
std::optional<qint64> flvKeyframeAtOrBefore(const QString& path, qint64 ms, qint64* keyframeMs = nullptr);

// How long the local FLV at `path` plays by its own tags, in milliseconds: the last audio or video
// tag's timestamp as flvLengthFromTail() finds it from the end of the file, minus the first one's;
// 0 when the file is no FLV or no last tag is found.
qint64 flvLengthFromTailMs(const QString& path);
// The same from `tail`, the last bytes of a file of `fileSize` bytes (a ranged read over HTTP),
// and the file's first media timestamp `firstMs`.
qint64 flvLengthFromTailBytes(const QByteArray& tail, qint64 fileSize, qint64 firstMs);

// One track's packet in a video or audio body: a multitrack body carries several. `dataOffset` and
// `dataSize` point into the body.
struct FlvTrackPacket
{
    int trackId = 0;
    quint32 codec = 0;
    int packet = 0;        // FlvVideoInfo::Packet or FlvAudioInfo::Packet, as an int
    bool keyframe = false; // video
    qint32 compositionTime = 0;
    int flags = 0; // audio: the legacy rate, size and channel bits
    qint64 dataOffset = 0;
    qint64 dataSize = 0;
};
// Every track's packet in the body of a tag of `type`; empty when the body cannot be read.
std::vector<FlvTrackPacket> flvTrackPackets(int type, const QByteArray& body);

} // namespace tavimo
