#include "VideoNotice.h"

#include <algorithm>
#include <QEvent>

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
    // A line longer than the video area is wide is cut at its right edge.
    const int room = std::max(0, area->width() - 2 * kMargin);
    const QSize size(std::min(room, sizeHint().width()), sizeHint().height());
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
