/*
 * Checks how the player's settings pass between a Configuration and a PlayerSettings value.
 * LoadPlayerSettings() fills in defaults and limits what is read, SavePlayerSettings() writes the
 * keys in a fixed order, and boundsToStore() and withRecentEntry() prepare values to be kept. The
 * tests load from empty, hand-written and just saved stores, so a key's name or meaning has to
 * change on both sides together. The stores live in memory, so no settings file of the user is
 * read or written.
 */
#include "PlayerSettings.h"

#include <gtest/gtest.h>

using namespace tavimo;

namespace {

// The last size is the screen, the one that the default window position is computed from.
const SettingsGeometry Design{QSize(830, 459), QSize(830, 376), QSize(1920, 1080)};

TEST(PlayerSettings, DefaultsOfAFirstRun)
{
    // An empty store stands for a first run, so each value checked below is a default.
    const PlayerSettings s = LoadPlayerSettings(Configuration(), PlayerSettings(), Design);
    // WindowBounds lists top, left, height, width. The default window is centred on the 1920 by
    // 1080 screen: top is (1080 - 371) / 2 = 354 in whole numbers and left is (1920 - 384) / 2 =
    // 768.
    EXPECT_EQ(s.bounds, (WindowBounds{(1080 - 371) / 2, (1920 - 384) / 2, 371, 384}));
    EXPECT_TRUE(s.toggleRepeatVisible);
    EXPECT_FALSE(s.repeatVisible);
    EXPECT_TRUE(s.muteVisible);
    EXPECT_FALSE(s.alwaysOnTopYesVisible);
    EXPECT_EQ(s.volume, 0);
    // Loading counts the first run as 1; the count goes up when saving, not when loading.
    EXPECT_EQ(s.numberOfExecutions, 1);
    EXPECT_TRUE(s.videoSmoothing);
    EXPECT_TRUE(s.preserveAspectRatio);
    EXPECT_TRUE(s.showHints);
    EXPECT_TRUE(s.showElapsedTime);
    EXPECT_TRUE(s.resumePlayback);
    EXPECT_TRUE(s.seekPreview);
    EXPECT_FALSE(s.liveSafeBuffer);
    EXPECT_FALSE(s.newWindowPerFile);
    EXPECT_FALSE(s.hardwareDecoding);
    EXPECT_TRUE(s.recentFiles.isEmpty());
    EXPECT_TRUE(s.urlHistory.isEmpty());
    EXPECT_FALSE(s.autoUpdate);
    EXPECT_FALSE(s.startInFullScreen);
}

TEST(PlayerSettings, StoredValuesAndTheirLimits)
{
    Configuration c;
    // The section is spelled [General] here and [general] when saved; names match without regard
    // to ASCII case, so both are read. Several values lie outside the sensible range or are not
    // numbers, to show which of them are limited and which are taken as they stand.
    c.fromText("[General]\r\nself.top=-50\r\nself.left=5000\r\nself.height=0\r\nself.width=abc\r\n"
               "spSkinSliderVolume.Value=250\r\nPNGButtonRepeat.Visible=1\r\nPNGButtonToggleRepeat.Visible=1\r\n"
               "PNGButtonMute.Visible=0\r\nPNGButtonAlwaysOnTopYES.Visible=1\r\nisFullScreen=1\r\n"
               "NumberOfExecutions=41\r\nCFG_AutoUpdate=1\r\nCFG_AutoUpdate_Date=2026-12-01\r\n"
               "Skin_Name=spCompressedStoredSkin6\r\nCFG_Time_Elapsed=0\r\nCFG_Resume_Playback=0\r\n"
               "CFG_Seek_Preview=0\r\nCFG_Live_Safe_Buffer=1\r\nCFG_Speed=900\r\n");
    const PlayerSettings s = LoadPlayerSettings(c, PlayerSettings(), Design);
    EXPECT_EQ(s.bounds.top, -50); // applied unchanged, even off the screen
    EXPECT_EQ(s.bounds.left, 5000);
    // Zero is a valid number and is kept; the default replaces only text that does not parse, as
    // in the width below.
    EXPECT_EQ(s.bounds.height, 0);
    EXPECT_EQ(s.bounds.width, 384); // not a number: the default
    // The stored 250 is cut to the upper limit of 100.
    EXPECT_EQ(s.volume, 100);
    EXPECT_TRUE(s.repeatVisible);
    EXPECT_TRUE(s.toggleRepeatVisible);
    EXPECT_FALSE(s.muteVisible);
    EXPECT_TRUE(s.alwaysOnTopYesVisible);
    EXPECT_TRUE(s.startInFullScreen);
    // Loaded as stored, without adding the current run.
    EXPECT_EQ(s.numberOfExecutions, 41);
    EXPECT_TRUE(s.autoUpdate);
    EXPECT_EQ(s.autoUpdateDate, QByteArray("2026-12-01"));
    EXPECT_EQ(s.skinName, QByteArray("spCompressedStoredSkin6"));
    EXPECT_FALSE(s.showElapsedTime);
    EXPECT_FALSE(s.resumePlayback);
    EXPECT_FALSE(s.seekPreview);
    EXPECT_TRUE(s.liveSafeBuffer);
    // The stored 900 is cut to the upper limit of 400 percent.
    EXPECT_EQ(s.speedPercent, 400);
}

TEST(PlayerSettings, BoundsToStore)
{
    const WindowBounds normal{10, 20, 300, 400};
    const QSize screen(1920, 1080);
    // QRect takes x, y, width, height while WindowBounds takes top, left, height, width, so both
    // pairs change places: (5, 6, 800, 600) becomes {6, 5, 600, 800}.
    EXPECT_EQ(boundsToStore(QRect(5, 6, 800, 600), screen, normal), (WindowBounds{6, 5, 600, 800}));
    // A window as wide or as tall as the screen counts as filling it, even if only one side does.
    // The last normal bounds are stored then, so that the next start does not take the
    // screen-filling size for the usual one.
    EXPECT_EQ(boundsToStore(QRect(0, 0, 1920, 600), screen, normal), normal);
    EXPECT_EQ(boundsToStore(QRect(0, 0, 800, 1080), screen, normal), normal);
    // The normal bounds are handed back as they are, also when they are empty.
    EXPECT_EQ(boundsToStore(QRect(0, 0, 1920, 1080), screen, WindowBounds{}), WindowBounds{});
}

TEST(PlayerSettings, SaveWritesEveryKeyInOrder)
{
    Configuration c;
    PlayerSettings s;
    // These fields differ from their defaults, so the text below shows that they come from the
    // settings and not from constants.
    s.skinName = "spCompressedStoredSkin2";
    s.volume = 35;
    s.muteVisible = false;
    s.numberOfExecutions = 7;
    // The saved count is one more than the one in the settings, 7 to 8, and is also returned. The
    // bounds, the version text, the full screen flag and the playlist window's state are passed as
    // arguments and do not come from the settings.
    const int executions =
        SavePlayerSettings(c, s, WindowBounds{1, 2, 3, 4}, QStringLiteral("2.3.0.0"), true, PlaylistWindowState{});
    EXPECT_EQ(executions, 8);
    // The whole text is compared, so adding, renaming or moving a key in SavePlayerSettings()
    // needs the same change here. All ten slots of both lists are written even when empty, and a
    // playlist window that was not created leaves just created=0, without position keys.
    EXPECT_EQ(c.toText(), QByteArray("[general]\r\n"
                                     "Skin_Name=spCompressedStoredSkin2\r\n"
                                     "CFG_AutoUpdate=0\r\n"
                                     "CFG_AutoUpdate_Date=\r\n"
                                     "CFG_Video_Smoothing=1\r\n"
                                     "CFG_Preserve_Aspect_Ratio=1\r\n"
                                     "self.top=1\r\nself.left=2\r\nself.height=3\r\nself.width=4\r\n"
                                     "PNGButtonToggleRepeat.Visible=1\r\n"
                                     "PNGButtonRepeat.Visible=0\r\n"
                                     "PNGButtonMute.Visible=0\r\n"
                                     "PNGButtonToggleMute.Visible=1\r\n"
                                     "spSkinSliderVolume.Value=35\r\n"
                                     "PNGButtonAlwaysOnTopYES.Visible=0\r\n"
                                     "PNGButtonAlwaysOnTopNO.Visible=1\r\n"
                                     "NumberOfExecutions=8\r\n"
                                     "VersionNumber=2.3.0.0\r\n"
                                     "isFullScreen=1\r\n"
                                     "CFG_ShowHints=1\r\n"
                                     "CFG_Time_Elapsed=1\r\n"
                                     "CFG_Resume_Playback=1\r\n"
                                     "CFG_Seek_Preview=1\r\n"
                                     "CFG_Live_Safe_Buffer=0\r\n"
                                     "CFG_Speed=100\r\n"
                                     "CFG_New_Window_Per_File=0\r\n"
                                     "CFG_Hardware_Decoding=0\r\n"
                                     "CFG_Recent_File1=\r\n"
                                     "CFG_Recent_File2=\r\n"
                                     "CFG_Recent_File3=\r\n"
                                     "CFG_Recent_File4=\r\n"
                                     "CFG_Recent_File5=\r\n"
                                     "CFG_Recent_File6=\r\n"
                                     "CFG_Recent_File7=\r\n"
                                     "CFG_Recent_File8=\r\n"
                                     "CFG_Recent_File9=\r\n"
                                     "CFG_Recent_File10=\r\n"
                                     "CFG_URL_History1=\r\n"
                                     "CFG_URL_History2=\r\n"
                                     "CFG_URL_History3=\r\n"
                                     "CFG_URL_History4=\r\n"
                                     "CFG_URL_History5=\r\n"
                                     "CFG_URL_History6=\r\n"
                                     "CFG_URL_History7=\r\n"
                                     "CFG_URL_History8=\r\n"
                                     "CFG_URL_History9=\r\n"
                                     "CFG_URL_History10=\r\n"
                                     "\r\n"
                                     "[playlist]\r\ncreated=0\r\n\r\n"));

    // What was saved loads back.
    PlayerSettings saved = s;
    saved.numberOfExecutions = executions;
    // Read from the same store that was just written. The full screen flag passed to the save
    // comes back as startInFullScreen, and the count comes back as the 8 that was stored.
    const PlayerSettings loaded = LoadPlayerSettings(c, PlayerSettings(), Design);
    EXPECT_EQ(loaded.volume, 35);
    EXPECT_FALSE(loaded.muteVisible);
    EXPECT_EQ(loaded.numberOfExecutions, 8);
    EXPECT_EQ(loaded.bounds, (WindowBounds{1, 2, 3, 4}));
    EXPECT_TRUE(loaded.startInFullScreen);
}

TEST(PlayerSettings, PlaylistWindowKeys)
{
    Configuration c;
    // The state holds whether the window was created, its bounds and whether it is visible.
    // Created but hidden is used here, so the two flags cannot be swapped unnoticed.
    SavePlayerSettings(c, PlayerSettings(), WindowBounds{}, QString(), false,
                       PlaylistWindowState{true, WindowBounds{10, 20, 546, 275}, false});
    // Each read passes a default that differs from the expected value, here -1, so a key that was
    // not written makes the check fail instead of passing by its default.
    EXPECT_EQ(c.readInteger("playlist", "MyTFormPlaylist.top", -1), 10);
    EXPECT_EQ(c.readInteger("playlist", "MyTFormPlaylist.left", -1), 20);
    EXPECT_EQ(c.readInteger("playlist", "MyTFormPlaylist.height", -1), 546);
    EXPECT_EQ(c.readInteger("playlist", "MyTFormPlaylist.width", -1), 275);
    EXPECT_TRUE(c.readBool("playlist", "created", false));
    // The default is true on purpose: false can only come from a stored key.
    EXPECT_FALSE(c.readBool("playlist", "MyTFormPlaylist.Visible", true));
}

} // namespace

