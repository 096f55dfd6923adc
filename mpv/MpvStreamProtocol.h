#pragma once

// Byte streams of the program's own that libmpv reads as if they were files (its stream_cb
// interface): libmpv opens "PROTOCOL://…" by calling back here, and reads, seeks and cancels through
// an MpvByteSource. Every core this program starts has the protocols of MpvStreamProtocols
// registered; what opens their addresses is set (and may be set later) with setMpvStreamOpener().

#include <cstdint>
#include <functional>
#include <memory>
#include <QByteArray>

struct mpv_handle;

namespace tavimo {

// One opened stream. libmpv calls read() and seek() on its own stream thread, one call at a time,
// and cancel() from another thread (it must not block, and makes a waiting read() end soon). The
// source is destroyed on libmpv's thread when the stream closes.
class MpvByteSource
{
public:
    virtual ~MpvByteSource() = default;
    // As read(2) in blocking mode: bytes read, 0 at the end, -1 on failure.
    virtual int64_t read(char* out, uint64_t size) = 0;
    // The new position, or -1 when the stream cannot go there.
    virtual int64_t seek(int64_t pos) = 0;
    virtual void cancel() = 0;
};

// Opens the stream at `uri` (the whole address, protocol included); null when there is none.
// Called on libmpv's threads.
using MpvStreamOpener = std::function<std::unique_ptr<MpvByteSource>(const QByteArray& uri)>;

// The protocols every core gets.
inline constexpr const char* MpvStreamProtocols[] = {"tavimo-flv"};

// Sets what opens `protocol`'s addresses (one of MpvStreamProtocols), for every core, started or
// not. Any thread.
void setMpvStreamOpener(const QByteArray& protocol, MpvStreamOpener opener);

// Registers MpvStreamProtocols on a new core; called where cores are created. False when this
// libmpv lacks the stream interface.
bool registerMpvStreamProtocols(mpv_handle* core);

} // namespace tavimo
