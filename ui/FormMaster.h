#pragma once

#include "PlayerSettings.h"

#include <functional>
#include <memory>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QMainWindow>
#include <QPointer>

class QAction;
class QLabel;
class QMenu;
class QSlider;
class QTimer;

namespace tavimo {

class DataModuleMaster;
class FlashPlayerControl;
class FormPlaylist;
class ResumeKeeper;
class SeekPreviewer;
class HintSwitch;
class ImageButton;
class InstanceServer;
struct MediaTrack;
class MediaPlayerControl;
class PlaybackSession;
class PlayerCore;
class UpdateChecker;
class VideoNotice;

// The main window's commands, by their object names (the language keys and tests use those).
struct FormActions
{
    QAction* ActionFullScreen = nullptr;
    QAction* ActionHelp = nullptr;
    QAction* ActionVolumeUp = nullptr;
    QAction* ActionVolumeDown = nullptr;
    QAction* ActionMuteONMuteOFF = nullptr;
    QAction* ActionPhoto = nullptr;
    QAction* ActionAssociate = nullptr;
    QAction* ActionFullScreenAltEnter = nullptr;
    QAction* ActionFullScreenExit = nullptr;
    QAction* ActionPlayPause = nullptr;
    QAction* ActionStop = nullptr;
    QAction* ActionRewind = nullptr;
    QAction* ActionFastForward = nullptr;
    QAction* ActionWishList = nullptr;
    QAction* ActionContact = nullptr;
    QAction* ActionOpenFile = nullptr;
    QAction* ActionOpenURL = nullptr;
    QAction* ActionFLVInfo = nullptr;
    QAction* ActionExit = nullptr;
    QAction* ActionRepeatONRepatOFF = nullptr;
    QAction* ActionAlwaysOnTopONOFF = nullptr;
    QAction* ActionCheckForUpdates = nullptr;
    QAction* ActionFLVConverter = nullptr;
    QAction* ActionFLVDownload = nullptr;
    QAction* ActionFLVEncoder = nullptr;
    QAction* ActionFLVLinks = nullptr;
    QAction* ActionOriginalSize = nullptr;
    QAction* ActionNewsletterSubscription = nullptr;
    QAction* ActionPreserveAspectRatioONOFF = nullptr;
    QAction* ActionSelectSkin = nullptr;
    QAction* Action2XSize = nullptr;
    QAction* ActionIncreaseZoom = nullptr;
    QAction* ActionDecreaseZoom = nullptr;
    QAction* ActionPaste = nullptr;
    QAction* ActionPlaylist = nullptr;
    QAction* ActionNextTrack = nullptr;
    QAction* ActionPreviousTrack = nullptr;
    QAction* ActionSpeedDown = nullptr;
    QAction* ActionSpeedUp = nullptr;
    QAction* ActionSpeedNormal = nullptr;
    QAction* ActionFrameForward = nullptr;
    QAction* ActionFrameBack = nullptr;
    QAction* ActionSeekBackShort = nullptr;
    QAction* ActionSeekForwardShort = nullptr;
    QAction* ActionSeekBackLong = nullptr;
    QAction* ActionSeekForwardLong = nullptr;
    QAction* ActionSpeedHalf = nullptr;
    QAction* ActionSpeedDouble = nullptr;
};

// The image buttons, named after their object names without "PNGButton".
struct FormButtons
{
    ImageButton* Stop = nullptr;
    ImageButton* PreviousTrack = nullptr;
    ImageButton* Rewind = nullptr;
    ImageButton* Play = nullptr;
    ImageButton* Pause = nullptr;
    ImageButton* FastForward = nullptr;
    ImageButton* NextTrack = nullptr;
    ImageButton* Playlist = nullptr;
    ImageButton* OpenFile = nullptr;
    ImageButton* OpenURL = nullptr;
    ImageButton* ToggleRepeat = nullptr;
    ImageButton* Repeat = nullptr;
    ImageButton* FullScreen = nullptr;
    ImageButton* AlwaysOnTopNO = nullptr;
    ImageButton* AlwaysOnTopYES = nullptr;
    ImageButton* Photo = nullptr;
    ImageButton* ToggleMute = nullptr;
    ImageButton* Mute = nullptr;
    ImageButton* Exit = nullptr;
};

struct FormTimers
{
    QTimer* TimerSeek = nullptr;
    QTimer* TimerRewind = nullptr;
    QTimer* TimerFastForward = nullptr;
    QTimer* TimerHidePanelBottom = nullptr;
    QTimer* TimerAutoUpdate = nullptr;
    QTimer* TimerOpenURLAndMinimize = nullptr;
    QTimer* TimerClose = nullptr;
};

// The main window: the video area above the control panel, every command as an action, the popup
// menu, and the run's start-up and close steps. User-interface thread only.
class FormMaster final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FormMaster)

