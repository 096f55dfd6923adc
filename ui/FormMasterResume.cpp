// Resuming where the user stopped: the keeper over the session, its positions file in the program
// folder, its setting and the short line that says where playback continued.
#include "DataModuleMaster.h"
#include "FormMaster.h"
#include "FormPlaylist.h"
#include "PlaybackSession.h"
#include "PlayerCore.h"
#include "ResumeKeeper.h"

#include <QAction>
#include <QLabel>
#include <QTimer>

namespace tavimo {

namespace {

constexpr char PositionsFileName[] = "resume.txt";
// Long enough to read, short enough not to stand in the way.
constexpr int ResumedLineMs = 4000;

} // namespace

void FormMaster::connectResume()
{
    m_resume = std::make_unique<ResumeKeeper>(*m_session, m_data.AppDir() + QLatin1String(PositionsFileName));
    // The playlist's own remember-position option wins for its entries.
    m_resume->setPlaylistRemembersPosition(
        [this] { return m_core->playlist().options().rememberPlayerPosition; });
    m_resumedLine = new QLabel(m_panelPlayer);
    m_resumedLine->setObjectName(QStringLiteral("LabelResumed"));
    // Over the picture, whatever the skin: light text on a dark, half-transparent band.
    m_resumedLine->setStyleSheet(QStringLiteral("QLabel { color: white; background: rgba(0, 0, 0, 160); "
                                                "padding: 3px 8px; border-radius: 3px; }"));
    m_resumedLine->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_resumedLine->hide();
    m_resumedLineTimer = new QTimer(this);
    m_resumedLineTimer->setSingleShot(true);
    m_resumedLineTimer->setInterval(ResumedLineMs);
    connect(m_resumedLineTimer, &QTimer::timeout, m_resumedLine, &QWidget::hide);
    connect(m_resume.get(), &ResumeKeeper::resumed, this, &FormMaster::showResumedLine);
    // Another medium, or the user going back to the start, makes the line wrong.
    connect(m_session, &PlaybackSession::opening, m_resumedLine, &QWidget::hide);
    connect(m_session, &PlaybackSession::seeked, this, [this](double seconds) {
        if (seconds <= 0)
            m_resumedLine->hide();
    });
}

void FormMaster::showResumedLine(double seconds)
{
    m_resumedLine->setText(text("notices", "Resumed").arg(resumeTimeText(seconds)));
    m_resumedLine->adjustSize();
    m_resumedLine->move(8, 8);
    m_resumedLine->raise();
    m_resumedLine->show();
    m_resumedLineTimer->start();
}

void FormMaster::setResumePlayback(bool on)
{
    m_settings.resumePlayback = on;
    m_resume->setEnabled(on);
    setToggleCheck("MenuItemResumePlayback", on);
}

} // namespace tavimo
