/*
 * Publishes the player on D-Bus under the two MPRIS interfaces, so that desktop media controls can
 * read its state and command it. Calls and property reads arrive at two adaptors, which go to the
 * player directly or through MprisService where a request needs checking, converting or turning
 * into a toggle. In the other direction, refresh() compares a fresh snapshot of the player's state
 * with the last announced one and signals just the differences. It runs from a steady timer, and
 * sooner when refreshSoon() asks for it. Without a bus connection or a service name, the
 * constructor stops early and no timer is made.
 */
#include "Mpris.h"

#include <cmath>
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QTimer>
#include <QUrl>

namespace tavimo {

namespace {

constexpr char RootInterface[] = "org.mpris.MediaPlayer2";
constexpr char PlayerInterface[] = "org.mpris.MediaPlayer2.Player";
constexpr char NoTrack[] = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
// The longest a change normally waits to be announced when nothing calls refreshSoon().
constexpr int PollInterval = 500; // ms

// Rounds to the nearest microsecond instead of cutting off, so 2.5 gives 2500000. The value must
// be finite and fit 64 bits once scaled, since llround has no defined result otherwise.
qint64 toMicroseconds(double seconds)
{
    return qint64(std::llround(seconds * 1e6));
}

// A location as an address: web addresses as they are, local paths as file URLs.
QString locationUrl(const QString& location)
{
    const QUrl url(location);
    // "C:/clip.flv" parses with the one-letter scheme "c", so only longer schemes count as
    // addresses.
    if (url.scheme().size() > 1) // not a drive letter
        return location;
    return QString::fromUtf8(QUrl::fromLocalFile(location).toEncoded());
}

// org.mpris.MediaPlayer2
class RootAdaptor final : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool CanSetFullscreen READ canSetFullscreen)
    Q_PROPERTY(bool Fullscreen READ fullscreen WRITE setFullscreen)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)

public:
    explicit RootAdaptor(MprisService* service) : QDBusAbstractAdaptor(service), m_service(service) {}

    bool canQuit() const { return true; }
    bool canRaise() const { return true; }
    bool canSetFullscreen() const { return true; }
    bool fullscreen() const { return m_service->player().state().fullScreen; }
    // The player offers only a toggle, so the service compares with the current state first.
    void setFullscreen(bool on) { m_service->setFullScreen(on); }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("Tavimo Free FLV Player"); }
    QString desktopEntry() const { return QStringLiteral("org.tavimo.Player"); }
    QStringList supportedUriSchemes() const
    {
        return {QStringLiteral("file"), QStringLiteral("http"), QStringLiteral("https")};
    }
    QStringList supportedMimeTypes() const { return m_service->mimeTypes(); }

public slots:
    void Raise() { m_service->player().raise(); }
    void Quit() { m_service->player().quit(); }

private:
    // Not owned: the service is this adaptor's QObject parent and deletes it.
    MprisService* m_service;
};

// org.mpris.MediaPlayer2.Player
class PlayerAdaptor final : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(QString LoopStatus READ loopStatus WRITE setLoopStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(bool Shuffle READ shuffle WRITE setShuffle)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double MinimumRate READ minimumRate)
    Q_PROPERTY(double MaximumRate READ maximumRate)
    Q_PROPERTY(bool CanGoNext READ canStep)
    Q_PROPERTY(bool CanGoPrevious READ canStep)
    Q_PROPERTY(bool CanPlay READ loaded)
    Q_PROPERTY(bool CanPause READ loaded)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ always)

public:
    explicit PlayerAdaptor(MprisService* service) : QDBusAbstractAdaptor(service), m_service(service)
    {
        // Qt relays an exported adaptor's signals to the bus, so passing the service's signal on
        // here is enough to send Seeked to the clients.
        connect(service, &MprisService::seeked, this, &PlayerAdaptor::Seeked);
    }

    QString playbackStatus() const { return MprisService::statusName(m_service->player().state().status); }
    QString loopStatus() const { return MprisService::loopName(m_service->player().state().loop); }
    void setLoopStatus(const QString& name) { m_service->setLoopStatus(name); }
    double rate() const { return m_service->player().state().rate; }
    void setRate(double rate) { m_service->setRate(rate); }
    // The ends of the list serve as the limits, so `rates` must not be empty and must run from
    // slowest to fastest.
    double minimumRate() const { return m_service->player().state().rates.constFirst(); }
    double maximumRate() const { return m_service->player().state().rates.constLast(); }
    bool shuffle() const { return m_service->player().state().shuffle; }
    void setShuffle(bool on) { m_service->player().setShuffle(on); }
    QVariantMap metadata() const { return MprisService::metadata(m_service->player().state().track); }
    double volume() const { return m_service->player().state().volume; }
    void setVolume(double volume) { m_service->setVolume(volume); }
    // Computed at each read and left out of snapshot(): it changes all the time during playback,
    // and MPRIS clients expect Seeked for jumps instead of change signals.
    qlonglong position() const { return m_service->positionMicroseconds(); }
    // Serves both CanGoNext and CanGoPrevious, and depends only on the playlist flag, not on the
    // place within the list.
    bool canStep() const { return m_service->player().state().playlist; }
    bool always() const { return true; }
    bool loaded() const { return !m_service->player().state().track.location.isEmpty(); }
    bool canSeek() const
    {
        // One copy of the state answers both questions, so the two values belong to the same
        // moment.
        const MprisPlayer::State state = m_service->player().state();
        return !state.track.location.isEmpty() && state.seekable;
    }

