/*
 * Joins FLV files end to end, or cuts a time range out of one, by copying tag bodies unchanged and
 * giving them new timestamps. Both operations probe their input first, then walk its tags in file
 * order, pass each media tag's timestamp through a Timeline and hand the tag to a Writer, which
 * builds a plain FLV in a part file. finish() then flushes that file and turns it into the output,
 * through the repair or the caller's converter. Progress runs over twice the input's bytes, half
 * for copying and half for finishing. Errors travel as a text key with arguments, and a Writer
 * that has returned false is not used again.
 */
#include "FlvEdit.h"

#include "FlvFileReader.h"
#include "FlvFormat.h"
#include "FlvReader.h"
#include "FlvScanner.h"
#include "FlvTag.h"
#include "PartFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <QFileInfo>
#include <unistd.h>
#include <vector>

namespace tavimo {

namespace {

// The writer's buffer is flushed once it holds at least this much. It is a threshold and not a
// cap, since a whole tag is appended before the size is checked.
constexpr qsizetype BufferSize = 1 << 20;
// A stream whose timestamp goes back by more than this started its clock again (a new publish
// session in the same file); less is the jitter of interleaving, which the retimer evens out.
constexpr qint64 RestartMs = 500;
// A frame's length before a stream has shown one.
constexpr qint64 DefaultStepMs[2] = {40, 23};
// How many media tags of a part decide where its timeline starts.
constexpr int StartTags = 64;

// Keeps the key and arguments beside the rendered text, so a caller can use either. The arguments
// must match the places in the text of that key.
FlvEditResult failure(const QString& key, const QStringList& args = {})
{
    FlvEditResult result;
    result.failure = {key, args};
    result.error = result.failure.text();
    return result;
}

// A cancelled run is reported as a failure with its own text and, on top, the flag that tells it
// from a real error.
FlvEditResult cancelled()
{
    FlvEditResult result = failure(QStringLiteral("repair.cancelled"));
    result.cancelled = true;
    return result;
}

// The cancel pointer may be null, which means the run cannot be cancelled.
bool isCancelled(const FlvEditOptions& options)
{
    return options.cancel && options.cancel->load();
}

// One stream's timestamps on a timeline that goes on: wraps undone, restarts of the clock placed
// right after what came before, jumps closed (FlvRetimer), never backwards within a stream.
class Timeline final
{
public:
    // `stream` 0 video, 1 audio.
    qint64 place(quint32 raw, int stream)
    {
        // The shift is added after unwrapping, so the unwrapper keeps seeing the source's own
        // clock and not the mended one.
        qint64 t = m_unwrap.unwrap(raw) + m_adjust;
        // Each tag is compared with the last one of its own stream, so sound and picture that lie
        // apart in the file do not look like a restart. With the last video tag at 10000, a tag at
        // 9600 is jitter, while one at 0 is a restart.
        if (m_last[stream] >= 0 && t < m_last[stream] - RestartMs) {
            // Must be read before m_last changes. With video last at 10000 (step 40) and audio at
            // 10010 (step 23), end() gives 10040, so a tag at 0 lands on 10040 and the shift grows
            // by 10040. An audio tag at 5 then lands on 10045 and does not count as a second
            // restart.
            const qint64 at = end();
            m_adjust += at - t;
            t = at;
            ++m_restarts;
        }
        t = m_retimer.fix(t, stream);
        // Tags that share a timestamp, such as a sequence start and the frame after it, leave the
        // step alone. Otherwise it would drop to 0 and end() would lose the length of the last
        // frame.
        if (m_last[stream] >= 0 && t > m_last[stream])
            m_step[stream] = t - m_last[stream];
        m_last[stream] = t;
        return t;
    }
    // One frame after the last tag of the longer stream; 0 before any.
    qint64 end() const
    {
        // A stream without tags is left out. Video last at 1000 with step 40 and audio last at
        // 1015 with step 23 give max(1040, 1038) = 1040.
        qint64 at = 0;
        for (int s = 0; s < 2; ++s)
            if (m_last[s] >= 0)
                at = std::max(at, m_last[s] + (m_step[s] > 0 ? m_step[s] : DefaultStepMs[s]));
        return at;
    }
    int restarts() const { return m_restarts; }

private:
    FlvTimestampUnwrapper m_unwrap;
    FlvRetimer m_retimer;
    // The sum of the shifts of the restarts so far, shared by both streams so that they stay in
    // step after one.
    qint64 m_adjust = 0;
    // Indexed by stream, like m_step. -1 means no tag yet, so a first tag can never count as a
    // restart.
    qint64 m_last[2] = {-1, -1};
    qint64 m_step[2] = {0, 0};
    int m_restarts = 0;
};

// The FLV being written: a part file beside the target, buffered writes.
class Writer final
{
public:
    bool open(const QString& target, bool video, bool audio, QString& error)
    {
        // errno is read right after the failed call, before anything else can change it.
        if (!m_part.create(target, PartFile::newFileMode())) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        // The nine bytes of the FLV header and the four-byte size of the tag before the first,
        // which is 0. The flags byte is 5 for sound and picture, 4 for sound alone and 1 for
        // picture alone.
        const uchar header[13] = {'F', 'L', 'V', 1, uchar((audio ? 4 : 0) | (video ? 1 : 0)), 0, 0, 0, 9,
                                  0,   0,   0,   0};
        m_buffer.assign(header, header + sizeof header);
        // Counts bytes queued, not bytes already in the file. The two agree after a successful
        // flush().
        m_written = sizeof header;
        return true;
    }

