#include "FlvMovie.h"

#include "FlvMetadata.h"
#include "MpvPlayer.h"

#include <cmath>
#include <mpv/client.h>
#include <mutex>
#include <optional>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>
#include <QVariantMap>

namespace tavimo {

namespace {

// How much of an HTTP body is searched for the metadata before giving up.
constexpr qint64 kMetadataFetchLimit = 16 * 1024 * 1024;

const QString kCodeCommand = QStringLiteral("netstream.onstatus.code");
const QString kLevelCommand = QStringLiteral("netstream.onstatus.level");
const QString kMetadataPrefix = QStringLiteral("netstream.onmetamata.");

// --- Requests -----------------------------------------------------------------------------------

struct Invocation
{
    QString name;
    std::optional<QString> argument;
};

// A cursor over a request's text; every parse step fails softly.
class RequestParser final
{
public:
    explicit RequestParser(const QString& text) : m_text(text) {}

    std::optional<Invocation> parse()
    {
        Invocation invocation;
        skipSpace();
        if (!take(u"<invoke"))
            return {};
        bool named = false;
        for (;;) {
            const qsizetype before = m_pos;
            skipSpace();
            if (take(u">"))
                break;
            if (m_pos == before)
                return {}; // attributes need blanks between them
            const QString attribute = takeName();
            skipSpace();
            if (attribute.isEmpty() || !take(u"="))
                return {};
            skipSpace();
            const std::optional<QString> value = takeQuoted();
            if (!value)
                return {};
            if (attribute == QLatin1String("name")) {
                invocation.name = decodeReferences(*value);
                named = true;
            }
        }
        if (!named)
            return {};
        skipSpace();
        if (take(u"<arguments>")) {
            skipSpace();
            if (!take(u"</arguments>")) {
                invocation.argument = takeValue();
                if (!invocation.argument)
                    return {};
                // Further arguments are read over and dropped.
                for (;;) {
                    skipSpace();
                    if (take(u"</arguments>"))
                        break;
                    if (!takeValue())
                        return {};
                }
            }
        } else if (take(u"<arguments/>")) {
        }
        skipSpace();
        if (!take(u"</invoke>"))
            return {};
        skipSpace();
        if (m_pos != m_text.size())
            return {};
        return invocation;
    }

private:
    // <string>TEXT</string>, <number>TEXT</number>, <string/>, <true/>, <false/>, <null/>,
    // <undefined/>, as text.
    std::optional<QString> takeValue()
    {
        for (const QStringView empty :
             std::initializer_list<QStringView>{u"<string/>", u"<null/>", u"<undefined/>"}) {
            if (take(empty))
                return QString();
        }
        if (take(u"<true/>"))
            return QStringLiteral("true");
        if (take(u"<false/>"))
            return QStringLiteral("false");
        for (const auto& [open, close] :
             {std::pair{u"<string>", u"</string>"}, std::pair{u"<number>", u"</number>"}}) {
            if (!take(open))
                continue;
            const qsizetype end = m_text.indexOf(QStringView(close), m_pos);
            if (end < 0)
                return {};
            const QString raw = m_text.mid(m_pos, end - m_pos);
            m_pos = end + QStringView(close).size();
            return decodeReferences(raw);
        }
        return {};
    }

    static QString decodeReferences(const QString& raw)
    {
        if (!raw.contains(QLatin1Char('&')))
            return raw;
        QString text;
        text.reserve(raw.size());
        qsizetype i = 0;
        while (i < raw.size()) {
            const QChar c = raw[i];
            const qsizetype semicolon = c == QLatin1Char('&') ? raw.indexOf(QLatin1Char(';'), i + 1) : -1;
            if (semicolon < 0 || semicolon - i > 12) {
                text.append(c);
                ++i;
                continue;
            }
            const QStringView entity = QStringView(raw).mid(i + 1, semicolon - i - 1);
            std::optional<char32_t> decoded;
            if (entity == u"amp")
                decoded = U'&';
            else if (entity == u"lt")
                decoded = U'<';
            else if (entity == u"gt")
                decoded = U'>';
            else if (entity == u"quot")
                decoded = U'"';
            else if (entity == u"apos")
                decoded = U'\'';
            else if (entity.startsWith(u'#') && entity.size() > 1) {
                bool ok = false;
                const bool hex = entity[1] == u'x' || entity[1] == u'X';
                const uint code = entity.mid(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
                if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF))
                    decoded = char32_t(code);
            }
            if (!decoded) {
                text.append(c); // not a reference: kept as written
                ++i;
                continue;
            }
            const char32_t code = *decoded;
            text.append(QString::fromUcs4(&code, 1));
            i = semicolon + 1;
        }
        return text;
    }

