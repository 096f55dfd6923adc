#include "VideoPlacement.h"

#include "TimeFormat.h"

#include <cmath>

namespace tavimo {

namespace {

constexpr int FallbackVideoWidth = 320;
constexpr int FallbackVideoHeight = 240;

} // namespace

QRect placeFlvView(QSize area, int videoWidth, int videoHeight, bool preserveAspect)
{
    const int areaWidth = area.width();
    const int areaHeight = area.height();
    if (!preserveAspect || areaWidth <= 0 || areaHeight <= 0) {
        return QRect(0, 0, areaWidth, areaHeight);
    }
    const QSize video = usableVideoSize(videoWidth, videoHeight);
    const double videoRatio = static_cast<double>(video.width()) / video.height();
    const double areaRatio = static_cast<double>(areaWidth) / areaHeight;
    if (videoRatio > areaRatio) {
        const int height =
            static_cast<int>(std::trunc(static_cast<double>(video.height()) / video.width() * areaWidth));
        return QRect(0, (areaHeight - height) / 2, areaWidth, height);
    }
    const int width = static_cast<int>(std::trunc(videoRatio * areaHeight));
    return QRect((areaWidth - width) / 2, 0, width, areaHeight);
}

QSize usableVideoSize(int width, int height)
{
    if (width > 0 && height > 0) {
        return QSize(width, height);
    }
    return QSize(FallbackVideoWidth, FallbackVideoHeight);
}

int zoomWidthDelta(int delta, QSize videoSize)
{
    // A size without area counts as 320 x 240, as everywhere else.
    const QSize video = usableVideoSize(videoSize.width(), videoSize.height());
    return roundHalfEven(static_cast<double>(delta) * video.width() / video.height());
}

QString ColorToFlashHex(quint32 colour, quint32 (*resolveSystemColour)(quint32))
{
    if (colour & 0x80000000u)
        colour = resolveSystemColour ? resolveSystemColour(colour) : 0;
    QString hex = QStringLiteral("%1").arg(colour, 8, 16, QLatin1Char('0')).toUpper();
    // Leading zeros go, at most the first six digits stay and zeros come back in front: for any
    // colour with an empty top byte, its three bytes in blue-green-red order. Then red goes first.
    while (hex.size() > 1 && hex.front() == QLatin1Char('0'))
        hex.remove(0, 1);
    hex.truncate(6);
    while (hex.size() < 6)
        hex.prepend(QLatin1Char('0'));
    return hex.mid(4, 2) + hex.mid(2, 2) + hex.left(2);
}

} // namespace tavimo