public slots:
    void Next() { m_service->player().next(); }
    void Previous() { m_service->player().previous(); }
    void Pause() { m_service->pause(); }
    void PlayPause() { m_service->playPause(); }
    void Stop() { m_service->player().stop(); }
    void Play() { m_service->play(); }
    void Seek(qlonglong Offset) { m_service->seekBy(Offset); }
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position)
    {
        m_service->setPosition(TrackId.path(), Position);
    }
    void OpenUri(const QString& Uri) { m_service->openUri(Uri); }

signals:
    void Seeked(qlonglong Position);

private:
    MprisService* m_service;
};

} // namespace

// Finds the step closest to `rate`; `rates` must not be empty. A later step has to be closer by
// more than 1e-9, so a tie keeps the earlier one: with 0.5, 1, 1.5 and 2, a rate of 1.25 gives 1,
// as 1.5 is just as far away.
double nearestRate(const QList<double>& rates, double rate)
{
    double best = rates.constFirst();
    for (const double step : rates) {
        if (std::abs(step - rate) < std::abs(best - rate) - 1e-9)
            best = step;
    }
    return best;
}

MprisService::MprisService(MprisPlayer& player, const QStringList& mimeTypes, const QDBusConnection& bus,
                           QObject* parent)
    : QObject(parent), m_player(player), m_mimeTypes(mimeTypes), m_bus(bus)
{
    if (!m_bus.isConnected())
        return;
    // As children of the service the adaptors are what ExportAdaptors publishes, so they must
    // exist before registerObject().
    new RootAdaptor(this);
    new PlayerAdaptor(this);
    // The object comes before the name: a client may call as soon as it sees the name appear, and
    // must then find the interfaces there.
    if (!m_bus.registerObject(QString::fromLatin1(ObjectPath), this, QDBusConnection::ExportAdaptors))
        return;
    const QString base = QString::fromLatin1(BaseServiceName);
    const QString instance = base + QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid());
    // The plain name goes to the first player on the bus. When it is taken, the process id makes a
    // name of its own: process 4242 gets the base name followed by ".instance4242".
    for (const QString& name : {base, instance}) {
        if (m_bus.registerService(name)) {
            m_serviceName = name;
            break;
        }
    }
    // Without a name no client would look here, so the object is withdrawn again.
    if (m_serviceName.isEmpty()) {
        m_bus.unregisterObject(QString::fromLatin1(ObjectPath));
        return;
    }
    // The starting point for comparison: the first refresh then reports only what changed since,
    // while new clients read the full state themselves.
    m_announced = snapshot();
    m_poll = new QTimer(this);
    m_poll->setInterval(PollInterval);
    connect(m_poll, &QTimer::timeout, this, &MprisService::refresh);
    m_poll->start();
    // With an interval of 0 this fires once control is back in the event loop, so several changes
    // made in one go are announced together.
    m_soon = new QTimer(this);
    m_soon->setSingleShot(true);
    m_soon->setInterval(0);
    connect(m_soon, &QTimer::timeout, this, &MprisService::refresh);
}

MprisService::~MprisService()
{
    if (!isRegistered())
        return;
    // The name goes first, so clients see the player leave before its object stops answering.
    m_bus.unregisterService(m_serviceName);
    m_bus.unregisterObject(QString::fromLatin1(ObjectPath));
}

// Sends nothing when nothing changed. The new snapshot is stored only after both comparisons,
// which need the old one.
void MprisService::refresh()
{
    if (!isRegistered())
        return;
    const Snapshot now = snapshot();
    announce(QString::fromLatin1(RootInterface), m_announced.root, now.root);
    announce(QString::fromLatin1(PlayerInterface), m_announced.player, now.player);
    m_announced = now;
}

