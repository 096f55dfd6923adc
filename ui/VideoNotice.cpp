#include "VideoNotice.h"

#include <algorithm>
#include <QEvent>
#include <QFontMetrics>
#include <QStringList>

namespace tavimo {

namespace {

constexpr int kMargin = 8;

} // namespace

VideoNotice::VideoNotice(QWidget* videoArea) : QLabel(videoArea)
{
    setObjectName(QStringLiteral("VideoNotice"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::ToolTipBase);
    setForegroundRole(QPalette::ToolTipText);
    setMargin(4);
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    hide();
    videoArea->installEventFilter(this);
}

void VideoNotice::say(const QString& text)
{
    m_full = text;
    setText(text);
    if (text.isEmpty()) {
        hide();
        return;
    }
    place();
    show();
    // Above whichever engine's view was brought to the front last.
    raise();
}

void VideoNotice::place()
{
    const QWidget* area = parentWidget();
    const int room = std::max(0, area->width() - 2 * kMargin);
    // A line longer than the video area is wide goes on over further lines; a word too long for
    // one line (an address) loses its middle, so its start and its end both stay readable.
    const int textRoom = std::max(1, room - 2 * margin() - 2 * frameWidth());
    const QFontMetrics metrics = fontMetrics();
    QStringList words = m_full.split(QLatin1Char(' '));
    for (QString& word : words) {
        if (metrics.horizontalAdvance(word) > textRoom)
            word = metrics.elidedText(word, Qt::ElideMiddle, textRoom);
    }
    const QString shown = words.join(QLatin1Char(' '));
    const bool oneLine = metrics.horizontalAdvance(shown) <= textRoom;
    setWordWrap(!oneLine);
    setText(shown);
    QSize size = sizeHint();
    if (!oneLine)
        size = QSize(room, heightForWidth(room));
    size.setWidth(std::min(room, size.width()));
    resize(size);
    move(kMargin, std::max(0, area->height() - size.height() - kMargin));
}

bool VideoNotice::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && !text().isEmpty())
        place();
    return QLabel::eventFilter(watched, event);
}

} // namespace tavimo
