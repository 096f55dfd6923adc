#include "PlayerSettings.h"

#include <QString>

namespace tavimo {

using namespace playersettings;

PlayerSettings LoadPlayerSettings(const Configuration& config, const PlayerSettings& current,
                                  const SettingsGeometry& geometry)
{
    PlayerSettings s = current;
    s.skinName = config.readString(General, SkinName, QByteArray());
    s.autoUpdate = config.readBool(General, AutoUpdate, current.autoUpdate);
    s.autoUpdateDate = config.readString(General, AutoUpdateDate, QByteArray());
    s.videoSmoothing = config.readBool(General, VideoSmoothing, true);
    s.preserveAspectRatio = config.readBool(General, PreserveAspectRatio, true);

    s.bounds.height = config.readInteger(General, Height,
                                         geometry.window.height() - geometry.videoClient.height() + 288);
    s.bounds.width = config.readInteger(General, Width, geometry.window.width() - geometry.videoClient.width() + 384);
    s.bounds.top = config.readInteger(General, Top, (geometry.screen.height() - s.bounds.height) / 2);
    s.bounds.left = config.readInteger(General, Left, (geometry.screen.width() - s.bounds.width) / 2);

    s.toggleRepeatVisible = config.readBool(General, ToggleRepeatVisible, current.toggleRepeatVisible);
    s.repeatVisible = config.readBool(General, RepeatVisible, current.repeatVisible);
    s.muteVisible = config.readBool(General, MuteVisible, current.muteVisible);
    s.alwaysOnTopYesVisible = config.readBool(General, AlwaysOnTopYesVisible, current.alwaysOnTopYesVisible);
    s.volume = qBound(0, config.readInteger(General, Volume, current.volume), 100);
    s.numberOfExecutions = config.readInteger(General, NumberOfExecutions, 1);
    s.startInFullScreen = config.readBool(General, IsFullScreen, false);
    s.showHints = config.readBool(General, ShowHints, true);
    s.showElapsedTime = config.readBool(General, TimeElapsed, true);
    s.resumePlayback = config.readBool(General, ResumePlayback, true);
    s.seekPreview = config.readBool(General, SeekPreview, true);
    return s;
}

WindowBounds boundsToStore(const QRect& window, const QSize& screen, const WindowBounds& normalBounds)
{
    if (window.width() < screen.width() && window.height() < screen.height())
        return WindowBounds::fromRect(window);
    return normalBounds;
}

int SavePlayerSettings(Configuration& config, const PlayerSettings& s, const WindowBounds& bounds,
                       const QString& versionText, bool inFullScreen, const PlaylistWindowState& playlist)
{
    config.writeString(General, SkinName, s.skinName);
    config.writeBool(General, AutoUpdate, s.autoUpdate);
    config.writeString(General, AutoUpdateDate, s.autoUpdateDate);
    config.writeBool(General, VideoSmoothing, s.videoSmoothing);
    config.writeBool(General, PreserveAspectRatio, s.preserveAspectRatio);
    config.writeInteger(General, Top, bounds.top);
    config.writeInteger(General, Left, bounds.left);
    config.writeInteger(General, Height, bounds.height);
    config.writeInteger(General, Width, bounds.width);
    config.writeBool(General, ToggleRepeatVisible, s.toggleRepeatVisible);
    config.writeBool(General, RepeatVisible, s.repeatVisible);
    config.writeBool(General, MuteVisible, s.muteVisible);
    config.writeBool(General, ToggleMuteVisible, !s.muteVisible);
    config.writeInteger(General, Volume, s.volume);
    config.writeBool(General, AlwaysOnTopYesVisible, s.alwaysOnTopYesVisible);
    config.writeBool(General, AlwaysOnTopNoVisible, !s.alwaysOnTopYesVisible);
    const int executions = s.numberOfExecutions + 1;
    config.writeInteger(General, NumberOfExecutions, executions);
    config.writeString(General, VersionNumber, versionText.toLower().toUtf8());
    config.writeBool(General, IsFullScreen, inFullScreen);
    if (playlist.exists) {
        config.writeInteger(Playlist, PlaylistTop, playlist.bounds.top);
        config.writeInteger(Playlist, PlaylistLeft, playlist.bounds.left);
        config.writeInteger(Playlist, PlaylistHeight, playlist.bounds.height);
        config.writeInteger(Playlist, PlaylistWidth, playlist.bounds.width);
        config.writeBool(Playlist, PlaylistCreated, true);
        config.writeBool(Playlist, PlaylistVisible, playlist.visible);
    } else {
        config.writeBool(Playlist, PlaylistCreated, false);
    }
    config.writeBool(General, ShowHints, s.showHints);
    config.writeBool(General, TimeElapsed, s.showElapsedTime);
    config.writeBool(General, ResumePlayback, s.resumePlayback);
    config.writeBool(General, SeekPreview, s.seekPreview);
    return executions;
}

} // namespace tavimo