public:
    // What the start of the program hands to the main window.
    struct Context
    {
        DataModuleMaster* dataModule = nullptr;
        QString programPath;   // the program file's full path
        QString programVersion; // "a.b.c.d", or empty when the program carries none
        // The paths and addresses given on the command line (options already taken out); opened
        // at the first showing.
        QStringList arguments;
        // Where to record the live stream given on the command line (--record FILE); empty: none.
        QString recordFile;
        bool flashUnavailable = false;
        bool flashRuntimeInstalled = true;
        quint32 flashRuntimeVersion = 0x08000000;
        // When set, fills in the three fields above the first time the window needs one of them:
        // the start of the program works them out beside the window's construction.
        std::function<void(Context&)> settleFlashRuntime;
        int windowsVersion = 0;
        // Desktop services; the defaults use the real desktop.
        std::function<void(const QString&)> openWebAddress;
        std::function<bool(const QString& extension, const QString& programPath)> registerFileType;
        std::function<void(const QString& programPath)> restartProgram;
        std::function<QDate()> today;
        // The clock of the full-screen grace period; the default is the system clock.
        std::function<QDateTime()> now;
        // Engines without pictures (tests without a display).
        bool headlessEngines = false;
        // Where the player listens for the sources of a second start (InstanceChannel.h); empty:
        // it does not listen, and every start has a window of its own.
        QString instanceSocket;
    };

    // Creates the window and runs its creation steps (FormCreate).
    explicit FormMaster(Context context, QWidget* parent = nullptr);
    // The window's title for a program of `version`: "Tavimo Free FLV Player V.2.3.0.0".
    static QString programCaption(const QString& version);
    ~FormMaster() override;

    // Sets the texts of every button, control and menu entry from the current language and
    // rebuilds the language menu.
    void ApplyLanguage();
    void BuildLanguageMenu();
    // Writes the player settings into the configuration (file writing is the data module's).
    void SaveSettings();
    // Closes the window the way Exit does (what a logout or `kill` asks for).
    void closeAsExit();

    // What plays and what plays next: the window shows it and sends it commands.
    PlayerCore& core() const { return *m_core; }
    PlaybackSession& session() const;
    // The line over the video area; shown only while it has something to say.
    VideoNotice& videoNotice() const { return *m_videoNotice; }

    // --- Opening media (FormMasterMediaOpener.cpp) ---
    // Plays a local file in the engine its extension calls for, or loads a playlist file.
    void OpenMedia(const QString& path, bool fromPlaylist);
    // Plays a web address in the FLV engine; an invalid address is reported.
    void OpenFLVURL(const QString& url);
    // Whether an FLV was opened in this run; shows "ErrorFLVNotReady" when not.
    bool CheckMediaLoaded();
    // True, after saying so ("ErrorFLVNotReady"), when the FLV engine is the active one and has no
    // FLV: the command that asks does nothing then.
    bool refusedWithoutFlv();
    // Play or pause by what really happens (the desktop's media keys), not by the buttons.
    void playPauseByState();
    bool MediaLoaded() const;
    void ReportCodecProblem(const QString& extension);
    bool IsURL(const QString& text) const;
    // One event of the FLV movie, read by the FLV engine.
    void FlashPlayerControlFLVPlayerFSCommand(const QString& command, const QString& args);

    // --- Transport (FormMasterTransport.cpp) ---
    void PrepareSeekBar(double duration);
    void PausePlayback(bool pause);
    void SeekPlayback(double seconds);
    double GetPlaybackPosition();
    void UpdateTimeLabel();
    void TimerSeekTimer();

    // --- Video area (FormMasterVideoArea.cpp) ---
    void spSkinPanelPlayerResize();
    void SizeWindowToVideo(int factor);
    void ZoomWindow(int delta);

    // --- Snapshot (FormMasterSnapshot.cpp) ---
    void ActionPhotoExecute();

    // --- Window modes (FormMasterWindowModes.cpp) ---
    void ActionFullScreenExecute();
    void ActionAlwaysOnTopONOFFExecute();
    void TimerHidePanelBottomTimer();
    // The FLV view's background, the video panel and the media view's letterbox in one colour.
    void SetVideoBackground(const QColor& colour);
    // The current skin's button-face colour.
    QColor skinButtonFace() const;
    bool ClipboardHasContent() const;
    // The control under `globalPos`: the innermost widget of the program there, with any widget
    // inside a video control standing for that control; null outside the program's windows.
    QWidget* ControlUnderCursor(QPoint globalPos) const;
    // Every mouse event of every window of the program passes here before delivery; never eaten.
    void ApplicationEventsMessage(QObject* receiver, QEvent* event);
    QDateTime FullScreenSince;
    QPoint LastMousePos;
    bool DragByVideo = false;
    bool Dragging = false;
    QPointer<QWidget> DragTarget;
    QPoint DragOrigin;
    bool cursorHidden() const { return m_cursorHidden; }
    QWidget* controlPanel() const { return m_panelBottom; }

    // --- Playlist (FormMasterPlaylist.cpp) ---
    // Creates the playlist window when it does not exist yet and places it from the stored keys;
    // shows it when `show` is true.
    void ShowPlaylistWindow(bool show);
    // The playlist window; null until first needed.
    FormPlaylist* playlistWindow() const;

    // --- Media information (FormMasterVideoArea.cpp) ---
    void ActionFLVInfoExecute();
    void ReportMetaDataError();
    // The FLV check window for the local FLV shown; nothing for anything else.
    void MenuItemCheckRepairFLVClick();
    void MenuItemSaveAsMp4Click();
    // The "Save as MP4" window over `paths` (local FLV files).
    void saveAsMp4(const QStringList& paths);
    // The path of the local FLV file the FLV engine shows; empty otherwise.
    QString localFlvShown() const;

    // --- Join and A-B (FormMasterEdit.cpp) ---
    // Asks where to write, then joins `paths` (local FLV files, in that order) into one file in a
    // window of its own.
    void joinFiles(const QStringList& paths);
    // The popup menu's "Set start (A)", "Set end (B)", "Save A-B as..." and "Clear A-B": the range
    // is shown on the seek bar and played in a loop while both ends are set.
    void MenuItemSetStartAClick();
    void MenuItemSetEndBClick();
    void MenuItemSaveABClick();
    void MenuItemClearABClick();
    // The range in seconds; -1 for an end not set.
    double abStart() const { return m_abStart; }
    double abEnd() const { return m_abEnd; }

    // --- Update checks (FormMasterUpdates.cpp) ---
    // Starts a check and returns at once; the outcome arrives later on this thread.
    void CheckForUpdates(bool manual);
    bool ManualUpdateCheck = false;

    // Whether the FLV engine is the active one (its control is shown).
    bool flashActive() const;
    FlashPlayerControl* flashControl() const { return m_flashControl; }
    MediaPlayerControl* mediaPlayer() const { return m_mediaPlayer; }

    // --- Tracks, recent files, one window (FormMasterTracks.cpp, FormMasterRecent.cpp) ---
    // The caption of a track's menu entry: "2: Deutsch – Director's comments".
    static QString trackCaption(const MediaTrack& track);
    // Plays sources a second start of the program handed over, and comes to the front.
    void openHandedOver(const QStringList& sources);
    // Whether a second start plays in this window (the listening socket); false while each file
    // opens in a new window.
    bool listensForOtherStarts() const;

    // The page TimerOpenURLAndMinimize opens.
    QString URLToOpen;

    // The command of that object name; null when there is none.
    QAction* action(const QString& name) const;
    const QList<QAction*>& actionList() const { return m_actionList; }
    QMenu* popupMenu() const { return m_popup; }
    // The seek bar's hover preview (a tool-tip window) and its picture.
    QWidget* seekPreview() const { return m_seekPreview; }

    bool FirstShowPending() const { return m_firstShowPending; }
    bool InFullScreen() const { return m_inFullScreen; }
    int NumberOfExecutions() const { return m_settings.numberOfExecutions; }
    const PlayerSettings& settings() const { return m_settings; }
    WindowBounds NormalBounds;

