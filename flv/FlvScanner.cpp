/*
 * Walks an FLV file once from header to end and builds an FlvScan: stream properties, keyframe
 * positions, byte totals, damaged stretches and a list of problems. A Scanner lives for one scan:
 * it reads the header, takes events from FlvTagReader tag by tag, then runs the checks that need
 * the whole file and compares the declared onMetaData with computed values. Findings go through
 * one function that folds repeats and caps each kind, and the list is sorted by offset at the end.
 * The totals feed the duration and rate methods of FlvScan, and from these computeFlvMetadata
 * builds a complete onMetaData. That function serves the comparison here too, so declared values
 * are judged against the same numbers it would write.
 */
#include "FlvScanner.h"

#include "CodecConfig.h"
#include "FlvFileReader.h"
#include "FlvMetadata.h"
#include "FlvReader.h"
#include "FlvStreams.h"
#include "FlvTag.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <QHash>

namespace tavimo {

namespace {

// Enough for the tag parsers, which look at the first bytes of a body. Code that needs more, such
// as a configuration or a picture size, reads it from the file again at its own offset.
constexpr qint64 PeekSize = 32;                // body bytes read with every tag header
constexpr qint64 ConfigurationLimit = 1 << 16; // bytes of a decoder configuration read at most
constexpr qint64 FrameHeaderLimit = 4096;      // bytes of a key frame read for its picture size
constexpr int ProblemsPerKind = 20;            // more of one kind are counted, not listed
// 32 << 20 is 33,554,432 bytes, so a 100 MiB file gives about three reports on the way and one at
// the end.
constexpr qint64 ProgressStep = 32 << 20;      // bytes between progress reports
constexpr qint64 CancelCheckTags = 1024;

// Whether a declared keyframe index lists exactly the keyframes the scan found.
bool declaredKeyframesMatch(const FlvScan& scan, const Amf0Value& declared)
{
    // Both arrays must be strict arrays with one element per scanned keyframe, in the same order.
    // A file without keyframes therefore matches a pair of empty arrays.
    const Amf0Value* times = declared.member(u"times");
    const Amf0Value* positions = declared.member(u"filepositions");
    if (!times || !positions || times->type != Amf0Value::Type::StrictArray ||
        positions->type != Amf0Value::Type::StrictArray)
        return false;
    if (times->elements.size() != scan.keyframes.size() ||
        positions->elements.size() != scan.keyframes.size())
        return false;
    for (size_t i = 0; i < scan.keyframes.size(); ++i) {
        const Amf0Value& time = times->elements[i];
        const Amf0Value& position = positions->elements[i];
        // Times are declared in seconds and may be rounded, so 1.5 ms of difference passes: for a
        // keyframe at 2040 ms, 2.041 matches and 2.042 does not. Positions must be exact, since a
        // seek to a byte beside the tag start would land inside other data; a double holds whole
        // numbers exactly up to 2^53.
        if (!time.isNumber() || !position.isNumber() ||
            std::abs(time.number - scan.keyframes[i].timestamp / 1000.0) > 0.0015 ||
            position.number != double(scan.keyframes[i].position))
            return false;
    }
    return true;
}

// The codec number as people read it in a message: a legacy id, or a FourCC in quotes.
QString codecNumberText(quint32 codec)
{
    return isFlvFourCC(codec) ? QStringLiteral("'%1'").arg(flvFourCCText(codec)) : QString::number(codec);
}

QString sizeText(int width, int height)
{
    return QStringLiteral("%1×%2").arg(width).arg(height);
}

// The state of one pass, kept apart from the result so the result stays plain data.
class Scanner final
{
public:
    // Keeps a reference to the options, not a copy, so they must outlive the scanner.
    Scanner(const QString& path, const FlvScanOptions& options) : m_options(options), m_file(path)
    {
        m_scan.path = path;
    }

    // Can be called once per object, because finish() moves the result out. Each way out passes
    // through finish(), so an unreadable, headerless or cancelled file still returns a sorted
    // report with what was found so far. The whole-file checks are skipped after a cancel, since
    // half a walk would make a sound file look as if streams or headers were missing.
    FlvScan run()
    {
        if (!m_file.isOpen()) {
            add(0, FlvSeverity::Fatal, QStringLiteral("file.unreadable"), {m_file.errorString()});
            return finish();
        }
        m_scan.fileSize = m_file.size();
        m_scan.modified = m_file.modified();
        if (!readHeader())
            return finish();
        walkTags();
        if (!m_scan.cancelled)
            checkWhole();
        return finish();
    }

private:
    // Records one finding. `kind` groups findings for counting, while `textKey` picks another
    // wording within the same kind; when it is empty the kind serves as its own text key. A run of
    // identical findings counts once towards the limit of its kind: 1000 equal errors on
    // successive tags give the first line and one "repeated" line, and use up one of the 20
    // places.
    void add(qint64 offset, FlvSeverity severity, const QString& kind, const QStringList& args = {},
             const QString& textKey = {})
    {
        // The same finding again, word for word, on the next tags (a stretch of identical broken
        // tags) is counted into one line with its range, so a degenerate file gives a short report
        // fast.
        if (m_run.count > 0 && offset > m_run.last && kind == m_run.kind && severity == m_run.severity &&
            (textKey.isEmpty() ? kind : textKey) == m_run.textKey && args == m_run.args) {
            ++m_run.count;
            m_run.last = offset;
            return;
        }
        endRun();
        // Past the limit a finding is only counted and opens no run, so later equal ones come
        // through here too and each raises the count. With 25 separate findings of a kind, 20 are
        // listed and finish() reports the other 5.
        int& count = m_kindCounts[kind];
        if (++count <= ProblemsPerKind) {
            m_scan.problems.append(makeFlvProblem(offset, severity, kind, args, textKey));
            m_run = {kind, textKey.isEmpty() ? kind : textKey, args, severity, offset, offset, 1};
        } else {
            m_overflowSeverity.insert(kind, severity);
        }
    }

    // Closes a run of one finding repeated: "the same again up to ... (times in all: N)".
    void endRun()
    {
        // A run of one is already complete with its first line. For a longer one the extra line
        // sits at the offset of the first finding, so that sorting keeps the two together, and its
        // number includes that first finding.
        if (m_run.count > 1)
            m_scan.problems.append(makeFlvProblem(m_run.first, m_run.severity, m_run.kind,
                                                  {QString::number(m_run.last), QString::number(m_run.count)},
                                                  QStringLiteral("problems.repeated")));
        // A count of zero marks that no run is open, so the next finding cannot be folded into
        // this one.
        m_run.count = 0;
    }

