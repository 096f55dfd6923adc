// The configuration file's decoding over any file content: decipher, then expand. It succeeds or
// fails with an error text; what it decodes, encoded again, decodes to the same text.
#include "ConfigCipher.h"
#include "ConfigCodec.h"
#include "ConfigPassword.h"

#include "FuzzCheck.h"

using namespace tavimo;

namespace {

QByteArray decode(QByteArrayView file, CodecOutcome& outcome)
{
    QByteArray packed;
    DecipherText(file, ConfigPassword(), cipher::CipherTypeBlowfish, packed, outcome);
    QByteArray text;
    if (outcome.ok)
        CompressText(false, packed, text, outcome);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CodecOutcome outcome;
    const QByteArray text = decode(QByteArrayView(data, qsizetype(size)), outcome);
    if (!outcome.ok) {
        FUZZ_CHECK(!outcome.errorText.isEmpty());
        return 0;
    }
    QByteArray packed;
    CompressText(true, text, packed, outcome);
    QByteArray file;
    EncipherText(packed, ConfigPassword(), cipher::CipherTypeBlowfish, file, outcome);
    FUZZ_CHECK(outcome.ok);
    FUZZ_CHECK(file.size() == packed.size());
    FUZZ_CHECK(decode(file, outcome) == text);
    FUZZ_CHECK(outcome.ok);
    return 0;
}
