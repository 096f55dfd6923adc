// Joining files and saving a piece of the one shown, from the main window: where to write, the
// window that shows the work, and the A-B range on the seek bar that is played in a loop.
#include "DataModuleMaster.h"
#include "FlvEditDialog.h"
#include "FlvEditJob.h"
#include "FormMaster.h"
#include "PlaybackSession.h"

#include <QAction>
#include <QFileInfo>
#include <QSlider>

namespace tavimo {

namespace {

// Joins several files into one or cuts a piece out of the local FLV shown, and keeps the A-B range
// that the cut and the loop share. The menu handlers store A and B in seconds together with the
// source they belong to, then call showABRange to redraw the band. loopAB jumps back to A once B
// is reached and drops the range when the source changes. Both saving commands ask for a target,
// then hand a job to an FlvEditDialog.
const QStringList EditFilters = {QStringLiteral("FLASH VIDEO (*.flv)"), QStringLiteral("MPEG-4 (*.mp4)"),
                                 QStringLiteral("Matroska (*.mkv)")};
const QStringList EditSuffixes = {QStringLiteral("flv"), QStringLiteral("mp4"), QStringLiteral("mkv")};

// The chosen path with the extension of the chosen type when it has none of the three.
QString withEditSuffix(const QString& chosen, int type)
{
    // A known extension typed by the user wins over the chosen type, in any letter case: "a.MP4"
    // stays as it is even with type 1.
    if (EditSuffixes.contains(QFileInfo(chosen).suffix().toLower()))
        return chosen;
    // The type counts from 1 like the filter list and is clamped, so the index cannot leave the
    // list. With type 3, "clip.avi" becomes "clip.avi.mkv".
    return chosen + u'.' + EditSuffixes.value(std::clamp(type, 1, int(EditSuffixes.size())) - 1);
}

} // namespace

void FormMaster::connectEditing()
{
    // A translucent band over the seek bar between A and B; the bar's clicks go through it.
    m_abRange = new QWidget(m_seekBar);
    m_abRange->setObjectName(QStringLiteral("SeekBarABRange"));
    // The band is a child of the seek bar, so without this it would take the clicks meant for
    // seeking.
    m_abRange->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_abRange->setStyleSheet(QStringLiteral("background: rgba(255, 160, 0, 110);"));
    m_abRange->hide();
}

void FormMaster::joinFiles(const QStringList& paths)
{
    if (paths.size() < 2)
        return;
    const QFileInfo first(paths.first());
    // Starts on the first filter, FLV, which matches the suggested name.
    int type = 1;
    const QString chosen = m_data.interaction().chooseSaveFile(
        text("messages", "JoinTitle"), first.absolutePath(),
        first.completeBaseName() + QStringLiteral(" joined.flv"), EditFilters, type);
    if (chosen.isEmpty())
        return;
    auto* window = new FlvEditDialog(
        FlvEditJob::join(paths, withEditSuffix(chosen, type)), QStringLiteral("edit.joinTitle"),
        [this](const QString& key) { return m_data.GetLanguageString("flvcheck", key.toLatin1()); }, this);
    // Nothing here keeps the pointer, so the dialog has to delete itself when closed.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
}

void FormMaster::MenuItemSetStartAClick()
{
    if (localFlvShown().isEmpty())
        return;
    m_abSource = m_session->flvSource();
    m_abStart = GetPlaybackPosition();
    // A B at or before the new A would make an empty range; -1 marks it as unset.
    if (m_abEnd >= 0 && m_abEnd <= m_abStart)
        m_abEnd = -1;
    showABRange();
}

void FormMaster::MenuItemSetEndBClick()
{
    if (localFlvShown().isEmpty())
        return;
    // An A taken in another medium means nothing in this one.
    if (m_abSource != m_session->flvSource())
        m_abStart = -1;
    m_abSource = m_session->flvSource();
    m_abEnd = GetPlaybackPosition();
    // With A at 40 and B now set at 30, A is dropped and the next step puts it at 0, giving 0 to
    // 30.
    if (m_abStart >= m_abEnd)
        m_abStart = -1;
    if (m_abStart < 0)
        m_abStart = 0;
    showABRange();
}

void FormMaster::MenuItemClearABClick()
{
    m_abStart = -1;
    m_abEnd = -1;
    m_abSource.clear();
    showABRange();
}

void FormMaster::MenuItemSaveABClick()
{
    const QString path = localFlvShown();
    if (path.isEmpty() || m_abStart < 0 || m_abEnd <= m_abStart)
        return;
    const QFileInfo source(path);
    int type = 1;
    // The name shows whole seconds, rounded outward: 12.7 to 20.2 gives "12-21".
    const QString name = QStringLiteral("%1 %2-%3.flv")
                             .arg(source.completeBaseName())
                             .arg(int(m_abStart))
                             .arg(int(m_abEnd + 0.999));
    const QString chosen = m_data.interaction().chooseSaveFile(
        text("messages", "SaveABTitle"), source.absolutePath(), name, EditFilters, type);
    if (chosen.isEmpty())
        return;
    // The job takes milliseconds; adding 0.5 before the cast rounds to the nearest one.
    auto* window = new FlvEditDialog(
        FlvEditJob::cut(path, qint64(m_abStart * 1000 + 0.5), qint64(m_abEnd * 1000 + 0.5),
                        withEditSuffix(chosen, type)),
        QStringLiteral("edit.cutTitle"),
        [this](const QString& key) { return m_data.GetLanguageString("flvcheck", key.toLatin1()); }, this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
}

void FormMaster::showABRange()
{
    if (!m_abRange)
        return;
    const int maximum = m_seekBar->maximum();
    if (m_abStart < 0 || maximum <= 0) {
        m_abRange->hide();
        return;
    }
    // Without a usable B the band runs to the end of the bar.
    const double end = m_abEnd > m_abStart ? m_abEnd : maximum;
    const int width = m_seekBar->width();
    // The bar's maximum is in seconds too: A at 30 of 120 on a bar 600 pixels wide starts at pixel
    // 150.
    const int left = int(width * std::clamp(m_abStart / maximum, 0.0, 1.0));
    const int right = int(width * std::clamp(end / maximum, 0.0, 1.0));
    // At least two pixels wide, so that a very short range stays visible.
    m_abRange->setGeometry(left, 0, std::max(2, right - left), m_seekBar->height());
    m_abRange->show();
}

void FormMaster::loopAB()
{
    if (m_abStart < 0 && m_abEnd < 0)
        return;
    // Checked before any seek, so an old range never moves a new medium.
    if (m_abSource != m_session->flvSource()) {
        MenuItemClearABClick();
        return;
    }
    showABRange();
    // Only a complete range loops; with just one end set, the band is shown and playback runs on.
    if (m_abEnd > m_abStart && GetPlaybackPosition() >= m_abEnd)
        SeekPlayback(m_abStart);
}

} // namespace tavimo
