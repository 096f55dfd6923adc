// The main window under desktop media control: reads the playback session and drives the window
// through its own actions, so every rule of the window holds for commands from the desktop too.

#include "FormMaster.h"
#include "MediaTypes.h"
#include "Mpris.h"
#include "MprisBridge.h"
#include "PlaybackSession.h"
#include "PlayerCore.h"

#include <cmath>
#include <QAction>
#include <QTimer>

namespace tavimo {

namespace {

// NaN, infinity and negative values all become 0, so a length that is not known never reaches the
// desktop as a number.
double knownOrZero(double value)
{
    return std::isfinite(value) && value > 0 ? value : 0;
}

// Lives as a child of the window; user-interface thread.
class FormMprisPlayer final : public QObject, public MprisPlayer
{
public:
    explicit FormMprisPlayer(FormMaster& form) : QObject(&form), m_form(form), m_session(form.session())
    {
        // Every change of what plays, and the window's own modes.
        connect(&m_session, &PlaybackSession::stateChanged, this, [this] { refreshSoon(); });
        connect(&m_session, &PlaybackSession::sourceChanged, this, [this] { refreshSoon(); });
        connect(&m_session, &PlaybackSession::opening, this, [this] {
            ++m_serial; // a new track, even when the same medium opens again
            refreshSoon();
        });
        connect(&m_session, &PlaybackSession::durationChanged, this, [this] { refreshSoon(); });
        connect(&m_session, &PlaybackSession::videoSizeChanged, this, [this] { refreshSoon(); });
        connect(&m_session, &PlaybackSession::repeatChanged, this, [this] { refreshSoon(); });
        connect(&m_session, &PlaybackSession::volumeChanged, this, [this] { refreshSoon(); });
        connect(&m_session, &PlaybackSession::liveChanged, this, [this] { refreshSoon(); });
        connect(&m_session, &PlaybackSession::speedChanged, this, [this] { refreshSoon(); });
        for (const char* name :
             {"ActionFullScreen", "ActionFullScreenAltEnter", "ActionFullScreenExit", "ActionPlaylist"}) {
            if (QAction* action = form.action(QLatin1String(name)))
                connect(action, &QAction::triggered, this, [this] { refreshSoon(); });
        }

        m_service = new MprisService(*this, playerMimeTypes(), QDBusConnection::sessionBus(), this);
        connect(&m_session, &PlaybackSession::seeked, this,
                [this](double seconds) { m_service->announceSeek(qRound64(seconds * 1e6)); });
    }

    // Left to the QObject base, the child service would be deleted only after the MprisPlayer part
    // it refers to is gone. Deleting it here also removes it from the child list, so it is not
    // deleted twice.
    ~FormMprisPlayer() override { delete m_service; }

    State state() override
    {
        State out;
        Track& track = out.track;
        if (m_session.hasMedium()) {
            track.location = m_session.source();
            track.serial = m_serial;
            track.title = m_session.displayName();
            track.duration = knownOrZero(m_session.duration());
            track.width = qMax(0, m_session.videoSize().width());
            track.height = qMax(0, m_session.videoSize().height());
        }
        switch (m_session.state()) {
        case PlaybackSession::State::Opening:
        case PlaybackSession::State::Playing:
        case PlaybackSession::State::Live:
        case PlaybackSession::State::Buffering:
            out.status = Status::Playing;
            break;
        case PlaybackSession::State::Paused:
            out.status = Status::Paused;
            break;
        case PlaybackSession::State::Stopped:
        case PlaybackSession::State::Ended:
        case PlaybackSession::State::Error:
            out.status = Status::Stopped;
            break;
        }
        const PlaylistController& playlist = m_form.core().playlist();
        if (playlistDrives())
            out.loop = playlist.options().repeat ? Loop::Playlist : Loop::None;
        else
            out.loop = m_session.repeat() ? Loop::Track : Loop::None;
        out.shuffle = playlist.options().shuffle;
        out.playlist = playlist.model().count() > 0;
        out.seekable = !m_session.live();
        // A live stream plays at the pace of its edge, whatever speed is chosen.
        if (!m_session.live()) {
            out.rate = m_session.speed();
            out.rates = PlaybackSession::speedSteps();
        }
        out.volume = qBound(0, m_session.volume(), 100) / 100.0;
        out.fullScreen = m_form.InFullScreen();
        return out;
    }

    double position() override { return m_session.hasMedium() ? m_session.position() : 0; }

    void raise() override
    {
        m_form.show();
        if (m_form.isMinimized())
            m_form.setWindowState(m_form.windowState() & ~Qt::WindowMinimized);
        m_form.raise();
        m_form.activateWindow();
    }
    // Later, so the caller has its answer before the window and perhaps the program go.
    void quit() override
    {
        QTimer::singleShot(0, this, [this] { trigger("ActionExit"); });
    }
    void toggleFullScreen() override { trigger("ActionFullScreen"); }
    // By what really happens: after the seek bar was let go the medium plays while the buttons
    // still show Play, and the desktop's Play/Pause key pauses it.
    void togglePlayPause() override { m_form.playPauseByState(); }
    void stop() override { trigger("ActionStop"); }
    void next() override { m_form.core().nextEntry(); }
    void previous() override { m_form.core().previousEntry(); }
    void seek(double seconds) override { m_form.SeekPlayback(seconds); }
    void openFile(const QString& path) override { m_form.OpenMedia(path, false); }
    void openUrl(const QString& url) override { m_form.OpenFLVURL(url); }
    void setLoop(Loop loop) override
    {
        if (playlistDrives() && loop != Loop::Track) {
            PlaylistController& playlist = m_form.core().playlist();
            PlaylistOptions options = playlist.options();
            options.repeat = loop == Loop::Playlist;
            playlist.setOptions(options);
            return;
        }
        const bool on = loop != Loop::None;
        if (m_session.repeat() != on)
            trigger("ActionRepeatONRepatOFF");
    }
    void setShuffle(bool on) override
    {
        PlaylistController& playlist = m_form.core().playlist();
        if (playlist.options().shuffle == on)
            return;
        PlaylistOptions options = playlist.options();
        options.shuffle = on;
        playlist.setOptions(options);
    }
    void setVolume(int percent) override { m_session.setVolume(percent); }
    void setRate(double rate) override { m_session.setSpeed(rate); }

private:
    // Whether the playlist decides what follows the medium now playing.
    bool playlistDrives() const { return m_session.fromPlaylist(); }
    void trigger(const char* name)
    {
        if (QAction* action = m_form.action(QLatin1String(name)))
            action->trigger();
    }
    void refreshSoon()
    {
        // The constructor makes its connections before the service exists, so the pointer can
        // still be null.
        if (m_service)
            m_service->refreshSoon();
    }

    FormMaster& m_form;
    PlaybackSession& m_session;
    MprisService* m_service = nullptr;
    // Raised at each opening signal; a medium already open when the player is attached is reported
    // with 0.
    quint64 m_serial = 0;
};

} // namespace

void attachMpris(FormMaster& form)
{
    // Not stored, because the window is its QObject parent and deletes it. A second call for the
    // same window would add a second player.
    new FormMprisPlayer(form);
}

} // namespace tavimo
