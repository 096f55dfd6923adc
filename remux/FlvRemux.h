#pragma once

#include <atomic>
#include <functional>
#include <QFileInfo>
#include <QString>
#include <QStringList>

namespace tavimo {

struct FlvRemuxOptions
{
    // A libavformat muxer: "matroska" (every codec FLV carries), "mp4", "mov"...
    QString format = QStringLiteral("matroska");
    // Leave out a stream whose codec this system's libavcodec cannot decode, rather than copy it.
    bool decodableOnly = false;
    // Set from any thread to stop soon; the result then has `cancelled` set and no file is left.
    const std::atomic<bool>* cancel = nullptr;
    // Called now and then with the bytes of the FLV done and its size, on the remuxing thread.
    std::function<void(qint64 done, qint64 total)> progress;
    // When `format` is MP4 (or MOV) and a codec of the file cannot go into it, write Matroska
    // beside the asked path (its extension ".mkv") instead of leaving the stream out.
    bool matroskaFallback = false;
    // Timestamps of the copy start at 0 whatever clock the recording kept.
    bool startAtZero = false;
    // Whether an existing file at the path written (the Matroska one after a fallback) is
    // replaced; when not, the result has `exists` set and nothing is written.
    bool overwrite = true;
};

struct FlvRemuxResult
{
    bool ok = false;
    bool cancelled = false;
    bool exists = false; // the file to write is there and `overwrite` was off
    QString error;       // why it failed, a sentence
    // The streams written and left out, by their codec's name ("HEVC", "AAC"); a stream is left
    // out when the container cannot hold its codec, or with decodableOnly when nothing decodes it.
    QString video;
    QString audio;
    QString videoLeftOut;
    QString audioLeftOut;
    qint64 packets = 0;
    QString outPath;            // the file written: the one asked, or the Matroska beside it
    // The codecs MP4 cannot hold ("Sorenson H.263"), when they made the copy Matroska instead.
    QStringList mp4Misfits;
    QString format;             // the muxer that wrote it
    double duration = 0;        // seconds, from the first to the end of the last packet
    int sizeChanges = 0;        // new decoder configurations at another picture size
    int jumpsClosed = 0;        // forward jumps and resets turned into one continuous timeline
    qint64 startOffsetMs = 0;   // where the FLV's clock started, when startAtZero moved it
    bool truncatedTail = false; // the last tag was cut short and left out
    // One plain sentence for each thing the copy did that the user may want to know: a change of
    // container and why, a picture size change and how it is carried, timeline repairs.
    QStringList notes;
};

// Copies the video and audio of the FLV at `inPath`, legacy or Enhanced (HEVC, AV1, VP9, VP8,
// H.264; AAC, Opus, FLAC, AC-3, E-AC-3, MP3 and the legacy sound formats), packet by packet into
// a new file of `options.format` at `outPath`, through libavformat's muxer: nothing is decoded or
// encoded. The FLV is read with this program's own tag reader; timestamps go through the same
// retiming as the repair's, so wraps and jumps do not reach the muxer. A new AVC or HEVC decoder
// configuration in the middle (a reconnect at another size) goes in front of the next frame as
// in-band parameter sets. The first track of a multitrack file is the one copied; packets of the
// other tracks are left out.
//
// Writes through a part file beside `outPath` (PartFile.h), renamed into place once complete and
// once libavformat opens it again; a remux that was killed leaves it behind, and the next one into
// that folder removes it. Memory does not grow with the file. Any thread; blocks until done.
FlvRemuxResult remuxFlv(const QString& inPath, const QString& outPath, const FlvRemuxOptions& options = {});

// The options of a lossless copy the user asked for, by the extension of the file to write:
// ".mp4" and ".m4v" give MP4 (index at the front, Matroska when a codec does not fit), ".mov"
// MOV, ".mkv" Matroska; timestamps start at 0. Empty format for any other extension. Inline, for
// the player reaches the remuxer only through its module.
inline FlvRemuxOptions flvSaveOptions(const QString& outPath)
{
    FlvRemuxOptions options;
    const QString suffix = QFileInfo(outPath).suffix().toLower();
    if (suffix == QLatin1StringView("mp4") || suffix == QLatin1StringView("m4v")) {
        options.format = QStringLiteral("mp4");
        options.matroskaFallback = true;
    } else if (suffix == QLatin1StringView("mov")) {
        options.format = QStringLiteral("mov");
        options.matroskaFallback = true;
    } else if (suffix == QLatin1StringView("mkv")) {
        options.format = QStringLiteral("matroska");
    } else {
        options.format.clear();
    }
    options.startAtZero = true;
    return options;
}

// Whether this system's libavcodec has a decoder for an FLV codec (a legacy id or a FourCC, as
// FlvVideoInfo and FlvAudioInfo have them).
bool flvVideoDecodable(quint32 codec);
bool flvAudioDecodable(quint32 codec);

} // namespace tavimo
