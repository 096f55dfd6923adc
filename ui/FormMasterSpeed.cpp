// Playback speed and single pictures: the keys most players share ([ and ] a step slower and
// faster, { and } half and double the speed, Backspace back to normal; . and , a picture forward and back
// while paused), the Speed submenu, and a short line over the picture when the speed changes.
#include "FormMaster.h"
#include "PlaybackSession.h"

#include <QAction>
#include <QActionGroup>
#include <QLabel>
#include <QMenu>
#include <QTimer>

namespace tavimo {

namespace {

// Long enough to read the new speed, short enough to be gone before it is in the way.
constexpr int SpeedLineMs = 2000;

QString speedText(double speed)
{
    return QString::number(speed, 'g', 3) + QChar(0x00D7);
}

} // namespace

void FormMaster::buildSpeedMenu(QMenu* menu)
{
    auto* group = new QActionGroup(menu);
    for (const double speed : PlaybackSession::speedSteps()) {
        QAction* item = menu->addAction(speedText(speed));
        item->setObjectName(QStringLiteral("MenuItemSpeed%1").arg(qRound(speed * 100)));
        item->setCheckable(true);
        item->setChecked(qFuzzyCompare(speed, m_session->speed()));
        item->setData(speed);
        group->addAction(item);
        connect(item, &QAction::triggered, this, [this, speed] { m_session->setSpeed(speed); });
    }
}

void FormMaster::connectSpeed()
{
    connect(m_act.ActionSpeedDown, &QAction::triggered, m_session, &PlaybackSession::slower);
    connect(m_act.ActionSpeedUp, &QAction::triggered, m_session, &PlaybackSession::faster);
    connect(m_act.ActionSpeedNormal, &QAction::triggered, this, [this] { m_session->setSpeed(1); });
    // Half and double the speed, held within the session's range.
    connect(m_act.ActionSpeedHalf, &QAction::triggered, this,
            [this] { m_session->setSpeed(m_session->speed() / 2); });
    connect(m_act.ActionSpeedDouble, &QAction::triggered, this,
            [this] { m_session->setSpeed(m_session->speed() * 2); });
    connect(m_act.ActionFrameForward, &QAction::triggered, this, [this] { m_session->stepFrame(true); });
    connect(m_act.ActionFrameBack, &QAction::triggered, this, [this] { m_session->stepFrame(false); });

    m_speedLine = new QLabel(m_panelPlayer);
    m_speedLine->setObjectName(QStringLiteral("LabelSpeed"));
    // Over the picture, whatever the skin, as the line that says where playback resumed.
    m_speedLine->setStyleSheet(QStringLiteral("QLabel { color: white; background: rgba(0, 0, 0, 160); "
                                              "padding: 3px 8px; border-radius: 3px; }"));
    m_speedLine->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_speedLine->hide();
    m_speedLineTimer = new QTimer(this);
    m_speedLineTimer->setSingleShot(true);
    m_speedLineTimer->setInterval(SpeedLineMs);
    connect(m_speedLineTimer, &QTimer::timeout, m_speedLine, &QWidget::hide);
    connect(m_session, &PlaybackSession::speedChanged, this, &FormMaster::showSpeedLine);
}

void FormMaster::showSpeedLine(double speed)
{
    if (QMenu* menu = m_popup->findChild<QMenu*>(QStringLiteral("MenuItemSpeed"))) {
        for (QAction* item : menu->actions())
            item->setChecked(qFuzzyCompare(item->data().toDouble(), speed));
    }
    m_speedLine->setText(text("menus", "Speed") + QLatin1Char(' ') + speedText(speed));
    m_speedLine->adjustSize();
    // The upper right corner: the upper left one is where the resume line goes.
    m_speedLine->move(std::max(8, m_panelPlayer->width() - m_speedLine->width() - 8), 8);
    m_speedLine->raise();
    m_speedLine->show();
    m_speedLineTimer->start();
}

} // namespace tavimo
