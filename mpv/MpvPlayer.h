#pragma once

#include "MpvProperties.h"

#include <functional>
#include <memory>
#include <QColor>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QVariant>

struct mpv_handle;

namespace tavimo {

// One libmpv player and its state. Commands are asynchronous and never block the calling thread;
// the player's events and the changes of the observed properties arrive as signals on the thread
// that created the object (the user-interface thread). Create, use and destroy it on that thread.
//
// libmpv refuses to start unless LC_NUMERIC is "C": the constructor makes sure it is.
class MpvPlayer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MpvPlayer)

public:
    // Why a file ended.
    enum class EndReason
    {
        Eof,      // played to its end
        Stopped,  // stopped or replaced on request
        Quit,     // the player is shutting down
        Error,    // it could not be opened or played
        Redirect, // it was a playlist or a redirect
    };

    enum class Video
    {
        None,   // vo=null: decoding and timing without pictures (logic tests)
        Render, // vo=libmpv: pictures go to a VideoView that creates the render context
    };

    // The libmpv core starts on first need: a file to load, a command, handle() or isValid().
    // Properties set before then are kept and applied when it starts.
    explicit MpvPlayer(Video video, QObject* parent = nullptr);
    ~MpvPlayer() override;

    // Starts a core for players of kind `video` now, unless one is spare already (the program's
    // check that libmpv works here asks for it): the next player of that kind to start takes it
    // instead of starting its own. False when libmpv cannot start. User-interface thread only.
    static bool startSpareCore(Video video);
    // The same on a thread of its own, then preloadInSpareCore(`preloadSource`) there when it is
    // not empty (`preloaded` is called on that thread once the file is opening): the program
    // builds or shows its window meanwhile. The other calls here wait for it. Call it with
    // LC_NUMERIC at "C", and leave that category at "C".
    static void startSpareCoreInBackground(Video video, const QString& preloadSource = {},
                                           std::function<void()> preloaded = {});
    // Whether any player of this run has started its core. User-interface thread only.
    static bool anyStarted();
    // Frees a spare core that no player took.
    static void dropSpareCore();
    // Starts opening `source` in the spare core, paused and without its picture, while the program
    // builds its window. The player that takes the core and then loads the same source with
    // options that can still apply to an open file (keep-open, keep-open-pause, vid) takes the
    // file over as it stands, and its events as they came; anything else that player does first
    // (another source, stop, a seek or a command) stops it unseen. False without a spare core or
    // when libmpv refuses the request.
    static bool preloadInSpareCore(const QString& source);

    // Starts the core if need be; false when libmpv could not be created or initialised, and every
    // command is then ignored.
    bool isValid() const;
    // Whether the core has started (without starting it).
    bool isStarted() const;
    // The core, started if need be; null when it cannot start.
    mpv_handle* handle() const;
    Video video() const;

    // What holds for one file only, reset when the next one loads.
    struct FileOptions
    {
        bool keepOpen = false;   // stay at the end rather than unloading the file
        bool pauseAtEnd = true;  // with keepOpen: pause there (libmpv's own pause, a little late)
        bool video = true;       // false: sound only, no video track chosen

        bool operator==(const FileOptions&) const = default;
    };

    // Replaces whatever plays by `source` (a path or an address) and plays it (the pause property
    // is cleared; pass "pause=yes" in `fileOptions` to start paused). `fileOptions` are libmpv's
    // per-file options such as "vid=no". With Video::Render the file is loaded only once the
    // view's render context exists; the request waits until then.
    void loadFile(const QString& source, const QString& fileOptions = QString());
    void loadFile(const QString& source, const FileOptions& options);
    // Per-file options for a web file that libmpv reads itself: a transfer that ends before the
    // body's length is resumed by a ranged request from the byte where it stopped, tried again
    // after 0, 1, 3 and 7 seconds while no byte comes; after that the file ends where its data
    // does. A body without a length or whose server takes no ranges is not resumed.
    static QString webFileOptions();
    // The longest pause between two tries of such a resume, in seconds.
    static constexpr int WebResumeDelayMax = 7;
    // Unloads the current file; the player goes idle.
    void stop();
    void setPaused(bool paused);
    // Absolute seek in seconds.
    void seek(double seconds);
    // Loudness 0..100 percent, and mute.
    void setVolume(int percent);
    void setMute(bool mute);
    // Scaling of the picture: bilinear when on, nearest neighbour when off (every renderer).
    void setSmoothing(bool on);
    // How far the demuxer reads ahead of the playing position, in seconds of the medium.
    void setReadAhead(double seconds);
    // After running dry, how many seconds of the medium to wait for before playing on.
    void setCachePauseWait(double seconds);
    // A live stream: everything that arrives is read into the demuxer's cache (where a seek to the
    // edge finds it). Set after the read-ahead: it overrides it while on.
    void setLiveTuning(bool on);
    static constexpr double LiveReadAheadSeconds = 60;
    // Whether the picture keeps its shape inside the view (letterboxed) or fills it.
    void setKeepAspect(bool keep);
    // How much the demuxer keeps in memory ahead of the playhead and behind it, in bytes; -1 for
    // libmpv's own defaults.
    void setCacheLimits(qint64 ahead, qint64 behind);
    // Playback speed, 1 for normal; the sound keeps its pitch.
    void setSpeed(double speed);
    double speed() const; // read now; 1 when there is no player
    // Decoding on the graphics hardware where libmpv finds it safe ("auto-safe"), else in software
    // ("no", the default). Takes effect at once, also on the file that plays.
    void setHardwareDecoding(bool on);
    // The tracks of the file that plays, as last reported (empty while none is loaded).
    QList<MediaTrack> tracks() const;
    // Plays track `id` of `kind` from tracks(); 0 plays none of that kind (subtitles off).
    void selectTrack(TrackKind kind, int id);
    // Loads the subtitle file at `path` for the file that plays and shows it; the track list
    // grows by one track once libmpv has read it.
    void addSubtitleFile(const QString& path);
    // The colour around the picture.
    void setBackground(const QColor& colour);
    // The current frame at its native size, handed to `done` later on this thread (never during
    // the call), or a null image without a picture; dropped unanswered when `context` is gone.
    void captureFrame(QObject* context, std::function<void(QImage)> done);
    // What libmpv knows of the file now, read synchronously (cheap once playback has started).
    struct StreamNow
    {
        double duration = 0; // seconds; 0 when unknown
        QSize videoSize;     // empty when unknown
        bool atEnd = false;  // eof-reached
        qint64 size = 0;     // bytes of the stream (a web server's Content-Length); 0 when unknown
    };
    StreamNow readStreamNow() const;
    // Whether the file has a video track that playback runs without: libmpv drops a track whose
    // decoder cannot be opened and plays on with the sound. Synchronous.
    bool videoTrackDropped() const;

    // Any other property or command, asynchronously (tests and tools; the program uses the typed
    // calls above).
    void setProperty(const char* name, const QVariant& value);
    void command(const QVariantList& args);
    // A command whose result matters: `reply` gets libmpv's mpv_error (negative on failure) and the
    // result (byte arrays as QByteArray) later on this object's thread, never during the call; it
    // is dropped unanswered when the player is destroyed first. It may run nested event loops.
    void command(const QVariantList& args, std::function<void(int error, const QVariant& result)> reply);

    // Observed state, as last reported; cheap to read.
    double timePos() const;  // seconds; 0 when nothing plays
    double duration() const; // seconds; 0 when unknown
    bool paused() const;     // the "pause" property
    bool pausedForCache() const;
    bool eofReached() const;
    bool idleActive() const; // no file loaded
    bool seeking() const;
    QSize videoSize() const; // native picture size; empty when unknown or no video
    MpvCacheState cacheState() const;
    qint64 fileSize() const;          // bytes; 0 when unknown
    double estimatedFps() const;      // 0 when unknown
    int cacheBufferingPercent() const; // -1 when unknown
    double cacheSpeed() const;        // bytes per second
    QString source() const;  // what loadFile() was last given

    // libmpv's words for one of its error codes.
    static QString errorText(int error);
    // Whether `error` says the file opened but holds nothing libmpv can play (no decodable track).
    static bool isNothingToPlay(int error);

    // Called by the view once its render context exists (or is gone).
    void setRenderReady(bool ready);

signals:
    // The core has just started: a view can now create its render context.
    void coreStarted();
    // The file events concern the file of the latest loadFile() only: those of a file that was
    // replaced or stopped meanwhile are dropped.
    void startFile();
    void fileLoaded();
    // `error` is libmpv's mpv_error when `reason` is Error (0 otherwise); errorText() reads it.
    void endFile(tavimo::MpvPlayer::EndReason reason, int error);
    // Playback (re)started after loading or seeking.
    void playbackRestart();
    // Every change of an observed property, after the typed value above has taken it. `value` is
    // libmpv's own (invalid when the property is unavailable; maps and lists as QVariantMap and
    // QVariantList).
    void propertyChanged(tavimo::MpvProperty property, const QVariant& value);
    void videoSizeChanged(QSize size);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tavimo