    // Copies the tag at `offset` of `from` with `header`'s size and type and the timestamp `at`.
    bool copyTag(int from, qint64 offset, const FlvTagHeader& header, qint64 at)
    {
        FlvTagHeader out;
        // The type byte is rebuilt from the tag type, so other bits the source's byte may carry
        // are not copied.
        out.typeByte = header.type;
        out.type = header.type;
        out.bodySize = header.bodySize;
        // A negative time would turn into a huge one as an unsigned number, so it is held at 0.
        out.timestamp = quint32(std::max<qint64>(at, 0));
        const size_t start = m_buffer.size();
        // Makes room for the whole tag and its trailing size, so the body is read straight into
        // its place. The pointer must be taken after the resize, which may move the buffer.
        m_buffer.resize(start + size_t(header.size()) + 4);
        uchar* p = m_buffer.data() + start;
        writeFlvTagHeader(p, out);
        qint64 done = 0;
        // pread() may return less than asked, hence the loop. It takes an explicit offset and does
        // not move the descriptor's file position.
        while (done < header.bodySize) {
            const ssize_t got = ::pread(from, p + FlvTagHeaderSize + done, size_t(header.bodySize - done),
                                        off_t(offset + FlvTagHeaderSize + done));
            if (got < 0 && errno == EINTR)
                continue;
            // 0 means the file ends inside the body, which counts as a failed read. The buffer
            // then holds a half-filled tag, so the caller has to give up on this writer.
            if (got <= 0) {
                m_error = {QStringLiteral("repair.readFailed")};
                return false;
            }
            done += got;
        }
        // The trailing size covers the tag's header and body but not itself: a body of 100 bytes
        // gives 111, and 115 bytes are added in all.
        putBe32(p + header.size(), quint32(header.size()));
        m_written += header.size() + 4;
        return m_buffer.size() < size_t(BufferSize) || flush();
    }
    // A tag made here: `body` as a tag of `type` at `at`.
    bool addTag(int type, const QByteArray& body, qint64 at)
    {
        // Lays the tag out as copyTag() does, but takes the body from memory. cutFlvFile() uses it
        // for sequence starts that lie further back in the source than the first tag it copies.
        FlvTagHeader out;
        out.typeByte = type;
        out.type = type;
        out.bodySize = body.size();
        out.timestamp = quint32(std::max<qint64>(at, 0));
        const size_t start = m_buffer.size();
        m_buffer.resize(start + size_t(out.size()) + 4);
        uchar* p = m_buffer.data() + start;
        writeFlvTagHeader(p, out);
        std::memcpy(p + FlvTagHeaderSize, body.constData(), size_t(body.size()));
        putBe32(p + out.size(), quint32(out.size()));
        m_written += out.size() + 4;
        return m_buffer.size() < size_t(BufferSize) || flush();
    }

