// The main window's playback: opening media, the two engines, the FLV movie's requests and
// events, transport, and the video area's layout.
#include "DataModuleMaster.h"
#include "FlashPlayerControl.h"
#include "FormMaster.h"
#include "ImageButton.h"
#include "MediaFilters.h"
#include "MediaPlayerControl.h"
#include "PlaybackRules.h"
#include "UrlRules.h"
#include "WebAddress.h"
#include "WebSite.h"

#include <clocale>
#include <cmath>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QSlider>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>
#include <QUrl>

namespace tavimo {

namespace {

// Numbers cross the movie's wire with "." whatever the user's locale.
void fixDecimalSeparator()
{
    // The setting belongs to the whole process and other code can change it, so it is renewed
    // before a request to the movie and on an event from it, not once at start.
    std::setlocale(LC_NUMERIC, "C");
}

// An empty path or a folder counts as no file, so callers can pass clipboard or dropped text here
// without checking it first.
bool fileExists(const QString& path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.exists() && info.isFile();
}

} // namespace

// --- Engines ---------------------------------------------------------------------------------------

void FormMaster::buildEngines()
{
    // Both engines live in the same panel and start hidden. Which one is in use is not kept in a
    // field: flashActive() reads it from the hidden flag of the Flash control.
    m_flashControl = new FlashPlayerControl(m_panelPlayer, m_context.headlessEngines);
    m_flashControl->setObjectName(QStringLiteral("FlashPlayerControlFLVPlayer"));
    // Parked outside the panel until spSkinPanelPlayerResize() gives it its real rectangle.
    m_flashControl->setGeometry(-10000, -10000, 233, 177);
    m_flashControl->hide();

    m_mediaPlayer = new MediaPlayerControl(m_panelPlayer, m_context.headlessEngines);
    m_mediaPlayer->setObjectName(QStringLiteral("MediaPlayer"));
    m_mediaPlayer->hide();
    m_panelPlayer->installEventFilter(this);
}

// Finds a button by object name, so "Play" gives "PNGButtonPlay". An unknown key gives null, and
// the callers here use the result unchecked: keys and object names must change together.
ImageButton* FormMaster::button(const char* key) const
{
    return findChild<ImageButton*>(QStringLiteral("PNGButton") + QLatin1String(key));
}

QTimer* FormMaster::timer(const char* name) const
{
    return m_timers.value(QLatin1String(name));
}

void FormMaster::connectPlayback()
{
    connect(m_flashControl, &FlashPlayerControl::FSCommand, this,
            &FormMaster::FlashPlayerControlFLVPlayerFSCommand);
    connect(m_mediaPlayer, &MediaPlayerControl::NewStream, this, &FormMaster::MediaPlayerNewStream);
    // Cleared again by mediaControlOpen(). Until it is set, MediaPlayerPlayStateChange() ignores a
    // stop.
    connect(m_mediaPlayer, &MediaPlayerControl::OpenComplete, this, [this] { MediaOpenComplete = true; });
    connect(m_mediaPlayer, &MediaPlayerControl::PlayStateChange, this,
            &FormMaster::MediaPlayerPlayStateChange);
    connect(m_mediaPlayer, &MediaPlayerControl::ReadyStateChange, this,
            &FormMaster::MediaPlayerReadyStateChange);
    connect(m_mediaPlayer, &MediaPlayerControl::DblClick, this, [this] {
        if (QGuiApplication::mouseButtons() & Qt::LeftButton)
            action(QStringLiteral("ActionFullScreen"))->trigger();
    });
    connect(m_mediaPlayer, &MediaPlayerControl::MouseUp, this,
            [this](Qt::MouseButton b, Qt::KeyboardModifiers, int x, int y) { MediaPlayerMouseUp(b, x, y); });

    auto on = [this](const char* name, void (FormMaster::*handler)()) {
        connect(action(QLatin1String(name)), &QAction::triggered, this, handler);
    };
    on("ActionPlayPause", &FormMaster::ActionPlayPauseExecute);
    on("ActionStop", &FormMaster::ActionStopExecute);
    connect(action(QStringLiteral("ActionRewind")), &QAction::triggered, this, [this] {
        // Only the FLV movie can be shown without being loaded, so only then is the user told and
        // the step dropped.
        if (flashActive() && !CheckMediaLoaded())
            return;
        stepPlayback(-1);
    });
    connect(action(QStringLiteral("ActionFastForward")), &QAction::triggered, this, [this] {
        if (flashActive() && !CheckMediaLoaded())
            return;
        stepPlayback(1);
    });
    on("ActionMuteONMuteOFF", &FormMaster::ActionMuteONMuteOFFExecute);
    on("ActionRepeatONRepatOFF", &FormMaster::ActionRepeatONRepatOFFExecute);
    on("ActionOpenFile", &FormMaster::ActionOpenFileExecute);
    on("ActionOpenURL", &FormMaster::ActionOpenURLExecute);
    on("ActionPaste", &FormMaster::ActionPasteExecute);
    on("ActionPhoto", &FormMaster::ActionPhotoExecute);
    // A slider keeps its value within its range, so repeated steps stop at the ends without a
    // check here.
    connect(action(QStringLiteral("ActionVolumeUp")), &QAction::triggered, this,
            [this] { m_volumeSlider->setValue(m_volumeSlider->value() + m_volumeSlider->singleStep()); });
    connect(action(QStringLiteral("ActionVolumeDown")), &QAction::triggered, this,
            [this] { m_volumeSlider->setValue(m_volumeSlider->value() - m_volumeSlider->singleStep()); });
    connect(action(QStringLiteral("ActionOriginalSize")), &QAction::triggered, this,
            [this] { SizeWindowToVideo(1); });
    connect(action(QStringLiteral("Action2XSize")), &QAction::triggered, this,
            [this] { SizeWindowToVideo(2); });
    connect(action(QStringLiteral("ActionIncreaseZoom")), &QAction::triggered, this,
            [this] { ZoomWindow(10); });
    connect(action(QStringLiteral("ActionDecreaseZoom")), &QAction::triggered, this,
            [this] { ZoomWindow(-10); });

    connect(timer("TimerSeek"), &QTimer::timeout, this, &FormMaster::TimerSeekTimer);
    connect(timer("TimerOpenURLAndMinimize"), &QTimer::timeout, this,
            &FormMaster::TimerOpenURLAndMinimizeTimer);
    // Held rewind and fast-forward: the first repeat after 1000 ms, then every 100 ms.
    const std::pair<const char*, const char*> held[] = {{"Rewind", "TimerRewind"},
                                                        {"FastForward", "TimerFastForward"}};
    for (const auto& [key, name] : held) {
        QTimer* t = timer(name);
        const int direction = qstrcmp(key, "Rewind") == 0 ? -1 : 1;
        // Each press sets the long delay again, because the last hold left the timer at 100 ms. A
        // button held for 1250 ms steps at 1000, 1100 and 1200 ms.
        connect(button(key), &QAbstractButton::pressed, t, [t] {
            t->setInterval(1000);
            t->start();
        });
        connect(button(key), &QAbstractButton::released, t, &QTimer::stop);
        connect(t, &QTimer::timeout, this, [this, t, direction] {
            t->setInterval(100);
            stepPlayback(direction);
        });
    }

    // The seek bar: any button held pauses and stops the polling; the thumb drags the picture.
    m_seekBar->installEventFilter(this);
    // This fires for the value set by TimerSeekTimer() as well as for a drag. The handler tells
    // them apart by whether TimerSeek is running.
    connect(m_seekBar, &QSlider::valueChanged, this, &FormMaster::spSkinScrollBarSeekChange);
    m_labelElapsed->setCursor(Qt::PointingHandCursor);
    m_labelElapsed->installEventFilter(this);
}

// Tests the control's own hidden flag, not its visibility on screen: isVisible() would also be
// false while the parent window is hidden, and commands would then go to the wrong engine.
bool FormMaster::flashActive() const
{
    return !m_flashControl->isHidden();
}

// --- Opening ---------------------------------------------------------------------------------------

void FormMaster::OpenMedia(const QString& path, bool fromPlaylist)
{
    // Set before the path is checked, so a missing file still changes it.
    PlayingFromPlaylist = fromPlaylist;
    if (!fileExists(path))
        return;
    const QString ext = mediaExtension(path);
    // The order of the branches matters: an .flv goes to the movie when Flash is available, and
    // otherwise falls through to the media engine if its extension is among the supported ones.
    if (ext == QLatin1String(".tvpl")) {
        loadPlaylistFile(path);
    } else if (ext == QLatin1String(".flv") && !m_context.flashUnavailable) {
        flashOpen(path);
    } else if (SupportedMediaExtensions().contains(ext)) {
        // On this version the media engine is not opened at all. An .flv gets here only when Flash
        // is unavailable, and is answered with the codec question instead of the message.
        if (m_context.windowsVersion == 8) {
            if (ext != QLatin1String(".flv"))
                m_data.messageBox(
                    QStringLiteral("Unable to play this file in Windows Vista, only FLV files.\r\n\r\n"
                                   "Please wait next version.\r\n\r\nThank you."),
                    Interaction::MessageKind::Information);
            else
                ReportCodecProblem(QStringLiteral("flv"));
        } else {
            mediaControlOpen(path);
        }
    }
    // An unsupported extension also ends here, with nothing opened; a missing file has already
    // returned.
    activateWindow();
}

// Switches to the FLV movie and starts a file or an address in it. The Flash control is shown
// early because flashActive() steers seeking and pausing from then on.
void FormMaster::flashOpen(const QString& source)
{
    m_mediaPlayer->Stop();
    m_flashControl->show();
    m_mediaPlayer->hide();
    m_flashControl->raise();
    // The movie's metadata fills these three only while they are 0, so values left from the
    // previous video would block those of the new one.
    Duration = 0;
    VideoWidth = 0;
    VideoHeight = 0;
    PrepareSeekBar(0);
    const QString caption = mediaDisplayName(source);
    setWindowTitle(caption);
    QGuiApplication::setApplicationDisplayName(caption);
    FLVURL = source;
    // The movie has to be loaded before the requests below, which are calls into it. The buffer
    // time is set before play so that it holds from the start of the stream.
    LoadPlayerMovie();
    FlashSetBufferTime(5);
    FlashPlay(source);
    FlashSetSmoothing(m_settings.videoSmoothing);
    showPlaying(true);
}

// Switches to the media engine and opens a file in it. Length and total time are not known yet;
// MediaPlayerNewStream() fills them in later.
void FormMaster::mediaControlOpen(const QString& path)
{
    // Rewinds and pauses while the Flash control is still shown. Hidden first, it would make
    // flashActive() false, and both calls would go to the media engine while the movie played on.
    if (!FLVURL.isEmpty()) {
        SeekPlayback(0);
        PausePlayback(true);
        QCoreApplication::processEvents();
    }
    // MediaPlayerReadyStateChange() compares the whole trail, so states from an earlier file would
    // keep it from matching.
    ReadyStateTrail.clear();
    m_mediaPlayer->hide();
    // Has to be false before Open(), so that a change from playing to stopped during loading is
    // not taken for the end of the file.
    MediaOpenComplete = false;
    m_mediaPlayer->show();
    m_mediaPlayer->raise();
    // From here flashActive() is false. The layout done by ResetPlaybackDisplay() needs the media
    // control shown by now, since it skips a hidden one.
    m_flashControl->hide();
    m_mediaPlayer->raise();
    const QString caption = mediaDisplayName(path);
    setWindowTitle(caption);
    QGuiApplication::setApplicationDisplayName(caption);
    ResetPlaybackDisplay();
    m_mediaPlayer->setFileName(path);
    m_mediaPlayer->Open();
    showPlaying(true);
}

// Blank input is ignored silently, which is how a cancelled address prompt ends. Other text that
// is not an address is reported.
void FormMaster::OpenFLVURL(const QString& url)
{
    if (url.trimmed().isEmpty())
        return;
    if (!IsURL(url)) {
        m_data.messageBox(text("messages", "InvalidURL"), Interaction::MessageKind::Error);
        return;
    }
    flashOpen(url);
}

bool FormMaster::IsURL(const QString& text) const
{
    // The namespace is needed: inside the class the plain name finds this method, which would call
    // itself without end.
    return tavimo::IsURL(text);
}

// Shared by both engines when they open. Starting TimerSeek makes the bar follow playback and also
// makes slider changes count as polling, not as seeks.
void FormMaster::ResetPlaybackDisplay()
{
    m_labelElapsed->setText(FormatTime(0));
    m_labelTotal->setText(FormatTime(0));
    layoutSeekRow();
    spSkinPanelPlayerResize();
    timer("TimerSeek")->start();
}

void FormMaster::LoadPlayerMovie()
{
    ResetPlaybackDisplay();
    // Emptied for each load, as the lines are collected and compared for duplicates during one
    // video only.
    m_metadataLines.clear();
    m_flashControl->LoadMovie();
}

// One slider unit is one second. Lowering the maximum can pull the value down and emit
// valueChanged, which turns into a seek unless TimerSeek is running.
void FormMaster::PrepareSeekBar(double duration)
{
    const SeekBarRange range = PrepareSeekBarRange(duration);
    m_seekBar->setMinimum(0);
    m_seekBar->setMaximum(range.maximum);
    m_seekBar->setSingleStep(range.smallChange);
    m_seekBar->setPageStep(range.largeChange);
}

// Use this for commands given by the user, because it shows a message on failure.
// ActionStopExecute() calls MediaLoaded() directly to stay silent.
bool FormMaster::CheckMediaLoaded()
{
    if (MediaLoaded())
        return true;
    m_data.messageBox(text("messages", "ErrorFLVNotReady"), Interaction::MessageKind::Error);
    return false;
}

void FormMaster::ReportCodecProblem(const QString& extension)
{
    QString ext = extension.trimmed();
    // The extension is used without its dot: ".avi" becomes "avi", and the page below is then
    // "avi-codec.htm".
    if (ext.isEmpty())
        ext = mediaExtension(m_mediaPlayer->FileName()).mid(1);
    if (m_data.messageBox(text("messages", "CodecProblem"), Interaction::MessageKind::Confirmation,
                          Interaction::Buttons::YesNo)) {
        // The address waits in URLToOpen for the timer. A second request before it fires replaces
        // the address, so only the later page opens.
        URLToOpen = productPage(ext + QStringLiteral("-codec.htm"));
        timer("TimerOpenURLAndMinimize")->start();
    }
}

void FormMaster::TimerOpenURLAndMinimizeTimer()
{
    // Stopped first, so that one start opens one page even if the timer repeats.
    timer("TimerOpenURLAndMinimize")->stop();
    showMinimized();
    m_context.openWebAddress(URLToOpen);
}

// --- The FLV movie -----------------------------------------------------------------------------

QString FormMaster::FlashInvoke(const QString& request)
{
    // The requests below go through here, so the decimal separator is right both for the call and
    // for reading its reply.
    fixDecimalSeparator();
    return m_flashControl->CallFunction(request);
}

void FormMaster::FlashPlay(const QString& source)
{
    FlashInvoke(invokeRequest(QStringLiteral("netstream_play"), flashPlaySource(source)));
}

void FormMaster::FlashPause(bool pause)
{
    FlashInvoke(
        invokeRequest(QStringLiteral("netstream_pause"), pause ? QStringLiteral("1") : QStringLiteral("0")));
}

void FormMaster::FlashSeek(double seconds)
{
    FlashInvoke(invokeRequest(QStringLiteral("netstream_seek"), bridgeNumberText(seconds)));
}

// A negative time becomes 0. With 0.0 as the first argument, qMax also turns a value that is not a
// number into 0.
void FormMaster::FlashSetBufferTime(double seconds)
{
    FlashInvoke(
        invokeRequest(QStringLiteral("netstream_setbuffertime"), bridgeNumberText(qMax(0.0, seconds))));
}

// Asks the movie on each call and keeps no copy. An empty, unreadable or infinite reply gives 0,
// so callers cannot tell a failure from the start of the video.
double FormMaster::FlashGetTime()
{
    bool ok = false;
    const double position =
        parseDecimal(ParseInvokeReply(FlashInvoke(invokeRequest(QStringLiteral("netstream_time")))), &ok);
    return ok && std::isfinite(position) ? position : 0;
}

void FormMaster::FlashSetSmoothing(bool on)
{
    FlashInvoke(
        invokeRequest(QStringLiteral("video_smoothing"), on ? QStringLiteral("1") : QStringLiteral("0")));
}

// Handles what the movie reports: metadata, one name and value at a time, and stream status.
// Command "netstream.onmetamata.width" with "640" stores the line "width=640" and sets VideoWidth
// to 640.
void FormMaster::FlashPlayerControlFLVPlayerFSCommand(const QString& command, const QString& args)
{
    fixDecimalSeparator();
    const QString cmd = command.trimmed().toLower();
    const QString arg = args.trimmed().toLower();
    static const QString metadataPrefix = QStringLiteral("netstream.onmetamata.");
    if (cmd.startsWith(metadataPrefix)) {
        const QString name = cmd.mid(metadataPrefix.size());
        // Takes the arguments as they came, not the trimmed lower-case copy, because the line is
        // shown to the user.
        const QString line = name + QLatin1Char('=') + args;
        // The movie may send the same metadata again; a line that differs only in case counts as
        // known.
        const bool known =
            std::any_of(m_metadataLines.cbegin(), m_metadataLines.cend(),
                        [&](const QString& l) { return l.compare(line, Qt::CaseInsensitive) == 0; });
        if (!known)
            m_metadataLines.append(line);
        bool ok = false;
        // The first value other than 0 wins. One that cannot be read leaves 0, so a later report
        // can still supply it; the same holds for width and height.
        if (name == QLatin1String("duration") && Duration == 0) {
            const double d = parseDecimal(arg, &ok);
            Duration = ok && std::isfinite(d) ? d : 0;
            PrepareSeekBar(Duration);
            // Taken from the bar, not from Duration, so that the total always agrees with the end
            // of the slider.
            m_labelTotal->setText(FormatTime(m_seekBar->maximum()));
            layoutSeekRow();
        } else if (name == QLatin1String("width") && VideoWidth == 0) {
            // Only whole numbers are read: "640" is taken, while "640.5" fails and leaves the
            // width at 0.
            const int w = arg.toInt(&ok);
            VideoWidth = ok ? w : 0;
            spSkinPanelPlayerResize();
        } else if (name == QLatin1String("height") && VideoHeight == 0) {
            const int h = arg.toInt(&ok);
            VideoHeight = ok ? h : 0;
            spSkinPanelPlayerResize();
        }
        return;
    }
    if (!cmd.startsWith(QLatin1String("netstream.onstatus.code")))
        return;
    if (arg == QLatin1String("netstream.play.stop")) {
        FlashPlaybackEnded();
    } else if (arg == QLatin1String("netstream.buffer.empty")) {
        // An empty buffer can also mean a slow connection, so it counts as the end only near the
        // end. With a Duration of 150 the window is 10, and positions from 140 to 160 qualify.
        const double window = Duration / 15;
        const double position = FlashGetTime();
        if (position >= Duration - window && position <= Duration + window)
            FlashPlaybackEnded();
    } else if (arg == QLatin1String("netstream.seek.invalidtime")) {
        // A seek to a time the stream does not have is handled much like the end of the video.
        // ActionPlayPause is a toggle, so it pauses only if the Play button is hidden at this
        // moment. Repeat just rewinds, without pausing.
        if (playlistAdvances()) {
            action(QStringLiteral("ActionPlayPause"))->trigger();
            SeekPlayback(0);
            playNextFromPlaylist();
        } else if (repeatOn()) {
            SeekPlayback(0);
        } else {
            action(QStringLiteral("ActionPlayPause"))->trigger();
            SeekPlayback(0);
        }
    } else if (arg == QLatin1String("netstream.play.streamnotfound")) {
        m_data.messageBox(text("messages", "StreamNotFound"), Interaction::MessageKind::Error);
    }
}

// Moving on in the playlist comes before repeat, so with both on the next entry plays. Otherwise
// the video stops at its start.
void FormMaster::FlashPlaybackEnded()
{
    if (playlistAdvances()) {
        action(QStringLiteral("ActionStop"))->trigger();
        playNextFromPlaylist();
    } else if (repeatOn()) {
        // Repeats by calling the movie directly. ActionStop would leave the Play button showing
        // although the video goes on.
        FlashPause(true);
        FlashSeek(0);
        FlashPause(false);
    } else {
        action(QStringLiteral("ActionStop"))->trigger();
    }
}

void FormMaster::MenuItemVideoSmoothingClick()
{
    QAction* item = m_menuItems.value(QStringLiteral("MenuItemVideoSmoothing"));
    m_settings.videoSmoothing = !item->isChecked();
    item->setChecked(m_settings.videoSmoothing);
    // The setting is kept even when no FLV is shown; flashOpen() applies it to the next one.
    if (flashActive() && CheckMediaLoaded())
        FlashSetSmoothing(m_settings.videoSmoothing);
}

// --- The media engine ----------------------------------------------------------------------------

void FormMaster::MediaPlayerNewStream()
{
    // The engine knows the length only now, so the range and total time set when opening are
    // replaced here.
    Duration = m_mediaPlayer->Duration();
    PrepareSeekBar(Duration);
    m_labelTotal->setText(FormatTime(m_seekBar->maximum()));
    layoutSeekRow();
}

// Takes a change from playing to stopped as the end of the file. Stops while the movie is in use,
// or before the file has finished opening, are left out.
void FormMaster::MediaPlayerPlayStateChange(int oldState, int newState)
{
    if (oldState != MediaPlayerControl::Playing || newState != MediaPlayerControl::Stopped || flashActive() ||
        !MediaOpenComplete)
        return;
    if (playlistAdvances()) {
        SeekPlayback(0);
        action(QStringLiteral("ActionPlayPause"))->trigger();
        playNextFromPlaylist();
    } else if (repeatOn()) {
        SeekPlayback(0);
        // Plays directly: the action is a toggle and, with the Pause button showing, would pause
        // instead.
        m_mediaPlayer->Play();
    } else {
        SeekPlayback(0);
        // The Pause button is still showing after normal playback, so this toggle pauses the
        // engine and brings back the Play button, ready to start from 0.
        action(QStringLiteral("ActionPlayPause"))->trigger();
    }
}

void FormMaster::MediaPlayerReadyStateChange(int state)
{
    // States are appended as digits, so reports of 0, 1, 0 and 4 since the file was opened give
    // "0104". The trail only grows until the next open, so the question comes at most once for
    // each open.
    ReadyStateTrail += QString::number(state);
    if (ReadyStateTrail == QLatin1String("0104"))
        ReportCodecProblem(QString());
}

void FormMaster::MediaPlayerMouseUp(Qt::MouseButton button, int x, int y)
{
    if (button == Qt::MiddleButton)
        action(QStringLiteral("ActionPlayPause"))->trigger();
    else if (button == Qt::RightButton)
        m_popup->popup(m_mediaPlayer->mapToGlobal(QPoint(x, y)));
}

// --- Transport -----------------------------------------------------------------------------------

bool FormMaster::repeatOn() const
{
    // The buttons themselves hold the state: ToggleRepeat is showing while repeat is on, and
    // Repeat while it is off.
    return !button("ToggleRepeat")->isHidden();
}

// The two buttons have to change together, because ActionPlayPauseExecute() reads the Play button
// to decide what to do next.
void FormMaster::showPlaying(bool playing)
{
    button("Pause")->setVisible(playing);
    button("Play")->setVisible(!playing);
}

// Leaves the Play and Pause buttons alone, so a short pause while the seek bar is dragged does not
// change them.
void FormMaster::PausePlayback(bool pause)
{
    if (flashActive())
        FlashPause(pause);
    else if (pause)
        m_mediaPlayer->Pause();
    else
        m_mediaPlayer->Play();
}

// Limits the time to the bar's range before passing it on. With a maximum of 120, a seek to 130
// goes to 120 and one to -5 goes to 0; while the length is unknown and the maximum is 0, the
// result is 0.
void FormMaster::SeekPlayback(double seconds)
{
    double x = seconds > 0 ? seconds : 0; // not a number counts as 0 too
    const double maximum = m_seekBar->maximum();
    if (!(maximum > x))
        x = maximum;
    if (flashActive())
        FlashSeek(x);
    else
        m_mediaPlayer->setCurrentPosition(x);
    // Listeners get the limited time, not the one asked for.
    emit playbackSeeked(x);
}

double FormMaster::GetPlaybackPosition()
{
    return flashActive() ? FlashGetTime() : m_mediaPlayer->CurrentPosition();
}

// Works from the slider, not the engine, so it is also right during a drag. At 30 of 120 it shows
// 30 seconds elapsed or 90 remaining.
void FormMaster::UpdateTimeLabel()
{
    const int position = m_seekBar->value();
    m_labelElapsed->setText(
        FormatTime(m_settings.showElapsedTime ? position : m_seekBar->maximum() - position));
}

void FormMaster::TimerSeekTimer()
{
    // Rounds halves to the even second: 2.5 gives 2 and 3.5 gives 4. The change handler returns
    // early while this timer runs, so the label has to be updated here.
    m_seekBar->setValue(roundHalfEven(GetPlaybackPosition()));
    UpdateTimeLabel();
}

void FormMaster::spSkinScrollBarSeekMouseDown()
{
    PausePlayback(true);
    // Stopping the timer does two things: polling no longer moves the thumb under the mouse, and
    // the change handler starts to treat new values as seeks.
    timer("TimerSeek")->stop();
}

void FormMaster::spSkinScrollBarSeekChange()
{
    // A running timer means the value came from polling. Without this return each poll would seek
    // to the rounded second and make playback jump.
    if (timer("TimerSeek")->isActive())
        return;
    UpdateTimeLabel();
    SeekPlayback(m_seekBar->value());
}

// Seeks before resuming, and starts polling last, so that the bar does not jump back to the
// position held before the drag.
void FormMaster::spSkinScrollBarSeekMouseUp()
{
    SeekPlayback(m_seekBar->value());
    PausePlayback(false);
    timer("TimerSeek")->start();
}

void FormMaster::spSkinShadowLabelTimeElapsedClick()
{
    m_settings.showElapsedTime = !m_settings.showElapsedTime;
    m_labelElapsed->setToolTip(text("hints", m_settings.showElapsedTime ? "TimeElapsed" : "TimeRemaining"));
    UpdateTimeLabel();
}

void FormMaster::ActionPlayPauseExecute()
{
    // A Play button that is showing means playback is paused, so this press starts it. If the
    // movie is not loaded, the buttons stay as they are.
    const bool play = !button("Play")->isHidden();
    if (flashActive()) {
        if (!CheckMediaLoaded())
            return;
        FlashPause(!play);
    } else if (play) {
        m_mediaPlayer->Play();
    } else {
        m_mediaPlayer->Pause();
    }
    showPlaying(play);
}

// Stopping is a pause at position 0: the media stays open, and Play starts it again from the
// beginning.
void FormMaster::ActionStopExecute()
{
    if (flashActive()) {
        // Silent on purpose of the flow: FlashPlaybackEnded() triggers this action too, without a
        // user command to answer.
        if (!MediaLoaded())
            return;
        SeekPlayback(0);
        PausePlayback(true);
    } else {
        m_mediaPlayer->Pause();
        SeekPlayback(0);
    }
    // Lets pending events run before the buttons are set, so the stopped state set below is the
    // last word.
    QCoreApplication::processEvents();
    showPlaying(false);
}

// The step comes from the length of the media. SeekPlayback() limits the result, so stepping past
// either end stays at that end.
void FormMaster::stepPlayback(int direction)
{
    const double position = GetPlaybackPosition();
    SeekPlayback(position + direction * EngineStep(Duration));
}

void FormMaster::ActionMuteONMuteOFFExecute()
{
    // The Mute button is showing while sound is on. Pressing it then hides it, shows ToggleMute
    // and stores muteVisible as false, so that setting means sound on.
    const bool soundOn = !button("Mute")->isHidden();
    button("Mute")->setVisible(!soundOn);
    button("ToggleMute")->setVisible(soundOn);
    m_settings.muteVisible = !soundOn;
    applyMute();
}

void FormMaster::ActionRepeatONRepatOFFExecute()
{
    const bool turnOn = !button("Repeat")->isHidden();
    button("ToggleRepeat")->setVisible(turnOn);
    button("Repeat")->setVisible(!turnOn);
    // Read back from the button, so the menu check follows the state repeatOn() reports.
    setToggleCheck("MenuItemRepeat", !button("ToggleRepeat")->isHidden());
}

// --- Video area ------------------------------------------------------------------------------------

void FormMaster::spSkinPanelPlayerResize()
{
    const QSize area = m_panelPlayer->size();
    // An empty area keeps the last rectangle. The Flash control is placed even while hidden, so it
    // is right as soon as it is shown; its video size is 0 until the metadata arrives.
    if (area.width() > 0 && area.height() > 0)
        m_flashControl->setGeometry(
            placeFlvView(area, VideoWidth, VideoHeight, m_settings.preserveAspectRatio));
    if (!m_mediaPlayer->isHidden())
        m_mediaPlayer->setGeometry(0, 0, area.width(), area.height());
}

// Resizes the window by the difference between the wanted video area and the present one. With a
// window 500 wide, a panel of 480 and a video of 320, factor 2 gives 500 + 640 - 480 = 660, which
// keeps the 20 around the panel.
void FormMaster::SizeWindowToVideo(int factor)
{
    QSize video;
    if (flashActive()) {
        if (!CheckMediaLoaded())
            return;
        // Full screen is left before measuring, as the sizes below have to be those of the normal
        // window.
        if (m_inFullScreen)
            action(QStringLiteral("ActionFullScreen"))->trigger();
        video = usableVideoSize(VideoWidth, VideoHeight);
    } else {
        if (m_inFullScreen)
            action(QStringLiteral("ActionFullScreen"))->trigger();
        video = usableVideoSize(m_mediaPlayer->ImageSourceWidth(), m_mediaPlayer->ImageSourceHeight());
    }
    resize(width() + factor * video.width() - m_panelPlayer->width(), height());
    // Measure the video area again after the width changed.
    if (QLayout* l = centralWidget()->layout())
        l->activate();
    // The height is worked out from the panel as laid out at the new width; a panel height taken
    // before that could be out of date.
    resize(width(), height() + factor * video.height() - m_panelPlayer->height());
}

// The delta is in pixels of height. The width follows by an amount worked out from the video's
// size, and full screen is left untouched.
void FormMaster::ZoomWindow(int delta)
{
    if (m_inFullScreen)
        return;
    const QSize video = flashActive() ? usableVideoSize(VideoWidth, VideoHeight)
                                      : usableVideoSize(m_mediaPlayer->ImageSourceWidth(),
                                                        m_mediaPlayer->ImageSourceHeight());
    resize(width(), height() + delta);
    resize(width() + zoomWidthDelta(delta, video), height());
}

// --- Media information -------------------------------------------------------------------------

void FormMaster::ActionFLVInfoExecute()
{
    // Lines built here end in CR; the metadata lines in CR LF.
    if (!flashActive()) {
        const QString info = QStringLiteral("MEDIA PATH = ") + m_mediaPlayer->FileName() + QLatin1Char('\r') +
                             QStringLiteral("height = ") +
                             QString::number(m_mediaPlayer->ImageSourceHeight()) + QLatin1Char('\r') +
                             QStringLiteral("width = ") + QString::number(m_mediaPlayer->ImageSourceWidth()) +
                             QLatin1Char('\r') + QStringLiteral("duration = ") +
                             FormatTime(int(m_mediaPlayer->Duration())) + QLatin1Char('\r');
        m_data.messageBox(info, Interaction::MessageKind::Information);
        return;
    }
    // The path and metadata belong to the movie, so an FLV that is not loaded yet gets only the
    // error message.
    if (!CheckMediaLoaded())
        return;
    QString info = QStringLiteral("FLV URL = ") + FLVURL + QLatin1Char('\r');
    for (const QString& line : std::as_const(m_metadataLines))
        info += line + QStringLiteral("\r\n");
    m_data.messageBox(info, Interaction::MessageKind::Information);
    // A 0 here means the value never came or could not be read, so the user is offered the page on
    // metadata errors.
    if (VideoHeight == 0 || VideoWidth == 0 || Duration == 0)
        ReportMetaDataError();
}

void FormMaster::ReportMetaDataError()
{
    if (m_data.messageBox(text("messages", "MetaDataErrorMessage"), Interaction::MessageKind::Confirmation,
                          Interaction::Buttons::YesNo))
        m_context.openWebAddress(productPage(QStringLiteral("flv-meta-data-error.htm")));
}

// --- Web links ---------------------------------------------------------------------------------

void FormMaster::connectWebLinks()
{
    const std::pair<const char*, const char*> pages[] = {
        {"ActionHelp", "tavimo-features.htm"},
        {"ActionWishList", "tavimo-wish-list.htm"},
        {"ActionNewsletterSubscription", "newsletter-subscription.htm"},
        {"ActionContact", "contact.htm"},
        {"ActionFLVConverter", "flv-converter.htm"},
        {"ActionFLVDownload", "download-flv.htm"},
        {"ActionFLVEncoder", "flv-encoder.htm"},
        {"ActionFLVLinks", "flv-links.htm"},
    };
    for (const auto& [name, page] : pages) {
        // Built once while connecting and captured by value, because the loop's variables are gone
        // by the time the action is triggered.
        const QString address = productPage(QLatin1String(page));
        connect(action(QLatin1String(name)), &QAction::triggered, this,
                [this, address] { m_context.openWebAddress(address); });
    }
    const std::pair<const char*, QString> downloads[] = {
        {"MenuItemVideoTools", videoToolsAddress()},
        {"MenuItemVideoEditor", videoEditorAddress()},
    };
    for (const auto& [name, address] : downloads) {
        // Unlike the pages above, these go through the timer, so the window is minimized before
        // the address opens.
        connect(m_menuItems.value(QLatin1String(name)), &QAction::triggered, this, [this, address] {
            URLToOpen = address;
            timer("TimerOpenURLAndMinimize")->start();
        });
    }
    connect(action(QStringLiteral("ActionFLVInfo")), &QAction::triggered, this,
            &FormMaster::ActionFLVInfoExecute);
}

// --- Media input -------------------------------------------------------------------------------

void FormMaster::ActionOpenFileExecute()
{
    Configuration& config = m_data.configuration();
    const QString startFolder = QString::fromUtf8(
        config.readString("general", "spSkinOpenDialog1.InitialDir",
                          QStandardPaths::writableLocation(QStandardPaths::MoviesLocation).toUtf8()));
    const QString chosen = m_data.interaction().chooseOpenFile(text("messages", "OpenFLVTitle"), startFolder,
                                                               mediaFileDialogFilters());
    // A cancelled dialog changes neither the playback nor the remembered folder.
    if (chosen.isEmpty())
        return;
    OpenMedia(chosen, false);
    config.writeString("general", "spSkinOpenDialog1.InitialDir", QFileInfo(chosen).absolutePath().toUtf8());
}

void FormMaster::ActionOpenURLExecute()
{
    QString address;
    // Cancelling drops whatever was typed, and OpenFLVURL() then ignores the empty address.
    if (!m_data.interaction().inputText(text("messages", "OpenURLTitle"), text("messages", "OpenURLPrompt"),
                                        address))
        address.clear();
    OpenFLVURL(address);
}

void FormMaster::ActionPasteExecute()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        return;
    // Only the first entry counts. If it is a local file that does not exist, the paste ends here
    // and the text form is not tried.
    if (data->hasUrls() && !data->urls().isEmpty() && data->urls().first().isLocalFile()) {
        const QString file = data->urls().first().toLocalFile();
        if (fileExists(file))
            OpenMedia(file, false);
        return;
    }
    const QString content = data->text();
    // Text is tried as a path first and as an address second, so text that is neither ends in the
    // invalid address message.
    if (fileExists(content))
        OpenMedia(content, false);
    else
        OpenFLVURL(content);
}