// The recent files and the address history: the latest first, each once, ten at most; a shorter
// list written over a longer one leaves nothing of it behind.
TEST(PlayerSettings, RecentListsKeepTheLatestTenOnce)
{
    // An entry already in the list moves to the front instead of appearing twice, and an empty
    // entry changes nothing. In the last row the list is full, so 11 goes in front and 10, the
    // oldest, drops off the end.
    const struct
    {
        QStringList before;
        QString entry;
        QStringList after;
    } cases[] = {
        {{}, "/v/a.mkv", {"/v/a.mkv"}},
        {{"/v/a.mkv", "/v/b.mkv"}, "/v/b.mkv", {"/v/b.mkv", "/v/a.mkv"}},
        {{"/v/a.mkv"}, "", {"/v/a.mkv"}},
        {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"},
         "11",
         {"11", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
    };
    for (const auto& [before, entry, after] : cases)
        EXPECT_EQ(withRecentEntry(before, entry), after) << entry.toStdString();

    Configuration c;
    PlayerSettings s;
    // Twelve additions to a list of ten leave clip 12 first and clip 3 last. The letter ä in the
    // names checks that text beyond ASCII survives saving and loading.
    for (int i = 1; i <= 12; ++i)
        s.recentFiles = withRecentEntry(s.recentFiles, QStringLiteral("/videos/clip %1 ä.mkv").arg(i));
    // The address has equals signs of its own, so it loads back whole only if the stored line is
    // split at the first one.
    s.urlHistory = {QStringLiteral("http://127.0.0.1:8080/live.flv?a=1&b=2"),
                    QStringLiteral("https://example.org/x.flv")};
    s.newWindowPerFile = true;
    s.hardwareDecoding = true;
    SavePlayerSettings(c, s, WindowBounds{}, QStringLiteral("2.3.0.0"), false, PlaylistWindowState{});
    PlayerSettings loaded = LoadPlayerSettings(c, PlayerSettings(), Design);
    EXPECT_EQ(loaded.recentFiles.size(), RecentListLimit);
    EXPECT_EQ(loaded.recentFiles.first(), QStringLiteral("/videos/clip 12 ä.mkv"));
    // Equal as lists, so the order has to survive as well as the entries.
    EXPECT_EQ(loaded.recentFiles, s.recentFiles);
    EXPECT_EQ(loaded.urlHistory, s.urlHistory);
    EXPECT_TRUE(loaded.newWindowPerFile);
    EXPECT_TRUE(loaded.hardwareDecoding);

    // Saved into the same store, which still holds ten files and two addresses. The unused slots
    // have to be overwritten with empty values; otherwise the old clips would come back behind the
    // single new entry.
    loaded.recentFiles = {QStringLiteral("/videos/only.mkv")};
    loaded.urlHistory.clear();
    SavePlayerSettings(c, loaded, WindowBounds{}, QStringLiteral("2.3.0.0"), false, PlaylistWindowState{});
    // Empty slots are not loaded as entries, so the list has one element rather than ten, and the
    // cleared history is empty.
    const PlayerSettings again = LoadPlayerSettings(c, PlayerSettings(), Design);
    EXPECT_EQ(again.recentFiles, QStringList{QStringLiteral("/videos/only.mkv")});
    EXPECT_TRUE(again.urlHistory.isEmpty());
}