    bool flush()
    {
        // write() may take part of the data, so the loop goes on from where it stopped. On failure
        // the buffer is not cleared, and part of it may already be in the file.
        size_t done = 0;
        while (done < m_buffer.size()) {
            const ssize_t wrote =
                ::write(m_part.descriptor(), m_buffer.data() + done, m_buffer.size() - done);
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0) {
                // A write of 0 bytes sets no errno, so it is reported as a full disk and not with
                // a stale error.
                const int error = wrote == 0 ? ENOSPC : errno;
                m_error = error == EFBIG ? FlvRepairChange{QStringLiteral("repair.fileSizeLimit")}
                                         : FlvRepairChange{QStringLiteral("repair.writeFailed"),
                                                           {QString::fromLocal8Bit(std::strerror(error))}};
                return false;
            }
            done += size_t(wrote);
        }
        // Keeps the vector's capacity, so later tags reuse the same memory.
        m_buffer.clear();
        return true;
    }

    QString path() const { return m_part.filePath(); }
    qint64 written() const { return m_written; }
    const FlvRepairChange& error() const { return m_error; }

private:
    static void putBe32(uchar* p, quint32 value)
    {
        p[0] = uchar(value >> 24);
        p[1] = uchar(value >> 16);
        p[2] = uchar(value >> 8);
        p[3] = uchar(value);
    }

    PartFile m_part;
    std::vector<uchar> m_buffer;
    qint64 m_written = 0;
    FlvRepairChange m_error;
};

// Turns bytes done into calls of the caller's progress function. It holds a reference to the
// options and must not outlive them.
struct Progress
{
    const FlvEditOptions& options;
    qint64 total = 0;
    qint64 base = 0; // done before the stage under way

