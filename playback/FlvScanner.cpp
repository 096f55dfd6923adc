/*
 * Reads an FLV once from start to end and returns what it holds, together with a list of problems.
 * The walk follows the body size in each tag header and hands video, audio and script tags to
 * their own handlers, which fill the shared result and remember the last times, steps and formats.
 * When the walk was not cancelled, checks on the whole file follow and the declared onMetaData is
 * compared with one computed from the scan. That computation also serves the repair, so both agree
 * on how each value is derived. The size parsers at the end read picture dimensions from the codec
 * data.
 */
#include "FlvScanner.h"

#include "FlvFileReader.h"
#include "FlvMetadata.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <QHash>

namespace tavimo {

namespace {

// Signature, version, flags and a four-byte header length; the first PreviousTagSize follows it.
constexpr qint64 HeaderSize = 9;
constexpr qint64 TagHeaderSize = 11;
constexpr qint64 PeekSize = 16;           // body bytes read with every tag header
constexpr qint64 JumpMs = 5000;           // a step between tags larger than this is a jump
constexpr int ProblemsPerKind = 20;       // more of one kind are counted, not listed
constexpr qint64 ProgressStep = 32 << 20; // bytes between progress reports
constexpr qint64 CancelCheckTags = 1024;

// Compared with the low five bits of the type byte; the bits above are the encryption flag and two
// reserved ones.
enum TagType
{
    AudioTag = 8,
    VideoTag = 9,
    ScriptTag = 18,
};

// The low four bits of a video body's first byte. Id 1 also counts as known in video() and has a
// name in flvVideoCodecName().
enum VideoCodec
{
    SorensonH263 = 2,
    ScreenVideo = 3,
    Vp6 = 4,
    Vp6Alpha = 5,
    ScreenVideo2 = 6,
    Avc = 7,
};

// The high four bits of an audio body's first byte; with this value a packet type byte follows.
constexpr int AacFormat = 10;

// Big-endian read of at most four bytes, which must exist: 01 2C over two bytes gives 300.
quint32 be(const uchar* p, int bytes)
{
    quint32 value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | p[i];
    return value;
}

// Reads bits most significant first, with exp-Golomb codes; reading past the end yields zeros and
// sets a flag instead of touching memory it must not.
class BitReader final
{
public:
    // Keeps a reference, so the vector must outlive the reader.
    BitReader(const std::vector<uchar>& bytes) : m_bytes(bytes) {}

    // Can be asked once after a whole parse, since reads beyond the end give zeros and leave the
    // flag set.
    bool overrun() const { return m_overrun; }

    // A count of 0 reads nothing and gives 0, which ue() relies on for its shortest code.
    quint32 bits(int count)
    {
        quint32 value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 1) | bit();
        return value;
    }

    // Position 10 is byte 1, shifted right by 7 - 2 = 5.
    quint32 bit()
    {
        if (m_pos >= m_bytes.size() * 8) {
            m_overrun = true;
            return 0;
        }
        const quint32 value = (m_bytes[m_pos / 8] >> (7 - m_pos % 8)) & 1;
        ++m_pos;
        return value;
    }

    // Counts the zeros before the first 1, then reads as many bits again. 00101 has two zeros and
    // the rest 01, so 3 + 1 = 4; a single 1 gives 0.
    quint32 ue()
    {
        int zeros = 0;
        while (bit() == 0) {
            // More than 31 zeros would shift beyond 32 bits, and past the end bit() returns 0 for
            // good; both leave the loop as an overrun.
            if (++zeros > 31 || m_overrun) {
                m_overrun = true;
                return 0;
            }
        }
        return ((1u << zeros) - 1) + bits(zeros);
    }

