/*
 * Keeps the playlist's entries in one list and tells Qt's views about changes to it. Additions
 * from files, folders and drops meet in addFiles(): checkFiles() sorts the paths into entries and
 * refusals without touching the model, and appendChecked() inserts the entries as one batch.
 * RegularFileTest makes that check cheap for long lists by remembering folders. Removing and
 * moving normalise the given rows first, then announce runs of rows, reset the model or report a
 * layout change. The playing mark lives in the entries themselves, so it travels with them.
 */
#include "PlaylistModel.h"

#include "MediaExtensions.h"
#include "PlaylistFile.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tavimo {

namespace {

// Above this many separate runs of rows, a removal rebuilds the list in one pass and resets the
// model instead of announcing each run.
constexpr qsizetype kMaxRemovalRuns = 64;

const QSet<QString>& playableExtensions()
{
    static const QSet<QString> extensions(SupportedMediaExtensions().cbegin(),
                                          SupportedMediaExtensions().cend());
    return extensions;
}

bool hasPlayableExtension(const QString& path)
{
    // The name is cut off first so that a dot in a folder does not count: "/a.mkv/readme" has no
    // extension, "/v/Clip.MKV" gives ".mkv".
    const QString name = PlaylistModel::fileNamePart(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && playableExtensions().contains(name.mid(dot).toLower());
}

// QFileInfo(path).isFile() for many paths, most of them sharing their folder with others: the
// folder is looked up once and kept open while the paths stay in it, so each file costs one look-up
// of its own name instead of a walk along its whole path. A folder asked about often is listed once:
// a name the listing gives as a regular file needs no look-up at all (one system call lists
// hundreds of names). Everything else (links, names not listed, file systems that give no types,
// names matched without regard to case) goes to the look-up, so the answer is the one of
// QFileInfo, which follows symbolic links.
class RegularFileTest
{
public:
    RegularFileTest() = default;
    // A copy would close the same descriptor a second time.
    RegularFileTest(const RegularFileTest&) = delete;
    RegularFileTest& operator=(const RegularFileTest&) = delete;
    ~RegularFileTest() { closeFolder(); }

    bool operator()(const QString& path)
    {
        // The file system cannot hold a NUL; QFileInfo says no such file.
        if (path.isEmpty() || path.contains(QChar(0)))
            return false;
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        const QByteArray name = QFile::encodeName(path.mid(slash + 1));
        struct stat info;
        if (slash < 0) // relative to the working folder
            return ::fstatat(AT_FDCWD, name.constData(), &info, 0) == 0 && S_ISREG(info.st_mode);

        // A file in the root has its slash at 0, and the folder must then be "/" and not empty;
        // "/v/a.mkv" gives "/v".
        const QStringView folder = QStringView(path).left(std::max<qsizetype>(slash, 1));
        // A folder that failed to open stays current with m_fd at -1, so further paths in it are
        // turned down without another attempt.
        if (!m_folder || folder != m_folderName) {
            closeFolder();
            m_folderName = folder.toString();
            // Growing the hash may move its values, but it grows only here, where m_folder is set
            // anew. Coming back to an earlier folder finds its count and listing again.
            m_folder = &m_folders[m_folderName];
            // O_PATH needs no read permission on the folder and is enough for fstatat().
            m_fd = ::open(QFile::encodeName(m_folderName).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
        if (m_fd < 0)
            return false;
        Folder& current = *m_folder;
        // The first 31 questions about a folder each go to fstatat(); the 32nd lists it. The
        // listing is not refreshed afterwards, so checkFiles() starts with a new object on each
        // call.
        if (!current.listed && ++current.lookUps == kListAfterLookUps)
            list(current);
        if (current.regularFiles.contains(name))
            return true;
        return ::fstatat(m_fd, name.constData(), &info, 0) == 0 && S_ISREG(info.st_mode);
    }

private:
    // Listing pays off once a folder is asked about this often; a folder of more entries than
    // kMaxListed is not kept (the look-ups stay cheaper than the memory).
    static constexpr int kListAfterLookUps = 32;
    static constexpr qsizetype kMaxListed = 1 << 20;

    struct Folder
    {
        int lookUps = 0;
        bool listed = false;
        QSet<QByteArray> regularFiles;
    };

    void list(Folder& folder)
    {
        // Set before anything can fail, so that a folder that cannot be listed is not tried again.
        folder.listed = true;
        // An O_PATH descriptor cannot be read from, so the same folder is opened again through it.
        const int fd = ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return; // not readable: look-ups only
        // On success the stream owns fd and closedir() closes it; after a failure it is still ours
        // to close.
        DIR* listing = ::fdopendir(fd);
        if (!listing) {
            ::close(fd);
            return;
        }
        qsizetype seen = 0;
        while (const dirent* entry = ::readdir(listing)) {
            if (++seen > kMaxListed) {
                folder.regularFiles.clear();
                break;
            }
            if (entry->d_type == DT_REG)
                folder.regularFiles.insert(QByteArray(entry->d_name));
        }
        ::closedir(listing);
    }

    void closeFolder()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_folder = nullptr;
    }

    QHash<QString, Folder> m_folders;
    QString m_folderName;
    Folder* m_folder = nullptr;
    int m_fd = -1;
};

// Ascending, without duplicates, only rows in [0, count).
void normaliseRows(QList<int>& rows, int count)
{
    // unique() drops only neighbours, hence the sort first. With count 5, {5, 2, -1, 2} becomes
    // {-1, 2, 2, 5}, then {-1, 2, 5}, then {2}.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    rows.erase(std::remove_if(rows.begin(), rows.end(), [count](int row) { return row < 0 || row >= count; }),
               rows.end());
}

} // namespace

PlaylistModel::PlaylistModel(QObject* parent)
    : QAbstractListModel(parent), m_columnTitle(QStringLiteral("Video Title"))
{}

int PlaylistModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant PlaylistModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const PlaylistEntry& item = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return item.title;
    case PathRole:
        return item.path;
    case PlayingRole:
        return item.playing;
    default:
        return {};
    }
}

