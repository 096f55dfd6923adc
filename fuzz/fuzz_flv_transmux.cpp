// The streaming transmux fed as the network feeds it: an FLV's bytes pushed in pieces of every size
// into the byte feed. Whatever the chunking, the feed hands out the tags the file source reads
// from the same bytes; the muxer fed from another thread ends with Matroska or a reason, and when
// the FLV is whole and undamaged, its Matroska opens in libavformat with a stream per track.
#include "FlvFileReader.h"
#include "FlvReader.h"
#include "FlvStreamMux.h"
#include "FlvTagSource.h"
#include "FuzzCheck.h"

#include <QTemporaryFile>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace {

// The pieces a stream of `length` bytes is cut into, chosen by `seed`: single bytes, a few, or up
// to about 1 KB.
std::vector<qint64> pieces(unsigned seed, qint64 length)
{
    std::vector<qint64> sizes;
    unsigned state = seed * 2654435761u + 1;
    for (qint64 fed = 0; fed < length;) {
        state = state * 1103515245u + 12345u;
        const qint64 piece =
            std::min<qint64>(length - fed, 1 + qint64((state >> 16) % (seed % 5 == 0 ? 3 : 1100)));
        sizes.push_back(piece);
        fed += piece;
    }
    return sizes;
}

// Whether the file reader walks every byte as whole tags, with no damage, to the end.
bool whole(const QString& path)
{
    tavimo::FlvFileReader file(path);
    tavimo::FlvTagReader reader(file);
    for (;;) {
        const tavimo::FlvReadEvent event = reader.next();
        if (event.kind == tavimo::FlvReadEvent::Kind::End)
            return reader.header().has_value();
        if (!event.isTag())
            return false;
    }
}

struct Memory
{
    const QByteArray* bytes;
    qint64 at = 0;
};

int readMemory(void* opaque, uint8_t* out, int size)
{
    auto* memory = static_cast<Memory*>(opaque);
    const qint64 n = std::min<qint64>(size, memory->bytes->size() - memory->at);
    if (n <= 0)
        return AVERROR_EOF;
    std::memcpy(out, memory->bytes->constData() + memory->at, size_t(n));
    memory->at += n;
    return int(n);
}

// The number of streams libavformat finds in `matroska`; -1 when it cannot open it.
int matroskaStreams(const QByteArray& matroska)
{
    Memory memory{&matroska};
    constexpr int BufferSize = 4096;
    auto* buffer = static_cast<unsigned char*>(av_malloc(BufferSize));
    AVIOContext* io = avio_alloc_context(buffer, BufferSize, 0, &memory, readMemory, nullptr, nullptr);
    AVFormatContext* context = avformat_alloc_context();
    context->pb = io;
    int streams = -1;
    if (avformat_open_input(&context, nullptr, av_find_input_format("matroska"), nullptr) == 0) {
        streams = int(context->nb_streams);
        avformat_close_input(&context);
    } else {
        avformat_free_context(context);
    }
    av_freep(&io->buffer);
    avio_context_free(&io);
    return streams;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;
    if (size < 2)
        return 0;
    // The first byte chooses the chunking, the rest is the stream.
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const std::vector<qint64> sizes = pieces(data[0], stream.size());
    static QTemporaryFile file;
    if (!file.isOpen() && !file.open())
        return 0;
    file.resize(0);
    file.seek(0);
    file.write(stream);
    file.flush();

    // The file source's tags, and the feed's when each piece is taken as far as it goes at once.
    std::vector<tavimo::FlvSourceTag> expected;
    if (std::unique_ptr<tavimo::FlvTagSource> source = tavimo::openFlvFileTagSource(file.fileName())) {
        while (std::optional<tavimo::FlvSourceTag> tag = source->next())
            expected.push_back(std::move(*tag));
    }
    {
        tavimo::FlvByteFeed feed(stream.size() + 1);
        std::vector<tavimo::FlvSourceTag> tags;
        qint64 at = 0;
        for (const qint64 piece : sizes) {
            feed.push(stream.mid(at, piece));
            at += piece;
            while (feed.ready() && tags.size() <= expected.size()) {
                std::optional<tavimo::FlvSourceTag> tag = feed.next();
                if (!tag)
                    break;
                tags.push_back(std::move(*tag));
            }
        }
        feed.finish();
        while (std::optional<tavimo::FlvSourceTag> tag = feed.next())
            tags.push_back(std::move(*tag));
        // A stream that does not start as an FLV gives no tags, as the file gives none.
        FUZZ_CHECK(tags.size() == expected.size());
        for (size_t i = 0; i < tags.size(); ++i) {
            FUZZ_CHECK(tags[i].type == expected[i].type);
            FUZZ_CHECK(tags[i].timestamp == expected[i].timestamp);
            FUZZ_CHECK(tags[i].offset == expected[i].offset);
            FUZZ_CHECK(tags[i].body == expected[i].body);
        }
    }

    // The muxer reads on this thread while the network's thread pushes the pieces.
    auto feed = std::make_shared<tavimo::FlvByteFeed>(stream.size() + 1);
    std::thread network([&] {
        qint64 at = 0;
        for (const qint64 piece : sizes) {
            feed->push(stream.mid(at, piece));
            at += piece;
        }
        feed->finish();
    });
    struct Shared final : tavimo::FlvTagSource
    {
        std::shared_ptr<tavimo::FlvByteFeed> feed;
        std::optional<tavimo::FlvSourceTag> next() override { return feed->next(); }
        void cancel() override { feed->cancel(); }
        QString error() const override { return feed->error(); }
        bool ready() const override { return feed->ready(); }
    };
    auto source = std::make_unique<Shared>();
    source->feed = feed;
    std::unique_ptr<tavimo::FlvByteStream> mux = tavimo::openFlvStreamMux(std::move(source), {});
    QByteArray matroska;
    qint64 n = 0;
    char buffer[65536];
    while ((n = mux->read(buffer, sizeof buffer)) > 0)
        matroska.append(buffer, qsizetype(n));
    network.join();
    FUZZ_CHECK(n == 0 || n == -1);
    FUZZ_CHECK(n == 0 || !mux->error().isEmpty());
    if (n == 0 && !mux->tracks().isEmpty() && whole(file.fileName()))
        FUZZ_CHECK(matroskaStreams(matroska) == int(mux->tracks().size()));
    return 0;
}
