// The main window's update checks: the daily automatic check, the menu command, and the handling of
// the update checker's events.
#include "DataModuleMaster.h"
#include "FormMaster.h"
#include "UpdateChecker.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

namespace tavimo {

namespace {

// Lines of a downloaded address list that name a web page.
bool isWebLine(const QString& line)
{
    const QString lower = line.toLower();
    for (const char* start : {"www", "http://", "https://", "ftp://"}) {
        if (lower.startsWith(QLatin1String(start)))
            return true;
    }
    return false;
}

bool isAddressList(const QString& name)
{
    // The name may stand anywhere in the text, because this is asked both for a full address in
    // fileStart and for a local file name in fileDone.
    return name.toLower().contains(QLatin1String("urls.txt"));
}

} // namespace

// The timer and the menu command both lead to CheckForUpdates, and the answers come back as the
// checker's signals. ManualUpdateCheck decides whether a result without an upgrade is reported: an
// automatic check stays quiet about it, but still asks before an upgrade.
void FormMaster::connectUpdates()
{
    m_updateChecker = new UpdateChecker(m_version, this);
    connect(m_timer.TimerAutoUpdate, &QTimer::timeout, this, [this] {
        // Stopped first, so that a repeating timer does not start another check.
        m_timer.TimerAutoUpdate->stop();
        CheckForUpdates(false);
    });
    connect(m_act.ActionCheckForUpdates, &QAction::triggered, this, [this] { CheckForUpdates(true); });

    // Called where the checker got an answer, not where the host or the information file failed,
    // so a failed check does not count as today's. The handlers hold copies, as this local ends
    // with connectUpdates.
    auto markToday = [this] {
        m_settings.autoUpdateDate = m_context.today().toString(QStringLiteral("yyyy-MM-dd")).toUtf8();
    };
    connect(m_updateChecker, &UpdateChecker::noUpdateAvailable, this, [this, markToday] {
        markToday();
        if (ManualUpdateCheck)
            m_data.messageBox(text("messages", "UpgraderNoUpdateAvailable"),
                              Interaction::MessageKind::Information);
    });
    connect(m_updateChecker, &UpdateChecker::noInformationFile, this, [this] {
        if (ManualUpdateCheck)
            m_data.messageBox(text("messages", "UpgraderNoInfoFile"), Interaction::MessageKind::Error);
    });
    connect(m_updateChecker, &UpdateChecker::hostUnreachable, this, [this] {
        if (ManualUpdateCheck)
            m_data.messageBox(text("messages", "UpgraderHostUnreachable"), Interaction::MessageKind::Error);
    });
    connect(m_updateChecker, &UpdateChecker::beginUpgrade, this,
            [this, markToday](const QString& message, bool* proceed) {
                // Recorded before the question, so answering No also counts as today's check.
                markToday();
                *proceed = m_data.messageBox(
                    text("messages", "UpgraderCanUpgrade") + QStringLiteral("\r\n\r\n") + message,
                    Interaction::MessageKind::Confirmation, Interaction::Buttons::YesNo);
            });
    // Files other than an address list are declined here, through the pointer that the checker
    // passes.
    connect(m_updateChecker, &UpdateChecker::fileStart, this,
            [](const QString& address, bool* download) { *download = isAddressList(address); });
    connect(m_updateChecker, &UpdateChecker::fileDone, this, [this](const QString& localPath) {
        if (!isAddressList(QFileInfo(localPath).fileName()))
            return;
        QStringList lines;
        QFile file(localPath);
        // If the file cannot be opened, the list stays empty and no page is opened, but the steps
        // after the loop still run.
        if (file.open(QIODevice::ReadOnly))
            lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        file.close();
        // The last address first: the first one ends up in front.
        for (qsizetype i = lines.size() - 1; i >= 0; --i) {
            // Splitting at the line feed leaves a carriage return on lines with Windows endings;
            // trimming removes it.
            const QString line = lines[i].trimmed();
            if (line.isEmpty() || !isWebLine(line))
                continue;
            m_context.openWebAddress(line);
            QThread::msleep(200);
            // Keeps the window responding between addresses. Other slots can therefore run in the
            // middle of this loop.
            QCoreApplication::processEvents();
        }
        QFile::remove(localPath);
        m_updateChecker->abort();
        m_timer.TimerClose->start();
    });
    connect(m_updateChecker, &UpdateChecker::endUpgrade, this, [](bool* restart) { *restart = false; });
}

void FormMaster::CheckForUpdates(bool manual)
{
    // Set before the check starts, because the result handlers read it when the answer arrives.
    ManualUpdateCheck = manual;
    if (!m_updateChecker)
        return;
    // The version is read during creation; pick it up should the checker have been made before.
    if (m_updateChecker->programVersion().isEmpty())
        m_updateChecker->setProgramVersion(m_version);
    m_updateChecker->check();
}

} // namespace tavimo
