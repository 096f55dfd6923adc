#include "SeekPreviewer.h"

#include "FlvTransmux.h"

#include <clocale>
#include <cmath>
#include <cstring>
#include <mpv/client.h>

namespace tavimo {

namespace {

// How long the decoder waits for libmpv before it gives a picture up.
constexpr double EventWaitSeconds = 5;

// The decoder's own libmpv instance: paused, no sound, no window, keyframe seeks only, and
// pictures scaled down by a video filter before the screenshot copies them.
class PreviewDecoder
{
public:
    explicit PreviewDecoder(int width)
    {
        m_mpv = mpv_create();
        if (!m_mpv)
            return;
        const QByteArray scale = "scale=w=" + QByteArray::number(width) + ":h=-2";
        const std::pair<const char*, const char*> options[] = {
            {"vo", "null"},
            {"ao", "null"},
            {"audio", "no"},
            {"sid", "no"},
            {"pause", "yes"},
            {"hr-seek", "no"},
            {"idle", "yes"},
            {"keep-open", "always"},
            {"terminal", "no"},
            {"input-default-bindings", "no"},
            {"osc", "no"},
            {"ytdl", "no"},
            {"load-scripts", "no"},
            {"config", "no"},
            {"vf", scale.constData()},
            // A web address is read only as far as a seek needs: no cache filled in advance, and
            // no read-ahead beyond the packet the picture comes from.
            {"cache", "no"},
            {"demuxer-readahead-secs", "0"},
            {"demuxer-max-bytes", "1MiB"},
            {"demuxer-max-back-bytes", "0"},
            // A thread or two: the preview must not take the processor from playback.
            {"vd-lavc-threads", "2"},
        };
        for (const auto& [name, value] : options)
            mpv_set_option_string(m_mpv, name, value);
        if (mpv_initialize(m_mpv) < 0) {
            mpv_terminate_destroy(m_mpv);
            m_mpv = nullptr;
        }
    }
    ~PreviewDecoder()
    {
        if (m_mpv)
            mpv_terminate_destroy(m_mpv);
    }

    // The picture at the keyframe at or before `seconds` of `source`; null on failure.
    QImage picture(const QString& source, double seconds)
    {
        if (!m_mpv)
            return {};
        if (source != m_loaded) {
            m_loaded.clear();
            const QByteArray path = source.toUtf8();
            const char* load[] = {"loadfile", path.constData(), nullptr};
            if (mpv_command(m_mpv, load) < 0 || !waitForRestart())
                return {};
            m_loaded = source;
        }
        const QByteArray time = QByteArray::number(seconds, 'f', 3);
        const char* seek[] = {"seek", time.constData(), "absolute+keyframes", nullptr};
        if (mpv_command(m_mpv, seek) < 0 || !waitForRestart())
            return {};
        mpv_node shot;
        const char* screenshot[] = {"screenshot-raw", "video", nullptr};
        if (mpv_command_ret(m_mpv, screenshot, &shot) < 0)
            return {};
        QImage image = toImage(shot);
        mpv_free_node_contents(&shot);
        return image;
    }

private:
    // The seek (or the load) is done once playback restarts; an end or failure ends the wait.
    bool waitForRestart()
    {
        for (;;) {
            const mpv_event* event = mpv_wait_event(m_mpv, EventWaitSeconds);
            switch (event->event_id) {
            case MPV_EVENT_PLAYBACK_RESTART:
                return true;
            case MPV_EVENT_NONE:
            case MPV_EVENT_SHUTDOWN:
                return false;
            case MPV_EVENT_END_FILE:
                if (static_cast<const mpv_event_end_file*>(event->data)->reason ==
                    MPV_END_FILE_REASON_ERROR) {
                    m_loaded.clear();
                    return false;
                }
                break;
            default:
                break;
            }
        }
    }

    // screenshot-raw's map: w, h, stride, format ("bgr0", which is RGB32 in memory) and data.
    static QImage toImage(const mpv_node& shot)
    {
        if (shot.format != MPV_FORMAT_NODE_MAP)
            return {};
        qint64 w = 0, h = 0, stride = 0;
        const char* format = "";
        const mpv_byte_array* data = nullptr;
        for (int i = 0; i < shot.u.list->num; ++i) {
            const char* key = shot.u.list->keys[i];
            const mpv_node& value = shot.u.list->values[i];
            if (!std::strcmp(key, "w") && value.format == MPV_FORMAT_INT64)
                w = value.u.int64;
            else if (!std::strcmp(key, "h") && value.format == MPV_FORMAT_INT64)
                h = value.u.int64;
            else if (!std::strcmp(key, "stride") && value.format == MPV_FORMAT_INT64)
                stride = value.u.int64;
            else if (!std::strcmp(key, "format") && value.format == MPV_FORMAT_STRING)
                format = value.u.string;
            else if (!std::strcmp(key, "data") && value.format == MPV_FORMAT_BYTE_ARRAY)
                data = value.u.ba;
        }
        if (std::strcmp(format, "bgr0") != 0 || !data || w <= 0 || h <= 0 || stride < w * 4 ||
            qint64(data->size) < stride * h)
            return {};
        return QImage(static_cast<const uchar*>(data->data), int(w), int(h), int(stride),
                      QImage::Format_RGB32)
            .copy();
    }