    void skipSpace()
    {
        while (m_pos < m_text.size() && m_text[m_pos].isSpace())
            ++m_pos;
    }

    bool take(QStringView token)
    {
        if (QStringView(m_text).mid(m_pos).startsWith(token)) {
            m_pos += token.size();
            return true;
        }
        return false;
    }

    QString takeName()
    {
        const qsizetype start = m_pos;
        while (m_pos < m_text.size() && (m_text[m_pos].isLetterOrNumber() || m_text[m_pos] == u'_' ||
                                         m_text[m_pos] == u'-' || m_text[m_pos] == u':'))
            ++m_pos;
        return m_text.mid(start, m_pos - start);
    }

    std::optional<QString> takeQuoted()
    {
        if (m_pos >= m_text.size() || (m_text[m_pos] != u'"' && m_text[m_pos] != u'\''))
            return {};
        const QChar quote = m_text[m_pos];
        const qsizetype end = m_text.indexOf(quote, m_pos + 1);
        if (end < 0)
            return {};
        const QString value = m_text.mid(m_pos + 1, end - m_pos - 1);
        m_pos = end + 1;
        return value;
    }

    const QString& m_text;
    qsizetype m_pos = 0;
};

QString reply(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('&'), QLatin1String("&amp;"))
        .replace(QLatin1Char('<'), QLatin1String("&lt;"))
        .replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return QLatin1String("<string>") + escaped + QLatin1String("</string>");
}

// The number value of an argument; nullopt when it is not a number.
std::optional<double> numberValue(const std::optional<QString>& argument)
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

bool isWebAddress(const QString& source)
{
    return source.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           source.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// Lets a background reader hand its result to a movie that may be gone by then.
struct MetadataMailbox
{
    std::mutex mutex;
    QObject* receiver = nullptr;
};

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
    std::shared_ptr<MetadataMailbox> mailbox = std::make_shared<MetadataMailbox>();

    // Changes with every load, play and close: late news of an earlier stream is dropped.
    quint64 generation = 0;
    Stream stream = Stream::Closed;
    QString source;
    bool restarted = false; // playback ran at least once since the stream opened
    bool stopSent = false;  // Play.Stop sent for the end now reached
    bool bufferEmpty = false;
    bool seekPending = false;
    std::optional<double> seekOnOpen;

    double bufferTime = 0;
    bool smoothing = true;
    int deblocking = 0;

    // Metadata of the current stream: read, then sent once Play.Start is out.
    std::optional<QList<MetadataItem>> metadata;
    bool metadataSent = false;
    QNetworkAccessManager* network = nullptr;
    QPointer<QNetworkReply> fetch;
    FlvMetadataReader fetchReader;
    qint64 fetched = 0;

    // Observed stream figures.
    double cacheDuration = 0;
    double cacheEnd = 0;
    bool eofCached = false;
    qint64 fileSize = 0;
    double fps = 0;

    void resetStream();
    void applyBufferTime();
    void startMetadata(const QString& source);
    void cancelFetch();
    void onFetchData();
    void metadataArrived(quint64 forGeneration, const QList<MetadataItem>& items);
    void sendMetadata();

    // Sends one status event (code and level); false when the handlers moved on to another stream
    // or destroyed the movie, so the caller must stop.
    bool status(const QString& code, const QString& level = QStringLiteral("status"));

    void onFileLoaded();
    void onPlaybackRestart();
    void onEndFile(int reason, int error);
    void onProperty(const QByteArray& name, const QVariant& value);

    QString call(const Invocation& invocation);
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
    cancelFetch();
    cacheDuration = 0;
    cacheEnd = 0;
    eofCached = false;
    fileSize = 0;
    fps = 0;
}

void FlvMovie::Private::applyBufferTime()
{
    // Read at least the buffer time ahead, and after running dry wait for that much again.
    player->setProperty("demuxer-readahead-secs", std::max(1.0, bufferTime));
    player->setProperty("cache-pause-wait", bufferTime > 0 ? bufferTime : 1.0);
}

bool FlvMovie::Private::status(const QString& code, const QString& level)
{
    const quint64 before = generation;
    QPointer<FlvMovie> alive(q);
    emit q->fsCommand(kCodeCommand, code);
    if (!alive || generation != before)
        return false;
    emit q->fsCommand(kLevelCommand, level);
    return alive && generation == before;
}

