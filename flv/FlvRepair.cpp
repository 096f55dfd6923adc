#include "FlvRepair.h"

#include "FlvFileReader.h"
#include "FlvMetadata.h"
#include "FlvReader.h"
#include "FlvTag.h"
#include "PartFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>

namespace tavimo {

namespace {

constexpr qsizetype BufferSize = 1 << 20;
constexpr qint64 PeekSize = 32;
// Unchanged stretches at least this long are copied by the kernel (copy_file_range), shorter ones
// through the buffer; the kernel copies at most KernelCopyPiece between two looks at Cancel.
constexpr qint64 KernelCopyMin = 256 * 1024;
constexpr qint64 KernelCopyPiece = 64 << 20;

FlvRepairResult failure(const FlvRepairChange& why)
{
    FlvRepairResult result;
    result.failure = why;
    result.error = why.text();
    return result;
}

void putBe(QByteArray& out, quint32 value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

struct Tag
{
    qint64 pos;
    FlvTagHeader header;
    qint64 timestamp;     // with a wrap of the 24-bit field undone
    quint32 previousSize; // the PreviousTagSize written after it
    bool keyframe;
    bool picture; // a video tag with a coded picture
    bool invalid; // a video tag that cannot be valid: left out
    bool lead;    // before the first keyframe, where the copy is to start at one: left out
};

// The repaired file while it is written: a part file beside the target (PartFile.h), renamed over
// it when complete, removed otherwise. Writes go straight to the descriptor, buffered here, and unchanged
// stretches of the source are copied without passing through this process.
//
// No fsync before the rename, as cp and flvmeta do not: the source is never written, and in place
// it stays as the backup's hard link, so a crash can cost the new copy but never the user's file.
class Output final
{
public:
    ~Output() { discard(); }

    bool open(const QString& target, QString& error)
    {
        m_target = target;
        struct stat existing
        {};
        const mode_t mode = ::stat(QFile::encodeName(target).constData(), &existing) == 0
                                ? mode_t(existing.st_mode & 07777)
                                : mode_t(PartFile::newFileMode());
        // Written through a descriptor of its own: closing it reports what the writes left
        // unsaid while the part file's lock still holds, up to the rename.
        if (!m_part.create(target, mode) || (m_fd = ::fcntl(m_part.descriptor(), F_DUPFD_CLOEXEC, 0)) < 0) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            m_part.remove();
            return false;
        }
        m_buffer.reserve(BufferSize + (1 << 16));
        return true;
    }

    const FlvRepairChange& error() const { return m_error; }

    bool append(const char* data, qsizetype size)
    {
        m_buffer.append(data, size);
        return m_buffer.size() < BufferSize || flushBuffer();
    }
    bool append(const QByteArray& bytes) { return append(bytes.constData(), bytes.size()); }
    bool flushIfFull() { return m_buffer.size() < BufferSize || flushBuffer(); }

    // Makes room for `size` bytes at the end of the buffer and returns where they go.
    char* grow(qsizetype size)
    {
        const qsizetype at = m_buffer.size();
        m_buffer.resize(at + size);
        return m_buffer.data() + at;
    }

    bool flushBuffer()
    {
        qsizetype done = 0;
        while (done < m_buffer.size()) {
            const ssize_t wrote = ::write(m_fd, m_buffer.constData() + done, size_t(m_buffer.size() - done));
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote == 0)
                errno = ENOSPC; // a regular file takes nothing more only when its disk is full
            if (wrote <= 0)
                return fail();
            done += wrote;
        }
        m_buffer.clear();
        return true;
    }

