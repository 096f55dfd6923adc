// What the player remembers of what was opened, and one window for every open: the Recent files
// submenu, the address history of the Open FLV URL box, and the sources a second start of the
// program hands to this window.
#include "DataModuleMaster.h"
#include "FormMaster.h"
#include "InstanceChannel.h"
#include "PlaybackSession.h"
#include "PlayerCore.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>

namespace tavimo {

void FormMaster::connectRecent()
{
    connect(m_core.get(), &PlayerCore::opened, this, [this](OpenOutcome outcome, const QString& source) {
        if (m_session->fromPlaylist() && outcome == OpenOutcome::Played)
            return;
        if (outcome == OpenOutcome::Played && isWebSource(source))
            m_settings.urlHistory = withRecentEntry(m_settings.urlHistory, source);
        else if (outcome == OpenOutcome::Played || outcome == OpenOutcome::PlaylistLoaded)
            rememberRecentFile(localSource(source));
    });
    if (m_context.instanceSocket.isEmpty())
        return;
    m_instanceServer = new InstanceServer(m_context.instanceSocket, this);
    connect(m_instanceServer, &InstanceServer::sourcesReceived, this, &FormMaster::openHandedOver);
}

void FormMaster::rememberRecentFile(const QString& path)
{
    m_settings.recentFiles = withRecentEntry(m_settings.recentFiles, QFileInfo(path).absoluteFilePath());
    rebuildRecentMenu();
}

void FormMaster::rebuildRecentMenu()
{
    if (!m_recentMenu)
        return;
    // Entries go later, not now: this may run from the click of one of them.
    for (QAction* old : m_recentMenu->actions()) {
        m_recentMenu->removeAction(old);
        old->setObjectName(QString()); // found no more by its name
        old->deleteLater();
    }
    m_recentMenu->setToolTipsVisible(true);
    int place = 0;
    for (const QString& path : std::as_const(m_settings.recentFiles)) {
        ++place;
        QString caption = QFileInfo(path).fileName();
        caption.replace(QLatin1Char('&'), QLatin1String("&&"));
        // The first nine have their digit as the mnemonic.
        QAction* entry =
            m_recentMenu->addAction(place < 10 ? QStringLiteral("&%1 %2").arg(place).arg(caption)
                                               : QStringLiteral("%1 %2").arg(place).arg(caption));
        entry->setObjectName(QStringLiteral("MenuItemRecentFile%1").arg(place));
        entry->setToolTip(path);
        entry->setData(path);
        connect(entry, &QAction::triggered, this, [this, path] { OpenMedia(path, false); });
    }
    m_recentMenu->addSeparator()->setObjectName(QStringLiteral("N10"));
    QAction* clear = m_recentMenu->addAction(text("menus", "ClearRecentFiles"));
    clear->setObjectName(QStringLiteral("MenuItemClearRecentFiles"));
    clear->setEnabled(!m_settings.recentFiles.isEmpty());
    connect(clear, &QAction::triggered, this, [this] {
        m_settings.recentFiles.clear();
        rebuildRecentMenu();
    });
    m_recentMenu->menuAction()->setEnabled(!m_settings.recentFiles.isEmpty());
}

void FormMaster::setNewWindowPerFile(bool on)
{
    m_settings.newWindowPerFile = on;
    setToggleCheck("MenuItemNewWindowPerFile", on);
    if (!m_instanceServer)
        return;
    // A player that opens each file in a window of its own takes no sources from other starts; a
    // second player in that mode leaves the socket to the first.
    if (on)
        m_instanceServer->close();
    else
        m_instanceServer->listen();
}

bool FormMaster::listensForOtherStarts() const
{
    return m_instanceServer && m_instanceServer->isListening();
}

void FormMaster::openHandedOver(const QStringList& sources)
{
    if (sources.isEmpty())
        return;
    m_core->openSources(sources);
    // To the front, as a window the user has just asked for; full screen stays.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

} // namespace tavimo
