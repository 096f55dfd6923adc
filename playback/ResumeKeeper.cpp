#include "ResumeKeeper.h"

#include "FlvMetadataSource.h"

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
    connect(&session, &PlaybackSession::webMediumKnown, this, &ResumeKeeper::onWebMedium);
    connect(&session, &PlaybackSession::stateChanged, this, &ResumeKeeper::tryResume);
    connect(&session, &PlaybackSession::durationChanged, this, &ResumeKeeper::tryResume);
    connect(&session, &PlaybackSession::seeked, this, [this](double seconds) {
        // Stop and every way back to the start: the user is done with this position.
        if (seconds > 0 || m_medium.isEmpty() || !m_enabled || excludedAsPlaylistEntry())
            return;
        m_pending = -1;
        m_positions.forget(m_medium, m_size);
        if (m_size > 0)
            m_positions.forget(m_medium, 0);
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
    // A medium that never got to its stored position keeps it: the user saw nothing of it. An
    // address left before its size was known has no key to be kept under. A live stream has no
    // position to come back to.
    if (medium.isEmpty() || !m_enabled || m_pending >= 0 || std::exchange(m_sizePending, false) ||
        m_session.live()) {
        m_pending = -1;
        return;
    }
    const PlaybackSession::State state = m_session.state();
    if (state == PlaybackSession::State::Error || state == PlaybackSession::State::Opening)
        return;
    // Stopped is at the start, whatever an engine that has not caught up with the seek reports.
    const double position = state == PlaybackSession::State::Stopped ? 0 : m_session.position();
    const ResumeRule rule = resumeRule(m_session.duration(), position, m_fromPlaylist,
                                       m_playlistRemembers && m_playlistRemembers());
    // An address now known with its size replaces what an older version kept of it under size 0.
    if (m_size > 0 &&
        (rule == ResumeRule::Remember || rule == ResumeRule::NearStart || rule == ResumeRule::NearEnd))
        m_positions.forget(medium, 0);
    switch (rule) {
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
    m_size = file.isAbsolute() && file.isFile() ? file.size() : 0;
    // The FLV engine reads the start of every web address it plays, which tells the size.
    m_sizePending = m_session.engineKind() == EngineKind::Flv && FlvMetadataSource::isWebAddress(source);
    m_fromPlaylist = m_session.fromPlaylist();
    m_pending = -1;
    if (!m_sizePending)
        lookUp();
}

void ResumeKeeper::onWebMedium(const QString& source, const WebMedium& medium)
{
    if (!m_sizePending || resumeMediumName(source) != m_medium)
        return;
    m_sizePending = false;
    m_size = medium.size;
    lookUp();
    tryResume();
}

void ResumeKeeper::lookUp()
{
    if (!m_enabled || excludedAsPlaylistEntry())
        return;
    std::optional<double> stored = m_positions.position(m_medium, m_size);
    if (!stored && m_size > 0)
        stored = m_positions.position(m_medium, 0);
    if (stored)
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
    if (m_session.live()) {
        m_pending = -1;
        return;
    }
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
