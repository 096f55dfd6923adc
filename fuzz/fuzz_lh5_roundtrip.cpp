// Packing any bytes into an LHA member and expanding it again gives them back. The input is packed
// as it is and with its bytes repeated into runs, so that -lh5- (not the stored method) carries
// most inputs.
#include "LhaMember.h"

#include "FuzzCheck.h"

namespace {

void roundTrip(QByteArrayView data)
{
    const QByteArray packed = tavimo::lha::packMember(data);
    QByteArray out;
    QString error;
    FUZZ_CHECK(tavimo::lha::unpackMember(packed, out, error));
    FUZZ_CHECK(out == data);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes(data, qsizetype(size));
    roundTrip(bytes);
    QByteArray runs;
    for (const char c : bytes)
        runs.append(qsizetype(static_cast<unsigned char>(c) % 7 + 1), c);
    roundTrip(runs);
    return 0;
}
