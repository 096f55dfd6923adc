#include "FlvLiveWriter.h"

#include "Amf0.h"
#include "FlvFormat.h"
#include "FlvMetadata.h"
#include "FlvTag.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>

namespace tavimo {

namespace {

// Whether a script body is onMetaData, and which of the two streams it names a codec for.
struct MetadataKinds
{
    bool metadata = false;
    bool audio = false;
    bool video = false;
};

MetadataKinds readMetadataKinds(const QByteArray& body)
{
    MetadataKinds kinds;
    const auto* data = reinterpret_cast<const uchar*>(body.constData());
    qsizetype at = 0;
    if (!isFlvMetadata(readFlvScriptName(data, body.size(), at)))
        return kinds;
    kinds.metadata = true;
    const std::optional<Amf0Value> value = decodeAmf0(data, body.size(), at);
    if (!value || !value->isMap())
        return kinds;
    const auto says = [&](QStringView codec, QStringView has) {
        if (const Amf0Value* flag = value->member(has); flag && flag->type == Amf0Value::Type::Boolean)
            return flag->boolean;
        return value->member(codec) != nullptr;
    };
    kinds.audio = says(u"audiocodecid", u"hasAudio");
    kinds.video = says(u"videocodecid", u"hasVideo");
    return kinds;
}

// The onMetaData a recording begins with: the stream's own (`body`, empty when it sent none) with a
// duration that the writer keeps true as the file grows, written in place. Where the number is in
// the new body; -1 when not found.
struct OwnMetadata
{
    QByteArray body;
    qsizetype duration = -1;
};

OwnMetadata ownMetadata(const QByteArray& body)
{
    Amf0Value value = Amf0Value::ecmaArray();
    QByteArray prefix;
    QByteArray rest;
    const auto* data = reinterpret_cast<const uchar*>(body.constData());
    qsizetype at = 0;
    if (!body.isEmpty() && isFlvMetadata(readFlvScriptName(data, body.size(), at))) {
        const qsizetype valueAt = at;
        if (std::optional<Amf0Value> stated = decodeAmf0(data, body.size(), at); stated && stated->isMap()) {
            value = std::move(*stated);
            prefix = body.first(valueAt);
            rest = body.sliced(at);
        }
    }
    if (prefix.isEmpty())
        encodeAmf0(prefix, Amf0Value::fromString(QStringLiteral("onMetaData")));
    // The stream's file size (0, or what the server had) is no figure of the recording: readers
    // check it to the byte, so it is left to the finish.
    std::erase_if(value.members,
                  [](const auto& member) { return member.first == QLatin1String("filesize"); });
    value.setMember(QStringLiteral("duration"), Amf0Value::fromNumber(0));
    OwnMetadata out;
    out.body = prefix;
    encodeAmf0(out.body, value);
    out.body += rest;
    // A number member is its name's length in two bytes, the name, the number marker, 8 bytes.
    const auto find = [&](QByteArrayView name) {
        QByteArray key(2, '\0');
        key[1] = char(name.size());
        key += name.toByteArray();
        key += '\0';
        const qsizetype found = out.body.indexOf(key, prefix.size());
        return found < 0 ? -1 : found + key.size();
    };
    out.duration = find("duration");
    return out;
}

// A stream's later onMetaData, as the recording carries it: without the duration and file size the
// stream gives as 0, which are the recording's own.
QByteArray recordingMetadata(const QByteArray& body)
{
    const auto* data = reinterpret_cast<const uchar*>(body.constData());
    qsizetype at = 0;
    if (!isFlvMetadata(readFlvScriptName(data, body.size(), at)))
        return body;
    const qsizetype valueAt = at;
    std::optional<Amf0Value> value = decodeAmf0(data, body.size(), at);
    if (!value || !value->isMap())
        return body;
    const auto before = value->members.size();
    std::erase_if(value->members, [](const auto& member) {
        return member.first == QLatin1String("duration") || member.first == QLatin1String("filesize");
    });
    if (value->members.size() == before)
        return body;
    QByteArray out = body.first(valueAt);
    encodeAmf0(out, *value);
    out += body.sliced(at);
    return out;
}

void putDouble(uchar* p, double value)
{
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i)
        p[i] = uchar(bits >> (56 - 8 * i));
}

constexpr int AudioFlag = 0x04;
constexpr int VideoFlag = 0x01;

} // namespace

