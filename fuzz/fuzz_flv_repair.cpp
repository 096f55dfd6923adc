// The repair over any file the scanner accepts: the copy it writes checks clean of every fault the
// repair is there to remove, and is no larger than the input with its new onMetaData.
#include "FlvRepair.h"
#include "FlvScanner.h"

#include "FuzzCheck.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>

namespace {

// Findings a repaired copy must never have: its structure is rebuilt from scratch.
bool isStructural(const QString& kind)
{
    // Encrypted tags stay as they are: their key is the user's business, not the file's structure.
    static const char* const kinds[] = {"header.signature", "header.truncated", "header.version",
                                        "header.flags", "header.size", "header.streams",
                                        "chain.first", "chain.mismatch", "chain.lastMissing",
                                        "tag.truncated", "tag.unknownType", "tag.reserved",
                                        "tag.streamId", "data.damaged", "video.invalid",
                                        "timestamp.backwards", "timestamp.wrapped", "metadata.missing",
                                        "metadata.damaged", "metadata.duplicate", "metadata.late"};
    for (const char* name : kinds)
        if (kind == QLatin1StringView(name))
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir dir;
    if (!dir.isValid())
        return 0;
    const QString in = dir.filePath(QStringLiteral("in.flv"));
    const QString out = dir.filePath(QStringLiteral("out.flv"));
    {
        QFile file(in);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const tavimo::FlvScan scan = tavimo::scanFlvFile(in);
    if (!scan.isFlv || !scan.complete)
        return 0;
    tavimo::FlvRepairOptions options;
    options.date = QStringLiteral("2026-01-01T00:00:00");
    const tavimo::FlvRepairResult result = tavimo::repairFlvFile(scan, out, options);
    if (!result.ok) {
        FUZZ_CHECK(!result.error.isEmpty());
        return 0;
    }
    const tavimo::FlvScan again = tavimo::scanFlvFile(out);
    FUZZ_CHECK(again.complete);
    FUZZ_CHECK(again.fileSize == result.fileSize);
    FUZZ_CHECK(again.damaged.empty());
    for (const tavimo::FlvProblem& problem : again.problems)
        FUZZ_CHECK(!isStructural(problem.kind));
    // Tags keep their sizes; only the new onMetaData (and a missing last PreviousTagSize) is added.
    FUZZ_CHECK(again.metadataOffset >= 0);
    FUZZ_CHECK(again.fileSize <= scan.fileSize + again.metadataTagSize + 4 + 4);
    return 0;
}
