// libmpv, loaded when it is first used rather than when the program starts.
//
// libmpv brings in the whole of FFmpeg and the libraries behind its outputs, about two hundred
// shared libraries: loading and relocating them takes longer than building and showing the main
// window. Linked in the usual way, every start of the program, even one with no medium, waits for
// them before main() runs. Here the program defines libmpv's client functions itself; the first
// call to any of them loads the library (on whichever thread makes it: the program makes it on a
// thread of its own while the window is built or shown) and every call forwards to the library's
// own function.
//
// When the library cannot be loaded, mpv_create() returns null: the program then says that its
// engine cannot start, as it does when libmpv refuses to start. The other functions take a handle
// only mpv_create() gives.
#include "MpvLibrary.h"

#include <dlfcn.h>
#include <mpv/client.h>
#include <mpv/render.h>
#include <mpv/stream_cb.h>
#include <QtGlobal>
#include <string>

namespace {

// The client functions the program calls, without their "mpv_" prefix.
#define TAVIMO_MPV_FUNCTIONS(X)                                                                              \
    X(error_string)                                                                                          \
    X(free)                                                                                                  \
    X(create)                                                                                                \
    X(initialize)                                                                                            \
    X(destroy)                                                                                               \
    X(terminate_destroy)                                                                                     \
    X(create_client)                                                                                         \
    X(free_node_contents)                                                                                    \
    X(set_option_string)                                                                                     \
    X(command)                                                                                               \
    X(command_ret)                                                                                           \
    X(command_async)                                                                                         \
    X(command_node_async)                                                                                    \
    X(set_property)                                                                                          \
    X(set_property_async)                                                                                    \
    X(get_property)                                                                                          \
    X(get_property_string)                                                                                   \
    X(observe_property)                                                                                      \
    X(request_log_messages)                                                                                  \
    X(wait_event)                                                                                            \
    X(set_wakeup_callback)                                                                                   \
    X(render_context_create)                                                                                 \
    X(render_context_set_update_callback)                                                                    \
    X(render_context_update)                                                                                 \
    X(render_context_render)                                                                                 \
    X(render_context_report_swap)                                                                            \
    X(render_context_free)                                                                                   \
    X(stream_cb_add_ro)

struct Api
{
#define TAVIMO_MPV_POINTER(name) decltype(&::mpv_##name) name = nullptr;
    TAVIMO_MPV_FUNCTIONS(TAVIMO_MPV_POINTER)
#undef TAVIMO_MPV_POINTER
};

template <typename Function> bool resolve(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (!function)
        qWarning("libmpv: %s is missing", name);
    return function != nullptr;
}

const Api* loadApi()
{
    // The library of the client interface the program was built against: a library of another
    // major version would not keep its promises.
    const std::string name = "libmpv.so." + std::to_string(MPV_CLIENT_API_VERSION >> 16);
    // Functions bound on their first call, as the system binds a linked library's: binding all of
    // them now would cost tens of thousands of lookups that are never used.
    void* library = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!library) {
        qWarning("libmpv cannot be loaded: %s", dlerror());
        return nullptr;
    }
    static Api api;
    bool complete = true;
#define TAVIMO_MPV_RESOLVE(name) complete = resolve(library, "mpv_" #name, api.name) && complete;
    TAVIMO_MPV_FUNCTIONS(TAVIMO_MPV_RESOLVE)
#undef TAVIMO_MPV_RESOLVE
    // A library without all of these is not one this program can use. It stays loaded: its
    // libraries' constructors have run, and unloading them is not always safe.
    return complete ? &api : nullptr;
}

// Loaded once; a thread that asks while another loads waits for it.
const Api* api()
{
    static const Api* const loaded = loadApi();
    return loaded;
}

// For the functions that take a handle or a render context: only a loaded library gives one.
const Api& loadedApi()
{
    const Api* loaded = api();
    Q_ASSERT(loaded);
    return *loaded;
}

} // namespace

namespace tavimo {

bool loadMpvLibrary()
{
    return api() != nullptr;
}

} // namespace tavimo

