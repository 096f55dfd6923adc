#include "FlvGrowingFile.h"

#include "FlvFormat.h"
#include "FlvMetadata.h"
#include "FlvTag.h"

#include <chrono>
#include <cmath>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

namespace tavimo {

namespace {

// A tag body larger than this is taken for damage, not for a tag still being written.
constexpr qint64 LargestBody = 16 * 1024 * 1024;
// How often a source at the end of what is written looks for more, and how often it asks whether the
// recorder is done with the file.
constexpr int PollMs = 100;
constexpr int FinishCheckMs = 1000;
// How many tags at the start of a file are looked through for the decoder configurations.
constexpr int ConfigurationTags = 64;

bool plausible(const FlvTagHeader& header)
{
    return (header.type == FlvAudioTag || header.type == FlvVideoTag || header.type == FlvScriptTag) &&
           header.streamId == 0 && header.bodySize <= LargestBody;
}

// Where the first tag of the open FLV `file` starts; -1 when it is no FLV or its header is not
// written yet.
qint64 firstTagOffset(QFile& file)
{
    if (file.size() < FlvHeaderSize + FlvPreviousTagSizeSize || !file.seek(0))
        return -1;
    const QByteArray head = file.read(FlvHeaderSize);
    const auto header = parseFlvFileHeader(reinterpret_cast<const uchar*>(head.constData()), head.size());
    if (!header)
        return -1;
    return header->dataOffset + FlvPreviousTagSizeSize;
}

// The header of the tag at `pos` when all of that tag is written (its body included), else nullopt.
// `damaged` says that the bytes there are no tag header.
std::optional<FlvTagHeader> wholeTagAt(QFile& file, qint64 pos, bool* damaged)
{
    *damaged = false;
    const qint64 size = file.size();
    if (pos + FlvTagHeaderSize > size || !file.seek(pos))
        return {};
    const QByteArray bytes = file.read(FlvTagHeaderSize);
    if (bytes.size() != FlvTagHeaderSize)
        return {};
    const FlvTagHeader header = parseFlvTagHeader(reinterpret_cast<const uchar*>(bytes.constData()));
    if (!plausible(header)) {
        *damaged = true;
        return {};
    }
    if (pos + header.size() > size)
        return {};
    return header;
}

class GrowingFileSource final : public FlvTagSource
{
public:
    GrowingFileSource(const QString& path, int quietMs) : m_path(path), m_file(path), m_quietMs(quietMs) {}

    bool open(qint64 offset, QString* error)
    {
        m_opened = FlvFileStamp::of(m_path);
        m_openedDuration = flvMetadataDuration(m_path);
        if (!m_file.open(QIODevice::ReadOnly)) {
            *error = m_file.errorString();
            return false;
        }
        const qint64 first = firstTagOffset(m_file);
        if (first < 0) {
            *error = QStringLiteral("Not an FLV file.");
            return false;
        }
        m_pos = offset > 0 ? offset : first;
        if (offset > 0)
            collectConfigurations(first);
        m_lastSize = m_file.size();
        m_sinceGrowth.start();
        m_sinceFinishCheck.start();
        return true;
    }

    std::optional<FlvSourceTag> next() override
    {
        if (!m_first.empty()) {
            FlvSourceTag tag = std::move(m_first.front());
            m_first.pop_front();
            return tag;
        }
        while (!m_cancelled.load()) {
            if (std::optional<FlvSourceTag> tag = readTag())
                return tag;
            if (m_ended)
                return {};
            const qint64 size = m_file.size();
            if (size != m_lastSize) {
                m_lastSize = size;
                m_sinceGrowth.restart();
                continue;
            }
            bool finished = m_sinceGrowth.elapsed() >= m_quietMs;
            if (!finished && m_sinceFinishCheck.elapsed() >= FinishCheckMs) {
                m_sinceFinishCheck.restart();
                finished = flvRecordingFinished(m_path, m_opened, m_openedDuration);
            }
            if (finished) {
                // What the recorder wrote last before it let go.
                m_ended = true;
                continue;
            }
            std::unique_lock lock(m_mutex);
            m_wake.wait_for(lock, std::chrono::milliseconds(PollMs), [this] { return m_cancelled.load(); });
        }
        return {};
    }

    void cancel() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_cancelled = true;
        }
        m_wake.notify_all();
    }