    // Codes alternate in sign: 1, 2, 3, 4 become 1, -1, 2, -2, and 0 stays 0.
    qint32 se()
    {
        const quint32 code = ue();
        return (code & 1) ? qint32((code + 1) / 2) : -qint32(code / 2);
    }

private:
    const std::vector<uchar>& m_bytes;
    size_t m_pos = 0;
    bool m_overrun = false;
};

// The values themselves are not kept; they are followed because they decide how many codes the
// list holds, and so where the next field starts.
void skipScalingList(BitReader& reader, int size)
{
    int last = 8;
    int next = 8;
    for (int i = 0; i < size; ++i) {
        // Once a value comes out as 0 the rest of the list repeats the last one and takes no more
        // bits. From 8, a delta of -8 does that. Adding 256 keeps the remainder from going
        // negative for deltas down to -256.
        if (next != 0)
            next = (last + reader.se() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

// Bits 2 and 3 of the flags byte choose the rate: 0xAF gives index 3, 44100 Hz.
int audioRateOf(int flags)
{
    static const int rates[] = {5512, 11025, 22050, 44100};
    return rates[(flags >> 2) & 3];
}

// Returns 0 for an index without a fixed rate, such as 15; the caller then keeps the rate from the
// FLV flags.
int aacRate(int index)
{
    static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                22050, 16000, 12000, 11025, 8000,  7350};
    return index >= 0 && index < 13 ? rates[index] : 0;
}

// Whether a declared keyframe index lists exactly the keyframes the scan found.
bool declaredKeyframesMatch(const FlvScan& scan, const Amf0Value& declared)
{
    const Amf0Value* times = declared.member(u"times");
    const Amf0Value* positions = declared.member(u"filepositions");
    if (!times || !positions || times->type != Amf0Value::Type::StrictArray ||
        positions->type != Amf0Value::Type::StrictArray)
        return false;
    // Equal lengths are settled first, as the loop indexes both arrays by the scan's keyframes.
    if (times->elements.size() != scan.keyframes.size() ||
        positions->elements.size() != scan.keyframes.size())
        return false;
    for (size_t i = 0; i < scan.keyframes.size(); ++i) {
        const Amf0Value& time = times->elements[i];
        const Amf0Value& position = positions->elements[i];
        // Times may be off by rounding to a millisecond: for a keyframe at 2000 ms, 2.001 passes
        // and 2.002 does not. Byte positions must be exact.
        if (!time.isNumber() || !position.isNumber() ||
            std::abs(time.number - scan.keyframes[i].timestamp / 1000.0) > 0.0015 ||
            position.number != double(scan.keyframes[i].position))
            return false;
    }
    return true;
}

// The state of one pass, kept apart from the result so the result stays plain data.
class Scanner final
{
public:
    // The options are kept by reference and must live until run() returns.
    Scanner(const QString& path, const FlvScanOptions& options) : m_options(options), m_file(path)
    {
        m_scan.path = path;
    }

    // Every way out goes through finish(), which moves the result away, so a Scanner serves one
    // run.
    FlvScan run()
    {
        if (!m_file.isOpen()) {
            add(0, FlvSeverity::Fatal, QStringLiteral("file.unreadable"),
                QStringLiteral("The file cannot be read: %1.").arg(m_file.errorString()));
            return finish();
        }
        m_scan.fileSize = m_file.size();
        if (!readHeader())
            return finish();
        walkTags();
        // Half a walk would make streams and sequence headers look missing. A file cut short does
        // get these checks, and with them the complete flag that a repair asks for.
        if (!m_scan.cancelled)
            checkWhole();
        return finish();
    }

private:
    // The first twenty problems of a kind are listed. Beyond that the count goes on and the latest
    // severity is kept for the closing line that finish() adds.
    void add(qint64 offset, FlvSeverity severity, const QString& kind, const QString& message)
    {
        int& count = m_kindCounts[kind];
        if (++count <= ProblemsPerKind)
            m_scan.problems.append({offset, severity, kind, message});
        else
            m_overflowSeverity.insert(kind, severity);
    }

    // False means that no tags can be read. Lesser faults are noted and the walk goes on with a
    // usable data offset.
    bool readHeader()
    {
        // The length is limited to the file's, so that a very short file still gets as far as the
        // signature test.
        const uchar* header = m_file.at(0, std::min<qint64>(HeaderSize, m_scan.fileSize));
        if (!header || m_scan.fileSize < 3 || be(header, 3) != 0x464C56) {
            add(0, FlvSeverity::Fatal, QStringLiteral("header.signature"),
                QStringLiteral("The file does not start with the FLV signature: it is not an FLV file."));
            return false;
        }
        m_scan.isFlv = true;
        // The nine header bytes and the first PreviousTagSize must both be there.
        if (m_scan.fileSize < HeaderSize + 4) {
            add(0, FlvSeverity::Fatal, QStringLiteral("header.truncated"),
                QStringLiteral("The file ends inside its FLV header."));
            return false;
        }
        m_scan.version = header[3];
        if (m_scan.version != 1)
            add(3, FlvSeverity::Error, QStringLiteral("header.version"),
                QStringLiteral("The header gives FLV version %1; only version 1 exists.")
                    .arg(m_scan.version));
        const int flags = header[4];
        m_scan.headerAudio = flags & 0x04;
        m_scan.headerVideo = flags & 0x01;
        // The mask covers the bits other than 0x04 for audio and 0x01 for video.
        if (flags & 0xFA)
            add(4, FlvSeverity::Warning, QStringLiteral("header.flags"),
                QStringLiteral("The header's reserved flag bits are set (flags 0x%1).")
                    .arg(flags, 2, 16, QLatin1Char('0')));
        m_scan.dataOffset = be(header + 5, 4);
        if (m_scan.dataOffset != HeaderSize) {
            // A longer header is followed as long as the four bytes after it fit in the file. A
            // shorter one, or one beyond the end, is replaced by 9, so the tags start at 13.
            const bool usable = m_scan.dataOffset > HeaderSize && m_scan.dataOffset + 4 <= m_scan.fileSize;
            add(5, usable ? FlvSeverity::Warning : FlvSeverity::Error, QStringLiteral("header.size"),
                QStringLiteral("The header says it is %1 bytes long instead of 9%2.")
                    .arg(m_scan.dataOffset)
                    .arg(usable ? QString() : QStringLiteral("; the tags are read from byte 13")));
            if (!usable)
                m_scan.dataOffset = HeaderSize;
        }
        // Reported but not used: where the first tag starts depends on the header length alone.
        const uchar* first = m_file.at(m_scan.dataOffset, 4);
        if (first && be(first, 4) != 0)
            add(m_scan.dataOffset, FlvSeverity::Warning, QStringLiteral("chain.first"),
                QStringLiteral("The first PreviousTagSize is %1 instead of 0.").arg(be(first, 4)));
        return true;
    }

    // Goes from tag to tag by body size and stops at the first one that is not whole. validEnd
    // moves only after a whole tag, so it marks how far the file can be used.
    void walkTags()
    {
        qint64 pos = m_scan.dataOffset + 4;
        // With no whole tag at all, validEnd stays at the place where the first should start.
        m_scan.validEnd = pos;
        qint64 tags = 0;
        qint64 nextProgress = ProgressStep;
        const qint64 size = m_scan.fileSize;
        while (pos < size) {
            if (++tags % CancelCheckTags == 0 && m_options.cancel && m_options.cancel->load()) {
                m_scan.cancelled = true;
                return;
            }
            if (m_options.progress && pos >= nextProgress) {
                m_options.progress(pos, size);
                nextProgress = pos + ProgressStep;
            }
            if (size - pos < TagHeaderSize) {
                add(pos, FlvSeverity::Error, QStringLiteral("tag.truncated"),
                    QStringLiteral("The file ends inside a tag header (%1 bytes left): it was cut short.")
                        .arg(size - pos));
                return;
            }
            // At least the eleven header bytes, which the test above made sure of, and up to
            // sixteen of the body where the file has them.
            const qsizetype headLength = qsizetype(std::min(TagHeaderSize + PeekSize, size - pos));
            const uchar* read = m_file.at(pos, headLength);
            if (!read) {
                add(pos, FlvSeverity::Fatal, QStringLiteral("file.unreadable"),
                    QStringLiteral("Reading the file failed at this offset."));
                return;
            }
            // A copy, so that checking the chain (which may move the window past a long body, to
            // where the next tag is) does not need the header read a second time.
            uchar head[TagHeaderSize + PeekSize];
            std::memcpy(head, read, size_t(headLength));
            const uchar* h = head;
            const int typeByte = h[0];
            const int type = typeByte & 0x1F;
            const qint64 bodySize = be(h + 1, 3);
            // The fourth byte holds the highest bits, not the lowest: 00 00 01 followed by 01 is
            // 16777217 ms.
            const qint64 timestamp = qint64(be(h + 4, 3)) | (qint64(h[7]) << 24);
            const quint32 streamId = be(h + 8, 3);
            const qint64 bodyEnd = pos + TagHeaderSize + bodySize;
            // Returning here leaves validEnd at the end of the tag before, so the cut one is
            // outside the usable part.
            if (bodyEnd > size) {
                add(pos, FlvSeverity::Error, QStringLiteral("tag.truncated"),
                    QStringLiteral("The last tag's body runs %1 bytes past the end of the file: the file was "
                                   "cut short.")
                        .arg(bodyEnd - size));
                return;
            }
            // The body is whole even when its trailer is missing, so the tag is still handled and
            // counted. A wrong trailer is reported and otherwise ignored, as the walk trusts the
            // body size.
            if (bodyEnd + 4 > size)
                add(bodyEnd, FlvSeverity::Warning, QStringLiteral("chain.lastMissing"),
                    QStringLiteral("The file ends without the last tag's PreviousTagSize."));
            else if (const uchar* previous = m_file.at(bodyEnd, 4);
                     previous && be(previous, 4) != quint32(TagHeaderSize + bodySize))
                add(bodyEnd, FlvSeverity::Error, QStringLiteral("chain.mismatch"),
                    QStringLiteral("PreviousTagSize is %1, but the tag before it is %2 bytes long.")
                        .arg(be(m_file.at(bodyEnd, 4), 4))
                        .arg(TagHeaderSize + bodySize));

            if (typeByte & 0xC0)
                add(pos, FlvSeverity::Warning, QStringLiteral("tag.reserved"),
                    QStringLiteral("The tag's reserved bits are set (type byte 0x%1).")
                        .arg(typeByte, 2, 16, QLatin1Char('0')));
            if (typeByte & 0x20)
                add(pos, FlvSeverity::Error, QStringLiteral("tag.encrypted"),
                    QStringLiteral("The tag is encrypted; players cannot decode it without the key."));
            if (streamId != 0)
                add(pos, FlvSeverity::Warning, QStringLiteral("tag.streamId"),
                    QStringLiteral("The tag's StreamID is %1 instead of 0.").arg(streamId));

            // Points into the copy, so it stays valid while the handlers move the reader's window
            // for longer reads.
            const uchar* body = h + TagHeaderSize;
            // The body bytes the handlers may look at. With a body of 2 it is 2, so the trailer
            // and the next tag are not taken for content.
            const qint64 peek = std::min(bodySize, std::min(PeekSize, size - pos - TagHeaderSize));
            switch (type) {
            case VideoTag:
                video(pos, timestamp, body, peek, bodySize);
                break;
            case AudioTag:
                audio(pos, timestamp, body, peek, bodySize);
                break;
            case ScriptTag:
                script(pos, bodySize);
                break;
            default:
                // Its size is still believed, so the walk goes on behind it.
                add(pos, FlvSeverity::Error, QStringLiteral("tag.unknownType"),
                    QStringLiteral("Unknown tag type %1 (%2 bytes); players skip it or stop here.")
                        .arg(type)
                        .arg(bodySize));
                break;
            }
            // Without the last trailer bodyEnd + 4 lies past the end; the limit makes the loop
            // finish there.
            pos = std::min(bodyEnd + 4, size);
            // The end of the body, without the PreviousTagSize; whoever needs the tag's full
            // extent adds 4.
            m_scan.validEnd = bodyEnd;
        }
        // Only a walk that reached the end reports completion; the early returns do not.
        if (m_options.progress)
            m_options.progress(size, size);
    }

    // Shared timeline checks of audio and video tags; `stream` 0 is video, 1 audio.
    void timeline(qint64 pos, qint64 timestamp, int stream)
    {
        // Negative means that no audio or video tag has come yet; finish() turns it into 0.
        if (m_scan.firstTimestamp < 0)
            m_scan.firstTimestamp = timestamp;
        // A jump is measured against the latest tag of either stream, a backward step against the
        // same stream. One tag gets one of the two reports: falling from 10000 to 0 ms is a jump,
        // from 1040 to 1020 within video goes backwards.
        if (m_lastAny >= 0 && std::abs(timestamp - m_lastAny) > JumpMs)
            add(pos, FlvSeverity::Warning, QStringLiteral("timestamp.jump"),
                QStringLiteral("The timestamp jumps from %1 ms to %2 ms.").arg(m_lastAny).arg(timestamp));
        else if (m_last[stream] >= 0 && timestamp < m_last[stream])
            add(pos, FlvSeverity::Error, QStringLiteral("timestamp.backwards"),
                QStringLiteral("The %1 timestamp goes backwards from %2 ms to %3 ms.")
                    .arg(stream == 0 ? QStringLiteral("video") : QStringLiteral("audio"))
                    .arg(m_last[stream])
                    .arg(timestamp));
        // A frame's duration is the step to the next timestamp; tags sharing a timestamp (an AVC
        // end-of-sequence after the last frame) do not make it zero.
        if (m_last[stream] >= 0 && timestamp > m_last[stream])
            m_step[stream] = timestamp - m_last[stream];
        // Follows the file even after a fault, so a single jump is reported once and not again for
        // each tag behind it.
        m_last[stream] = timestamp;
        m_lastAny = timestamp;
        // The highest time seen, which need not be that of the last tag.
        m_scan.lastTimestamp = std::max(m_scan.lastTimestamp, timestamp);
    }

    // Totals and timeline come before the test for an empty body, so empty tags count in both. The
    // first tag with content sets the codec for the file.
    void video(qint64 pos, qint64 timestamp, const uchar* body, qint64 peek, qint64 bodySize)
    {
        ++m_scan.videoTags;
        m_scan.videoSize += TagHeaderSize + bodySize;
        m_scan.videoPayload += std::max<qint64>(bodySize - 1, 0);
        timeline(pos, timestamp, 0);
        m_scan.lastVideoTimestamp = timestamp;
        if (peek < 1) {
            add(pos, FlvSeverity::Warning, QStringLiteral("video.empty"),
                QStringLiteral("The video tag is empty."));
            m_scan.lastVideoIsKeyframe = false;
            return;
        }
        // 0x17 splits into frame type 1, a keyframe, and codec 7, H.264.
        const int frameType = body[0] >> 4;
        const int codec = body[0] & 0x0F;
        if (m_scan.videoCodec < 0) {
            m_scan.videoCodec = codec;
            if (codec < 1 || codec > 7)
                add(pos, FlvSeverity::Error, QStringLiteral("video.unknownCodec"),
                    QStringLiteral("Unknown video codec id %1.").arg(codec));
            // Frame type 5 is a command frame in the FLV format, so an AVC stream that opens with
            // one is not reported.
            if (frameType != 1 && !(codec == Avc && frameType == 5))
                add(pos, FlvSeverity::Warning, QStringLiteral("video.firstNotKeyframe"),
                    QStringLiteral("The first video frame is not a keyframe: the picture starts broken."));
        } else if (codec != m_scan.videoCodec) {
            // Compared with the first codec, which is not updated; later tags of another codec are
            // therefore reported as well.
            add(pos, FlvSeverity::Warning, QStringLiteral("video.codecChanged"),
                QStringLiteral("The video codec changes from %1 to %2.")
                    .arg(flvVideoCodecName(m_scan.videoCodec), flvVideoCodecName(codec)));
        }
        m_scan.lastVideoIsKeyframe = frameType == 1;
        // The first keyframe of a timestamp enters the index, the same choice the repair makes
        // when it builds its own.
        if (frameType == 1 && (m_scan.keyframes.empty() || m_scan.keyframes.back().timestamp != timestamp))
            m_scan.keyframes.push_back({timestamp, pos});
        // The last position, unlike the index, follows each keyframe tag, also one that repeats a
        // timestamp.
        if (frameType == 1) {
            m_scan.lastKeyframeTimestamp = timestamp;
            m_scan.lastKeyframePosition = pos;
        }

        if (codec == Avc) {
            // The second body byte: 0 is the sequence header, 1 coded picture data. A body of one
            // byte gives -1 and matches neither.
            const int packetType = peek >= 2 ? body[1] : -1;
            if (packetType == 0) {
                if (!m_scan.avcSequenceHeader && m_sawAvcNalu)
                    add(pos, FlvSeverity::Warning, QStringLiteral("avc.sequenceHeaderLate"),
                        QStringLiteral("The AVC sequence header comes after the first frames; those frames "
                                       "cannot be decoded."));
                m_scan.avcSequenceHeader = true;
                // A header whose size could not be read leaves width at 0, so the next one gets a
                // try.
                if (m_scan.width == 0)
                    avcConfiguration(pos, bodySize);
            } else if (packetType == 1 && !m_sawAvcNalu) {
                m_sawAvcNalu = true;
                m_firstNaluOffset = pos;
            }
            // For H.264 the size comes from the sequence header, not from the frames.
            return;
        }
        // Keyframes are tried until one yields a size. 64 bytes are enough: VP6 with alpha, the
        // longest case in flvVideoSize(), needs at most 11.
        if (m_scan.width == 0 && frameType == 1) {
            const uchar* start = m_file.at(pos + TagHeaderSize, qsizetype(std::min<qint64>(bodySize, 64)));
            if (start)
                if (const auto size = flvVideoSize(start, qsizetype(std::min<qint64>(bodySize, 64)))) {
                    m_scan.width = size->first;
                    m_scan.height = size->second;
                }
        }
    }

    // Takes profile, level and picture size from the decoder configuration. Five bytes come before
    // it: frame type and codec, packet type and three of composition time. It needs eight more,
    // six fixed ones and the length of the first SPS.
    void avcConfiguration(qint64 pos, qint64 bodySize)
    {
        // AVCDecoderConfigurationRecord after the packet type and composition time.
        if (bodySize < 5 + 8)
            return;
        const uchar* record = m_file.at(pos + TagHeaderSize + 5, qsizetype(bodySize - 5));
        if (!record)
            return;
        const qint64 size = bodySize - 5;
        m_scan.avcProfile = record[1];
        m_scan.avcLevel = record[3];
        // The low five bits are the number of SPS entries; the first one is used.
        const int spsCount = record[5] & 0x1F;
        if (spsCount < 1 || size < 8)
            return;
        // The declared length is checked against the bytes at hand before the parser gets it.
        const qint64 spsLength = be(record + 6, 2);
        if (8 + spsLength > size)
            return;
        // On failure the size stays unknown, and the computed metadata then leaves out width and
        // height.
        if (const auto dims = h264SpsSize(record + 8, qsizetype(spsLength))) {
            m_scan.width = dims->first;
            m_scan.height = dims->second;
        }
    }

    // As with video, empty tags count in the totals and the timeline, and the first tag with
    // content sets the format.
    void audio(qint64 pos, qint64 timestamp, const uchar* body, qint64 peek, qint64 bodySize)
    {
        ++m_scan.audioTags;
        m_scan.audioSize += TagHeaderSize + bodySize;
        m_scan.audioPayload += std::max<qint64>(bodySize - 1, 0);
        timeline(pos, timestamp, 1);
        if (peek < 1) {
            add(pos, FlvSeverity::Warning, QStringLiteral("audio.empty"),
                QStringLiteral("The audio tag is empty."));
            return;
        }
        // 0xAF reads as format 10 (AAC), rate index 3 (44100 Hz), 16 bits and stereo.
        const int flags = body[0];
        const int format = flags >> 4;
        if (m_scan.audioFormat < 0) {
            m_audioFlags = flags;
            m_scan.audioFormat = format;
            m_scan.audioRate = audioRateOf(flags);
            m_scan.audioSampleSize = (flags & 2) ? 16 : 8;
            m_scan.stereo = flags & 1;
            if (format == 9 || format > 15)
                add(pos, FlvSeverity::Error, QStringLiteral("audio.unknownFormat"),
                    QStringLiteral("Unknown audio format %1.").arg(format));
        } else if (flags != m_audioFlags && !m_audioChangeReported) {
            m_audioChangeReported = true;
            add(pos, FlvSeverity::Warning, QStringLiteral("audio.formatChanged"),
                QStringLiteral("The audio format changes from %1 to %2.")
                    .arg(audioText(m_audioFlags), audioText(flags)));
        }
        if (format != AacFormat)
            return;
        const int packetType = peek >= 2 ? body[1] : -1;
        if (packetType == 0) {
            if (!m_scan.aacSequenceHeader && m_sawAacRaw)
                add(pos, FlvSeverity::Warning, QStringLiteral("aac.sequenceHeaderLate"),
                    QStringLiteral("The AAC sequence header comes after the first audio frames; those cannot "
                                   "be decoded."));
            // The two configuration bytes follow the flags and the packet type, hence four in all.
            if (!m_scan.aacSequenceHeader && peek >= 4) {
                // AudioSpecificConfig: object type (5 bits), sampling frequency index (4 bits), channels.
                const int objectType = body[2] >> 3;
                // The index straddles two bytes: 12 10 gives object type 2 and index 4, which is
                // 44100 Hz.
                const int rateIndex = ((body[2] & 7) << 1) | (body[3] >> 7);
                m_scan.aacObjectType = objectType;
                // This rate replaces the one from the flags byte, which has only two bits for it.
                if (const int rate = aacRate(rateIndex))
                    m_scan.audioRate = rate;
            }
            // Set even when the packet was too short to read, so that a header that is present is
            // not reported as missing.
            m_scan.aacSequenceHeader = true;
        } else if (packetType == 1 && !m_sawAacRaw) {
            m_sawAacRaw = true;
            m_firstAacRawOffset = pos;
        }
    }

    // For 0x2F: "MP3 44100 Hz 16-bit stereo".
    static QString audioText(int flags)
    {
        return QStringLiteral("%1 %2 Hz %3-bit %4")
            .arg(flvAudioFormatName(flags >> 4))
            .arg(audioRateOf(flags))
            .arg((flags & 2) ? 16 : 8)
            .arg((flags & 1) ? QStringLiteral("stereo") : QStringLiteral("mono"));
    }

    void script(qint64 pos, qint64 bodySize)
    {
        ++m_scan.scriptTags;
        m_scan.dataSize += TagHeaderSize + bodySize;
        const uchar* body = bodySize > 0 ? m_file.at(pos + TagHeaderSize, qsizetype(bodySize)) : nullptr;
        if (!body) {
            add(pos, FlvSeverity::Warning, QStringLiteral("script.empty"),
                QStringLiteral("The script tag is empty."));
            return;
        }
        // decodeAmf0() moves this on past the name, so the second call below starts at the value.
        qsizetype at = 0;
        const auto name = decodeAmf0(body, qsizetype(bodySize), at);
        if (!name || (name->type != Amf0Value::Type::String && name->type != Amf0Value::Type::LongString)) {
            add(pos, FlvSeverity::Error, QStringLiteral("script.damaged"),
                QStringLiteral("The script tag's event name cannot be read."));
            return;
        }
        // Other events count in the totals and need no further look.
        if (name->text != QLatin1StringView("onMetaData"))
            return;
        if (m_scan.metadataOffset >= 0) {
            add(pos, FlvSeverity::Warning, QStringLiteral("metadata.duplicate"),
                QStringLiteral("A second onMetaData tag; players use the first."));
            return;
        }
        // Set before the values are decoded. A damaged onMetaData thus still counts as the first
        // one and is not reported as missing later.
        m_scan.metadataOffset = pos;
        m_scan.metadataTagSize = TagHeaderSize + bodySize;
        if (m_scan.videoTags + m_scan.audioTags > 0)
            add(pos, FlvSeverity::Warning, QStringLiteral("metadata.late"),
                QStringLiteral(
                    "onMetaData comes after the first audio or video tag; players may not see it."));
        auto value = decodeAmf0(body, qsizetype(bodySize), at);
        if (!value || !value->isMap()) {
            add(pos, FlvSeverity::Error, QStringLiteral("metadata.damaged"),
                QStringLiteral("The onMetaData values cannot be read: they are damaged."));
            return;
        }
        m_scan.metadata = std::move(value);
    }

    // Needs the finished walk: counts, sequence headers and the last times must be final.
    void checkWhole()
    {
        FlvScan& s = m_scan;
        // The flag is set in the if's initialiser, whatever the condition then says, so a file
        // without media is also complete.
        if (s.complete = true; !s.hasAudio() && !s.hasVideo())
            add(s.validEnd, FlvSeverity::Error, QStringLiteral("file.noMedia"),
                QStringLiteral("The file holds no audio or video tags."));
        if (s.headerVideo != s.hasVideo() || s.headerAudio != s.hasAudio())
            add(4, FlvSeverity::Warning, QStringLiteral("header.streams"),
                QStringLiteral("The header announces %1 but the file holds %2.")
                    .arg(streamsText(s.headerVideo, s.headerAudio), streamsText(s.hasVideo(), s.hasAudio())));
        // Points at the first coded frame, or at 0 when none was seen.
        if (s.videoCodec == Avc && !s.avcSequenceHeader)
            add(m_firstNaluOffset, FlvSeverity::Error, QStringLiteral("avc.sequenceHeaderMissing"),
                QStringLiteral("The H.264 video has no AVC sequence header: it cannot be decoded."));
        if (s.audioFormat == AacFormat && !s.aacSequenceHeader)
            add(m_firstAacRawOffset, FlvSeverity::Error, QStringLiteral("aac.sequenceHeaderMissing"),
                QStringLiteral("The AAC audio has no sequence header: it cannot be decoded."));
        // Must come before compare(), whose computed duration includes the last frame.
        s.lastFrameDuration = flvLastFrameDuration(s.lastTimestamp, m_last, m_step);
        // No metadata with a valid offset means that it was damaged, which script() has already
        // reported.
        if (!s.metadata) {
            if (s.metadataOffset < 0)
                add(0, FlvSeverity::Warning, QStringLiteral("metadata.missing"),
                    QStringLiteral("The file has no onMetaData: players do not know its duration."));
            return;
        }
        compare();
    }

    static QString streamsText(bool video, bool audio)
    {
        if (video && audio)
            return QStringLiteral("video and audio");
        if (video)
            return QStringLiteral("video only");
        if (audio)
            return QStringLiteral("audio only");
        return QStringLiteral("neither video nor audio");
    }

    void compare();

    // Adds one line for each kind that went over the limit, placed at validEnd: 25 of a kind list
    // 20 and then "5 more".
    FlvScan finish()
    {
        for (auto it = m_kindCounts.cbegin(); it != m_kindCounts.cend(); ++it)
            if (it.value() > ProblemsPerKind)
                m_scan.problems.append({m_scan.validEnd, m_overflowSeverity.value(it.key()), it.key(),
                                        QStringLiteral("%1 more problems of this kind are not listed.")
                                            .arg(it.value() - ProblemsPerKind)});
        // Whole-file checks add offsets such as 0 and 4 after the walk, so the list has to be
        // sorted. A stable sort keeps the order of discovery at equal offsets.
        std::stable_sort(m_scan.problems.begin(), m_scan.problems.end(),
                         [](const FlvProblem& a, const FlvProblem& b) { return a.offset < b.offset; });
        if (m_scan.firstTimestamp < 0)
            m_scan.firstTimestamp = 0;
        // m_scan is a member, so it has to be moved explicitly to avoid a copy; it must not be
        // read afterwards.
        return std::move(m_scan);
    }

    const FlvScanOptions& m_options;
    FlvFileReader m_file;
    FlvScan m_scan;
    // Problems found per kind, listed or not.
    QHash<QString, int> m_kindCounts;
    QHash<QString, FlvSeverity> m_overflowSeverity;
    // Indexed by stream, 0 video and 1 audio, with -1 for a stream not seen yet.
    qint64 m_last[2] = {-1, -1};
    qint64 m_step[2] = {0, 0};
    qint64 m_lastAny = -1;
    int m_audioFlags = 0;
    bool m_audioChangeReported = false;
    bool m_sawAvcNalu = false;
    bool m_sawAacRaw = false;
    // Where the first coded frame starts, kept to place a report about a missing sequence header.
    qint64 m_firstNaluOffset = 0;
    qint64 m_firstAacRawOffset = 0;
};

// How closely a declared number must match the scanned one, and how much a difference matters.
struct KeyRule
{
    const char* key;
    // In the key's own unit, so seconds for a duration.
    double absolute;
    // A fraction of the computed value. The larger of the two limits applies; with both at 0 the
    // numbers must be equal.
    double relative;
    FlvSeverity severity;
};

// Builds one comparison row for each rule whose key can be computed for this file, and a problem
// where the declared value is too far off.
void Scanner::compare()
{
    FlvScan& s = m_scan;
    // A shift of 0, since the scan's positions are already those of the file being compared.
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
        // A missing key gives a row marked Missing; only a missing keyframe index of a file with
        // video, or a missing duration, is also a problem.
        if (!stated) {
            row.status = FlvComparison::Status::Missing;
            if (key == QLatin1StringView("keyframes") && s.hasVideo())
                add(s.metadataOffset, FlvSeverity::Warning, QStringLiteral("metadata.noKeyframeIndex"),
                    QStringLiteral("onMetaData has no keyframe index: seeking is slow or impossible."));
            else if (key == QLatin1StringView("duration"))
                add(s.metadataOffset, FlvSeverity::Warning, QStringLiteral("metadata.noDuration"),
                    QStringLiteral("onMetaData has no duration."));
        } else {
            bool agrees;
            if (actual->isNumber() && stated->isNumber()) {
                // For a computed duration of 60 s, 60.2 agrees and 60.3 differs; for 25 frames a
                // second the margin is 1.25. The 1e-9 absorbs rounding where the rule asks for
                // equality.
                const double tolerance = std::max(rule.absolute, rule.relative * std::abs(actual->number));
                agrees = std::abs(stated->number - actual->number) <= tolerance + 1e-9;
            } else if (key == QLatin1StringView("keyframes")) {
                agrees = declaredKeyframesMatch(s, *stated);
            } else {
                // For booleans, and for a number set against a value of another type.
                agrees = *stated == *actual;
            }
            if (!agrees) {
                row.status = FlvComparison::Status::Differs;
                add(s.metadataOffset, rule.severity, QStringLiteral("metadata.differs"),
                    key == QLatin1StringView("keyframes")
                        ? QStringLiteral(
                              "The keyframe index of onMetaData does not match the keyframes of the file.")
                        : QStringLiteral("onMetaData says %1 is %2, but the file gives %3.")
                              .arg(key, row.declared, row.actual));
            }
        }
        s.comparison.append(row);
    }
}

} // namespace

// With video ending at 1000 ms in steps of 40 and audio at 990 in steps of 23, the ends are 1040
// and 1013, so the result is 40. A stream without tags is skipped, one without a step adds
// nothing, and the result is not negative because the search starts at lastTimestamp.
qint64 flvLastFrameDuration(qint64 lastTimestamp, const qint64 last[2], const qint64 step[2])
{
    // Each stream ends one frame after its last timestamp; the file ends when the later one does.
    qint64 end = lastTimestamp;
    for (int stream = 0; stream < 2; ++stream)
        if (last[stream] >= 0)
            end = std::max(end, last[stream] + step[stream]);
    return end - lastTimestamp;
}

QString flvSeverityName(FlvSeverity severity)
{
    switch (severity) {
    case FlvSeverity::Info:
        return QStringLiteral("info");
    case FlvSeverity::Warning:
        return QStringLiteral("warning");
    case FlvSeverity::Error:
        return QStringLiteral("error");
    case FlvSeverity::Fatal:
        break;
    }
    return QStringLiteral("fatal");
}

// Counted from time 0, not from the first timestamp: a last tag at 59960 ms that lasts 40 gives 60
// seconds.
double FlvScan::duration() const
{
    return double(lastTimestamp + lastFrameDuration) / 1000.0;
}

// Counts all video tags, sequence headers and empty ones too: 1500 tags in 60 seconds make 25. A
// duration of 0 gives 0 instead of a division by zero.
double FlvScan::frameRate() const
{
    const double seconds = duration();
    return seconds > 0 ? double(videoTags) / seconds : 0;
}

// In units of 1024 bits a second, without tag headers and format bytes: 7680000 bytes in 60
// seconds give 1000.
double FlvScan::videoDataRate() const
{
    const double seconds = duration();
    return seconds > 0 ? double(videoPayload) * 8 / 1024 / seconds : 0;
}

double FlvScan::audioDataRate() const
{
    const double seconds = duration();
    return seconds > 0 ? double(audioPayload) * 8 / 1024 / seconds : 0;
}

// Relies on the severities being declared from mild to grave. A file without problems gives Info.
FlvSeverity FlvScan::worstSeverity() const
{
    FlvSeverity worst = FlvSeverity::Info;
    for (const FlvProblem& problem : problems)
        worst = std::max(worst, problem.severity);
    return worst;
}

FlvScan scanFlvFile(const QString& path, const FlvScanOptions& options)
{
    return Scanner(path, options).run();
}

// The keys this code works out itself. computeFlvMetadata() uses the list to tell them from
// foreign keys, so a key added there belongs here too.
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

// Builds the onMetaData value from a scan. `shift` is added to the keyframe positions: 0 when they
// are already file offsets, the offset of the first copied tag when a repair counted from there.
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
        // A width of 0 means that the size was not found; leaving the keys out is better than
        // stating 0, and compare() then skips them.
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
    // Without a creator the date is left out as well.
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
        // Both arrays grow together, so entry i of one belongs to entry i of the other. Times go
        // from milliseconds to seconds.
        for (const FlvKeyframe& keyframe : scan.keyframes) {
            times.elements.push_back(Amf0Value::fromNumber(double(keyframe.timestamp) / 1000.0));
            positions.elements.push_back(Amf0Value::fromNumber(double(keyframe.position + shift)));
        }
        Amf0Value index = Amf0Value::object();
        index.members.emplace_back(QStringLiteral("times"), std::move(times));
        index.members.emplace_back(QStringLiteral("filepositions"), std::move(positions));
        result.members.emplace_back(QStringLiteral("keyframes"), std::move(index));
    }
    // Foreign keys of the old metadata are carried over. Its standard keys are not, even where no
    // new value was computed, so stale ones disappear. Of a foreign key that occurs twice the
    // first stays.
    if (scan.metadata) {
        const QStringList& standard = standardFlvMetadataKeys();
        for (const auto& [key, value] : scan.metadata->members)
            if (!standard.contains(key) && !result.member(key))
                result.members.emplace_back(key, value);
    }
    return result;
}

