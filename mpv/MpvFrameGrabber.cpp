#include "MpvFrameGrabber.h"

#include "MpvStreamProtocol.h"

#include <clocale>
#include <cstring>
#include <mpv/client.h>
#include <string>

namespace tavimo {

namespace {

// How long a grab waits for libmpv before it gives a picture up.
constexpr double EventWaitSeconds = 5;

// screenshot-raw's map: w, h, stride, format ("bgr0", which is RGB32 in memory) and data.
QImage toImage(const mpv_node& shot)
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
    // Guards the read below: a 320x180 picture needs a stride of at least 1280 and, at that
    // stride, 230400 bytes.
    if (std::strcmp(format, "bgr0") != 0 || !data || w <= 0 || h <= 0 || stride < w * 4 ||
        qint64(data->size) < stride * h)
        return {};
    // This QImage only borrows libmpv's buffer; copy() gives the result its own pixels, so the
    // caller may free the node.
    return QImage(static_cast<const uchar*>(data->data), int(w), int(h), int(stride), QImage::Format_RGB32)
        .copy();
}

// Whether `source` is an address of one of MpvStreamProtocols.
bool isProgramStream(const QString& source)
{
    for (const char* protocol : MpvStreamProtocols) {
        if (source.startsWith(QLatin1String(protocol) + QLatin1String("://")))
            return true;
    }
    return false;
}

} // namespace

MpvFrameGrabber::MpvFrameGrabber(int width)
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
        // A web address is read only as far as a seek needs: no cache filled in advance, and no
        // read-ahead beyond the packet the picture comes from.
        {"cache", "no"},
        {"demuxer-readahead-secs", "0"},
        {"demuxer-max-bytes", "1MiB"},
        {"demuxer-max-back-bytes", "0"},
        // A thread or two: pictures must not take the processor from playback.
        {"vd-lavc-threads", "2"},
    };
    for (const auto& [name, value] : options)
        mpv_set_option_string(m_mpv, name, value);
    if (mpv_initialize(m_mpv) < 0) {
        mpv_terminate_destroy(m_mpv);
        m_mpv = nullptr;
        return;
    }
    registerMpvStreamProtocols(m_mpv);
}

MpvFrameGrabber::~MpvFrameGrabber()
{
    if (m_mpv)
        mpv_terminate_destroy(m_mpv);
}

QImage MpvFrameGrabber::picture(const QString& source, double seconds)
{
    if (!m_mpv)
        return {};
    const QByteArray time = QByteArray::number(seconds, 'f', 3);
    if (isProgramStream(source)) {
        // One of the program's own streams, made to start at the keyframe the picture comes from,
        // on the medium's own timeline: loaded for each picture, no seek in it.
        m_loaded.clear();
        const QByteArray path = source.toUtf8();
        const QByteArray options = "rebase-start-time=no,start=" + time;
        const char* load[] = {"loadfile", path.constData(), "replace", options.constData(), nullptr};
        if (mpv_command(m_mpv, load) < 0 || !waitForRestart())
            return {};
        return screenshot();
    }
    if (source != m_loaded) {
        m_loaded.clear();
        const QByteArray path = source.toUtf8();
        const char* load[] = {"loadfile", path.constData(), nullptr};
        if (mpv_command(m_mpv, load) < 0 || !waitForRestart())
            return {};
        m_loaded = source;
    }
    const char* seek[] = {"seek", time.constData(), "absolute+keyframes", nullptr};
    if (mpv_command(m_mpv, seek) < 0 || !waitForRestart())
        return {};
    return screenshot();
}

QImage MpvFrameGrabber::screenshot()
{
    mpv_node shot;
    const char* screenshot[] = {"screenshot-raw", "video", nullptr};
    if (mpv_command_ret(m_mpv, screenshot, &shot) < 0)
        return {};
    QImage image = toImage(shot);
    mpv_free_node_contents(&shot);
    return image;
}

// The seek (or the load) is done once playback restarts; an end or failure ends the wait.
bool MpvFrameGrabber::waitForRestart()
{
    for (;;) {
        // The limit applies to each wait, not to the whole loop: every other event that arrives
        // starts it anew. MPV_EVENT_NONE means it ran out.
        const mpv_event* event = mpv_wait_event(m_mpv, EventWaitSeconds);
        switch (event->event_id) {
        case MPV_EVENT_PLAYBACK_RESTART:
            return true;
        case MPV_EVENT_NONE:
        case MPV_EVENT_SHUTDOWN:
            return false;
        // Loading a new source also ends the previous one, with a reason other than an error; the
        // loop passes over that and keeps waiting for the new source.
        case MPV_EVENT_END_FILE:
            if (static_cast<const mpv_event_end_file*>(event->data)->reason == MPV_END_FILE_REASON_ERROR) {
                m_loaded.clear();
                return false;
            }
            break;
        default:
            break;
        }
    }
}

bool mpvCoreStarts()
{
    const char* current = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because the next setlocale call may overwrite the string it returned.
    const std::string previous = current ? current : "C";
    std::setlocale(LC_NUMERIC, "C");

    bool started = false;
    if (mpv_handle* player = mpv_create()) {
        started = mpv_set_option_string(player, "vo", "null") >= 0 &&
                  mpv_set_option_string(player, "ao", "null") >= 0 && mpv_initialize(player) >= 0;
        mpv_terminate_destroy(player);
    }

    // The locale belongs to the whole process, so it is put back whether or not the player
    // started.
    std::setlocale(LC_NUMERIC, previous.c_str());
    return started;
}

} // namespace tavimo
