/*
 * Ties a libmpv render context to a Qt receiver. The constructor makes a client handle, create()
 * opens the context on it, and libmpv's update callback becomes a queued call of m_onUpdate on the
 * receiver's thread. free() takes the context down again, and the player is told of both through
 * setRenderReady().
 */
#include "MpvRenderHost.h"

#include "MpvPlayer.h"

#include <mpv/client.h>
#include <mpv/render.h>

namespace tavimo {

MpvRenderHost::MpvRenderHost(MpvPlayer& player, QObject* receiver, std::function<void()> onUpdate)
    : m_player(&player), m_receiver(receiver), m_onUpdate(std::move(onUpdate))
{
    if (player.handle())
        m_client = mpv_create_client(player.handle(), "videoview");
}

MpvRenderHost::~MpvRenderHost()
{
    // The context was created on m_client, so it goes before that handle does.
    free();
    if (m_client)
        mpv_destroy(m_client);
}

bool MpvRenderHost::create(mpv_render_param* params)
{
    // A second call with a live context keeps it and returns true; without a client handle the
    // answer is false.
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
                    // Cleared before m_onUpdate runs, so an update reported during that call
                    // queues another one instead of being lost.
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
    mpv_render_context_free(m_context);
    m_context = nullptr;
}

void MpvRenderHost::setPlayerProperty(const char* name, const QVariant& value) const
{
    if (m_player)
        m_player->setProperty(name, value);
}

} // namespace tavimo
