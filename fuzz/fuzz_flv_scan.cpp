// The FLV scanner over any file: it always ends with a report whose problems lie within the file.
// The streams probe over the same file lists its tracks, each once, with records taken from it.
#include "FlvScanner.h"
#include "FlvStreams.h"
#include "FuzzCheck.h"

#include <QFile>
#include <QTemporaryFile>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryFile file;
    if (!file.isOpen() && !file.open())
        return 0;
    file.resize(0);
    file.seek(0);
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    file.flush();
    const tavimo::FlvScan scan = tavimo::scanFlvFile(file.fileName());
    FUZZ_CHECK(scan.fileSize == qint64(size));
    for (const tavimo::FlvProblem& problem : scan.problems) {
        FUZZ_CHECK(problem.offset >= 0 && problem.offset <= qint64(size));
        FUZZ_CHECK(!problem.message.isEmpty());
    }
    const tavimo::FlvStreams streams = tavimo::probeFlvStreams(file.fileName());
    FUZZ_CHECK(streams.video.present == !streams.videoTracks.isEmpty());
    FUZZ_CHECK(streams.audio.present == !streams.audioTracks.isEmpty());
    for (qsizetype i = 0; i < streams.videoTracks.size(); ++i) {
        FUZZ_CHECK(streams.videoTracks[i].configuration.size() <= qsizetype(size));
        for (qsizetype j = 0; j < i; ++j)
            FUZZ_CHECK(streams.videoTracks[j].trackId != streams.videoTracks[i].trackId);
    }
    for (qsizetype i = 0; i < streams.audioTracks.size(); ++i) {
        FUZZ_CHECK(streams.audioTracks[i].configuration.size() <= qsizetype(size));
        for (qsizetype j = 0; j < i; ++j)
            FUZZ_CHECK(streams.audioTracks[j].trackId != streams.audioTracks[i].trackId);
    }
    return 0;
}
