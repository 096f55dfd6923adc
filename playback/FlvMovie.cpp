#include "FlvMovie.h"

#include "FlvBridgeCodec.h"
#include "FlvMetadataSource.h"
#include "FlvStreamProtocol.h"
#include "FlvTransmux.h"
#include "MpvPlayer.h"
#include "UrlRules.h"

#include <cmath>
#include <functional>
#include <optional>
#include <QFileInfo>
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
    // 12.34567 becomes 12.346; negative and non-finite times have become "0" above.
    return amf0NumberText(std::round(seconds * 1000.0) / 1000.0);
}

QString reply(const QString& text)
{
    return FlvBridgeCodec::reply(text);
}

// The duration onMetaData declares, 0 included; none without a duration item.
std::optional<double> declaredDuration(const QList<MetadataItem>& items)
{
    for (const MetadataItem& item : items) {
        bool number = false;
        const double seconds = item.value.toDouble(&number);
        if (item.name == QLatin1String("duration") && number && std::isfinite(seconds))
            return seconds;
    }
    return std::nullopt;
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
    // Borrowed from the creator of the movie, which must keep it alive; the two helpers below are
    // children of `q`.
    MpvPlayer* player = nullptr;
    FlvMetadataSource* metadataSource = nullptr;
    // What libmpv plays for the source: itself, or the transmux stream where libavformat cannot
    // read it.
    FlvTransmux* transmux = nullptr;

    // Changes with every load, play and close: a refusal reported later is dropped when another
    // stream has come meanwhile.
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
    std::optional<double> length; // from the stream's tail, when the metadata gives none
    bool metadataSent = false;
    // What the metadata read learnt of a web medium, told with its declared duration. A read that
    // found no size (its request failed, or the server gives none) is told once libmpv has opened
    // the address: the size libmpv found, for an address it reads itself, counts too.
    std::optional<WebMedium> medium;
    bool mediumTold = false;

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
    void tellMedium();

    // Raises one status event, typed and on the wire (code and level).
    void status(Status status);

    void onFileLoaded();
    void onPlaybackRestart();
    void onEndFile(MpvPlayer::EndReason reason, int error);
    bool undecodable(bool opened, int error);
    void onProperty(MpvProperty property);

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
    length.reset();
    metadataSent = false;
    medium.reset();
    mediumTold = false;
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
    // Read at least the buffer time ahead, and after running dry wait for that much again. A file
    // still being written runs dry wherever it catches up with the recorder, which writes at the
    // pace it plays: each refill of the buffer time would leave playback that much further behind
    // what is written for the rest of the recording, so it plays on after a live stream's refill.
    player->setReadAhead(std::max(1.0, bufferTime));
    const double refill = bufferTime > 0 ? bufferTime : 1.0;
    player->setCachePauseWait(transmux->following() ? std::min(refill, FollowRefill) : refill);
}

void FlvMovie::Private::status(Status code)
{
    emit q->status(code);
    emit q->fsCommand(FlvBridgeCodec::codeCommand(), FlvBridgeCodec::statusCode(code));
    emit q->fsCommand(FlvBridgeCodec::levelCommand(), FlvBridgeCodec::statusLevel(code));
}

void FlvMovie::Private::metadataArrived(const QList<MetadataItem>& items)
{
    // The first list for a stream stands until resetStream() clears it.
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
    for (const MetadataItem& item : std::as_const(*metadata)) {
        emit q->metadataItem(item.name, item.value);
        emit q->fsCommand(FlvBridgeCodec::metadataCommand(item.name), item.value);
    }
    if (length)
        emit q->lengthKnown(*length);
}

void FlvMovie::Private::tellMedium()
{
    if (!medium || mediumTold)
        return;
    WebMedium known = *medium;
    if (known.size <= 0) {
        if (stream != Stream::Open)
            return;
        if (!transmux->streaming())
            known.size = player->readStreamNow().size;
    }
    mediumTold = true;
    emit q->webMediumKnown(known);
}

