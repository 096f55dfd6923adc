#include "FlvEngine.h"

#include "FlvBridgeCodec.h"
#include "FlvMovie.h"

#include "FlvMetadataSource.h"
#include "SubtitleFiles.h"
#include "UiTexts.h"

#include <clocale>
#include <cmath>
#include <QFileInfo>
#include <QUrl>

namespace tavimo {

namespace {

using Codec = FlvBridgeCodec;

// How long the movie buffers before it plays, in seconds.
constexpr double kBufferTime = 5;

// Why a source without a web reason failed: a local file that is not there, or one the movie
// cannot play.
QString localFailureReason(const QString& source)
{
    const QUrl url(source);
    const QString path = url.isLocalFile() ? url.toLocalFile() : source;
    const QFileInfo file(path);
    if (!FlvMetadataSource::isWebAddress(source) && !file.exists())
        return uiText("notices", "FileNotFound").arg(file.fileName());
    return uiText("notices", "StreamNotFound").arg(FlvMetadataSource::isWebAddress(source) ? source : file.fileName());
}

} // namespace

FlvEngine::FlvEngine(MpvPlayer::Video video, QObject* parent)
    : PlaybackEngine(parent), m_player(std::make_unique<MpvPlayer>(video))
{
    m_movie = new FlvMovie(*m_player, this);
    connect(m_movie, &FlvMovie::fsCommand, this, [this](const QString& command, const QString& args) {
        emit fsCommand(command, args);
        handleCommand(command, args);
    });
    connect(m_player.get(), &MpvPlayer::propertyChanged, this, [this](MpvProperty property, const QVariant&) {
        if (property == MpvProperty::TrackList)
            emit tracksChanged();
    });
    // libmpv finds the subtitle file of the FLV's name itself, unless what plays is the remuxed
    // copy in the cache folder: then it is handed over.
    connect(m_player.get(), &MpvPlayer::fileLoaded, this, [this] {
        const QUrl url(m_source);
        const QString path = url.isLocalFile() ? url.toLocalFile() : m_source;
        if (FlvMetadataSource::isWebAddress(m_source) || m_player->source() == path ||
            m_player->source() == m_source)
            return;
        for (const QString& subtitles : sidecarSubtitleFiles(path))
            m_player->addSubtitleFile(subtitles);
    });
    connect(m_movie, &FlvMovie::undecodable, this,
            [this](const QString& codec) { emit event(EngineEvent::Undecodable, codec); });
    connect(m_movie, &FlvMovie::failureExplained, this, [this](const QString& reason) {
        m_failureReason = reason;
        // Learnt after the movie gave up: the failure is told again, now with its reason.
        if (m_failed)
            emit event(EngineEvent::Failed, reason);
    });
}

FlvEngine::~FlvEngine()
{
    // The movie listens to the player: it goes first.
    delete m_movie;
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

void FlvEngine::open(const QString& source)
{
    m_source = source;
    m_failureReason.clear();
    m_failed = false;
    loadMovie();
    setBufferTime(kBufferTime);
    invoke(Codec::invokeRequest(QStringLiteral("netstream_play"), Codec::flashPlaySource(source)));
    setSmoothing(m_smoothingOnOpen);
}

void FlvEngine::setPaused(bool paused)
{
    invoke(Codec::invokeRequest(QStringLiteral("netstream_pause"),
                                paused ? QStringLiteral("1") : QStringLiteral("0")));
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
    invoke(Codec::invokeRequest(QStringLiteral("netstream_seek"), Codec::bridgeNumberText(seconds)));
}

void FlvEngine::setBufferTime(double seconds)
{
    invoke(Codec::invokeRequest(QStringLiteral("netstream_setbuffertime"),
                                Codec::bridgeNumberText(std::max(0.0, seconds))));
}

void FlvEngine::setSmoothing(bool on)
{
    invoke(Codec::invokeRequest(QStringLiteral("video_smoothing"),
                                on ? QStringLiteral("1") : QStringLiteral("0")));
}

double FlvEngine::position()
{
    bool ok = false;
    const double seconds = Codec::parseDecimal(
        Codec::ParseInvokeReply(invoke(Codec::invokeRequest(QStringLiteral("netstream_time")))), &ok);
    return ok && std::isfinite(seconds) ? seconds : 0;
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

void FlvEngine::handleCommand(const QString& command, const QString& args)
{
    std::setlocale(LC_NUMERIC, "C");
    const Codec::Event read = Codec::parseEvent(command, args);
    if (read.kind == Codec::Event::Kind::Metadata) {
        emit metadataItem(read.name, read.value);
        const QString value = read.value.trimmed();
        bool ok = false;
        if (read.name == QLatin1String("duration") && m_duration == 0) {
            const double seconds = Codec::parseDecimal(value, &ok);
            m_duration = ok && std::isfinite(seconds) ? seconds : 0;
            emit durationChanged(m_duration);
        } else if (read.name == QLatin1String("width") && m_videoWidth == 0) {
            const int width = value.toInt(&ok);
            m_videoWidth = ok ? width : 0;
            emit videoSizeChanged(videoSize());
        } else if (read.name == QLatin1String("height") && m_videoHeight == 0) {
            const int height = value.toInt(&ok);
            m_videoHeight = ok ? height : 0;
            emit videoSizeChanged(videoSize());
        }
        return;
    }
    if (read.kind != Codec::Event::Kind::Status)
        return;
    switch (read.status) {
    case Codec::Status::PlayStart:
        emit event(EngineEvent::Started, {});
        break;
    case Codec::Status::BufferFull:
        emit event(EngineEvent::Running, {});
        break;
    case Codec::Status::SeekNotify:
        break;
    case Codec::Status::BufferEmpty: {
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
    case Codec::Status::PlayStop:
        emit event(EngineEvent::Ended, {});
        break;
    case Codec::Status::StreamNotFound:
        m_failed = true;
        emit event(EngineEvent::Failed, m_failureReason.isEmpty() ? localFailureReason(m_source) : m_failureReason);
        break;
    }
}

} // namespace tavimo
