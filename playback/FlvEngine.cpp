#include "FlvEngine.h"

#include "CacheStatus.h"
#include "FlvBridgeCodec.h"
#include "FlvMetadataSource.h"
#include "FlvMovie.h"
#include "FlvTransmux.h"
#include "StreamRecorder.h"
#include "SubtitleFiles.h"
#include "UrlRules.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <QFileInfo>
#include <QUrl>

namespace tavimo {

namespace {

using Codec = FlvBridgeCodec;

// Why a source without a web reason failed: a local file that is not there, or one the movie
// cannot play.
Notice localFailureReason(const QString& source)
{
    const QString path = localSource(source);
    const QFileInfo file(path);
    const bool web = FlvMetadataSource::isWebAddress(source);
    if (!web && !file.exists())
        return {NoticeKind::FileNotFound, file.fileName()};
    return {NoticeKind::StreamNotFound, web ? source : file.fileName()};
}

} // namespace

FlvEngine::FlvEngine(MpvPlayer::Video video, QObject* parent)
    : PlaybackEngine(parent), m_player(std::make_unique<MpvPlayer>(video))
{
    m_movie = new FlvMovie(*m_player, this);
    connect(m_movie, &FlvMovie::status, this, &FlvEngine::onStatus);
    connect(m_movie, &FlvMovie::metadataItem, this, &FlvEngine::onMetadataItem);
    connect(m_movie, &FlvMovie::fsCommand, this, &FlvEngine::fsCommand);
    connect(m_movie, &FlvMovie::lengthKnown, this, [this](double seconds) {
        // The metadata's own duration comes first and stands.
        if (m_duration > 0 || !std::isfinite(seconds) || seconds <= 0)
            return;
        m_duration = seconds;
        emit durationChanged(m_duration);
    });
    connect(m_movie, &FlvMovie::undecodable, this, [this](const QString& codec) {
        emit event(EngineEvent::Undecodable, {NoticeKind::NoDecoder, codec});
    });
    connect(m_player.get(), &MpvPlayer::propertyChanged, this, [this](MpvProperty property, const QVariant&) {
        if (property == MpvProperty::TrackList)
            emit tracksChanged();
    });
    // libmpv finds the subtitle file of the FLV's name itself, unless what plays is another
    // stream made of it (the remuxed copy): then it is handed over.
    connect(m_player.get(), &MpvPlayer::fileLoaded, this, [this] {
        const QString path = localSource(m_source);
        if (FlvMetadataSource::isWebAddress(m_source) || m_player->source() == path ||
            m_player->source() == m_source)
            return;
        for (const QString& subtitles : sidecarSubtitleFiles(path))
            m_player->addSubtitleFile(subtitles);
    });
    connect(m_movie, &FlvMovie::failureExplained, this, [this](const Notice& reason) {
        m_failureReason = reason;
        // Learnt after the movie gave up: the failure is told again, now with its reason.
        if (m_failed)
            emit event(EngineEvent::Failed, reason);
    });
    connect(m_movie, &FlvMovie::webMediumKnown, this, &PlaybackEngine::webMediumKnown);
    connect(m_movie, &FlvMovie::followedLengthGrew, this, &FlvEngine::onFollowedLength);
    connect(m_player.get(), &MpvPlayer::propertyChanged, this, &FlvEngine::onPlayerProperty);
    connect(&m_movie->transmux(), &FlvTransmux::liveConnectionEnded, this, &PlaybackEngine::liveConnectionEnded);
    m_recorder = std::make_unique<StreamRecorder>();
    // Every tag of a web stream as our reader reads it: kept by the recorder while it is idle,
    // written while it records. The sink outlives the recorder, for a reading thread that ends
    // after it.
    m_movie->transmux().setTagTap(
        [sink = m_recorder->tagSink()](const FlvSourceTag& tag, int) { sink(tag); });
}

FlvEngine::~FlvEngine()
{
    // A recording under way is closed now and finished once the stream's reader is gone, so that
    // the time the repair takes does not keep the stream open.
    const std::optional<UnfinishedRecording> recording = m_recorder->release();
    m_recorder.reset();
    // The movie listens to the player: it goes first.
    delete m_movie;
    m_movie = nullptr;
    m_player.reset();
    if (recording)
        recording->finish();
}

QString FlvEngine::invoke(const QString& request)
{
    // Numbers cross the wire with "." whatever the user's locale.
    std::setlocale(LC_NUMERIC, "C");
    return m_movie->callFunction(request);
}

void FlvEngine::loadMovie()
{
    m_duration = 0;
    m_videoWidth = 0;
    m_videoHeight = 0;
    m_movie->load();
    emit durationChanged(0);
    emit videoSizeChanged(QSize());
}

void FlvEngine::open(const OpenRequest& request)
{
    m_source = request.source;
    m_failureReason = {};
    m_failed = false;
    m_buffer = {};
    emit bufferStatusChanged(m_buffer);
    // What the recorder kept of the last stream cannot begin a recording of this one.
    m_recorder->newStream();
    loadMovie();
    // Everything this medium plays with comes with it: nothing of an earlier open stays.
    setBufferPolicy(request.buffer);
    m_player->setSpeed(request.speed);
    m_movie->play(request.source);
    if (request.startSeconds > 0)
        m_movie->seek(request.startSeconds);
    if (request.paused)
        m_movie->setPaused(true);
    m_movie->setSmoothing(request.smoothing);
}

LiveFeedStatus FlvEngine::liveFeed() const
{
    const FlvTransmux& transmux = m_movie->transmux();
    LiveFeedStatus status;
    if (!transmux.live())
        return status;
    status.readHere = true;
    status.connected = transmux.liveConnected();
    status.connection = transmux.liveConnection();
    status.silenceMs = transmux.liveSilenceMs();
    status.edgeSeconds = transmux.liveEdgeSeconds();
    status.jitterSeconds = double(transmux.liveJitterMs()) / 1000.0;
    return status;
}

bool FlvEngine::reconnectLive()
{
    FlvTransmux& transmux = m_movie->transmux();
    if (!transmux.live())
        return false;
    transmux.reconnectLive();
    return true;
}

void FlvEngine::endLive()
{
    m_movie->transmux().endLive();
}

void FlvEngine::close()
{
    m_movie->close();
}

void FlvEngine::setPaused(bool paused)
{
    m_movie->setPaused(paused);
}

void FlvEngine::play()
{
    setPaused(false);
}

void FlvEngine::pause()
{
    setPaused(true);
}

void FlvEngine::stop()
{
    seek(0);
    setPaused(true);
}

void FlvEngine::seek(double seconds)
{
    if (std::isfinite(seconds))
        m_movie->seek(seconds);
}

void FlvEngine::setBufferPolicy(const BufferPolicy& policy)
{
    // Without a figure of its own, an FLV gets the buffer a file gets.
    constexpr double DefaultBufferTime = 5;
    m_movie->setBufferTime(policy.seconds > 0 ? policy.seconds : DefaultBufferTime);
    m_player->setCacheLimits(policy.cacheAhead, policy.cacheBehind);
    m_player->setLiveTuning(policy.live);
}

void FlvEngine::setSmoothing(bool on)
{
    m_movie->setSmoothing(on);
}

void FlvEngine::setSpeed(double speed)
{
    m_player->setSpeed(speed);
}

void FlvEngine::stepFrame(bool forward)
{
    m_player->command({forward ? QStringLiteral("frame-step") : QStringLiteral("frame-back-step")});
}

double FlvEngine::position()
{
    return m_movie->time();
}

void FlvEngine::setVolume(int percent)
{
    m_player->setVolume(percent);
}

void FlvEngine::setMute(bool mute)
{
    m_player->setMute(mute);
}

void FlvEngine::captureFrame(std::function<void(QImage)> done)
{
    m_player->captureFrame(this, std::move(done));
}

QList<MediaTrack> FlvEngine::tracks()
{
    return m_player->tracks();
}

void FlvEngine::selectTrack(TrackKind kind, int id)
{
    m_player->selectTrack(kind, id);
}

void FlvEngine::addSubtitleFile(const QString& path)
{
    m_player->addSubtitleFile(path);
}

void FlvEngine::setHardwareDecoding(bool on)
{
    m_player->setHardwareDecoding(on);
}

void FlvEngine::onPlayerProperty(MpvProperty property)
{
    const BufferStatus status = withCacheProperty(m_buffer, *m_player, property);
    if (status == m_buffer)
        return;
    m_buffer = status;
    emit bufferStatusChanged(status);
}

void FlvEngine::handleCommand(const QString& command, const QString& args)
{
    std::setlocale(LC_NUMERIC, "C");
    const Codec::Event read = Codec::parseEvent(command, args);
    if (read.kind == Codec::Event::Kind::Metadata)
        onMetadataItem(read.name, read.value);
    else if (read.kind == Codec::Event::Kind::Status)
        onStatus(read.status);
}

void FlvEngine::onMetadataItem(const QString& rawName, const QString& rawValue)
{
    // Names as the wire gives them to the host: lower case.
    const QString name = rawName.trimmed().toLower();
    emit metadataItem(name, rawValue);
    const QString value = rawValue.trimmed();
    bool ok = false;
    if (name == QLatin1String("duration") && m_duration == 0) {
        const double seconds = Codec::parseDecimal(value, &ok);
        m_duration = ok && std::isfinite(seconds) ? seconds : 0;
        emit durationChanged(m_duration);
    } else if (name == QLatin1String("width") && m_videoWidth == 0) {
        const int width = value.toInt(&ok);
        m_videoWidth = ok ? width : 0;
        emit videoSizeChanged(videoSize());
    } else if (name == QLatin1String("height") && m_videoHeight == 0) {
        const int height = value.toInt(&ok);
        m_videoHeight = ok ? height : 0;
        emit videoSizeChanged(videoSize());
    }
}

void FlvEngine::onFollowedLength(double seconds)
{
    // The length of a file being written only grows; metadata read at the start may say less.
    if (!std::isfinite(seconds) || seconds <= m_duration)
        return;
    m_duration = seconds;
    emit durationChanged(m_duration);
}

void FlvEngine::onStatus(Codec::Status status)
{
    switch (status) {
    case Codec::Status::PlayStart:
        emit event(EngineEvent::Started, {});
        break;
    case Codec::Status::BufferFull:
        emit event(EngineEvent::Running, {});
        break;
    case Codec::Status::SeekNotify:
        break;
    case Codec::Status::BufferEmpty: {
        // A file still being written waits at its end for more; its end comes as PlayStop.
        if (m_movie->following()) {
            emit event(EngineEvent::Buffering, Notice{NoticeKind::WaitingForData});
            break;
        }
        // A stream that runs dry at its very end has ended, whatever comes later.
        const double window = m_duration / 15;
        const double at = position();
        const bool atEnd = at >= m_duration - window && at <= m_duration + window;
        emit event(atEnd ? EngineEvent::Ended : EngineEvent::Buffering, {});
        break;
    }
    case Codec::Status::SeekInvalidTime:
        emit event(EngineEvent::SeekRefused, {});
        break;
    case Codec::Status::PlayStop: {
        // A web file whose data stopped well short of its length, after libmpv's tries to resume
        // it, did not end: it was cut off, and the end says so.
        const double window = std::max(1.0, m_duration / 15);
        const bool cutOff = FlvMetadataSource::isWebAddress(m_source) && m_duration > 0 &&
                            !m_movie->following() && position() < m_duration - window;
        emit event(EngineEvent::Ended, cutOff ? Notice{NoticeKind::EndedEarly, m_source} : Notice{});
        break;
    }
    case Codec::Status::StreamNotFound:
        m_failed = true;
        emit event(EngineEvent::Failed,
                   m_failureReason.isEmpty() ? localFailureReason(m_source) : m_failureReason);
        break;
    }
}

} // namespace tavimo