QString flvVideoCodecName(int codec)
{
    switch (codec) {
    case 1:
        return QStringLiteral("JPEG");
    case SorensonH263:
        return QStringLiteral("Sorenson H.263");
    case ScreenVideo:
        return QStringLiteral("Screen video");
    case Vp6:
        return QStringLiteral("On2 VP6");
    case Vp6Alpha:
        return QStringLiteral("On2 VP6 with alpha");
    case ScreenVideo2:
        return QStringLiteral("Screen video version 2");
    case Avc:
        return QStringLiteral("H.264");
    default:
        return QStringLiteral("unknown (%1)").arg(codec);
    }
}

QString flvAudioFormatName(int format)
{
    static const char* const names[] = {"Linear PCM, platform endian",
                                        "ADPCM",
                                        "MP3",
                                        "Linear PCM, little endian",
                                        "Nellymoser 16 kHz mono",
                                        "Nellymoser 8 kHz mono",
                                        "Nellymoser",
                                        "G.711 A-law",
                                        "G.711 mu-law",
                                        "reserved (9)",
                                        "AAC",
                                        "Speex",
                                        "reserved (12)",
                                        "reserved (13)",
                                        "MP3 8 kHz",
                                        "device-specific sound"};
    // The table has sixteen entries, one for each value of the four format bits, so anything else
    // must be turned away before indexing.
    if (format < 0 || format > 15)
        return QStringLiteral("unknown (%1)").arg(format);
    return QString::fromLatin1(names[format]);
}

