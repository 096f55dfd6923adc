#pragma once

#include "PlayingOrder.h"
#include "PlaylistFile.h"
#include "PlaylistHost.h"
#include "PlaylistModel.h"

#include <atomic>
#include <memory>
#include <QFuture>
#include <QFutureWatcher>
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
    ~PlaylistController() override;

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
    //
    // The file is opened at once and the list emptied. A file larger than the background threshold
    // is then read, parsed and its files checked on a worker thread, so that the window stays
    // responsive; the rest (options, entries, selection, what `apply` asks for) follows on this
    // thread when that is done (loadFinished()), or earlier when finishLoading() is called. Smaller
    // files are loaded completely before this returns. Either way the outcome is the same.
    bool LoadPlaylist(const QString& path, bool apply);
    // Writes the playlist file atomically (a failure keeps the old file). Returns the empty text on
    // success, else the reason of the failure.
    QString SavePlaylist(const QString& path);

    // What SavePlaylist() writes. The last file is the marked entry's, else the selected one's, else
    // the first entry's.
    PlaylistDocument document();

    // Whether a playlist file is still being loaded in the background.
    bool isLoading() const { return m_pending != nullptr; }
    // Completes a background load now, waiting for the worker when needed, so that what comes next
    // sees the loaded list, as if the load had run to its end when it was asked for. Every command
    // here that plays, reads for saving or changes the list or the options calls this first; so do
    // the window's commands. Nothing when no load is pending.
    void finishLoading();
    // Files of more bytes than this load in the background (LoadPlaylist()).
    void setBackgroundLoadThreshold(qsizetype bytes) { m_backgroundThreshold = bytes; }

    // The random source of shuffle (a clock-seeded generator unless replaced).
    void setRandomSource(RandomIndex random) { m_random = std::move(random); }

signals:
    void optionsChanged();
    // A background load has been completed, by the worker's end or by finishLoading().
    void loadFinished();

private:
    // What the worker hands back: the file's values and the entries that pass AddFile().
    struct LoadedPlaylist
    {
        PlaylistFileContent content;
        QList<PlaylistEntry> entries;
        QStringList refused;
        int lastFileRow = -1;
    };
    struct PendingLoad
    {
        QFuture<LoadedPlaylist> result;
        std::shared_ptr<std::atomic<bool>> cancel;
        bool apply = false;
    };

    // Parses the file and checks its files, on any thread; touches nothing of the controller.
    static LoadedPlaylist readPlaylist(const QByteArray& text, const std::atomic<bool>* cancel);
    // The part of LoadPlaylist() after reading, on this thread.
    void applyLoaded(LoadedPlaylist loaded, bool apply);
    void takeOptions(const PlaylistOptions& options);

    PlaylistHost& m_host;
    PlaylistModel m_model;
    QItemSelectionModel m_selection;
    PlaylistOptions m_options;
    RandomIndex m_random;
    // 128 KiB: about 1,500 entries, read and checked in a few milliseconds.
    qsizetype m_backgroundThreshold = 128 * 1024;
    std::unique_ptr<PendingLoad> m_pending;
    QFutureWatcher<LoadedPlaylist> m_loadWatcher;
};

} // namespace tavimo
