#pragma once

#include "FlvProblem.h"
#include "FlvScanner.h"

#include <atomic>
#include <functional>
#include <QString>

namespace tavimo {

struct FlvRepairOptions
{
    // Written as metadatacreator and metadatadate; the date defaults to now in UTC (ISO 8601).
    QString creator = QStringLiteral("Tavimo Free FLV Player");
    QString date;
    const std::atomic<bool>* cancel = nullptr;
    // Starts the copy at the first video keyframe: the pictures before it (which cannot be
    // decoded) and the sound before it are left out, the decoder configurations kept. For
    // recordings, which begin wherever the stream was; a file without keyframes is copied whole.
    bool startAtKeyframe = false;
    // Bytes done of the whole job (a planning pass over the tag headers, then the copy).
    std::function<void(qint64 done, qint64 total)> progress;
};

// One thing a repair changed: the text of `textKey` (see FlvProblem.h) with `args` filled in.
struct FlvRepairChange
{
    QString textKey = {};
    QStringList args = {};

    QString text() const { return flvText(textKey, args); } // in English
};

struct FlvRepairResult
{
    bool ok = false;
    bool cancelled = false;
    FlvRepairChange failure;        // why it failed
    QString error;                  // the same in English
    QList<FlvRepairChange> changes; // what was changed
    qint64 fileSize = 0;
};

// Writes a repaired copy of the scanned file to `outPath` (through a temporary file in the same
// folder, renamed into place when complete): a clean header, the tags that players can use in file
// order with a fresh PreviousTagSize chain, timestamps that never go backwards and no longer jump
// (and that carry their extension byte past 16,777,215 ms), and a fresh onMetaData first with
// every standard key and the keyframe index, keeping the user's own keys. Tag bodies are copied as
// they are, Enhanced FLV and every sequence header in its place included. Unknown tags, older
// onMetaData tags and a truncated last tag are dropped. `outPath` must differ from the scanned
// file. Memory stays the same whatever the size of the file; unchanged stretches of it are copied
// by the kernel.
FlvRepairResult repairFlvFile(const FlvScan& scan, const QString& outPath,
                              const FlvRepairOptions& options = {});

// Repairs the scanned file in place: the repaired copy replaces it by an atomic rename, and the
// original is kept as `backupPath`. An existing backup is never replaced: the next free name of
// "movie.flv.1.bak", "movie.flv.2.bak"... is used instead, and the changes say which. When the
// scanned path is a symbolic link, the file it points to is repaired (the link stays a link) and a
// real copy of its original bytes is kept.
FlvRepairResult repairFlvFileInPlace(const FlvScan& scan, const QString& backupPath,
                                     const FlvRepairOptions& options = {});
// The same with the backup beside the repaired file: flvBackupPath() of the file, or of the one a
// link points to.
FlvRepairResult repairFlvFileInPlace(const FlvScan& scan, const FlvRepairOptions& options = {});

// The first backup name of a file: "movie.flv.bak".
QString flvBackupPath(const QString& path);

} // namespace tavimo
