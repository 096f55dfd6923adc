/*
 * Swallows tool-tip events for the whole program while switched off, through an event filter on
 * the application object.
 */
#include "HintSwitch.h"

#include <QCoreApplication>
#include <QEvent>
#include <QToolTip>

namespace tavimo {

HintSwitch::HintSwitch(QObject* parent)
    : QObject(parent)
{
    QCoreApplication::instance()->installEventFilter(this);
}

HintSwitch::~HintSwitch()
{
    // The application object may already be gone when the switch is destroyed.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

void HintSwitch::setActive(bool active)
{
    m_active = active;
    if (!active)
        QToolTip::hideText();
}

bool HintSwitch::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_active && event->type() == QEvent::ToolTip)
        return true;
    return QObject::eventFilter(watched, event);
}

} // namespace tavimo
