#include "PlaylistController.h"

#include "ConfigCodec.h"

#include <algorithm>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace tavimo {

PlaylistController::PlaylistController(PlaylistHost& host, QObject* parent)
    : QObject(parent), m_host(host), m_selection(&m_model), m_random(clockSeededRandom())
{
    connect(&m_loadWatcher, &QFutureWatcherBase::finished, this, [this] {
        // A load that finishLoading() already completed, or one replaced since, has nothing left here.
        if (m_pending && m_pending->result.isFinished())
            finishLoading();
    });
}

PlaylistController::~PlaylistController()
{
    // The worker holds only its own copies; it is told to stop and waited for, so that no thread
    // outlives the playlist.
    if (m_pending) {
        m_pending->cancel->store(true);
        m_pending->result.waitForFinished();
    }
}

void PlaylistController::setOptions(const PlaylistOptions& options)
{
    finishLoading();
    takeOptions(options);
}

void PlaylistController::takeOptions(const PlaylistOptions& options)
{
    if (options == m_options)
        return;
    m_options = options;
    emit optionsChanged();
}

int PlaylistController::selectedIndex() const
{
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
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void PlaylistController::selectRow(int row)
{
    finishLoading();
    if (row < 0 || row >= m_model.count()) {
        m_selection.clear();
        return;
    }
    const QModelIndex index = m_model.index(row);
    m_selection.setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void PlaylistController::removeSelected()
{
    finishLoading();
    m_model.removeRowList(selectedRows());
}

void PlaylistController::PlayItem(int index)
{
    finishLoading();
    if (index < 0 || index >= m_model.count())
        return;
    m_model.markPlaying(index);
    m_host.openMedia(m_model.entry(index).path, true);
}

TrackStep PlaylistController::PlayNext(bool manual)
{
    finishLoading();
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
    finishLoading();
    const TrackStep step = previousTrack(m_model.count(), m_model.PlayingIndex());
    if (step.action == TrackStep::Action::Play)
        PlayItem(step.index);
    return step;
}

bool PlaylistController::LoadPlaylist(const QString& path, bool apply)
{
    // A load still running comes first, with everything it applies, as if it had ended already.
    finishLoading();
    auto file = std::make_shared<QFile>(path);
    if (!QFileInfo(path).isFile() || !file->open(QIODevice::ReadOnly))
        return false;

    QList<PlaylistEntry> previous = m_model.takeEntries();
    if (file->size() <= m_backgroundThreshold) {
        previous.clear();
        applyLoaded(readPlaylist(file->readAll(), nullptr), apply);
        return true;
    }
    // Reading, parsing and one file-system look-up per entry take long for a large file: a worker
    // does them, from the file opened here, while the window goes on drawing and answering. It
    // also frees the entries of the list it replaces: most of them were made by the worker of an
    // earlier load, and freeing a hundred thousand of them here would stall the window too.
    auto pending = std::make_unique<PendingLoad>();
    pending->cancel = std::make_shared<std::atomic<bool>>(false);
    pending->apply = apply;
    pending->result =
        QtConcurrent::run([file, cancel = pending->cancel, previous = std::move(previous)]() mutable {
            previous.clear();
            const QByteArray text = file->readAll();
            file->close();
            return readPlaylist(text, cancel.get());
        });
    m_pending = std::move(pending);
    m_loadWatcher.setFuture(m_pending->result);
    return true;
}

void PlaylistController::finishLoading()
{
    if (!m_pending)
        return;
    // Taken out first: what follows may play a file or show a message, and so run the event loop.
    const std::unique_ptr<PendingLoad> pending = std::move(m_pending);
    applyLoaded(pending->result.result(), pending->apply);
    emit loadFinished();
}

PlaylistController::LoadedPlaylist PlaylistController::readPlaylist(const QByteArray& text,
                                                                    const std::atomic<bool>* cancel)
{
    LoadedPlaylist loaded;
    loaded.content = parsePlaylist(text);
    const QStringList files = std::move(loaded.content.files);
    PlaylistModel::checkFiles(files, loaded.entries, loaded.refused, cancel);
    const QString wanted = loaded.content.lastFile.toLower();
    for (qsizetype row = 0; row < loaded.entries.size(); ++row) {
        if (loaded.entries[row].path.toLower() == wanted) {
            loaded.lastFileRow = int(row);
            break;
        }
    }
    return loaded;
}

void PlaylistController::applyLoaded(LoadedPlaylist loaded, bool apply)
{
    const PlaylistFileContent& content = loaded.content;
    takeOptions(content.options.appliedTo(m_options));
    m_model.appendChecked(std::move(loaded.entries), loaded.refused);
    selectRow(loaded.lastFileRow);

    if (!apply)
        return;
    if (m_options.rememberPlayerPosition) {
        m_host.setPlayerTop(content.top.value_or(m_host.playerBounds().top));
        m_host.setPlayerLeft(content.left.value_or(m_host.playerBounds().left));
        m_host.setPlayerHeight(content.height.value_or(m_host.playerBounds().height));
        m_host.setPlayerWidth(content.width.value_or(m_host.playerBounds().width));
    }
    if (m_options.rememberAudio) {
        m_host.setVolume(content.volume.value_or(m_host.volume()));
        const bool soundOn = m_host.soundOn();
        if (content.soundOn.value_or(soundOn) != soundOn)
            m_host.toggleMute();
    }
    if (m_options.startFullScreen && !m_host.inFullScreen())
        m_host.toggleFullScreen();
    if (m_options.autoPlay)
        PlayItem(selectedIndex());
}

PlaylistDocument PlaylistController::document()
{
    finishLoading();
    PlaylistDocument doc;
    doc.options = m_options;
    doc.files = m_model.paths();
    if (!doc.files.isEmpty()) {
        int row = m_model.PlayingIndex();
        if (row < 0)
            row = selectedIndex();
        doc.lastFile = doc.files.at(std::max(row, 0));
    }
    doc.playerWindow = m_host.playerBounds();
    doc.volume = m_host.volume();
    doc.soundOn = m_host.soundOn();
    return doc;
}

QString PlaylistController::SavePlaylist(const QString& path)
{
    QString error;
    if (!writeFileAtomically(path, formatPlaylist(document()), &error))
        return error.isEmpty() ? QStringLiteral("Write error") : error;
    return QString();
}

} // namespace tavimo