    // Copies `length` bytes at `offset` of `from` to the end of the output. False when it failed or
    // `cancelled()` said so.
    template <typename Cancelled> bool copy(int from, qint64 offset, qint64 length, Cancelled&& cancelled)
    {
        if (!flushBuffer())
            return false;
        while (length > 0) {
            if (cancelled())
                return false;
            loff_t in = offset;
            const ssize_t copied = m_kernelCopy
                                       ? ::copy_file_range(from, &in, m_fd, nullptr,
                                                           size_t(std::min(length, KernelCopyPiece)), 0)
                                       : -1;
            if (copied > 0) {
                offset += copied;
                length -= copied;
                continue;
            }
            if (copied < 0 && errno == EINTR)
                continue;
            if (copied == 0 || (m_kernelCopy && errno != EXDEV && errno != EINVAL && errno != ENOSYS &&
                                errno != EOPNOTSUPP && errno != EBADF && errno != EPERM))
                return copied == 0 ? failWith(QStringLiteral("repair.changedWhileRepairing")) : fail();
            // The kernel cannot copy between these two files: through the buffer instead.
            m_kernelCopy = false;
            const qsizetype piece = qsizetype(std::min<qint64>(length, BufferSize));
            char* to = grow(piece);
            qsizetype done = 0;
            while (done < piece) {
                const ssize_t got = ::pread(from, to + done, size_t(piece - done), off_t(offset + done));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    return failWith(QStringLiteral("repair.readFailed"));
                done += got;
            }
            if (!flushBuffer())
                return false;
            offset += piece;
            length -= piece;
        }
        return true;
    }

    bool commit()
    {
        if (!flushBuffer())
            return false;
        if (::close(m_fd) != 0) {
            m_fd = -1;
            return fail();
        }
        m_fd = -1;
        if (::rename(m_part.path().constData(), QFile::encodeName(m_target).constData()) != 0)
            return fail();
        m_part.keep();
        return true;
    }

    void discard()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_part.remove();
    }

private:
    // The system's reason for the last failed call ("No space left on device"); a failure that set
    // none is still said as a reason rather than "Success".
    bool fail()
    {
        const int error = errno;
        if (error == EFBIG) // the file-size limit; the process ignores SIGXFSZ to be told so
            return failWith(QStringLiteral("repair.fileSizeLimit"));
        return failWith(QStringLiteral("repair.writeFailed"),
                        {QString::fromLocal8Bit(std::strerror(error != 0 ? error : EIO))});
    }
    bool failWith(const QString& key, const QStringList& args = {})
    {
        if (m_error.textKey.isEmpty())
            m_error = {key, args};
        return false;
    }

    QString m_target;
    PartFile m_part;
    int m_fd = -1;
    QByteArray m_buffer;
    FlvRepairChange m_error;
    bool m_kernelCopy = true;
};

// The first timestamp a tag cannot hold: its field has 32 bits with the extension byte.
constexpr qint64 FlvTimeLimit = qint64(1) << 32;

// The timestamps the copy gets, the same in the planning pass and the copy: the retimer's timeline
// less `base`, within what a tag holds; a script tag kept stays at its time when that is on the
// timeline, else it goes where the timeline is (one left at 0 in the middle would send players back).
class Timeline final
{
public:
    explicit Timeline(qint64 base) : m_base(base) {}

    qint64 retimed(qint64 unwrapped, int stream) { return m_retimer.fix(unwrapped, stream); }
    qint64 media(qint64 retimed)
    {
        m_last = std::clamp<qint64>(retimed - m_base, 0, FlvTimeLimit - 1);
        return m_last;
    }
    qint64 script(quint32 written) const
    {
        const qint64 t = qint64(written) - m_base;
        const qint64 now = std::max<qint64>(m_last, 0);
        return t >= 0 && std::abs(t - now) <= FlvTimestampJumpMs ? t : now;
    }

private:
    FlvRetimer m_retimer;
    qint64 m_base;
    qint64 m_last = -1;
};

class Repairer final
{
public:
    Repairer(const FlvScan& scan, const FlvRepairOptions& options)
        : m_scan(scan), m_options(options), m_file(scan.path)
    {}