QVariant PlaylistModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return m_columnTitle;
    return QAbstractListModel::headerData(section, orientation, role);
}

Qt::ItemFlags PlaylistModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags result = QAbstractListModel::flags(index);
    if (index.isValid())
        result |= Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
    return result;
}

void PlaylistModel::setColumnTitle(const QString& title)
{
    if (title == m_columnTitle)
        return;
    m_columnTitle = title;
    emit headerDataChanged(Qt::Horizontal, 0, 0);
}

QString PlaylistModel::fileNamePart(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool PlaylistModel::isPlayableFile(const QString& path)
{
    // The extension is tested first to spare the disk. playlistCanHold() is not asked, so a path
    // accepted here can still be refused by AddFile().
    return hasPlayableExtension(path) && QFileInfo(path).isFile();
}

bool PlaylistModel::AddFile(const QString& path)
{
    return addFiles(QStringList{path}) == 1;
}

void PlaylistModel::checkFiles(const QStringList& paths, QList<PlaylistEntry>& entries, QStringList& refused,
                               const std::atomic<bool>* cancel)
{
    RegularFileTest isFile;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        // A flag set beforehand is seen at i = 0, a later one within 1024 paths. Relaxed order is
        // enough because the flag announces no other data.
        if (cancel && i % 1024 == 0 && cancel->load(std::memory_order_relaxed))
            return;
        const QString& path = paths[i];
        if (!hasPlayableExtension(path) || !isFile(path))
            continue;
        if (playlistCanHold(path))
            entries.append(PlaylistEntry{fileNamePart(path), path, false});
        else
            refused.append(path);
    }
}

int PlaylistModel::addFiles(const QStringList& paths)
{
    QList<PlaylistEntry> added;
    QStringList refused;
    checkFiles(paths, added, refused);
    const int n = int(added.size());
    appendChecked(std::move(added), refused);
    return n;
}

void PlaylistModel::appendChecked(QList<PlaylistEntry> entries, const QStringList& refused)
{
    appendEntries(std::move(entries));
    if (!refused.isEmpty())
        emit namesRefused(refused);
}

int PlaylistModel::AddDirectory(const QString& folder)
{
    QString prefix = folder;
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    QStringList candidates;
    // System also brings in broken links and special files; checkFiles() drops them, as they are
    // no regular files.
    QDirIterator it(prefix, QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        if (!info.isDir())
            candidates.append(prefix + info.fileName());
    }
    return addFiles(candidates);
}

int PlaylistModel::AddDroppedPath(const QString& path)
{
    const QFileInfo info(path);
    if (info.isFile())
        return AddFile(path) ? 1 : 0;
    if (info.isDir())
        return AddDirectory(path);
    return 0;
}

void PlaylistModel::appendEntries(QList<PlaylistEntry> entries)
{
    // An empty batch would announce a last row before its first. The last row is inclusive: 3
    // entries added to 10 take rows 10 to 12.
    if (entries.isEmpty())
        return;
    beginInsertRows(QModelIndex(), count(), count() + int(entries.size()) - 1);
    m_entries.append(std::move(entries));
    endInsertRows();
}

int PlaylistModel::PlayingIndex() const
{
    const auto found =
        std::find_if(m_entries.cbegin(), m_entries.cend(), [](const PlaylistEntry& e) { return e.playing; });
    return found == m_entries.cend() ? -1 : int(found - m_entries.cbegin());
}

void PlaylistModel::ClearPlayingMark()
{
    markPlaying(-1);
}