    // Returns false when there is nothing to walk: no FLV signature, or a file too short for the
    // header and the first PreviousTagSize. Other header faults are reported and the scan goes on.
    // The offsets 3, 4 and 5 given to add() are those of the version, the flags and the data
    // offset within the header.
    bool readHeader()
    {
        const qint64 size = m_scan.fileSize;
        // Asks for no more than the file holds, so that a file shorter than a header can still be
        // told apart as "not FLV" or "cut off".
        const uchar* bytes = m_file.at(0, qsizetype(std::min<qint64>(FlvHeaderSize, size)));
        if (!bytes || size < 3 || !startsAsFlv(bytes, 3)) {
            add(0, FlvSeverity::Fatal, QStringLiteral("header.signature"));
            return false;
        }
        m_scan.isFlv = true;
        const auto header = parseFlvFileHeader(bytes, qsizetype(std::min<qint64>(FlvHeaderSize, size)));
        if (!header || size < FlvHeaderSize + FlvPreviousTagSizeSize) {
            add(0, FlvSeverity::Fatal, QStringLiteral("header.truncated"));
            return false;
        }
        m_scan.version = header->version;
        if (m_scan.version != 1)
            add(3, FlvSeverity::Error, QStringLiteral("header.version"), {QString::number(m_scan.version)});
        m_scan.headerAudio = header->audio();
        m_scan.headerVideo = header->video();
        // 0xFA covers each bit except 0x01 (video) and 0x04 (audio), the two that the format
        // defines. Flags of 0x0D, for example, leave 0x08 set and are reported as "0d".
        if (header->flags & 0xFA)
            add(4, FlvSeverity::Warning, QStringLiteral("header.flags"),
                {QStringLiteral("%1").arg(header->flags, 2, 16, QLatin1Char('0'))});
        m_scan.dataOffset = header->dataOffset;
        if (m_scan.dataOffset != FlvHeaderSize) {
            // The header may be longer than usual, and an offset that flvUsableDataOffset confirms
            // is followed with only a warning. Otherwise the standard header size takes its place,
            // so that the walk starts where tags normally begin.
            const bool usable = flvUsableDataOffset(*header, size) == m_scan.dataOffset;
            add(5, usable ? FlvSeverity::Warning : FlvSeverity::Error, QStringLiteral("header.size"),
                {QString::number(m_scan.dataOffset)},
                usable ? QString() : QStringLiteral("header.size.unusable"));
            if (!usable)
                m_scan.dataOffset = FlvHeaderSize;
        }
        // Read after the offset is settled, since this field comes directly after the header. No
        // tag precedes it, so its value has to be 0.
        const uchar* first = m_file.at(m_scan.dataOffset, 4);
        if (first && flvBigEndian(first, 4) != 0)
            add(m_scan.dataOffset, FlvSeverity::Warning, QStringLiteral("chain.first"),
                {QString::number(flvBigEndian(first, 4))});
        return true;
    }

    // Records a stretch that could not be read as tags, from `from` up to but not including `to`.
    // A stretch from 500 to 800 is reported with the arguments 500, 800 and 300. One that reaches
    // the end of the file uses another text with two arguments, but keeps the same kind and so the
    // same limit.
    void damaged(qint64 from, qint64 to)
    {
        m_scan.damaged.push_back({from, to});
        if (to >= m_scan.fileSize)
            add(from, FlvSeverity::Error, QStringLiteral("data.damaged"),
                {QString::number(from), QString::number(to - from)}, QStringLiteral("data.damaged.end"));
        else
            add(from, FlvSeverity::Error, QStringLiteral("data.damaged"),
                {QString::number(from), QString::number(to), QString::number(to - from)});
    }

    // Turns reader events into calls on the scanner until the file ends, is cut off, fails to read
    // or is cancelled. After a damaged stretch the walk goes on with the next event unless the
    // reader marks it as the last.
    void walkTags()
    {
        // Tags begin after the header and the first PreviousTagSize: with the usual 9-byte header,
        // at byte 13.
        FlvTagReader reader(m_file, m_scan.dataOffset + FlvPreviousTagSizeSize, PeekSize);
        // The reader gets the cancel flag as well, because a single next() may have a long way to
        // go; the check in the loop covers long rows of ordinary tags.
        reader.setCancel(m_options.cancel);
        // Holds the end of the last whole tag, so it starts where the first tag would. Damaged
        // stretches and truncated tags do not move it.
        m_scan.validEnd = reader.position();
        qint64 tags = 0;
        qint64 nextProgress = ProgressStep;
        const qint64 size = m_scan.fileSize;
        for (;;) {
            // The atomic is loaded once in 1024 rounds, which keeps the check cheap for files with
            // very many small tags.
            if (++tags % CancelCheckTags == 0 && m_options.cancel && m_options.cancel->load()) {
                m_scan.cancelled = true;
                return;
            }
            if (m_options.progress && reader.position() >= nextProgress) {
                m_options.progress(reader.position(), size);
                nextProgress = reader.position() + ProgressStep;
            }
            const FlvReadEvent event = reader.next();
            switch (event.kind) {
            case FlvReadEvent::Kind::Tag:
                tag(event);
                continue;
            case FlvReadEvent::Kind::Damaged:
                damaged(event.offset, event.to);
                if (event.last)
                    return;
                continue;
            case FlvReadEvent::Kind::TruncatedHeader:
                add(event.offset, FlvSeverity::Error, QStringLiteral("tag.truncated"),
                    {QString::number(event.missing)});
                return;
            case FlvReadEvent::Kind::TruncatedBody:
                add(event.offset, FlvSeverity::Error, QStringLiteral("tag.truncated"),
                    {QString::number(event.missing)}, QStringLiteral("tag.truncated.body"));
                return;
            case FlvReadEvent::Kind::ReadFailed:
                add(event.offset, FlvSeverity::Fatal, QStringLiteral("file.unreadable"), {},
                    QStringLiteral("file.unreadable.at"));
                return;
            case FlvReadEvent::Kind::Cancelled:
                m_scan.cancelled = true;
                return;
            // This break only leaves the switch; the one after it ends the loop. Cases that want
            // the next event use `continue` for that reason.
            default:
                break;
            }
            break;
        }
        if (m_options.progress)
            m_options.progress(size, size);
    }