void FormMaster::dragEnterEvent(QDragEnterEvent* event)
{
    // Accepts by kind only; whether the content can be opened is decided on the drop.
    if (event->mimeData()->hasText() || event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void FormMaster::dropEvent(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    event->acceptProposedAction();
    QList<QUrl> files;
    QList<QUrl> addresses;
    // Split so that a local file wins over a web address in the same drop, wherever it stands in
    // the list.
    for (const QUrl& url : data->urls())
        (url.isLocalFile() ? files : addresses).append(url);
    // A file list from a file manager also carries its text form: files come first there.
    const QString dropped = files.isEmpty() ? data->text().trimmed() : QString();
    // Text that is neither a file nor an address is dropped without a message, unlike in
    // ActionPasteExecute().
    if (!dropped.isEmpty()) {
        if (fileExists(dropped))
            OpenMedia(dropped, false);
        else if (IsURL(dropped))
            OpenFLVURL(dropped);
        return;
    }
    // Reached without files only when the text form was blank; the first address is then the last
    // thing to try.
    if (files.isEmpty()) {
        if (!addresses.isEmpty() && !addresses.first().isEmpty())
            OpenFLVURL(addresses.first().toString());
        return;
    }
    // Further files in the drop are ignored, and OpenMedia() returns without a message if this one
    // does not exist.
    OpenMedia(files.first().toLocalFile(), false);
}

} // namespace tavimo