void MprisService::refreshSoon()
{
    // The timer exists only after a successful registration. One that is already pending covers
    // later changes too, because the snapshot is taken when it fires.
    if (m_soon && !m_soon->isActive())
        m_soon->start();
}

// Collects the properties that can change, keyed by their D-Bus names. Each value must follow the
// same rule as the matching adaptor getter, or a client would be told one thing and read another.
// A new changing property needs an entry here to be announced.
MprisService::Snapshot MprisService::snapshot()
{
    const MprisPlayer::State state = m_player.state();
    Snapshot out;
    out.root.insert(QStringLiteral("Fullscreen"), state.fullScreen);
    out.player.insert(QStringLiteral("PlaybackStatus"), statusName(state.status));
    out.player.insert(QStringLiteral("LoopStatus"), loopName(state.loop));
    const bool loaded = !state.track.location.isEmpty();
    out.player.insert(QStringLiteral("CanPlay"), loaded);
    out.player.insert(QStringLiteral("CanPause"), loaded);
    out.player.insert(QStringLiteral("CanSeek"), loaded && state.seekable);
    out.player.insert(QStringLiteral("Shuffle"), state.shuffle);
    out.player.insert(QStringLiteral("Volume"), state.volume);
    out.player.insert(QStringLiteral("Metadata"), metadata(state.track));
    out.player.insert(QStringLiteral("CanGoNext"), state.playlist);
    out.player.insert(QStringLiteral("CanGoPrevious"), state.playlist);
    out.player.insert(QStringLiteral("Rate"), state.rate);
    out.player.insert(QStringLiteral("MinimumRate"), state.rates.constFirst());
    out.player.insert(QStringLiteral("MaximumRate"), state.rates.constLast());
    return out;
}

// Only keys of `after` are looked at, which suffices because snapshot() always fills the same set.
// Metadata counts as one value: a new title sends the whole map again.
void MprisService::announce(const QString& interface, const QVariantMap& before, const QVariantMap& after)
{
    QVariantMap changed;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (before.value(it.key()) != it.value())
            changed.insert(it.key(), it.value());
    }
    if (changed.isEmpty())
        return;
    // Qt does not send PropertiesChanged for adaptor properties by itself, so the signal is built
    // by hand.
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(ObjectPath),
                                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The last argument names properties that changed without their value being sent; there are
    // none, as `changed` carries the values.
    signal << interface << changed << QStringList();
    m_bus.send(signal);
}

QString MprisService::statusName(MprisPlayer::Status status)
{
    switch (status) {
    case MprisPlayer::Status::Playing:
        return QStringLiteral("Playing");
    case MprisPlayer::Status::Paused:
        return QStringLiteral("Paused");
    case MprisPlayer::Status::Stopped:
        break;
    }
    return QStringLiteral("Stopped");
}

// setLoopStatus() matches against these same names, so reading and writing cannot drift apart.
QString MprisService::loopName(MprisPlayer::Loop loop)
{
    switch (loop) {
    case MprisPlayer::Loop::Track:
        return QStringLiteral("Track");
    case MprisPlayer::Loop::Playlist:
        return QStringLiteral("Playlist");
    case MprisPlayer::Loop::None:
        break;
    }
    return QStringLiteral("None");
}

// D-Bus object paths allow only letters, digits, underscores and slashes, so the id is built from
// the serial and not from the location: serial 7 gives "/org/tavimo/track/7".
QString MprisService::trackId(const MprisPlayer::Track& track)
{
    if (track.location.isEmpty())
        return QString::fromLatin1(NoTrack);
    return QStringLiteral("/org/tavimo/track/%1").arg(track.serial);
}

QVariantMap MprisService::metadata(const MprisPlayer::Track& track)
{
    QVariantMap out;
    // Present even with nothing loaded. The QDBusObjectPath wrapper makes it travel as an object
    // path, not as a plain string.
    out.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(trackId(track))));
    if (track.location.isEmpty())
        return out;
    out.insert(QStringLiteral("xesam:title"), track.title);
    out.insert(QStringLiteral("xesam:url"), locationUrl(track.location));
    // Values that are not known (0) are left out, so no client shows a length or size of zero.
    if (track.duration > 0)
        out.insert(QStringLiteral("mpris:length"), toMicroseconds(track.duration));
    if (track.width > 0)
        out.insert(QStringLiteral("tavimo:width"), track.width);
    if (track.height > 0)
        out.insert(QStringLiteral("tavimo:height"), track.height);
    return out;
}

