#include "SeekPreviewer.h"

#include "FlvStreamProtocol.h"
#include "FlvTransmux.h"
#include "MpvFrameGrabber.h"

#include <clocale>
#include <cmath>
#include <cstring>

namespace tavimo {

namespace {

int secondOf(double seconds)
{
    return std::isfinite(seconds) && seconds > 0 ? int(std::min(seconds, 1e9)) : 0;
}

} // namespace

SeekPreviewer::SeekPreviewer(int width, QObject* parent) : QObject(parent), m_width(width)
{
    // libmpv refuses to start unless numbers are read with ".".
    std::setlocale(LC_NUMERIC, "C");
    installFlvStreamProtocol();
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
    // An Enhanced FLV is read through the transmux, as libmpv cannot read it: a stream that
    // starts at the keyframe the picture comes from.
    const QString playable = FlvTransmux::playableNow(m_source, second);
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
    std::unique_ptr<MpvFrameGrabber> decoder;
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
            decoder = std::make_unique<MpvFrameGrabber>(m_width);
        const QImage picture = decoder->picture(job.source, job.second);
        // Back on the owner's thread; dropped with this object if it is gone by then.
        QMetaObject::invokeMethod(
            this, [this, job, picture] { delivered(job.generation, job.second, picture); },
            Qt::QueuedConnection);
    }
}

} // namespace tavimo