    FlvRepairResult run(Output& out)
    {
        if (!m_scan.isFlv || !m_scan.complete)
            return failure(
                {m_scan.cancelled ? QStringLiteral("repair.notChecked") : QStringLiteral("repair.notFlv")});
        if (!m_file.isOpen())
            return failure({QStringLiteral("repair.unreadable"), {m_file.errorString()}});
        if (m_file.size() != m_scan.fileSize || m_file.modified() != m_scan.modified)
            return failure({QStringLiteral("repair.changed")});
        if (!m_scan.hasAudio() && !m_scan.hasVideo())
            return failure({QStringLiteral("repair.noMedia")});
        m_total = 2 * m_scan.validEnd;

        FlvScan plan = m_scan;
        if (!planTags(plan))
            return cancelled();
        const QString date = m_options.date.isEmpty()
                                 ? QDateTime::currentDateTimeUtc().toString(Qt::ISODate).chopped(1)
                                 : m_options.date;
        // Numbers take eight bytes whatever their value, so the tag's size is known before the
        // positions it holds.
        QByteArray body = metadataBody(plan, 0, 0, date);
        const qint64 metadataTag = FlvTagHeaderSize + body.size();
        const qint64 firstTag = FlvHeaderSize + 4 + metadataTag + 4;
        plan.dataSize += metadataTag;
        plan.scriptTags += 1;
        const qint64 fileSize = firstTag + m_keptBytes;
        body = metadataBody(plan, fileSize, firstTag, date);
        Q_ASSERT(FlvTagHeaderSize + body.size() == metadataTag);

        QByteArray head("FLV\x01", 4);
        head.append(char((plan.hasAudio() ? 0x04 : 0) | (plan.hasVideo() ? 0x01 : 0)));
        putBe(head, quint32(FlvHeaderSize), 4);
        putBe(head, 0, 4);
        head.append(char(FlvScriptTag));
        putBe(head, quint32(body.size()), 3);
        putBe(head, 0, 4);
        putBe(head, 0, 3);
        head.append(body);
        putBe(head, quint32(metadataTag), 4);
        if (!out.append(head) || !copyTags(out) || !flushRun(out))
            return m_cancelled
                       ? cancelled()
                       : failure(m_readFailed ? FlvRepairChange{QStringLiteral("repair.readFailed"), {}}
                                              : out.error());

        // A source cut short or rewritten meanwhile gives a copy whose metadata describes bytes it
        // does not hold: it is not kept.
        if (!out.flushBuffer())
            return failure(out.error());
        if (m_file.changedSinceOpen(m_scan.path))
            return failure({QStringLiteral("repair.changedWhileRepairing")});

        FlvRepairResult result;
        result.ok = true;
        result.fileSize = fileSize;
        result.changes = m_changes;
        result.changes.append(
            {QStringLiteral("repair.metadataWritten"), {QString::number(plan.keyframes.size())}});
        return result;
    }

private:
    FlvRepairResult cancelled() const
    {
        FlvRepairResult result = failure({QStringLiteral("repair.cancelled")});
        result.cancelled = true;
        return result;
    }

    QByteArray metadataBody(const FlvScan& plan, qint64 fileSize, qint64 shift, const QString& date) const
    {
        QByteArray body;
        encodeAmf0(body, Amf0Value::fromString(QStringLiteral("onMetaData")));
        encodeAmf0(body, computeFlvMetadata(plan, fileSize, shift, m_options.creator, date));
        return body;
    }

    bool isCancelled()
    {
        if (m_options.cancel && m_options.cancel->load())
            m_cancelled = true;
        return m_cancelled;
    }

