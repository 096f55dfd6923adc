/*
 * Turns the raw bytes of FLV file, tag, video and audio headers into structs, writes tag headers
 * back, names codecs and straightens timestamps. parseVideo and parseAudio decode a legacy header
 * directly and step through an Enhanced one with HeaderBytes, past ModEx blocks and a possible
 * multitrack header to the real packet type. The single-track functions return that result; the
 * track-list functions hand it to walkTracks, which goes on where the first track ends. Body
 * parsers take both the bytes at hand (`size`) and the tag's full length (`bodySize`), so they can
 * state data sizes for a body read in part. The two timestamp classes carry state from call to
 * call and need timestamps in file order.
 */
#include "FlvTag.h"

#include "FlvFileReader.h"

#include <cstdlib>
#include <cstring>

namespace tavimo {

namespace {

// Reads an Enhanced header's fields one after another, checked against the bytes given.
class HeaderBytes final
{
public:
    // Keeps just the pointer, so the bytes must outlive the object. Positions count from `data`.
    HeaderBytes(const uchar* data, qsizetype size) : m_data(data), m_size(size) {}

    bool has(qsizetype count) const { return m_pos + count <= m_size; }
    qsizetype pos() const { return m_pos; }
    // Reads a big-endian number of at most 4 bytes; on failure the position does not move.
    std::optional<quint32> take(int bytes)
    {
        if (!has(bytes))
            return std::nullopt;
        const quint32 value = flvBigEndian(m_data + m_pos, bytes);
        m_pos += bytes;
        return value;
    }
    bool skip(qsizetype count)
    {
        if (!has(count))
            return false;
        m_pos += count;
        return true;
    }

