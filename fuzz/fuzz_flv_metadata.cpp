// The FLV metadata reader over any stream: fed whole or in pieces of any size, it decides the same
// and keeps the same items, never more than its bounds allow.
#include "FlvMetadata.h"

#include "FuzzCheck.h"

using tavimo::FlvMetadataReader;

namespace {

FlvMetadataReader feedInPieces(QByteArrayView stream, qsizetype piece)
{
    FlvMetadataReader reader;
    for (qsizetype pos = 0; pos < stream.size() && reader.state() == FlvMetadataReader::State::NeedMoreData;
         pos += piece)
        reader.feed(stream.sliced(pos, std::min(piece, stream.size() - pos)));
    return reader;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView stream(data, qsizetype(size));
    FlvMetadataReader whole;
    whole.feed(stream);
    FUZZ_CHECK(whole.items().size() <= FlvMetadataReader::MaxItems);
    FUZZ_CHECK(whole.state() == FlvMetadataReader::State::Found || whole.items().isEmpty());

    // Byte by byte, and in pieces of a size the input chooses.
    for (const qsizetype piece : {qsizetype(1), qsizetype(size % 61 + 2)}) {
        const FlvMetadataReader pieces = feedInPieces(stream, piece);
        FUZZ_CHECK(pieces.state() == whole.state());
        FUZZ_CHECK(pieces.items() == whole.items());
    }
    return 0;
}
