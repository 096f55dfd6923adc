#include "FlvTransmux.h"
#include "UrlRules.h"

#include "FlvFormat.h"
#include "FlvGrowingFile.h"
#include "FlvLiveFeed.h"
#include "FlvMetadata.h"
#include "FlvReader.h"
#include "FlvStreams.h"
#include "FlvTag.h"
#include "RemuxAccess.h"
#include "WebAccess.h"

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace tavimo {

namespace {

// How far into a file its first tags are looked for: recorders write the first audio and video tag
// right after the header, and the look must stay cheap for every FLV that opens.
constexpr qint64 ProbeLimit = 256 * 1024;
// How much of a web address's body is read before it is taken for a legacy FLV (or none).
constexpr qsizetype DecideLimit = 64 * 1024;
// A file whose transfer ends before its end is asked for the rest (a ranged request from where it
// stopped) this many times, a growing pause apart, before its stream ends where it got.
constexpr int ResumeTries = 5;
constexpr int ResumePauseMs = 500;
// Bytes of the network held for the transmux before the transfer waits for it.
constexpr qint64 FeedLimit = 8 * 1024 * 1024;
constexpr qint64 ReadChunk = 256 * 1024;
// How much of a web file's end is read for its length when its metadata gives none.
constexpr qint64 TailRange = 64 * 1024;

// The tag tap, shared with the streams that call it on libmpv's thread.
struct TapHolder
{
    std::mutex mutex;
    FlvTagTap tap;

    void call(const FlvSourceTag& tag, int connection)
    {
        std::lock_guard lock(mutex);
        if (tap)
            tap(tag, connection);
    }
};

// What one transmux stream address stands for: a local file, one connection's bytes, or a live
// stream's bytes over all its connections.
struct Entry
{
    QString path;
    std::shared_ptr<FlvByteFeed> feed; // a web address: read once
    std::shared_ptr<FlvLiveFeed> liveFeed;
    std::shared_ptr<TapHolder> tap;
    qint64 originMs = 0;
    double duration = 0;
    bool live = false;
    bool restart = false; // starts at the keyframe before a seek's target
    bool follow = false;  // a local file still being written
};

struct Registry
{
    std::mutex mutex;
    quint64 nextId = 1;
    std::map<quint64, Entry> entries;
    std::map<QString, quint64> previews; // local paths the previews asked for
};

Registry& registry()
{
    static Registry table;
    return table;
}

quint64 addEntry(Entry entry)
{
    Registry& table = registry();
    std::lock_guard lock(table.mutex);
    const quint64 id = table.nextId++;
    table.entries.emplace(id, std::move(entry));
    return id;
}

void removeEntry(quint64 id)
{
    Registry& table = registry();
    std::lock_guard lock(table.mutex);
    table.entries.erase(id);
}

QString streamAddress(quint64 id, qint64 startMs = -1)
{
    QString address = QStringLiteral("%1://%2").arg(QLatin1String(FlvTransmux::Protocol)).arg(id);
    if (startMs >= 0)
        address += QStringLiteral("/%1").arg(startMs);
    return address;
}

// The local path of `source`; empty for a web address or any other URL.
QString localPath(const QString& source)
{
    const QUrl url(source);
    if (url.isLocalFile())
        return url.toLocalFile();
    if (url.scheme().size() > 1)
        return {};
    return source;
}

// onMetaData's duration in seconds among `items`; 0 when it has none.
double metadataDuration(const QList<MetadataItem>& items)
{
    for (const MetadataItem& item : items) {
        if (item.name == QLatin1String("duration")) {
            bool ok = false;
            const double seconds = item.value.toDouble(&ok);
            return ok && std::isfinite(seconds) && seconds > 0 ? seconds : 0;
        }
    }
    return 0;
}

// Where the stream's timeline starts, in the FLV's milliseconds: the earliest presentation time of
// the first video frame and the first sound, as libavformat's demuxer starts a file's timeline, so
// that positions are the ones the file itself would show.
qint64 firstPresentation(const QString& path)
{
    std::unique_ptr<FlvTagSource> source = openFlvFileTagSource(path);
    qint64 first[2] = {-1, -1};
    for (int tags = 0; source && tags < 256 && (first[0] < 0 || first[1] < 0); ++tags) {
        const std::optional<FlvSourceTag> tag = source->next();
        if (!tag)
            break;
        const std::vector<FlvTrackPacket> packets = flvTrackPackets(tag->type, tag->body);
        if (packets.empty())
            continue;
        const FlvTrackPacket& packet = packets.front();
        if (tag->type == FlvVideoTag && first[0] < 0 && packet.packet == int(FlvVideoInfo::Packet::Frames))
            first[0] = tag->timestamp + std::max<qint64>(packet.compositionTime, 0);
        else if (tag->type == FlvAudioTag && first[1] < 0 &&
                 packet.packet == int(FlvAudioInfo::Packet::Frames))
            first[1] = tag->timestamp;
    }
    if (first[0] < 0 || first[1] < 0)
        return std::max<qint64>({first[0], first[1], 0});
    return std::min(first[0], first[1]);
}

// The entry of a local file that needs the transmux.
Entry fileEntry(const QString& path)
{
    Entry entry;
    entry.path = path;
    entry.originMs = firstPresentation(path);
    entry.duration = metadataDuration(readFlvMetadataFile(path));
    if (entry.duration <= 0)
        entry.duration = double(flvLengthFromTailMs(path)) / 1000.0;
    return entry;
}

// What the first bytes of an FLV say: whether they have gone far enough to tell, and whether it
// needs the transmux, with the video's codec.
struct FirstBytes
{
    bool known = false;
    bool flv = false;
    bool enhanced = false;
    quint32 videoCodec = 0;
    bool video = false;
    qint64 firstMs = -1;
};

FirstBytes readFirstBytes(const QByteArray& head, bool complete)
{
    FirstBytes first;
    FlvPushParser parser;
    parser.append(head);
    if (complete)
        parser.finish();
    bool audioSeen = false;
    for (bool more = true; more;) {
        const FlvReadEvent event = parser.next();
        switch (event.kind) {
        case FlvReadEvent::Kind::NotFlv:
            first.known = true;
            return first;
        case FlvReadEvent::Kind::Tag:
            break;
        case FlvReadEvent::Kind::Damaged:
            more = event.goesOn();
            continue;
        default:
            more = false;
            continue;
        }
        first.flv = true;
        const FlvTagHeader& tag = event.header;
        if (tag.type == FlvVideoTag && event.bodyBytes > 0) {
            const auto info = parseFlvVideoTag(event.body, event.bodyBytes, tag.bodySize);
            if (info && info->packet != FlvVideoInfo::Packet::Command) {
                first.video = true;
                first.videoCodec = info->codec;
                first.enhanced = first.enhanced || info->exHeader || info->codec == FlvCodecHevcLegacy;
                if (first.firstMs < 0)
                    first.firstMs = tag.timestamp;
                first.known = true;
                return first;
            }
        } else if (tag.type == FlvAudioTag && event.bodyBytes > 0) {
            const auto info = parseFlvAudioTag(event.body, event.bodyBytes, tag.bodySize);
            if (info) {
                audioSeen = true;
                first.enhanced = first.enhanced || info->exHeader;
                if (first.firstMs < 0)
                    first.firstMs = tag.timestamp;
                if (!parser.header()->video()) {
                    first.known = true;
                    return first;
                }
            }
        }
    }
    first.flv = bool(parser.header());
    const bool videoExpected = first.flv && parser.header()->video();
    first.known = complete || head.size() >= DecideLimit || (audioSeen && !videoExpected);
    return first;
}

// A tag source over a feed the entry shares; its tags go by the tap as libmpv's thread reads them.
template <typename Feed> class FeedSource final : public FlvTagSource
{
public:
    FeedSource(std::shared_ptr<Feed> feed, std::shared_ptr<TapHolder> tap)
        : m_feed(std::move(feed)), m_tap(std::move(tap))
    {
    }
    std::optional<FlvSourceTag> next() override
    {
        std::optional<FlvSourceTag> tag = m_feed->next();
        if (tag && m_tap)
            m_tap->call(*tag, 1);
        return tag;
    }
    void cancel() override { m_feed->cancel(); }
    QString error() const override { return m_feed->error(); }
    bool ready() const override { return m_feed->ready(); }

private:
    std::shared_ptr<Feed> m_feed;
    std::shared_ptr<TapHolder> m_tap;
};

} // namespace

struct FlvTransmux::Private
{
    FlvTransmux* q = nullptr;
    QString videoCodec;
    quint64 entry = 0; // the registry entry of the current stream; 0 for none
    bool streaming = false;
    bool local = false;
    // Increases with every start and cancel: news of an earlier connection is dropped.
    quint64 generation = 0;

    // A web address being read.
    QString source;
    std::unique_ptr<WebAccess> web;
    std::unique_ptr<WebReply> reply;
    std::unique_ptr<WebReply> tail; // the length's read of a web file's end
    std::shared_ptr<FlvByteFeed> feed;
    bool decided = false;
    // What the address sent before it was decided how it plays.
    QByteArray undecided;
    std::shared_ptr<TapHolder> tap = std::make_shared<TapHolder>();
    // A live stream: its tags over every connection, and when bytes last came.
    std::shared_ptr<FlvLiveFeed> live;
    bool liveConnected = false;
    QElapsedTimer clock;
    qint64 lastDataMs = 0;
    // What a seek in an address whose server takes ranges restarts from: the keyframes seen so
    // far, the decoder configurations of its first bytes, and the stream's figures.
    std::shared_ptr<FlvKeyframeIndex> index;
    std::vector<FlvSourceTag> configurations;
    bool rangesAccepted = false;
    Entry webStream;
    // Where the current request started, what it brought, the file's size (-1: not known), and
    // the resumptions of a transfer that ended early.
    qint64 requestFrom = 0;
    qint64 replyBytes = 0;
    qint64 totalSize = -1;
    int resumeTries = 0;
    bool resumePending = false;

    // A local file still being written: its length as it grows, looked at every FlvFollowLengthMs.
    bool following = false;
    std::unique_ptr<FlvGrowingLength> length;
    QTimer* lengthTimer = nullptr;
    qint64 followOriginMs = 0;
    double lengthSeconds = 0;

    void startLocal(const QString& source, const QString& path, bool follow);
    void watchGrowth(const QString& source, const QString& path);
    void startFollowing(const QString& path);
    void lookAtLength();

    void drop()
    {
        ++generation;
        if (feed) {
            // From here libmpv's thread no longer calls back into this object.
            feed->setOnRoom({});
            feed->cancel();
        }
        if (live) {
            live->setOnRoom({});
            live->cancel();
        }
        reply.reset();
        tail.reset();
        feed.reset();
        live.reset();
        liveConnected = false;
        undecided.clear();
        if (entry)
            removeEntry(entry);
        entry = 0;
        streaming = false;
        decided = false;
        following = false;
        length.reset();
        if (lengthTimer)
            lengthTimer->stop();
        lengthSeconds = 0;
    }

    void startWeb(const QString& address);
    void request(qint64 from);
    QString restartWeb(qint64 keyframeMs, qint64 offset);
    void pump();
    // What a feed calls when libmpv's thread made room in it: `pump` on this thread, unless a
    // start, a cancel or a reconnection came meanwhile.
    std::function<void()> roomCall(void (Private::*pump)());
    bool resumeEarlyEnd();
    void decide(bool complete);
    void readTailLength(Entry stream, qint64 size, qint64 firstMs);
    void admit(Entry stream);
    void finished();
    void startLive(const FirstBytes& first, double duration);
    void liveRequest();
    void pumpLive();
    void liveFinished();
};

void FlvTransmux::Private::startWeb(const QString& address)
{
    source = address;
    rangesAccepted = false;
    totalSize = -1;
    resumeTries = 0;
    resumePending = false;
    configurations.clear();
    if (!web)
        web = createWebAccess();
    if (!web) {
        // libmpv reads the address itself, and says what it can.
        emit q->ready(address);
        return;
    }
    index = std::make_shared<FlvKeyframeIndex>();
    feed = std::make_shared<FlvByteFeed>(FeedLimit);
    request(0);
    reply->onHeader = [this] {
        rangesAccepted = reply->status() == 200 && reply->rawHeader("Accept-Ranges").trimmed() == "bytes";
        if (reply->status() == 200)
            totalSize = reply->contentLength();
        if (reply->status() >= 400 && !decided) {
            // The error is the metadata read's to explain; libmpv gets the address and fails.
            decided = true;
            const QString address = source;
            reply.reset();
            feed.reset();
            emit q->ready(address);
        }
    };
}

// Fetches the address from byte `from` on into `feed`.
void FlvTransmux::Private::request(qint64 from)
{
    WebRequest request;
    request.url = QUrl(source);
    if (from > 0)
        request.range = "bytes=" + QByteArray::number(from) + '-';
    request.readBufferSize = ReadChunk * 4;
    requestFrom = from;
    replyBytes = 0;
    // A server that sends nothing this long has failed: the stream then ends, as libmpv's own
    // network timeout would end it.
    request.transferTimeoutMs = 15000;
    reply = web->get(request);
    feed->setIndex(index);
    feed->setOnRoom(roomCall(&Private::pump));
    reply->onReadyRead = [this] { pump(); };
    reply->onFinished = [this] { finished(); };
}

// A new connection from the keyframe tag at `offset` (a ranged request), its decoder
// configurations first: the address of its stream.
QString FlvTransmux::Private::restartWeb(qint64 keyframeMs, qint64 offset)
{
    ++generation;
    if (feed) {
        feed->setOnRoom({});
        feed->cancel();
    }
    reply.reset();
    resumeTries = 0;
    resumePending = false;
    if (entry)
        removeEntry(entry);
    std::vector<FlvSourceTag> first = configurations;
    for (FlvSourceTag& tag : first)
        tag.timestamp = keyframeMs;
    feed = std::make_shared<FlvByteFeed>(FeedLimit, offset, std::move(first));
    request(offset);
    Entry stream = webStream;
    stream.feed = feed;
    stream.restart = true;
    entry = addEntry(stream);
    return streamAddress(entry);
}

std::function<void()> FlvTransmux::Private::roomCall(void (Private::*pump)())
{
    QPointer<FlvTransmux> alive(q);
    const quint64 forGeneration = generation;
    return [alive, forGeneration, pump] {
        QMetaObject::invokeMethod(
            alive.data(),
            [alive, forGeneration, pump] {
                if (alive && alive->d->generation == forGeneration)
                    (alive->d.get()->*pump)();
            },
            Qt::QueuedConnection);
    };
}

void FlvTransmux::Private::pump()
{
    if (!reply || !feed || resumePending)
        return;
    while (feed->room() && reply->bytesAvailable() > 0) {
        const QByteArray bytes = reply->read(ReadChunk);
        replyBytes += bytes.size();
        if (!decided)
            undecided += bytes;
        feed->push(bytes);
    }
    // The end is handed on once libmpv has taken what the transfer still held.
    const bool complete = reply->isFinished() && reply->bytesAvailable() == 0;
    if (complete && resumeEarlyEnd())
        return;
    if (complete)
        feed->finish(reply->error() == WebError::None ? QString() : reply->errorString());
    if (!decided)
        decide(complete);
}

void FlvTransmux::Private::finished()
{
    pump();
}

// A file (not a live stream) whose transfer ended before its end, from a server that takes
// ranges: the rest is asked for from where it stopped, and its bytes go on in the same feed. True
// when that is under way.
bool FlvTransmux::Private::resumeEarlyEnd()
{
    const qint64 reached = requestFrom + replyBytes;
    if (!decided || !streaming || live || !rangesAccepted || totalSize <= 0 || reached >= totalSize)
        return false;
    // An answer that is not the part asked for cannot be joined on.
    if (requestFrom > 0 && reply->status() != 206)
        return false;
    if (resumeTries >= ResumeTries) {
        feed->finish(QStringLiteral("The transfer ended early %1 times; the file stops at %2 of %3 bytes.")
                         .arg(ResumeTries + 1)
                         .arg(reached)
                         .arg(totalSize));
        return true;
    }
    ++resumeTries;
    resumePending = true;
    // Off the reply's own callback, and a pause apart that grows: a server that keeps dropping
    // the transfer is not asked again at once.
    QTimer::singleShot(ResumePauseMs * resumeTries, q, [this, forGeneration = generation, reached] {
        if (generation != forGeneration || !feed)
            return;
        resumePending = false;
        request(reached);
    });
    return true;
}

void FlvTransmux::Private::decide(bool complete)
{
    const QByteArray head = undecided.left(DecideLimit);
    const FirstBytes first = readFirstBytes(head, complete);
    if (!first.known)
        return;
    decided = true;
    if (first.video)
        videoCodec = flvVideoCodecName(first.videoCodec);
    if (first.flv && !first.enhanced && first.firstMs >= 0) {
        // A live stream whatever its codecs: no length of any kind (no size, no ranges, no duration
        // above 0). A file that says duration 0 but has a size is a file (a pipe-written recording
        // on a web server), and one cut short is resumed or ends, never taken up again as live.
        FlvMetadataReader metadata;
        metadata.feed(head);
        const double duration = metadataDuration(metadata.items());
        const bool endless = reply->contentLength() < 0 && !rangesAccepted && duration <= 0;
        const RemuxModule* module = remuxModule();
        if (endless && module &&
            (!first.video || module->videoDecodable(first.videoCodec))) {
            startLive(first, duration);
            return;
        }
    }
    undecided.clear();
    if (!first.flv || !first.enhanced) {
        // libavformat reads it: libmpv fetches the address itself.
        const QString address = source;
        reply.reset();
        feed.reset();
        emit q->ready(address);
        return;
    }
    const RemuxModule* module = remuxModule();
    if (!module) {
        reply.reset();
        feed.reset();
        emit q->failed(remuxModuleUnavailableReason());
        return;
    }
    if (first.video && !module->videoDecodable(first.videoCodec)) {
        reply.reset();
        feed.reset();
        emit q->undecodable(videoCodec);
        return;
    }
    Entry stream;
    stream.feed = feed;
    stream.originMs = std::max<qint64>(first.firstMs, 0);
    FlvMetadataReader metadata;
    metadata.feed(head);
    stream.duration = metadataDuration(metadata.items());
    // A whole file that the server sizes and takes ranges of, but whose metadata gives no length
    // (recorders write 0, or none): its last tag tells, as a local file's does. The stream opens
    // once that is known; the connection meanwhile fills the feed.
    const qint64 size = reply->contentLength();
    if (stream.duration <= 0 && size > 0 && rangesAccepted) {
        readTailLength(stream, size, stream.originMs);
        return;
    }
    admit(stream);
}

// Reads the last bytes of the web file of `size` bytes for the length of `stream`, from `firstMs`,
// the first media tag's timestamp, to its last tag's; then admits the stream, live when the tail
// gives none.
void FlvTransmux::Private::readTailLength(Entry stream, qint64 size, qint64 firstMs)
{
    WebRequest request;
    request.url = QUrl(source);
    request.range = "bytes=" + QByteArray::number(std::max<qint64>(0, size - TailRange)) + '-' +
                    QByteArray::number(size - 1);
    request.transferTimeoutMs = 15000;
    tail = web->get(request);
    tail->onFinished = [this, stream, size, firstMs]() mutable {
        const std::unique_ptr<WebReply> done = std::move(tail);
        if (!done)
            return;
        if (done->status() == 206 && done->error() == WebError::None)
            stream.duration = double(flvLengthFromTailBytes(done->readAll(), size, firstMs)) / 1000.0;
        admit(stream);
    };
}

// Registers `stream`, live or a file by its length and size, with the decoder configurations of
// the first bytes for restarts, and hands its address on.
void FlvTransmux::Private::admit(Entry stream)
{
    const QByteArray head = feed->head();
    // Without any length the server sends it as it comes: a live stream.
    stream.live = stream.duration <= 0 && reply->contentLength() < 0 && !rangesAccepted;
    if (stream.live)
        stream.duration = 0;
    stream.tap = tap;
    webStream = stream;
    webStream.feed.reset();
    // The decoder configurations among the first bytes, for restarts.
    FlvByteFeed scan(head.size() + 1);
    scan.push(head);
    scan.finish();
    while (std::optional<FlvSourceTag> tag = scan.next()) {
        const std::vector<FlvTrackPacket> packets = flvTrackPackets(tag->type, tag->body);
        const int sequenceStart = tag->type == FlvVideoTag ? int(FlvVideoInfo::Packet::SequenceStart)
                                                           : int(FlvAudioInfo::Packet::SequenceStart);
        if (!packets.empty() && packets.front().packet == sequenceStart)
            configurations.push_back(std::move(*tag));
    }
    entry = addEntry(stream);
    streaming = true;
    emit q->ready(streamAddress(entry));
}

// The live stream's feed takes over from the first connection, with what it sent so far.
void FlvTransmux::Private::startLive(const FirstBytes& first, double duration)
{
    Q_UNUSED(duration);
    if (feed)
        feed->setOnRoom({});
    feed.reset();
    live = std::make_shared<FlvLiveFeed>(FeedLimit);
    live->setTap([holder = tap](const FlvSourceTag& tag, int connection) { holder->call(tag, connection); });
    clock.start();
    lastDataMs = 0;
    live->beginConnection();
    live->push(undecided, clock.elapsed());
    undecided.clear();
    liveConnected = true;
    live->setOnRoom(roomCall(&Private::pumpLive));
    reply->onReadyRead = [this] { pumpLive(); };
    reply->onFinished = [this] { pumpLive(); };
    Entry stream;
    stream.liveFeed = live;
    stream.originMs = std::max<qint64>(first.firstMs, 0);
    stream.live = true;
    webStream = stream;
    webStream.liveFeed.reset();
    entry = addEntry(stream);
    streaming = true;
    emit q->ready(streamAddress(entry));
    // What came with the bytes that decided.
    pumpLive();
}

void FlvTransmux::Private::liveRequest()
{
    WebRequest request;
    request.url = QUrl(source);
    request.readBufferSize = ReadChunk * 4;
    // Stalls are the live stream's watchdog's to judge; this only ends a link that is gone.
    request.transferTimeoutMs = 15000;
    reply = web->get(request);
    live->beginConnection();
    liveConnected = true;
    reply->onReadyRead = [this] { pumpLive(); };
    reply->onFinished = [this] { pumpLive(); };
}

void FlvTransmux::Private::pumpLive()
{
    if (!reply || !live)
        return;
    // A server that answers with an error has sent no stream: its body is not read as one.
    const bool refused = reply->status() >= 400;
    while (live->room() && reply->bytesAvailable() > 0) {
        const QByteArray bytes = reply->read(ReadChunk);
        const qint64 now = clock.elapsed();
        // Only whole tags are the stream's data: the silence the watchdog judges is between them.
        if (!refused && live->push(bytes, now) > 0)
            lastDataMs = now;
    }
    // The connection's end counts once the stream has taken what it still held.
    if (reply->isFinished() && reply->bytesAvailable() == 0)
        liveFinished();
}

void FlvTransmux::Private::liveFinished()
{
    if (!reply || !live || !reply->isFinished() || reply->bytesAvailable() > 0)
        return;
    // Dropped later, off the reply's own callback.
    QMetaObject::invokeMethod(
        q,
        [this, forGeneration = generation] {
            if (generation != forGeneration || !live || !liveConnected)
                return;
            reply.reset();
            liveConnected = false;
            emit q->liveConnectionEnded();
        },
        Qt::QueuedConnection);
}

FlvTransmux::FlvTransmux(QObject* parent) : QObject(parent), d(std::make_unique<Private>())
{
    d->q = this;
}

FlvTransmux::~FlvTransmux()
{
    d->drop();
}

bool FlvTransmux::needsTransmux(const QString& source)
{
    const QString path = localPath(source);
    return !path.isEmpty() && probeFlvStreams(path, ProbeLimit).enhanced;
}

QString FlvTransmux::videoCodec() const
{
    return d->videoCodec;
}

bool FlvTransmux::streaming() const
{
    return d->streaming;
}

QString FlvTransmux::fileOptions() const
{
    // Matroska by name: libmpv need not probe the stream for its format.
    if (!d->streaming)
        return {};
    if (d->live) {
        // Close to the edge, as libmpv's low-latency profile plays: a decoder that holds back no
        // pictures (frame threads each delay the output by a picture), no sound buffered beyond
        // the output's own, no pause to refill after running dry (playback goes on as the data
        // comes: a pause of the link costs its own length, not a refill besides), and everything
        // that arrives in the demuxer's cache, where a seek to the edge finds it.
        return QStringLiteral("rebase-start-time=no,demuxer=mkv,vd-lavc-threads=%1,audio-buffer=0,"
                              "cache-pause=no,cache=yes,demuxer-seekable-cache=yes")
            .arg(LiveDecoderThreads);
    }
    return QStringLiteral("rebase-start-time=no,demuxer=mkv");
}

QString FlvTransmux::playableFrom(double seconds)
{
    if (!d->streaming || !std::isfinite(seconds))
        return {};
    const qint64 ms = qint64(std::max(0.0, seconds) * 1000.0);
    if (d->local)
        return streamAddress(d->entry, ms);
    // On the web: from a keyframe the stream has shown, when the server takes ranges; a seek
    // further than the stream has come is left to libmpv, which reads on to it.
    if (!d->rangesAccepted || d->webStream.live || !d->index || !d->web)
        return {};
    const auto keyframe = d->index->atOrBefore(ms + d->webStream.originMs);
    if (!keyframe)
        return {};
    return d->restartWeb(keyframe->first, keyframe->second);
}

void FlvTransmux::cancel()
{
    d->drop();
}

void FlvTransmux::setTagTap(FlvTagTap tap)
{
    std::lock_guard lock(d->tap->mutex);
    d->tap->tap = std::move(tap);
}

bool FlvTransmux::live() const
{
    return bool(d->live);
}

qint64 FlvTransmux::liveEdgeMs() const
{
    return d->live ? d->live->edgeMs() : -1;
}

double FlvTransmux::liveEdgeSeconds() const
{
    const qint64 edge = liveEdgeMs();
    if (edge < 0)
        return -1;
    return double(edge - d->webStream.originMs) / 1000.0;
}

double FlvTransmux::liveConnectionStart() const
{
    const qint64 start = d->live ? d->live->connectionStartMs() : -1;
    return start < 0 ? 0 : double(start - d->webStream.originMs) / 1000.0;
}

qint64 FlvTransmux::liveJitterMs() const
{
    return d->live ? d->live->jitterMs() : 0;
}

int FlvTransmux::liveConnection() const
{
    return d->live ? d->live->connection() : 0;
}

bool FlvTransmux::liveConnected() const
{
    return d->live && d->liveConnected;
}

qint64 FlvTransmux::liveSilenceMs() const
{
    return d->live ? d->clock.elapsed() - d->lastDataMs : -1;
}

void FlvTransmux::reconnectLive()
{
    if (!d->live || !d->web)
        return;
    ++d->generation;
    d->reply.reset();
    d->liveConnected = false;
    d->live->setOnRoom(d->roomCall(&Private::pumpLive));
    d->liveRequest();
}

void FlvTransmux::endLive()
{
    if (!d->live)
        return;
    d->reply.reset();
    d->liveConnected = false;
    d->live->finish();
}

void FlvTransmux::start(const QString& source)
{
    d->drop();
    d->videoCodec.clear();
    d->local = false;
    if (isWebSource(source)) {
        d->startWeb(source);
        return;
    }
    const QString path = localPath(source);
    if (!path.isEmpty() && flvMayBeBeingWritten(path)) {
        d->watchGrowth(source, path);
        return;
    }
    d->startLocal(source, path, false);
}

// A file changed a moment ago: watched for a while, then followed if it grew meanwhile.
void FlvTransmux::Private::watchGrowth(const QString& source, const QString& path)
{
    const FlvFileStamp before = FlvFileStamp::of(path);
    const quint64 forGeneration = generation;
    QTimer::singleShot(FlvFollowWatchMs, q, [this, source, path, before, forGeneration] {
        if (generation != forGeneration)
            return;
        const FlvFileStamp after = FlvFileStamp::of(path);
        const bool grows = after.exists() && after.inode == before.inode && after.size > before.size;
        startLocal(source, path, grows);
    });
}

void FlvTransmux::Private::startLocal(const QString& source, const QString& path, bool follow)
{
    const FlvStreams streams = path.isEmpty() ? FlvStreams() : probeFlvStreams(path, ProbeLimit);
    if (streams.video.present)
        videoCodec = flvVideoCodecName(streams.video.codec);
    const RemuxModule* module = streams.enhanced || follow ? remuxModule() : nullptr;
    // A file being written plays through the transmux, which waits at its end for more; without
    // the remuxer, or in a picture codec whose size only its frames tell (Sorenson, VP6, the
    // screen codecs), it plays as far as it was written.
    const bool sizedVideo = streams.enhanced || !streams.video.present ||
                            streams.video.codec == FlvCodecAvc || streams.video.codec == FlvCodecHevcLegacy;
    if (follow && !streams.enhanced &&
        (!sizedVideo || !module || (streams.video.present && !module->videoDecodable(streams.video.codec))))
        follow = false;
    if (!streams.enhanced && !follow) {
        emit q->ready(source);
        return;
    }
    if (!module) {
        emit q->failed(
            QStringLiteral("The remuxer cannot be loaded: %1").arg(remuxModuleUnavailableReason()));
        return;
    }
    if (streams.video.present && !module->videoDecodable(streams.video.codec)) {
        emit q->undecodable(videoCodec);
        return;
    }
    Entry stream = fileEntry(path);
    streaming = true;
    local = true;
    if (follow) {
        stream.follow = true;
        stream.duration = 0;
        stream.live = true;
        followOriginMs = stream.originMs;
        startFollowing(path);
    }
    entry = addEntry(stream);
    emit q->ready(streamAddress(entry));
}

void FlvTransmux::Private::startFollowing(const QString& path)
{
    following = true;
    length = std::make_unique<FlvGrowingLength>(path);
    if (!lengthTimer) {
        lengthTimer = new QTimer(q);
        lengthTimer->setInterval(FlvFollowLengthMs);
        QObject::connect(lengthTimer, &QTimer::timeout, q, [this] { lookAtLength(); });
    }
    lengthTimer->start();
    lookAtLength();
}

void FlvTransmux::Private::lookAtLength()
{
    if (!length)
        return;
    const qint64 lastMs = length->update();
    if (lastMs < 0)
        return;
    const double seconds = double(std::max<qint64>(0, lastMs - followOriginMs)) / 1000.0;
    if (seconds <= lengthSeconds)
        return;
    lengthSeconds = seconds;
    emit q->lengthGrew(seconds);
}

bool FlvTransmux::following() const
{
    return d->following;
}

double FlvTransmux::followedLength() const
{
    return d->lengthSeconds;
}

QString FlvTransmux::playableNow(const QString& source, double seconds)
{
    const QString path = localPath(source);
    if (path.isEmpty() || !needsTransmux(path))
        return source;
    const QString key = QFileInfo(path).absoluteFilePath();
    Registry& table = registry();
    quint64 id = 0;
    {
        std::lock_guard lock(table.mutex);
        const auto found = table.previews.find(key);
        if (found != table.previews.end())
            id = found->second;
    }
    if (!id) {
        id = addEntry(fileEntry(path));
        std::lock_guard lock(table.mutex);
        table.previews[key] = id;
    }
    return streamAddress(id, qint64(std::max(0.0, seconds) * 1000.0));
}

std::unique_ptr<FlvByteStream> FlvTransmux::openStream(const QByteArray& address)
{
    // PROTOCOL://ID or PROTOCOL://ID/START_MS
    const QByteArray prefix = QByteArray(Protocol) + "://";
    if (!address.startsWith(prefix))
        return nullptr;
    const QList<QByteArray> parts = address.mid(prefix.size()).split('/');
    bool ok = false;
    const quint64 id = parts.value(0).toULongLong(&ok);
    if (!ok)
        return nullptr;
    const qint64 startMs = parts.size() > 1 ? parts.at(1).toLongLong() : 0;
    Entry entry;
    {
        Registry& table = registry();
        std::lock_guard lock(table.mutex);
        const auto found = table.entries.find(id);
        if (found == table.entries.end())
            return nullptr;
        entry = found->second;
        // One connection's bytes make one stream.
        found->second.feed.reset();
        found->second.liveFeed.reset();
    }
    const RemuxModule* module = remuxModule();
    if (!module)
        return nullptr;
    FlvStreamMuxOptions options;
    options.originMs = entry.originMs;
    options.durationSeconds = entry.duration;
    options.live = entry.live;
    options.growing = entry.follow;
    std::unique_ptr<FlvTagSource> source;
    if (!entry.path.isEmpty()) {
        qint64 offset = 0;
        if (startMs > 0)
            offset = flvKeyframeAtOrBefore(entry.path, startMs + entry.originMs).value_or(0);
        if (entry.follow)
            source = openGrowingFlvFileTagSource(entry.path, offset);
        else
            source = openFlvFileTagSource(entry.path, offset);
        options.cueAtStart = true;
    } else if (entry.liveFeed) {
        source = std::make_unique<FeedSource<FlvLiveFeed>>(entry.liveFeed, nullptr);
    } else if (entry.feed) {
        source = std::make_unique<FeedSource<FlvByteFeed>>(entry.feed, entry.tap);
        options.cueAtStart = entry.restart;
    }
    if (!source)
        return nullptr;
    return module->openStreamMux(std::move(source), options);
}

} // namespace tavimo
