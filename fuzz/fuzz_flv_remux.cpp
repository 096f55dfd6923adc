// The remuxer over any file, as the player meets it when a file's first tags look like Enhanced
// FLV: it ends with a Matroska file or a reason, never anything in between.
#include "FlvRemux.h"
#include "FuzzCheck.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

extern "C" {
#include <libavutil/log.h>
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir dir;
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;
    const QString in = dir.filePath(QStringLiteral("in.flv"));
    const QString out = dir.filePath(QStringLiteral("out.mkv"));
    QFile file(in);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    file.close();
    QFile::remove(out);
    const tavimo::FlvRemuxResult result = tavimo::remuxFlv(in, out);
    FUZZ_CHECK(result.ok == QFile::exists(out));
    FUZZ_CHECK(result.ok || !result.error.isEmpty());
    FUZZ_CHECK(!QFile::exists(out + QStringLiteral(".part")));
    return 0;
}
