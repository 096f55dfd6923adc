/*
 * Turns playlist commands into changes of the model, the selection and the options, and into calls
 * on the host. PlayNext() and PlayPrevious() get a step from the playing-order functions and pass
 * its row to PlayItem(), which marks the row and opens its path. LoadPlaylist() parses a file,
 * refills the model and then drives the host by the merged options; SavePlaylist() writes the
 * snapshot that document() takes.
 */
#include "PlaylistController.h"

#include "ConfigCodec.h"

#include <algorithm>
#include <QFile>
#include <QFileInfo>

namespace tavimo {

// The selection is built on m_model, so m_model must stay declared before m_selection in the
// class.
PlaylistController::PlaylistController(PlaylistHost& host, QObject* parent)
    : QObject(parent), m_host(host), m_selection(&m_model), m_random(clockSeededRandom())
{}

void PlaylistController::setOptions(const PlaylistOptions& options)
{
    // Equal options emit nothing, so a listener that writes the same options back does not start a
    // loop.
    if (options == m_options)
        return;
    m_options = options;
    emit optionsChanged();
}

int PlaylistController::selectedIndex() const
{
    // The ranges come in no fixed order, so the smallest top is searched for: ranges 5-6 and 2-3
    // give 2.
    int first = -1;
    for (const QItemSelectionRange& range : m_selection.selection()) {
        if (range.isValid() && (first < 0 || range.top() < first))
            first = range.top();
    }
    return first;
}

QList<int> PlaylistController::selectedRows() const
{
    QList<int> rows;
    for (const QItemSelectionRange& range : m_selection.selection()) {
        if (!range.isValid())
            continue;
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.append(row);
    }
    // Ranges can be unordered and can share rows; std::unique drops only neighbouring duplicates,
    // so the sort must come first.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void PlaylistController::selectRow(int row)
{
    if (row < 0 || row >= m_model.count()) {
        m_selection.clear();
        return;
    }
    const QModelIndex index = m_model.index(row);
    m_selection.setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void PlaylistController::removeSelected()
{
    m_model.removeRowList(selectedRows());
}

void PlaylistController::PlayItem(int index)
{
    if (index < 0 || index >= m_model.count())
        return;
    // The mark is set first, so anything the host runs during openMedia() already sees the new
    // playing row.
    m_model.markPlaying(index);
    m_host.openMedia(m_model.entry(index).path, true);
}

TrackStep PlaylistController::PlayNext(bool manual)
{
    const TrackStep step = nextTrack(m_model.count(), m_model.PlayingIndex(), manual, m_options.shuffle,
                                     m_options.repeat, m_random);
    if (step.action == TrackStep::Action::Play)
        PlayItem(step.index);
    else if (step.action == TrackStep::Action::StopAndClearMark)
        m_model.ClearPlayingMark();
    return step;
}

TrackStep PlaylistController::PlayPrevious()
{
    const TrackStep step = previousTrack(m_model.count(), m_model.PlayingIndex());
    if (step.action == TrackStep::Action::Play)
        PlayItem(step.index);
    return step;
}

bool PlaylistController::LoadPlaylist(const QString& path, bool apply)
{
    QFile file(path);
    // Both checks stand before the first change, which is how a failed load leaves list and
    // options as they were.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    const PlaylistFileContent content = parsePlaylist(file.readAll());
    file.close();

    m_model.clear();
    // Listeners of optionsChanged() run here while the list is still empty.
    setOptions(content.options.appliedTo(m_options));
    m_model.addFiles(content.files);
    // The first entry equal to the last file without regard to case wins; with no match, found
    // stays -1 and the selection is cleared.
    const QString wanted = content.lastFile.toLower();
    int found = -1;
    for (int row = 0; row < m_model.count() && found < 0; ++row) {
        if (m_model.entry(row).path.toLower() == wanted)
            found = row;
    }
    selectRow(found);

    if (!apply)
        return true;
    if (m_options.rememberPlayerPosition) {
        m_host.setPlayerTop(content.top.value_or(m_host.playerBounds().top));
        m_host.setPlayerLeft(content.left.value_or(m_host.playerBounds().left));
        m_host.setPlayerHeight(content.height.value_or(m_host.playerBounds().height));
        m_host.setPlayerWidth(content.width.value_or(m_host.playerBounds().width));
    }
    if (m_options.rememberAudio) {
        m_host.setVolume(content.volume.value_or(m_host.volume()));
        // The host offers only a toggle, so it is called just when the file's value differs; an
        // absent value counts as equal.
        const bool soundOn = m_host.soundOn();
        if (content.soundOn.value_or(soundOn) != soundOn)
            m_host.toggleMute();
    }
    if (m_options.startFullScreen && !m_host.inFullScreen())
        m_host.toggleFullScreen();
    // With nothing selected this passes -1, which PlayItem() ignores.
    if (m_options.autoPlay)
        PlayItem(selectedIndex());
    return true;
}

PlaylistDocument PlaylistController::document() const
{
    PlaylistDocument doc;
    doc.options = m_options;
    doc.files = m_model.paths();
    if (!doc.files.isEmpty()) {
        int row = m_model.PlayingIndex();
        if (row < 0)
            row = selectedIndex();
        // Neither a marked nor a selected row leaves -1, which becomes 0, a valid row because the
        // list is not empty here.
        doc.lastFile = doc.files.at(std::max(row, 0));
    }
    doc.playerWindow = m_host.playerBounds();
    doc.volume = m_host.volume();
    doc.soundOn = m_host.soundOn();
    return doc;
}

QString PlaylistController::SavePlaylist(const QString& path) const
{
    QString error;
    // An empty return means success, so a failure without a reason needs a text of its own.
    if (!writeFileAtomically(path, formatPlaylist(document()), &error))
        return error.isEmpty() ? QStringLiteral("Write error") : error;
    return QString();
}

} // namespace tavimo