    // The ModEx blocks that may come before the real packet type: each is a length, data (a
    // timestamp offset in nanoseconds, which no part of this program needs), and a byte whose low
    // four bits are the next packet type. Returns the packet type after them.
    std::optional<int> skipModEx(int packetType, int modEx)
    {
        for (int guard = 0; packetType == modEx; ++guard) {
            // Up to 17 blocks are passed; an 18th makes the header unreadable.
            if (guard > 16)
                return std::nullopt;
            auto size = take(1);
            if (!size)
                return std::nullopt;
            // Lengths are stored minus one: a byte of 0 means 1 byte of data. A byte of 255 gives
            // 256, which marks that a 16-bit length follows, also minus one: 01 2B is 299, so 300
            // bytes.
            qsizetype length = qsizetype(*size) + 1;
            if (length == 256) {
                auto wide = take(2);
                if (!wide)
                    return std::nullopt;
                length = qsizetype(*wide) + 1;
            }
            // The type byte is taken only if the data could be skipped; otherwise a byte from
            // inside the data would pass for it.
            auto next = skip(length) ? take(1) : std::nullopt;
            if (!next)
                return std::nullopt;
            packetType = int(*next & 0x0F);
        }
        return packetType;
    }

private:
    const uchar* m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
};

// The multitrack header after its packet type: the layout and the real packet type, the FourCC
// shared by all tracks (or the first track's own), the first track's id and size. `trackSize` is
// -1 for a single track, whose data runs to the end of the body; `trackStart` is where its size
// counts from (right after the size field).
struct Multitrack
{
    int layout = 0;
    int packetType = 0;
    quint32 codec = 0;
    int trackId = 0;
    qint64 trackSize = -1;
    qint64 trackStart = 0;
};

std::optional<Multitrack> readMultitrack(HeaderBytes& bytes, int multitrackPacket)
{
    const auto layout = bytes.take(1);
    if (!layout)
        return std::nullopt;
    Multitrack result;
    // The high four bits are the layout and the low four the packet type: 0x21 is layout 2 with
    // packet type 1.
    const int type = int(*layout >> 4);
    result.layout = type;
    result.packetType = int(*layout & 0x0F);
    // A multitrack packet inside a multitrack packet is refused, as is a layout beyond the last
    // one known.
    if (type > int(FlvMultitrack::ManyTracksManyCodecs) || result.packetType == multitrackPacket)
        return std::nullopt;
    // FourCC, id and size come in this order whether the FourCC is shared or the first track's
    // own, so the first track needs no case for the layout. Later tracks do, in walkTracks.
    const auto codec = bytes.take(4);
    if (!codec)
        return std::nullopt;
    result.codec = *codec;
    const auto track = bytes.take(1);
    if (!track)
        return std::nullopt;
    result.trackId = int(*track);
    if (type != int(FlvMultitrack::OneTrack)) {
        const auto size = bytes.take(3);
        if (!size)
            return std::nullopt;
        result.trackSize = qint64(*size);
    }
    // An offset into the body, because both callers start their HeaderBytes at the body's first
    // byte.
    result.trackStart = bytes.pos();
    return result;
}

// The bytes from `offset` to the end of the track (`trackEnd`, -1 for the end of the body), never
// past the body.
qint64 dataSizeFrom(qint64 offset, qint64 bodySize, qint64 trackEnd)
{
    // With offset 10, a body of 100 and a track end of 60 this gives 50. An offset past the end,
    // such as 5 in a body of 3 bytes, gives 0 instead of a negative size.
    const qint64 end = trackEnd >= 0 ? std::min(bodySize, trackEnd) : bodySize;
    return std::max<qint64>(0, end - offset);
}

// The fields a video packet type puts in front of its data (AVC, HEVC and VVC frames: the
// composition time offset); false for a packet type this library does not know.
bool readVideoPacket(HeaderBytes& bytes, int type, FlvVideoInfo& info)
{
    // Multitrack and ModEx have no case here: callers resolve them first, and one that turns up as
    // the inner type of a multitrack header ends in the default.
    switch (FlvVideoPacket(type)) {
    case FlvVideoPacket::SequenceStart:
        info.packet = FlvVideoInfo::Packet::SequenceStart;
        return true;
    case FlvVideoPacket::CodedFrames:
        info.packet = FlvVideoInfo::Packet::Frames;
        if (info.codec == FlvFourCC::Avc || info.codec == FlvFourCC::Hevc || info.codec == FlvFourCC::Vvc) {
            const auto raw = bytes.take(3);
            if (!raw)
                return false;
            // Moves the 24-bit value to the top of a signed 32-bit number and back, which copies
            // its sign bit down: 0xFFFFD8 becomes -40.
            info.compositionTime = qint32(*raw << 8) >> 8;
        }
        return true;
    // The same frames without the composition time field, so the data starts right here.
    case FlvVideoPacket::CodedFramesX:
        info.packet = FlvVideoInfo::Packet::Frames;
        return true;
    case FlvVideoPacket::SequenceEnd:
        info.packet = FlvVideoInfo::Packet::SequenceEnd;
        return true;
    case FlvVideoPacket::Metadata:
        info.packet = FlvVideoInfo::Packet::Metadata;
        return true;
    // Marked Other and not SequenceStart, so that the probe does not store its data as the codec's
    // configuration record.
    case FlvVideoPacket::Mpeg2TsSequenceStart:
        info.packet = FlvVideoInfo::Packet::Other;
        return true;
    default:
        return false;
    }
}

// No audio packet type read here puts fields in front of its data, which is why this needs no
// HeaderBytes.
bool readAudioPacket(int type, FlvAudioInfo& info)
{
    switch (FlvAudioPacket(type)) {
    case FlvAudioPacket::SequenceStart:
        info.packet = FlvAudioInfo::Packet::SequenceStart;
        return true;
    case FlvAudioPacket::CodedFrames:
        info.packet = FlvAudioInfo::Packet::Frames;
        return true;
    case FlvAudioPacket::SequenceEnd:
        info.packet = FlvAudioInfo::Packet::SequenceEnd;
        return true;
    case FlvAudioPacket::MultichannelConfig:
        info.packet = FlvAudioInfo::Packet::MultichannelConfig;
        return true;
    default:
        return false;
    }
}

// The tracks after the first of a ManyTracks or ManyTracksManyCodecs packet whose first track
// `first` describes: each one's FourCC (when the layout gives every track its own), id, size, and
// the fields its packet type puts in front of its data. `read` fills those fields in. The walk ends
// where the bytes given end, or at a track whose size runs past the body (its data cut there).
template <typename Info, typename ReadPacket>
QList<Info> walkTracks(const uchar* body, qsizetype size, qint64 bodySize, const Info& first,
                       const Multitrack& layout, qint64 trackEnd, ReadPacket read)
{
    QList<Info> tracks{first};
    // With a single track nothing follows, and a first track that claims more than the body leaves
    // no place for another header.
    if (layout.layout == int(FlvMultitrack::OneTrack) || trackEnd > bodySize)
        return tracks;
    // `next` is the body offset of a track header. With a shared FourCC and `next` at 50, the id
    // is byte 50 and the size bytes 51 to 53; a size of 20 makes the track run from 54 to 74,
    // where the following header starts. Every round moves forward, since a track's end cannot lie
    // before its own header.
    for (qint64 next = trackEnd; next < bodySize && next < size;) {
        HeaderBytes bytes(body + next, qsizetype(size - next));
        // Starting from the first track's info carries over what the packet shares, such as the
        // frame type and a shared FourCC; the rest is replaced below.
        Info info = first;
        if (layout.layout == int(FlvMultitrack::ManyTracksManyCodecs)) {
            const auto codec = bytes.take(4);
            if (!codec)
                break;
            info.codec = *codec;
        }
        const auto track = bytes.take(1);
        // `length` can be set only when `track` is, so testing it covers both.
        const auto length = track ? bytes.take(3) : std::nullopt;
        if (!length)
            break;
        info.trackId = int(*track);
        const qint64 start = next + bytes.pos();
        const qint64 end = start + qint64(*length);
        // Fields read here lie inside the track and count towards its size. In the example above,
        // an HEVC track with a composition time has its data at 57 and 17 bytes of it.
        if (!read(bytes, layout.packetType, info))
            break;
        info.dataOffset = next + bytes.pos();
        if (info.dataOffset > end)
            break; // the track is shorter than its own header
        info.dataSize = dataSizeFrom(info.dataOffset, bodySize, end);
        tracks.append(info);
        next = end;
    }
    return tracks;
}

} // namespace

// Compares as many bytes as there are, up to three, so a short prefix such as "FL" matches and so
// does an empty input. parseFlvFileHeader is the strict test.
bool startsAsFlv(const uchar* data, qsizetype size)
{
    return std::memcmp(data, "FLV", size_t(std::min<qsizetype>(size, 3))) == 0;
}

// Needs the whole header and checks the signature only; version, flags and data offset are
// returned as they stand.
std::optional<FlvFileHeader> parseFlvFileHeader(const uchar* data, qsizetype size)
{
    if (size < FlvHeaderSize || std::memcmp(data, "FLV", 3) != 0)
        return std::nullopt;
    FlvFileHeader header;
    header.version = data[3];
    header.flags = data[4];
    header.dataOffset = flvBigEndian(data + 5, 4);
    return header;
}

// Does not check lengths: the caller must have FlvTagHeaderSize bytes at `p`.
FlvTagHeader parseFlvTagHeader(const uchar* p)
{
    FlvTagHeader header;
    header.typeByte = p[0];
    // The type is the low five bits. The full byte is kept beside it, so that writing the header
    // back preserves the upper three.
    header.type = p[0] & 0x1F;
    header.bodySize = flvBigEndian(p + 1, 3);
    // The low 24 bits come first and the extension byte, which is the top eight, after them: 00 00
    // 10 01 is 0x01000010.
    header.timestamp = flvBigEndian(p + 4, 3) | (quint32(p[7]) << 24);
    header.streamId = flvBigEndian(p + 8, 3);
    return header;
}

// The inverse of parseFlvTagHeader. It writes `typeByte`, so changing `type` alone has no effect
// on the output.
void writeFlvTagHeader(uchar* p, const FlvTagHeader& header)
{
    auto put = [](uchar* at, quint32 value, int bytes) {
        // Fills the field from its last byte backwards: 300 in three bytes is 00 01 2C. Bits that
        // do not fit the field are dropped, so values must be within 24 bits.
        for (int i = bytes - 1; i >= 0; --i, value >>= 8)
            at[i] = uchar(value & 0xFF);
    };
    p[0] = uchar(header.typeByte);
    put(p + 1, quint32(header.bodySize), 3);
    put(p + 4, header.timestamp & 0xFFFFFF, 3);
    p[7] = uchar(header.timestamp >> 24);
    put(p + 8, header.streamId, 3);
}

std::optional<FlvTagHeader> readFlvTagHeader(FlvFileReader& file, qint64 offset)
{
    const uchar* p = file.at(offset, FlvTagHeaderSize);
    if (!p)
        return std::nullopt;
    return parseFlvTagHeader(p);
}

namespace {

// parseFlvVideoTag, which also gives a multitrack packet's layout and where its first track ends
// (-1 for a single track).
std::optional<FlvVideoInfo> parseVideo(const uchar* body, qsizetype size, qint64 bodySize, Multitrack* layout,
                                       qint64* trackEnd)
{
    *trackEnd = -1;
    // Keeps the parser inside this tag even when the caller's buffer holds bytes of what follows
    // it.
    size = qsizetype(std::min<qint64>(size, bodySize));
    if (size < 1)
        return std::nullopt;
    FlvVideoInfo info;
    const int first = body[0];
    // A clear top bit means a legacy header, with the frame type in the high four bits and the
    // codec in the low four: 0x17 is frame type 1, codec 7.
    if (!(first & 0x80)) {
        info.frameType = first >> 4;
        info.codec = quint32(first & 0x0F);
        info.dataOffset = 1;
        if (info.frameType == FlvCommandFrame)
            info.packet = FlvVideoInfo::Packet::Command;
        if (info.codec == FlvCodecAvc || info.codec == FlvCodecHevcLegacy) {
            // The AVC layout: packet type, composition time (signed 24 bits), then the data.
            if (size < 2)
                return std::nullopt;
            const int packetType = body[1];
            info.packet = packetType == 0   ? FlvVideoInfo::Packet::SequenceStart
                          : packetType == 1 ? FlvVideoInfo::Packet::Frames
                          : packetType == 2 ? FlvVideoInfo::Packet::SequenceEnd
                                            : FlvVideoInfo::Packet::Other;
            // Set a second time because the packet type above has just overwritten it, and a
            // command frame must not pass for a frame or a configuration.
            if (info.frameType == FlvCommandFrame)
                info.packet = FlvVideoInfo::Packet::Command;
            // With fewer than five bytes at hand the tag is still accepted, and the composition
            // time is left unset.
            if (size >= 5) {
                const quint32 raw = flvBigEndian(body + 2, 3);
                info.compositionTime = qint32(raw << 8) >> 8;
            }
            info.dataOffset = 5;
        }
        info.dataSize = dataSizeFrom(info.dataOffset, bodySize, -1);
        return info;
    }

    info.exHeader = true;
    // The top bit is the Enhanced mark, so three bits remain for the frame type: 0x91 is frame
    // type 1 with packet type 1.
    info.frameType = (first >> 4) & 0x07;
    HeaderBytes bytes(body, size);
    bytes.skip(1);
    const auto packetType = bytes.skipModEx(first & 0x0F, int(FlvVideoPacket::ModEx));
    if (!packetType)
        return std::nullopt;
    int type = *packetType;
    // Metadata is excepted because it is followed by a FourCC whatever the frame type bits say.
    if (type != int(FlvVideoPacket::Metadata) && info.frameType == FlvCommandFrame) {
        // A command frame carries one command byte and no FourCC.
        info.packet = FlvVideoInfo::Packet::Command;
        info.dataOffset = bytes.pos();
        info.dataSize = dataSizeFrom(info.dataOffset, bodySize, -1);
        return info;
    }
    if (type == int(FlvVideoPacket::Multitrack)) {
        const auto tracks = readMultitrack(bytes, type);
        if (!tracks)
            return std::nullopt;
        info.multitrack = true;
        info.codec = tracks->codec;
        info.trackId = tracks->trackId;
        if (tracks->trackSize >= 0)
            *trackEnd = tracks->trackStart + tracks->trackSize;
        *layout = *tracks;
        // From here on the inner packet type counts, as readVideoPacket does not know the
        // multitrack one.
        type = tracks->packetType;
    } else {
        const auto codec = bytes.take(4);
        if (!codec)
            return std::nullopt;
        info.codec = *codec;
    }
    if (!readVideoPacket(bytes, type, info))
        return std::nullopt;
    info.dataOffset = bytes.pos();
    // A track's size includes the composition time, which dataOffset has already passed, so the
    // data is three bytes shorter than the stated size when that field is present.
    info.dataSize = dataSizeFrom(info.dataOffset, bodySize, *trackEnd);
    return info;
}

} // namespace

// Of a multitrack packet this describes the first track.
std::optional<FlvVideoInfo> parseFlvVideoTag(const uchar* body, qsizetype size, qint64 bodySize)
{
    Multitrack layout;
    qint64 trackEnd = -1;
    return parseVideo(body, size, bodySize, &layout, &trackEnd);
}

// nullopt when the first header cannot be read; otherwise the list has at least one entry, which
// the probe relies on when it calls first().
std::optional<QList<FlvVideoInfo>> parseFlvVideoTracks(const uchar* body, qsizetype size, qint64 bodySize)
{
    Multitrack layout;
    qint64 trackEnd = -1;
    const auto first = parseVideo(body, size, bodySize, &layout, &trackEnd);
    if (!first)
        return std::nullopt;
    if (!first->multitrack)
        return QList<FlvVideoInfo>{*first};
    // The clamp is repeated because parseVideo applies it to its own copy of `size`.
    return walkTracks(body, qsizetype(std::min<qint64>(size, bodySize)), bodySize, *first, layout, trackEnd,
                      [](HeaderBytes& bytes, int type, FlvVideoInfo& info) {
                          // The info starts as a copy of the first track's. Without this reset a
                          // VP9 track behind an HEVC one would show the HEVC track's composition
                          // time.
                          info.compositionTime = 0;
                          return readVideoPacket(bytes, type, info);
                      });
}

int FlvAudioInfo::flagsRate() const
{
    static const int rates[] = {5512, 11025, 22050, 44100};
    // The rate is bits 2 and 3 of the flags: 0x0E gives index 3, 44100 Hz.
    return rates[(flags >> 2) & 3];
}

namespace {

std::optional<FlvAudioInfo> parseAudio(const uchar* body, qsizetype size, qint64 bodySize, Multitrack* layout,
                                       qint64* trackEnd)
{
    *trackEnd = -1;
    size = qsizetype(std::min<qint64>(size, bodySize));
    if (size < 1)
        return std::nullopt;
    FlvAudioInfo info;
    const int format = body[0] >> 4;
    // For the Enhanced mark the low four bits are a packet type, so `flags` is filled in this
    // branch only.
    if (format != FlvSoundExHeader) {
        info.codec = quint32(format);
        info.flags = body[0] & 0x0F;
        info.dataOffset = 1;
        // AAC is the one legacy format treated as having a second header byte, which tells its
        // configuration from its frames.
        if (format == FlvSoundAac) {
            if (size < 2)
                return std::nullopt;
            info.packet = body[1] == 0   ? FlvAudioInfo::Packet::SequenceStart
                          : body[1] == 1 ? FlvAudioInfo::Packet::Frames
                                         : FlvAudioInfo::Packet::Other;
            info.dataOffset = 2;
        }
        info.dataSize = dataSizeFrom(info.dataOffset, bodySize, -1);
        return info;
    }

    info.exHeader = true;
    HeaderBytes bytes(body, size);
    bytes.skip(1);
    const auto packetType = bytes.skipModEx(body[0] & 0x0F, int(FlvAudioPacket::ModEx));
    if (!packetType)
        return std::nullopt;
    int type = *packetType;
    if (type == int(FlvAudioPacket::Multitrack)) {
        const auto tracks = readMultitrack(bytes, type);
        if (!tracks)
            return std::nullopt;
        info.multitrack = true;
        info.codec = tracks->codec;
        info.trackId = tracks->trackId;
        // Left at -1 for a single track, so its data runs to the end of the body.
        if (tracks->trackSize >= 0)
            *trackEnd = tracks->trackStart + tracks->trackSize;
        *layout = *tracks;
        type = tracks->packetType;
    } else {
        const auto codec = bytes.take(4);
        if (!codec)
            return std::nullopt;
        info.codec = *codec;
    }
    if (!readAudioPacket(type, info))
        return std::nullopt;
    info.dataOffset = bytes.pos();
    info.dataSize = dataSizeFrom(info.dataOffset, bodySize, *trackEnd);
    return info;
}

} // namespace

std::optional<FlvAudioInfo> parseFlvAudioTag(const uchar* body, qsizetype size, qint64 bodySize)
{
    Multitrack layout;
    qint64 trackEnd = -1;
    return parseAudio(body, size, bodySize, &layout, &trackEnd);
}

std::optional<QList<FlvAudioInfo>> parseFlvAudioTracks(const uchar* body, qsizetype size, qint64 bodySize)
{
    Multitrack layout;
    qint64 trackEnd = -1;
    const auto first = parseAudio(body, size, bodySize, &layout, &trackEnd);
    if (!first)
        return std::nullopt;
    if (!first->multitrack)
        return QList<FlvAudioInfo>{*first};
    return walkTracks(body, qsizetype(std::min<qint64>(size, bodySize)), bodySize, *first, layout, trackEnd,
                      [](HeaderBytes&, int type, FlvAudioInfo& info) { return readAudioPacket(type, info); });
}

QString flvFourCCText(quint32 fourCC)
{
    QString text;
    // Goes from the top byte down, so 0x61766331 reads "avc1".
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((fourCC >> shift) & 0xFF);
        // A byte outside printable ASCII becomes a question mark, which keeps the text at four
        // characters.
        text += c >= 0x20 && c < 0x7F ? QChar(QLatin1Char(c)) : QChar(u'?');
    }
    return text;
}

