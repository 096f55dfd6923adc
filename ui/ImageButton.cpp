#include "ImageButton.h"

#include <QFile>
#include <QPainter>

namespace tavimo {

namespace {

QIcon picture(const QString& key, const char* suffix)
{
    const QString path = QStringLiteral(":/icons/") + key + QLatin1String(suffix) + QStringLiteral(".svg");
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

} // namespace

ImageButton::ImageButton(const QString& key, QSize size, QWidget* parent)
    : QAbstractButton(parent)
    , m_size(size)
    , m_normal(picture(key, ""))
    , m_hover(picture(key, "_hover"))
    , m_pressed(picture(key, "_pressed"))
{
    setFixedSize(size);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void ImageButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QIcon& icon = isDown() ? m_pressed : (m_hovered ? m_hover : m_normal);
    const QIcon& shown = icon.isNull() ? m_normal : icon;
    if (!shown.isNull()) {
        shown.paint(&painter, rect());
        return;
    }
    // No picture: a plain face, so a missing icon never leaves a hole in the panel.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(palette().color(QPalette::Mid));
    painter.setBrush(palette().color(isDown() ? QPalette::Dark : (m_hovered ? QPalette::Light : QPalette::Button)));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

void ImageButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ImageButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace tavimo
