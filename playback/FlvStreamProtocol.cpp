/*
 * Bridges libmpv's byte reads to the transmuxer: once registered, the opener turns a stream
 * address into an FlvByteStream, and a wrapper that owns it forwards reads, seeks and cancels.
 */
#include "FlvStreamProtocol.h"

#include "FlvTransmux.h"
#include "MpvStreamProtocol.h"

#include <mutex>

namespace tavimo {

namespace {

// A transmux stream as libmpv reads it; its calls come on libmpv's stream thread, cancel() from
// another.
class TransmuxSource final : public MpvByteSource
{
public:
    explicit TransmuxSource(std::unique_ptr<FlvByteStream> stream) : m_stream(std::move(stream)) {}

    int64_t read(char* out, uint64_t size) override
    {
        // Capped at 1 GiB so the unsigned size cannot turn negative as qint64; a 3 GiB request
        // asks for 1 GiB, and a short read is no end of stream.
        return m_stream->read(out, qint64(std::min<uint64_t>(size, 1u << 30)));
    }
    int64_t seek(int64_t pos) override { return m_stream->seek(pos); }
    void cancel() override { m_stream->cancel(); }

private:
    std::unique_ptr<FlvByteStream> m_stream;
};

} // namespace

void installFlvStreamProtocol()
{
    static std::once_flag once;
    // Concurrent callers wait here until the first has registered the opener, so none returns
    // before it is in place.
    std::call_once(once, [] {
        setMpvStreamOpener(FlvTransmux::Protocol,
                           [](const QByteArray& uri) -> std::unique_ptr<MpvByteSource> {
                               std::unique_ptr<FlvByteStream> stream = FlvTransmux::openStream(uri);
                               // A null stream must stop here, since the wrapper dereferences its
                               // stream unchecked.
                               if (!stream)
                                   return nullptr;
                               return std::make_unique<TransmuxSource>(std::move(stream));
                           });
    });
}

} // namespace tavimo