extern "C" {

const char* mpv_error_string(int error)
{
    const Api* loaded = api();
    return loaded ? loaded->error_string(error) : "libmpv cannot be loaded";
}

void mpv_free(void* data)
{
    if (data)
        loadedApi().free(data);
}

mpv_handle* mpv_create(void)
{
    const Api* loaded = api();
    return loaded ? loaded->create() : nullptr;
}

int mpv_initialize(mpv_handle* ctx)
{
    return loadedApi().initialize(ctx);
}

void mpv_destroy(mpv_handle* ctx)
{
    loadedApi().destroy(ctx);
}

void mpv_terminate_destroy(mpv_handle* ctx)
{
    loadedApi().terminate_destroy(ctx);
}

mpv_handle* mpv_create_client(mpv_handle* ctx, const char* name)
{
    return loadedApi().create_client(ctx, name);
}

void mpv_free_node_contents(mpv_node* node)
{
    loadedApi().free_node_contents(node);
}

int mpv_set_option_string(mpv_handle* ctx, const char* name, const char* data)
{
    return loadedApi().set_option_string(ctx, name, data);
}

int mpv_command(mpv_handle* ctx, const char** args)
{
    return loadedApi().command(ctx, args);
}

int mpv_command_ret(mpv_handle* ctx, const char** args, mpv_node* result)
{
    return loadedApi().command_ret(ctx, args, result);
}

int mpv_command_async(mpv_handle* ctx, uint64_t reply_userdata, const char** args)
{
    return loadedApi().command_async(ctx, reply_userdata, args);
}

int mpv_command_node_async(mpv_handle* ctx, uint64_t reply_userdata, mpv_node* args)
{
    return loadedApi().command_node_async(ctx, reply_userdata, args);
}

int mpv_set_property(mpv_handle* ctx, const char* name, mpv_format format, void* data)
{
    return loadedApi().set_property(ctx, name, format, data);
}

int mpv_set_property_async(mpv_handle* ctx, uint64_t reply_userdata, const char* name, mpv_format format,
                           void* data)
{
    return loadedApi().set_property_async(ctx, reply_userdata, name, format, data);
}

int mpv_get_property(mpv_handle* ctx, const char* name, mpv_format format, void* data)
{
    return loadedApi().get_property(ctx, name, format, data);
}

char* mpv_get_property_string(mpv_handle* ctx, const char* name)
{
    return loadedApi().get_property_string(ctx, name);
}

int mpv_observe_property(mpv_handle* mpv, uint64_t reply_userdata, const char* name, mpv_format format)
{
    return loadedApi().observe_property(mpv, reply_userdata, name, format);
}

int mpv_request_log_messages(mpv_handle* ctx, const char* min_level)
{
    return loadedApi().request_log_messages(ctx, min_level);
}

mpv_event* mpv_wait_event(mpv_handle* ctx, double timeout)
{
    return loadedApi().wait_event(ctx, timeout);
}

void mpv_set_wakeup_callback(mpv_handle* ctx, void (*cb)(void* d), void* d)
{
    loadedApi().set_wakeup_callback(ctx, cb, d);
}

int mpv_render_context_create(mpv_render_context** res, mpv_handle* mpv, mpv_render_param* params)
{
    return loadedApi().render_context_create(res, mpv, params);
}

void mpv_render_context_set_update_callback(mpv_render_context* ctx, mpv_render_update_fn callback,
                                            void* callback_ctx)
{
    loadedApi().render_context_set_update_callback(ctx, callback, callback_ctx);
}

uint64_t mpv_render_context_update(mpv_render_context* ctx)
{
    return loadedApi().render_context_update(ctx);
}

int mpv_render_context_render(mpv_render_context* ctx, mpv_render_param* params)
{
    return loadedApi().render_context_render(ctx, params);
}

void mpv_render_context_report_swap(mpv_render_context* ctx)
{
    loadedApi().render_context_report_swap(ctx);
}

void mpv_render_context_free(mpv_render_context* ctx)
{
    loadedApi().render_context_free(ctx);
}

int mpv_stream_cb_add_ro(mpv_handle* ctx, const char* protocol, void* user_data,
                         mpv_stream_cb_open_ro_fn open_fn)
{
    return loadedApi().stream_cb_add_ro(ctx, protocol, user_data, open_fn);
}

} // extern "C"