FlvLiveTagKind flvLiveTagKind(int type, const QByteArray& body)
{
    FlvLiveTagKind kind;
    const auto* data = reinterpret_cast<const uchar*>(body.constData());
    if (type == FlvVideoTag) {
        const std::optional<FlvVideoInfo> info = parseFlvVideoTag(data, body.size(), body.size());
        if (!info)
            return kind;
        kind.track = info->trackId;
        kind.codec = info->codec;
        kind.configuration = info->packet == FlvVideoInfo::Packet::SequenceStart;
        kind.picture = info->hasPicture();
        kind.keyframe = kind.picture && info->isKeyframe();
    } else if (type == FlvAudioTag) {
        const std::optional<FlvAudioInfo> info = parseFlvAudioTag(data, body.size(), body.size());
        if (!info)
            return kind;
        kind.track = info->trackId;
        kind.codec = info->codec;
        kind.multichannel = info->packet == FlvAudioInfo::Packet::MultichannelConfig;
        kind.configuration = info->packet == FlvAudioInfo::Packet::SequenceStart || kind.multichannel;
    }
    return kind;
}

void FlvLiveKeeper::keep(std::vector<Configuration>& list, const FlvLiveTag& tag, const FlvLiveTagKind& kind)
{
    for (Configuration& configuration : list) {
        if (configuration.type == tag.type && configuration.track == kind.track &&
            configuration.multichannel == kind.multichannel) {
            configuration.tag = tag;
            return;
        }
    }
    list.push_back({tag.type, kind.track, kind.multichannel, tag});
}

void FlvLiveKeeper::add(const FlvLiveTag& tag)
{
    if (tag.type == FlvScriptTag) {
        const MetadataKinds kinds = readMetadataKinds(tag.body);
        if (kinds.metadata) {
            m_metadata = tag;
            m_audio = m_audio || kinds.audio;
            m_video = m_video || kinds.video;
            return;
        }
        // Other script data (cue points) belongs to the group it came in.
    } else if (tag.type == FlvVideoTag || tag.type == FlvAudioTag) {
        (tag.type == FlvVideoTag ? m_video : m_audio) = true;
        const FlvLiveTagKind kind = flvLiveTagKind(tag.type, tag.body);
        if (kind.configuration) {
            keep(m_configurations, tag, kind);
            // A configuration that changes within the group is written where it came.
            if (m_keyframeKept)
                m_group.push_back(tag), m_groupBytes += tag.body.size();
            return;
        }
        if (kind.keyframe) {
            m_group.clear();
            m_groupBytes = 0;
            m_atKeyframe = m_configurations;
            m_keyframeKept = true;
        }
    } else {
        return;
    }
    if (!m_keyframeKept)
        return;
    m_group.push_back(tag);
    m_groupBytes += tag.body.size();
    if (m_groupBytes > m_limit) {
        // Too long a group to hold: the next keyframe begins the next one.
        m_group.clear();
        m_groupBytes = 0;
        m_keyframeKept = false;
    }
}

std::vector<FlvLiveTag> FlvLiveKeeper::opening() const
{
    std::vector<FlvLiveTag> tags;
    const qint64 at = m_keyframeKept && !m_group.empty() ? m_group.front().timestamp : -1;
    const auto stamped = [at](FlvLiveTag tag) {
        if (at >= 0)
            tag.timestamp = at;
        return tag;
    };
    if (m_metadata)
        tags.push_back(stamped(*m_metadata));
    for (const Configuration& configuration : m_keyframeKept ? m_atKeyframe : m_configurations)
        tags.push_back(stamped(configuration.tag));
    if (m_keyframeKept)
        tags.insert(tags.end(), m_group.begin(), m_group.end());
    return tags;
}