    // Calls `use(tag)` for every whole tag in file order, through the same walk as the scan, so the
    // stretches it resynchronised over are left out here too; false when cancelled or `use` says so.
    // Audio and video timestamps come with their wraps undone: the 24-bit field's, and a 32-bit clock
    // that started just below 2^32 ms and went on from 0.
    template <typename Use> bool forEachTag(qint64 progressBase, Use&& use)
    {
        FlvTagReader reader(m_file, m_scan.dataOffset + FlvPreviousTagSizeSize, PeekSize);
        reader.setCancel(m_options.cancel);
        qint64 count = 0;
        FlvTimestampUnwrapper unwrap[3]; // video, audio, script
        qint64 previous[3] = {-1, -1, -1};
        qint64 lastUnwrapped[3] = {0, 0, 0};
        qint64 clockWraps[3] = {0, 0, 0};
        bool seenKeyframe = false;
        for (;;) {
            const FlvReadEvent event = reader.next();
            if (event.kind == FlvReadEvent::Kind::Cancelled) {
                m_cancelled = true;
                return false;
            }
            if (event.kind == FlvReadEvent::Kind::Damaged && !event.last)
                continue;
            if (!event.isTag() || event.end() > m_scan.validEnd)
                break;
            if (++count % 1024 == 0) {
                if (isCancelled())
                    return false;
                if (m_options.progress)
                    m_options.progress(progressBase + event.offset, m_total);
            }
            Tag tag{event.offset, event.header, 0, 0, false, false, false, false};
            const int kind = tag.header.type == FlvVideoTag ? 0 : tag.header.type == FlvAudioTag ? 1 : 2;
            const qint64 written = tag.header.timestamp;
            constexpr qint64 Half = qint64(1) << 31;
            if (previous[kind] >= Half && written < Half && previous[kind] - written > Half) {
                // What the 24-bit unwrapper had added so far goes on under the 32-bit wrap.
                clockWraps[kind] += (qint64(1) << 32) + (lastUnwrapped[kind] - previous[kind]);
                unwrap[kind] = FlvTimestampUnwrapper();
            }
            previous[kind] = written;
            lastUnwrapped[kind] = unwrap[kind].unwrap(tag.header.timestamp);
            tag.timestamp = clockWraps[kind] + lastUnwrapped[kind];
            const uchar* body = event.body;
            if (tag.header.type == FlvVideoTag && event.bodyBytes > 0 && isImpossibleFlvVideoByte(body[0])) {
                tag.invalid = true;
            } else if (tag.header.type == FlvVideoTag) {
                const auto info = parseFlvVideoTag(body, event.bodyBytes, tag.header.bodySize);
                tag.keyframe = info && info->isKeyframe() && info->packet != FlvVideoInfo::Packet::Metadata &&
                               info->packet != FlvVideoInfo::Packet::Command;
                tag.picture = info && info->hasPicture();
            }
            if (m_options.startAtKeyframe && !m_scan.keyframes.empty() && !seenKeyframe) {
                // Pictures before the first keyframe cannot be decoded, and sound before it would
                // play over a black screen; the decoder configurations stay.
                if (tag.header.type == FlvVideoTag && tag.picture) {
                    seenKeyframe = tag.keyframe;
                    tag.lead = !tag.keyframe;
                } else if (tag.header.type == FlvAudioTag) {
                    const auto audio = parseFlvAudioTag(body, event.bodyBytes, tag.header.bodySize);
                    tag.lead = !audio || audio->packet == FlvAudioInfo::Packet::Frames;
                }
            }
            tag.previousSize = event.previousSize.value_or(0);
            if (!use(tag))
                return false;
        }
        return true;
    }

    // Script tags stay unless they are metadata, plain or wrapped in @setDataFrame (a fresh
    // onMetaData first replaces them all: one left in the middle would carry an old timestamp and
    // values), or their event name cannot be read (players would stumble on them).
    bool keepScript(const Tag& tag, bool* metadata = nullptr)
    {
        const qint64 size = tag.header.bodySize;
        const uchar* body = size > 0 ? m_file.at(tag.pos + FlvTagHeaderSize, qsizetype(size)) : nullptr;
        qsizetype at = 0;
        const FlvScriptName name = readFlvScriptName(body, qsizetype(size), at);
        if (metadata)
            *metadata = isFlvMetadata(name);
        return name == FlvScriptName::Other;
    }

