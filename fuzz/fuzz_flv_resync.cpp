// The scanner's resynchronisation over damaged files: the stretches it skips are in order, inside
// the file, never overlap a tag it kept, and each ends where a whole tag starts (or at the end).
#include "FlvScanner.h"

#include "FlvFormat.h"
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
    const qint64 fileSize = qint64(size);
    FUZZ_CHECK(scan.validEnd >= 0 && scan.validEnd <= fileSize);
    qint64 previousEnd = 0;
    for (const tavimo::FlvDamage& stretch : scan.damaged) {
        FUZZ_CHECK(stretch.from >= previousEnd && stretch.from < stretch.to && stretch.to <= fileSize);
        previousEnd = stretch.to;
        if (stretch.to == fileSize)
            continue;
        // A tag starts here: a known type, StreamID 0, and a body that fits in the file.
        const std::uint8_t* tag = data + stretch.to;
        FUZZ_CHECK(stretch.to + tavimo::FlvTagHeaderSize <= fileSize);
        const int type = tag[0] & 0x1F;
        FUZZ_CHECK(type == tavimo::FlvAudioTag || type == tavimo::FlvVideoTag || type == tavimo::FlvScriptTag);
        FUZZ_CHECK(tag[8] == 0 && tag[9] == 0 && tag[10] == 0);
        const qint64 bodySize = (qint64(tag[1]) << 16) | (qint64(tag[2]) << 8) | tag[3];
        FUZZ_CHECK(stretch.to + tavimo::FlvTagHeaderSize + bodySize <= fileSize);
    }
    FUZZ_CHECK(scan.damagedBytes() == [&] {
        qint64 bytes = 0;
        for (const tavimo::FlvDamage& stretch : scan.damaged)
            bytes += stretch.to - stretch.from;
        return bytes;
    }());
    if (scan.isFlv && !scan.damaged.empty())
        FUZZ_CHECK(scan.complete || scan.worstSeverity() == tavimo::FlvSeverity::Fatal);
    for (const tavimo::FlvProblem& problem : scan.problems) {
        FUZZ_CHECK(problem.offset >= 0 && problem.offset <= fileSize);
        FUZZ_CHECK(!problem.message.isEmpty());
    }
    return 0;
}
