#pragma once

#include "PlaybackSession.h"
#include "PlaylistController.h"
#include "PlaylistHost.h"
#include "UrlRules.h"

#include <functional>
#include <memory>
#include <QObject>
#include <QStringList>
#include <QTimer>

namespace tavimo {

// What the player window does for a playlist file that remembers the window's place and mode.
// Bounds in pixels, as the player's settings store them. User-interface thread only.
class PlayerWindowHost
{
public:
    virtual ~PlayerWindowHost() = default;
    virtual WindowBounds playerBounds() const = 0;
    virtual void setPlayerTop(int top) = 0;
    virtual void setPlayerLeft(int left) = 0;
    virtual void setPlayerHeight(int height) = 0;
    virtual void setPlayerWidth(int width) = 0;
    virtual bool inFullScreen() const = 0;
    virtual void toggleFullScreen() = 0;
};

// How an open ended; the window says what the user must know (the core shows nothing).
enum class OpenOutcome
{
    Played,         // handed to an engine
    PlaylistLoaded, // a playlist file was loaded into the playlist
    Missing,        // no file there (the notice says so)
    Unsupported,    // a type the player does not play (the notice says so)
    OnlyFlvHere,    // the old system's refusal of every type but FLV
    FlvUndecodable, // an FLV where the FLV engine cannot run, on the old system: the codec question
    NotAnAddress,   // a text that is not a web address
    Nothing,        // an empty text: nothing to do
};

// The player without its windows: the playback session, the playlist (its entries, options and
// playing order) and the two rules that decide what plays: which engine plays a source, and what
// follows the end of a medium. Windows, desktop media control and the resume keeper are views of
// it: they read it and send it commands. User-interface thread only.
class PlayerCore final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PlayerCore)

public:
    struct Options
    {
        // Render for engines whose pictures a window shows, None for headless use.
        VideoOutput video = VideoOutput::None;
        // Engines to play with instead of the libmpv ones (tests); both or neither.
        std::unique_ptr<PlaybackEngine> flvEngine;
        std::unique_ptr<PlaybackEngine> mediaEngine;
        // Whether the FLV engine cannot run here, asked at the first FLV to open (the start of the
        // program works it out beside the window); FLV files then go to the media engine.
        std::function<bool()> flvEngineUnavailable;
        // The platform's version code; 8 refuses every type but FLV.
        int windowsVersion = 0;
    };

    explicit PlayerCore(Options options, QObject* parent = nullptr);
    ~PlayerCore() override;

    PlaybackSession& session() { return *m_session; }
    const PlaybackSession& session() const { return *m_session; }
    PlaylistController& playlist() { return *m_playlist; }
    const PlaylistController& playlist() const { return *m_playlist; }

    // The window's part of what a playlist file restores; not owned, may be null (headless).
    void setWindowHost(PlayerWindowHost* host) { m_window = host; }

    // --- Opening ---
    // A local file, in the engine its extension calls for, or a playlist file into the playlist.
    // `fromPlaylist`: the playlist chose it (the end rule goes on with the playlist). Announced
    // by opened().
    OpenOutcome openMedia(const QString& path, bool fromPlaylist);
    // A web address, in the FLV engine; whether the medium came from the playlist stays as it
    // was. Announced by opened().
    OpenOutcome openAddress(const QString& address);
    // Sources from outside the window (the command line, the desktop): local paths, file://
    // addresses and web addresses. One plays; several are added to the playlist in order and the
    // first of them plays from there. Sources the playlist cannot take (missing files, other
    // types) are left out; when none is left, the first source is opened alone, so that the
    // notice says what is wrong with it.
    void openSources(const QStringList& sources);

    // --- Commands that need the FLV engine's medium ---
    // Whether the FLV engine is the active one and has had no source in this run: its transport
    // commands then do nothing, and the window says so.
    bool flvMissing() const;

    // --- Playlist commands ---
    // The user's next and previous entry.
    void nextEntry();
    void previousEntry();

signals:
    // A playlist file is about to be loaded into the playlist (its window should be there).
    void playlistFileOpening(const QString& path);
    // Every openMedia() and openAddress(), after the engine (or the playlist) has it.
    void opened(tavimo::OpenOutcome outcome, const QString& source);

private:
    // What the playlist asks of the player (PlayerCore.cpp).
    class PlaylistSide;

    OpenOutcome openFile(const QString& path, bool fromPlaylist);
    // What follows the end of a medium: the playlist's next entry when the medium came from it,
    // else the same medium again when repeat is on, else a stop at the start.
    void onMediumEnded(PlaybackSession::EndCause cause);
    OpenOutcome announce(OpenOutcome outcome, const QString& source);

    Options m_options;
    std::unique_ptr<PlaybackSession> m_session;
    std::unique_ptr<PlaylistSide> m_playlistSide;
    QTimer m_releaseMemory;
    std::unique_ptr<PlaylistController> m_playlist;
    PlayerWindowHost* m_window = nullptr;
};

// Whether a regular file is at `path` (a folder is not a file).
bool isExistingFile(const QString& path);

} // namespace tavimo