    void at(qint64 done) const
    {
        // Capped at the total, so the caller never sees more than the whole.
        if (options.progress)
            options.progress(std::min(base + done, total), total);
    }
};

// Turns the written FLV into `outPath`: the repair (fresh onMetaData, keyframe index) for FLV, the
// converter for anything else.
FlvEditResult finish(Writer& writer, const QString& outPath, const FlvEditOptions& options,
                     Progress& progress)
{
    // The next stage opens the file by its path, so what is still in the buffer has to be written
    // out first.
    if (!writer.flush())
        return failure(writer.error().textKey, writer.error().args);
    const QString written = writer.path();
    // Copying filled the first half, and the stage below is scaled into the second. With a total
    // of 200 and base 100, 30 of 60 done gives 30 * 100 / 60 = 50, reported as 150.
    progress.base = progress.total / 2;
    auto stage = [&progress](qint64 done, qint64 total) {
        progress.at(total > 0 ? done * (progress.total - progress.base) / total : 0);
    };
    FlvEditResult result;
    if (options.convert) {
        const FlvEditConversion converted =
            options.convert(written, outPath, options.overwrite, options.cancel, stage);
        // The converter brings finished error text, so `error` is copied and no text key is set
        // here.
        if (!converted.ok) {
            result.cancelled = converted.cancelled;
            result.exists = converted.exists;
            result.error = converted.error;
            result.outPath = converted.outPath;
            return result;
        }
        // The converter may have written to another path than the one asked. An empty path means
        // it kept to that one.
        result.outPath = converted.outPath.isEmpty() ? outPath : converted.outPath;
        result.conversionNotes = converted.notes;
    } else {
        FlvScanOptions scanOptions;
        scanOptions.cancel = options.cancel;
        // The repair works from a scan, so the file just written is read once more before it is
        // copied into `outPath`.
        const FlvScan scan = scanFlvFile(written, scanOptions);
        if (scan.cancelled)
            return cancelled();
        FlvRepairOptions repair;
        repair.creator = options.creator;
        repair.cancel = options.cancel;
        repair.progress = stage;
        const FlvRepairResult repaired = repairFlvFile(scan, outPath, repair);
        if (!repaired.ok) {
            // Told apart from a failure, so that the caller gets the cancelled flag.
            if (repaired.cancelled)
                return cancelled();
            result = failure(repaired.failure.textKey, repaired.failure.args);
            return result;
        }
        result.outPath = outPath;
    }
    progress.at(progress.total);
    result.ok = true;
    return result;
}

// The same codec can be named by an old codec number or by a FourCC. Both are mapped to the
// FourCC, so a part with the old AVC number can be joined to one that says AVC by FourCC.
bool sameVideoCodec(quint32 a, quint32 b)
{
    auto family = [](quint32 c) {
        if (c == FlvCodecAvc)
            return FlvFourCC::Avc;
        if (c == FlvCodecHevcLegacy)
            return FlvFourCC::Hevc;
        return c;
    };
    return family(a) == family(b);
}

// As for video. MP3 has two old numbers, one of them for 8 kHz, and both map to the same FourCC.
bool sameAudioCodec(quint32 a, quint32 b)
{
    auto family = [](quint32 c) {
        if (c == FlvSoundAac)
            return FlvFourCC::Aac;
        if (c == FlvSoundMp3 || c == FlvSoundMp3_8k)
            return FlvFourCC::Mp3;
        return c;
    };
    return family(a) == family(b);
}

QString streamsWord(const FlvStreams& s)
{
    if (s.video.present && s.audio.present)
        return QStringLiteral("@videoAndAudio");
    if (s.video.present)
        return QStringLiteral("@videoOnly");
    return s.audio.present ? QStringLiteral("@audioOnly") : QStringLiteral("@noStreams");
}

QString soundText(const FlvStreams::Audio& audio)
{
    return QStringLiteral("%1 Hz, %2 ch").arg(audio.details.sampleRate).arg(audio.details.channels);
}

// True means go on; false means `result` is filled and must be returned. Called before the writer
// opens, so a refusal creates no part file.
bool checkExisting(const QString& outPath, const FlvEditOptions& options, FlvEditResult& result)
{
    // With a converter the remuxer decides (it may write beside the path asked).
    if (options.overwrite || options.convert || !QFileInfo::exists(outPath))
        return true;
    result = failure(QStringLiteral("edit.exists"), {outPath});
    result.exists = true;
    result.outPath = outPath;
    return false;
}

} // namespace

std::optional<FlvRepairChange> flvJoinMismatch(const FlvStreams& first, const QString& firstName,
                                               const FlvStreams& next, const QString& nextName)
{
    // From here on both files have the same streams, so the checks below need to look at `first`
    // alone.
    if (first.video.present != next.video.present || first.audio.present != next.audio.present)
        return FlvRepairChange{QStringLiteral("join.streams"),
                               {firstName, streamsWord(first), nextName, streamsWord(next)}};
    if (first.video.present && !sameVideoCodec(first.video.codec, next.video.codec))
        return FlvRepairChange{
            QStringLiteral("join.videoCodec"),
            {firstName, flvVideoCodecName(first.video.codec), nextName, flvVideoCodecName(next.video.codec)}};
    if (first.audio.present && !sameAudioCodec(first.audio.codec, next.audio.codec))
        return FlvRepairChange{
            QStringLiteral("join.audioCodec"),
            {firstName, flvAudioCodecName(first.audio.codec), nextName, flvAudioCodecName(next.audio.codec)}};
    // Codecs that need a sequence header are let through even when their configurations differ,
    // since each part's sequence start tags are copied along and announce the change.
    if (first.video.present && !flvCodecNeedsSequenceHeader(first.video.codec) &&
        first.video.configuration != next.video.configuration)
        return FlvRepairChange{QStringLiteral("join.videoConfig"),
                               {flvVideoCodecName(first.video.codec), firstName, nextName}};
    // Configuration bytes may differ as long as sample rate, channels and object type agree. A
    // change from 44100 to 48000 Hz is refused.
    if (first.audio.present && first.audio.configuration != next.audio.configuration &&
        (first.audio.details.sampleRate != next.audio.details.sampleRate ||
         first.audio.details.channels != next.audio.details.channels ||
         first.audio.details.objectType != next.audio.details.objectType))
        return FlvRepairChange{QStringLiteral("join.audioConfig"),
                               {flvAudioCodecName(first.audio.codec), firstName, soundText(first.audio),
                                nextName, soundText(next.audio)}};
    return std::nullopt;
}

