// The FLV movie's request parser over any text: it never fails hard, and a request it reads says
// the same once the host writes it again.
#include "FlvBridgeCodec.h"

#include "FuzzCheck.h"

using tavimo::FlvBridgeCodec;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<FlvBridgeCodec::Invocation> read = FlvBridgeCodec::parseRequest(text);
    FlvBridgeCodec::decodeReferences(text);
    if (!read)
        return 0;
    // The host writes names as they are, so only plain ones can come back.
    const bool plainName = !read->name.contains(QLatin1Char('"')) && !read->name.contains(QLatin1Char('&')) &&
                           !read->name.contains(QLatin1Char('<')) && !read->name.contains(QLatin1Char('>'));
    if (!plainName)
        return 0;
    const QString again = read->argument ? FlvBridgeCodec::invokeRequest(read->name, *read->argument)
                                         : FlvBridgeCodec::invokeRequest(read->name);
    const std::optional<FlvBridgeCodec::Invocation> reread = FlvBridgeCodec::parseRequest(again);
    FUZZ_CHECK(reread.has_value());
    FUZZ_CHECK(reread->name == read->name);
    FUZZ_CHECK(reread->argument.value_or(QString()) == read->argument.value_or(QString()));
    return 0;
}
