#include "MpvStreamProtocol.h"

#include <map>
#include <mpv/client.h>
#include <mpv/stream_cb.h>
#include <mutex>
#include <QString>
#include <QtGlobal>

namespace tavimo {

namespace {

struct Openers
{
    std::mutex mutex;
    std::map<QByteArray, MpvStreamOpener> byProtocol;
};

Openers& openers()
{
    static Openers table;
    return table;
}

// libmpv's callbacks: the cookie is the MpvByteSource.
int64_t readSource(void* cookie, char* out, uint64_t size)
{
    return static_cast<MpvByteSource*>(cookie)->read(out, size);
}

int64_t seekSource(void* cookie, int64_t pos)
{
    const int64_t reached = static_cast<MpvByteSource*>(cookie)->seek(pos);
    return reached < 0 ? int64_t(MPV_ERROR_GENERIC) : reached;
}

void closeSource(void* cookie)
{
    delete static_cast<MpvByteSource*>(cookie);
}

void cancelSource(void* cookie)
{
    static_cast<MpvByteSource*>(cookie)->cancel();
}

int openSource(void* protocol, char* uri, mpv_stream_cb_info* info)
{
    MpvStreamOpener opener;
    {
        Openers& table = openers();
        std::lock_guard lock(table.mutex);
        const auto found = table.byProtocol.find(QByteArray(static_cast<const char*>(protocol)));
        if (found != table.byProtocol.end())
            opener = found->second;
    }
    std::unique_ptr<MpvByteSource> source = opener ? opener(QByteArray(uri)) : nullptr;
    if (!source)
        return MPV_ERROR_LOADING_FAILED;
    info->cookie = source.release();
    info->read_fn = &readSource;
    info->seek_fn = &seekSource;
    info->size_fn = nullptr;
    info->close_fn = &closeSource;
    info->cancel_fn = &cancelSource;
    return 0;
}

} // namespace

void setMpvStreamOpener(const QByteArray& protocol, MpvStreamOpener opener)
{
    Openers& table = openers();
    std::lock_guard lock(table.mutex);
    table.byProtocol[protocol] = std::move(opener);
}

bool registerMpvStreamProtocols(mpv_handle* core)
{
    bool all = true;
    for (const char* protocol : MpvStreamProtocols) {
        // The protocol's name is the user data: one open function serves them all.
        if (mpv_stream_cb_add_ro(core, protocol, const_cast<char*>(protocol), &openSource) < 0) {
            qWarning("libmpv refused the stream protocol %s", protocol);
            all = false;
        }
    }
    return all;
}

} // namespace tavimo
