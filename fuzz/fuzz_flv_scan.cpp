// The FLV scanner over any file: it always ends with a report whose problems lie within the file.
#include "FlvScanner.h"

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
    return 0;
}