    // Which tags stay and their timestamps, the new totals, timeline and keyframe index (positions
    // counted from the first copied tag).
    bool planTags(FlvScan& plan)
    {
        qint64 earliest = 0;
        qint64 latest = 0;
        if (!planPass(plan, earliest, latest))
            return false;
        // A clock that started near 2^32 ms (a wrapped one, or a few milliseconds "before 0" stored
        // unsigned) cannot be written as it runs: the copy starts it at 0 instead.
        if (latest >= FlvTimeLimit) {
            m_base = earliest;
            if (!planPass(plan, earliest, latest))
                return false;
        }
        const int dropped = m_dropped;
        const int invalid = m_invalid;
        const int retimed = m_retimed;
        if (m_scan.damagedBytes() > 0)
            m_changes.append(
                {QStringLiteral("repair.damagedSkipped"), {QString::number(m_scan.damagedBytes())}});
        if (invalid > 0)
            m_changes.append({QStringLiteral("repair.invalidTagsDropped"), {QString::number(invalid)}});
        if (dropped > 0)
            m_changes.append({QStringLiteral("repair.unknownTagsDropped"), {QString::number(dropped)}});
        if (m_metadataTags > 1)
            m_changes.append(
                {QStringLiteral("repair.metadataTagsDropped"), {QString::number(m_metadataTags - 1)}});
        if (retimed > 0)
            m_changes.append({QStringLiteral("repair.timestampsCorrected"), {QString::number(retimed)}});
        const qint64 kept =
            std::max(m_scan.validEnd + 4, m_scan.damaged.empty() ? qint64(0) : m_scan.damaged.back().to);
        if (kept < m_scan.fileSize)
            m_changes.append(
                {QStringLiteral("repair.truncatedTagDropped"), {QString::number(m_scan.fileSize - kept)}});
        return true;
    }

