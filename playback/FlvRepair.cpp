/*
 * Rewrites a scanned FLV as a new file with corrected timestamps, a rebuilt tag chain and a fresh
 * onMetaData in front. The tags are walked twice: the first pass decides what stays and gathers
 * totals and keyframe positions, the second copies the bodies. The metadata is written between the
 * two, so both passes must keep the same tags and give them the same times, or its sizes and
 * positions would be wrong. A finished scan of the unchanged file has to come first, as its
 * offsets steer both passes. Output goes through a QSaveFile, which replaces the target at commit.
 */
#include "FlvRepair.h"

#include "FlvFileReader.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <unistd.h>

namespace tavimo {

namespace {

// One type byte, three of body size, three of timestamp, one that extends the timestamp and three
// of stream ID.
constexpr qint64 TagHeaderSize = 11;
// The same limit as the scanner's, so the jumps it reports are the ones closed here.
constexpr qint64 JumpMs = 5000;
// One frame at 25 frames a second, for a stream that has not yet shown a usable step of its own.
constexpr qint64 DefaultStepMs = 40;
// Both the fill level at which the output buffer is written and the largest piece of a body read
// at once.
constexpr qsizetype CopyBuffer = 1 << 20;

// Big-endian read of at most four bytes, which the caller must know to be there: 01 02 03 gives
// 66051.
quint32 be(const uchar* p, int bytes)
{
    quint32 value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | p[i];
    return value;
}

// Appends the low `bytes` bytes of the value, highest first; higher bits are lost. 300 in three
// bytes becomes 00 01 2C.
void putBe(QByteArray& out, quint32 value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// One tag header of the source as forEachTag() decodes it; the body stays in the file, apart from
// its first byte.
struct Tag
{
    qint64 pos;
    int type; // with the encryption bit removed
    bool encrypted;
    qint64 bodySize;
    // Put together from 24 low bits and the extension byte as the high 8, so it is between 0 and
    // 4294967295.
    qint64 timestamp;
    int firstByte; // -1 when the body is empty
};

// Makes timestamps usable: a step of more than JumpMs either way (a recording that paused, a
// counter that restarted) is closed to one frame's step, and within one stream a timestamp never
// goes below the one before it.
class Retimer final
{
public:
    // Stream 0 is video, 1 audio. Video at 0, 40 and then 100000 ms: the step of 99960 is a jump,
    // so the third tag lands at 40 + 40 = 80 and m_adjust becomes 99920; a following 100040 then
    // gives 120.
    qint64 fix(qint64 timestamp, int stream)
    {
        qint64 t = timestamp - m_adjust;
        if (m_lastAny >= 0 && std::abs(t - m_lastAny) > JumpMs) {
            // A stream's own step can exceed JumpMs when the other stream filled the gap; such a
            // step is no frame duration and is passed over.
            const qint64 step =
                m_step[stream] > 0 && m_step[stream] <= JumpMs ? m_step[stream] : DefaultStepMs;
            // Not before the latest tag of either stream, so closing the gap does not send the
            // file's time back. A stream's first tag takes the time of the tag before it.
            const qint64 wanted =
                std::max(m_lastAny, m_last[stream] >= 0 ? m_last[stream] + step : m_lastAny);
            // Later tags get the same shift. A restarted counter makes it negative: from 100000
            // back to 0 with a step of 40 gives -100040.
            m_adjust += t - wanted;
            t = wanted;
        }
        // A small step back is flattened without touching m_adjust, so the tags after it keep
        // their own times.
        if (m_last[stream] >= 0 && t < m_last[stream])
            t = m_last[stream];
        // Tags that share a timestamp leave the last real step in place.
        if (m_last[stream] >= 0 && t > m_last[stream])
            m_step[stream] = t - m_last[stream];
        m_last[stream] = t;
        m_lastAny = t;
        return t;
    }

private:
    qint64 m_adjust = 0;
    qint64 m_lastAny = -1;
    // Indexed by stream, 0 video and 1 audio; -1 until the stream's first tag.
    qint64 m_last[2] = {-1, -1};
    qint64 m_step[2] = {0, 0};
};

// Carries out one repair. It keeps references to the scan and the options, so both must outlive
// it, and it gathers changes as it goes, so run() is meant for a single call.
class Repairer final
{
public:
    Repairer(const FlvScan& scan, const FlvRepairOptions& options)
        : m_scan(scan), m_options(options), m_file(scan.path)
    {}

    FlvRepairResult run(QSaveFile& out)
    {
        // An incomplete scan has a validEnd short of the real end, and repairing from it would cut
        // off good tags.
        if (!m_scan.isFlv || !m_scan.complete)
            return failure(m_scan.cancelled
                               ? QStringLiteral("The check was cancelled; check the file again first.")
                               : QStringLiteral("The file is not an FLV file that can be repaired."));
        if (!m_file.isOpen())
            return failure(QStringLiteral("The file cannot be read: %1.").arg(m_file.errorString()));
        // The scan's offsets hold for the bytes it read; another size shows that they no longer
        // do.
        if (m_file.size() != m_scan.fileSize)
            return failure(QStringLiteral("The file changed since it was checked; check it again."));
        if (!m_scan.hasAudio() && !m_scan.hasVideo())
            return failure(QStringLiteral("The file holds no audio or video to keep."));
        // Each of the two passes covers the file up to validEnd, so progress runs to twice that;
        // the second pass starts its reports at validEnd.
        m_total = 2 * m_scan.validEnd;

        // A copy: codecs, picture size and audio format stay as scanned, while planTags() recounts
        // what dropping and retiming can change.
        FlvScan plan = m_scan;
        if (!planTags(plan))
            return cancelled();
        // Fixed once for both metadata bodies, which must come out equally long. chopped(1) takes
        // the closing Z off the UTC time.
        const QString date = m_options.date.isEmpty()
                                 ? QDateTime::currentDateTimeUtc().toString(Qt::ISODate).chopped(1)
                                 : m_options.date;
        // Numbers take eight bytes whatever their value, so the tag's size is known before the
        // positions it holds.
        QByteArray body = metadataBody(plan, 0, 0, date);
        const qint64 metadataTag = TagHeaderSize + body.size();
        // File header, the first PreviousTagSize, the metadata tag and its own PreviousTagSize. A
        // body of 500 bytes makes a tag of 511 and puts the first copied tag at 528.
        const qint64 firstTag = 9 + 4 + metadataTag + 4;
        // The new tag counts in the totals it states itself, so they are raised before the final
        // body is made.
        plan.dataSize += metadataTag;
        plan.scriptTags += 1;
        // m_keptBytes includes the four bytes after each kept tag, which makes this the exact
        // length of the output.
        const qint64 fileSize = firstTag + m_keptBytes;
        body = metadataBody(plan, fileSize, firstTag, date);
        Q_ASSERT(TagHeaderSize + body.size() == metadataTag);

        QByteArray head("FLV\x01", 4);
        // The flags follow the streams found in the file, not what the old header announced.
        head.append(char((plan.hasAudio() ? 0x04 : 0) | (plan.hasVideo() ? 0x01 : 0)));
        putBe(head, 9, 4);
        putBe(head, 0, 4);
        // The metadata's tag header: type 18, body size, then zeros for the timestamp with its
        // extension byte and for the stream ID.
        head.append(char(18));
        putBe(head, quint32(body.size()), 3);
        putBe(head, 0, 4);
        putBe(head, 0, 3);
        head.append(body);
        putBe(head, quint32(metadataTag), 4);
        m_buffer.reserve(CopyBuffer + (1 << 16));
        m_buffer = head;
        // It stops either on a cancel, which sets m_cancelled, or on a read or write error, which
        // leaves its text in m_writeError.
        if (!copyTags(out))
            return m_cancelled ? cancelled() : failure(m_writeError);
        // copyTags() writes when the buffer is full; what remains has to go out here.
        if (!flush(out))
            return failure(m_writeError);

        FlvRepairResult result;
        result.ok = true;
        result.fileSize = fileSize;
        result.changes = m_changes;
        result.changes.append(QStringLiteral("A fresh onMetaData with %1 keyframes was written first.")
                                  .arg(plan.keyframes.size()));
        return result;
    }

private:
    FlvRepairResult failure(const QString& error) const
    {
        FlvRepairResult result;
        result.error = error;
        return result;
    }

    FlvRepairResult cancelled() const
    {
        FlvRepairResult result = failure(QStringLiteral("Cancelled."));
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

    // Remembers a cancel once seen, so run() can tell it from an error afterwards even if the flag
    // has been lowered.
    bool isCancelled()
    {
        if (m_options.cancel && m_options.cancel->load())
            m_cancelled = true;
        return m_cancelled;
    }

    // Calls `use(tag)` for every whole tag in file order; false when cancelled.
    template <typename Use> bool forEachTag(qint64 progressBase, Use&& use)
    {
        // Past the file header and the first PreviousTagSize.
        qint64 pos = m_scan.dataOffset + 4;
        qint64 count = 0;
        while (pos + TagHeaderSize <= m_scan.validEnd) {
            if (++count % 1024 == 0) {
                if (isCancelled())
                    return false;
                if (m_options.progress)
                    m_options.progress(progressBase + pos, m_total);
            }
            // One byte more than the header, for the frame type. At the very end of a file whose
            // last tag is empty that byte does not exist, so the header alone is tried next.
            const uchar* h = m_file.at(pos, TagHeaderSize + 1);
            if (!h)
                h = m_file.at(pos, TagHeaderSize);
            if (!h)
                break;
            Tag tag{pos,
                    h[0] & 0x1F,
                    (h[0] & 0x20) != 0,
                    be(h + 1, 3),
                    qint64(be(h + 4, 3)) | (qint64(h[7]) << 24),
                    -1};
            if (pos + TagHeaderSize + tag.bodySize > m_scan.validEnd)
                break;
            // With an empty body the next byte belongs to PreviousTagSize, hence the -1.
            if (tag.bodySize > 0)
                tag.firstByte = h[TagHeaderSize];
            if (!use(tag))
                return false;
            // The stored PreviousTagSize is stepped over unread; a broken chain does not disturb
            // the walk.
            pos += TagHeaderSize + tag.bodySize + 4;
        }
        return true;
    }

    // Script tags stay unless they are onMetaData (a fresh one replaces them) or their event name
    // cannot be read (players would stumble on them).
    bool keepScript(const Tag& tag)
    {
        const uchar* body =
            tag.bodySize > 0 ? m_file.at(tag.pos + TagHeaderSize, qsizetype(tag.bodySize)) : nullptr;
        if (!body)
            return false;
        // Only the event name is decoded, so a script tag with unreadable values after a good name
        // is kept.
        qsizetype at = 0;
        const auto name = decodeAmf0(body, qsizetype(tag.bodySize), at);
        return name && (name->type == Amf0Value::Type::String || name->type == Amf0Value::Type::LongString) &&
               name->text != QLatin1StringView("onMetaData");
    }

    // Which tags stay and their timestamps, the new totals and keyframe index (positions counted
    // from the first copied tag).
    bool planTags(FlvScan& plan)
    {
        plan.videoTags = plan.audioTags = plan.scriptTags = 0;
        plan.videoSize = plan.audioSize = plan.dataSize = 0;
        plan.videoPayload = plan.audioPayload = 0;
        plan.keyframes.clear();
        plan.lastTimestamp = plan.lastKeyframeTimestamp = plan.lastKeyframePosition = 0;
        plan.lastVideoIsKeyframe = false;
        plan.metadata = m_scan.metadata;
        Retimer retimer;
        // Where the next kept tag will start, relative to the first copied one; run() adds the
        // real start through `shift`.
        qint64 at = 0;
        qint64 lastTime[2] = {-1, -1};
        qint64 step[2] = {0, 0};
        int dropped = 0;
        int retimed = 0;
        const bool ok = forEachTag(0, [&](const Tag& tag) {
            const qint64 size = TagHeaderSize + tag.bodySize;
            if (tag.type == 18) {
                if (!keepScript(tag))
                    return true;
                ++plan.scriptTags;
                plan.dataSize += size;
            } else if (tag.type == 8 || tag.type == 9) {
                const int stream = tag.type == 9 ? 0 : 1;
                // The retimer sees the kept audio and video tags in file order, here and in
                // copyTags(), and so gives the same times twice.
                const qint64 t = retimer.fix(tag.timestamp, stream);
                if (t != tag.timestamp)
                    ++retimed;
                if (lastTime[stream] >= 0 && t > lastTime[stream])
                    step[stream] = t - lastTime[stream];
                lastTime[stream] = t;
                plan.lastTimestamp = std::max(plan.lastTimestamp, t);
                if (stream == 0) {
                    ++plan.videoTags;
                    plan.videoSize += size;
                    // Without the leading format byte; an empty body counts as 0, not -1.
                    plan.videoPayload += std::max<qint64>(tag.bodySize - 1, 0);
                    // The high four bits are the frame type, 1 for a keyframe: 0x17 qualifies,
                    // 0x27 does not.
                    const bool key = tag.firstByte >= 0 && (tag.firstByte >> 4) == 1;
                    plan.lastVideoIsKeyframe = key;
                    if (key) {
                        // One index entry per timestamp, the first. An AVC sequence header and the
                        // frame after it often share a time, and a seek then starts at the header.
                        if (plan.keyframes.empty() || plan.keyframes.back().timestamp != t)
                            plan.keyframes.push_back({t, at});
                        plan.lastKeyframeTimestamp = t;
                        plan.lastKeyframePosition = at;
                    }
                } else {
                    ++plan.audioTags;
                    plan.audioSize += size;
                    plan.audioPayload += std::max<qint64>(tag.bodySize - 1, 0);
                }
            } else {
                ++dropped;
                return true;
            }
            // Moves on after the keyframe position was taken, and not for dropped tags, which
            // return earlier.
            at += size + 4;
            return true;
        });
        if (!ok)
            return false;
        plan.lastFrameDuration = flvLastFrameDuration(plan.lastTimestamp, lastTime, step);
        m_keptBytes = at;
        if (dropped > 0)
            m_changes.append(QStringLiteral("%1 tags of unknown type were dropped.").arg(dropped));
        if (retimed > 0)
            m_changes.append(QStringLiteral("%1 timestamps were corrected.").arg(retimed));
        // The four bytes after validEnd are the last PreviousTagSize, not lost data: size 1000
        // with validEnd 900 reports 96 bytes.
        if (m_scan.validEnd + 4 < m_scan.fileSize)
            m_changes.append(QStringLiteral("%1 bytes of a truncated tag at the end were dropped.")
                                 .arg(m_scan.fileSize - m_scan.validEnd - 4));
        return true;
    }

    bool copyTags(QSaveFile& out)
    {
        // A fresh one, because the first pass left its own with the state of the file's end.
        Retimer retimer;
        std::vector<uchar> chunk;
        return forEachTag(m_scan.validEnd, [&](const Tag& tag) {
            qint64 t = tag.timestamp;
            if (tag.type == 18) {
                if (!keepScript(tag))
                    return true;
            } else if (tag.type == 8 || tag.type == 9) {
                t = retimer.fix(tag.timestamp, tag.type == 9 ? 0 : 1);
            } else {
                return true;
            }
            // The body is copied as it is, so its encryption bit must stay; the two reserved bits
            // are cleared.
            m_buffer.append(char(tag.type | (tag.encrypted ? 0x20 : 0)));
            putBe(m_buffer, quint32(tag.bodySize), 3);
            // The low 24 bits come first and the high 8 after them: 16777217 is written as 00 00
            // 01, then 01.
            putBe(m_buffer, quint32(t & 0xFFFFFF), 3);
            m_buffer.append(char((t >> 24) & 0xFF));
            putBe(m_buffer, 0, 3);
            qint64 done = 0;
            while (done < tag.bodySize) {
                const qsizetype piece = qsizetype(std::min<qint64>(tag.bodySize - done, CopyBuffer));
                const qsizetype at = m_buffer.size();
                // The buffer grows first and data() is taken afterwards, since growing may move
                // it.
                m_buffer.resize(at + piece);
                if (!m_file.read(tag.pos + TagHeaderSize + done, piece,
                                 reinterpret_cast<uchar*>(m_buffer.data()) + at)) {
                    m_writeError = QStringLiteral("Reading the file failed.");
                    return false;
                }
                done += piece;
                if (m_buffer.size() >= CopyBuffer && !flush(out))
                    return false;
            }
            // Computed anew from the body size, which mends a broken chain.
            putBe(m_buffer, quint32(TagHeaderSize + tag.bodySize), 4);
            if (m_buffer.size() >= CopyBuffer && !flush(out))
                return false;
            return true;
        });
    }

    // A short write counts as a failure; the buffer is emptied only after a full one.
    bool flush(QSaveFile& out)
    {
        if (!m_buffer.isEmpty() && out.write(m_buffer) != m_buffer.size()) {
            m_writeError = QStringLiteral("Writing the repaired file failed: %1.").arg(out.errorString());
            return false;
        }
        m_buffer.clear();
        return true;
    }

    const FlvScan& m_scan;
    const FlvRepairOptions& m_options;
    FlvFileReader m_file;
    qint64 m_total = 0;
    qint64 m_keptBytes = 0;
    QByteArray m_buffer;
    QStringList m_changes;
    QString m_writeError;
    bool m_cancelled = false;
};

// Shared by both public repairs; an empty backupPath means that no backup is made.
FlvRepairResult writeRepaired(const FlvScan& scan, const QString& outPath, const FlvRepairOptions& options,
                              const QString& backupPath)
{
    QSaveFile out(outPath);
    if (!out.open(QIODevice::WriteOnly)) {
        FlvRepairResult result;
        result.error = QStringLiteral("%1 cannot be written: %2.").arg(outPath, out.errorString());
        return result;
    }
    FlvRepairResult result = Repairer(scan, options).run(out);
    if (!result.ok) {
        // Drops the temporary file, so the target stays as it was.
        out.cancelWriting();
        return result;
    }
    // The backup waits until the new file is fully written, so a failed repair leaves none. An
    // older backup is removed first because neither link() nor QFile::copy() replaces an existing
    // file.
    if (!backupPath.isEmpty()) {
        // A hard link keeps the original under its backup name without copying it; the commit
        // below then swaps the repaired copy in with one rename.
        QFile::remove(backupPath);
        const QByteArray from = QFile::encodeName(scan.path);
        const QByteArray to = QFile::encodeName(backupPath);
        // A copy is the way out where the file system has no hard links.
        if (::link(from.constData(), to.constData()) != 0 && !QFile::copy(scan.path, backupPath)) {
            out.cancelWriting();
            result.ok = false;
            result.error = QStringLiteral("The backup %1 cannot be written; the file was left as it was.")
                               .arg(backupPath);
            return result;
        }
        result.changes.append(QStringLiteral("The original was kept as %1.").arg(backupPath));
    }
    if (!out.commit()) {
        result.ok = false;
        result.error = QStringLiteral("%1 cannot be written: %2.").arg(outPath, out.errorString());
    }
    return result;
}

} // namespace

// Canonical paths see through symbolic links and dots. They are empty for a missing file, so both
// files must exist before they are compared.
FlvRepairResult repairFlvFile(const FlvScan& scan, const QString& outPath, const FlvRepairOptions& options)
{
    const QFileInfo in(scan.path);
    const QFileInfo out(outPath);
    if (out.exists() && in.exists() && out.canonicalFilePath() == in.canonicalFilePath()) {
        FlvRepairResult result;
        result.error =
            QStringLiteral("The repaired copy must not replace the file itself; repair in place instead.");
        return result;
    }
    return writeRepaired(scan, outPath, options, QString());
}

// The output path is the source itself; the original stays in place until the commit renames the
// new file over it.
FlvRepairResult repairFlvFileInPlace(const FlvScan& scan, const QString& backupPath,
                                     const FlvRepairOptions& options)
{
    return writeRepaired(scan, scan.path, options, backupPath);
}

QString flvBackupPath(const QString& path)
{
    return path + QStringLiteral(".bak");
}

} // namespace tavimo
