#pragma once

#include "Configuration.h"

#include <QByteArray>
#include <QRect>
#include <QSize>
#include <QStringList>

namespace tavimo {

// Window bounds as the configuration stores them (pixels; the window's own area, without the
// window manager's frame).
struct WindowBounds
{
    int top = 0;
    int left = 0;
    int height = 0;
    int width = 0;

    QRect toRect() const { return QRect(left, top, width, height); }
    static WindowBounds fromRect(const QRect& r) { return {r.top(), r.left(), r.height(), r.width()}; }
    bool operator==(const WindowBounds&) const = default;
};

// What the main window remembers between runs. Toggle states are the visibility of one button of
// each pair; the partner's visibility is derived where it is not stored on its own.
struct PlayerSettings
{
    QByteArray skinName;
    bool autoUpdate = false;
    QByteArray autoUpdateDate; // "yyyy-mm-dd" or empty
    bool videoSmoothing = true;
    bool preserveAspectRatio = true;
    WindowBounds bounds;
    bool toggleRepeatVisible = true; // repeat on
    bool repeatVisible = false;
    bool muteVisible = true; // sound on
    bool alwaysOnTopYesVisible = false;
    int volume = 0; // the slider, 0..100
    int speedPercent = 100; // the playback speed, 25..400
    int numberOfExecutions = 1;
    bool startInFullScreen = false;
    bool showHints = true;
    bool showElapsedTime = true;
    bool resumePlayback = true; // continue media where the user left them
    bool seekPreview = true;    // a picture over the seek bar where the pointer is
    bool liveSafeBuffer = false; // live streams keep a longer buffer, for poor networks
    bool newWindowPerFile = false; // false: a file opened while the player runs plays in it
    bool hardwareDecoding = false;
    QStringList recentFiles; // the files opened last, the latest first
    QStringList urlHistory;  // the addresses opened last, the latest first
};

// How many entries the recent files and the address history keep.
inline constexpr int RecentListLimit = 10;

// `list` with `entry` in front, an equal entry further down taken out, at most RecentListLimit
// long. An empty entry changes nothing.
QStringList withRecentEntry(const QStringList& list, const QString& entry);

// The window's measures that the defaults of the bounds keys derive from.
struct SettingsGeometry
{
    QSize window;      // the window's current size
    QSize videoClient; // the video area's current inner size
    QSize screen;      // the size of the screen the window is on
};

// The playlist window's state written with the settings. `exists` false writes only "created".
struct PlaylistWindowState
{
    bool exists = false;
    WindowBounds bounds;
    bool visible = false;
};

namespace playersettings {

inline constexpr char General[] = "general";
inline constexpr char Playlist[] = "playlist";

// Key names, one place for reader and writer.
inline constexpr char SkinName[] = "Skin_Name";
inline constexpr char AutoUpdate[] = "CFG_AutoUpdate";
inline constexpr char AutoUpdateDate[] = "CFG_AutoUpdate_Date";
inline constexpr char VideoSmoothing[] = "CFG_Video_Smoothing";
inline constexpr char PreserveAspectRatio[] = "CFG_Preserve_Aspect_Ratio";
inline constexpr char Height[] = "self.height";
inline constexpr char Width[] = "self.width";
inline constexpr char Top[] = "self.top";
inline constexpr char Left[] = "self.left";
inline constexpr char ToggleRepeatVisible[] = "PNGButtonToggleRepeat.Visible";
inline constexpr char RepeatVisible[] = "PNGButtonRepeat.Visible";
inline constexpr char MuteVisible[] = "PNGButtonMute.Visible";
inline constexpr char ToggleMuteVisible[] = "PNGButtonToggleMute.Visible";
inline constexpr char AlwaysOnTopYesVisible[] = "PNGButtonAlwaysOnTopYES.Visible";
inline constexpr char AlwaysOnTopNoVisible[] = "PNGButtonAlwaysOnTopNO.Visible";
inline constexpr char Volume[] = "spSkinSliderVolume.Value";
inline constexpr char NumberOfExecutions[] = "NumberOfExecutions";
inline constexpr char VersionNumber[] = "VersionNumber";
inline constexpr char IsFullScreen[] = "isFullScreen";
inline constexpr char ShowHints[] = "CFG_ShowHints";
inline constexpr char TimeElapsed[] = "CFG_Time_Elapsed";
inline constexpr char ResumePlayback[] = "CFG_Resume_Playback";
inline constexpr char SeekPreview[] = "CFG_Seek_Preview";
inline constexpr char LiveSafeBuffer[] = "CFG_Live_Safe_Buffer";
inline constexpr char Speed[] = "CFG_Speed";
inline constexpr char NewWindowPerFile[] = "CFG_New_Window_Per_File";
inline constexpr char HardwareDecoding[] = "CFG_Hardware_Decoding";
// Lists: one key a place, the number appended from 1 ("CFG_Recent_File1"); empty places unused.
inline constexpr char RecentFile[] = "CFG_Recent_File";
inline constexpr char UrlHistory[] = "CFG_URL_History";
inline constexpr char CurrentLanguage[] = "CurrentLanguage";
// The dialogs' folders, kept when a choice is confirmed.
inline constexpr char OpenDialogFolder[] = "spSkinOpenDialog1.InitialDir";
inline constexpr char SnapshotDialogFolder[] = "spSkinSavePictureDialog1.InitialDir";
inline constexpr char SnapshotDialogType[] = "spSkinSavePictureDialog1.FilterIndex";

inline constexpr char PlaylistTop[] = "MyTFormPlaylist.top";
inline constexpr char PlaylistLeft[] = "MyTFormPlaylist.left";
inline constexpr char PlaylistHeight[] = "MyTFormPlaylist.height";
inline constexpr char PlaylistWidth[] = "MyTFormPlaylist.width";
inline constexpr char PlaylistCreated[] = "created";
inline constexpr char PlaylistVisible[] = "MyTFormPlaylist.Visible";

} // namespace playersettings

// Reads the settings in their fixed order. `current` holds the values the window has now (its
// design values at start); absent or unreadable keys keep them, except the bounds, whose defaults
// are a 384 x 288 video area centred on the screen. The volume is limited to 0..100.
PlayerSettings LoadPlayerSettings(const Configuration& config, const PlayerSettings& current,
                                  const SettingsGeometry& geometry);

// The playlist window as the settings keep it: `exists` is whether it was created in an earlier
// run; absent bounds keys give those of `defaultBounds`, an absent visibility true.
PlaylistWindowState LoadPlaylistWindowState(const Configuration& config, const WindowBounds& defaultBounds);

// The bounds to store: the window's own while it is smaller than the screen both ways, otherwise
// `normalBounds` (what full screen saved when it was last entered; zeros when it never was).
WindowBounds boundsToStore(const QRect& window, const QSize& screen, const WindowBounds& normalBounds);

// Writes the settings in their fixed order, with NumberOfExecutions + 1 (returned), the version
// text in lower case and the full-screen state.
int SavePlayerSettings(Configuration& config, const PlayerSettings& settings, const WindowBounds& bounds,
                       const QString& versionText, bool inFullScreen, const PlaylistWindowState& playlist);

} // namespace tavimo
