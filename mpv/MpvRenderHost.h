#pragma once

#include "MpvPlayer.h"

#include <atomic>
#include <functional>
#include <QPointer>
#include <QVariant>

struct mpv_handle;
struct mpv_render_context;
struct mpv_render_param;

namespace tavimo {

// A view's render context on a player's core. It holds its own client of the core, so the core
// lives until the context is freed, whichever of the player and the view is destroyed first.
// `onUpdate` runs on the thread of `receiver` whenever libmpv asks for a redraw. User-interface
// thread only.
class MpvRenderHost final
{
public:
    MpvRenderHost(MpvPlayer& player, QObject* receiver, std::function<void()> onUpdate);
    ~MpvRenderHost();
    Q_DISABLE_COPY_MOVE(MpvRenderHost)

    // Creates the render context; tells the player it may load files. False on failure.
    bool create(mpv_render_param* params);
    // Frees the render context (an OpenGL one needs its GL context current).
    void free();
    mpv_render_context* context() const { return m_context; }
    // Lets libmpv's output go on without drawing the frame it waits on; libmpv draws that frame
    // again when asked later. An OpenGL context needs its GL context current.
    void takeFrameUndrawn();
    // Null once the player is gone.
    MpvPlayer* player() const { return m_player.data(); }

private:
    void releaseVideoOutput();

    QPointer<MpvPlayer> m_player;
    QObject* m_receiver = nullptr; // owns this host
    std::function<void()> m_onUpdate;
    mpv_handle* m_client = nullptr;
    mpv_render_context* m_context = nullptr;
    std::atomic<bool> m_updateQueued{false};
};

} // namespace tavimo
