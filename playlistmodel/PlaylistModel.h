#pragma once

#include <atomic>
#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QStringList>

namespace tavimo {

// One line of the playlist: what it shows, the file it plays, and whether it is the one playing.
struct PlaylistEntry
{
    QString title;
    QString path;
    bool playing = false;

    bool operator==(const PlaylistEntry&) const = default;
};

// The playlist's entries as a one-column list model. Built for lists of 100,000 entries: additions
// arrive in one insertion per batch, and removing or moving a selection costs time linear in the
// list. At most one entry carries the playing mark. User-interface thread only.
class PlaylistModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role
    {
        PathRole = Qt::UserRole + 1, // QString
        PlayingRole,                 // bool
    };

    explicit PlaylistModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The caption of the one column ("Video Title" until set).
    void setColumnTitle(const QString& title);

    // Appends the file when its name's extension is one the player plays and a regular file exists
    // at `path`; silent otherwise, except for a playable file whose path a playlist file cannot
    // keep (playlistCanHold()): that one is refused and reported by namesRefused(). Returns whether
    // it was added.
    bool AddFile(const QString& path);
    // AddFile() for each path, in order, as one insertion, with one namesRefused() for all the
    // refused paths. Returns the number added.
    int addFiles(const QStringList& paths);
    // The second half of addFiles() for entries that checkFiles() made: appends them as one insertion,
    // then reports `refused` (when not empty) by namesRefused().
    void appendChecked(QList<PlaylistEntry> entries, const QStringList& refused);
    // AddFile() for every entry directly inside `folder` that is not a folder, hidden ones too, in
    // the order the file system lists them; no recursion. Returns the number added.
    int AddDirectory(const QString& folder);
    // An existing file is added, an existing folder's files are added; anything else is ignored.
    int AddDroppedPath(const QString& path);

    // The first marked row, or -1.
    int PlayingIndex() const;
    void ClearPlayingMark();
    // Marks `row` as playing after clearing every other mark; out of range only clears.
    void markPlaying(int row);

    // Removes the given rows (any order; duplicates and rows out of range ignored).
    void removeRowList(QList<int> rows);

    // Drag reorder: the entries at `selectedRows` (list order) move, in their order, in front of the
    // entry at `targetRow`, which is taken before anything moves. `targetRow` -1 or out of range
    // moves them to the end. When the target is itself selected, they land in front of the first
    // unselected entry after it, or at the end when there is none. Entries keep their marks;
    // persistent indexes follow their entries.
    using QAbstractListModel::moveRows;
    void moveRows(QList<int> selectedRows, int targetRow);

    void clear();
    // clear(), handing the entries over instead of destroying them (so that a worker thread can).
    QList<PlaylistEntry> takeEntries();

    int count() const { return int(m_entries.size()); }
    const PlaylistEntry& entry(int row) const { return m_entries.at(row); }
    const QList<PlaylistEntry>& entries() const { return m_entries; }
    QStringList paths() const;

    // The AddFile() rule without adding: a playable extension and a regular file.
    static bool isPlayableFile(const QString& path);
    // The first half of addFiles(), safe on any thread: the entries AddFile() would append for
    // `paths`, in order, and the playable paths it would refuse. Stops early, with part of the
    // answer, once `*cancel` is set.
    static void checkFiles(const QStringList& paths, QList<PlaylistEntry>& entries, QStringList& refused,
                           const std::atomic<bool>* cancel = nullptr);
    // The text after the last "/" of a path.
    static QString fileNamePart(const QString& path);

signals:
    // Playable files that were not added because a playlist file could not keep their paths.
    void namesRefused(const QStringList& paths);

private:
    void appendEntries(QList<PlaylistEntry> entries);

    QList<PlaylistEntry> m_entries;
    QString m_columnTitle;
};

} // namespace tavimo
