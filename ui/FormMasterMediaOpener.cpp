// The main window's media input: which engine a file goes to, web addresses, the open dialog,
// paste and drops, and what the window says when a medium cannot be played.
#include "DataModuleMaster.h"
#include "FlvEngine.h"
#include "FormMaster.h"
#include "MediaExtensions.h"
#include "MediaFilters.h"
#include "PlaybackSession.h"
#include "PlayerCore.h"
#include "PlayerSettings.h"
#include "StandardFolders.h"
#include "UrlRules.h"
#include "WebSite.h"

#include <QAction>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

namespace tavimo {

// Takes files and addresses from the open dialog, the address prompt, the clipboard and drops, and
// tells the user when one cannot be played. Each input ends in OpenMedia or OpenFLVURL, which only
// pass it to the player core. The outcome comes back through the core's opened signal to
// mediumOpened, which picks the message and decides whether the window is activated. Codec trouble
// arrives either as such an outcome or as a signal from the session, and both lead to
// ReportCodecProblem. The session and the core must exist before the signals are connected here.
void FormMaster::connectMediaOpener()
{
    connect(m_act.ActionOpenFile, &QAction::triggered, this, &FormMaster::ActionOpenFileExecute);
    connect(m_act.ActionOpenURL, &QAction::triggered, this, &FormMaster::ActionOpenURLExecute);
    connect(m_act.ActionPaste, &QAction::triggered, this, &FormMaster::ActionPasteExecute);
    connect(m_session, &PlaybackSession::streamNotFound, this, [this] {
        m_data.messageBox(text("messages", "StreamNotFound"), Interaction::MessageKind::Error);
    });
    connect(m_session, &PlaybackSession::codecProblem, this, &FormMaster::ReportCodecProblem);
    connect(m_core.get(), &PlayerCore::opened, this,
            [this](OpenOutcome outcome, const QString& source) { mediumOpened(int(outcome), source); });
}

// --- Opening ---------------------------------------------------------------------------------------

void FormMaster::OpenMedia(const QString& path, bool fromPlaylist)
{
    m_core->openMedia(path, fromPlaylist);
}

void FormMaster::OpenFLVURL(const QString& url)
{
    m_core->openAddress(url);
}

void FormMaster::mediumOpened(int outcome, const QString& source)
{
    // The signal handler passes the outcome as an int, so it is cast back here. Cases that return
    // leave the window alone; those that break go on to the activation below.
    switch (OpenOutcome(outcome)) {
    case OpenOutcome::Missing: // the notice says so; the window stays where it is
    case OpenOutcome::Nothing:
        return;
    case OpenOutcome::NotAnAddress:
        m_data.messageBox(text("messages", "InvalidURL"), Interaction::MessageKind::Error);
        return;
    case OpenOutcome::OnlyFlvHere:
        m_data.messageBox(QStringLiteral("Unable to play this file in Windows Vista, only FLV files.\r\n\r\n"
                                         "Please wait next version.\r\n\r\nThank you."),
                          Interaction::MessageKind::Information);
        break;
    case OpenOutcome::FlvUndecodable:
        ReportCodecProblem(QStringLiteral("flv"));
        break;
    case OpenOutcome::Played:
    case OpenOutcome::PlaylistLoaded:
    case OpenOutcome::Unsupported:
        break;
    }
    // A web address plays without bringing the window forward; a file is there to be watched.
    if (!isWebSource(source))
        activateWindow();
}

bool FormMaster::IsURL(const QString& text) const
{
    return tavimo::IsURL(text);
}

bool FormMaster::MediaLoaded() const
{
    return m_session->flvLoaded();
}

// Asks the core first, so the error message from CheckMediaLoaded appears only when the core
// reports FLV as missing.
bool FormMaster::refusedWithoutFlv()
{
    return m_core->flvMissing() && !CheckMediaLoaded();
}

// Not a silent test: it shows an error when no FLV is loaded. Use MediaLoaded to ask without a
// message.
bool FormMaster::CheckMediaLoaded()
{
    if (MediaLoaded())
        return true;
    m_data.messageBox(text("messages", "ErrorFLVNotReady"), Interaction::MessageKind::Error);
    return false;
}

void FormMaster::ReportCodecProblem(const QString& extension)
{
    // An empty extension falls back to that of the session's source, with the first character, the
    // dot, cut off. For "flv" the page asked for is "flv-codec.htm".
    QString ext = extension.trimmed();
    if (ext.isEmpty())
        ext = mediaExtension(m_session->source()).mid(1);
    if (m_data.messageBox(text("messages", "CodecProblem"), Interaction::MessageKind::Confirmation,
                          Interaction::Buttons::YesNo)) {
        // Set before the timer starts, so the address is in place when it fires.
        URLToOpen = productPage(ext + QStringLiteral("-codec.htm"));
        m_timer.TimerOpenURLAndMinimize->start();
    }
}

void FormMaster::FlashPlayerControlFLVPlayerFSCommand(const QString& command, const QString& args)
{
    m_session->flvEngine().handleCommand(command, args);
}

// --- Media input -------------------------------------------------------------------------------

void FormMaster::ActionOpenFileExecute()
{
    Configuration& config = m_data.configuration();
    // The folder of the last chosen file, or the standard movies folder while none is stored. The
    // setting is kept as UTF-8 bytes, hence the conversion in both directions.
    const QString startFolder = QString::fromUtf8(
        config.readString(playersettings::General, playersettings::OpenDialogFolder,
                          existingStandardFolder(QStandardPaths::MoviesLocation).toUtf8()));
    const QString chosen = m_data.interaction().chooseOpenFile(text("messages", "OpenFLVTitle"), startFolder,
                                                               mediaFileDialogFilters());
    if (chosen.isEmpty())
        return;
    OpenMedia(chosen, false);
    // Reached only after a file was chosen, so cancelling keeps the old folder. It is stored
    // whatever the outcome of opening.
    config.writeString(playersettings::General, playersettings::OpenDialogFolder,
                       QFileInfo(chosen).absolutePath().toUtf8());
}

void FormMaster::ActionOpenURLExecute()
{
    // The edit field starts empty; the addresses opened last are in its list.
    QString address;
    // Cancelling does not return early: the address is emptied and still goes to the core.
    if (!m_data.interaction().inputTextWithChoices(text("messages", "OpenURLTitle"),
                                                   text("messages", "OpenURLPrompt"), m_settings.urlHistory,
                                                   address))
        address.clear();
    OpenFLVURL(address);
}

void FormMaster::ActionPasteExecute()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        return;
    // Only the first entry counts. If it is a local file that does not exist, the paste ends here
    // without trying the text; a web address goes on to the text below.
    if (data->hasUrls() && !data->urls().isEmpty() && data->urls().first().isLocalFile()) {
        const QString file = data->urls().first().toLocalFile();
        if (isExistingFile(file))
            OpenMedia(file, false);
        return;
    }
    // Text that names no existing file goes to the core as an address without a check here, so a
    // wrong one can be answered with the invalid address message.
    const QString content = data->text();
    if (isExistingFile(content))
        OpenMedia(content, false);
    else
        OpenFLVURL(content);
}