bool FlvLiveWriter::open(const QString& path, bool audio, bool video, const std::vector<FlvLiveTag>& opening)
{
    close();
    m_size = 0;
    m_failed = false;
    m_error.clear();
    m_started = false;
    m_videoCame = false;
    m_firstWaiting = -1;
    m_picturesWaited = 0;
    m_base = m_shift = m_last = 0;
    m_lastOf[0] = m_lastOf[1] = -1;
    m_stepOf[0] = m_stepOf[1] = 0;
    m_durationAt = -1;
    m_durationWritten = 0;
    m_retimed = m_dropped = 0;
    m_path = QFileInfo(path).absoluteFilePath();
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (m_fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    m_flags = (audio ? AudioFlag : 0) | (video ? VideoFlag : 0);
    m_waitForKeyframe = video;
    const uchar header[FlvHeaderSize + FlvPreviousTagSizeSize] = {
        'F', 'L', 'V', 1, uchar(m_flags), 0, 0, 0, 9, 0, 0, 0, 0};
    errno = 0;
    if (::write(m_fd, header, sizeof header) != qint64(sizeof header)) {
        // Not even a header: no file is left behind.
        const int why = errno ? errno : ENOSPC;
        ::close(m_fd);
        m_fd = -1;
        ::unlink(QFile::encodeName(m_path).constData());
        return fail(QString::fromLocal8Bit(std::strerror(why)));
    }
    m_size = sizeof header;
    // The new name itself must survive a power cut, not only the bytes under it.
    const int folder = ::open(QFile::encodeName(QFileInfo(m_path).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    m_sinceSync.start();
    // The stream's onMetaData first, with figures of the file's own.
    const auto stated = std::find_if(opening.begin(), opening.end(), [](const FlvLiveTag& tag) {
        qsizetype at = 0;
        return tag.type == FlvScriptTag &&
               isFlvMetadata(readFlvScriptName(reinterpret_cast<const uchar*>(tag.body.constData()),
                                               tag.body.size(), at));
    });
    const OwnMetadata metadata = ownMetadata(stated == opening.end() ? QByteArray() : stated->body);
    const qint64 bodyAt = m_size + FlvTagHeaderSize;
    if (!writeTag(FlvScriptTag, 0, metadata.body))
        return false;
    m_durationAt = metadata.duration < 0 ? -1 : bodyAt + metadata.duration;
    for (auto tag = opening.begin(); tag != opening.end(); ++tag)
        if (tag != stated && !write(*tag))
            return false;
    return true;
}

bool FlvLiveWriter::write(const FlvLiveTag& tag)
{
    if (m_fd < 0 || m_failed)
        return false;
    if (tag.body.size() > FlvMaxBodySize)
        return true; // no FLV tag can hold it
    qint64 timestamp = m_last;
    if (tag.type == FlvVideoTag || tag.type == FlvAudioTag) {
        const FlvLiveTagKind kind = flvLiveTagKind(tag.type, tag.body);
        if (tag.type == FlvVideoTag) {
            if (!m_videoCame) {
                m_videoCame = true;
                // Pictures in a stream that had none so far: from a keyframe on, as at the start.
                if ((m_flags & VideoFlag) == 0)
                    m_waitForKeyframe = !kind.keyframe;
            }
            if (m_waitForKeyframe && !kind.configuration) {
                // Nothing decodes before the first keyframe. Pictures none of which reads as one (a
                // codec whose frame types cannot be read here) are taken as they come after a while.
                if (kind.keyframe || (kind.picture && ++m_picturesWaited >= KeyframeGiveUpPictures)) {
                    m_waitForKeyframe = false;
                } else {
                    ++m_dropped;
                    return true;
                }
            }
        } else if (m_waitForKeyframe && !m_started && !kind.configuration) {
            // Sound waits with the pictures for their first keyframe (it would play over no picture),
            // but not for pictures that were announced and do not come.
            if (m_firstWaiting < 0)
                m_firstWaiting = tag.timestamp;
            if (m_videoCame || tag.timestamp - m_firstWaiting < KeyframeWaitMs) {
                ++m_dropped;
                return true;
            }
        }
        if (!m_started && !kind.configuration) {
            m_started = true;
            m_base = tag.timestamp;
        }
        if (m_started) {
            timestamp = tag.timestamp - m_base + m_shift;
            if (timestamp < m_last - BackStepLimitMs) {
                // A timeline that started again: it goes on from where the file is.
                m_shift += m_last - timestamp;
                timestamp = m_last;
                ++m_retimed;
            } else if (timestamp < m_last) {
                timestamp = m_last;
                ++m_retimed;
            }
        }
        const int flag = tag.type == FlvVideoTag ? VideoFlag : AudioFlag;
        if ((m_flags & flag) == 0) {
            // A stream the header did not announce: the one flag byte is set in place.
            m_flags |= flag;
            const uchar flags = uchar(m_flags);
            if (::pwrite(m_fd, &flags, 1, 4) != 1)
                return fail(QString::fromLocal8Bit(std::strerror(errno ? errno : ENOSPC)));
        }
    }
    if (!writeTag(tag.type, timestamp, tag.type == FlvScriptTag ? recordingMetadata(tag.body) : tag.body))
        return false;
    if (tag.type == FlvVideoTag || tag.type == FlvAudioTag) {
        const int stream = tag.type == FlvVideoTag ? 0 : 1;
        if (m_lastOf[stream] >= 0 && timestamp > m_lastOf[stream])
            m_stepOf[stream] = std::min<qint64>(timestamp - m_lastOf[stream], 100);
        m_lastOf[stream] = timestamp;
    }
    m_last = timestamp;
    updateFigures();
    if (m_syncInterval > 0 && m_sinceSync.elapsed() >= m_syncInterval)
        sync();
    return true;
}

bool FlvLiveWriter::writeTag(int type, qint64 timestamp, const QByteArray& body)
{
    const qint64 size = FlvTagHeaderSize + body.size();
    QByteArray bytes(size + FlvPreviousTagSizeSize, Qt::Uninitialized);
    auto* p = reinterpret_cast<uchar*>(bytes.data());
    FlvTagHeader header;
    header.typeByte = type;
    header.type = type;
    header.bodySize = body.size();
    header.timestamp = quint32(std::max<qint64>(timestamp, 0));
    writeFlvTagHeader(p, header);
    std::memcpy(p + FlvTagHeaderSize, body.constData(), size_t(body.size()));
    for (int i = 0; i < 4; ++i)
        p[size + i] = uchar(quint32(size) >> (24 - 8 * i));
    errno = 0;
    const ssize_t written = ::write(m_fd, bytes.constData(), size_t(bytes.size()));
    if (written == bytes.size()) {
        m_size += written;
        return true;
    }
    const int why = errno ? errno : ENOSPC;
    // What part of the tag went out is taken off again: the file ends with a whole tag.
    if (written > 0) {
        ::ftruncate(m_fd, m_size);
        ::lseek(m_fd, m_size, SEEK_SET);
    }
    return fail(QString::fromLocal8Bit(std::strerror(why)));
}

void FlvLiveWriter::updateFigures()
{
    // In place, 8 bytes: the file stays the same length and every tag whole. The duration runs to
    // the end of the last frame of the stream that ends later, as a reader of the file counts it;
    // written again once it has grown by a tenth of a second, well within what readers take as
    // agreeing.
    qint64 end = 0;
    for (int stream = 0; stream < 2; ++stream)
        if (m_lastOf[stream] >= 0)
            end = std::max(end, m_lastOf[stream] + m_stepOf[stream]);
    if (m_durationAt < 0 || std::abs(end - m_durationWritten) < DurationStepMs)
        return;
    uchar number[8];
    putDouble(number, double(end) / 1000.0);
    if (::pwrite(m_fd, number, sizeof number, m_durationAt) == qint64(sizeof number))
        m_durationWritten = end;
}

bool FlvLiveWriter::fail(const QString& why)
{
    m_failed = true;
    m_error = why;
    return false;
}

bool FlvLiveWriter::sync()
{
    m_sinceSync.start();
    return syncDescriptor(m_fd);
}

bool FlvLiveWriter::syncDescriptor(int fd)
{
    return fd >= 0 && ::fdatasync(fd) == 0;
}

bool FlvLiveWriter::close()
{
    if (m_fd < 0)
        return !m_failed;
    const bool synced = ::fdatasync(m_fd) == 0;
    const bool closed = ::close(m_fd) == 0;
    m_fd = -1;
    return synced && closed && !m_failed;
}

} // namespace tavimo