    bool ready() const override
    {
        if (!m_first.empty() || m_ended)
            return true;
        bool damaged = false;
        return wholeTagAt(m_file, m_pos, &damaged).has_value() || damaged;
    }

private:
    // The tag at the read position when all of it is written; steps over bytes that are no tag.
    std::optional<FlvSourceTag> readTag()
    {
        for (;;) {
            bool damaged = false;
            const std::optional<FlvTagHeader> header = wholeTagAt(m_file, m_pos, &damaged);
            if (damaged) {
                // On to the next place a tag header fits.
                ++m_pos;
                continue;
            }
            if (!header)
                return {};
            FlvSourceTag tag;
            tag.type = header->type;
            tag.timestamp = header->timestamp;
            tag.offset = m_pos;
            tag.body = m_file.read(header->bodySize);
            if (tag.body.size() != header->bodySize)
                return {};
            m_pos += header->size() + FlvPreviousTagSizeSize;
            return tag;
        }
    }

    // The decoder configurations among the file's first tags, at the timestamp of the tag at the
    // read position: what a start in the middle needs to decode.
    void collectConfigurations(qint64 first)
    {
        bool damaged = false;
        const std::optional<FlvTagHeader> at = wholeTagAt(m_file, m_pos, &damaged);
        const qint64 startMs = at ? qint64(at->timestamp) : 0;
        qint64 pos = first;
        for (int tags = 0; tags < ConfigurationTags && pos < m_pos; ++tags) {
            const std::optional<FlvTagHeader> header = wholeTagAt(m_file, pos, &damaged);
            if (!header)
                break;
            if (header->type == FlvAudioTag || header->type == FlvVideoTag) {
                const QByteArray body = m_file.read(header->bodySize);
                const std::vector<FlvTrackPacket> packets = flvTrackPackets(header->type, body);
                const int sequenceStart = header->type == FlvVideoTag
                                              ? int(FlvVideoInfo::Packet::SequenceStart)
                                              : int(FlvAudioInfo::Packet::SequenceStart);
                if (!packets.empty() && packets.front().packet == sequenceStart)
                    m_first.push_back(FlvSourceTag{header->type, startMs, body, -1});
            }
            pos += header->size() + FlvPreviousTagSizeSize;
        }
    }

    QString m_path;
    mutable QFile m_file;
    int m_quietMs;
    qint64 m_pos = 0;
    std::deque<FlvSourceTag> m_first;
    FlvFileStamp m_opened;
    double m_openedDuration = 0;
    qint64 m_lastSize = 0;
    QElapsedTimer m_sinceGrowth;
    QElapsedTimer m_sinceFinishCheck;
    bool m_ended = false;
    std::atomic<bool> m_cancelled{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
};

} // namespace

FlvFileStamp FlvFileStamp::of(const QString& path)
{
    FlvFileStamp stamp;
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return stamp;
    stamp.size = qint64(status.st_size);
    stamp.modified = QFileInfo(path).lastModified();
    stamp.inode = quint64(status.st_ino);
    return stamp;
}

bool flvMayBeBeingWritten(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    const qint64 age = info.lastModified().msecsTo(QDateTime::currentDateTime());
    if (age < -FlvFollowRecentMs || age > FlvFollowRecentMs)
        return false;
    // A recorder knows the length only once it is done, and writes it then (ours and ffmpeg's):
    // a file whose onMetaData gives one is finished, however new.
    return flvMetadataDuration(path) <= 0;
}

double flvMetadataDuration(const QString& path)
{
    for (const MetadataItem& item : readFlvMetadataFile(path)) {
        if (item.name == QLatin1String("duration")) {
            bool ok = false;
            const double seconds = item.value.toDouble(&ok);
            return ok && std::isfinite(seconds) && seconds > 0 ? seconds : 0;
        }
    }
    return 0;
}

bool flvRecordingFinished(const QString& path, const FlvFileStamp& opened, double openedDuration)
{
    const FlvFileStamp now = FlvFileStamp::of(path);
    if (!now.exists() || now.inode != opened.inode)
        return true;
    return openedDuration <= 0 && flvMetadataDuration(path) > 0;
}

qint64 FlvGrowingLength::update()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return m_lastMs;
    if (m_offset < 0) {
        m_offset = firstTagOffset(file);
        if (m_offset < 0)
            return m_lastMs;
    }
    for (;;) {
        bool damaged = false;
        const std::optional<FlvTagHeader> header = wholeTagAt(file, m_offset, &damaged);
        if (damaged) {
            ++m_offset;
            continue;
        }
        if (!header)
            return m_lastMs;
        if (header->type == FlvAudioTag || header->type == FlvVideoTag)
            m_lastMs = std::max<qint64>(m_lastMs, header->timestamp);
        m_offset += header->size() + FlvPreviousTagSizeSize;
    }
}

std::unique_ptr<FlvTagSource> openGrowingFlvFileTagSource(const QString& path, qint64 offset, int quietMs,
                                                          QString* error)
{
    auto source = std::make_unique<GrowingFileSource>(path, quietMs);
    QString reason;
    if (!source->open(offset, &reason)) {
        if (error)
            *error = reason;
        return nullptr;
    }
    return source;
}

} // namespace tavimo