namespace {

QString unknownCodec(quint32 codec)
{
    return isFlvFourCC(codec) ? QStringLiteral("unknown ('%1')").arg(flvFourCCText(codec))
                              : QStringLiteral("unknown (%1)").arg(codec);
}

} // namespace

QString flvVideoCodecName(quint32 codec)
{
    switch (codec) {
    case FlvCodecJpeg:
        return QStringLiteral("JPEG");
    case FlvCodecSorensonH263:
        return QStringLiteral("Sorenson H.263");
    case FlvCodecScreenVideo:
        return QStringLiteral("Screen video");
    case FlvCodecVp6:
        return QStringLiteral("On2 VP6");
    case FlvCodecVp6Alpha:
        return QStringLiteral("On2 VP6 with alpha");
    case FlvCodecScreenVideo2:
        return QStringLiteral("Screen video version 2");
    case FlvCodecAvc:
    case FlvFourCC::Avc:
        return QStringLiteral("H.264");
    case FlvCodecHevcLegacy:
    case FlvFourCC::Hevc:
        return QStringLiteral("HEVC");
    case FlvFourCC::Av1:
        return QStringLiteral("AV1");
    case FlvFourCC::Vp9:
        return QStringLiteral("VP9");
    case FlvFourCC::Vp8:
        return QStringLiteral("VP8");
    case FlvFourCC::Vvc:
        return QStringLiteral("VVC");
    default:
        return unknownCodec(codec);
    }
}