signals:
    // Playback jumped to `seconds`: a seek by any command, the seek bar or an end rule.
    void playbackSeeked(double seconds);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void buildWindow();
    void buildPopupMenu();
    void buildTimers();
    void LoadSettings();
    void applyAlwaysOnTop();
    void runFlashBranch();
    // The context, with the engine check's answer settled.
    const Context& settledContext();
    void runFirstRunDialogue();
    void UpdateLayout();
    void layoutSeekRow();
    void ApplyShowHints();
    void enterFullScreen();
    void leaveFullScreen();
    void placeFloatingPanel();
    void placeExitButton();
    void buildWindowModes(); // FormMasterWindowModes.cpp
    void setTopmost(bool topmost);
    void showCursor();
    void applySkinChange(int index);
    enum class ControlSet
    {
        VideoOrPanel,
        DoubleClick,
        Wheel,
    };
    bool inSet(const QWidget* control, ControlSet set) const;
    void LanguageMenuItemClick(const QString& language);
    void CreateLanguageClick();
    void TimerCloseTimer();
    void spSkinSliderVolumeChange(int value);
    void spSkinPopupMenu1Popup();

    void connectUpdates(); // FormMasterUpdates.cpp
    class WindowPlace; // FormMasterPlaylist.cpp
    void connectPlaylist();
    void destroyPlaylist();
    void restorePlaylist();
    PlaylistWindowState playlistState() const;
    void saveLastPlaylist();
    void connectWebLinks(); // FormMasterWebLinks.cpp
    void TimerOpenURLAndMinimizeTimer();
    void buildEngines(); // FormMasterVideoArea.cpp
    void connectVideoArea();
    void showEngine(bool flash);
    // The line over the video: what failed since the last open, else the buffer a network stream
    // waits for, else nothing.
    void updateVideoNotice();
    void MediaPlayerMouseUp(Qt::MouseButton button, int x, int y);
    void connectTransport(); // FormMasterTransport.cpp
    void connectResume(); // FormMasterResume.cpp
    void connectSpeed();  // FormMasterSpeed.cpp
    void buildSpeedMenu(QMenu* menu);
    void showSpeedLine(double speed);
    void connectRecording(); // FormMasterRecord.cpp
    void connectEditing();   // FormMasterEdit.cpp
    void showABRange();
    // Back to A once B is reached; the range forgotten when another medium is shown.
    void loopAB();
    void MenuItemRecordStreamClick();
    void showRecordingLine();
    void showResumedLine(double seconds);
    void setResumePlayback(bool on);
    void connectSeekPreview(); // FormMasterSeekPreview.cpp
    void setSeekPreview(bool on);
    void setLiveSafeBuffer(bool on);
    void connectTracks(); // FormMasterTracks.cpp
    void rebuildTrackMenus();
    void MenuItemLoadSubtitlesClick();
    void setHardwareDecoding(bool on);
    void connectRecent(); // FormMasterRecent.cpp
    void rebuildRecentMenu();
    void rememberRecentFile(const QString& path);
    void setNewWindowPerFile(bool on);
    // A submenu of `parent` and its entry, both named `name`; the entry's caption comes from the
    // language file as every entry's does.
    QMenu* addSubmenu(QMenu* parent, const char* name);
    // The pointer is at `x` over the seek bar.
    void seekBarHovered(int x);
    void placeSeekPreview();
    void hideSeekPreview();
    void ResetPlaybackDisplay();
    void showDuration(double seconds);
    void showLive(bool live);
    void MenuItemVideoSmoothingClick();
    void ActionPlayPauseExecute();
    void ActionStopExecute();
    void stepPlayback(int direction);
    void ActionMuteONMuteOFFExecute();
    void ActionRepeatONRepatOFFExecute();
    void spSkinScrollBarSeekMouseDown();
    void spSkinScrollBarSeekChange();
    void spSkinScrollBarSeekMouseUp();
    void spSkinShadowLabelTimeElapsedClick();
    void showPlaying(bool playing);
    void showRepeat(bool on);
    void showMute(bool muted);
    void connectMediaOpener(); // FormMasterMediaOpener.cpp
    void ActionOpenFileExecute();
    void ActionOpenURLExecute();
    void ActionPasteExecute();
    // What the window does after an open: the questions the user must answer, and its activation.
    void mediumOpened(int outcome, const QString& source);

    void buildActions();
    QAction* addMenuItem(QMenu* menu, const char* name, QAction* action);
    void addSeparator(QMenu* menu, const char* name);
    void setToggleCheck(const char* menuItem, bool checked);
    QString text(const char* section, const char* ident) const;

    Context m_context;
    DataModuleMaster& m_data;
    PlayerSettings m_settings;
    QString m_version;
    bool m_firstShowPending = false;
    bool m_inFullScreen = false;
    std::unique_ptr<PlayerCore> m_core;
    PlaybackSession* m_session = nullptr; // the core's
    std::unique_ptr<ResumeKeeper> m_resume; // goes before the session it listens to
    QLabel* m_resumedLine = nullptr;
    QLabel* m_speedLine = nullptr;
    QTimer* m_speedLineTimer = nullptr;
    QLabel* m_recordingLine = nullptr;
    bool m_commandLineRecordingStarted = false;
    double m_abStart = -1;
    double m_abEnd = -1;
    QString m_abSource; // the medium the range belongs to
    QWidget* m_abRange = nullptr;
    QTimer* m_resumedLineTimer = nullptr;
    SeekPreviewer* m_previewer = nullptr;
    QWidget* m_seekPreview = nullptr; // a frame
    QLabel* m_seekPreviewPicture = nullptr;
    QLabel* m_seekPreviewTime = nullptr;
    int m_seekPreviewSecond = -1;
    int m_seekPreviewX = 0;
    HintSwitch* m_hintSwitch = nullptr;
    QObject* m_applicationEvents = nullptr;
    bool m_cursorHidden = false;
    std::function<void(int)> m_previousSkinHandler;
    QPointer<FormPlaylist> MyTFormPlaylist;
    WindowPlace* m_windowPlace = nullptr; // owned; destroyPlaylist()

    FormActions m_act;
    FormButtons m_btn;
    FormTimers m_timer;
    QList<QAction*> m_actionList;
    QHash<QString, QAction*> m_menuItems;
    QList<QAction*> m_menuItemOrder;
    QList<ImageButton*> m_buttons;
    UpdateChecker* m_updateChecker = nullptr; // FormMasterUpdates.cpp
    QMenu* m_popup = nullptr;
    QMenu* m_languageMenu = nullptr;
    QMenu* m_audioTrackMenu = nullptr;
    QMenu* m_subtitlesMenu = nullptr;
    QMenu* m_recentMenu = nullptr;
    InstanceServer* m_instanceServer = nullptr; // null without a socket in the context

    QWidget* m_panelPlayer = nullptr;
    FlashPlayerControl* m_flashControl = nullptr;
    MediaPlayerControl* m_mediaPlayer = nullptr;
    VideoNotice* m_videoNotice = nullptr; // what failed, or what a stream waits for
    QWidget* m_panelBottom = nullptr;
    QWidget* m_panelSeek = nullptr;
    QWidget* m_panelBottomLeft = nullptr;
    QWidget* m_panelBottomRight = nullptr;
    QWidget* m_panelButtons = nullptr;
    QSlider* m_seekBar = nullptr;
    QSlider* m_volumeSlider = nullptr;
    QLabel* m_labelElapsed = nullptr;
    QLabel* m_labelSeparator = nullptr;
    QLabel* m_labelTotal = nullptr;
    QLabel* m_labelVolume = nullptr;
};

} // namespace tavimo