// `body` starts at the byte with frame type and codec. The result is empty for data too short to
// hold a size, for H.264, whose size is in its SPS, and for codecs not handled here.
std::optional<std::pair<int, int>> flvVideoSize(const uchar* body, qsizetype size)
{
    if (size < 1)
        return std::nullopt;
    const int frameType = body[0] >> 4;
    const int codec = body[0] & 0x0F;
    const uchar* p = body + 1;
    const qsizetype left = size - 1;
    switch (codec) {
    case SorensonH263: {
        // Picture start code (17 bits), version (5), temporal reference (8), picture size (3).
        if (left < 9)
            return std::nullopt;
        // Nine bytes are 72 bits; the longest form needs 33 up to the format and 32 for two 16-bit
        // sizes.
        std::vector<uchar> bytes(p, p + 9);
        BitReader bits(bytes);
        // The start code is sixteen zeros and a one; anything else is no picture header.
        if (bits.bits(17) != 1)
            return std::nullopt;
        bits.bits(5 + 8);
        const int format = int(bits.bits(3));
        // Formats 0 and 1 spell out the size in 8 or 16 bits each; 2 to 6 stand for fixed sizes.
        switch (format) {
        case 0: {
            const int w = int(bits.bits(8));
            const int h = int(bits.bits(8));
            return std::pair{w, h};
        }
        case 1: {
            const int w = int(bits.bits(16));
            const int h = int(bits.bits(16));
            return std::pair{w, h};
        }
        case 2:
            return std::pair{352, 288};
        case 3:
            return std::pair{176, 144};
        case 4:
            return std::pair{128, 96};
        case 5:
            return std::pair{320, 240};
        case 6:
            return std::pair{160, 120};
        default:
            return std::nullopt;
        }
    }
    case ScreenVideo:
    case ScreenVideo2:
        // Block width (4 bits) and image width (12), block height (4) and image height (12).
        if (left < 4)
            return std::nullopt;
        // The mask drops the block size: 11 40 leaves 0x140, a width of 320.
        return std::pair{int(be(p, 2) & 0x0FFF), int(be(p + 2, 2) & 0x0FFF)};
    case Vp6:
    case Vp6Alpha: {
        // The adjustment byte crops the coded size; the alpha variant then gives the offset of
        // its alpha data (3 bytes) before the VP6 frame.
        if (frameType != 1 || left < 1)
            return std::nullopt;
        // Pixels to take off the coded size, width in the high four bits and height in the low
        // four.
        const int adjustWidth = p[0] >> 4;
        const int adjustHeight = p[0] & 0x0F;
        // Where the VP6 frame starts: after the adjustment byte, and with alpha after three more.
        qsizetype at = codec == Vp6Alpha ? 4 : 1;
        if (left < at + 2)
            return std::nullopt;
        const uchar* frame = p + at;
        const qsizetype frameSize = left - at;
        if (frame[0] & 0x80)
            return std::nullopt; // an inter frame has no size
        const bool separatedCoefficients = frame[0] & 1;
        const int filterHeader = frame[1] & 0x06;
        // The size comes after two header bytes, or after four when the coefficients are separate
        // or the filter bits are zero, as an offset of two bytes then lies between.
        qsizetype dims = 2;
        if (separatedCoefficients || !filterHeader)
            dims += 2;
        if (frameSize < dims + 2)
            return std::nullopt;
        const int rows = frame[dims];
        const int columns = frame[dims + 1];
        // Sizes are stored in blocks of 16: 20 columns and 12 rows with a height adjustment of 12
        // give 320 by 180.
        const int w = columns * 16 - adjustWidth;
        const int h = rows * 16 - adjustHeight;
        if (w <= 0 || h <= 0)
            return std::nullopt;
        return std::pair{w, h};
    }
    default:
        return std::nullopt;
    }
}