void FlvMovie::Private::startMetadata(const QString& from)
{
    const quint64 forGeneration = generation;
    if (isWebAddress(from)) {
        if (!network)
            network = new QNetworkAccessManager(q);
        fetchReader = FlvMetadataReader();
        fetched = 0;
        QNetworkRequest request{QUrl(from)};
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        fetch = network->get(request);
        QObject::connect(fetch, &QNetworkReply::readyRead, q, [this] { onFetchData(); });
        QObject::connect(fetch, &QNetworkReply::finished, q, [this, reply = fetch.data()] {
            if (reply == fetch.data())
                cancelFetch();
            reply->deleteLater();
        });
        return;
    }
    const QUrl url(from);
    const QString path = url.isLocalFile() ? url.toLocalFile() : from;
    std::shared_ptr<MetadataMailbox> box = mailbox;
    Private* self = this;
    QThreadPool::globalInstance()->start([box, self, path, forGeneration] {
        const QList<MetadataItem> items = readFlvMetadataFile(path);
        const std::lock_guard lock(box->mutex);
        if (box->receiver) {
            QMetaObject::invokeMethod(
                box->receiver, [self, items, forGeneration] { self->metadataArrived(forGeneration, items); },
                Qt::QueuedConnection);
        }
    });
}

void FlvMovie::Private::cancelFetch()
{
    if (QNetworkReply* reply = fetch.data()) {
        fetch.clear();
        reply->disconnect(q);
        reply->abort();
        reply->deleteLater();
    }
}

void FlvMovie::Private::onFetchData()
{
    QNetworkReply* reply = fetch.data();
    if (!reply)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400) {
        cancelFetch();
        return;
    }
    const QByteArray bytes = reply->readAll();
    fetched += bytes.size();
    const FlvMetadataReader::State state = fetchReader.feed(bytes);
    if (state == FlvMetadataReader::State::NeedMoreData && fetched < kMetadataFetchLimit)
        return;
    const QList<MetadataItem> items =
        state == FlvMetadataReader::State::Found ? fetchReader.items() : QList<MetadataItem>();
    cancelFetch();
    metadataArrived(generation, items);
}

void FlvMovie::Private::metadataArrived(quint64 forGeneration, const QList<MetadataItem>& items)
{
    if (forGeneration != generation || metadata)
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
        emit q->fsCommand(kMetadataPrefix + item.name, item.value);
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
    if (!status(QStringLiteral("NetStream.Play.Start")))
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
        if (!status(QStringLiteral("NetStream.Seek.Notify")))
            return;
    }
    bufferEmpty = false;
    status(QStringLiteral("NetStream.Buffer.Full"));
}

void FlvMovie::Private::onEndFile(int reason, int error)
{
    Q_UNUSED(error);
    if (stream == Stream::Closed)
        return;
    if (reason != MPV_END_FILE_REASON_ERROR && reason != MPV_END_FILE_REASON_EOF)
        return; // stopped or replaced on request
    const bool played = restarted;
    const bool stopAlreadySent = stopSent;
    stream = Stream::Closed;
    cancelFetch();
    if (reason == MPV_END_FILE_REASON_ERROR && !played) {
        status(QStringLiteral("NetStream.Play.StreamNotFound"), QStringLiteral("error"));
        return;
    }
    if (!stopAlreadySent) {
        stopSent = true;
        status(QStringLiteral("NetStream.Play.Stop"));
    }
}

void FlvMovie::Private::onProperty(const QByteArray& name, const QVariant& value)
{
    if (name == "demuxer-cache-state") {
        const QVariantMap state = value.toMap();
        cacheDuration = state.value(QStringLiteral("cache-duration")).toDouble();
        cacheEnd = state.value(QStringLiteral("cache-end")).toDouble();
        eofCached = state.value(QStringLiteral("eof-cached")).toBool();
        return;
    }
    if (name == "file-size") {
        fileSize = value.toLongLong();
        return;
    }
    if (name == "estimated-vf-fps") {
        fps = value.toDouble();
        return;
    }
    if (stream != Stream::Open)
        return;
    if (name == "paused-for-cache") {
        const bool dry = value.toBool();
        if (dry && !bufferEmpty && !seekPending && !player->seeking()) {
            bufferEmpty = true;
            status(QStringLiteral("NetStream.Buffer.Empty"));
        } else if (!dry && bufferEmpty) {
            bufferEmpty = false;
            status(QStringLiteral("NetStream.Buffer.Full"));
        }
    } else if (name == "eof-reached") {
        if (!value.toBool()) {
            stopSent = false;
        } else if (!stopSent) {
            stopSent = true;
            status(QStringLiteral("NetStream.Play.Stop"));
        }
    }
}

