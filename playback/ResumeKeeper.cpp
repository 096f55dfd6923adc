#include "ResumeKeeper.h"

#include <QFileInfo>

namespace tavimo {

ResumeKeeper::ResumeKeeper(PlaybackSession& session, const QString& fileName, QObject* parent)
    : QObject(parent), m_session(session), m_fileName(fileName)
{
    m_positions.load(fileName);
    connect(&session, &PlaybackSession::aboutToOpen, this, [this] {
        leaveCurrent();
        write();
    });
    connect(&session, &PlaybackSession::opening, this,
            [this](EngineKind, const QString& source) { onOpening(source); });
    connect(&session, &PlaybackSession::stateChanged, this, &ResumeKeeper::tryResume);
    connect(&session, &PlaybackSession::durationChanged, this, &ResumeKeeper::tryResume);
    connect(&session, &PlaybackSession::seeked, this, [this](double seconds) {
        // Stop and every way back to the start: the user is done with this position.
        if (seconds > 0 || m_medium.isEmpty() || !m_enabled || excludedAsPlaylistEntry())
            return;
        m_pending = -1;
        m_positions.forget(m_medium, m_size);
    });
}

ResumeKeeper::~ResumeKeeper()
{
    close();
}

void ResumeKeeper::setEnabled(bool on)
{
    m_enabled = on;
    if (!on)
        m_pending = -1;
}

bool ResumeKeeper::excludedAsPlaylistEntry() const
{
    return m_fromPlaylist && m_playlistRemembers && m_playlistRemembers();
}

void ResumeKeeper::close()
{
    if (m_closed)
        return;
    leaveCurrent();
    write();
    m_closed = true;
}

void ResumeKeeper::leaveCurrent()
{
    const QString medium = std::exchange(m_medium, QString());
    // A medium that never got to its stored position keeps it: the user saw nothing of it.
    if (medium.isEmpty() || !m_enabled || m_pending >= 0) {
        m_pending = -1;
        return;
    }
    const PlaybackSession::State state = m_session.state();
    if (state == PlaybackSession::State::Error || state == PlaybackSession::State::Opening)
        return;
    // Stopped is at the start, whatever an engine that has not caught up with the seek reports.
    const double position = state == PlaybackSession::State::Stopped ? 0 : m_session.position();
    switch (resumeRule(m_session.duration(), position, m_fromPlaylist,
                       m_playlistRemembers && m_playlistRemembers())) {
    case ResumeRule::Remember:
        m_positions.remember(medium, m_size, position);
        break;
    case ResumeRule::NearStart:
    case ResumeRule::NearEnd:
        m_positions.forget(medium, m_size);
        break;
    case ResumeRule::TooShort:
    case ResumeRule::PlaylistRemembers:
        break;
    }
}

void ResumeKeeper::onOpening(const QString& source)
{
    m_closed = false;
    m_medium = resumeMediumName(source);
    const QFileInfo file(m_medium);
    // Addresses have no size to compare; their name alone is the key.
    m_size = file.isAbsolute() && file.isFile() ? file.size() : 0;
    m_fromPlaylist = m_session.fromPlaylist();
    m_pending = -1;
    if (!m_enabled || excludedAsPlaylistEntry())
        return;
    if (const std::optional<double> stored = m_positions.position(m_medium, m_size))
        m_pending = *stored;
}

void ResumeKeeper::tryResume()
{
    if (m_pending < 0)
        return;
    const PlaybackSession::State state = m_session.state();
    if (state == PlaybackSession::State::Error) {
        m_pending = -1;
        return;
    }
    // The seek is held within the duration, so it waits until the duration is known.
    const bool runs = state == PlaybackSession::State::Playing || state == PlaybackSession::State::Paused;
    if (!runs || m_session.duration() <= 0)
        return;
    const double seconds = std::exchange(m_pending, -1.0);
    m_session.seek(seconds);
    emit resumed(seconds);
}

void ResumeKeeper::write()
{
    if (m_positions.modified() && !m_fileName.isEmpty())
        m_positions.save(m_fileName);
}

} // namespace tavimo
