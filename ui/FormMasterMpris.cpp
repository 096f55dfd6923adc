// The main window under desktop media control: reads the window's controls and drives it through
// its own actions, so every rule of the window holds for commands from the desktop too.

#include "FlashPlayerControl.h"
#include "FormMaster.h"
#include "FormPlaylist.h"
#include "MediaPlayerControl.h"
#include "Mpris.h"
#include "MprisBridge.h"
#include "PlaybackRules.h"

#include <cmath>
#include <QAction>
#include <QEvent>
#include <QPointer>
#include <QSlider>
#include <QTimer>

namespace tavimo {

namespace {

constexpr char PlaylistMimeType[] = "application/x-tavimo-playlist";

double knownOrZero(double value)
{
    return std::isfinite(value) && value > 0 ? value : 0;
}

// Lives as a child of the window; user-interface thread.
class FormMprisPlayer final : public QObject, public MprisPlayer
{
public:
    explicit FormMprisPlayer(FormMaster& form)
        : QObject(&form), m_form(form), m_play(form.findChild<QWidget*>(QStringLiteral("PNGButtonPlay"))),
          m_pause(form.findChild<QWidget*>(QStringLiteral("PNGButtonPause"))),
          m_repeat(form.findChild<QWidget*>(QStringLiteral("PNGButtonToggleRepeat"))),
          m_volume(form.findChild<QSlider*>(QStringLiteral("spSkinSliderVolume")))
    {
        // Button visibility has no signal: their show and hide events stand for one.
        for (QWidget* button : {m_play.data(), m_pause.data(), m_repeat.data()}) {
            if (button)
                button->installEventFilter(this);
        }
        if (m_volume)
            connect(m_volume, &QSlider::valueChanged, this, [this] { refreshSoon(); });
        if (QAction* stop = form.action(QStringLiteral("ActionStop"))) {
            connect(stop, &QAction::triggered, this, [this] {
                m_stopped = true;
                refreshSoon();
            });
        }
        for (const char* name : {"ActionPlayPause", "ActionFullScreen", "ActionFullScreenAltEnter",
                                 "ActionFullScreenExit", "ActionRepeatONRepatOFF", "ActionPlaylist"}) {
            if (QAction* action = form.action(QLatin1String(name)))
                connect(action, &QAction::triggered, this, [this] { refreshSoon(); });
        }
        if (FlashPlayerControl* flash = form.flashControl())
            connect(flash, &FlashPlayerControl::FSCommand, this, [this] { refreshSoon(); });
        if (MediaPlayerControl* media = form.mediaPlayer()) {
            connect(media, &MediaPlayerControl::NewStream, this, [this] { refreshSoon(); });
            connect(media, &MediaPlayerControl::OpenComplete, this, [this] { refreshSoon(); });
        }

        QStringList mimeTypes = mimeTypesOfExtensions(SupportedMediaExtensions());
        if (!mimeTypes.contains(QLatin1String(PlaylistMimeType)))
            mimeTypes.append(QLatin1String(PlaylistMimeType));
        m_service = new MprisService(*this, mimeTypes, QDBusConnection::sessionBus(), this);
        connect(&form, &FormMaster::playbackSeeked, this,
                [this](double seconds) { m_service->announceSeek(qRound64(seconds * 1e6)); });
    }

    ~FormMprisPlayer() override { delete m_service; }

    State state() override
    {
        State out;
        const bool flash = m_form.flashActive();
        const MediaPlayerControl* media = m_form.mediaPlayer();
        Track& track = out.track;
        track.location = flash ? m_form.FLVURL : (media ? media->FileName() : QString());
        const QString key = (flash ? QStringLiteral("flv:") : QStringLiteral("media:")) + track.location;
        if (!track.location.isEmpty() && key != m_trackKey) {
            m_trackKey = key;
            ++m_serial;
            m_stopped = false;
        }
        if (!track.location.isEmpty()) {
            track.serial = m_serial;
            track.title = mediaDisplayName(track.location);
            if (flash) {
                track.duration = knownOrZero(m_form.Duration);
                track.width = qMax(0, m_form.VideoWidth);
                track.height = qMax(0, m_form.VideoHeight);
            } else if (media) {
                track.duration = knownOrZero(media->Duration());
                track.width = qMax(0, media->ImageSourceWidth());
                track.height = qMax(0, media->ImageSourceHeight());
            }
        }

        const bool playing = m_pause && !m_pause->isHidden();
        if (playing) {
            m_stopped = false;
            out.status = Status::Playing;
        } else if (track.location.isEmpty() || m_stopped)
            out.status = Status::Stopped;
        else
            out.status = Status::Paused;
        out.repeat = m_repeat && !m_repeat->isHidden();
        const FormPlaylist* playlist = m_form.playlistWindow();
        out.shuffle = playlist && playlist->controller().options().shuffle;
        out.playlist = playlist != nullptr;
        out.volume = m_volume ? qBound(0, m_volume->value(), 100) / 100.0 : 1.0;
        out.fullScreen = m_form.InFullScreen();
        return out;
    }

    double position() override { return m_form.GetPlaybackPosition(); }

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
    void togglePlayPause() override { trigger("ActionPlayPause"); }
    void stop() override { trigger("ActionStop"); }
    void next() override { trigger("ActionNextTrack"); }
    void previous() override { trigger("ActionPreviousTrack"); }
    void seek(double seconds) override { m_form.SeekPlayback(seconds); }
    void openFile(const QString& path) override { m_form.OpenMedia(path, false); }
    void openUrl(const QString& url) override { m_form.OpenFLVURL(url); }
    void toggleRepeat() override { trigger("ActionRepeatONRepatOFF"); }
    void setShuffle(bool on) override
    {
        FormPlaylist* playlist = m_form.playlistWindow();
        if (!playlist || playlist->controller().options().shuffle == on)
            return;
        PlaylistOptions options = playlist->controller().options();
        options.shuffle = on;
        playlist->controller().setOptions(options);
    }
    void setVolume(int percent) override
    {
        if (m_volume)
            m_volume->setValue(percent);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) {
            if (watched == m_pause && event->type() == QEvent::ShowToParent)
                m_stopped = false;
            refreshSoon();
        }
        return false;
    }

private:
    void trigger(const char* name)
    {
        if (QAction* action = m_form.action(QLatin1String(name)))
            action->trigger();
    }
    void refreshSoon()
    {
        if (m_service)
            m_service->refreshSoon();
    }

    FormMaster& m_form;
    QPointer<QWidget> m_play;
    QPointer<QWidget> m_pause;
    QPointer<QWidget> m_repeat;
    QPointer<QSlider> m_volume;
    MprisService* m_service = nullptr;
    QString m_trackKey; // engine and location of the last medium seen
    quint64 m_serial = 0;
    bool m_stopped = true; // nothing opened yet, or stopped since
};

} // namespace

void attachMpris(FormMaster& form)
{
    new FormMprisPlayer(form);
}

} // namespace tavimo