    mpv_handle* m_mpv = nullptr;
    QString m_loaded;
};

int secondOf(double seconds)
{
    return std::isfinite(seconds) && seconds > 0 ? int(std::min(seconds, 1e9)) : 0;
}

} // namespace

SeekPreviewer::SeekPreviewer(int width, QObject* parent) : QObject(parent), m_width(width)
{
    // libmpv refuses to start unless numbers are read with ".".
    std::setlocale(LC_NUMERIC, "C");
}

SeekPreviewer::~SeekPreviewer()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
        m_pending.reset();
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void SeekPreviewer::setSource(const QString& source)
{
    if (source == m_source)
        return;
    m_source = source;
    m_web = FlvMetadataSource::isWebAddress(source) ? Web::Unknown : Web::No;
    m_waiting = -1;
    if (m_probe)
        m_probe->cancel();
    ++m_generation;
    m_cache.clear();
    std::lock_guard lock(m_mutex);
    m_pending.reset();
}

void SeekPreviewer::setWebMedium(const QString& source, const WebMedium& medium)
{
    if (source != m_source || m_web == Web::No)
        return;
    if (m_probe)
        m_probe->cancel();
    m_web = medium.seekable() ? Web::Seekable : Web::Refused;
    if (const int waiting = std::exchange(m_waiting, -1); waiting >= 0) {
        if (m_web == Web::Seekable)
            submit(waiting);
        else
            emit pictureFailed(waiting);
    }
}

void SeekPreviewer::request(double seconds)
{
    const int second = secondOf(seconds);
    if (m_source.isEmpty())
        return;
    const QImage picture = cached(second);
    if (!picture.isNull()) {
        emit pictureReady(second, picture);
        return;
    }
    switch (m_web) {
    case Web::No:
    case Web::Seekable:
        submit(second);
        return;
    case Web::Refused:
        emit pictureFailed(second);
        return;
    case Web::Unknown:
        if (!m_probe) {
            m_probe = new FlvMetadataSource(this);
            connect(m_probe, &FlvMetadataSource::webMediumKnown, this,
                    [this](const WebMedium& medium) { setWebMedium(m_source, medium); });
        }
        m_web = Web::Probing;
        m_probe->start(m_source);
        [[fallthrough]];
    case Web::Probing:
        if (m_waiting >= 0)
            ++m_dropped;
        m_waiting = second;
        return;
    }
}

void SeekPreviewer::submit(int second)
{
    // An Enhanced FLV is read from the copy its playback remuxed, as libmpv cannot read it.
    const QString playable = FlvTransmux::playableNow(m_source);
    {
        std::lock_guard lock(m_mutex);
        if (m_pending)
            ++m_dropped;
        m_pending = Job{m_generation, playable, second};
    }
    // The decoding thread comes with the first request: a window whose seek bar is never hovered
    // has none.
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
    m_wake.notify_one();
}

QImage SeekPreviewer::cached(double seconds) const
{
    const int second = secondOf(seconds);
    for (const Cached& entry : m_cache) {
        if (entry.second == second)
            return entry.picture;
    }
    return {};
}

void SeekPreviewer::delivered(quint64 generation, int second, const QImage& picture)
{
    if (generation != m_generation)
        return; // made for a source that is no longer previewed
    ++m_decoded;
    if (picture.isNull()) {
        emit pictureFailed(second);
        return;
    }
    m_cache.remove_if([second](const Cached& entry) { return entry.second == second; });
    m_cache.push_front({second, picture});
    while (int(m_cache.size()) > CacheSize)
        m_cache.pop_back();
    emit pictureReady(second, picture);
}

void SeekPreviewer::run()
{
    // Created on first use: a previewer that is never asked costs no decoder.
    std::unique_ptr<PreviewDecoder> decoder;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_quit || m_pending; });
            if (m_quit)
                return;
            job = *std::exchange(m_pending, std::nullopt);
        }
        if (!decoder)
            decoder = std::make_unique<PreviewDecoder>(m_width);
        const QImage picture = decoder->picture(job.source, job.second);
        // Back on the owner's thread; dropped with this object if it is gone by then.
        QMetaObject::invokeMethod(
            this, [this, job, picture] { delivered(job.generation, job.second, picture); },
            Qt::QueuedConnection);
    }
}

} // namespace tavimo
