/*
 * Finds subtitles beside a video by joining its base name to each known extension and testing the
 * disk, so the extension list sets both the candidates and their order.
 */
#include "SubtitleFiles.h"

#include <QFileInfo>

namespace tavimo {

const QStringList& subtitleExtensions()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QStringList extensions = {
        QStringLiteral("srt"), QStringLiteral("ass"), QStringLiteral("ssa"), QStringLiteral("vtt"),
        QStringLiteral("sub"), QStringLiteral("idx"), QStringLiteral("sup"), QStringLiteral("smi"),
    };
    return extensions;
}

QStringList sidecarSubtitleFiles(const QString& videoPath)
{
    const QFileInfo video(videoPath);
    if (videoPath.isEmpty() || !video.isFile())
        return {};
    // Only the last suffix goes: "clip.part1.mkv" gives the stem "clip.part1.", which matches
    // "clip.part1.srt" but not "clip.srt".
    const QString stem =
        video.absolutePath() + QLatin1Char('/') + video.completeBaseName() + QLatin1Char('.');
    QStringList found;
    for (const QString& extension : subtitleExtensions()) {
        // A .sub beside its .idx belongs to it: the .idx is the file to load.
        if (extension == QLatin1String("sub") && QFileInfo::exists(stem + QStringLiteral("idx")))
            continue;
        // A folder that happens to bear a subtitle's name is passed over.
        if (QFileInfo(stem + extension).isFile())
            found.append(stem + extension);
    }
    return found;
}

} // namespace tavimo
