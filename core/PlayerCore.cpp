#include "PlayerCore.h"

#include "MediaExtensions.h"
#include "MemoryRelease.h"
#include "UrlRules.h"

#include <QFileInfo>
#include <QUrl>

namespace tavimo {

bool isExistingFile(const QString& path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.exists() && info.isFile();
}

// The player as the playlist sees it: entries open through the core's own rule; sound through the
// session; the window's place and mode through the window, when there is one.
class PlayerCore::PlaylistSide final : public PlaylistHost
{
public:
    explicit PlaylistSide(PlayerCore& core) : m_core(core) {}

    void openMedia(const QString& path, bool fromPlaylist) override
    {
        // An address on the command line became an entry too.
        if (isWebSource(path)) {
            m_core.session().setFromPlaylist(fromPlaylist);
            m_core.openAddress(path);
        } else {
            m_core.openMedia(path, fromPlaylist);
        }
    }
    WindowBounds playerBounds() const override
    {
        return m_core.m_window ? m_core.m_window->playerBounds() : WindowBounds();
    }
    void setPlayerTop(int top) override
    {
        if (m_core.m_window)
            m_core.m_window->setPlayerTop(top);
    }
    void setPlayerLeft(int left) override
    {
        if (m_core.m_window)
            m_core.m_window->setPlayerLeft(left);
    }
    void setPlayerHeight(int height) override
    {
        if (m_core.m_window)
            m_core.m_window->setPlayerHeight(height);
    }
    void setPlayerWidth(int width) override
    {
        if (m_core.m_window)
            m_core.m_window->setPlayerWidth(width);
    }
    int volume() const override { return m_core.session().volume(); }
    void setVolume(int volume) override { m_core.session().setVolume(volume); }
    bool soundOn() const override { return !m_core.session().muted(); }
    void toggleMute() override { m_core.session().setMuted(!m_core.session().muted()); }
    bool inFullScreen() const override { return m_core.m_window && m_core.m_window->inFullScreen(); }
    void toggleFullScreen() override
    {
        if (m_core.m_window)
            m_core.m_window->toggleFullScreen();
    }

private:
    PlayerCore& m_core;
};

PlayerCore::PlayerCore(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)),
      m_session(m_options.flvEngine ? std::make_unique<PlaybackSession>(std::move(m_options.flvEngine),
                                                                        std::move(m_options.mediaEngine))
                                    : std::make_unique<PlaybackSession>(m_options.video)),
      m_playlistSide(std::make_unique<PlaylistSide>(*this)),
      m_playlist(std::make_unique<PlaylistController>(*m_playlistSide))
{
    connect(m_session.get(), &PlaybackSession::mediumEnded, this, &PlayerCore::onMediumEnded);
    // What the last medium's threads freed is handed back once the new one runs (its old
    // demuxer and decoders are gone by then); a quick run of opens gives it back once.
    m_releaseMemory.setSingleShot(true);
    m_releaseMemory.setInterval(3000);
    connect(&m_releaseMemory, &QTimer::timeout, this, &releaseFreedMemory);
}

PlayerCore::~PlayerCore()
{
    m_session->disconnect(this);
    // The playlist plays through this core: it goes first.
    m_playlist.reset();
}

OpenOutcome PlayerCore::announce(OpenOutcome outcome, const QString& source)
{
    if (outcome == OpenOutcome::Played)
        m_releaseMemory.start();
    emit opened(outcome, source);
    return outcome;
}

OpenOutcome PlayerCore::openMedia(const QString& path, bool fromPlaylist)
{
    return announce(openFile(path, fromPlaylist), path);
}

OpenOutcome PlayerCore::openFile(const QString& path, bool fromPlaylist)
{
    // Set before anything is checked: a missing entry of the playlist still counts as chosen by it.
    m_session->setFromPlaylist(fromPlaylist);
    // No question for these (a missing file, a type the player does not take): the notice alone
    // says what happened.
    if (!isExistingFile(path)) {
        if (!path.isEmpty()) {
            const QFileInfo info(path);
            m_session->refuse(info.isDir() ? Notice{NoticeKind::IsFolder,
                                                    info.fileName().isEmpty() ? path : info.fileName()}
                                           : Notice{NoticeKind::FileNotFound, info.fileName()});
        }
        return OpenOutcome::Missing;
    }
    const QString ext = mediaExtension(path);
    if (ext == QLatin1String(".tvpl")) {
        emit playlistFileOpening(path);
        m_playlist->LoadPlaylist(path, true);
        return OpenOutcome::PlaylistLoaded;
    }
    const bool flvEngine = !(m_options.flvEngineUnavailable && m_options.flvEngineUnavailable());
    if (ext == QLatin1String(".flv") && flvEngine) {
        m_session->openFlv(path);
        return OpenOutcome::Played;
    }
    if (!SupportedMediaExtensions().contains(ext)) {
        m_session->refuse({NoticeKind::Unsupported, QFileInfo(path).fileName()});
        return OpenOutcome::Unsupported;
    }
    if (m_options.windowsVersion == 8)
        return ext == QLatin1String(".flv") ? OpenOutcome::FlvUndecodable : OpenOutcome::OnlyFlvHere;
    m_session->openMedia(path);
    return OpenOutcome::Played;
}

OpenOutcome PlayerCore::openAddress(const QString& address)
{
    if (address.trimmed().isEmpty())
        return announce(OpenOutcome::Nothing, address);
    if (!IsURL(address))
        return announce(OpenOutcome::NotAnAddress, address);
    // Exactly as given, blanks and all.
    m_session->openFlv(address);
    return announce(OpenOutcome::Played, address);
}

void PlayerCore::openSources(const QStringList& sources)
{
    QStringList local;
    for (const QString& source : sources)
        local.append(localSource(source));
    if (local.isEmpty())
        return;
    const auto openOne = [this](const QString& source) {
        if (isWebSource(source))
            openAddress(source);
        else
            openMedia(source, false);
    };
    if (local.size() == 1) {
        openOne(local.first());
        return;
    }
    // The playlist as it was stays; the sources follow it and the first of them plays.
    m_playlist->finishLoading();
    PlaylistModel& model = m_playlist->model();
    const int first = model.count();
    QStringList files;
    for (const QString& source : std::as_const(local)) {
        if (isWebSource(source)) {
            if (!files.isEmpty()) {
                model.addFiles(files);
                files.clear();
            }
            model.appendChecked({PlaylistEntry{PlaylistModel::fileNamePart(source), source, false}}, {});
        } else {
            files.append(source);
        }
    }
    if (!files.isEmpty())
        model.addFiles(files);
    if (model.count() > first)
        m_playlist->PlayItem(first);
    else
        openOne(local.first());
}

bool PlayerCore::flvMissing() const
{
    return m_session->engineKind() == EngineKind::Flv && !m_session->flvLoaded();
}

void PlayerCore::nextEntry()
{
    m_playlist->PlayNext(true);
}

void PlayerCore::previousEntry()
{
    m_playlist->PlayPrevious();
}

void PlayerCore::onMediumEnded(PlaybackSession::EndCause cause)
{
    if (m_session->fromPlaylist()) {
        // At rest at the start, the buttons showing Play, before the playlist chooses; it may
        // choose nothing (the end of the list without repeat), and then it stays so.
        m_session->stop();
        m_playlist->PlayNext(false);
    } else if (m_session->repeat()) {
        m_session->replay(cause);
    } else {
        m_session->stop();
    }
}

} // namespace tavimo
