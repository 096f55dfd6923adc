/*
 * Works out the player's rounding, time texts, file names, FLV request texts and picture placement
 * from the arguments handed in, with no state carried between calls. Results that may exceed an
 * int pass through clampToInt(), directly or by way of roundHalfEven(), as in the seek bar range
 * and the zoom step. usableVideoSize() guards the divisions by a video's height or width in
 * placeFlvView() and zoomWidthDelta().
 */
#include "PlaybackRules.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <QRegularExpression>

namespace tavimo {

namespace {

constexpr int FallbackVideoWidth = 320;
constexpr int FallbackVideoHeight = 240;

// A whole double clamped into int; NaN gives 0.
int clampToInt(double whole)
{
    // A comparison with NaN is false, so it would slip past both limits below and reach the cast,
    // which is undefined for it.
    if (std::isnan(whole)) {
        return 0;
    }
    if (whole >= static_cast<double>(INT_MAX)) {
        return INT_MAX;
    }
    if (whole <= static_cast<double>(INT_MIN)) {
        return INT_MIN;
    }
    return static_cast<int>(whole);
}

// Text after the last "\", "/" or ":".
QString lastComponent(const QString& path)
{
    qsizetype cut = -1;
    for (const QChar separator : {QChar(u'\\'), QChar(u'/'), QChar(u':')}) {
        cut = std::max(cut, path.lastIndexOf(separator));
    }
    // Without a separator cut is still -1, and mid(0) gives the whole text.
    return path.mid(cut + 1);
}

// One field of FormatTime: two digits at least, the minus sign counting as one of them.
QString timeField(int value)
{
    // As "%.2d" writes it: at least two digits, the sign in front of them.
    return QString::asprintf("%.2d", value);
}

} // namespace

int roundHalfEven(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    // Independent of the floating-point environment's rounding mode.
    const double below = std::floor(value);
    // The fraction lies in 0 up to 1 for negative values too: -12.5 has floor -13 and fraction
    // 0.5, and since -13 is odd the result moves up to -12.
    const double fraction = value - below;
    double nearest = below;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(below, 2.0) != 0.0)) {
        nearest = below + 1.0;
    }
    return clampToInt(nearest);
}

QString FormatTime(int seconds)
{
    // 3725 gives 1, 62 % 60 = 2 and 5, so "01:02:05". The remainders keep the sign of the input,
    // so each part that is not 0 shows a minus: -65 gives "00:-01:-05".
    const int hours = seconds / 3600;
    const int minutes = (seconds / 60) % 60;
    const int rest = seconds % 60;
    return timeField(hours) + u':' + timeField(minutes) + u':' + timeField(rest);
}

SeekBarRange PrepareSeekBarRange(double duration)
{
    if (duration == 0.0 || std::isnan(duration)) {
        return {};
    }
    // Negative and huge (or infinite) durations behave like 0 and INT_MAX seconds.
    const double d = std::clamp(duration, 0.0, static_cast<double>(INT_MAX));
    SeekBarRange range;
    range.maximum = clampToInt(std::trunc(d));
    // For 500 s the small step is 2.5, rounded to the even 2, and the large one 50. For 30 s the
    // small step would be 0.15, rounded to 0, which the lower limit lifts to 1 so that the bar
    // still moves.
    range.smallChange = std::max(1, roundHalfEven(d / 200.0));
    range.largeChange = std::max(1, roundHalfEven(d / 10.0));
    return range;
}

int EngineStep(double duration)
{
    // 90 s gives 4.5 and so 4; a duration under 20 s gives a step of 0.
    return clampToInt(std::trunc(duration / 20.0));
}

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
    // Looked for in the last component only, so a dot in a folder name does not count:
    // "C:\my.files\clip" has no extension.
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot).toLower();
}

QString mediaDisplayName(const QString& pathOrUrl)
{
    const QString name = lastComponent(pathOrUrl);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? name : name.left(dot);
}

QString ColorToFlashHex(quint32 colour, quint32 (*resolveSystemColour)(quint32))
{
    if (colour & 0x80000000u)
        colour = resolveSystemColour ? resolveSystemColour(colour) : 0;
    // For red 12, green 34 and blue 56 (hexadecimal) the colour is 0x00563412: "00563412" loses
    // its zeros to "563412", and the pairs swapped at the end give "123456". Pure red, 0x000000FF,
    // shrinks to "FF", is padded to "0000FF" and ends as "FF0000".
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

QString bridgeNumberText(double value)
{
    if (value == 0.0) {
        return QStringLiteral("0"); // also for -0
    }
    // QString::number ignores the locale.
    return QString::number(value, 'g', 15);
}

QString invokeRequest(const QString& name)
{
    return QStringLiteral("<invoke name=\"%1\"></invoke>").arg(name);
}

QString invokeRequest(const QString& name, const QString& argument)
{
    QString text;
    text.reserve(argument.size());
    for (const QChar c : argument) {
        // One pass over the characters, so the "&" of an entity just written is not escaped again.
        if (c == u'&') {
            text += QStringLiteral("&amp;");
        } else if (c == u'<') {
            text += QStringLiteral("&lt;");
        } else if (c == u'>') {
            text += QStringLiteral("&gt;");
        } else {
            text += c;
        }
    }
    // Both values go into one arg() call, which fills the places in a single pass; a "%1" or "%2"
    // inside the argument therefore stays as it is.
    return QStringLiteral("<invoke name=\"%1\"><arguments><string>%2</string></arguments></invoke>")
        .arg(name, text);
}

QString ParseInvokeReply(const QString& reply)
{
    // Without "<string>" the value is still looked for from the eighth character on.
    const qsizetype open = reply.indexOf(QLatin1String("<string>"), 0, Qt::CaseInsensitive);
    const QString rest = reply.mid(open + 8);
    const qsizetype close = rest.indexOf(QLatin1String("</string>"), 0, Qt::CaseInsensitive);
    return close < 0 ? QString() : rest.left(close);
}

QString flashPlaySource(const QString& source)
{
    return QString(source).replace(QLatin1String("&quot;"), QLatin1String("\""), Qt::CaseInsensitive);
}

double parseDecimal(const QString& text, bool* ok)
{
    static const QRegularExpression decimal(
        QStringLiteral(R"(^[ \t]*[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?[ \t]*$)"));
    bool parsed = false;
    double value = 0.0;
    if (decimal.match(text).hasMatch()) {
        value = text.trimmed().toDouble(&parsed); // locale-independent
        // A well-formed number too large for a double, such as "1e999", fails here; the infinity
        // it leaves is put back to 0 and reported as not parsed.
        if (!parsed) {
            value = 0.0;
        }
    }
    if (ok) {
        *ok = parsed;
    }
    return value;
}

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
        // A 1920 x 1080 video in an 800 x 600 area is the wider shape (1.78 against 1.33): the
        // height becomes 0.5625 x 800 = 450 and the top (600 - 450) / 2 = 75.
        const int height =
            static_cast<int>(std::trunc(static_cast<double>(video.height()) / video.width() * areaWidth));
        return QRect(0, (areaHeight - height) / 2, areaWidth, height);
    }
    // The area is the wider shape or an equal one: a square video in 800 x 600 becomes 600 x 600
    // with its left edge at 100.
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
    // Multiplied as doubles before the division, so nothing overflows or is cut early: 10 pixels
    // at 320 x 240 give 3200 / 240 = 13.33, rounded to 13.
    return roundHalfEven(static_cast<double>(delta) * video.width() / video.height());
}

} // namespace tavimo