    // Checks what holds for a tag of whatever type, then hands the body to the handler of its
    // type. `body` holds only the peeked start, `peek` bytes of it, while tag.bodySize is the
    // length of the whole body.
    void tag(const FlvReadEvent& event)
    {
        const qint64 pos = event.offset;
        const FlvTagHeader& tag = event.header;
        const qint64 bodyEnd = event.end();
        // The four bytes after a tag repeat its size, header included: a 100-byte body should be
        // followed by 111. A file that ends right after the body lacks them, which is a warning
        // and not a mismatch.
        if (!event.previousSize)
            add(bodyEnd, FlvSeverity::Warning, QStringLiteral("chain.lastMissing"));
        else if (*event.previousSize != quint32(tag.size()))
            add(bodyEnd, FlvSeverity::Error, QStringLiteral("chain.mismatch"),
                {QString::number(*event.previousSize), QString::number(tag.size())});

        // The type sits in the low bits of the byte; the two highest are reserved and should be
        // zero. The tag is still handled by its type.
        if (tag.typeByte & 0xC0)
            add(pos, FlvSeverity::Warning, QStringLiteral("tag.reserved"),
                {QStringLiteral("%1").arg(tag.typeByte, 2, 16, QLatin1Char('0'))});
        if (tag.encrypted())
            add(pos, FlvSeverity::Error, QStringLiteral("tag.encrypted"));
        if (tag.streamId != 0)
            add(pos, FlvSeverity::Warning, QStringLiteral("tag.streamId"), {QString::number(tag.streamId)});

        const uchar* body = event.body;
        const qint64 peek = event.bodyBytes;
        switch (tag.type) {
        case FlvVideoTag:
            // Such a byte fits no video tag, so the tag is reported but not counted as video and
            // does not touch the timeline. The message gives the frame type and the codec id: a
            // byte of 0x17 would split into 1 and 7.
            if (peek >= 1 && isImpossibleFlvVideoByte(body[0]))
                add(pos, FlvSeverity::Error, QStringLiteral("video.invalid"),
                    {QString::number((body[0] >> 4) & 0x07), QString::number(body[0] & 0x0F)});
            else
                video(pos, tag, body, peek);
            break;
        case FlvAudioTag:
            audio(pos, tag, body, peek);
            break;
        case FlvScriptTag:
            // Script tags have an unwrapper of their own and stay out of the media timeline, so an
            // odd timestamp on one cannot cause jump or backwards findings. They do move
            // lastTagTimestamp, which the rate calculations use.
            m_scan.lastTagTimestamp = m_unwrapScript.unwrap(tag.timestamp);
            script(pos, tag.bodySize);
            break;
        default:
            add(pos, FlvSeverity::Error, QStringLiteral("tag.unknownType"),
                {QString::number(tag.type), QString::number(tag.bodySize)});
            break;
        }
        // Reached for unknown types as well: their size was readable, so the structure of the file
        // is intact up to here.
        m_scan.validEnd = bodyEnd;
    }

    // Shared timeline of audio and video tags; `stream` 0 is video, 1 audio. Returns the timestamp
    // with its wraps undone.
    qint64 timeline(qint64 pos, quint32 written, int stream)
    {
        // Each stream has its own unwrapper, because near a wrap the tags of the two streams may
        // be interleaved, one already past it and the other not.
        FlvTimestampUnwrapper& unwrapper = m_unwrap[stream];
        const qint64 timestamp = unwrapper.unwrap(written);
        if (unwrapper.wrapped())
            add(pos, FlvSeverity::Error, QStringLiteral("timestamp.wrapped"),
                {QString::number(m_last[stream] >= 0 ? m_last[stream] : qint64(written))});
        if (m_scan.firstTimestamp < 0)
            m_scan.firstTimestamp = timestamp;
        // The jump is measured from the last media tag of either stream and takes precedence: a
        // large step back is reported as a jump only. A smaller step back counts only within one
        // stream, since audio and video tags may be slightly out of order with each other.
        if (m_lastAny >= 0 && std::abs(timestamp - m_lastAny) > FlvTimestampJumpMs)
            add(pos, FlvSeverity::Warning, QStringLiteral("timestamp.jump"),
                {QString::number(m_lastAny), QString::number(timestamp)});
        else if (m_last[stream] >= 0 && timestamp < m_last[stream])
            add(pos, FlvSeverity::Error, QStringLiteral("timestamp.backwards"),
                {QString::number(m_last[stream]), QString::number(timestamp)},
                stream == 0 ? QStringLiteral("timestamp.backwards.video")
                            : QStringLiteral("timestamp.backwards.audio"));
        // Keeps the first step above zero from the first timestamp of the stream: 0, 0, 40 gives
        // 40. rateDuration() adds it for the last frame.
        if (m_first[stream] < 0)
            m_first[stream] = timestamp;
        else if (m_scan.firstStep[stream] == 0 && timestamp > m_first[stream])
            m_scan.firstStep[stream] = timestamp - m_first[stream];
        // A frame's duration is the step to the next timestamp; tags sharing a timestamp (an AVC
        // end-of-sequence after the last frame) do not make it zero.
        if (m_last[stream] >= 0 && timestamp > m_last[stream])
            m_step[stream] = timestamp - m_last[stream];
        // Set even after a step back, so the next tag is measured from the new level: in 100, 60,
        // 80 only the 60 is reported. lastTimestamp is a maximum instead and stays at 100.
        m_last[stream] = timestamp;
        m_lastAny = timestamp;
        m_scan.lastMediaStream = stream;
        m_scan.lastTagTimestamp = timestamp;
        m_scan.lastTimestamp = std::max(m_scan.lastTimestamp, timestamp);
        return timestamp;
    }

    void video(qint64 pos, const FlvTagHeader& tag, const uchar* body, qint64 peek)
    {
        ++m_scan.videoTags;
        m_scan.videoSize += tag.size();
        // The payload leaves out the first body byte, which holds frame type and codec; an empty
        // body must not subtract from the total.
        m_scan.videoPayload += std::max<qint64>(tag.bodySize - 1, 0);
        const qint64 timestamp = timeline(pos, tag.timestamp, 0);
        m_scan.lastVideoTimestamp = timestamp;
        // Cleared before the early returns, so an empty or unreadable last video tag does not
        // leave the flag of the tag before it.
        m_scan.lastVideoIsKeyframe = false;
        if (peek < 1) {
            add(pos, FlvSeverity::Warning, QStringLiteral("video.empty"));
            return;
        }
        // The parser sees only the peeked bytes but is told the full body size, since most of a
        // frame lies beyond the peek.
        const auto info = parseFlvVideoTag(body, qsizetype(peek), tag.bodySize);
        if (!info) {
            add(pos, FlvSeverity::Warning, QStringLiteral("video.damagedHeader"));
            return;
        }
        if (info->exHeader || info->codec == FlvCodecHevcLegacy)
            m_scan.enhanced = true;
        if (info->multitrack && !m_scan.multitrack) {
            m_scan.multitrack = true;
            add(pos, FlvSeverity::Info, QStringLiteral("video.multitrack"));
        }
        // The scan describes the first track; packets of other tracks alone are only counted.
        if (m_videoTrack < 0)
            m_videoTrack = info->trackId;
        else if (info->trackId != m_videoTrack)
            return;
        // An Enhanced command frame names no codec.
        const bool namesCodec = !(info->exHeader && info->packet == FlvVideoInfo::Packet::Command);
        // The first codec stays the reference for the whole scan, so each later tag with another
        // codec is a finding of its own; add() folds them when they follow each other unbroken.
        if (namesCodec) {
            if (m_scan.videoCodec < 0) {
                m_scan.videoCodec = info->codec;
                if (!isKnownFlvVideoCodec(info->codec))
                    add(pos, FlvSeverity::Error, QStringLiteral("video.unknownCodec"),
                        {codecNumberText(info->codec)});
            } else if (info->codec != quint32(m_scan.videoCodec)) {
                add(pos, FlvSeverity::Warning, QStringLiteral("video.codecChanged"),
                    {flvVideoCodecName(quint32(m_scan.videoCodec)), flvVideoCodecName(info->codec)});
            }
        }

        // Only Metadata and Command packets are ruled out, so a sequence start that is flagged as
        // a key frame counts as one.
        const bool key = info->isKeyframe() && info->packet != FlvVideoInfo::Packet::Metadata &&
                         info->packet != FlvVideoInfo::Packet::Command;
        m_scan.lastVideoIsKeyframe = key;
        if (key) {
            // Key tags with the same timestamp in a row make one index entry, at the first of
            // them. If a configuration at byte 400 and its key frame at byte 450 both have time 0,
            // the index holds 400, so a seek there meets the configuration first, while
            // lastKeyframePosition moves on to 450.
            if (m_scan.keyframes.empty() || m_scan.keyframes.back().timestamp != timestamp)
                m_scan.keyframes.push_back({timestamp, pos});
            m_scan.lastKeyframeTimestamp = timestamp;
            m_scan.lastKeyframePosition = pos;
        }

        // File offset of the packet data: info->dataOffset counts from the start of the body, so
        // the tag header has to be added.
        const qint64 data = pos + FlvTagHeaderSize + info->dataOffset;
        switch (info->packet) {
        case FlvVideoInfo::Packet::SequenceStart:
            sequenceStart(pos, *info, data);
            break;
        case FlvVideoInfo::Packet::Frames:
            ++m_scan.videoFrames;
            if (!m_sawFrames) {
                m_sawFrames = true;
                m_firstFramesOffset = pos;
                if (!key)
                    add(pos, FlvSeverity::Warning, QStringLiteral("video.firstNotKeyframe"));
            }
            // Tried again at each key frame until a size is known. For codecs with a configuration
            // record the size has normally been set by then, which avoids the extra read.
            if (m_scan.width == 0 && key)
                sizeFromFrame(pos, tag, *info, data);
            break;
        default:
            break;
        }
    }