void FlvMovie::Private::onFileLoaded()
{
    if (stream != Stream::Opening)
        return;
    stream = Stream::Open;
    tellMedium();
    if (seekOnOpen) {
        const double target = *seekOnOpen;
        seekOnOpen.reset();
        seekPending = true;
        player->seek(target);
    }
    status(Status::PlayStart);
    sendMetadata();
}

void FlvMovie::Private::onPlaybackRestart()
{
    if (stream != Stream::Open)
        return;
    restarted = true;
    if (seekPending) {
        seekPending = false;
        status(Status::SeekNotify);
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
    // The codec name alone proves nothing. It takes either an error that says there is nothing to
    // play, or any error after the file had opened.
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
    // Kept in locals because the state is closed before any event is sent, and a handler may
    // already have started the next stream.
    const bool opened = stream == Stream::Open;
    const bool played = restarted;
    const bool stopAlreadySent = stopSent;
    stream = Stream::Closed;
    // A web address that failed to open: its metadata read goes on to learn the HTTP status or
    // network error, which the player's own error does not tell.
    const bool explainLater =
        reason == MpvPlayer::EndReason::Error && !played && FlvMetadataSource::isWebAddress(source);
    // Nothing more is wanted from the metadata read. Where it is left running, its failed() signal
    // is passed on as failureExplained, even though the stream is closed by then.
    if (!explainLater)
        metadataSource->cancel();
    // An error after playback had begun is not a missing stream: it falls through and ends with
    // Play.Stop, like a normal end.
    if (reason == MpvPlayer::EndReason::Error && !played) {
        if (!undecodable(opened, error))
            status(Status::StreamNotFound);
        return;
    }
    // The EofReached property may have sent Play.Stop for this end already.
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
    // A file still being written is as long as it has grown, which libmpv does not know.
    const double duration = transmux->following() ? transmux->followedLength() : player->duration();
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

// The player gives no byte count for a web stream, so it is estimated from time: 1,000,000 bytes,
// cached up to second 30 of 120, gives 250,000. A local file counts as fully loaded once open.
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
        if (d->transmux->streaming() && !FlvMetadataSource::isWebAddress(d->source))
            d->fileSize = QFileInfo(localSource(d->source)).size();
        // Whether it is followed is known from here on.
        d->applyBufferTime();
        // A web file libmpv reads itself resumes a transfer cut short.
        const bool webFile = !d->transmux->streaming() && FlvMetadataSource::isWebAddress(playable);
        d->player->loadFile(playable, webFile ? MpvPlayer::webFileOptions() : d->transmux->fileOptions());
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
        emit failureExplained(Notice{NoticeKind::Plain, reason});
        d->status(Status::StreamNotFound);
    });
    connect(d->transmux, &FlvTransmux::lengthGrew, this, &FlvMovie::followedLengthGrew);
    // The medium comes right before its ready(): both are known here, the medium told first.
    connect(d->metadataSource, &FlvMetadataSource::webMediumKnown, this,
            [this](const WebMedium& medium) { d->medium = medium; });
    connect(d->metadataSource, &FlvMetadataSource::ready, this, [this](const QList<MetadataItem>& items) {
        if (d->medium && !d->mediumTold)
            d->medium->duration = declaredDuration(items);
        d->tellMedium();
        d->metadataArrived(items);
    });
    // Comes right before its ready(), so that sendMetadata() has both.
    connect(d->metadataSource, &FlvMetadataSource::lengthKnown, this,
            [this](double seconds) { d->length = seconds; });
    connect(d->metadataSource, &FlvMetadataSource::failed, this, &FlvMovie::failureExplained);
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

bool FlvMovie::following() const
{
    return d->transmux->following();
}

FlvTransmux& FlvMovie::transmux()
{
    return *d->transmux;
}

qint64 FlvMovie::metadataBytesRead() const
{
    // Stays after the stream has ended, and a local file does not reset it: the figure is that of
    // the last web address.
    return d->metadataSource->bytesReceived();
}

// Back to the state of a fresh movie, settings included. The player is also stopped when the
// stream is closed but the player is not idle, as it may still hold a file.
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

void FlvMovie::play(const QString& source)
{
    d->play(source);
}

void FlvMovie::seek(double seconds)
{
    d->seek(seconds);
}

