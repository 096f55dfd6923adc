#include "FlvMovie.h"

#include "FlvBridgeCodec.h"
#include "FlvMetadataSource.h"
#include "FlvStreamProtocol.h"
#include "FlvTransmux.h"
#include "MpvPlayer.h"

#include <cmath>
#include <optional>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

namespace tavimo {

namespace {

using Status = FlvBridgeCodec::Status;
using Argument = std::optional<QString>;

// The number value of an argument; nullopt when it is not a number.
std::optional<double> numberValue(const Argument& argument)
{
    bool ok = false;
    const double value = argument.value_or(QString()).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return {};
    return value;
}

// Seconds to the millisecond, as the movie's clock reports them.
QString secondsText(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    return amf0NumberText(std::round(seconds * 1000.0) / 1000.0);
}

QString reply(const QString& text)
{
    return FlvBridgeCodec::reply(text);
}

} // namespace

struct FlvMovie::Private
{
    enum class Stream
    {
        Closed,  // nothing asked to play
        Opening, // netstream_play sent, the source not open yet
        Open,    // Play.Start sent
    };

    FlvMovie* q = nullptr;
    MpvPlayer* player = nullptr;
    FlvMetadataSource* metadataSource = nullptr;
    // What libmpv plays for the source: itself, or the transmux stream where libavformat cannot
    // read it.
    FlvTransmux* transmux = nullptr;

    // Changes with every load, play and close: late news of an earlier stream is dropped.
    quint64 generation = 0;
    Stream stream = Stream::Closed;
    QString source;
    bool restarted = false; // playback ran at least once since the stream opened
    bool stopSent = false;  // Play.Stop sent for the end now reached
    bool bufferEmpty = false;
    bool seekPending = false;
    std::optional<double> seekOnOpen;
    // The pause last asked for: a restarted transmux stream starts as the old one stood (the
    // player's observed pause lags behind a request).
    bool pauseAsked = false;

    double bufferTime = 0;
    bool smoothing = true;
    int deblocking = 0;

    // Metadata of the current stream: read, then sent once Play.Start is out.
    std::optional<QList<MetadataItem>> metadata;
    bool metadataSent = false;

    // Observed stream figures.
    double cacheDuration = 0;
    double cacheEnd = 0;
    bool eofCached = false;
    qint64 fileSize = 0;
    double fps = 0;

    void resetStream();
    void applyBufferTime();
    void metadataArrived(const QList<MetadataItem>& items);
    void sendMetadata();

    // Sends one status event (code and level); false when the handlers moved on to another stream
    // or destroyed the movie, so the caller must stop.
    bool status(Status status);

    void onFileLoaded();
    void onPlaybackRestart();
    void onEndFile(MpvPlayer::EndReason reason, int error);
    bool undecodable(bool opened, int error);
    void onProperty(MpvProperty property);

    // The callbacks, one per name of the table in call().
    QString call(const FlvBridgeCodec::Invocation& invocation);
    QString time(const Argument&);
    QString bufferLength(const Argument&);
    QString bufferTimeText(const Argument&);
    QString bytesLoadedText(const Argument&);
    QString bytesTotal(const Argument&);
    QString currentFps(const Argument&);
    QString playCallback(const Argument& source);
    QString seekCallback(const Argument& seconds);
    QString close(const Argument&);
    QString pause(const Argument& on);
    QString setBufferTime(const Argument& seconds);
    QString setSmoothing(const Argument& on);
    QString setDeblocking(const Argument& mode);
    QString setBrightness(const Argument&);