    // A decoder configuration record: the picture size, frame rate, profile and level, and whether a
    // later one changes the size.
    void sequenceStart(qint64 pos, const FlvVideoInfo& info, qint64 data)
    {
        const bool needed = flvCodecNeedsSequenceHeader(info.codec);
        if (needed && !m_scan.videoSequenceHeader && m_sawFrames)
            add(pos, FlvSeverity::Warning, sequenceHeaderKind(info.codec, "sequenceHeaderLate"),
                {flvVideoCodecName(info.codec)}, QStringLiteral("video.sequenceHeaderLate"));
        const qsizetype length = qsizetype(std::min(info.dataSize, ConfigurationLimit));
        const uchar* record = length > 0 ? m_file.at(data, length) : nullptr;
        if (!record)
            return; // an empty start, as some writers send before the real one
        // Set before the record is checked: an invalid one is reported as invalid, and
        // checkWhole() does not call it missing on top.
        m_scan.videoSequenceHeader = true;
        if (!videoConfigurationValid(pos, info.codec, record, length))
            return;
        std::optional<VideoConfig> config;
        switch (info.codec) {
        case FlvCodecAvc:
        case FlvFourCC::Avc:
            config = readAvcConfiguration(record, length);
            break;
        case FlvCodecHevcLegacy:
        case FlvFourCC::Hevc:
            config = readHevcConfiguration(record, length);
            break;
        case FlvFourCC::Av1:
            config = readAv1Configuration(record, length);
            break;
        case FlvFourCC::Vp9:
        case FlvFourCC::Vp8:
            config = readVpxConfiguration(record, length);
            break;
        default:
            break;
        }
        if (!config)
            return;
        // Profile, level and frame rate come from the first usable record. A later one can fill
        // them only while neither a size nor a profile has been seen.
        if (m_configWidth == 0 && m_scan.videoProfile < 0) {
            m_scan.videoProfile = config->profile;
            m_scan.videoLevel = config->level;
            m_scan.codecFrameRate = config->frameRate;
        }
        if (config->width <= 0)
            return;
        // Compared with the latest record, not the first: 1280×720, 640×360, 1280×720 gives two
        // findings. The size in the result stays that of the first, 1280×720.
        if (m_configWidth > 0 && (config->width != m_configWidth || config->height != m_configHeight))
            add(pos, FlvSeverity::Info, QStringLiteral("video.resolutionChanged"),
                {sizeText(m_configWidth, m_configHeight), sizeText(config->width, config->height)});
        m_configWidth = config->width;
        m_configHeight = config->height;
        if (m_scan.width == 0) {
            m_scan.width = config->width;
            m_scan.height = config->height;
        }
    }

    // A record that cannot be valid is an error, said once per stream; what it claims is not taken.
    bool videoConfigurationValid(qint64 pos, quint32 codec, const uchar* record, qsizetype length)
    {
        const QString fault = flvVideoConfigurationFault(codec, record, length);
        if (fault.isEmpty())
            return true;
        // std::exchange raises the flag and returns its old value, so only the first invalid
        // record gets past the condition.
        if (!std::exchange(m_videoFaultSaid, true))
            add(pos, FlvSeverity::Error, QStringLiteral("video.configInvalid"),
                {flvVideoCodecName(codec), fault});
        return false;
    }

    bool audioConfigurationValid(qint64 pos, quint32 codec, const uchar* config, qsizetype length)
    {
        const QString fault = flvAudioConfigurationFault(codec, config, length);
        if (fault.isEmpty())
            return true;
        if (!std::exchange(m_audioFaultSaid, true))
            add(pos, FlvSeverity::Error, QStringLiteral("audio.configInvalid"),
                {flvAudioCodecName(codec), fault});
        return false;
    }

    // Codecs whose picture size is in the key frames themselves.
    void sizeFromFrame(qint64 pos, const FlvTagHeader& tag, const FlvVideoInfo& info, qint64 data)
    {
        std::optional<std::pair<int, int>> size;
        // Legacy codecs other than AVC and HEVC: flvVideoSize() starts at the first body byte, so
        // the read begins right after the tag header and not at the packet data. AVC and HEVC
        // match neither branch, as their size comes from the configuration record.
        if (!info.exHeader && info.codec != FlvCodecAvc && info.codec != FlvCodecHevcLegacy) {
            const qsizetype length = qsizetype(std::min<qint64>(tag.bodySize, 64));
            if (const uchar* start = m_file.at(pos + FlvTagHeaderSize, length))
                size = flvVideoSize(start, length);
        } else if (info.codec == FlvFourCC::Vp9 || info.codec == FlvFourCC::Vp8 ||
                   info.codec == FlvFourCC::Av1) {
            const qsizetype length = qsizetype(std::min(info.dataSize, FrameHeaderLimit));
            const uchar* frame = length > 0 ? m_file.at(data, length) : nullptr;
            if (!frame)
                return;
            if (info.codec == FlvFourCC::Vp9)
                size = vp9FrameSize(frame, length);
            else if (info.codec == FlvFourCC::Vp8)
                size = vp8FrameSize(frame, length);
            else if (const auto sequence = readAv1SequenceHeaderObus(frame, length)) {
                size = std::pair{sequence->width, sequence->height};
                // A frame rate from a configuration record has priority; the sequence header
                // inside the frame only fills a gap.
                if (m_scan.codecFrameRate == 0)
                    m_scan.codecFrameRate = sequence->frameRate;
            }
        }
        if (size) {
            m_scan.width = size->first;
            m_scan.height = size->second;
        }
    }