    // One pass of the plan with the timeline starting at m_base; `earliest` and `latest` get the
    // extremes of the audio and video timestamps before that base is taken off.
    bool planPass(FlvScan& plan, qint64& earliest, qint64& latest)
    {
        plan.videoTags = plan.videoFrames = plan.audioTags = plan.scriptTags = 0;
        plan.videoSize = plan.audioSize = plan.dataSize = 0;
        plan.videoPayload = plan.audioPayload = 0;
        plan.keyframes.clear();
        plan.lastTimestamp = plan.lastKeyframeTimestamp = plan.lastKeyframePosition = 0;
        plan.firstTimestamp = -1;
        plan.firstStep[0] = plan.firstStep[1] = 0;
        plan.lastMediaStream = -1;
        plan.lastTagTimestamp = 0;
        plan.lastVideoIsKeyframe = false;
        plan.metadata = m_scan.metadata;
        Timeline timeline(m_base);
        m_metadataTags = 0;
        earliest = -1;
        latest = 0;
        qint64 at = 0;
        qint64 first[2] = {-1, -1};
        qint64 lastTime[2] = {-1, -1};
        qint64 step[2] = {0, 0};
        m_dropped = m_invalid = m_retimed = 0;
        const bool ok = forEachTag(0, [&](const Tag& tag) {
            const qint64 size = tag.header.size();
            if (tag.invalid) {
                ++m_invalid;
                return true;
            }
            if (tag.lead)
                return true;
            if (tag.header.type == FlvScriptTag) {
                bool metadata = false;
                const bool kept = keepScript(tag, &metadata);
                m_metadataTags += metadata ? 1 : 0;
                if (!kept)
                    return true;
                ++plan.scriptTags;
                plan.dataSize += size;
                plan.lastTagTimestamp = timeline.script(tag.header.timestamp);
            } else if (tag.header.type == FlvAudioTag || tag.header.type == FlvVideoTag) {
                const int stream = tag.header.type == FlvVideoTag ? 0 : 1;
                const qint64 retimed = timeline.retimed(tag.timestamp, stream);
                earliest = earliest < 0 ? retimed : std::min(earliest, retimed);
                latest = std::max(latest, retimed);
                const qint64 t = timeline.media(retimed);
                if (t != tag.header.timestamp)
                    ++m_retimed;
                if (plan.firstTimestamp < 0)
                    plan.firstTimestamp = t;
                if (first[stream] < 0)
                    first[stream] = t;
                else if (plan.firstStep[stream] == 0 && t > first[stream])
                    plan.firstStep[stream] = t - first[stream];
                if (lastTime[stream] >= 0 && t > lastTime[stream])
                    step[stream] = t - lastTime[stream];
                lastTime[stream] = t;
                plan.lastMediaStream = stream;
                plan.lastTagTimestamp = t;
                plan.lastTimestamp = std::max(plan.lastTimestamp, t);
                if (stream == 0) {
                    ++plan.videoTags;
                    plan.videoFrames += tag.picture ? 1 : 0;
                    plan.videoSize += size;
                    plan.videoPayload += std::max<qint64>(tag.header.bodySize - 1, 0);
                    plan.lastVideoIsKeyframe = tag.keyframe;
                    if (tag.keyframe) {
                        if (plan.keyframes.empty() || plan.keyframes.back().timestamp != t)
                            plan.keyframes.push_back({t, at});
                        plan.lastKeyframeTimestamp = t;
                        plan.lastKeyframePosition = at;
                    }
                } else {
                    ++plan.audioTags;
                    plan.audioSize += size;
                    plan.audioPayload += std::max<qint64>(tag.header.bodySize - 1, 0);
                }
            } else {
                ++m_dropped;
                return true;
            }
            at += size + 4;
            return true;
        });
        if (!ok)
            return false;
        if (plan.firstTimestamp < 0)
            plan.firstTimestamp = 0;
        plan.lastFrameDuration = flvLastFrameDuration(plan.lastTimestamp, lastTime, step);
        m_keptBytes = at;
        earliest = std::max<qint64>(earliest, 0);
        return true;
    }

    // Stretches of the source that go to the output unchanged gather here until something else
    // has to be written.
    bool copyRange(Output& out, qint64 offset, qint64 length)
    {
        if (m_runLength > 0 && offset == m_runStart + m_runLength) {
            m_runLength += length;
            return true;
        }
        if (!flushRun(out))
            return false;
        m_runStart = offset;
        m_runLength = length;
        return true;
    }

    bool flushRun(Output& out)
    {
        const qint64 offset = m_runStart;
        const qint64 length = m_runLength;
        m_runLength = 0;
        if (length <= 0)
            return true;
        if (length >= KernelCopyMin)
            return out.copy(m_file.fd(), offset, length, [this] { return isCancelled(); });
        if (!m_file.read(offset, qsizetype(length), reinterpret_cast<uchar*>(out.grow(qsizetype(length))))) {
            m_readFailed = true;
            return false;
        }
        return out.flushIfFull();
    }

    bool append(Output& out, const QByteArray& bytes) { return flushRun(out) && out.append(bytes); }