FlvEditResult joinFlvFiles(const QStringList& parts, const QString& outPath, const FlvEditOptions& options)
{
    if (parts.size() < 2)
        return failure(QStringLiteral("join.tooFew"));
    QList<FlvStreams> streams;
    qint64 total = 0;
    // All parts are opened, probed and compared with the first before anything is written, so a
    // bad last part is found before the long copy begins.
    for (const QString& part : parts) {
        FlvFileReader file(part);
        if (!file.isOpen())
            return failure(QStringLiteral("edit.unreadable"), {part, file.errorString()});
        FlvStreams s = probeFlvStreams(file);
        if (!s.flv)
            return failure(QStringLiteral("edit.notFlv"), {part});
        if (!streams.isEmpty())
            if (const auto mismatch = flvJoinMismatch(streams.first(), QFileInfo(parts.first()).fileName(), s,
                                                      QFileInfo(part).fileName()))
                return failure(mismatch->textKey, mismatch->args);
        streams.append(s);
        total += file.size();
    }
    FlvEditResult result;
    if (!checkExisting(outPath, options, result))
        return result;
    Writer writer;
    QString error;
    if (!writer.open(outPath, streams.first().video.present, streams.first().audio.present, error))
        return failure(QStringLiteral("repair.cannotWrite"), {outPath, error});
    Progress progress{options, total * 2};
    qint64 offset = 0; // where the part under way starts in the result
    // Bytes of the parts already copied, added to the position in the current part for progress.
    qint64 doneBefore = 0;
    int restarts = 0;
    QList<qint64> starts;
    QString lastSize;
    QList<FlvRepairChange> notes;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        FlvFileReader file(parts[i]);
        if (!file.isOpen())
            return failure(QStringLiteral("edit.unreadable"), {parts[i], file.errorString()});
        // Where the part's timeline starts: the earliest of its first tags, whichever stream.
        qint64 start = -1;
        {
            // A first pass with its own reader and timeline, both thrown away, so that the copy
            // below begins with a fresh clock. If the first tags are video at 5000 and audio at
            // 4980, the start is 4980: the audio lands on `offset` and the video 20 ms later.
            FlvTagReader reader(file);
            Timeline timeline;
            int seen = 0;
            for (FlvReadEvent event = reader.next(); event.goesOn() && seen < StartTags;
                 event = reader.next()) {
                if (!event.isTag() || (event.header.type != FlvVideoTag && event.header.type != FlvAudioTag))
                    continue;
                const qint64 t =
                    timeline.place(event.header.timestamp, event.header.type == FlvVideoTag ? 0 : 1);
                start = start < 0 ? t : std::min(start, t);
                ++seen;
            }
        }
        // A part without media tags gets start 0 and adds nothing to `offset`, because end() is
        // then 0 too.
        if (start < 0)
            start = 0;
        starts.append(offset);
        const QString size = streams[i].video.details.width > 0 ? QStringLiteral("%1x%2")
                                                                      .arg(streams[i].video.details.width)
                                                                      .arg(streams[i].video.details.height)
                                                                : QString();
        if (i > 0 && !size.isEmpty() && !lastSize.isEmpty() && size != lastSize)
            notes.append(
                {QStringLiteral("join.sizeChanged"), {QFileInfo(parts[i]).fileName(), lastSize, size}});
        // Keeps the last size known, so a part of unknown size in between does not hide a change.
        // A change is noted and does not stop the join.
        if (!size.isEmpty())
            lastSize = size;
        FlvTagReader reader(file);
        reader.setCancel(options.cancel);
        Timeline timeline;
        for (FlvReadEvent event = reader.next(); event.goesOn(); event = reader.next()) {
            if (isCancelled(options))
                return cancelled();
            if (!event.isTag())
                continue;
            const int type = event.header.type;
            // Script tags are left behind, because the metadata of one part does not describe the
            // joined file.
            if (type != FlvVideoTag && type != FlvAudioTag)
                continue;
            if (type == FlvVideoTag) {
                const auto info = parseFlvVideoTag(event.body, event.bodyBytes, event.header.bodySize);
                // An end of sequence in the middle would stop a decoder at the join.
                if (info && info->packet == FlvVideoInfo::Packet::SequenceEnd)
                    continue;
            }
            // Sequence ends were skipped above and do not reach the timeline, so they affect
            // neither its steps nor its end.
            const qint64 t = timeline.place(event.header.timestamp, type == FlvVideoTag ? 0 : 1);
            // With offset 60000 and start 4980, a tag at 5000 goes to 60020. The clamp is for a
            // tag beyond the first StartTags that lies before `start`: it goes to the join itself
            // and not into the previous part.
            if (!writer.copyTag(file.fd(), event.offset, event.header,
                                offset + std::max<qint64>(0, t - start)))
                return failure(writer.error().textKey, writer.error().args);
            progress.at(doneBefore + event.end());
        }
        restarts += timeline.restarts();
        // The next part begins one frame after this one's last tag. A part from 4980 to an end of
        // 65000 moves the offset on by 60020.
        offset += std::max<qint64>(0, timeline.end() - start);
        doneBefore += file.size();
    }
    if (restarts > 0)
        notes.append({QStringLiteral("join.restartsMended"), {QString::number(restarts)}});
    FlvEditResult finished = finish(writer, outPath, options, progress);
    if (!finished.ok)
        return finished;
    finished.durationMs = offset;
    finished.endMs = offset;
    finished.partStartsMs = starts;
    finished.restartsMended = restarts;
    finished.notes = notes;
    return finished;
}

