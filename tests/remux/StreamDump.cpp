// tavimo-test-stream: writes the streaming transmux's Matroska bytes of an FLV to standard output,
// for ffprobe and mpv to read in the tests and benchmarks.
//
//   tavimo-test-stream IN.flv [START_MS [ORIGIN_MS]]
#include "FlvStreamMux.h"

#include <cstdio>
#include <QString>

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: tavimo-test-stream IN.flv [START_MS [ORIGIN_MS]]\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const qint64 startMs = argc > 2 ? QByteArray(argv[2]).toLongLong() : 0;
    tavimo::FlvStreamMuxOptions options;
    options.originMs = argc > 3 ? QByteArray(argv[3]).toLongLong() : 0;
    options.cueAtStart = true;
    const qint64 offset = startMs > 0 ? tavimo::flvKeyframeAtOrBefore(path, startMs).value_or(0) : 0;
    QString error;
    auto stream = tavimo::openFlvStreamMux(tavimo::openFlvFileTagSource(path, offset, &error), options);
    if (!stream) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    char buffer[65536];
    for (;;) {
        const qint64 n = stream->read(buffer, sizeof buffer);
        if (n < 0) {
            std::fprintf(stderr, "%s\n", qPrintable(stream->error()));
            return 1;
        }
        if (n == 0)
            return 0;
        std::fwrite(buffer, 1, size_t(n), stdout);
    }
}