    // Only the kind depends on the codec, so AVC findings are counted apart from the others. Each
    // codec that is not AVC gets the "hevc." prefix; callers ask only for codecs that need a
    // sequence header.
    static QString sequenceHeaderKind(quint32 codec, const char* what)
    {
        const bool avc = codec == FlvCodecAvc || codec == FlvFourCC::Avc;
        return (avc ? QStringLiteral("avc.") : QStringLiteral("hevc.")) + QLatin1StringView(what);
    }

    // Follows the same path as video(): count, timeline, parse, then the first track only. Rate,
    // sample size and channels are taken from the flags of the first legacy tag and later replaced
    // by what a configuration says, because the flag bits can express only a few fixed values.
    void audio(qint64 pos, const FlvTagHeader& tag, const uchar* body, qint64 peek)
    {
        ++m_scan.audioTags;
        m_scan.audioSize += tag.size();
        m_scan.audioPayload += std::max<qint64>(tag.bodySize - 1, 0);
        timeline(pos, tag.timestamp, 1);
        if (peek < 1) {
            add(pos, FlvSeverity::Warning, QStringLiteral("audio.empty"));
            return;
        }
        const auto info = parseFlvAudioTag(body, qsizetype(peek), tag.bodySize);
        if (!info) {
            add(pos, FlvSeverity::Warning, QStringLiteral("audio.damagedHeader"));
            return;
        }
        if (info->exHeader)
            m_scan.enhanced = true;
        if (info->multitrack && !m_audioMultitrackReported) {
            m_audioMultitrackReported = true;
            m_scan.multitrack = true;
            add(pos, FlvSeverity::Info, QStringLiteral("audio.multitrack"));
        }
        if (m_audioTrack < 0)
            m_audioTrack = info->trackId;
        else if (info->trackId != m_audioTrack)
            return;
        // Legacy tags repeat their whole first byte; Enhanced ones their FourCC.
        const quint32 signature = info->exHeader ? info->codec : quint32(body[0]);
        // The first parsed tag sets the format. Later tags are compared by signature, so a legacy
        // stream that keeps its codec but changes rate, sample size or channels is noticed too.
        // The change is reported once per file, even if the format switches back and forth.
        if (m_scan.audioFormat < 0) {
            m_audioSignature = signature;
            m_audioExHeader = info->exHeader;
            m_scan.audioFormat = info->codec;
            if (!info->exHeader) {
                m_scan.audioRate = info->flagsRate();
                m_scan.audioSampleSize = info->flagsSampleSize();
                m_scan.audioChannels = info->flagsStereo() ? 2 : 1;
            } else {
                // Enhanced tags have no flag bits for this, so 16 stands until a configuration or
                // frame header gives another size.
                m_scan.audioSampleSize = 16;
            }
            if (!isKnownFlvAudioCodec(info->codec))
                add(pos, FlvSeverity::Error, QStringLiteral("audio.unknownFormat"),
                    {codecNumberText(info->codec)});
        } else if (signature != m_audioSignature && !m_audioChangeReported) {
            m_audioChangeReported = true;
            add(pos, FlvSeverity::Warning, QStringLiteral("audio.formatChanged"),
                {audioText(m_audioSignature, m_audioExHeader), audioText(signature, info->exHeader)});
        }

        const bool aac = info->codec == FlvSoundAac || info->codec == FlvFourCC::Aac;
        if (info->packet == FlvAudioInfo::Packet::SequenceStart) {
            if (aac && !m_scan.aacSequenceHeader && m_sawAacRaw)
                add(pos, FlvSeverity::Warning, QStringLiteral("aac.sequenceHeaderLate"));
            if (aac)
                m_scan.aacSequenceHeader = true;
            // The first usable configuration describes the stream; later ones are not read. One
            // that fails leaves m_audioConfigured false, so the next is tried.
            if (!m_audioConfigured)
                audioConfiguration(*info, pos + FlvTagHeaderSize + info->dataOffset);
        } else if (info->packet == FlvAudioInfo::Packet::Frames) {
            if (aac && !m_sawAacRaw) {
                m_sawAacRaw = true;
                m_firstAacRawOffset = pos;
            }
            // Only for Enhanced tags, since legacy ones already gave their values through the
            // flags. It is repeated on each frame until one header can be read.
            if (!m_audioConfigured && info->exHeader)
                audioFrameHeader(*info, pos + FlvTagHeaderSize + info->dataOffset);
        }
    }

    // Takes over what a configuration states. A zero in rate, channels or sample size means "not
    // stated" and keeps the earlier value, while the object type is copied as it is.
    void useAudioConfig(const std::optional<AudioConfig>& config)
    {
        if (!config)
            return;
        m_audioConfigured = true;
        if (config->sampleRate > 0)
            m_scan.audioRate = config->sampleRate;
        if (config->channels > 0)
            m_scan.audioChannels = config->channels;
        if (config->sampleSize > 0)
            m_scan.audioSampleSize = config->sampleSize;
        m_scan.aacObjectType = config->objectType;
    }

    void audioConfiguration(const FlvAudioInfo& info, qint64 data)
    {
        const qsizetype length = qsizetype(std::min<qint64>(info.dataSize, 256));
        const uchar* config = length > 0 ? m_file.at(data, length) : nullptr;
        if (!config ||
            !audioConfigurationValid(data - FlvTagHeaderSize - info.dataOffset, info.codec, config, length))
            return;
        switch (info.codec) {
        case FlvSoundAac:
        case FlvFourCC::Aac:
            useAudioConfig(readAacAudioSpecificConfig(config, length));
            break;
        case FlvFourCC::Opus:
            useAudioConfig(readOpusHead(config, length));
            break;
        case FlvFourCC::Flac:
            useAudioConfig(readFlacStreamInfo(config, length));
            break;
        default:
            break;
        }
    }

    // AC-3, E-AC-3 and MP3 have no configuration record: their frames say it.
    void audioFrameHeader(const FlvAudioInfo& info, qint64 data)
    {
        const qsizetype length = qsizetype(std::min<qint64>(info.dataSize, 32));
        const uchar* frame = length > 0 ? m_file.at(data, length) : nullptr;
        if (!frame)
            return;
        if (info.codec == FlvFourCC::Ac3 || info.codec == FlvFourCC::Eac3)
            useAudioConfig(readAc3Header(frame, length));
        else if (info.codec == FlvFourCC::Mp3)
            useAudioConfig(readMpegAudioHeader(frame, length));
    }

    // "MP3 44100 Hz 16-bit 2 ch" for a legacy tag's first byte; the codec's name for Enhanced tags.
    static QString audioText(quint32 signature, bool exHeader)
    {
        if (exHeader)
            return flvAudioCodecName(signature);
        // A bare FlvAudioInfo serves only to decode the four flag bits. For 0x2F the upper half,
        // 2, is MP3, and the lower half, 1111 in binary, means 44100 Hz, 16-bit and stereo.
        FlvAudioInfo flags;
        flags.flags = int(signature & 0x0F);
        return QStringLiteral("%1 %2 Hz %3-bit %4 ch")
            .arg(flvAudioCodecName(signature >> 4))
            .arg(flags.flagsRate())
            .arg(flags.flagsSampleSize())
            .arg(flags.flagsStereo() ? 2 : 1);
    }

