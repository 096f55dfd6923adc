#pragma once

#include "PlayingOrder.h"
#include "PlaylistFile.h"
#include "PlaylistHost.h"
#include "PlaylistModel.h"

#include <QItemSelectionModel>
#include <QObject>

namespace tavimo {

// The playlist without its window: the entries, their selection, the six options, the playing order
// and the playlist files. The window shows and edits what this holds. User-interface thread only.
class PlaylistController final : public QObject
{
    Q_OBJECT

public:
    explicit PlaylistController(PlaylistHost& host, QObject* parent = nullptr);

    PlaylistModel& model() { return m_model; }
    const PlaylistModel& model() const { return m_model; }
    QItemSelectionModel& selection() { return m_selection; }

    const PlaylistOptions& options() const { return m_options; }
    void setOptions(const PlaylistOptions& options);

    // The first selected row, or -1.
    int selectedIndex() const;
    // Selected rows in list order.
    QList<int> selectedRows() const;
    // Makes `row` the only selected and the current row; -1 clears the selection.
    void selectRow(int row);
    void removeSelected();

    // Marks the entry at `index` as the only one playing and has the host play it; out of range
    // does nothing.
    void PlayItem(int index);
    // `manual`: the user's Next command rather than the end of a video.
    TrackStep PlayNext(bool manual);
    TrackStep PlayPrevious();

    // Replaces the list and the options by those of the playlist file at `path` and selects the
    // entry of its last file. With `apply`, also restores what the options ask for: the player's
    // bounds, its volume and sound, full screen, and plays the selected entry. A path where no file
    // can be read changes nothing and returns false.
    bool LoadPlaylist(const QString& path, bool apply);
    // Writes the playlist file atomically (a failure keeps the old file). Returns the empty text on
    // success, else the reason of the failure.
    QString SavePlaylist(const QString& path) const;

    // What SavePlaylist() writes. The last file is the marked entry's, else the selected one's, else
    // the first entry's.
    PlaylistDocument document() const;

    // The random source of shuffle (a clock-seeded generator unless replaced).
    void setRandomSource(RandomIndex random) { m_random = std::move(random); }

signals:
    void optionsChanged();

private:
    PlaylistHost& m_host;
    PlaylistModel m_model;
    QItemSelectionModel m_selection;
    PlaylistOptions m_options;
    RandomIndex m_random;
};

} // namespace tavimo