    bool copyTags(Output& out)
    {
        Timeline timeline(m_base);
        return forEachTag(m_scan.validEnd, [&](const Tag& tag) {
            qint64 t = tag.header.timestamp;
            if (tag.invalid || tag.lead)
                return true;
            if (tag.header.type == FlvScriptTag) {
                if (!keepScript(tag))
                    return true;
                t = timeline.script(tag.header.timestamp);
            } else if (tag.header.type == FlvAudioTag || tag.header.type == FlvVideoTag) {
                t = timeline.media(timeline.retimed(tag.timestamp, tag.header.type == FlvVideoTag ? 0 : 1));
            } else {
                return true;
            }
            FlvTagHeader header = tag.header;
            header.typeByte = tag.header.type | (tag.header.encrypted() ? 0x20 : 0);
            header.timestamp = quint32(t);
            header.streamId = 0;
            const qint64 bodyEnd = tag.pos + tag.header.size();
            const bool sameHeader = header.typeByte == tag.header.typeByte &&
                                    header.timestamp == tag.header.timestamp && tag.header.streamId == 0;
            const bool sameChain = tag.previousSize == quint32(tag.header.size());
            if (sameHeader && sameChain)
                return copyRange(out, tag.pos, tag.header.size() + 4);
            if (sameHeader) {
                if (!copyRange(out, tag.pos, tag.header.size()))
                    return false;
            } else {
                QByteArray bytes(FlvTagHeaderSize, Qt::Uninitialized);
                writeFlvTagHeader(reinterpret_cast<uchar*>(bytes.data()), header);
                if (!append(out, bytes) || !copyRange(out, tag.pos + FlvTagHeaderSize, tag.header.bodySize))
                    return false;
            }
            if (sameChain)
                return copyRange(out, bodyEnd, 4);
            QByteArray chain;
            putBe(chain, quint32(tag.header.size()), 4);
            return append(out, chain);
        });
    }

    const FlvScan& m_scan;
    const FlvRepairOptions& m_options;
    FlvFileReader m_file;
    qint64 m_total = 0;
    qint64 m_keptBytes = 0;
    qint64 m_runStart = 0;
    qint64 m_runLength = 0;
    QList<FlvRepairChange> m_changes;
    qint64 m_base = 0; // taken off every timestamp of the copy
    int m_dropped = 0;
    int m_invalid = 0;
    int m_retimed = 0;
    int m_metadataTags = 0;
    bool m_readFailed = false;
    bool m_cancelled = false;
};

// "movie.flv.bak" numbered: "movie.flv.1.bak", "movie.flv.2.bak"...
QString numberedBackup(const QString& path, int number)
{
    if (number == 0)
        return path;
    const QString suffix = QStringLiteral(".bak");
    return path.endsWith(suffix) ? path.chopped(suffix.size()) + QStringLiteral(".%1.bak").arg(number)
                                 : path + QStringLiteral(".%1").arg(number);
}

// A real copy of `source` as `backup`, never over an existing file: a hard link where the file
// system has them (the original's bytes stay where they are and the repaired copy gets a new
// file), else a copy of the bytes. When the name is taken the next number is tried. The name used;
// empty when none could be written.
QString keepBackup(const QString& source, const QString& backup)
{
    const QByteArray from = QFile::encodeName(source);
    for (int number = 0; number < 1000; ++number) {
        const QString candidate = numberedBackup(backup, number);
        if (::link(from.constData(), QFile::encodeName(candidate).constData()) == 0)
            return candidate;
        if (errno == EEXIST)
            continue;
        QFile in(source);
        QFile out(candidate);
        if (!in.open(QIODevice::ReadOnly))
            return {};
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (out.exists())
                continue;
            return {};
        }
        QByteArray buffer(BufferSize, Qt::Uninitialized);
        for (;;) {
            const qint64 got = in.read(buffer.data(), buffer.size());
            if (got == 0)
                break;
            if (got < 0 || out.write(buffer.constData(), got) != got) {
                out.remove();
                return {};
            }
        }
        if (!out.flush()) {
            out.remove();
            return {};
        }
        out.close();
        return candidate;
    }
    return {};
}

