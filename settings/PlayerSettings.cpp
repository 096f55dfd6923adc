/*
 * Moves the player's remembered state between a PlayerSettings value and the configuration. One
 * table, kSettings, pairs each "general" key with a kind and, where one is needed, a pointer to
 * the member that holds the value; loading and saving both walk it and switch on the kind, so a
 * plain new key needs a row and no new code. The playlist window has its own section, written
 * during the save but read by a separate function. Two helpers prepare values beforehand: one
 * orders a recent list, the other picks the bounds handed to the save.
 */
#include "PlayerSettings.h"

#include <QString>

namespace tavimo {

using namespace playersettings;

namespace {

// One key of the player's settings, in the order they are written.
struct Setting
{
    enum class Kind
    {
        Flag,           // a bool member
        Number,         // an int member
        Text,           // a text member
        Bounds,         // the four window bounds, written from the bounds handed in
        Partner,        // the other button of a pair: the opposite of `flag`, written only
        Executions,     // NumberOfExecutions, written one higher
        Version,        // the program's version, written only
        FullScreen,     // read into startInFullScreen, written from the current state
        PlaylistWindow, // the playlist window's keys, written only
        List,           // a text list member, RecentListLimit numbered keys
    };
    // Decides which of the member pointers below is dereferenced, so a row must fill in the one
    // its kind uses; the others stay null and must not be touched. The rows are positional, so a
    // field inserted between existing ones would shift the values of every longer row.
    Kind kind;
    const char* key;
    bool PlayerSettings::*flag = nullptr;
    int PlayerSettings::*number = nullptr;
    QByteArray PlayerSettings::*text = nullptr;
    // Whether an absent key keeps the window's current value rather than `fallback`.
    bool keepsCurrent = false;
    // Serves flags as well as numbers: for a flag, anything but 0 means true. It has no effect
    // when `keepsCurrent` is set, nor for text and list rows, whose absent keys give empty values.
    int fallback = 0;
    QStringList PlayerSettings::*list = nullptr;
};

using K = Setting::Kind;
using P = PlayerSettings;

// Every key of section "general" that the main window keeps, in writing order.
const Setting kSettings[] = {
    {K::Text, SkinName, nullptr, nullptr, &P::skinName},
    {K::Flag, AutoUpdate, &P::autoUpdate, nullptr, nullptr, true},
    {K::Text, AutoUpdateDate, nullptr, nullptr, &P::autoUpdateDate},
    {K::Flag, VideoSmoothing, &P::videoSmoothing, nullptr, nullptr, false, 1},
    {K::Flag, PreserveAspectRatio, &P::preserveAspectRatio, nullptr, nullptr, false, 1},
    {K::Bounds, Top},
    {K::Flag, ToggleRepeatVisible, &P::toggleRepeatVisible, nullptr, nullptr, true},
    {K::Flag, RepeatVisible, &P::repeatVisible, nullptr, nullptr, true},
    {K::Flag, MuteVisible, &P::muteVisible, nullptr, nullptr, true},
    {K::Partner, ToggleMuteVisible, &P::muteVisible},
    {K::Number, Volume, nullptr, &P::volume, nullptr, true},
    {K::Flag, AlwaysOnTopYesVisible, &P::alwaysOnTopYesVisible, nullptr, nullptr, true},
    {K::Partner, AlwaysOnTopNoVisible, &P::alwaysOnTopYesVisible},
    {K::Executions, NumberOfExecutions, nullptr, &P::numberOfExecutions, nullptr, false, 1},
    {K::Version, VersionNumber},
    {K::FullScreen, IsFullScreen, &P::startInFullScreen},
    {K::PlaylistWindow, PlaylistCreated},
    {K::Flag, ShowHints, &P::showHints, nullptr, nullptr, false, 1},
    {K::Flag, TimeElapsed, &P::showElapsedTime, nullptr, nullptr, false, 1},
    {K::Flag, ResumePlayback, &P::resumePlayback, nullptr, nullptr, false, 1},
    {K::Flag, SeekPreview, &P::seekPreview, nullptr, nullptr, false, 1},
    {K::Flag, LiveSafeBuffer, &P::liveSafeBuffer, nullptr, nullptr, false, 0},
    {K::Number, Speed, nullptr, &P::speedPercent, nullptr, false, 100},
    {K::Flag, NewWindowPerFile, &P::newWindowPerFile, nullptr, nullptr, false, 0},
    {K::Flag, HardwareDecoding, &P::hardwareDecoding, nullptr, nullptr, false, 0},
    {K::List, RecentFile, nullptr, nullptr, nullptr, false, 0, &P::recentFiles},
    {K::List, UrlHistory, nullptr, nullptr, nullptr, false, 0, &P::urlHistory},
};

// Builds the key of one numbered place, counted from 1: "CFG_Recent_File" and 3 give
// "CFG_Recent_File3".
QByteArray listKey(const char* key, int place)
{
    return QByteArray(key) + QByteArray::number(place);
}

} // namespace

// Starts from a copy of `current` and overwrites it row by row. An absent key falls back to the
// window's value only in rows marked `keepsCurrent`; the other flags and numbers take the row's
// fallback, so an absent speed gives 100 whatever `current` holds.
PlayerSettings LoadPlayerSettings(const Configuration& config, const PlayerSettings& current,
                                  const SettingsGeometry& geometry)
{
    PlayerSettings s = current;
    for (const Setting& setting : kSettings) {
        switch (setting.kind) {
        case K::Flag:
        case K::FullScreen:
            s.*setting.flag = config.readBool(
                General, setting.key, setting.keepsCurrent ? current.*setting.flag : setting.fallback != 0);
            break;
        case K::Number:
        case K::Executions:
            s.*setting.number = config.readInteger(
                General, setting.key, setting.keepsCurrent ? current.*setting.number : setting.fallback);
            break;
        case K::Text:
            s.*setting.text = config.readString(General, setting.key, QByteArray());
            break;
        case K::Bounds:
            // Without stored bounds: a 384 x 288 video area, centred on the screen.
            s.bounds.height = config.readInteger(
                General, Height, geometry.window.height() - geometry.videoClient.height() + 288);
            // Height and width must be read before top and left, whose defaults centre the size
            // just found. With a window 420 high around a video area 300 high, the default height
            // is 420 - 300 + 288 = 408, and on a screen 1080 high the default top is (1080 - 408)
            // / 2 = 336.
            s.bounds.width = config.readInteger(General, Width,
                                                geometry.window.width() - geometry.videoClient.width() + 384);
            s.bounds.top = config.readInteger(General, Top, (geometry.screen.height() - s.bounds.height) / 2);
            s.bounds.left = config.readInteger(General, Left, (geometry.screen.width() - s.bounds.width) / 2);
            break;
        case K::List: {
            QStringList list;
            for (int place = 1; place <= RecentListLimit; ++place) {
                const QString entry =
                    QString::fromUtf8(config.readString(General, listKey(setting.key, place), QByteArray()));
                // Skipping empty and repeated entries closes gaps: places holding a, empty, b, a
                // load as the list a, b. The first occurrence keeps its position.
                if (!entry.isEmpty() && !list.contains(entry))
                    list.append(entry);
            }
            s.*setting.list = list;
            break;
        }
        // Nothing is read for these kinds. A partner's value follows from its flag, so a stored
        // partner key that contradicts the flag has no influence.
        case K::Partner:
        case K::Version:
        case K::PlaylistWindow:
            break;
        }
    }
    // Applied after the loop so that the limits hold for stored values and for those taken from
    // `current` or a fallback alike: a stored volume of 150 becomes 100, a speed of 10 becomes 25.
    s.volume = qBound(0, s.volume, 100);
    s.speedPercent = qBound(25, s.speedPercent, 400);
    return s;
}

// The bounds and the visibility are read even when `exists` comes out false, so the result still
// carries bounds from the file or from `defaultBounds`.
PlaylistWindowState LoadPlaylistWindowState(const Configuration& config, const WindowBounds& defaultBounds)
{
    PlaylistWindowState state;
    state.exists = config.readBool(Playlist, PlaylistCreated, false);
    state.visible = config.readBool(Playlist, PlaylistVisible, true);
    state.bounds.top = config.readInteger(Playlist, PlaylistTop, defaultBounds.top);
    state.bounds.left = config.readInteger(Playlist, PlaylistLeft, defaultBounds.left);
    state.bounds.height = config.readInteger(Playlist, PlaylistHeight, defaultBounds.height);
    state.bounds.width = config.readInteger(Playlist, PlaylistWidth, defaultBounds.width);
    return state;
}

QStringList withRecentEntry(const QStringList& list, const QString& entry)
{
    if (entry.isEmpty())
        return list;
    // The new entry takes the first place before the old ones are copied, so a full list of ten
    // loses its last entry when the new one is unknown. If the entry was already in the list, its
    // old copy is skipped and the others all still fit.
    QStringList result{entry};
    for (const QString& other : list) {
        if (other != entry && result.size() < RecentListLimit)
            result.append(other);
    }
    return result;
}

WindowBounds boundsToStore(const QRect& window, const QSize& screen, const WindowBounds& normalBounds)
{
    // Both comparisons are strict: a window 1920 x 1000 on a 1920 x 1080 screen already fills the
    // width, so `normalBounds` is stored instead.
    if (window.width() < screen.width() && window.height() < screen.height())
        return WindowBounds::fromRect(window);
    return normalBounds;
}

int SavePlayerSettings(Configuration& config, const PlayerSettings& s, const WindowBounds& bounds,
                       const QString& versionText, bool inFullScreen, const PlaylistWindowState& playlist)
{
    // `s` is left unchanged, so saving twice from the same settings writes the same count. A
    // caller that wants the count to advance has to take over the returned value.
    const int executions = s.numberOfExecutions + 1;
    for (const Setting& setting : kSettings) {
        switch (setting.kind) {
        case K::Flag:
            config.writeBool(General, setting.key, s.*setting.flag);
            break;
        case K::Number:
            config.writeInteger(General, setting.key, s.*setting.number);
            break;
        case K::Text:
            config.writeString(General, setting.key, s.*setting.text);
            break;
        // One row stands for four keys; the names are fixed here and the row's own key is not
        // used. The values come from the `bounds` argument, not from `s.bounds`.
        case K::Bounds:
            config.writeInteger(General, Top, bounds.top);
            config.writeInteger(General, Left, bounds.left);
            config.writeInteger(General, Height, bounds.height);
            config.writeInteger(General, Width, bounds.width);
            break;
        case K::Partner:
            // Written as the opposite of the flag so that the two buttons of a pair are never
            // stored as both visible or both hidden.
            config.writeBool(General, setting.key, !(s.*setting.flag));
            break;
        case K::Executions:
            config.writeInteger(General, setting.key, executions);
            break;
        case K::Version:
            config.writeString(General, setting.key, versionText.toLower().toUtf8());
            break;
        case K::FullScreen:
            // Stores the state at the time of saving; `s.startInFullScreen`, which the next load
            // fills from this key, is not consulted.
            config.writeBool(General, setting.key, inFullScreen);
            break;
        case K::PlaylistWindow:
            if (playlist.exists) {
                config.writeInteger(Playlist, PlaylistTop, playlist.bounds.top);
                config.writeInteger(Playlist, PlaylistLeft, playlist.bounds.left);
                config.writeInteger(Playlist, PlaylistHeight, playlist.bounds.height);
                config.writeInteger(Playlist, PlaylistWidth, playlist.bounds.width);
                config.writeBool(Playlist, PlaylistCreated, true);
                config.writeBool(Playlist, PlaylistVisible, playlist.visible);
            } else {
                // The bounds and visibility keys are not written in this case, so this function
                // leaves whatever the section already holds for them.
                config.writeBool(Playlist, PlaylistCreated, false);
            }
            break;
        case K::List: {
            const QStringList& list = s.*setting.list;
            // All places are written, not just the occupied ones: after a list shrinks from five
            // entries to two, places 3 to 5 must be overwritten with empty text, or the next load
            // would bring the old entries back.
            for (int place = 1; place <= RecentListLimit; ++place)
                config.writeString(General, listKey(setting.key, place),
                                   place <= list.size() ? list[place - 1].toUtf8() : QByteArray());
            break;
        }
        }
    }
    return executions;
}

} // namespace tavimo
