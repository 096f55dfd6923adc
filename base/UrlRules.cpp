/*
 * Sorts typed text by pattern alone, without contacting anything: address or not, web source or
 * not, and file addresses turned into local paths. IsURL rejects first, then accepts on the first
 * rule that matches, so the order of its tests matters.
 */
#include "UrlRules.h"

#include <QUrl>

namespace tavimo {

namespace {

// 1-based position of the first `c`, 0 when absent.
qsizetype position(const QString& text, QChar c)
{
    return text.indexOf(c) + 1;
}

bool isPrintableAscii(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 33 || c.unicode() > 126) {
            return false;
        }
    }
    return true;
}

} // namespace

bool IsURL(const QString& text)
{
    const qsizetype length = text.size();
    if (length < 5 || text.endsWith(u'.') || text.contains(QLatin1String("..")) || !isPrintableAscii(text)) {
        return false;
    }
    const QString lower = text.toLower();
    if (lower.startsWith(QLatin1String("www."))) {
        return true;
    }
    if (lower.startsWith(QLatin1String("news:")) && length >= 7) {
        return true;
    }
    // Past this point only texts of 5 to 12 characters remain.
    if (length > 12) {
        return true;
    }
    const qsizetype at = position(text, u'@');
    const qsizetype dot = position(text, u'.');
    if (lower.startsWith(QLatin1String("mailto:")) && at >= 2 && dot >= 5 && dot >= at + 2) {
        return true;
    }
    if (lower.contains(QLatin1String("http://"))) {
        return true;
    }
    return lower.contains(QLatin1String("ftp://")) && length > 10 && dot > 7;
}

bool isWebSource(const QString& text)
{
    return text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

QString localSource(const QString& text)
{
    if (!text.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return text;
    const QUrl url(text);
    return url.isLocalFile() ? url.toLocalFile() : text;
}

} // namespace tavimo
