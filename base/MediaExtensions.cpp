/*
 * Cuts a path or address down to its last component, then splits that at its last dot:
 * mediaExtension takes the dot and what follows, mediaDisplayName what precedes. Both share
 * lastComponent, so a dot in a folder name does not count. The extension list stands apart;
 * neither function consults it.
 */
#include "MediaExtensions.h"

#include <algorithm>

namespace tavimo {

namespace {

QString lastComponent(const QString& path)
{
    qsizetype cut = -1;
    for (const QChar separator : {QChar(u'\\'), QChar(u'/'), QChar(u':')}) {
        // An absent separator yields -1, so text without one is returned whole. In "C:\a/b.flv"
        // the positions are 2, 4 and 1; the largest, 4, leaves "b.flv".
        cut = std::max(cut, path.lastIndexOf(separator));
    }
    return path.mid(cut + 1);
}

} // namespace

const QStringList& SupportedMediaExtensions()
{
    static const QStringList extensions{
        QStringLiteral(".avi"),  QStringLiteral(".divx"), QStringLiteral(".wmv"),    QStringLiteral(".asf"),
        QStringLiteral(".mpeg"), QStringLiteral(".mpg"),  QStringLiteral(".m1v"),    QStringLiteral(".mp2"),
        QStringLiteral(".mpa"),  QStringLiteral(".mpe"),  QStringLiteral(".mp4"),    QStringLiteral(".m4v"),
        QStringLiteral(".mkv"),  QStringLiteral(".ts"),   QStringLiteral(".dvr-ms"), QStringLiteral(".hdmov"),
        QStringLiteral(".mka"),  QStringLiteral(".m2ts"), QStringLiteral(".m2t"),    QStringLiteral(".3gp"),
        QStringLiteral(".3g2"),  QStringLiteral(".3gpp"), QStringLiteral(".3gp2"),   QStringLiteral(".mov"),
        QStringLiteral(".qt"),   QStringLiteral(".rm"),   QStringLiteral(".ram"),    QStringLiteral(".rmvb"),
        QStringLiteral(".flv"),
    };
    return extensions;
}

QString mediaExtension(const QString& path)
{
    const QString name = lastComponent(path);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot).toLower();
}

QString mediaDisplayName(const QString& pathOrUrl)
{
    const QString name = lastComponent(pathOrUrl);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? name : name.left(dot);
}

} // namespace tavimo