QString flvAudioCodecName(quint32 codec)
{
    // Indexed by the legacy sound format, so the order must not change. The null entries 9, 12 and
    // 13 end up as "reserved" below.
    static const char* const legacy[] = {"Linear PCM, platform endian",
                                         "ADPCM",
                                         "MP3",
                                         "Linear PCM, little endian",
                                         "Nellymoser 16 kHz mono",
                                         "Nellymoser 8 kHz mono",
                                         "Nellymoser",
                                         "G.711 A-law",
                                         "G.711 mu-law",
                                         nullptr,
                                         "AAC",
                                         "Speex",
                                         nullptr,
                                         nullptr,
                                         "MP3 8 kHz",
                                         "device-specific sound"};
    // The bound must be tested before the table is read, since a FourCC is far larger than its 16
    // entries.
    if (codec < 16 && legacy[codec])
        return QString::fromLatin1(legacy[codec]);
    switch (codec) {
    case FlvFourCC::Aac:
        return QStringLiteral("AAC");
    case FlvFourCC::Mp3:
        return QStringLiteral("MP3");
    case FlvFourCC::Opus:
        return QStringLiteral("Opus");
    case FlvFourCC::Flac:
        return QStringLiteral("FLAC");
    case FlvFourCC::Ac3:
        return QStringLiteral("AC-3");
    case FlvFourCC::Eac3:
        return QStringLiteral("E-AC-3");
    default:
        return codec < 16 ? QStringLiteral("reserved (%1)").arg(codec) : unknownCodec(codec);
    }
}

