#include "MpvRenderHost.h"

#include "MpvPlayer.h"

#include <mpv/client.h>
#include <mpv/render.h>
#include <QDeadlineTimer>

namespace tavimo {

MpvRenderHost::MpvRenderHost(MpvPlayer& player, QObject* receiver, std::function<void()> onUpdate)
    : m_player(&player), m_receiver(receiver), m_onUpdate(std::move(onUpdate))
{
    if (player.handle())
        m_client = mpv_create_client(player.handle(), "videoview");
}

MpvRenderHost::~MpvRenderHost()
{
    free();
    if (m_client)
        mpv_destroy(m_client);
}

bool MpvRenderHost::create(mpv_render_param* params)
{
    if (!m_client || m_context)
        return m_context != nullptr;
    if (mpv_render_context_create(&m_context, m_client, params) < 0) {
        m_context = nullptr;
        return false;
    }
    mpv_render_context_set_update_callback(
        m_context,
        [](void* data) {
            // libmpv's thread: hand the work to the receiver's thread, once per burst.
            auto* self = static_cast<MpvRenderHost*>(data);
            if (self->m_updateQueued.exchange(true))
                return;
            QMetaObject::invokeMethod(
                self->m_receiver,
                [self] {
                    self->m_updateQueued = false;
                    if (self->m_context && self->m_onUpdate)
                        self->m_onUpdate();
                },
                Qt::QueuedConnection);
        },
        this);
    if (m_player)
        m_player->setRenderReady(true);
    return true;
}

void MpvRenderHost::free()
{
    if (!m_context)
        return;
    if (m_player)
        m_player->setRenderReady(false);
    // No callback runs once this returns; calls already queued die with the receiver or find no context.
    mpv_render_context_set_update_callback(m_context, nullptr, nullptr);
    releaseVideoOutput();
    mpv_render_context_free(m_context);
    m_context = nullptr;
}

void MpvRenderHost::releaseVideoOutput()
{
    // libmpv's video output waits up to 200 ms for each frame it handed over to be drawn, and
    // freeing the context waits for the output to go: a program closing during playback would
    // hang that long. The picture is let go first (libmpv deselects it on freeing anyway) while
    // every frame that still arrives is dropped undrawn; the output then has nothing to wait for.
    if (!m_client)
        return;
    constexpr uint64_t Released = 0x76696577; // this request's own reply
    const char* off = "no";
    if (mpv_set_property_async(m_client, Released, "vid", MPV_FORMAT_STRING, &off) < 0)
        return;
    const QDeadlineTimer deadline(1000);
    for (bool done = false; !done && !deadline.hasExpired();) {
        const mpv_event* event = mpv_wait_event(m_client, 0.002);
        done = event->event_id == MPV_EVENT_SHUTDOWN ||
               (event->event_id == MPV_EVENT_SET_PROPERTY_REPLY && event->reply_userdata == Released);
        if (mpv_render_context_update(m_context) & MPV_RENDER_UPDATE_FRAME)
            takeFrameUndrawn();
    }
}

void MpvRenderHost::takeFrameUndrawn()
{
    if (!m_context)
        return;
    int skip = 1;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_SKIP_RENDERING, &skip},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    mpv_render_context_render(m_context, params);
}

} // namespace tavimo
