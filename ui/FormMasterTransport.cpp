// The main window's transport bar: play, pause, stop, rewind and fast-forward (held buttons too),
// the seek bar and the time labels, volume, mute and repeat. Each control sends its command to the
// session and shows the session's state.
#include "FormMaster.h"
#include "ImageButton.h"
#include "PlaybackSession.h"
#include "SeekBar.h"
#include "TimeFormat.h"

#include <QAction>
#include <QLabel>
#include <QSlider>
#include <QTimer>

namespace tavimo {

// Links the transport controls to the playback session in both directions. User actions become
// session calls, and the buttons, labels and bar mostly change only when the session's signals
// come back. TimerSeek is the switch the seek bar depends on: while it runs, each tick moves the
// bar to the session's position and the bar's value changes are ignored; while it is stopped, each
// value change is a seek. A press on the bar must therefore be followed by its release, or by a
// new medium opening, to start the polling again.
void FormMaster::connectTransport()
{
    PlaybackSession* session = m_session;
    connect(m_act.ActionPlayPause, &QAction::triggered, this, &FormMaster::ActionPlayPauseExecute);
    connect(m_act.ActionStop, &QAction::triggered, this, &FormMaster::ActionStopExecute);
    connect(m_act.ActionRewind, &QAction::triggered, this, [this] {
        if (!refusedWithoutFlv())
            stepPlayback(-1);
    });
    connect(m_act.ActionFastForward, &QAction::triggered, this, [this] {
        if (!refusedWithoutFlv())
            stepPlayback(1);
    });
    // Steps of a fixed length: five seconds with Shift, a minute with Ctrl.
    const std::pair<QAction*, double> jumps[] = {
        {m_act.ActionSeekBackShort, -5},
        {m_act.ActionSeekForwardShort, 5},
        {m_act.ActionSeekBackLong, -60},
        {m_act.ActionSeekForwardLong, 60},
    };
    for (const auto& [action, seconds] : jumps) {
        // The position is read when the action fires, so each jump starts from where playback is
        // then: at 42, the short step back asks for 37.
        connect(action, &QAction::triggered, this, [this, seconds] {
            if (!refusedWithoutFlv())
                m_session->seek(m_session->position() + seconds);
        });
    }
    connect(m_act.ActionMuteONMuteOFF, &QAction::triggered, this, &FormMaster::ActionMuteONMuteOFFExecute);
    connect(m_act.ActionRepeatONRepatOFF, &QAction::triggered, this,
            &FormMaster::ActionRepeatONRepatOFFExecute);
    // The step is added to the session's volume, but set on the slider, which limits the sum to
    // its own range.
    connect(m_act.ActionVolumeUp, &QAction::triggered, this,
            [this] { m_volumeSlider->setValue(m_session->volume() + m_volumeSlider->singleStep()); });
    connect(m_act.ActionVolumeDown, &QAction::triggered, this,
            [this] { m_volumeSlider->setValue(m_session->volume() - m_volumeSlider->singleStep()); });

    // The session's state, shown.
    connect(session, &PlaybackSession::showsPlayingChanged, this, &FormMaster::showPlaying);
    connect(session, &PlaybackSession::repeatChanged, this, &FormMaster::showRepeat);
    connect(session, &PlaybackSession::mutedChanged, this, &FormMaster::showMute);
    // QSlider emits valueChanged only for a value that differs, so echoing the session's volume
    // back to the slider cannot loop.
    connect(session, &PlaybackSession::volumeChanged, m_volumeSlider, &QSlider::setValue);
    connect(session, &PlaybackSession::durationChanged, this, &FormMaster::showDuration);
    connect(session, &PlaybackSession::liveChanged, this, &FormMaster::showLive);
    connect(session, &PlaybackSession::opening, this, [this] { ResetPlaybackDisplay(); });
    connect(session, &PlaybackSession::seeked, this, &FormMaster::playbackSeeked);

    connect(m_timer.TimerSeek, &QTimer::timeout, this, &FormMaster::TimerSeekTimer);
    // Held rewind and fast-forward: the first repeat after 1000 ms, then every 100 ms.
    const std::tuple<ImageButton*, QTimer*, int> held[] = {{m_btn.Rewind, m_timer.TimerRewind, -1},
                                                           {m_btn.FastForward, m_timer.TimerFastForward, 1}};
    for (const auto& [button, t, direction] : held) {
        connect(button, &QAbstractButton::pressed, t, [t] {
            // Each press has to restore the long first wait, because the timeout below leaves the
            // interval at 100. A button held for 1250 ms steps at about 1000, 1100 and 1200 ms.
            t->setInterval(1000);
            t->start();
        });
        connect(button, &QAbstractButton::released, t, &QTimer::stop);
        connect(t, &QTimer::timeout, this, [this, t, direction] {
            t->setInterval(100);
            stepPlayback(direction);
        });
    }

    // The seek bar: any button held pauses and stops the polling; the thumb drags the picture.
    m_seekBar->installEventFilter(this);
    // This signal also fires when the timer moves the bar; the slot tells the two cases apart by
    // whether TimerSeek is running.
    connect(m_seekBar, &QSlider::valueChanged, this, &FormMaster::spSkinScrollBarSeekChange);
    m_labelElapsed->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal, so clicks on it have to be caught by the event filter.
    m_labelElapsed->installEventFilter(this);
}

// --- What the buttons show ------------------------------------------------------------------------

void FormMaster::showPlaying(bool playing)
{
    m_btn.Pause->setVisible(playing);
    m_btn.Play->setVisible(!playing);
}

void FormMaster::showRepeat(bool on)
{
    m_btn.ToggleRepeat->setVisible(on);
    m_btn.Repeat->setVisible(!on);
    setToggleCheck("MenuItemRepeat", on);
}

// The button shown tells the current state: Mute while there is sound, ToggleMute while muted.
void FormMaster::showMute(bool muted)
{
    m_btn.Mute->setVisible(!muted);
    m_btn.ToggleMute->setVisible(muted);
    setToggleCheck("MenuItemMute", muted);
}

void FormMaster::showLive(bool live)
{
    // A live stream: the time watched, "LIVE" for the total, and nothing to seek to.
    m_seekBar->setEnabled(!live);
    if (live)
        m_seekBar->setValue(0);
    // When the stream is not live, the total comes from the bar's maximum, so label and bar agree
    // on the same whole seconds.
    m_labelTotal->setText(live ? text("various", "Live") : FormatTime(m_seekBar->maximum()));
    layoutSeekRow();
    UpdateTimeLabel();
}

void FormMaster::showDuration(double seconds)
{
    // Must come first: the total and the remaining time below are both read from the maximum set
    // here.
    PrepareSeekBar(seconds);
    // The label already holds the live text, which a duration must not overwrite.
    if (m_session->live())
        return;
    m_labelTotal->setText(FormatTime(m_seekBar->maximum()));
    layoutSeekRow();
    UpdateTimeLabel();
}

void FormMaster::ResetPlaybackDisplay()
{
    m_labelElapsed->setText(FormatTime(0));
    m_labelTotal->setText(FormatTime(0));
    layoutSeekRow();
    spSkinPanelPlayerResize();
    // Also restarts the polling if a press on the seek bar had stopped it.
    m_timer.TimerSeek->start();
}

void FormMaster::PrepareSeekBar(double duration)
{
    const SeekBarRange range = PrepareSeekBarRange(duration);
    m_seekBar->setMinimum(0);
    // A maximum below the current value pulls the value down with it: a bar at 300 given a maximum
    // of 120 moves to 120 and emits valueChanged.
    m_seekBar->setMaximum(range.maximum);
    m_seekBar->setSingleStep(range.smallChange);
    m_seekBar->setPageStep(range.largeChange);
}

void FormMaster::UpdateTimeLabel()
{
    if (m_session->live()) {
        m_labelElapsed->setText(FormatTime(int(m_session->position())));
        return;
    }
    // Taken from the bar, not from the session, so the label follows the thumb during a drag. With
    // a maximum of 200 and the bar at 50, it shows 50 elapsed or 150 remaining.
    const int position = m_seekBar->value();
    // With nothing open there is no time left either.
    const int remaining = m_session->hasMedium() ? m_seekBar->maximum() - position : 0;
    m_labelElapsed->setText(FormatTime(m_settings.showElapsedTime ? position : remaining));
}

// --- Commands ---------------------------------------------------------------------------------------

void FormMaster::PausePlayback(bool pause)
{
    m_session->pause(pause);
}

void FormMaster::SeekPlayback(double seconds)
{
    m_session->seek(seconds);
}

double FormMaster::GetPlaybackPosition()
{
    return m_session->position();
}

void FormMaster::TimerSeekTimer()
{
    // The bar moves before the label is updated, since the label reads the bar. For a live stream
    // the bar stays put and the label asks the session instead.
    if (!m_session->live())
        m_seekBar->setValue(roundHalfEven(GetPlaybackPosition()));
    UpdateTimeLabel();
    loopAB();
}

void FormMaster::spSkinScrollBarSeekMouseDown()
{
    PausePlayback(true);
    // From here on, value changes of the bar count as the user's and are sent as seeks.
    m_timer.TimerSeek->stop();
}

void FormMaster::spSkinScrollBarSeekChange()
{
    // Without this check, each poll would seek playback to the rounded position it had just
    // reported.
    if (m_timer.TimerSeek->isActive())
        return;
    UpdateTimeLabel();
    SeekPlayback(m_seekBar->value());
}

void FormMaster::spSkinScrollBarSeekMouseUp()
{
    // Needed even after a drag: a press that leaves the value unchanged emits no valueChanged. The
    // seek comes before playback resumes, and polling starts last.
    SeekPlayback(m_seekBar->value());
    PausePlayback(false);
    m_timer.TimerSeek->start();
}

void FormMaster::spSkinShadowLabelTimeElapsedClick()
{
    m_settings.showElapsedTime = !m_settings.showElapsedTime;
    m_labelElapsed->setToolTip(text("hints", m_settings.showElapsedTime ? "TimeElapsed" : "TimeRemaining"));
    // Switches the label at once instead of at the next timer tick.
    UpdateTimeLabel();
}

void FormMaster::ActionPlayPauseExecute()
{
    if (!m_session->togglePlayPause())
        CheckMediaLoaded(); // the FLV engine without an FLV: say so
}

void FormMaster::playPauseByState()
{
    // Asks for a definite state, the opposite of runs(), where ActionPlayPauseExecute leaves the
    // choice to the session.
    if (!m_session->setPlaying(!m_session->runs()))
        CheckMediaLoaded();
}

void FormMaster::ActionStopExecute()
{
    m_session->stop();
}

// Shared by the rewind and fast-forward actions and the held-button timers; direction is -1 for
// back and 1 for forward.
void FormMaster::stepPlayback(int direction)
{
    m_session->step(direction);
}

void FormMaster::ActionMuteONMuteOFFExecute()
{
    // No button is touched here; showMute does that when the session reports the change.
    m_session->setMuted(!m_session->muted());
}

void FormMaster::ActionRepeatONRepatOFFExecute()
{
    m_session->setRepeat(!m_session->repeat());
}

void FormMaster::MenuItemVideoSmoothingClick()
{
    QAction* item = m_menuItems.value(QStringLiteral("MenuItemVideoSmoothing"));
    // The new value is the opposite of the menu item's check mark, then written to both the
    // setting and the item.
    m_settings.videoSmoothing = !item->isChecked();
    item->setChecked(m_settings.videoSmoothing);
    // Sent to the movie only while an FLV is there; every later open sends it anyway.
    m_session->setVideoSmoothing(m_settings.videoSmoothing);
    // The result is ignored: the setting is already stored, and a refusal does not undo it.
    refusedWithoutFlv();
}

} // namespace tavimo