qint64 MprisService::positionMicroseconds()
{
    if (m_player.state().track.location.isEmpty())
        return 0;
    const double seconds = m_player.position();
    // An infinite, NaN or negative position is reported as 0, which also keeps such values away
    // from the rounding.
    return std::isfinite(seconds) && seconds > 0 ? toMicroseconds(seconds) : 0;
}

// Setting the value that already holds must do nothing, since a toggle would flip it.
void MprisService::setFullScreen(bool on)
{
    if (m_player.state().fullScreen != on)
        m_player.toggleFullScreen();
}

// Play and pause need something loaded: the player's own answer to that is a message box.
void MprisService::play()
{
    const MprisPlayer::State state = m_player.state();
    // A Play while already playing must not reach the toggle, which would pause.
    if (!state.track.location.isEmpty() && state.status != MprisPlayer::Status::Playing)
        m_player.togglePlayPause();
}

void MprisService::pause()
{
    const MprisPlayer::State state = m_player.state();
    // Only a playing medium is toggled; for a paused or stopped one the toggle could start
    // playback.
    if (!state.track.location.isEmpty() && state.status == MprisPlayer::Status::Playing)
        m_player.togglePlayPause();
}

void MprisService::playPause()
{
    if (!m_player.state().track.location.isEmpty())
        m_player.togglePlayPause();
}

// Past the end is the next entry, as Next; without one, playback stops, as at the end of the
// medium.
void MprisService::seekBy(qint64 offsetMicroseconds)
{
    const MprisPlayer::State state = m_player.state();
    const MprisPlayer::Track& track = state.track;
    if (track.location.isEmpty() || !state.seekable)
        return;
    // Going back past the start lands on 0: from 3 s, an offset of -10 s gives 0, not -7 s.
    const qint64 target = qMax<qint64>(0, positionMicroseconds() + offsetMicroseconds);
    // With a duration of 60 s, +10 s from 55 s gives 65 s and leaves the track, while exactly 60 s
    // is still a normal seek. An unknown duration (0) sets no upper limit.
    if (track.duration > 0 && target > toMicroseconds(track.duration)) {
        if (state.playlist)
            m_player.next();
        else
            m_player.stop();
        return;
    }
    seekTo(target);
}

// The id must be that of the current track, so a request sent just before a track change does not
// move the new one. Positions out of range are ignored, not clamped as in seekBy().
void MprisService::setPosition(const QString& id, qint64 microseconds)
{
    const MprisPlayer::Track track = m_player.state().track;
    if (track.location.isEmpty() || id != trackId(track) || microseconds < 0)
        return;
    if (track.duration > 0 && microseconds > toMicroseconds(track.duration))
        return;
    seekTo(microseconds);
}

void MprisService::seekTo(qint64 microseconds)
{
    // The player announces the jump itself (announceSeek), as it does for its own seeks.
    m_player.seek(double(microseconds) / 1e6);
}

void MprisService::openUri(const QString& uri)
{
    const QUrl url(uri);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("file")) {
        m_player.openFile(url.toLocalFile());
    } else if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        m_player.openUrl(uri);
    } else if (scheme.isEmpty() && uri.startsWith(u'/')) {
        m_player.openFile(uri);
    }
}

// An unknown name changes nothing; the comparison is exact, including case.
void MprisService::setLoopStatus(const QString& name)
{
    for (const MprisPlayer::Loop loop :
         {MprisPlayer::Loop::None, MprisPlayer::Loop::Track, MprisPlayer::Loop::Playlist}) {
        if (name == loopName(loop)) {
            m_player.setLoop(loop);
            refreshSoon();
            return;
        }
    }
}

void MprisService::setRate(double rate)
{
    // NaN fails every comparison, so nearestRate() would silently return the first step.
    if (std::isnan(rate))
        return;
    // MPRIS treats a rate of 0 as a request to pause.
    if (rate == 0) {
        pause();
        return;
    }
    const MprisPlayer::State state = m_player.state();
    const double chosen = nearestRate(state.rates, rate);
    // A player with a single rate is left alone, as is one already at the chosen step.
    if (state.rates.size() > 1 && chosen != state.rate)
        m_player.setRate(chosen);
    refreshSoon();
}

void MprisService::setVolume(double volume)
{
    if (std::isnan(volume))
        return;
    // The bus side uses 0.0 to 1.0, the player whole percent: 0.756 becomes 76, and 1.5 is limited
    // to 100. NaN is turned away above because it has no defined rounding.
    m_player.setVolume(int(std::lround(qBound(0.0, volume, 1.0) * 100)));
}

} // namespace tavimo

#include "Mpris.moc"