void FlvMovie::Private::play(const QString& from)
{
    resetStream();
    stream = Stream::Opening;
    source = from;
    player->loadFile(from);
    startMetadata(from);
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
                    status(QStringLiteral("NetStream.Seek.InvalidTime"), QStringLiteral("error"));
            },
            Qt::QueuedConnection);
        return;
    }
    seekPending = true;
    player->seek(seconds);
}

qint64 FlvMovie::Private::bytesLoaded() const
{
    if (stream != Stream::Open || fileSize <= 0)
        return 0;
    if (!isWebAddress(source) || eofCached)
        return fileSize;
    const double duration = player->duration();
    if (duration <= 0)
        return 0;
    return qBound<qint64>(0, qint64(double(fileSize) * std::min(1.0, cacheEnd / duration)), fileSize);
}

QString FlvMovie::Private::call(const Invocation& invocation)
{
    const QString& name = invocation.name;
    const std::optional<QString>& argument = invocation.argument;
    if (name == QLatin1String("netstream_time")) {
        return reply(stream == Stream::Open ? secondsText(player->timePos()) : QStringLiteral("0"));
    }
    if (name == QLatin1String("netstream_bufferlength"))
        return reply(secondsText(stream == Stream::Open ? cacheDuration : 0));
    if (name == QLatin1String("netstream_buffertime"))
        return reply(amf0NumberText(bufferTime));
    if (name == QLatin1String("netstream_bytesloaded"))
        return reply(amf0NumberText(double(bytesLoaded())));
    if (name == QLatin1String("netstream_bytestotal"))
        return reply(amf0NumberText(stream == Stream::Open ? double(std::max<qint64>(0, fileSize)) : 0.0));
    if (name == QLatin1String("netstream_currentfps")) {
        const bool showing = stream == Stream::Open && !player->paused() && fps > 0;
        return reply(amf0NumberText(showing ? std::round(fps * 100.0) / 100.0 : 0.0));
    }
    if (name == QLatin1String("netstream_play")) {
        play(argument.value_or(QString()));
        return reply({});
    }
    if (name == QLatin1String("netstream_seek")) {
        if (const std::optional<double> seconds = numberValue(argument))
            seek(*seconds);
        return reply({});
    }
    if (name == QLatin1String("netstream_close")) {
        const bool wasOpen = stream != Stream::Closed;
        resetStream();
        if (wasOpen)
            player->stop();
        return reply({});
    }
    if (name == QLatin1String("netstream_pause")) {
        if (stream != Stream::Closed)
            player->setPaused(argument.value_or(QString()) == QLatin1String("1"));
        return reply({});
    }
    if (name == QLatin1String("netstream_setbuffertime")) {
        if (const std::optional<double> seconds = numberValue(argument)) {
            bufferTime = *seconds;
            applyBufferTime();
        }
        return reply({});
    }
    if (name == QLatin1String("video_smoothing")) {
        smoothing = argument.value_or(QString()) == QLatin1String("1");
        player->setSmoothing(smoothing);
        return reply({});
    }
    if (name == QLatin1String("video_deblocking")) {
        if (const std::optional<double> mode = numberValue(argument))
            deblocking = int(*mode);
        return reply({});
    }
    if (name == QLatin1String("video_filter_brightness"))
        return reply({});
    return {};
}

FlvMovie::FlvMovie(MpvPlayer& player, QObject* parent) : QObject(parent), d(std::make_unique<Private>())
{
    d->q = this;
    d->player = &player;
    d->mailbox->receiver = this;
    connect(&player, &MpvPlayer::fileLoaded, this, [this] { d->onFileLoaded(); });
    connect(&player, &MpvPlayer::playbackRestart, this, [this] { d->onPlaybackRestart(); });
    connect(&player, &MpvPlayer::endFile, this,
            [this](int reason, int error) { d->onEndFile(reason, error); });
    connect(&player, &MpvPlayer::propertyChanged, this,
            [this](const QByteArray& name, const QVariant& value) { d->onProperty(name, value); });
    d->player->setSmoothing(d->smoothing);
    d->applyBufferTime();
}

FlvMovie::~FlvMovie()
{
    {
        const std::lock_guard lock(d->mailbox->mutex);
        d->mailbox->receiver = nullptr;
    }
    d->cancelFetch();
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
    const std::optional<Invocation> invocation = RequestParser(request).parse();
    if (!invocation)
        return {};
    return d->call(*invocation);
}

} // namespace tavimo
