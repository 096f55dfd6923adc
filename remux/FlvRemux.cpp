#include "FlvRemux.h"
#include "TimeFormat.h"

#include "Amf0.h"
#include "CodecConfig.h"
#include "FlvAvCodecs.h"
#include "FlvFileReader.h"
#include "FlvMetadata.h"
#include "FlvReader.h"
#include "FlvProblem.h"
#include "FlvStreams.h"
#include "FlvTag.h"
#include "PartFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
}

namespace tavimo {

namespace {

// How much of a tag's body is fetched together with its header: enough for the tag parsers, so
// passes that only look at tags need not read whole frames.
constexpr qint64 PeekSize = 32;
constexpr int CancelCheckTags = 256;

// The one switch takes both the small legacy codec numbers and the four-character codes, since
// both arrive in the same 32-bit value. AV_CODEC_ID_NONE makes the callers leave the stream out.
AVCodecID videoCodecId(quint32 codec)
{
    switch (codec) {
    case FlvCodecAvc:
    case FlvFourCC::Avc:
        return AV_CODEC_ID_H264;
    case FlvCodecHevcLegacy:
    case FlvFourCC::Hevc:
        return AV_CODEC_ID_HEVC;
    case FlvFourCC::Av1:
        return AV_CODEC_ID_AV1;
    case FlvFourCC::Vp9:
        return AV_CODEC_ID_VP9;
    case FlvFourCC::Vp8:
        return AV_CODEC_ID_VP8;
    case FlvCodecSorensonH263:
        return AV_CODEC_ID_FLV1;
    case FlvCodecScreenVideo:
        return AV_CODEC_ID_FLASHSV;
    case FlvCodecScreenVideo2:
        return AV_CODEC_ID_FLASHSV2;
    case FlvCodecVp6:
        return AV_CODEC_ID_VP6F;
    case FlvCodecVp6Alpha:
        return AV_CODEC_ID_VP6A;
    default:
        return AV_CODEC_ID_NONE;
    }
}

AVCodecID audioCodecId(quint32 codec, int flags)
{
    // Bit 1 of the sound flags gives the sample size. It matters for the two PCM cases alone,
    // where flags of 3 mean 16-bit samples and flags of 1 mean 8-bit ones.
    const bool sixteenBits = flags & 2;
    switch (codec) {
    case FlvSoundMp3:
    case FlvSoundMp3_8k:
    case FlvFourCC::Mp3:
        return AV_CODEC_ID_MP3;
    case FlvSoundAac:
    case FlvFourCC::Aac:
        return AV_CODEC_ID_AAC;
    case FlvFourCC::Opus:
        return AV_CODEC_ID_OPUS;
    case FlvFourCC::Flac:
        return AV_CODEC_ID_FLAC;
    case FlvFourCC::Ac3:
        return AV_CODEC_ID_AC3;
    case FlvFourCC::Eac3:
        return AV_CODEC_ID_EAC3;
    case FlvSoundSpeex:
        return AV_CODEC_ID_SPEEX;
    case FlvSoundNellymoser16k:
    case FlvSoundNellymoser8k:
    case FlvSoundNellymoser:
        return AV_CODEC_ID_NELLYMOSER;
    case FlvSoundG711ALaw:
        return AV_CODEC_ID_PCM_ALAW;
    case FlvSoundG711MuLaw:
        return AV_CODEC_ID_PCM_MULAW;
    case FlvSoundAdpcm:
        return AV_CODEC_ID_ADPCM_SWF;
    case FlvSoundPcmPlatform:
    case FlvSoundPcmLittleEndian:
        return sixteenBits ? AV_CODEC_ID_PCM_S16LE : AV_CODEC_ID_PCM_U8;
    default:
        return AV_CODEC_ID_NONE;
    }
}

// MP4 and its relatives, whose sample entries and limits apply.
bool isIsoMedia(const AVOutputFormat* format)
{
    // Matches part of the name, so a muxer whose name merely contains "mp4" or "mov" counts too.
    return std::strstr(format->name, "mp4") || std::strstr(format->name, "mov");
}

// "1:02:03" or "2:03", for the notes.
QString clockText(qint64 ms)
{
    return shortClock(std::max<qint64>(ms, 0) / 1000);
}

// The picture size a decoder configuration record gives, "320x240"; empty when it does not say.
QString recordSize(const QByteArray& record, bool hevc)
{
    const auto* bytes = reinterpret_cast<const uchar*>(record.constData());
    const std::optional<VideoConfig> config =
        hevc ? readHevcConfiguration(bytes, record.size()) : readAvcConfiguration(bytes, record.size());
    // A record that cannot be parsed and one without a size both give an empty text, which
    // newVideoConfiguration() takes as "size unknown" and does not report.
    if (!config || config->width <= 0 || config->height <= 0)
        return {};
    return QStringLiteral("%1x%2").arg(config->width).arg(config->height);
}

// onMetaData's creation date as libavformat takes it (ISO 8601 in UTC); empty when there is none
// or it cannot be read. Recorders write it as text in several ways, or as an AMF date.
QString creationTime(const Amf0Value& metadata)
{
    QDateTime when;
    for (const char* name : {"creationdate", "creation_time", "creationtime"}) {
        const Amf0Value* value = metadata.member(QString::fromLatin1(name));
        if (!value)
            continue;
        // Numbers are read as milliseconds since the Unix epoch. Zero and negative ones count as
        // no date, and the next name is tried.
        if (value->type == Amf0Value::Type::Date || value->isNumber()) {
            if (value->number > 0)
                when = QDateTime::fromMSecsSinceEpoch(qint64(value->number), QTimeZone::utc());
        } else {
            const QString text = value->text.simplified();
            // The first format that yields a valid date wins. A failed attempt leaves `when`
            // invalid, so it cannot leak into the next name or the result.
            for (Qt::DateFormat format : {Qt::ISODateWithMs, Qt::ISODate, Qt::TextDate, Qt::RFC2822Date}) {
                when = QDateTime::fromString(text, format);
                if (when.isValid())
                    break;
            }
            // Text without a zone is parsed as local time. Setting the zone keeps the clock
            // reading and only relabels it, so 10:00:00 is stored as 10:00:00 UTC on any computer
            // instead of being shifted by its zone.
            if (when.isValid() && when.timeSpec() == Qt::LocalTime)
                when.setTimeZone(QTimeZone::utc());
        }
        if (when.isValid())
            break;
    }
    if (!when.isValid())
        return {};
    // Dates with an offset of their own are converted here. The three fixed zeros extend the
    // milliseconds to microseconds.
    return when.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz000Z"));
}

// Whether two paths name one file: the same path, or the same inode through links.
bool sameFile(const QString& a, const QString& b)
{
    struct stat first
    {};
    struct stat second
    {};
    if (::stat(QFile::encodeName(a).constData(), &first) == 0 &&
        ::stat(QFile::encodeName(b).constData(), &second) == 0)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    return QDir::cleanPath(QFileInfo(a).absoluteFilePath()) ==
           QDir::cleanPath(QFileInfo(b).absoluteFilePath());
}

QString averror(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

// VP9's pixel format from the FLV's VPCodecConfigurationRecord (after its version and flags:
// profile, level, then bit depth and chroma subsampling in one byte): MP4's vpcC box needs it.
AVPixelFormat vp9PixelFormat(const QByteArray& record)
{
    // The seventh byte holds the depth and chroma; a shorter record falls back to 8-bit 4:2:0.
    if (record.size() < 7)
        return AV_PIX_FMT_YUV420P;
    // The upper four bits are the depth, and bits 1 to 3 the chroma code. 0xA4 gives depth 10 and
    // chroma 2, so AV_PIX_FMT_YUV422P10. Unlisted chroma codes are taken as 4:2:0 and unlisted
    // depths as 8 bits.
    const int bitDepth = quint8(record.at(6)) >> 4;
    const int chroma = (quint8(record.at(6)) >> 1) & 7;
    const bool deep = bitDepth == 10;
    const bool deeper = bitDepth == 12;
    switch (chroma) {
    case 2:
        return deeper ? AV_PIX_FMT_YUV422P12 : deep ? AV_PIX_FMT_YUV422P10 : AV_PIX_FMT_YUV422P;
    case 3:
        return deeper ? AV_PIX_FMT_YUV444P12 : deep ? AV_PIX_FMT_YUV444P10 : AV_PIX_FMT_YUV444P;
    default:
        return deeper ? AV_PIX_FMT_YUV420P12 : deep ? AV_PIX_FMT_YUV420P10 : AV_PIX_FMT_YUV420P;
    }
}

// Codec parameters owned for the length of a scope.
class Parameters final
{
public:
    // The allocation can fail, so users test the object before they touch a field. Freeing the
    // parameters also frees extradata attached to them by setExtradata().
    Parameters() : m_parameters(avcodec_parameters_alloc()) {}
    ~Parameters() { avcodec_parameters_free(&m_parameters); }
    Parameters(const Parameters&) = delete;
    Parameters& operator=(const Parameters&) = delete;
    explicit operator bool() const { return m_parameters; }
    AVCodecParameters* operator->() const { return m_parameters; }
    operator AVCodecParameters*() const { return m_parameters; }

private:
    AVCodecParameters* m_parameters;
};

// Why this system's decoder for the parameters' codec does not start with them (their
// configuration record); empty when it starts, or when there is no decoder to ask.
QString decoderRefusal(const AVCodecParameters* parameters)
{
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    if (!decoder || !parameters->extradata)
        return {};
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    if (!context)
        return {};
    int error = avcodec_parameters_to_context(context, parameters);
    if (error >= 0)
        error = avcodec_open2(context, decoder, nullptr);
    avcodec_free_context(&context);
    return error < 0 ? averror(error) : QString();
}

// Why libavformat cannot open the file at `path` again with `streams` streams and their codec
// parameters; empty when it can. The last word on a copy before it takes its name.
QString reopenFailure(const QString& path, unsigned streams)
{
    AVFormatContext* context = nullptr;
    const QByteArray url = "file:" + QFile::encodeName(path);
    int error = avformat_open_input(&context, url.constData(), nullptr, nullptr);
    if (error >= 0)
        error = avformat_find_stream_info(context, nullptr);
    QString failure = error < 0 ? averror(error) : QString();
    if (failure.isEmpty() && context->nb_streams != streams)
        failure = QStringLiteral("%1 of %2 streams found").arg(context->nb_streams).arg(streams);
    avformat_close_input(&context);
    return failure;
}

// One remux: the output context and what it takes to feed it.
class Remuxer final
{
public:
    // The options are kept by reference and must outlive the object, as they do in remuxFlv(),
    // where the object lives for one expression.
    Remuxer(const QString& in, const QString& out, const FlvRemuxOptions& options)
        : m_options(options), m_in(in), m_file(in), m_out(out), m_format(options.format)
    {}

    ~Remuxer()
    {
        if (m_context) {
            if (m_context->pb)
                avio_closep(&m_context->pb);
            avformat_free_context(m_context);
        }
        av_packet_free(&m_packet);
    }

    FlvRemuxResult run()
    {
        if (!m_file.isOpen())
            return failure(QStringLiteral("The file cannot be read: %1.").arg(m_file.errorString()));
        m_streams = probeFlvStreams(m_file);
        if (!m_streams.flv)
            return failure(QStringLiteral("The file is not an FLV file."));
        if (sameFile(m_in, m_out))
            return failure(QStringLiteral("The copy cannot be written over the file it is made from."));
        if (m_options.matroskaFallback)
            chooseContainer();
        m_result.outPath = m_out;
        if (!m_options.overwrite && QFileInfo::exists(m_out)) {
            m_result.exists = true;
            return failure(QStringLiteral("%1 exists already.").arg(QDir::toNativeSeparators(m_out)));
        }
        if (!m_part.create(m_out, PartFile::newFileMode()))
            return failure(
                QStringLiteral("%1 cannot be written: %2.")
                    .arg(QDir::toNativeSeparators(m_out), QString::fromLocal8Bit(std::strerror(errno))));
        m_temporary = m_part.filePath();
        m_result.format = m_format;
        const QByteArray format = m_format.toUtf8();
        // The muxer's own path is the temporary file: moving the index to the front reads it back.
        const QByteArray url = "file:" + QFile::encodeName(m_temporary);
        int error = avformat_alloc_output_context2(&m_context, nullptr, format.constData(), url.constData());
        if (error < 0 || !m_context)
            return failure(QStringLiteral("No muxer for %1: %2.").arg(m_format, averror(error)));
        m_isoMedia = isIsoMedia(m_context->oformat);
        if (m_isoMedia && m_streams.video.present &&
            (flvIsAvc(m_streams.video.codec) || flvIsHevc(m_streams.video.codec)))
            m_configurationChanges = configurationChanges();
        readMetadata();
        if (!addVideo() || !addAudio())
            return failure(QStringLiteral("Out of memory."));
        const QString container = m_isoMedia ? QStringLiteral("MP4") : QStringLiteral("Matroska");
        if (!m_result.videoLeftOut.isEmpty())
            m_result.notes << QStringLiteral("%1 video cannot go into %2; the copy leaves it out.")
                                  .arg(m_result.videoLeftOut, container);
        if (!m_result.audioLeftOut.isEmpty())
            m_result.notes << QStringLiteral("%1 sound cannot go into %2; the copy leaves it out.")
                                  .arg(m_result.audioLeftOut, container);
        m_result.notes << m_faultNotes;
        if (m_videoIndex < 0 && m_audioIndex < 0)
            return failure(m_result.notes.isEmpty()
                               ? QStringLiteral("The file has no video or sound to copy.")
                               : m_result.notes.join(u' '));
        error = avio_open(&m_context->pb, url.constData(), AVIO_FLAG_WRITE);
        if (error < 0)
            return failure(QStringLiteral("%1 cannot be written: %2.")
                               .arg(QDir::toNativeSeparators(m_out), averror(error)));
        AVDictionary* muxerOptions = nullptr;
        if (m_isoMedia)
            av_dict_set(&muxerOptions, "movflags", "+faststart", 0);
        error = avformat_write_header(m_context, &muxerOptions);
        av_dict_free(&muxerOptions);
        if (error < 0)
            return failure(writeFailure(error));
        m_packet = av_packet_alloc();
        if (!m_packet)
            return failure(QStringLiteral("Out of memory."));
        if (!copyPackets())
            return m_cancelled ? cancelled() : failure(m_error);
        error = av_write_trailer(m_context);
        if (error >= 0)
            error = avio_closep(&m_context->pb);
        if (error < 0)
            return failure(writeFailure(error));
        if (const QString unreadable = reopenFailure(m_temporary, m_context->nb_streams);
            !unreadable.isEmpty())
            return failure(QStringLiteral("The %1 file written cannot be opened again (%2); it was not kept.")
                               .arg(m_format, unreadable));
        if (!commit())
            return m_result;
        m_committed = true;
        m_result.ok = true;
        addTimelineNotes();
        return m_result;
    }

private:
    // Moves the complete temporary file into place. Without `overwrite` a file that appeared
    // meanwhile is kept: the link fails where the file is, and nothing is replaced.
    bool commit()
    {
        const QByteArray from = QFile::encodeName(m_temporary);
        const QByteArray to = QFile::encodeName(m_out);
        if (m_options.overwrite) {
            if (std::rename(from.constData(), to.constData()) == 0) {
                m_part.keep();
                return true;
            }
        } else if (::link(from.constData(), to.constData()) == 0) {
            m_part.remove(); // the part name only; the copy stays under its own
            return true;
        } else if (errno == EEXIST) {
            m_result.exists = true;
            failure(QStringLiteral("%1 exists already.").arg(QDir::toNativeSeparators(m_out)));
            return false;
        }
        failure(QStringLiteral("%1 cannot be written: %2.")
                    .arg(QDir::toNativeSeparators(m_out), QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }

    // Whether a write failed on the file-size limit (ulimit -f): the process ignores SIGXFSZ, and
    // the write then fails with EFBIG, now or, buffered, at a later call.
    bool sizeLimitReached(int error) const
    {
        return error == AVERROR(EFBIG) ||
               (m_context && m_context->pb && m_context->pb->error == AVERROR(EFBIG));
    }

    static QString sizeLimitText() { return flvEnglishText(QStringLiteral("repair.fileSizeLimit")); }

    // Why the copy cannot be written, naming the file the user asked for, not the part it is
    // written through.
    QString writeFailure(int error) const
    {
        return QStringLiteral("%1 cannot be written: %2")
            .arg(QDir::toNativeSeparators(m_out),
                 sizeLimitReached(error) ? sizeLimitText() : averror(error) + u'.');
    }

    FlvRemuxResult failure(const QString& error)
    {
        // Notes, names and the `exists` mark collected so far stay in the result, so callers can
        // still show them. commit() uses only this side effect and lets run() return m_result.
        m_result.ok = false;
        m_result.error = error;
        return m_result;
    }

    FlvRemuxResult cancelled()
    {
        FlvRemuxResult result = failure(QStringLiteral("Cancelled."));
        result.cancelled = true;
        return result;
    }

    // MP4 holds the codecs of today's recorders; for the legacy ones it has no sample entry, and
    // the copy goes into Matroska beside the asked path instead, with a note that says why.
    void chooseContainer()
    {
        const QByteArray name = m_format.toUtf8();
        const AVOutputFormat* format = av_guess_format(name.constData(), nullptr, nullptr);
        if (!format || !isIsoMedia(format))
            return;
        QStringList misfits;
        if (m_streams.video.present) {
            const AVCodecID id = videoCodecId(m_streams.video.codec);
            if (id != AV_CODEC_ID_NONE && avformat_query_codec(format, id, FF_COMPLIANCE_NORMAL) != 1)
                misfits << flvVideoCodecName(m_streams.video.codec);
        }
        if (m_streams.audio.present) {
            const AVCodecID id = audioCodecId(m_streams.audio.codec, m_streams.audio.flags);
            if (id != AV_CODEC_ID_NONE && avformat_query_codec(format, id, FF_COMPLIANCE_NORMAL) != 1)
                misfits << flvAudioCodecName(m_streams.audio.codec);
        }
        if (misfits.isEmpty())
            return;
        const QString suffix = QFileInfo(m_out).suffix();
        m_out =
            m_out.left(m_out.size() - suffix.size() - (suffix.isEmpty() ? 0 : 1)) + QStringLiteral(".mkv");
        m_format = QStringLiteral("matroska");
        m_result.mp4Misfits = misfits;
        m_result.notes << QStringLiteral("MP4 cannot hold %1; saved as Matroska (%2) instead, still without "
                                         "re-encoding.")
                              .arg(misfits.join(QStringLiteral(" and ")), QFileInfo(m_out).fileName());
    }

    // Whether the file has a second AVC or HEVC decoder configuration that differs from the first
    // (a reconnect, often at another size). MP4 then needs the sample entry that lets parameter
    // sets change in the stream (avc3, hev1) rather than the one that fixes them (avc1, hvc1).
    // Reads only the tag headers and the configurations, through a small window.
    bool configurationChanges()
    {
        FlvFileReader file(m_in, 64);
        FlvTagReader tags(file, m_streams.dataOffset + FlvPreviousTagSizeSize, PeekSize);
        tags.setCancel(m_options.cancel);
        for (FlvReadEvent tag = tags.next(); tag.goesOn(); tag = tags.next()) {
            if (tag.isTag() && tag.header.type == FlvVideoTag && !tag.header.encrypted() &&
                tag.header.bodySize > 0) {
                const auto info = parseFlvVideoTag(tag.body, tag.bodyBytes, tag.header.bodySize);
                if (info && info->codec == m_streams.video.codec &&
                    info->trackId == m_streams.video.trackId &&
                    info->packet == FlvVideoInfo::Packet::SequenceStart && info->dataSize > 0 &&
                    info->dataSize <= (1 << 20)) {
                    QByteArray record(qsizetype(info->dataSize), Qt::Uninitialized);
                    if (file.read(tag.bodyOffset() + info->dataOffset, record.size(),
                                  reinterpret_cast<uchar*>(record.data())) &&
                        record != m_streams.video.configuration)
                        return true;
                }
            }
        }
        return false;
    }

    // The title and creation date of the first onMetaData, for the copy's own metadata.
    void readMetadata()
    {
        FlvTagReader tags(m_file, m_streams.dataOffset + FlvPreviousTagSizeSize, PeekSize);
        int count = 0;
        for (FlvReadEvent tag = tags.next(); tag.goesOn() && count < 16; tag = tags.next()) {
            if (!tag.isTag())
                continue;
            ++count;
            if (tag.header.type == FlvScriptTag && !tag.header.encrypted() &&
                tag.header.bodySize < (1 << 20)) {
                QByteArray body(qsizetype(tag.header.bodySize), Qt::Uninitialized);
                if (!m_file.read(tag.bodyOffset(), body.size(), reinterpret_cast<uchar*>(body.data())))
                    return;
                const auto* bytes = reinterpret_cast<const uchar*>(body.constData());
                qsizetype at = 0;
                if (isFlvMetadata(readFlvScriptName(bytes, body.size(), at))) {
                    const auto metadata = decodeAmf0(bytes, body.size(), at);
                    if (metadata && metadata->isMap()) {
                        const Amf0Value* title = metadata->member(u"title");
                        if (title && !title->text.trimmed().isEmpty())
                            av_dict_set(&m_context->metadata, "title",
                                        title->text.trimmed().toUtf8().constData(), 0);
                        const QString created = creationTime(*metadata);
                        if (!created.isEmpty())
                            av_dict_set(&m_context->metadata, "creation_time", created.toUtf8().constData(),
                                        0);
                    }
                    return;
                }
            }
        }
    }

    // The earliest presentation time of the first frames of the streams copied, in the FLV's
    // milliseconds: what becomes 0 in the copy, as with ffmpeg's stream copy.
    qint64 firstPresentation()
    {
        qint64 first[2] = {-1, -1};
        const bool wanted[2] = {m_videoIndex >= 0, m_audioIndex >= 0};
        FlvTagReader tags(m_file, m_streams.dataOffset + FlvPreviousTagSizeSize, PeekSize);
        tags.setCancel(m_options.cancel);
        const qint64 limit = tags.position() + 16 * 1024 * 1024;
        for (FlvReadEvent tag = tags.next(); tag.goesOn() && tag.offset < limit &&
                                             ((wanted[0] && first[0] < 0) || (wanted[1] && first[1] < 0));
             tag = tags.next()) {
            if (!tag.isTag() || tag.header.encrypted() || tag.header.bodySize == 0)
                continue;
            if (tag.header.type == FlvVideoTag && first[0] < 0) {
                const auto info = parseFlvVideoTag(tag.body, tag.bodyBytes, tag.header.bodySize);
                if (info && info->codec == m_streams.video.codec &&
                    info->trackId == m_streams.video.trackId &&
                    info->packet == FlvVideoInfo::Packet::Frames && info->dataSize > 0)
                    first[0] = qint64(tag.header.timestamp) + std::max<qint64>(info->compositionTime, 0);
            } else if (tag.header.type == FlvAudioTag && first[1] < 0) {
                const auto info = parseFlvAudioTag(tag.body, tag.bodyBytes, tag.header.bodySize);
                if (info && info->codec == m_streams.audio.codec &&
                    info->trackId == m_streams.audio.trackId &&
                    info->packet == FlvAudioInfo::Packet::Frames && info->dataSize > 0)
                    first[1] = tag.header.timestamp;
            }
        }
        qint64 base = -1;
        for (int i = 0; i < 2; ++i)
            if (wanted[i] && first[i] >= 0)
                base = base < 0 ? first[i] : std::min(base, first[i]);
        return std::max<qint64>(base, 0);
    }

    // The adjustment byte of the first VP6 frame.
    QByteArray firstVp6Adjustment()
    {
        FlvTagReader tags(m_file, m_streams.dataOffset + FlvPreviousTagSizeSize, PeekSize);
        int count = 0;
        for (FlvReadEvent tag = tags.next(); tag.goesOn() && count < 256; tag = tags.next()) {
            if (!tag.isTag())
                continue;
            ++count;
            if (tag.header.type == FlvVideoTag && !tag.header.encrypted() && tag.bodyBytes >= 2 &&
                flvIsVp6(tag.body[0] & 0x0F))
                return QByteArray(1, char(tag.body[1]));
        }
        return QByteArray(1, char(0));
    }

    void addTimelineNotes()
    {
        // A recording that starts a few frames in is common and not worth a word.
        if (m_result.startOffsetMs >= 1000)
            m_result.notes << QStringLiteral(
                                  "The recording kept a clock that started at %1; the copy starts at 0.")
                                  .arg(clockText(m_result.startOffsetMs));
        if (m_result.jumpsClosed > 0)
            m_result.notes << QStringLiteral(
                                  "%1 jump(s) in the timestamps (a pause or a reconnect) closed up, the "
                                  "first at %2: the copy plays as one continuous timeline.")
                                  .arg(m_result.jumpsClosed)
                                  .arg(clockText(m_firstJumpAt));
        if (m_result.truncatedTail)
            m_result.notes << QStringLiteral(
                "The file ends in the middle of a tag; that last piece is left out.");
    }

    // Whether a stream of codec `id` goes in: the container takes it and, when asked, it decodes.
    bool wanted(AVCodecID id)
    {
        if (id == AV_CODEC_ID_NONE)
            return false;
        if (m_options.decodableOnly && !avcodec_find_decoder(id))
            return false;
        // A container that cannot say answers with a negative value, which counts as a refusal
        // here. Codecs still marked experimental are let through.
        return avformat_query_codec(m_context->oformat, id, FF_COMPLIANCE_EXPERIMENTAL) == 1;
    }

    bool addVideo()
    {
        const FlvStreams::Video& video = m_streams.video;
        if (!video.present)
            return true;
        const AVCodecID id = videoCodecId(video.codec);
        if (!wanted(id)) {
            m_result.videoLeftOut = flvVideoCodecName(video.codec);
            return true;
        }
        if (!video.fault.isEmpty())
            return leaveOutDamaged(flvVideoCodecName(video.codec), QStringLiteral("video"), video.fault);
        Parameters parameters;
        if (!parameters)
            return false;
        parameters->codec_type = AVMEDIA_TYPE_VIDEO;
        parameters->codec_id = id;
        parameters->width = video.details.width;
        parameters->height = video.details.height;
        if (video.details.profile >= 0)
            parameters->profile = video.details.profile;
        if (video.details.level >= 0)
            parameters->level = video.details.level;
        // AVC, HEVC and AV1 decoders take the FLV's configuration record as it is; VP8 and VP9
        // need none, and Matroska wants something else under that name for them.
        if (id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC || id == AV_CODEC_ID_AV1) {
            if (!setFlvExtradata(parameters, video.configuration))
                return false;
        }
        if (m_isoMedia && id == AV_CODEC_ID_HEVC)
            parameters->codec_tag =
                m_configurationChanges ? MKTAG('h', 'e', 'v', '1') : MKTAG('h', 'v', 'c', '1');
        if (m_isoMedia && id == AV_CODEC_ID_H264)
            parameters->codec_tag =
                m_configurationChanges ? MKTAG('a', 'v', 'c', '3') : MKTAG('a', 'v', 'c', '1');
        if (id == AV_CODEC_ID_VP9)
            parameters->format = vp9PixelFormat(video.configuration);
        // VP6 frames start with a byte of picture adjustment that its decoder takes as extradata.
        if (flvIsVp6(video.codec) && !setFlvExtradata(parameters, firstVp6Adjustment()))
            return false;
        if (const QString refused = decoderRefusal(parameters); !refused.isEmpty())
            return leaveOutDamaged(flvVideoCodecName(video.codec), QStringLiteral("video"), refused);
        if (!muxerTakes(parameters)) {
            m_result.videoLeftOut = flvVideoCodecName(video.codec);
            return true;
        }
        AVStream* stream = avformat_new_stream(m_context, nullptr);
        if (!stream || avcodec_parameters_copy(stream->codecpar, parameters) < 0)
            return false;
        if (video.details.frameRate > 0)
            stream->avg_frame_rate = av_d2q(video.details.frameRate, 100000);
        stream->time_base = AVRational{1, 1000};
        m_videoIndex = stream->index;
        m_nalLengthSize = video.details.nalLengthSize;
        m_videoConfiguration = video.configuration;
        m_result.video = flvVideoCodecName(video.codec);
        return true;
    }

    bool addAudio()
    {
        const FlvStreams::Audio& audio = m_streams.audio;
        if (!audio.present)
            return true;
        const AVCodecID id = audioCodecId(audio.codec, audio.flags);
        if (!wanted(id)) {
            m_result.audioLeftOut = flvAudioCodecName(audio.codec);
            return true;
        }
        if (!audio.fault.isEmpty())
            return leaveOutDamaged(flvAudioCodecName(audio.codec), QStringLiteral("sound"), audio.fault);
        Parameters parameters;
        if (!parameters)
            return false;
        parameters->codec_type = AVMEDIA_TYPE_AUDIO;
        parameters->codec_id = id;
        int rate = audio.details.sampleRate;
        if (audio.codec == FlvSoundNellymoser16k)
            rate = 16000;
        else if (audio.codec == FlvSoundNellymoser8k || audio.codec == FlvSoundMp3_8k)
            rate = 8000;
        parameters->sample_rate = rate;
        av_channel_layout_default(&parameters->ch_layout, std::max(audio.details.channels, 1));
        if (id == AV_CODEC_ID_PCM_S16LE || id == AV_CODEC_ID_PCM_U8) {
            parameters->bits_per_coded_sample = id == AV_CODEC_ID_PCM_U8 ? 8 : 16;
            parameters->block_align =
                parameters->bits_per_coded_sample / 8 * std::max(audio.details.channels, 1);
        }
        QByteArray extradata = audio.configuration;
        // Decoders and muxers take FLAC's STREAMINFO bare, without "fLaC" and its block header.
        if (id == AV_CODEC_ID_FLAC && extradata.startsWith("fLaC") && extradata.size() >= 8)
            extradata = extradata.mid(8, 34);
        if (!setFlvExtradata(parameters, extradata))
            return false;
        // Samples per block where the codec fixes them: the muxers' durations and the placing of
        // the blocks on the sample clock come from it.
        if (id == AV_CODEC_ID_AAC)
            parameters->frame_size = 1024;
        else if (id == AV_CODEC_ID_MP3)
            parameters->frame_size = rate >= 32000 ? 1152 : 576;
        else if (id == AV_CODEC_ID_AC3)
            parameters->frame_size = 1536;
        // This libavformat still calls FLAC in MP4 experimental, though the mapping is settled and
        // players read it.
        if (m_isoMedia && id == AV_CODEC_ID_FLAC)
            m_context->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
        if (const QString refused = decoderRefusal(parameters); !refused.isEmpty())
            return leaveOutDamaged(flvAudioCodecName(audio.codec), QStringLiteral("sound"), refused);
        if (!muxerTakes(parameters)) {
            m_result.audioLeftOut = flvAudioCodecName(audio.codec);
            return true;
        }
        AVStream* stream = avformat_new_stream(m_context, nullptr);
        if (!stream || avcodec_parameters_copy(stream->codecpar, parameters) < 0)
            return false;
        stream->time_base = AVRational{1, 1000};
        m_audioIndex = stream->index;
        m_result.audio = flvAudioCodecName(audio.codec);
        return true;
    }

    // A stream whose decoder configuration cannot be valid stays out of the copy, with the reason:
    // its track would make the whole file unreadable to players, the other stream with it.
    bool leaveOutDamaged(const QString& codec, const QString& what, const QString& reason)
    {
        m_faultNotes << QStringLiteral(
                            "The %1 %2 has a damaged decoder configuration (%3); the copy leaves it "
                            "out.")
                            .arg(codec, what, reason);
        return true;
    }

    // Whether the muxer starts a file with a stream of these parameters: some codecs pass
    // avformat_query_codec() and are still refused when the header is written (Nellymoser in
    // Matroska has no codec id there), which is found out here on a header in memory. MP4's list
    // of codecs is exact, and its muxer would not write to memory without fragments.
    bool muxerTakes(const AVCodecParameters* parameters)
    {
        if (m_isoMedia)
            return true;
        // A throw-away context of the same format holds this one stream, so the real output is not
        // touched by a refusal.
        AVFormatContext* trial = nullptr;
        if (avformat_alloc_output_context2(&trial, m_context->oformat, nullptr, nullptr) < 0 || !trial)
            return false;
        trial->strict_std_compliance = m_context->strict_std_compliance;
        AVStream* stream = avformat_new_stream(trial, nullptr);
        bool ok = stream && avcodec_parameters_copy(stream->codecpar, parameters) >= 0 &&
                  avio_open_dyn_buf(&trial->pb) >= 0;
        if (ok) {
            stream->time_base = AVRational{1, 1000};
            ok = avformat_write_header(trial, nullptr) >= 0;
            uint8_t* bytes = nullptr;
            // The memory buffer has to be collected and freed even when the header was refused.
            // Closing it ends the I/O context, so the pointer is cleared before the trial itself
            // is freed.
            avio_close_dyn_buf(trial->pb, &bytes);
            av_free(bytes);
            trial->pb = nullptr;
        }
        avformat_free_context(trial);
        return ok;
    }
    bool cancelRequested()
    {
        // Once seen, the request sticks in m_cancelled, which run() uses to tell a cancelled copy
        // from a failed one.
        if (m_options.cancel && m_options.cancel->load())
            m_cancelled = true;
        return m_cancelled;
    }

    bool copyPackets()
    {
        FlvTimestampUnwrapper unwrap[2];
        FlvRetimer retimer;
        m_strictDts = !(m_context->oformat->flags & AVFMT_TS_NONSTRICT);
        if (m_options.startAtZero) {
            m_base = firstPresentation();
            m_result.startOffsetMs = m_base;
        }
        const qint64 size = m_file.size();
        // The scanner's walk: damaged stretches are passed over as the check and the repair pass them.
        FlvTagReader tags(m_file, m_streams.dataOffset + FlvPreviousTagSizeSize, PeekSize);
        tags.setCancel(m_options.cancel);
        qint64 lastShift = 0;
        bool shiftKnown = false;
        qint64 damaged = 0;
        for (qint64 count = 1;; ++count) {
            if (count % CancelCheckTags == 0) {
                if (cancelRequested())
                    return false;
                if (m_options.progress)
                    m_options.progress(tags.position(), size);
            }
            const FlvReadEvent event = tags.next();
            if (event.kind == FlvReadEvent::Kind::Cancelled) {
                m_cancelled = true;
                return false;
            }
            if (event.kind == FlvReadEvent::Kind::Damaged) {
                damaged += event.to - event.offset;
                if (event.last)
                    break;
                continue;
            }
            if (event.kind == FlvReadEvent::Kind::TruncatedHeader ||
                event.kind == FlvReadEvent::Kind::TruncatedBody)
                m_result.truncatedTail = true; // a tag cut short at the end
            if (!event.isTag())
                break;
            const FlvTagHeader& tag = event.header;
            const qint64 bodyAt = event.bodyOffset();
            const uchar* body = event.body;
            const qsizetype peek = event.bodyBytes;
            const int stream = tag.type == FlvVideoTag ? 0 : tag.type == FlvAudioTag ? 1 : -1;
            if (stream < 0 || tag.encrypted() || tag.bodySize == 0)
                continue;
            const qint64 unwrapped = unwrap[stream].unwrap(tag.timestamp);
            qint64 timestamp = retimer.fix(unwrapped, stream);
            // The retimer moves the clock by whole jumps; each such move is one jump closed up.
            const qint64 shift = unwrapped - timestamp;
            if (shiftKnown && std::abs(shift - lastShift) > FlvTimestampJumpMs) {
                if (m_result.jumpsClosed++ == 0)
                    m_firstJumpAt = timestamp - m_base;
            }
            lastShift = shift;
            shiftKnown = true;
            qint64 dataOffset = 0;
            qint64 dataSize = 0;
            qint64 composition = 0;
            bool key = true;
            if (stream == 0) {
                const auto info = parseFlvVideoTag(body, peek, tag.bodySize);
                if (m_videoIndex < 0 || !info || info->codec != m_streams.video.codec ||
                    info->trackId != m_streams.video.trackId) {
                    continue;
                }
                if (info->packet == FlvVideoInfo::Packet::SequenceStart) {
                    newVideoConfiguration(*info, bodyAt, timestamp - m_base);
                    continue;
                }
                if (info->packet != FlvVideoInfo::Packet::Frames) {
                    continue;
                }
                dataOffset = info->dataOffset;
                dataSize = info->dataSize;
                if (flvIsVp6(info->codec)) {
                    ++dataOffset;
                    --dataSize;
                }
                composition = info->compositionTime;
                key = info->isKeyframe();
            } else {
                const auto info = parseFlvAudioTag(body, peek, tag.bodySize);
                if (m_audioIndex < 0 || !info || info->codec != m_streams.audio.codec ||
                    info->trackId != m_streams.audio.trackId ||
                    info->packet != FlvAudioInfo::Packet::Frames) {
                    continue;
                }
                dataOffset = info->dataOffset;
                dataSize = info->dataSize;
            }
            if (dataSize <= 0) {
                continue;
            }
            timestamp -= m_base;
            if (!writePacket(stream, bodyAt + dataOffset, dataSize, timestamp,
                             std::max(timestamp, timestamp + composition), key))
                return false;
        }
        if (damaged > 0)
            m_result.notes << QStringLiteral("Damaged data left out (bytes: %1).").arg(damaged);
        // A source cut short or rewritten meanwhile would give a copy of part of it, or of two files.
        if (m_file.changedSinceOpen(m_in)) {
            m_error = QStringLiteral("The file changed while it was copied; nothing was saved.");
            return false;
        }
        m_result.duration = double(m_end) / 1000.0;
        if (m_options.progress)
            m_options.progress(size, size);
        return true;
    }

    // A later decoder configuration: when it differs, its parameter sets go in front of the next
    // frame, where a decoder that keeps the first configuration finds them.
    void newVideoConfiguration(const FlvVideoInfo& info, qint64 bodyAt, qint64 at)
    {
        const bool hevc = info.codec == FlvCodecHevcLegacy || info.codec == FlvFourCC::Hevc;
        const bool avc = info.codec == FlvCodecAvc || info.codec == FlvFourCC::Avc;
        if ((!hevc && !avc) || info.dataSize <= 0 || info.dataSize > (1 << 20) || m_nalLengthSize == 0)
            return;
        QByteArray record(qsizetype(info.dataSize), Qt::Uninitialized);
        if (!m_file.read(bodyAt + info.dataOffset, record.size(), reinterpret_cast<uchar*>(record.data())))
            return;
        if (record == m_videoConfiguration)
            return;
        const QString before = recordSize(m_videoConfiguration, hevc);
        const QString after = recordSize(record, hevc);
        if (!before.isEmpty() && !after.isEmpty() && before != after) {
            constexpr int MaxSizeNotes = 5;
            if (++m_result.sizeChanges <= MaxSizeNotes)
                m_result.notes
                    << QStringLiteral("The picture size changes from %1 to %2 at %3; %4")
                           .arg(before, after, clockText(at),
                                m_isoMedia ? QStringLiteral("the MP4 carries the new parameter sets "
                                                            "in the stream (%1 sample entry), which "
                                                            "players follow.")
                                                 .arg(hevc ? QStringLiteral("hev1") : QStringLiteral("avc3"))
                                           : QStringLiteral("the new parameter sets travel in the stream."));
        }
        m_videoConfiguration = record;
        m_pendingParameterSets = parameterSetsAsNalUnits(reinterpret_cast<const uchar*>(record.constData()),
                                                         record.size(), hevc, m_nalLengthSize);
    }

    bool writePacket(int stream, qint64 offset, qint64 size, qint64 dts, qint64 pts, bool key)
    {
        const QByteArray prefix = stream == 0 ? std::exchange(m_pendingParameterSets, {}) : QByteArray();
        const qint64 total = prefix.size() + size;
        if (total > INT_MAX / 2) {
            m_error = QStringLiteral("A packet is too large.");
            return false;
        }
        int error = av_new_packet(m_packet, int(total));
        if (error < 0) {
            m_error = QStringLiteral("Out of memory.");
            return false;
        }
        std::memcpy(m_packet->data, prefix.constData(), size_t(prefix.size()));
        if (!m_file.read(offset, qsizetype(size), m_packet->data + prefix.size())) {
            av_packet_unref(m_packet);
            m_error = QStringLiteral("Reading the file failed.");
            return false;
        }
        AVStream* target = m_context->streams[stream == 0 ? m_videoIndex : m_audioIndex];
        m_packet->stream_index = target->index;
        const int rate = target->codecpar->sample_rate;
        if (stream == 1 && rate > 0) {
            // FLV's milliseconds are coarser than a block of samples: the blocks are placed where
            // their samples fall, as long as that stays near the millisecond the file says.
            const int samples = av_get_audio_frame_duration2(target->codecpar, int(size));
            m_packet->dts = av_rescale_delta(AVRational{1, 1000}, dts, AVRational{1, rate}, samples,
                                             &m_audioRescaleLast, target->time_base);
            m_packet->pts = m_packet->dts;
        } else {
            m_packet->dts = av_rescale_q(dts, AVRational{1, 1000}, target->time_base);
            m_packet->pts = av_rescale_q(pts, AVRational{1, 1000}, target->time_base);
        }
        // Muxers that need rising decode times get them, however the file's timestamps went.
        qint64& last = m_lastDts[stream];
        if (m_strictDts && last != AV_NOPTS_VALUE && m_packet->dts <= last) {
            m_packet->dts = last + 1;
            m_packet->pts = std::max(m_packet->pts, m_packet->dts);
        }
        last = m_packet->dts;
        m_end = std::max(m_end, pts);
        if (key)
            m_packet->flags |= AV_PKT_FLAG_KEY;
        error = av_interleaved_write_frame(m_context, m_packet);
        if (error < 0) {
            // The file the user asked for, not the part it is written through.
            m_error = writeFailure(error);
            return false;
        }
        ++m_result.packets;
        return true;
    }

    const FlvRemuxOptions& m_options;
    QString m_in;
    FlvFileReader m_file;
    QString m_out;
    QString m_format;
    bool m_isoMedia = false;
    bool m_configurationChanges = false;
    qint64 m_base = 0;
    bool m_strictDts = false;
    qint64 m_lastDts[2] = {AV_NOPTS_VALUE, AV_NOPTS_VALUE};
    int64_t m_audioRescaleLast = AV_NOPTS_VALUE;
    qint64 m_firstJumpAt = 0;
    qint64 m_end = 0;
    PartFile m_part; // removed with the remuxer unless it became the copy
    QString m_temporary;
    FlvStreams m_streams;
    FlvRemuxResult m_result;
    AVFormatContext* m_context = nullptr;
    AVPacket* m_packet = nullptr;
    int m_videoIndex = -1;
    int m_audioIndex = -1;
    int m_nalLengthSize = 0;
    QByteArray m_videoConfiguration;
    QByteArray m_pendingParameterSets;
    QString m_error;
    QStringList m_faultNotes;
    bool m_cancelled = false;
    bool m_committed = false;
};

} // namespace

bool flvIsAvc(quint32 codec)
{
    return codec == FlvCodecAvc || codec == FlvFourCC::Avc;
}

bool flvIsHevc(quint32 codec)
{
    return codec == FlvCodecHevcLegacy || codec == FlvFourCC::Hevc;
}

bool flvIsVp6(quint32 codec)
{
    return codec == FlvCodecVp6 || codec == FlvCodecVp6Alpha;
}

bool setFlvExtradata(AVCodecParameters* parameters, const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return true;
    parameters->extradata =
        static_cast<uint8_t*>(av_mallocz(size_t(bytes.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!parameters->extradata)
        return false;
    std::memcpy(parameters->extradata, bytes.constData(), size_t(bytes.size()));
    parameters->extradata_size = int(bytes.size());
    return true;
}

AVCodecID flvVideoAvCodecId(quint32 codec)
{
    return videoCodecId(codec);
}

AVCodecID flvAudioAvCodecId(quint32 codec, int flags)
{
    return audioCodecId(codec, flags);
}

AVPixelFormat flvVp9PixelFormat(const QByteArray& record)
{
    return vp9PixelFormat(record);
}

FlvRemuxResult remuxFlv(const QString& inPath, const QString& outPath, const FlvRemuxOptions& options)
{
    // The result is copied out before the Remuxer is destroyed, and the destructor then closes and
    // cleans up whatever run() left open.
    return Remuxer(inPath, outPath, options).run();
}

bool flvVideoDecodable(quint32 codec)
{
    const AVCodecID id = videoCodecId(codec);
    return id != AV_CODEC_ID_NONE && avcodec_find_decoder(id);
}

bool flvAudioDecodable(quint32 codec)
{
    // The sound flags are not known here, so 16-bit samples are assumed; this affects the PCM
    // codecs alone.
    const AVCodecID id = audioCodecId(codec, 2);
    return id != AV_CODEC_ID_NONE && avcodec_find_decoder(id);
}

} // namespace tavimo
