// Expanding an LHA member from any bytes: it succeeds or fails with an error text, and never gives
// more than the bound on expanded sizes.
#include "LhaMember.h"

#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QByteArray out;
    QString error;
    const bool ok = tavimo::lha::unpackMember(QByteArrayView(data, qsizetype(size)), out, error);
    if (ok) {
        FUZZ_CHECK(out.size() <= tavimo::lha::MaxExpandedSize);
        FUZZ_CHECK(size >= std::size_t(tavimo::lha::MemberHeaderMinimum) || out.isEmpty());
    } else {
        FUZZ_CHECK(error.contains(QLatin1String(" NUMBER : ")));
    }
    return 0;
}