    void play(const QString& source);
    void seek(double seconds);
    qint64 bytesLoaded() const;
};

void FlvMovie::Private::resetStream()
{
    ++generation;
    stream = Stream::Closed;
    source.clear();
    restarted = false;
    stopSent = false;
    bufferEmpty = false;
    seekPending = false;
    seekOnOpen.reset();
    metadata.reset();
    metadataSent = false;
    metadataSource->cancel();
    transmux->cancel();
    cacheDuration = 0;
    cacheEnd = 0;
    eofCached = false;
    fileSize = 0;
    fps = 0;
}

void FlvMovie::Private::applyBufferTime()
{
    // Read at least the buffer time ahead, and after running dry wait for that much again.
    player->setReadAhead(std::max(1.0, bufferTime));
    player->setCachePauseWait(bufferTime > 0 ? bufferTime : 1.0);
}

bool FlvMovie::Private::status(Status code)
{
    const quint64 before = generation;
    QPointer<FlvMovie> alive(q);
    emit q->fsCommand(FlvBridgeCodec::codeCommand(), FlvBridgeCodec::statusCode(code));
    if (!alive || generation != before)
        return false;
    emit q->fsCommand(FlvBridgeCodec::levelCommand(), FlvBridgeCodec::statusLevel(code));
    return alive && generation == before;
}

void FlvMovie::Private::metadataArrived(const QList<MetadataItem>& items)
{
    if (metadata)
        return;
    metadata = items;
    sendMetadata();
}

void FlvMovie::Private::sendMetadata()
{
    if (stream != Stream::Open || !metadata || metadataSent)
        return;
    metadataSent = true;
    const quint64 before = generation;
    QPointer<FlvMovie> alive(q);
    const QList<MetadataItem> items = *metadata;
    for (const MetadataItem& item : items) {
        emit q->fsCommand(FlvBridgeCodec::metadataCommand(item.name), item.value);
        if (!alive || generation != before)
            return;
    }
}

void FlvMovie::Private::onFileLoaded()
{
    if (stream != Stream::Opening)
        return;
    stream = Stream::Open;
    if (seekOnOpen) {
        const double target = *seekOnOpen;
        seekOnOpen.reset();
        seekPending = true;
        player->seek(target);
    }
    if (!status(Status::PlayStart))
        return;
    sendMetadata();
}

void FlvMovie::Private::onPlaybackRestart()
{
    if (stream != Stream::Open)
        return;
    restarted = true;
    if (seekPending) {
        seekPending = false;
        if (!status(Status::SeekNotify))
            return;
    }
    bufferEmpty = false;
    status(Status::BufferFull);
}

// Whether a file that ended before it played failed for want of a video decoder; if so, that is said
// outside the bridge, naming the codec, instead of a stream that is not found. libmpv opens the
// file (`opened`), then gives up on it when the picture's decoder cannot start, with the sound
// (an error of its own) or without (nothing to play).
bool FlvMovie::Private::undecodable(bool opened, int error)
{
    const QString codec = transmux->videoCodec();
    if (codec.isEmpty() || !(MpvPlayer::isNothingToPlay(error) || (opened && error < 0)))
        return false;
    emit q->undecodable(codec);
    return true;
}

void FlvMovie::Private::onEndFile(MpvPlayer::EndReason reason, int error)
{
    if (stream == Stream::Closed)
        return;
    if (reason != MpvPlayer::EndReason::Error && reason != MpvPlayer::EndReason::Eof)
        return; // stopped or replaced on request
    const bool opened = stream == Stream::Open;
    const bool played = restarted;
    const bool stopAlreadySent = stopSent;
    stream = Stream::Closed;
    // A web address that failed to open: its metadata read goes on to learn the HTTP status or
    // network error, which the player's own error does not tell.
    const bool explainLater =
        reason == MpvPlayer::EndReason::Error && !played && FlvMetadataSource::isWebAddress(source);
    if (!explainLater)
        metadataSource->cancel();
    if (reason == MpvPlayer::EndReason::Error && !played) {
        if (!undecodable(opened, error))
            status(Status::StreamNotFound);
        return;
    }
    if (!stopAlreadySent) {
        stopSent = true;
        status(Status::PlayStop);
    }
}

void FlvMovie::Private::onProperty(MpvProperty property)
{
    // Kept here rather than read from the player: they start again at nothing with each stream.
    switch (property) {
    case MpvProperty::DemuxerCacheState: {
        const MpvCacheState cache = player->cacheState();
        cacheDuration = cache.secondsAhead;
        cacheEnd = cache.end;
        eofCached = cache.eofCached;
        return;
    }
    case MpvProperty::FileSize:
        // A transmux stream has no size libmpv knows: the FLV's own stands (see the ready()).
        if (!transmux->streaming())
            fileSize = player->fileSize();
        return;
    case MpvProperty::EstimatedVfFps:
        fps = player->estimatedFps();
        return;
    default:
        break;
    }
    if (stream != Stream::Open)
        return;
    if (property == MpvProperty::PausedForCache) {
        const bool dry = player->pausedForCache();
        if (dry && !bufferEmpty && !seekPending && !player->seeking()) {
            bufferEmpty = true;
            status(Status::BufferEmpty);
        } else if (!dry && bufferEmpty) {
            bufferEmpty = false;
            status(Status::BufferFull);
        }
    } else if (property == MpvProperty::EofReached) {
        if (!player->eofReached()) {
            stopSent = false;
        } else if (!stopSent) {
            stopSent = true;
            status(Status::PlayStop);
        }
    }
}

void FlvMovie::Private::play(const QString& from)
{
    resetStream();
    stream = Stream::Opening;
    source = from;
    pauseAsked = false;
    transmux->start(from);
    metadataSource->start(from);
}

void FlvMovie::Private::seek(double seconds)
{
    seconds = std::max(0.0, seconds);
    switch (stream) {
    case Stream::Closed:
        return;
    case Stream::Opening:
        seekOnOpen = seconds;
        return;
    case Stream::Open:
        break;
    }
    const double duration = player->duration();
    if (duration > 0 && seconds > duration) {
        // Reported after the request returns, as every other event.
        QMetaObject::invokeMethod(
            q,
            [this, forGeneration = generation] {
                if (forGeneration == generation)
                    status(Status::SeekInvalidTime);
            },
            Qt::QueuedConnection);
        return;
    }
    seekPending = true;
    // A transmux stream restarts at the keyframe before the target; libmpv's precise start drops
    // what comes before it. The replaced file's events are not reported: playback restarts as
    // after a seek.
    const QString from = transmux->playableFrom(seconds);
    if (!from.isEmpty()) {
        player->loadFile(from, transmux->fileOptions() +
                                   QStringLiteral(",start=%1,hr-seek=yes").arg(seconds, 0, 'f', 3));
        if (pauseAsked)
            player->setPaused(true);
        return;
    }
    player->seek(seconds);
}

qint64 FlvMovie::Private::bytesLoaded() const
{
    if (stream != Stream::Open || fileSize <= 0)
        return 0;
    if (!FlvMetadataSource::isWebAddress(source) || eofCached)
        return fileSize;
    const double duration = player->duration();
    if (duration <= 0)
        return 0;
    return qBound<qint64>(0, qint64(double(fileSize) * std::min(1.0, cacheEnd / duration)), fileSize);
}

QString FlvMovie::Private::call(const FlvBridgeCodec::Invocation& invocation)
{
    using Callback = QString (Private::*)(const Argument&);
    static const std::pair<QLatin1String, Callback> callbacks[] = {
        {QLatin1String("netstream_time"), &Private::time},
        {QLatin1String("netstream_bufferlength"), &Private::bufferLength},
        {QLatin1String("netstream_buffertime"), &Private::bufferTimeText},
        {QLatin1String("netstream_bytesloaded"), &Private::bytesLoadedText},
        {QLatin1String("netstream_bytestotal"), &Private::bytesTotal},
        {QLatin1String("netstream_currentfps"), &Private::currentFps},
        {QLatin1String("netstream_play"), &Private::playCallback},
        {QLatin1String("netstream_seek"), &Private::seekCallback},
        {QLatin1String("netstream_close"), &Private::close},
        {QLatin1String("netstream_pause"), &Private::pause},
        {QLatin1String("netstream_setbuffertime"), &Private::setBufferTime},
        {QLatin1String("video_smoothing"), &Private::setSmoothing},
        {QLatin1String("video_deblocking"), &Private::setDeblocking},
        {QLatin1String("video_filter_brightness"), &Private::setBrightness},
    };
    for (const auto& [name, callback] : callbacks) {
        if (invocation.name == name)
            return (this->*callback)(invocation.argument);
    }
    return {};
}

QString FlvMovie::Private::time(const Argument&)
{
    return reply(stream == Stream::Open ? secondsText(player->timePos()) : QStringLiteral("0"));
}

QString FlvMovie::Private::bufferLength(const Argument&)
{
    return reply(secondsText(stream == Stream::Open ? cacheDuration : 0));
}

QString FlvMovie::Private::bufferTimeText(const Argument&)
{
    return reply(amf0NumberText(bufferTime));
}

QString FlvMovie::Private::bytesLoadedText(const Argument&)
{
    return reply(amf0NumberText(double(bytesLoaded())));
}

QString FlvMovie::Private::bytesTotal(const Argument&)
{
    return reply(amf0NumberText(stream == Stream::Open ? double(std::max<qint64>(0, fileSize)) : 0.0));
}

QString FlvMovie::Private::currentFps(const Argument&)
{
    const bool showing = stream == Stream::Open && !player->paused() && fps > 0;
    return reply(amf0NumberText(showing ? std::round(fps * 100.0) / 100.0 : 0.0));
}

QString FlvMovie::Private::playCallback(const Argument& source)
{
    play(source.value_or(QString()));
    return reply({});
}

QString FlvMovie::Private::seekCallback(const Argument& argument)
{
    if (const std::optional<double> seconds = numberValue(argument))
        seek(*seconds);
    return reply({});
}

QString FlvMovie::Private::close(const Argument&)
{
    const bool wasOpen = stream != Stream::Closed;
    resetStream();
    if (wasOpen)
        player->stop();
    return reply({});
}

QString FlvMovie::Private::pause(const Argument& on)
{
    if (stream != Stream::Closed) {
        pauseAsked = on.value_or(QString()) == QLatin1String("1");
        player->setPaused(pauseAsked);
    }
    return reply({});
}

QString FlvMovie::Private::setBufferTime(const Argument& argument)
{
    if (const std::optional<double> seconds = numberValue(argument)) {
        bufferTime = *seconds;
        applyBufferTime();
    }
    return reply({});
}

QString FlvMovie::Private::setSmoothing(const Argument& on)
{
    smoothing = on.value_or(QString()) == QLatin1String("1");
    player->setSmoothing(smoothing);
    return reply({});
}

QString FlvMovie::Private::setDeblocking(const Argument& argument)
{
    if (const std::optional<double> mode = numberValue(argument))
        deblocking = int(*mode);
    return reply({});
}

QString FlvMovie::Private::setBrightness(const Argument&)
{
    return reply({});
}

FlvMovie::FlvMovie(MpvPlayer& player, QObject* parent) : QObject(parent), d(std::make_unique<Private>())
{
    d->q = this;
    d->player = &player;
    d->metadataSource = new FlvMetadataSource(this);
    d->transmux = new FlvTransmux(this);
    installFlvStreamProtocol();
    connect(d->transmux, &FlvTransmux::ready, this, [this](const QString& playable) {
        if (d->stream != Private::Stream::Opening)
            return;
        if (d->transmux->streaming() && !FlvMetadataSource::isWebAddress(d->source)) {
            const QUrl url(d->source);
            d->fileSize = QFileInfo(url.isLocalFile() ? url.toLocalFile() : d->source).size();
        }
        d->player->loadFile(playable, d->transmux->fileOptions());
    });
    connect(d->transmux, &FlvTransmux::undecodable, this, [this](const QString& codec) {
        if (d->stream != Private::Stream::Opening)
            return;
        d->stream = Private::Stream::Closed;
        emit undecodable(codec);
    });
    connect(d->transmux, &FlvTransmux::failed, this, [this](const QString& reason) {
        if (d->stream != Private::Stream::Opening)
            return;
        d->stream = Private::Stream::Closed;
        emit failureExplained(reason);
        d->status(Status::StreamNotFound);
    });
    connect(d->metadataSource, &FlvMetadataSource::ready, this,
            [this](const QList<MetadataItem>& items) { d->metadataArrived(items); });
    connect(d->metadataSource, &FlvMetadataSource::failed, this, &FlvMovie::failureExplained);
    connect(d->metadataSource, &FlvMetadataSource::webMediumKnown, this, &FlvMovie::webMediumKnown);
    connect(&player, &MpvPlayer::fileLoaded, this, [this] { d->onFileLoaded(); });
    connect(&player, &MpvPlayer::playbackRestart, this, [this] { d->onPlaybackRestart(); });
    connect(&player, &MpvPlayer::endFile, this,
            [this](MpvPlayer::EndReason reason, int error) { d->onEndFile(reason, error); });
    connect(&player, &MpvPlayer::propertyChanged, this,
            [this](MpvProperty property) { d->onProperty(property); });
    d->player->setSmoothing(d->smoothing);
    d->applyBufferTime();
}

FlvMovie::~FlvMovie() = default;

qint64 FlvMovie::metadataBytesRead() const
{
    return d->metadataSource->bytesReceived();
}

void FlvMovie::load()
{
    const bool wasOpen = d->stream != Private::Stream::Closed;
    d->resetStream();
    if (wasOpen || !d->player->idleActive())
        d->player->stop();
    d->bufferTime = 0;
    d->applyBufferTime();
    d->smoothing = true;
    d->player->setSmoothing(true);
    d->deblocking = 0;
}

QString FlvMovie::callFunction(const QString& request)
{
    const std::optional<FlvBridgeCodec::Invocation> invocation = FlvBridgeCodec::parseRequest(request);
    if (!invocation)
        return {};
    return d->call(*invocation);
}

} // namespace tavimo
