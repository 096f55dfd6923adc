#pragma once

// Joining FLV files into one and cutting a piece out of one, without re-encoding: tags are read
// with the one tag reader and copied as they are, on one continuous timeline, into an FLV that the
// repair then gives a fresh onMetaData with the keyframe index; or, through `convert`, into any
// container the remuxer writes. Any thread; blocks until done. Memory does not grow with the files.

#include "FlvRepair.h"
#include "FlvStreams.h"

#include <atomic>
#include <functional>
#include <optional>
#include <QList>
#include <QString>
#include <QStringList>

namespace tavimo {

// What a conversion of the finished FLV into another container did.
struct FlvEditConversion
{
    bool ok = false;
    bool cancelled = false;
    bool exists = false; // the file to write is there and overwriting was off
    QString error;       // why it failed, a sentence
    QString outPath;     // the file written (the remuxer may write Matroska beside an MP4 asked for)
    QStringList notes;
};

struct FlvEditOptions
{
    QString creator = QStringLiteral("Tavimo Free FLV Player");
    const std::atomic<bool>* cancel = nullptr;
    // Bytes done of the whole job and its total, now and then, on the working thread.
    std::function<void(qint64 done, qint64 total)> progress;
    // Whether an existing file at the path written is replaced; when not, the result has `exists`.
    bool overwrite = true;
    // Empty: the result is an FLV. Otherwise it turns the FLV at `flvPath` (a part file beside
    // `outPath`, removed afterwards) into `outPath`, reporting its progress as bytes of `flvPath`
    // through `progress`; the remuxer, reached as the caller reaches it.
    std::function<FlvEditConversion(const QString& flvPath, const QString& outPath, bool overwrite,
                                    const std::atomic<bool>* cancel,
                                    const std::function<void(qint64 done, qint64 total)>& progress)>
        convert;
};

struct FlvEditResult
{
    bool ok = false;
    bool cancelled = false;
    bool exists = false;
    FlvRepairChange failure; // why it failed (FlvProblem.h's texts)
    QString error;           // the same in English, or the converter's sentence
    QString outPath;
    // Milliseconds. For a cut, where the piece really starts on the source's timeline (the
    // keyframe at or before the start asked for) and where it ends; for a join, 0 and the length.
    qint64 startMs = 0;
    qint64 endMs = 0;
    qint64 durationMs = 0;
    // For a join: where each part begins in the result, the first at 0.
    QList<qint64> partStartsMs;
    int restartsMended = 0;       // timestamps that went back to 0 inside a file, made continuous
    QList<FlvRepairChange> notes; // what the user may want to know
    QStringList conversionNotes;  // the converter's own notes, in English
};

// Why a file with `next` streams cannot follow one with `first` streams in one file (the texts of
// FlvProblem.h, with the file names `firstName` and `nextName` in them); nullopt when it can: the
// same kinds of stream, the same codec (in either FLV layout), and the same sound; a new picture
// size or profile only where FLV and the remuxer carry it (H.264 and HEVC sequence headers).
std::optional<FlvRepairChange> flvJoinMismatch(const FlvStreams& first, const QString& firstName,
                                               const FlvStreams& next, const QString& nextName);

// Writes `parts` one after another into `outPath`: each part starts where the one before ends (the
// end of its longer stream, one frame after its last tag), its audio and video keep their offset to
// each other, timestamps that go back inside a part (a new publish session) or jump are made
// continuous, every sequence header stays in its place (a part at another picture size carries its
// own), and script tags are left out for the fresh onMetaData. Refuses parts that cannot follow
// each other (flvJoinMismatch) before writing anything.
FlvEditResult joinFlvFiles(const QStringList& parts, const QString& outPath,
                           const FlvEditOptions& options = {});

// Writes the piece [fromMs, toMs) of `inPath`'s timeline (0 at its first audio or video tag) into
// `outPath`: from the keyframe at or before `fromMs` (or the first one when none is), the latest
// sequence headers in front of it, to the last frame before `toMs`; timestamps start at 0.
FlvEditResult cutFlvFile(const QString& inPath, qint64 fromMs, qint64 toMs, const QString& outPath,
                         const FlvEditOptions& options = {});

} // namespace tavimo