    // Counts script tags and keeps the first onMetaData. The whole body is read here, not just the
    // peek, because the metadata can carry a long keyframe index.
    void script(qint64 pos, qint64 bodySize)
    {
        ++m_scan.scriptTags;
        m_scan.dataSize += FlvTagHeaderSize + bodySize;
        const uchar* body = bodySize > 0 ? m_file.at(pos + FlvTagHeaderSize, qsizetype(bodySize)) : nullptr;
        if (!body) {
            add(pos, FlvSeverity::Warning, QStringLiteral("script.empty"));
            return;
        }
        qsizetype at = 0;
        // `at` carries the read position from the name on to the value, which decodeAmf0() reads
        // below.
        const FlvScriptName name = readFlvScriptName(body, qsizetype(bodySize), at);
        if (name == FlvScriptName::Damaged) {
            add(pos, FlvSeverity::Error, QStringLiteral("script.damaged"));
            return;
        }
        if (!isFlvMetadata(name))
            return;
        // The first onMetaData is the one that counts. Its offset is stored before the value is
        // decoded, so a damaged first one still makes later ones duplicates and is not reported as
        // missing at the end.
        if (m_scan.metadataOffset >= 0) {
            add(pos, FlvSeverity::Warning, QStringLiteral("metadata.duplicate"));
            return;
        }
        m_scan.metadataOffset = pos;
        m_scan.metadataTagSize = FlvTagHeaderSize + bodySize;
        // Late means after an audio or video tag; other script tags in front do not matter.
        if (m_scan.videoTags + m_scan.audioTags > 0)
            add(pos, FlvSeverity::Warning, QStringLiteral("metadata.late"));
        auto value = decodeAmf0(body, qsizetype(bodySize), at);
        if (!value || !value->isMap()) {
            add(pos, FlvSeverity::Error, QStringLiteral("metadata.damaged"));
            return;
        }
        m_scan.metadata = std::move(value);
    }

    // Checks that make sense only after the walk, such as something missing from the whole file.
    // The order matters: `stereo` and lastFrameDuration must be set before compare(), which uses
    // both through the computed metadata.
    void checkWhole()
    {
        FlvScan& s = m_scan;
        s.complete = true;
        s.stereo = s.audioChannels >= 2;
        if (!s.hasAudio() && !s.hasVideo())
            add(s.validEnd, FlvSeverity::Error, QStringLiteral("file.noMedia"));
        // The header only promises streams; the tags decide. The finding gets the offset of the
        // flags byte, and the words starting with @ are keys for the two arguments.
        if (s.headerVideo != s.hasVideo() || s.headerAudio != s.hasAudio())
            add(4, FlvSeverity::Warning, QStringLiteral("header.streams"),
                {streamsWord(s.headerVideo, s.headerAudio), streamsWord(s.hasVideo(), s.hasAudio())});
        // Reported at the first tag with frames, where a decoder would first need the
        // configuration. Without such a tag the offset is 0.
        if (s.videoCodec >= 0 && flvCodecNeedsSequenceHeader(quint32(s.videoCodec)) && !s.videoSequenceHeader)
            add(m_firstFramesOffset, FlvSeverity::Error,
                sequenceHeaderKind(quint32(s.videoCodec), "sequenceHeaderMissing"),
                {flvVideoCodecName(quint32(s.videoCodec))}, QStringLiteral("video.sequenceHeaderMissing"));
        if ((s.audioFormat == FlvSoundAac || s.audioFormat == FlvFourCC::Aac) && !s.aacSequenceHeader)
            add(m_firstAacRawOffset, FlvSeverity::Error, QStringLiteral("aac.sequenceHeaderMissing"));
        s.lastFrameDuration = flvLastFrameDuration(s.lastTimestamp, m_last, m_step);
        if (!s.metadata) {
            // Metadata that was found but could not be decoded already has its own finding, so
            // only a file with none at all is reported here.
            if (s.metadataOffset < 0)
                add(0, FlvSeverity::Warning, QStringLiteral("metadata.missing"));
            return;
        }
        compare();
    }

    static QString streamsWord(bool video, bool audio)
    {
        if (video && audio)
            return QStringLiteral("@videoAndAudio");
        if (video)
            return QStringLiteral("@videoOnly");
        if (audio)
            return QStringLiteral("@audioOnly");
        return QStringLiteral("@noStreams");
    }

    void compare();

    // Completes the report: closes the open run, adds a "more" line for each kind over the limit,
    // and sorts.
    FlvScan finish()
    {
        endRun();
        for (auto it = m_kindCounts.cbegin(); it != m_kindCounts.cend(); ++it)
            if (it.value() > ProblemsPerKind) {
                FlvProblem more = makeFlvProblem(m_scan.validEnd, m_overflowSeverity.value(it.key()),
                                                 it.key(), {QString::number(it.value() - ProblemsPerKind)},
                                                 QStringLiteral("problems.more"));
                m_scan.problems.append(more);
            }
        // Sorting is needed because some findings come late but belong to early offsets, such as
        // those on the header flags or the metadata. It must be stable, so that a finding stays
        // ahead of the "repeated" line with the same offset.
        std::stable_sort(m_scan.problems.begin(), m_scan.problems.end(),
                         [](const FlvProblem& a, const FlvProblem& b) { return a.offset < b.offset; });
        // During the walk -1 means that no audio or video tag has been seen; the result shows 0
        // instead.
        if (m_scan.firstTimestamp < 0)
            m_scan.firstTimestamp = 0;
        return std::move(m_scan);
    }

