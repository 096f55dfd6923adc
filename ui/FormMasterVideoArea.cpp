// The main window's video area: the two engines' controls, which one shows, their placement, the
// window sized to the video, and the media information box.
#include "DataModuleMaster.h"
#include "FlashPlayerControl.h"
#include "FlvCheckDialog.h"
#include "NoticeText.h"
#include "SaveAsMp4Dialog.h"
#include "FlvEngine.h"
#include "FlvMetadataSource.h"
#include "FormMaster.h"
#include "MediaEngine.h"
#include "MediaExtensions.h"
#include "MediaPlayerControl.h"
#include "PlaybackSession.h"
#include "TimeFormat.h"
#include "UrlRules.h"
#include "VideoNotice.h"
#include "VideoPlacement.h"
#include "WebAddress.h"
#include "WebSite.h"

#include <QAction>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLayout>
#include <QMenu>
#include <QUrl>

namespace tavimo {

// Builds the two video views inside one panel, shows the one that belongs to the session's current
// engine, and fits view and window to the video. Session signals drive it: a change of engine or a
// newly opened source leads to showEngine, which ends by placing the views, and a new video size
// places them again. buildEngines has to run before connectVideoArea, which connects signals of
// the media view. The information, check and MP4 commands read the same session to learn which
// engine and source are in use.
void FormMaster::buildEngines()
{
    m_flashControl = new FlashPlayerControl(m_session->flvEngine(), m_panelPlayer);
    m_flashControl->setObjectName(QStringLiteral("FlashPlayerControlFLVPlayer"));
    // Out of sight until the video layout places it.
    m_flashControl->setGeometry(-10000, -10000, 233, 177);
    // Both views start hidden; showEngine later shows the one that is needed.
    m_flashControl->hide();

    m_mediaPlayer = new MediaPlayerControl(m_session->mediaEngine(), m_panelPlayer);
    m_mediaPlayer->setObjectName(QStringLiteral("MediaPlayer"));
    m_mediaPlayer->hide();
    m_panelPlayer->installEventFilter(this);
    // Created after both views, so it starts above them in the panel's stacking order.
    m_videoNotice = new VideoNotice(m_panelPlayer);
}

void FormMaster::connectVideoArea()
{
    connect(m_mediaPlayer, &MediaPlayerControl::DblClick, this, [this] {
        // Asks which buttons are down at this moment, so the double-click counts only while the
        // left button is still held.
        if (QGuiApplication::mouseButtons() & Qt::LeftButton)
            m_act.ActionFullScreen->trigger();
    });
    connect(m_mediaPlayer, &MediaPlayerControl::MouseUp, this,
            [this](Qt::MouseButton b, Qt::KeyboardModifiers, int x, int y) { MediaPlayerMouseUp(b, x, y); });
    connect(m_session, &PlaybackSession::engineChanged, this,
            [this](EngineKind kind) { showEngine(kind == EngineKind::Flv); });
    connect(m_session, &PlaybackSession::opening, this, [this](EngineKind kind, const QString& source) {
        // A new medium always comes to the front, even in the engine already shown.
        showEngine(kind == EngineKind::Flv);
        setWindowTitle(mediaDisplayName(source));
    });
    // A new video size can change the proportions, so the FLV view's rectangle has to be worked
    // out again.
    connect(m_session, &PlaybackSession::videoSizeChanged, this, [this] { spSkinPanelPlayerResize(); });
    connect(m_session, &PlaybackSession::noticeChanged, this, [this] { updateVideoNotice(); });
    connect(m_session, &PlaybackSession::stateChanged, this, [this] { updateVideoNotice(); });
    connect(m_session, &PlaybackSession::bufferStatusChanged, this, [this] { updateVideoNotice(); });
    connect(m_act.ActionOriginalSize, &QAction::triggered, this, [this] { SizeWindowToVideo(1); });
    connect(m_act.Action2XSize, &QAction::triggered, this, [this] { SizeWindowToVideo(2); });
    connect(m_act.ActionIncreaseZoom, &QAction::triggered, this, [this] { ZoomWindow(10); });
    connect(m_act.ActionDecreaseZoom, &QAction::triggered, this, [this] { ZoomWindow(-10); });
    connect(m_act.ActionFLVInfo, &QAction::triggered, this, &FormMaster::ActionFLVInfoExecute);
    connect(m_act.ActionPhoto, &QAction::triggered, this, &FormMaster::ActionPhotoExecute);
}

void FormMaster::updateVideoNotice()
{
    const PlaybackSession& session = *m_session;
    const bool webStream = FlvMetadataSource::isWebAddress(session.source());
    // Opening counts as waiting only for a web address; a source of another kind shows no
    // buffering line until the state is Buffering.
    const bool waiting = session.state() == PlaybackSession::State::Buffering ||
                         (session.state() == PlaybackSession::State::Opening && webStream);
    // The session's own notice takes precedence over the buffering line, and an empty text is set
    // when neither applies, replacing whatever was said before.
    if (!session.notice().isEmpty())
        m_videoNotice->say(noticeText(session.notice()));
    else if (waiting)
        m_videoNotice->say(bufferingLine(session.bufferStatus()));
    else
        m_videoNotice->say(QString());
}

// Tells only which engine is selected, not whether an FLV is loaded; localFlvShown checks both.
bool FormMaster::flashActive() const
{
    return m_session->engineKind() == EngineKind::Flv;
}

void FormMaster::showEngine(bool flash)
{
    if (flash) {
        // The new view is shown before the old one is hidden, in both branches, so the panel is
        // never left without a view in between.
        m_flashControl->show();
        m_mediaPlayer->hide();
        m_flashControl->raise();
    } else {
        m_mediaPlayer->show();
        m_flashControl->hide();
        m_mediaPlayer->raise();
    }
    // Raising a view above has put it over the notice, so a visible notice must be brought back to
    // the front.
    if (m_videoNotice->isVisible())
        m_videoNotice->raise();
    // Has to follow the show and hide calls, because placement skips a hidden media view.
    spSkinPanelPlayerResize();
}

// Handles the button's release. The coordinates are relative to the media view and must be mapped
// to the screen for the popup menu.
void FormMaster::MediaPlayerMouseUp(Qt::MouseButton button, int x, int y)
{
    if (button == Qt::MiddleButton)
        m_act.ActionPlayPause->trigger();
    else if (button == Qt::RightButton)
        m_popup->popup(m_mediaPlayer->mapToGlobal(QPoint(x, y)));
}

void FormMaster::spSkinPanelPlayerResize()
{
    const QSize area = m_panelPlayer->size();
    const FlvEngine& flv = m_session->flvEngine();
    // With an empty panel the FLV view keeps its last rectangle.
    if (area.width() > 0 && area.height() > 0)
        m_flashControl->setGeometry(
            placeFlvView(area, flv.videoWidth(), flv.videoHeight(), m_settings.preserveAspectRatio));
    // isHidden() is false once show() was called, even if the main window is not on screen yet, so
    // the view is placed before the window appears.
    if (!m_mediaPlayer->isHidden())
        m_mediaPlayer->setGeometry(0, 0, area.width(), area.height());
}

void FormMaster::SizeWindowToVideo(int factor)
{
    if (refusedWithoutFlv())
        return;
    // Full screen is left first, so that the sizes below are not measured with the control panel
    // floating over the video.
    if (m_inFullScreen)
        m_act.ActionFullScreen->trigger();
    const QSize native = m_session->activeEngine().videoSize();
    const QSize video = usableVideoSize(native.width(), native.height());
    // Window width minus panel width is what surrounds the video, and it is kept. With a window of
    // 800, a panel of 780 and a 640 wide video at factor 2, the new width is 800 + 1280 - 780 =
    // 1300, which leaves 1280 for the panel.
    resize(width() + factor * video.width() - m_panelPlayer->width(), height());
    // Measure the video area again after the width changed.
    if (QLayout* l = centralWidget()->layout())
        l->activate();
    // Uses the panel height measured after the layout ran; an old height would give the wrong
    // difference.
    resize(width(), height() + factor * video.height() - m_panelPlayer->height());
}

void FormMaster::ZoomWindow(int delta)
{
    if (m_inFullScreen)
        return;
    const QSize native = m_session->activeEngine().videoSize();
    const QSize video = usableVideoSize(native.width(), native.height());
    // The height takes the step of 10 pixels up or down, and the width follows by an amount worked
    // out from the video's size. The second resize reads the height back, so a limit that applied
    // to the first one is kept.
    resize(width(), height() + delta);
    resize(width() + zoomWidthDelta(delta, video), height());
}

// --- Media information -------------------------------------------------------------------------

void FormMaster::ActionFLVInfoExecute()
{
    // Lines built here end in CR; the metadata lines in CR LF.
    if (!flashActive()) {
        MediaEngine& media = m_session->mediaEngine();
        // A default QSize is -1 by -1; the qMax calls below turn such values into 0 for display.
        const QSize size = media.videoSize();
        const QString info =
            QStringLiteral("MEDIA PATH = ") + media.fileName() + QLatin1Char('\r') +
            QStringLiteral("height = ") + QString::number(qMax(0, size.height())) + QLatin1Char('\r') +
            QStringLiteral("width = ") + QString::number(qMax(0, size.width())) + QLatin1Char('\r') +
            QStringLiteral("duration = ") + FormatTime(int(media.duration())) + QLatin1Char('\r');
        m_data.messageBox(info, Interaction::MessageKind::Information);
        return;
    }
    if (refusedWithoutFlv())
        return;
    QString info = QStringLiteral("FLV URL = ") + m_session->flvSource() + QLatin1Char('\r');
    for (const QString& line : m_session->metadataLines())
        info += line + QStringLiteral("\r\n");
    m_data.messageBox(info, Interaction::MessageKind::Information);
    const FlvEngine& flv = m_session->flvEngine();
    // One zero among the three is enough: a video of 640 by 360 with a duration of 0 still leads
    // to the report, after its information was shown.
    if (flv.videoHeight() == 0 || flv.videoWidth() == 0 || flv.duration() == 0)
        ReportMetaDataError();
}

// Gives the absolute path of the FLV in use, or an empty string when the other engine is active,
// no FLV is loaded, or the source is not an existing file with the .flv extension. Callers take
// empty as nothing to do.
QString FormMaster::localFlvShown() const
{
    if (!flashActive() || !m_session->flvLoaded())
        return {};
    const QString source = m_session->flvSource();
    const QString path = localSource(source);
    const QFileInfo info(path);
    return info.isFile() && mediaExtension(path) == QLatin1String(".flv") ? info.absoluteFilePath()
                                                                          : QString();
}

void FormMaster::MenuItemCheckRepairFLVClick()
{
    const QString path = localFlvShown();
    if (path.isEmpty())
        return;
    auto* window = new FlvCheckDialog(
        path, m_data.interaction(),
        [this](const QString& key) { return m_data.GetLanguageString("flvcheck", key.toLatin1()); }, this);
    // show() returns at once and the window lives on after this method, so it deletes itself when
    // closed; as a child of the main window it is also deleted along with it.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
}

void FormMaster::MenuItemSaveAsMp4Click()
{
    const QString path = localFlvShown();
    if (!path.isEmpty())
        saveAsMp4({path});
}

// Takes the list as given; the check for a local FLV is made by MenuItemSaveAsMp4Click before it
// calls this with a single path.
void FormMaster::saveAsMp4(const QStringList& paths)
{
    auto* window = new SaveAsMp4Dialog(
        paths, m_data.interaction(),
        [this](const QString& key) { return m_data.GetLanguageString("flvcheck", key.toLatin1()); }, this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
}

void FormMaster::ReportMetaDataError()
{
    // The web page opens only if the question is answered with yes.
    if (m_data.messageBox(text("messages", "MetaDataErrorMessage"), Interaction::MessageKind::Confirmation,
                          Interaction::Buttons::YesNo))
        m_context.openWebAddress(productPage(QStringLiteral("flv-meta-data-error.htm")));
}

} // namespace tavimo