FlvEditResult cutFlvFile(const QString& inPath, qint64 fromMs, qint64 toMs, const QString& outPath,
                         const FlvEditOptions& options)
{
    // `fromMs` is included and `toMs` is not, so equal values would be an empty range. Both count
    // from the first media tag of the file.
    if (toMs <= fromMs || fromMs < 0)
        return failure(QStringLiteral("cut.range"));
    FlvFileReader file(inPath);
    if (!file.isOpen())
        return failure(QStringLiteral("edit.unreadable"), {inPath, file.errorString()});
    const FlvStreams streams = probeFlvStreams(file);
    if (!streams.flv)
        return failure(QStringLiteral("edit.notFlv"), {inPath});
    FlvEditResult result;
    if (!checkExisting(outPath, options, result))
        return result;
    Writer writer;
    QString error;
    if (!writer.open(outPath, streams.video.present, streams.audio.present, error))
        return failure(QStringLiteral("repair.cannotWrite"), {outPath, error});
    Progress progress{options, file.size() * 2};

    struct Pending
    {
        qint64 offset;
        FlvTagHeader header;
        qint64 t; // on the source's timeline
    };
    // The tags from the last keyframe at or before the start, while the start is not reached.
    std::vector<Pending> pending;
    QByteArray videoHeader, audioHeader;           // the latest sequence starts
    // Copied when a keyframe is chosen, so that a sequence start arriving after it is not written
    // ahead of it.
    QByteArray videoHeaderAtKey, audioHeaderAtKey; // those in force at the chosen keyframe
    // The chosen starting point on the source's timeline, which becomes 0 in the result. -1 while
    // there is none.
    qint64 keyAt = -1;
    // The placed time of the first media tag, subtracted from the others so that the source's
    // timeline starts at 0.
    qint64 base = -1;
    bool writing = false;
    bool reachedFrom = false; // a tag at or after the start was seen
    // A stream the file does not have is done from the start, otherwise the loop would wait for
    // its end and read the whole file.
    bool done[2] = {!streams.video.present, !streams.audio.present};
    qint64 lastEnd[2] = {-1, -1};
    qint64 step[2] = {0, 0};
    qint64 last[2] = {-1, -1};
    // Without video there are no keyframes to wait for, and any sound tag that is not a sequence
    // start can begin the result.
    const bool keyed = streams.video.present;

    auto body = [&file](const FlvReadEvent& event) {
        // Read from the file because the event may hold just the beginning of the body: its
        // `bodyBytes` is kept apart from the tag's `bodySize`.
        QByteArray bytes(event.header.bodySize, Qt::Uninitialized);
        if (!file.read(event.bodyOffset(), bytes.size(), reinterpret_cast<uchar*>(bytes.data())))
            bytes.clear();
        return bytes;
    };
    auto write = [&](const Pending& tag) {
        const int s = tag.header.type == FlvVideoTag ? 0 : 1;
        // Sound can follow the keyframe in the file and still be earlier in time. It is dropped,
        // because clamping would pile it up at 0. The return value is true since nothing failed.
        if (tag.t < keyAt && s == 1)
            return true; // sound from before the first picture
        const qint64 at = std::max<qint64>(0, tag.t - keyAt);
        // As in Timeline, tags with the same time do not change the step, which serves as the
        // length of the last frame.
        if (last[s] >= 0 && at > last[s])
            step[s] = at - last[s];
        last[s] = at;
        lastEnd[s] = at;
        return writer.copyTag(file.fd(), tag.offset, tag.header, at);
    };
    auto startWriting = [&]() {
        // Runs once, as its callers check `writing` first. The sequence starts go out at 0 ahead
        // of the waiting tags, because a decoder needs its configuration before the first frame.
        writing = true;
        if (!videoHeaderAtKey.isEmpty() && !writer.addTag(FlvVideoTag, videoHeaderAtKey, 0))
            return false;
        if (!audioHeaderAtKey.isEmpty() && !writer.addTag(FlvAudioTag, audioHeaderAtKey, 0))
            return false;
        for (const Pending& tag : pending)
            if (!write(tag))
                return false;
        pending.clear();
        return true;
    };

    FlvTagReader reader(file);
    reader.setCancel(options.cancel);
    Timeline timeline;
    // Stops as soon as both streams have passed the end, so the rest of a long file is not read.
    for (FlvReadEvent event = reader.next(); event.goesOn() && !(done[0] && done[1]); event = reader.next()) {
        if (isCancelled(options))
            return cancelled();
        if (!event.isTag())
            continue;
        const int type = event.header.type;
        if (type != FlvVideoTag && type != FlvAudioTag)
            continue;
        const int s = type == FlvVideoTag ? 0 : 1;
        bool sequenceStart = false;
        bool key = !keyed;
        bool picture = s == 1;
        if (s == 0) {
            const auto info = parseFlvVideoTag(event.body, event.bodyBytes, event.header.bodySize);
            if (info && info->packet == FlvVideoInfo::Packet::SequenceEnd)
                continue;
            sequenceStart = info && info->packet == FlvVideoInfo::Packet::SequenceStart;
            picture = info && info->hasPicture();
            // Sequence starts can be marked as keyframes too, so a keyframe must also carry a
            // picture to be a starting point.
            key = info && info->isKeyframe() && picture;
        } else {
            const auto info = parseFlvAudioTag(event.body, event.bodyBytes, event.header.bodySize);
            sequenceStart = info && info->packet == FlvAudioInfo::Packet::SequenceStart;
        }
        // Tags before the cut go through the timeline as well, since wraps and restarts can be
        // told only from the tags that came before.
        const qint64 placed = timeline.place(event.header.timestamp, s);
        if (base < 0)
            base = placed;
        const qint64 t = std::max<qint64>(0, placed - base);
        reachedFrom = reachedFrom || t >= fromMs;
        progress.at(event.end());
        // Remembered for the next keyframe. If a keyframe is already waiting, the tag also joins
        // the queue, so that a change of configuration keeps its place among the frames.
        if (!writing && sequenceStart) {
            (s == 0 ? videoHeader : audioHeader) = body(event);
            if (!pending.empty())
                pending.push_back({event.offset, event.header, t});
            continue;
        }
        if (!writing) {
            // Each keyframe up to the start replaces the one before it. One after the start is
            // taken only when there was none earlier.
            if (key && (t <= fromMs || keyAt < 0)) {
                pending.clear();
                keyAt = t;
                videoHeaderAtKey = videoHeader;
                audioHeaderAtKey = audioHeader;
                // With no keyframe before the start, writing begins at this one at once. The tag
                // is in the queue already, so `continue` keeps it from being added twice.
                if (t > fromMs) {
                    pending.push_back({event.offset, event.header, t});
                    if (!startWriting())
                        return failure(writer.error().textKey, writer.error().args);
                    continue;
                }
            }
            if (keyAt >= 0)
                pending.push_back({event.offset, event.header, t});
            // The comparison is strict, so a sound tag exactly at the start does not begin the
            // writing, and a keyframe at that same time coming after it can still be chosen. The
            // current tag is queued by now and is written with the others.
            if (keyAt >= 0 && t > fromMs && !startWriting())
                return failure(writer.error().textKey, writer.error().args);
            continue;
        }
        // Each stream ends on its own, because the tags of the other one up to `toMs` may come
        // later in the file. A sequence start past the end does not finish its stream.
        if (t >= toMs && !sequenceStart) {
            done[s] = true;
            continue;
        }
        // Drops what follows in a finished stream, including a tag whose time falls back before
        // `toMs`.
        if (done[s])
            continue;
        if (!write({event.offset, event.header, t}))
            return failure(writer.error().textKey, writer.error().args);
    }
    // A start past the end of the file leaves nothing to copy, not the last GOP.
    if (!writing && keyAt >= 0 && base >= 0 && pending.size() > 0 && !reachedFrom)
        pending.clear();
    // Reached when the file ended before a media tag later than the start set off the writing, for
    // example with the start at 3000 and the last tag at 3000 too.
    if (!writing && !pending.empty() && !startWriting())
        return failure(writer.error().textKey, writer.error().args);
    // No starting point was found, or nothing was copied. The queue emptied above also ends here,
    // as `last` is then still -1 for both streams.
    if (keyAt < 0 || (last[0] < 0 && last[1] < 0))
        return failure(QStringLiteral("cut.empty"),
                       {QString::number(fromMs / 1000.0, 'f', 3), QString::number(toMs / 1000.0, 'f', 3)});
    // The longer stream counts, with one step for its last tag: video last at 4000 with step 40
    // and audio last at 4020 with step 23 give 4043.
    qint64 length = 0;
    for (int s = 0; s < 2; ++s)
        if (lastEnd[s] >= 0)
            length = std::max(length, lastEnd[s] + (step[s] > 0 ? step[s] : DefaultStepMs[s]));
    FlvEditResult finished = finish(writer, outPath, options, progress);
    if (!finished.ok)
        return finished;
    // The real start is the keyframe, which can lie before or after the time asked. The end is
    // reckoned from it, so it too is on the source's timeline.
    finished.startMs = keyAt;
    finished.durationMs = length;
    finished.endMs = keyAt + length;
    finished.restartsMended = timeline.restarts();
    // Tells the caller which side of the asked time the result starts on, with the real start, the
    // asked start and the length in seconds: 2000 ms becomes 2.000.
    finished.notes.append({keyAt <= fromMs ? QStringLiteral("cut.starts") : QStringLiteral("cut.startsLater"),
                           {QString::number(keyAt / 1000.0, 'f', 3), QString::number(fromMs / 1000.0, 'f', 3),
                            QString::number(length / 1000.0, 'f', 3)}});
    return finished;
}

} // namespace tavimo