    const FlvScanOptions& m_options;
    FlvFileReader m_file;
    FlvScan m_scan;
    QHash<QString, int> m_kindCounts;
    // The finding that add() recorded last and may still be repeating, with the offsets of its
    // first and latest occurrence. A count of 0 means that none is open.
    struct Run
    {
        QString kind;
        QString textKey;
        QStringList args;
        FlvSeverity severity = FlvSeverity::Info;
        qint64 first = 0;
        qint64 last = 0;
        qint64 count = 0;
    } m_run;
    // The severity for the "more" line of a kind, taken from the latest finding that was no longer
    // listed.
    QHash<QString, FlvSeverity> m_overflowSeverity;
    FlvTimestampUnwrapper m_unwrap[2];
    FlvTimestampUnwrapper m_unwrapScript;
    // Index 0 is video and 1 is audio, as in timeline(). A negative entry means that the stream
    // has had no tag yet.
    qint64 m_first[2] = {-1, -1};
    qint64 m_last[2] = {-1, -1};
    qint64 m_step[2] = {0, 0};
    qint64 m_lastAny = -1;
    // What later audio tags are compared with; m_audioExHeader tells whether it is a FourCC or the
    // first byte of a legacy tag.
    quint32 m_audioSignature = 0;
    bool m_audioExHeader = false;
    bool m_audioChangeReported = false;
    bool m_audioMultitrackReported = false;
    int m_videoTrack = -1; // the track id of the first video and audio tracks: the ones described
    int m_audioTrack = -1;
    bool m_audioConfigured = false;
    bool m_videoFaultSaid = false;
    bool m_audioFaultSaid = false;
    bool m_sawFrames = false;
    bool m_sawAacRaw = false;
    // Size in the latest configuration record, kept apart from the size in the result, which stays
    // at the first one found and may also come from a frame.
    int m_configWidth = 0;
    int m_configHeight = 0;
    qint64 m_firstFramesOffset = 0;
    qint64 m_firstAacRawOffset = 0;
};

// How closely a declared number must match the scanned one, and how much a difference matters.
struct KeyRule
{
    const char* key;
    // The allowed difference is the larger of `absolute`, in the unit of the key, and `relative`,
    // a share of the computed value. With both at 0 a number has to match exactly.
    double absolute;
    double relative;
    FlvSeverity severity;
};

// Adds one comparison row per rule that applies to this file, in the order of the table. Except
// for a missing duration or keyframe index, a missing key shows only in its row and adds no
// problem.
void Scanner::compare()
{
    FlvScan& s = m_scan;
    // The shift is 0 because the positions are checked against the file as it stands.
    const Amf0Value computed = computeFlvMetadata(s, s.fileSize, 0, QString(), QString());
    const Amf0Value& declared = *s.metadata;
    static const KeyRule rules[] = {
        {"duration", 0.25, 0, FlvSeverity::Warning},
        {"lasttimestamp", 0.05, 0, FlvSeverity::Warning},
        {"lastkeyframetimestamp", 0.05, 0, FlvSeverity::Warning},
        {"lastkeyframelocation", 0, 0, FlvSeverity::Info},
        {"width", 0, 0, FlvSeverity::Warning},
        {"height", 0, 0, FlvSeverity::Warning},
        {"framerate", 0, 0.05, FlvSeverity::Warning},
        {"videocodecid", 0, 0, FlvSeverity::Warning},
        {"audiocodecid", 0, 0, FlvSeverity::Warning},
        {"audiosamplerate", 0, 0, FlvSeverity::Warning},
        {"audiosamplesize", 0, 0, FlvSeverity::Warning},
        {"stereo", 0, 0, FlvSeverity::Warning},
        {"videodatarate", 0, 0.25, FlvSeverity::Info},
        {"audiodatarate", 0, 0.25, FlvSeverity::Info},
        {"filesize", 0, 0, FlvSeverity::Warning},
        {"videosize", 0, 0, FlvSeverity::Info},
        {"audiosize", 0, 0, FlvSeverity::Info},
        {"datasize", 0, 0, FlvSeverity::Info},
        {"hasVideo", 0, 0, FlvSeverity::Warning},
        {"hasAudio", 0, 0, FlvSeverity::Warning},
        {"hasKeyframes", 0, 0, FlvSeverity::Warning},
        {"canSeekToEnd", 0, 0, FlvSeverity::Info},
        {"keyframes", 0, 0, FlvSeverity::Warning},
    };
    for (const KeyRule& rule : rules) {
        const QString key = QString::fromLatin1(rule.key);
        const Amf0Value* actual = computed.member(key);
        if (!actual)
            continue; // not applicable, e.g. width of an audio-only file
        const Amf0Value* stated = declared.member(key);
        FlvComparison row{key, stated ? amf0DisplayText(*stated, 120) : QString(),
                          amf0DisplayText(*actual, 120), FlvComparison::Status::Agrees};
        if (!stated) {
            row.status = FlvComparison::Status::Missing;
            // A missing index is no damage: players still play the file, and the repair adds one.
            if (key == QLatin1StringView("keyframes") && s.hasVideo())
                add(s.metadataOffset, FlvSeverity::Info, QStringLiteral("metadata.noKeyframeIndex"));
            else if (key == QLatin1StringView("duration"))
                add(s.metadataOffset, FlvSeverity::Warning, QStringLiteral("metadata.noDuration"));
        } else {
            bool agrees;
            if (actual->isNumber() && stated->isNumber()) {
                // For a computed frame rate of 25 the tolerance is 0.05 × 25 = 1.25, so 24 agrees
                // and 23 differs. The added 1e-9 absorbs floating-point rounding where the
                // tolerance is 0.
                const double tolerance = std::max(rule.absolute, rule.relative * std::abs(actual->number));
                agrees = std::abs(stated->number - actual->number) <= tolerance + 1e-9;
            } else if (key == QLatin1StringView("keyframes")) {
                agrees = declaredKeyframesMatch(s, *stated);
            } else {
                // Booleans end up here, and so does a number declared as some other type, which
                // has no numeric difference to measure.
                agrees = *stated == *actual;
            }
            if (!agrees) {
                row.status = FlvComparison::Status::Differs;
                if (key == QLatin1StringView("keyframes"))
                    add(s.metadataOffset, rule.severity, QStringLiteral("metadata.differs"), {},
                        QStringLiteral("metadata.differs.keyframes"));
                else
                    add(s.metadataOffset, rule.severity, QStringLiteral("metadata.differs"),
                        {key, row.declared, row.actual});
            }
        }
        s.comparison.append(row);
    }
}

} // namespace

// Time from the last timestamp to the end of the file's last frame, in milliseconds. With video
// ending at 1000 (step 40) and audio at 1010 (step 23), the ends are 1040 and 1033, so the result
// is 1040 - 1010 = 30. It cannot be negative, as `end` starts at lastTimestamp; a stream with a
// negative last timestamp is absent and skipped.
qint64 flvLastFrameDuration(qint64 lastTimestamp, const qint64 last[2], const qint64 step[2])
{
    // Each stream ends one frame after its last timestamp; the file ends when the later one does.
    qint64 end = lastTimestamp;
    for (int stream = 0; stream < 2; ++stream)
        if (last[stream] >= 0)
            end = std::max(end, last[stream] + step[stream]);
    return end - lastTimestamp;
}

// Playing time in seconds, counted from the first media timestamp, so a recording that starts at
// 5000 ms does not gain five seconds. With a first timestamp of 0, a last of 1010 and a last frame
// of 30 ms the result is 1.04.
double FlvScan::duration() const
{
    const qint64 first = std::max<qint64>(firstTimestamp, 0);
    return double(std::max<qint64>(lastTimestamp - first, 0) + lastFrameDuration) / 1000.0;
}

// The time base of the rates, different from duration(): it ends at the last tag, script tags
// included, and adds the first step of the stream that had the last media tag. For 25 video frames
// from 0 to 960 ms that is 960 + 40 = 1000 ms and so 25 frames per second; without the step it
// would be about 26.
double FlvScan::rateDuration() const
{
    const qint64 first = std::max<qint64>(firstTimestamp, 0);
    const qint64 step = lastMediaStream >= 0 ? firstStep[lastMediaStream] : 0;
    return double(std::max<qint64>(lastTagTimestamp - first, 0) + step) / 1000.0;
}

// The rate stated by the codec configuration has priority over counted frames. A file whose tags
// span no time gives 0 and no division by zero.
double FlvScan::frameRate() const
{
    if (codecFrameRate > 0)
        return codecFrameRate;
    const double seconds = rateDuration();
    return seconds > 0 ? double(videoFrames) / seconds : 0;
}

// In units of 1024 bits per second: 1,024,000 payload bytes over 10 seconds give 1000 × 8 / 10 =
// 800. audioDataRate() works the same way.
double FlvScan::videoDataRate() const
{
    const double seconds = rateDuration();
    return seconds > 0 ? double(videoPayload) / 1024 * 8 / seconds : 0;
}

double FlvScan::audioDataRate() const
{
    const double seconds = rateDuration();
    return seconds > 0 ? double(audioPayload) / 1024 * 8 / seconds : 0;
}

// Relies on the enumerators of FlvSeverity being ordered from mild to severe. A scan without
// problems gives Info, the same as one with remarks only.
FlvSeverity FlvScan::worstSeverity() const
{
    FlvSeverity worst = FlvSeverity::Info;
    for (const FlvProblem& problem : problems)
        worst = std::max(worst, problem.severity);
    return worst;
}

qint64 FlvScan::damagedBytes() const
{
    qint64 bytes = 0;
    for (const FlvDamage& stretch : damaged)
        bytes += stretch.to - stretch.from;
    return bytes;
}

FlvScan scanFlvFile(const QString& path, const FlvScanOptions& options)
{
    return Scanner(path, options).run();
}

// The keys that belong to the scanner and not to the user. computeFlvMetadata() uses the list to
// decide which declared keys to carry over, so a key it starts to write must be added here too;
// otherwise an old value would survive wherever the new one does not apply.
const QStringList& standardFlvMetadataKeys()
{
    static const QStringList keys = {
        QStringLiteral("hasMetadata"),
        QStringLiteral("hasVideo"),
        QStringLiteral("hasAudio"),
        QStringLiteral("duration"),
        QStringLiteral("lasttimestamp"),
        QStringLiteral("lastkeyframetimestamp"),
        QStringLiteral("lastkeyframelocation"),
        QStringLiteral("width"),
        QStringLiteral("height"),
        QStringLiteral("videodatarate"),
        QStringLiteral("framerate"),
        QStringLiteral("videocodecid"),
        QStringLiteral("audiodatarate"),
        QStringLiteral("audiosamplerate"),
        QStringLiteral("audiosamplesize"),
        QStringLiteral("stereo"),
        QStringLiteral("audiocodecid"),
        QStringLiteral("filesize"),
        QStringLiteral("videosize"),
        QStringLiteral("audiosize"),
        QStringLiteral("datasize"),
        QStringLiteral("metadatacreator"),
        QStringLiteral("metadatadate"),
        QStringLiteral("canSeekToEnd"),
        QStringLiteral("hasKeyframes"),
        QStringLiteral("keyframes"),
    };
    return keys;
}

// Builds onMetaData from the scan for a file of `fileSize` bytes in which each keyframe tag lies
// `shift` bytes further on than in the scanned one. Neither of the two changes the encoded size,
// because an AMF0 number takes nine bytes whatever its value. Keys that do not apply, such as
// those of a stream the file lacks, are left out.
Amf0Value computeFlvMetadata(const FlvScan& scan, qint64 fileSize, qint64 shift, const QString& creator,
                             const QString& date)
{
    Amf0Value result = Amf0Value::ecmaArray();
    auto number = [&result](const char* key, double value) {
        result.members.emplace_back(QString::fromLatin1(key), Amf0Value::fromNumber(value));
    };
    auto boolean = [&result](const char* key, bool value) {
        result.members.emplace_back(QString::fromLatin1(key), Amf0Value::fromBoolean(value));
    };
    const bool video = scan.hasVideo();
    const bool audio = scan.hasAudio();
    boolean("hasMetadata", true);
    boolean("hasVideo", video);
    boolean("hasAudio", audio);
    number("duration", scan.duration());
    number("lasttimestamp", double(scan.lastTimestamp) / 1000.0);
    if (video) {
        number("lastkeyframetimestamp", double(scan.lastKeyframeTimestamp) / 1000.0);
        if (!scan.keyframes.empty())
            number("lastkeyframelocation", double(scan.lastKeyframePosition + shift));
        // Width and height are written together or not at all, so an unknown size does not appear
        // as 0 × 0.
        if (scan.width > 0) {
            number("width", scan.width);
            number("height", scan.height);
        }
        number("videodatarate", scan.videoDataRate());
        number("framerate", scan.frameRate());
        number("videocodecid", scan.videoCodec);
    }
    if (audio) {
        number("audiodatarate", scan.audioDataRate());
        number("audiosamplerate", scan.audioRate);
        number("audiosamplesize", scan.audioSampleSize);
        boolean("stereo", scan.stereo);
        number("audiocodecid", scan.audioFormat);
    }
    number("filesize", double(fileSize));
    if (video)
        number("videosize", double(scan.videoSize));
    if (audio)
        number("audiosize", double(scan.audioSize));
    number("datasize", double(scan.dataSize));
    // The date goes in only together with a creator.
    if (!creator.isEmpty()) {
        result.members.emplace_back(QStringLiteral("metadatacreator"), Amf0Value::fromString(creator));
        result.members.emplace_back(QStringLiteral("metadatadate"), Amf0Value::fromString(date));
    }
    boolean("canSeekToEnd", scan.canSeekToEnd());
    if (video) {
        boolean("hasKeyframes", !scan.keyframes.empty());
        Amf0Value times = Amf0Value::strictArray();
        Amf0Value positions = Amf0Value::strictArray();
        times.elements.reserve(scan.keyframes.size());
        positions.elements.reserve(scan.keyframes.size());
        // The two arrays run in parallel, so entry i of both describes the same keyframe: time in
        // seconds, position of the tag start after the shift.
        for (const FlvKeyframe& keyframe : scan.keyframes) {
            times.elements.push_back(Amf0Value::fromNumber(double(keyframe.timestamp) / 1000.0));
            positions.elements.push_back(Amf0Value::fromNumber(double(keyframe.position + shift)));
        }
        Amf0Value index = Amf0Value::object();
        index.members.emplace_back(QStringLiteral("times"), std::move(times));
        index.members.emplace_back(QStringLiteral("filepositions"), std::move(positions));
        result.members.emplace_back(QStringLiteral("keyframes"), std::move(index));
    }
    if (scan.metadata) {
        const QStringList& standard = standardFlvMetadataKeys();
        // Carries over the user's own keys behind the computed ones. Testing against the standard
        // list, and not just the result, drops outdated values: a declared width in an audio-only
        // file has no computed counterpart and would otherwise be kept. The second test lets only
        // the first of several equal keys through.
        for (const auto& [key, value] : scan.metadata->members)
            if (!standard.contains(key) && !result.member(key))
                result.members.emplace_back(key, value);
    }
    return result;
}

} // namespace tavimo