// Walks through the SPS field by field, because most fields vary in length and the size can only
// be found by reading those before it. `nal` starts with the one-byte NAL header, whose low five
// bits must be 7.
std::optional<std::pair<int, int>> h264SpsSize(const uchar* nal, qsizetype size)
{
    if (size < 4 || (nal[0] & 0x1F) != 7)
        return std::nullopt;
    // The payload without emulation prevention bytes (00 00 03 -> 00 00).
    std::vector<uchar> rbsp;
    rbsp.reserve(size_t(size));
    int zeros = 0;
    // Starts behind the NAL header. In 00 00 03 01 the 03 is left out and the count of zeros
    // begins again, so 00 00 01 remains.
    for (qsizetype i = 1; i < size; ++i) {
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        rbsp.push_back(nal[i]);
    }
    BitReader bits(rbsp);
    const int profile = int(bits.bits(8));
    bits.bits(16); // constraint flags, level
    bits.ue();     // seq_parameter_set_id
    // Profiles that do not carry the field use 4:2:0, which is 1.
    int chromaFormat = 1;
    bool separateColourPlane = false;
    // The profiles whose SPS has the chroma, bit depth and scaling fields. Reading them for
    // another profile, or missing them for one of these, would shift all that follows.
    static const int highProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    if (std::find(std::begin(highProfiles), std::end(highProfiles), profile) != std::end(highProfiles)) {
        chromaFormat = int(bits.ue());
        if (chromaFormat > 3)
            return std::nullopt;
        if (chromaFormat == 3)
            separateColourPlane = bits.bit();
        bits.ue(); // bit depth luma
        bits.ue(); // bit depth chroma
        bits.bit();
        if (bits.bit()) { // seq_scaling_matrix_present_flag
            // Eight lists, or twelve for 4:4:4. The first six cover 4x4 blocks with 16 entries,
            // the others 8x8 blocks with 64.
            for (int i = 0; i < (chromaFormat != 3 ? 8 : 12); ++i)
                if (bits.bit())
                    skipScalingList(bits, i < 6 ? 16 : 64);
        }
    }
    bits.ue(); // log2_max_frame_num_minus4
    // Type 0 is followed by one field and type 1 by a list; type 2 has nothing more to skip.
    const quint32 pocType = bits.ue();
    if (pocType == 0) {
        bits.ue();
    } else if (pocType == 1) {
        bits.bit();
        bits.se();
        bits.se();
        const quint32 cycle = bits.ue();
        // The format allows at most 255 entries; the limit also keeps damaged data from driving a
        // very long loop.
        if (cycle > 255)
            return std::nullopt;
        for (quint32 i = 0; i < cycle; ++i)
            bits.se();
    }
    bits.ue(); // max_num_ref_frames
    bits.bit();
    // Stored as one less than the number of 16-pixel blocks: 119 means 120, or 1920 pixels.
    const quint32 widthMbs = bits.ue() + 1;
    const quint32 heightUnits = bits.ue() + 1;
    const bool frameMbsOnly = bits.bit();
    // This flag is present only when the stream may hold fields.
    if (!frameMbsOnly)
        bits.bit();
    bits.bit(); // direct_8x8_inference_flag
    quint32 cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    if (bits.bit()) {
        cropLeft = bits.ue();
        cropRight = bits.ue();
        cropTop = bits.ue();
        cropBottom = bits.ue();
    }
    // One test covers the whole parse. The limit of 1024 blocks, 16384 pixels across, rejects
    // sizes that come from damaged data.
    if (bits.overrun() || widthMbs > 1024 || heightUnits > 1024)
        return std::nullopt;
    // Monochrome and separately coded planes are cropped in single pixels.
    const int arrayType = separateColourPlane ? 0 : chromaFormat;
    // Crop values count chroma samples: two pixels across for 4:2:0 and 4:2:2, one for 4:4:4.
    const int cropUnitX = arrayType == 0 ? 1 : (chromaFormat == 3 ? 1 : 2);
    // Only 4:2:0 halves the chroma height. The unit doubles when fields are allowed, as a stored
    // row then stands for two in the frame.
    const int cropUnitY = (arrayType == 0 ? 1 : (chromaFormat == 1 ? 2 : 1)) * (frameMbsOnly ? 1 : 2);
    const qint64 w = qint64(widthMbs) * 16 - qint64(cropUnitX) * (cropLeft + cropRight);
    // A frame-only 1080-line video has 68 rows of blocks, or 1088 lines; a bottom crop of 4 in
    // units of 2 takes off 8.
    const qint64 h =
        qint64(heightUnits) * 16 * (frameMbsOnly ? 1 : 2) - qint64(cropUnitY) * (cropTop + cropBottom);
    // A crop as large as the picture leaves no size to report.
    if (w <= 0 || h <= 0)
        return std::nullopt;
    return std::pair{int(w), int(h)};
}

} // namespace tavimo
