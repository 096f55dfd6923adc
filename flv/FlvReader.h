#pragma once

// The one way through an FLV's tags, for files and for bytes from the network alike.
//
// FlvTagReader walks a local file (through FlvFileReader's window, bodies skipped); FlvPushParser
// takes bytes in whatever pieces they arrive and hands out whole tags with their bodies. Both run
// the same walk, so on the same bytes they give the same events in the same order, whatever the
// chunking: a decision that needs bytes the parser does not have yet waits for them (or for
// finish()) instead of guessing.
//
// A tag is accepted when the PreviousTagSize after it gives its size, or when the next tag starts
// where its size says (or the stream ends there). Otherwise its header is damaged and the walk
// resynchronises: it looks for the first later offset where a whole tag fits (a known type,
// StreamID 0, a body, and a PreviousTagSize that gives its size) whose timestamp continues the
// timeline or that is followed by a second tag that fits, and reports the stretch it passed over
// as Damaged. A stretch of zeros or garbage costs about what reading it does.
//
// Threads: any thread, one owner per object; nothing is shared between objects.

#include "FlvTag.h"

#include <atomic>
#include <optional>
#include <QByteArray>
#include <QByteArrayView>
#include <vector>

namespace tavimo {

class FlvFileReader;

// What one step of a walk found. Offsets are from the start of the stream.
struct FlvReadEvent
{
    enum class Kind
    {
        Tag,             // a whole tag: offset, header, previousSize, body
        Damaged,         // [offset, to) passed over to resynchronise; `to` is where the next tag starts,
                         // or the end of the stream when nothing after fits
        TruncatedHeader, // the stream ends inside a tag header: `missing` bytes left at `offset`
        TruncatedBody,   // the last tag's body runs `missing` bytes past the end of the stream
        ReadFailed,      // the file could not be read at `offset` (files only)
        Cancelled,       // the cancel flag was raised while resynchronising
        NeedMoreData,    // push parser only: append more bytes or call finish()
        NotFlv,          // the stream does not start with an FLV header (or ends inside it)
        End,             // the last tag ended where the stream does
    };

    Kind kind = Kind::End;
    qint64 offset = 0;
    qint64 to = 0;
    FlvTagHeader header; // Tag and TruncatedBody
    // The PreviousTagSize after the tag; nullopt when the stream ends before it. A value that
    // disagrees with the tag's size is a wrong number only: the next tag was found where it belongs.
    std::optional<quint32> previousSize;
    // The first `bodyBytes` bytes of the body: all of it from the push parser, the first few (the
    // reader's peek) from the file reader. Valid until the next call on the object that gave it.
    const uchar* body = nullptr;
    qsizetype bodyBytes = 0;
    qint64 missing = 0;
    bool last = false; // a Damaged stretch that runs to the end of the stream

    bool isTag() const { return kind == Kind::Tag; }
    // Whether the walk goes on after this event.
    bool goesOn() const { return kind == Kind::Tag || (kind == Kind::Damaged && !last); }
    qint64 bodyOffset() const { return offset + FlvTagHeaderSize; }
    qint64 end() const { return offset + header.size(); } // where its PreviousTagSize is
};

// Where the tags start for a file header, as both readers decide it: the header's own data offset
// when it is 9 or more, at most FlvMaxDataOffset and inside the stream, else right after 9 bytes.
// `streamSize` -1 when unknown (then only the first two rules apply).
inline constexpr qint64 FlvMaxDataOffset = 1 << 20;
qint64 flvUsableDataOffset(const FlvFileHeader& header, qint64 streamSize);

// The walk itself, over bytes a subclass gives; the two readers below are its only users.
class FlvTagWalk
{
public:
    virtual ~FlvTagWalk() = default;

    // Raised from any thread: the next resynchronisation step stops with Cancelled.
    void setCancel(const std::atomic<bool>* cancel) { m_cancel = cancel; }
    // Where the walk is: the next tag's offset, or where a resynchronisation looks next.
    qint64 position() const { return m_resyncCursor >= 0 ? m_resyncCursor : m_pos; }

protected:
    // Bytes [offset, offset + length) when all are there; nullptr otherwise. `length` may be large.
    virtual const uchar* bytes(qint64 offset, qsizetype length) = 0;
    // Copies `length` (small) bytes without disturbing what bytes() last returned.
    virtual bool copy(qint64 offset, qsizetype length, uchar* out) = 0;
    // The end of the bytes there now, and whether the stream ends there.
    virtual qint64 limit() const = 0;
    virtual bool isFinal() const = 0;
    // Fills the event's body for an accepted tag.
    virtual void setBody(FlvReadEvent& event) = 0;