bool isKnownFlvVideoCodec(quint32 codec)
{
    // Relies on the legacy ids from JPEG to AVC being consecutive; legacy HEVC lies outside that
    // range and is tested by itself.
    return (codec >= FlvCodecJpeg && codec <= FlvCodecAvc) || codec == FlvCodecHevcLegacy ||
           codec == FlvFourCC::Avc || codec == FlvFourCC::Hevc || codec == FlvFourCC::Av1 ||
           codec == FlvFourCC::Vp9 || codec == FlvFourCC::Vp8 || codec == FlvFourCC::Vvc;
}

bool isKnownFlvAudioCodec(quint32 codec)
{
    // The same three ids that have no name in flvAudioCodecName; the two must be changed together.
    if (codec < 16)
        return codec != 9 && codec != 12 && codec != 13;
    return codec == FlvFourCC::Aac || codec == FlvFourCC::Mp3 || codec == FlvFourCC::Opus ||
           codec == FlvFourCC::Flac || codec == FlvFourCC::Ac3 || codec == FlvFourCC::Eac3;
}

// True for AVC and HEVC under both of their numberings. AV1 and VVC are not included; the probe
// adds AV1 where it needs it.
bool flvCodecNeedsSequenceHeader(quint32 videoCodec)
{
    return videoCodec == FlvCodecAvc || videoCodec == FlvCodecHevcLegacy || videoCodec == FlvFourCC::Avc ||
           videoCodec == FlvFourCC::Hevc;
}

