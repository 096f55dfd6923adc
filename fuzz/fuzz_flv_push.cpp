// The push parser fed in pieces of every size: whatever the chunking, it gives the events the file
// reader gives on the same bytes, in the same order, tag bodies included.
#include "FlvFileReader.h"
#include "FlvReader.h"
#include "FuzzCheck.h"

#include <cstring>
#include <QFile>
#include <QTemporaryFile>
#include <vector>

namespace {

bool sameEvent(const tavimo::FlvReadEvent& a, const tavimo::FlvReadEvent& b)
{
    return a.kind == b.kind && a.offset == b.offset && a.to == b.to && a.missing == b.missing &&
           a.last == b.last && a.previousSize == b.previousSize && a.header.typeByte == b.header.typeByte &&
           a.header.bodySize == b.header.bodySize && a.header.timestamp == b.header.timestamp &&
           a.header.streamId == b.header.streamId;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // The first byte chooses the chunking, the rest is the stream.
    const unsigned seed = data[0];
    const auto* stream = data + 1;
    const qint64 length = qint64(size - 1);
    static QTemporaryFile file;
    if (!file.isOpen() && !file.open())
        return 0;
    file.resize(0);
    file.seek(0);
    file.write(reinterpret_cast<const char*>(stream), length);
    file.flush();

    std::vector<tavimo::FlvReadEvent> expected;
    std::vector<QByteArray> expectedBodies;
    {
        tavimo::FlvFileReader reader(file.fileName());
        tavimo::FlvTagReader tags(reader);
        for (;;) {
            const tavimo::FlvReadEvent event = tags.next();
            expected.push_back(event);
            expectedBodies.emplace_back(reinterpret_cast<const char*>(event.body), event.bodyBytes);
            if (!event.goesOn())
                break;
        }
    }

    tavimo::FlvPushParser parser;
    qint64 fed = 0;
    unsigned state = seed * 2654435761u + 1;
    size_t index = 0;
    while (index < expected.size()) {
        const tavimo::FlvReadEvent event = parser.next();
        if (event.kind == tavimo::FlvReadEvent::Kind::NeedMoreData) {
            FUZZ_CHECK(!parser.finished());
            if (fed == length) {
                parser.finish();
                continue;
            }
            state = state * 1103515245u + 12345u;
            const qint64 piece =
                std::min<qint64>(length - fed, 1 + qint64((state >> 16) % (seed % 7 == 0 ? 3 : 700)));
            parser.append(QByteArrayView(reinterpret_cast<const char*>(stream + fed), piece));
            fed += piece;
            continue;
        }
        FUZZ_CHECK(sameEvent(event, expected[index]));
        if (event.isTag()) {
            FUZZ_CHECK(event.bodyBytes == qsizetype(event.header.bodySize));
            const QByteArray& prefix = expectedBodies[index];
            FUZZ_CHECK(event.bodyBytes >= prefix.size());
            // An empty body may come as a null pointer, which memcmp must not be given.
            FUZZ_CHECK(prefix.isEmpty() ||
                       std::memcmp(event.body, prefix.constData(), size_t(prefix.size())) == 0);
        }
        ++index;
    }
    return 0;
}
