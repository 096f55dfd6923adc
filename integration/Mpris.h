#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

class QTimer;

namespace tavimo {

// The player as desktop media control sees it: its state and the commands it accepts. Every
// command is the program's own (the service decides when to call which). User-interface thread.
class MprisPlayer
{
public:
    enum class Status
    {
        Stopped,
        Paused,
        Playing,
    };
    struct Track
    {
        QString location;    // local path or web address; empty while nothing is loaded
        QString title;       // display name of `location`
        quint64 serial = 0;  // grows with every opened medium
        double duration = 0; // seconds; 0 while unknown
        int width = 0;       // pixels; 0 while unknown
        int height = 0;
    };
    // What repeats: the medium (the main window's repeat) or the playlist (its own option, when it
    // drives playback).
    enum class Loop
    {
        None,
        Track,
        Playlist,
    };
    struct State
    {
        Status status = Status::Stopped;
        Loop loop = Loop::None;
        bool shuffle = false;
        double volume = 1; // 0..1
        bool fullScreen = false;
        bool playlist = false; // next and previous can work
        bool seekable = true;  // false for a live stream
        double rate = 1;       // the playback speed, 1 the normal one
        // The speeds that can be chosen, ascending; {1} when the speed cannot be changed (a live
        // stream plays at its own pace).
        QList<double> rates = {1};
        Track track;
    };

    virtual ~MprisPlayer() = default;

    virtual State state() = 0;
    // Seconds into the current medium.
    virtual double position() = 0;

    virtual void raise() = 0;
    virtual void quit() = 0;
    virtual void toggleFullScreen() = 0;
    virtual void togglePlayPause() = 0;
    virtual void stop() = 0;
    virtual void next() = 0;
    virtual void previous() = 0;
    virtual void seek(double seconds) = 0;
    virtual void openFile(const QString& path) = 0;
    virtual void openUrl(const QString& url) = 0;
    virtual void setLoop(Loop loop) = 0;
    virtual void setShuffle(bool on) = 0;
    virtual void setVolume(int percent) = 0; // 0..100
    // One of State::rates.
    virtual void setRate(double rate) = 0;
};

// The one of `rates` (ascending, not empty) nearest to `rate`; of two as near, the slower.
double nearestRate(const QList<double>& rates, double rate);

// The player on the bus as org.mpris.MediaPlayer2.tavimo (or, when that name is taken,
// org.mpris.MediaPlayer2.tavimo.instance<pid>) at /org/mpris/MediaPlayer2. Without a connected
// bus it does nothing and says nothing. Changes are found by comparing the player's state with
// the last one announced, every 500 ms and whenever refreshSoon() is called.
class MprisService final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MprisService)

public:
    static constexpr char ObjectPath[] = "/org/mpris/MediaPlayer2";
    static constexpr char BaseServiceName[] = "org.mpris.MediaPlayer2.tavimo";

    // `player` must outlive the service.
    MprisService(MprisPlayer& player, const QStringList& mimeTypes,
                 const QDBusConnection& bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~MprisService() override;

    bool isRegistered() const { return !m_serviceName.isEmpty(); }
    QString serviceName() const { return m_serviceName; }

    // Announces the changed properties now.
    void refresh();
    // Announces the changed properties once control returns to the event loop.
    void refreshSoon();

    // --- What the adaptors serve ---
    MprisPlayer& player() { return m_player; }
    const QStringList& mimeTypes() const { return m_mimeTypes; }
    static QString statusName(MprisPlayer::Status status);
    static QString loopName(MprisPlayer::Loop loop);
    // The track's D-Bus object path: /org/tavimo/track/<serial>, or the "no track" path.
    static QString trackId(const MprisPlayer::Track& track);
    static QVariantMap metadata(const MprisPlayer::Track& track);
    qint64 positionMicroseconds();
    void setFullScreen(bool on);
    void play();
    void pause();
    void playPause();
    void seekBy(qint64 offsetMicroseconds);
    void setPosition(const QString& trackId, qint64 microseconds);
    void openUri(const QString& uri);
    void setLoopStatus(const QString& name);
    void setVolume(double volume);
    // The nearest speed the player has (below the slowest, the slowest); 0 pauses, as the
    // interface wants.
    void setRate(double rate);
    // Tells clients that playback jumped to `microseconds` (whoever moved it).
    void announceSeek(qint64 microseconds) { emit seeked(microseconds); }

signals:
    // A jump in playback to `microseconds`.
    void seeked(qint64 microseconds);

private:
    struct Snapshot
    {
        QVariantMap root;
        QVariantMap player;
    };
    Snapshot snapshot();
    void announce(const QString& interface, const QVariantMap& before, const QVariantMap& after);
    void seekTo(qint64 microseconds);

    MprisPlayer& m_player;
    QStringList m_mimeTypes;
    QDBusConnection m_bus;
    QString m_serviceName;
    Snapshot m_announced;
    QTimer* m_poll = nullptr;
    QTimer* m_soon = nullptr;
};

} // namespace tavimo