qint64 FlvTimestampUnwrapper::unwrap(quint32 timestamp)
{
    // A step back of more than 0xF00000 ms, about 4 hours 22 minutes, counts as a wrap of the
    // 24-bit field; a smaller one is taken as it is. After 16777200 a timestamp of 20 is 16777180
    // lower, so the offset grows by 16777216 and the result is 16777236.
    m_wrapped =
        m_previous >= 0 && qint64(timestamp) < m_previous && m_previous - qint64(timestamp) > 0xF00000;
    if (m_wrapped)
        m_offset += qint64(1) << 24;
    // Keeps the value as given, without the offset, so that the next comparison is between two raw
    // timestamps.
    m_previous = timestamp;
    return m_offset + timestamp;
}

qint64 FlvRetimer::fix(qint64 timestamp, int stream)
{
    // A frame's step when the stream has none yet.
    constexpr qint64 DefaultStepMs = 40;
    // Applies the correction from earlier jumps. It is shared by the streams, so a jump found in
    // one also moves the other and they stay in step.
    qint64 t = timestamp - m_adjust;
    // Measured against the last result of either stream, and in both directions. The first call
    // has nothing to compare with and passes through.
    if (m_lastAny >= 0 && std::abs(t - m_lastAny) > FlvTimestampJumpMs) {
        const qint64 step =
            m_step[stream] > 0 && m_step[stream] <= FlvTimestampJumpMs ? m_step[stream] : DefaultStepMs;
        // Puts the tag one step after its stream's last one, but not before the latest result of
        // any stream. If both stand at 1000 with a step of 40 and no correction yet, a far raw
        // time X becomes 1040 and X - 1040 joins the correction, so X + 40 then gives 1080.
        const qint64 wanted = std::max(m_lastAny, m_last[stream] >= 0 ? m_last[stream] + step : m_lastAny);
        m_adjust += t - wanted;
        t = wanted;
    }
    // A smaller step back is held at the stream's last value and leaves the correction alone, so a
    // stream's results never decrease but may repeat.
    if (m_last[stream] >= 0 && t < m_last[stream])
        t = m_last[stream];
    // Must run before the last value is replaced. A repeated timestamp keeps the earlier step, so
    // the step stays above 0 once it is known.
    if (m_last[stream] >= 0 && t > m_last[stream])
        m_step[stream] = t - m_last[stream];
    m_last[stream] = t;
    m_lastAny = t;
    return t;
}

} // namespace tavimo