void PlaylistModel::markPlaying(int row)
{
    // Old marks go before the new one is set, so the old and the new row are at no moment marked
    // together. A row that already has its mark sends no signal.
    for (int i = 0; i < count(); ++i) {
        if (m_entries[i].playing && i != row) {
            m_entries[i].playing = false;
            emit dataChanged(index(i), index(i), {PlayingRole});
        }
    }
    if (row >= 0 && row < count() && !m_entries[row].playing) {
        m_entries[row].playing = true;
        emit dataChanged(index(row), index(row), {PlayingRole});
    }
}

void PlaylistModel::removeRowList(QList<int> rows)
{
    normaliseRows(rows, count());
    if (rows.isEmpty())
        return;

    // Runs of consecutive rows, as [first, last].
    QList<std::pair<int, int>> runs;
    // Rows 2, 3, 4, 7 become the runs [2, 4] and [7, 7]. This needs the ascending, distinct rows
    // that normaliseRows() leaves.
    for (int row : std::as_const(rows)) {
        if (!runs.isEmpty() && runs.last().second + 1 == row)
            runs.last().second = row;
        else
            runs.append({row, row});
    }

    if (runs.size() <= kMaxRemovalRuns) {
        // From the back, so the rows of the runs still to go keep their numbers.
        for (auto run = runs.crbegin(); run != runs.crend(); ++run) {
            beginRemoveRows(QModelIndex(), run->first, run->second);
            m_entries.remove(run->first, run->second - run->first + 1);
            endRemoveRows();
        }
        return;
    }

    // Each run would shift the tail of the list and notify the views, so many runs cost more than
    // one pass. The price is that a reset invalidates persistent indexes.
    beginResetModel();
    QList<PlaylistEntry> kept;
    kept.reserve(count() - rows.size());
    qsizetype next = 0;
    // Since rows is ascending, one cursor is enough. Moving entries out leaves the list's size,
    // and so count(), unchanged until the assignment below.
    for (int i = 0; i < count(); ++i) {
        if (next < rows.size() && rows[next] == i)
            ++next;
        else
            kept.append(std::move(m_entries[i]));
    }
    m_entries = std::move(kept);
    endResetModel();
}

void PlaylistModel::moveRows(QList<int> selectedRows, int targetRow)
{
    const int n = count();
    normaliseRows(selectedRows, n);
    if (selectedRows.isEmpty())
        return;

    std::vector<char> selected(n, 0);
    for (int row : std::as_const(selectedRows))
        selected[row] = 1;
    // With 5 entries, rows 0 and 3 selected and target 0, the target slides to 1 and order becomes
    // {0, 3, 1, 2, 4}.
    int target = targetRow >= 0 && targetRow < n ? targetRow : -1;
    while (target >= 0 && selected[target])
        target = target + 1 < n ? target + 1 : -1;

    // order[newRow] = oldRow
    std::vector<int> order;
    order.reserve(n);
    for (int row = 0; row < n; ++row) {
        // target is -1 or an unselected row, so the block goes in once, here or after the loop.
        if (row == target)
            order.insert(order.end(), selectedRows.cbegin(), selectedRows.cend());
        if (!selected[row])
            order.push_back(row);
    }
    if (target < 0)
        order.insert(order.end(), selectedRows.cbegin(), selectedRows.cend());

    bool unchanged = true;
    for (int row = 0; row < n && unchanged; ++row)
        unchanged = order[row] == row;
    if (unchanged)
        return;

    // Views may create persistent indexes in answer to this signal, so it has to precede the call
    // of persistentIndexList() below.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The inverse of order: {0, 3, 1, 2, 4} gives {0, 2, 3, 1, 4}, so the entry from row 3 is now
    // at row 1.
    std::vector<int> newRowOf(n);
    QList<PlaylistEntry> reordered;
    reordered.reserve(n);
    for (int row = 0; row < n; ++row) {
        newRowOf[order[row]] = row;
        reordered.append(std::move(m_entries[order[row]]));
    }
    m_entries = std::move(reordered);

    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    // `to` must match `from` place by place, so an invalid index is given a place as well.
    for (const QModelIndex& old : from)
        to.append(old.isValid() ? index(newRowOf[old.row()], old.column()) : QModelIndex());
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void PlaylistModel::clear()
{
    if (m_entries.isEmpty())
        return;
    beginResetModel();
    m_entries.clear();
    endResetModel();
}

QList<PlaylistEntry> PlaylistModel::takeEntries()
{
    QList<PlaylistEntry> taken;
    if (m_entries.isEmpty())
        return taken;
    beginResetModel();
    // The swap costs the same for any length; destroying the entries is left to whoever receives
    // them.
    taken.swap(m_entries);
    endResetModel();
    return taken;
}

QStringList PlaylistModel::paths() const
{
    QStringList result;
    result.reserve(m_entries.size());
    for (const PlaylistEntry& item : m_entries)
        result.append(item.path);
    return result;
}

} // namespace tavimo