void FormMaster::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt delivers the drop only if the drag was accepted on entry. Any text is let in here;
    // dropEvent sorts out what can be opened.
    if (event->mimeData()->hasText() || event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void FormMaster::dropEvent(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    event->acceptProposedAction();
    QList<QUrl> files;
    QList<QUrl> addresses;
    // Local files and web addresses are separated first because a single local file is enough to
    // make the text form be ignored.
    for (const QUrl& url : data->urls())
        (url.isLocalFile() ? files : addresses).append(url);
    // A file list from a file manager also carries its text form: files come first there.
    const QString dropped = files.isEmpty() ? data->text().trimmed() : QString();
    // Text that is neither an existing file nor an address is dropped silently, unlike pasted
    // text. It also ends the drop, so the address list is used only when there is no text.
    if (!dropped.isEmpty()) {
        if (isExistingFile(dropped))
            OpenMedia(dropped, false);
        else if (IsURL(dropped))
            OpenFLVURL(dropped);
        return;
    }
    if (files.isEmpty()) {
        if (!addresses.isEmpty() && !addresses.first().isEmpty())
            OpenFLVURL(addresses.first().toString());
        return;
    }
    // Of several dropped files only the first is opened. Its existence is not tested here, in
    // contrast to a pasted file.
    OpenMedia(files.first().toLocalFile(), false);
}

} // namespace tavimo