FlvRepairResult writeRepaired(const FlvScan& scan, const QString& outPath, const FlvRepairOptions& options,
                              const QString& backupPath)
{
    Output out;
    QString error;
    if (!out.open(outPath, error)) {
        return failure({QStringLiteral("repair.cannotWrite"), {outPath, error}});
    }
    FlvRepairResult result = Repairer(scan, options).run(out);
    if (!result.ok) {
        out.discard();
        return result;
    }
    // Everything written before a backup is made, so that a disk that is full by now leaves none
    // behind.
    if (!out.flushBuffer())
        return failure(out.error());
    QString kept;
    if (!backupPath.isEmpty()) {
        // The commit below swaps the repaired copy in with one rename; the backup keeps the
        // original, and an earlier backup is never replaced (it may be the only original left).
        kept = keepBackup(outPath, backupPath);
        if (kept.isEmpty()) {
            out.discard();
            return failure({QStringLiteral("repair.backupFailed"), {backupPath}});
        }
        if (kept == backupPath)
            result.changes.append({QStringLiteral("repair.backupKept"), {kept}});
        else
            result.changes.append({QStringLiteral("repair.backupNumbered"), {kept, backupPath}});
    }
    if (!out.commit()) {
        // The original is still in place, so the backup just made of it is not needed.
        if (!kept.isEmpty())
            QFile::remove(kept);
        return failure(out.error());
    }
    return result;
}

// Where an in-place repair writes: the file itself, or the one a symbolic link points to (replacing
// the link with the repaired copy would leave the original under its real name and the link's
// user with a copy). Empty when a link leads nowhere.
QString inPlaceTarget(const QString& path)
{
    const QFileInfo info(path);
    return info.isSymLink() ? info.canonicalFilePath() : path;
}

// Whether the repair would change anything: a problem it mends. The few findings it leaves as they
// are (several tracks, a new picture size midway) do not count.
bool needsRepair(const FlvScan& scan)
{
    static const QStringList keptAsTheyAre = {QStringLiteral("video.multitrack"),
                                              QStringLiteral("audio.multitrack"),
                                              QStringLiteral("video.resolutionChanged")};
    return !scan.complete ||
           std::any_of(scan.problems.begin(), scan.problems.end(),
                       [](const FlvProblem& problem) { return !keptAsTheyAre.contains(problem.kind); });
}

FlvRepairResult repairInPlace(const FlvScan& scan, const QString& target, const QString& backupPath,
                              const FlvRepairOptions& options)
{
    if (target.isEmpty())
        return failure(
            {QStringLiteral("repair.unreadable"), {QString::fromLocal8Bit(std::strerror(ENOENT))}});
    if (scan.isFlv && !needsRepair(scan)) {
        // Rewriting it would only give a fresh metadata date and one more backup on every run.
        FlvRepairResult result;
        result.ok = true;
        result.fileSize = scan.fileSize;
        result.changes.append({QStringLiteral("repair.nothingToRepair")});
        return result;
    }
    FlvRepairResult result = writeRepaired(scan, target, options, backupPath);
    if (result.ok && target != scan.path)
        result.changes.prepend({QStringLiteral("repair.linkFollowed"), {scan.path, target}});
    return result;
}

} // namespace

FlvRepairResult repairFlvFile(const FlvScan& scan, const QString& outPath, const FlvRepairOptions& options)
{
    const QFileInfo in(scan.path);
    const QFileInfo out(outPath);
    if (out.exists() && in.exists() && out.canonicalFilePath() == in.canonicalFilePath()) {
        return failure({QStringLiteral("repair.sameFile")});
    }
    return writeRepaired(scan, outPath, options, QString());
}

FlvRepairResult repairFlvFileInPlace(const FlvScan& scan, const QString& backupPath,
                                     const FlvRepairOptions& options)
{
    return repairInPlace(scan, inPlaceTarget(scan.path), backupPath, options);
}

FlvRepairResult repairFlvFileInPlace(const FlvScan& scan, const FlvRepairOptions& options)
{
    const QString target = inPlaceTarget(scan.path);
    return repairInPlace(scan, target, target.isEmpty() ? QString() : flvBackupPath(target), options);
}

QString flvBackupPath(const QString& path)
{
    return path + QStringLiteral(".bak");
}

} // namespace tavimo
