// The end of a recording over whatever a stream left in its part files: the first byte says where
// the rest is split into two parts (a reconnection), and whether a file of the chosen name is there
// already. Every part becomes a file beside the target (repaired, or kept as it was when it cannot
// be), nothing is left hidden, nothing but the chosen file itself is replaced, and the journal no
// longer names the recording.
#include "FlvScanner.h"
#include "FuzzCheck.h"
#include "StreamRecorder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write(const QString& path, QByteArrayView bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes.data(), bytes.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 0;
    const QByteArrayView input(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const qsizetype split = input.size() * (data[0] & 0x7F) / 127;
    const bool existing = data[0] & 0x80;
    const QString target = dir.filePath(QStringLiteral("rec.flv"));
    const QString other = dir.filePath(QStringLiteral("rec-2.flv")); // a file the user keeps
    write(other, "kept");
    if (existing)
        write(target, "replaced");
    const QStringList parts = {dir.filePath(QStringLiteral(".rec.part1.flv")),
                               dir.filePath(QStringLiteral(".rec.part2.flv"))};
    write(parts[0], input.first(split));
    write(parts[1], input.sliced(split));
    const QString journal = dir.filePath(QStringLiteral("recordings-under-way"));
    write(journal, (target + QLatin1Char('\n')).toUtf8());

    const QStringList files = tavimo::UnfinishedRecording{parts, target, journal}.finish();

    FUZZ_CHECK(!QFile::exists(journal));
    FUZZ_CHECK(readAll(other) == "kept");
    for (const QString& part : parts)
        FUZZ_CHECK(!QFile::exists(part) || files.contains(part));
    FUZZ_CHECK(files.size() <= 2);
    for (const QString& file : files) {
        FUZZ_CHECK(QFile::exists(file));
        FUZZ_CHECK(file != other);
        if (file.endsWith(QLatin1String(".flv")) && !QFileInfo(file).fileName().startsWith(u'.')) {
            const tavimo::FlvScan scan = tavimo::scanFlvFile(file);
            FUZZ_CHECK(scan.fileSize > 0);
        }
    }
    // A part with data became a file; one without left nothing.
    const int withData = int(split > 13) + int(input.size() - split > 13);
    FUZZ_CHECK(files.size() == withData);
    return 0;
}