void FlvMovie::close()
{
    const bool wasOpen = d->stream != Private::Stream::Closed;
    d->resetStream();
    if (wasOpen)
        d->player->stop();
}

void FlvMovie::setPaused(bool paused)
{
    if (d->stream != Private::Stream::Closed) {
        d->pauseAsked = paused;
        d->player->setPaused(paused);
    }
}

void FlvMovie::setBufferTime(double seconds)
{
    if (!std::isfinite(seconds))
        return;
    d->bufferTime = seconds;
    d->applyBufferTime();
}

double FlvMovie::bufferTime() const
{
    return d->bufferTime;
}

void FlvMovie::setSmoothing(bool on)
{
    d->smoothing = on;
    d->player->setSmoothing(on);
}

void FlvMovie::setDeblocking(int mode)
{
    d->deblocking = mode;
}

double FlvMovie::time() const
{
    if (d->stream != Private::Stream::Open)
        return 0;
    const double seconds = d->player->timePos();
    return std::isfinite(seconds) && seconds > 0 ? std::round(seconds * 1000.0) / 1000.0 : 0;
}

double FlvMovie::bufferLength() const
{
    return d->stream == Private::Stream::Open ? d->cacheDuration : 0;
}

qint64 FlvMovie::bytesLoaded() const
{
    return d->bytesLoaded();
}

qint64 FlvMovie::bytesTotal() const
{
    return d->stream == Private::Stream::Open ? std::max<qint64>(0, d->fileSize) : 0;
}

double FlvMovie::currentFps() const
{
    const bool showing = d->stream == Private::Stream::Open && !d->player->paused() && d->fps > 0;
    return showing ? std::round(d->fps * 100.0) / 100.0 : 0.0;
}

QString FlvMovie::callFunction(const QString& request)
{
    const std::optional<FlvBridgeCodec::Invocation> invocation = FlvBridgeCodec::parseRequest(request);
    if (!invocation)
        return {};
    const Argument& argument = invocation->argument;
    const auto number = [](double value) { return reply(amf0NumberText(value)); };
    // The movie's fourteen callbacks by name, each over the typed call it stands for.
    using Callback = std::function<QString()>;
    const std::pair<QLatin1String, Callback> callbacks[] = {
        {QLatin1String("netstream_time"), [&] { return reply(secondsText(time())); }},
        {QLatin1String("netstream_bufferlength"), [&] { return reply(secondsText(bufferLength())); }},
        {QLatin1String("netstream_buffertime"), [&] { return number(bufferTime()); }},
        {QLatin1String("netstream_bytesloaded"), [&] { return number(double(bytesLoaded())); }},
        {QLatin1String("netstream_bytestotal"), [&] { return number(double(bytesTotal())); }},
        {QLatin1String("netstream_currentfps"), [&] { return number(currentFps()); }},
        {QLatin1String("netstream_play"),
         [&] {
             play(argument.value_or(QString()));
             return reply({});
         }},
        {QLatin1String("netstream_seek"),
         [&] {
             if (const std::optional<double> seconds = numberValue(argument))
                 seek(*seconds);
             return reply({});
         }},
        {QLatin1String("netstream_close"),
         [&] {
             close();
             return reply({});
         }},
        {QLatin1String("netstream_pause"),
         [&] {
             setPaused(argument.value_or(QString()) == QLatin1String("1"));
             return reply({});
         }},
        {QLatin1String("netstream_setbuffertime"),
         [&] {
             if (const std::optional<double> seconds = numberValue(argument))
                 setBufferTime(*seconds);
             return reply({});
         }},
        {QLatin1String("video_smoothing"),
         [&] {
             setSmoothing(argument.value_or(QString()) == QLatin1String("1"));
             return reply({});
         }},
        {QLatin1String("video_deblocking"),
         [&] {
             if (const std::optional<double> mode = numberValue(argument))
                 setDeblocking(int(*mode));
             return reply({});
         }},
        {QLatin1String("video_filter_brightness"), [&] { return reply({}); }},
    };
    for (const auto& [name, callback] : callbacks) {
        if (invocation->name == name)
            return callback();
    }
    return {};
}

} // namespace tavimo