    void start(qint64 firstTag) { m_pos = firstTag; }
    FlvReadEvent step();
    // Whether a whole tag fits at `offset`, as resynchronising decides it.
    bool fitsAt(qint64 offset, FlvTagHeader* found) { return fits(offset, found); }
    // Walks on from `offset` as after damage there: from the first offset at or after it where a
    // whole tag fits, on a timeline that starts afresh. Where that tag starts; nullopt when none fits.
    std::optional<qint64> restartFrom(qint64 offset);
    // The first offset the walk still needs; bytes before it may be dropped.
    qint64 needed() const { return m_resyncCursor >= 0 ? m_resyncCursor : m_pos; }

private:
    bool has(qint64 offset, qint64 length);
    bool fits(qint64 offset, FlvTagHeader* found);
    bool timestampFits(const FlvTagHeader& tag) const;
    FlvReadEvent resynchronise();

    const std::atomic<bool>* m_cancel = nullptr;
    qint64 m_pos = 0;
    qint64 m_lastMedia = -1;    // the timestamp of the last audio or video tag accepted
    qint64 m_resyncCursor = -1; // the next candidate while resynchronising, else -1
    qint64 m_resyncFrom = 0;    // the damaged tag's offset
    FlvTagHeader m_damagedTag;  // and its header, for telling a cut-short file from damage
    bool m_wait = false;        // a decision in this step needed bytes not there yet
    bool m_done = false;
};

// The tags of a local file, one after another.
class FlvTagReader final : public FlvTagWalk
{
public:
    static constexpr qsizetype DefaultPeek = 32;

    // Reads the file header and starts at the first tag (see flvUsableDataOffset); a file that is not
    // an FLV gives no header() and its first event is NotFlv.
    explicit FlvTagReader(FlvFileReader& file, qsizetype peek = DefaultPeek);
    // Starts at `firstTag` (the offset of a tag header), for a caller that read the header itself.
    FlvTagReader(FlvFileReader& file, qint64 firstTag, qsizetype peek);

    const std::optional<FlvFileHeader>& header() const { return m_header; }
    qint64 firstTagOffset() const { return m_firstTag; }
    FlvReadEvent next();

    // The header of the whole tag at `offset` (a known type, StreamID 0, a body, and the
    // PreviousTagSize after it giving its size, or the file ending right after its body); nullopt
    // when none fits there. Leaves the walk where it is.
    std::optional<FlvTagHeader> tagAt(qint64 offset);
    // Goes on from `offset`, which need not start a tag (a point in the file found by bisecting, a
    // PreviousTagSize followed back): the next event is the first whole tag at or after it. Where that
    // tag starts; nullopt, and the walk ends, when none fits up to the end of the file.
    std::optional<qint64> seek(qint64 offset) { return restartFrom(offset); }

private:
    const uchar* bytes(qint64 offset, qsizetype length) override;
    bool copy(qint64 offset, qsizetype length, uchar* out) override;
    qint64 limit() const override;
    bool isFinal() const override { return true; }
    void setBody(FlvReadEvent& event) override;

    FlvFileReader& m_file;
    qsizetype m_peek;
    std::optional<FlvFileHeader> m_header;
    qint64 m_firstTag = 0;
    bool m_notFlv = false;
    std::vector<uchar> m_body;
};

// The tags of a stream fed in pieces (an HTTP body, a pipe). Holds the bytes of the tag being read
// and, while a decision needs them, of the one after: at most two tags' worth (32 MiB) and a read
// chunk, whatever the stream's length.
class FlvPushParser final : public FlvTagWalk
{
public:
    // Adds bytes that follow those given before.
    void append(QByteArrayView bytes);
    // The stream has ended: what was waiting for more bytes is decided now.
    void finish() { m_final = true; }
    bool finished() const { return m_final; }
    // The next event; NeedMoreData when it depends on bytes not given yet.
    FlvReadEvent next();

    // The file header once read (the first event after it is the first tag's).
    const std::optional<FlvFileHeader>& header() const { return m_header; }
    qint64 firstTagOffset() const { return m_firstTag; }
    qint64 received() const { return m_base + m_buffer.size(); }

private:
    const uchar* bytes(qint64 offset, qsizetype length) override;
    bool copy(qint64 offset, qsizetype length, uchar* out) override;
    qint64 limit() const override { return received(); }
    bool isFinal() const override { return m_final; }
    void setBody(FlvReadEvent& event) override;
    void dropConsumed();

    QByteArray m_buffer; // stream offsets [m_base, received())
    qint64 m_base = 0;
    bool m_final = false;
    bool m_started = false; // the header is read and the walk set up
    bool m_notFlv = false;
    std::optional<FlvFileHeader> m_header;
    qint64 m_firstTag = 0;
};

// The length of an FLV from its own tags, for files whose onMetaData gives none (or 0): the
// timestamp of the last audio or video tag, in milliseconds, found from the end of the file through
// the last PreviousTagSize, and where that chain is damaged by a search back through at most
// FlvTailSearch bytes for the last tag that fits. nullopt when none is found.
inline constexpr qint64 FlvTailSearch = 2 << 20;
std::optional<qint64> flvLengthFromTail(FlvFileReader& file);
// The same over `tail`, the last bytes of a file of `fileSize` bytes (a ranged HTTP read of its end:
// FlvTailSearch bytes or fewer are enough for most files).
std::optional<qint64> flvLengthFromTail(QByteArrayView tail, qint64 fileSize);

} // namespace tavimo
