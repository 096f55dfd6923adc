#pragma once

// A live HTTP-FLV stream's tags across all its connections, as one stream with one timeline: what
// the streaming transmux reads while the connections under it come and go. Each connection's bytes
// (with their own file header) are pushed as they arrive; its tags are put on the stream's
// timeline and queued for the muxer, so that a reconnection never reopens the player.

#include "FlvTagSource.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <QByteArray>
#include <QString>

namespace tavimo {

// How the tags of a later connection join the stream's timeline:
//   - a server that goes on with the same timestamps (it sends again the picture group the viewer
//     joins at; told by its first tag, which the stream had already, the same bytes at the same
//     time): tags the stream already had are dropped;
//   - one whose timestamps start again or jump: an offset makes the first new tag follow the last
//     one had, a frame's gap later;
//   - the picture goes on at the connection's first keyframe, unless its tags followed on frame by
//     frame (the last picture had came again);
//   - a sequence header the same as the last one of its kind, and a later connection's onMetaData,
//     are dropped.
// Times are milliseconds; `arrivalMs` is any steady clock.
class FlvLiveTimeline final
{
public:
    // A new connection's tags follow.
    void beginConnection();
    int connection() const { return m_connection; }
    // `tag` (as the connection has it) on the stream's timeline; false when it is dropped.
    bool place(FlvSourceTag& tag);
    // The newest media tag's timestamp on the stream's timeline; -1 before the first.
    qint64 edgeMs() const { return m_edge; }
    // Where the current connection's first media tag is on the stream's timeline (had before or
    // not); -1 before it.
    qint64 connectionStartMs() const { return m_connectionStart; }

    // How far back the tags had are remembered, to recognise them when a server sends them again.
    static constexpr qint64 MemoryMs = 5000;

private:
    struct Seen
    {
        int type = 0;
        qint64 raw = 0;    // the timestamp as its connection had it
        qint64 offset = 0; // what was added to it
        size_t hash = 0;
    };
    std::deque<Seen> m_seen;

    int m_connection = 0;
    bool m_aligned = true; // the connection's offset is known
    qint64 m_offset = 0;
    qint64 m_edge = -1;
    qint64 m_connectionStart = -1;
    std::array<qint64, 2> m_last{-1, -1}; // the last audio and video timestamp had (stream's timeline)
    qint64 m_step = 40;                   // the last gap between pictures
    bool m_waitKeyframe = false;
    bool m_overlapped = false;            // the last picture had came again in this connection
    std::array<QByteArray, 2> m_sequenceHeader;
};

// How late the tags arrive against their own timestamps: for each media tag the arrival time
// less the timestamp, over a sliding window; the spread of those (the latest less the earliest) is
// what a player must hold to play through without stalling. The burst a server sends when a viewer
// joins (tags from the past, all at once) is left out: a connection counts from its first gap in
// arrivals on.
class FlvArrivalJitter final
{
public:
    explicit FlvArrivalJitter(qint64 windowMs = 60000) : m_windowMs(windowMs) {}
    // A new connection: its delays are its own (the time the link was down is none of them), yet
    // the link is likely what it was: the spread so far stands until the new connection has
    // filled a window.
    void beginConnection();
    void add(qint64 arrivalMs, qint64 timestampMs);
    // The spread over the window, in milliseconds; 0 with fewer than two paced tags.
    qint64 spreadMs() const;

private:
    qint64 m_windowMs;
    qint64 m_carried = 0;
    qint64 m_pacedSince = -1;
    bool m_paced = false;
    qint64 m_lastArrival = -1;
    std::deque<std::pair<qint64, qint64>> m_delays; // (arrival, arrival - timestamp)
};

// The tag source of a live stream: push() each connection's bytes, beginConnection() before a new
// connection's, finish() at the end for good; next() hands out whole tags on the stream's
// timeline, waiting for them (across reconnections too). Holds at most about `limit` bytes not yet
// taken: room() tells the writer whether to push more, and `onRoom` (called on the reading thread,
// without the lock) tells it that room was made. push(), beginConnection(), setTap() and the
// figures belong to one thread (the writer's); next() to another; everything is thread-safe.
class FlvLiveFeed final : public FlvTagSource
{
public:
    using Tap = std::function<void(const FlvSourceTag& tag, int connection)>;

    explicit FlvLiveFeed(qint64 limit = 8 * 1024 * 1024);
    ~FlvLiveFeed() override;

    void beginConnection();
    // `arrivalMs`: when the bytes came, on a steady clock. The number of whole tags they completed
    // (placed on the timeline or not).
    int push(const QByteArray& bytes, qint64 arrivalMs);
    void finish(const QString& error = {});
    bool room() const;
    void setOnRoom(std::function<void()> onRoom);
    // Called with every tag as it is placed on the timeline, on the writer's thread, in order.
    void setTap(Tap tap);

    std::optional<FlvSourceTag> next() override;
    void cancel() override;
    QString error() const override;
    bool ready() const override;

    int connection() const;
    qint64 edgeMs() const;
    // The first media tag's timestamp; -1 before it.
    qint64 firstMs() const;
    qint64 jitterMs() const;
    qint64 connectionStartMs() const;
    // Bytes of the current connection so far.
    qint64 connectionBytes() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::unique_ptr<FlvPushParser> m_parser;
    FlvLiveTimeline m_timeline;
    FlvArrivalJitter m_jitter;
    std::deque<FlvSourceTag> m_queue;
    qint64 m_queuedBytes = 0;
    qint64 m_connectionBytes = 0;
    qint64 m_firstMs = -1;
    qint64 m_limit;
    bool m_finished = false;
    bool m_cancelled = false;
    QString m_error;
    std::function<void()> m_onRoom;
    Tap m_tap;
};

} // namespace tavimo
