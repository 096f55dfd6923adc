#include "MpvPlayer.h"

#include "MpvStreamProtocol.h"

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cmath>
#include <cstring>
#include <future>
#include <memory>
#include <mpv/client.h>
#include <optional>
#include <QLoggingCategory>
#include <QPointer>
#include <QVariantMap>
#include <unordered_map>
#include <vector>

namespace tavimo {

namespace {

MpvPlayer::EndReason endReason(mpv_end_file_reason reason)
{
    switch (reason) {
    case MPV_END_FILE_REASON_EOF:
        return MpvPlayer::EndReason::Eof;
    case MPV_END_FILE_REASON_STOP:
        return MpvPlayer::EndReason::Stopped;
    case MPV_END_FILE_REASON_QUIT:
        return MpvPlayer::EndReason::Quit;
    case MPV_END_FILE_REASON_REDIRECT:
        return MpvPlayer::EndReason::Redirect;
    case MPV_END_FILE_REASON_ERROR:
        break;
    }
    return MpvPlayer::EndReason::Error;
}

} // namespace

namespace {

Q_LOGGING_CATEGORY(lcMpv, "tavimo.mpv", QtWarningMsg)

// What an asynchronous request's reply is for (reply_userdata).
enum ReplyKind : uint64_t
{
    ReplyIgnored = 0,
    ReplyLoad = 1,
    ReplyStop = 2,
    ReplyCallbackFirst = 16, // and up: one per command(args, reply)
};

QVariant toVariant(const mpv_node& node)
{
    switch (node.format) {
    case MPV_FORMAT_STRING:
    case MPV_FORMAT_OSD_STRING:
        return QString::fromUtf8(node.u.string);
    case MPV_FORMAT_FLAG:
        return node.u.flag != 0;
    case MPV_FORMAT_INT64:
        return qint64(node.u.int64);
    case MPV_FORMAT_DOUBLE:
        return node.u.double_;
    case MPV_FORMAT_BYTE_ARRAY:
        return QByteArray(static_cast<const char*>(node.u.ba->data), qsizetype(node.u.ba->size));
    case MPV_FORMAT_NODE_ARRAY: {
        QVariantList list;
        for (int i = 0; i < node.u.list->num; ++i)
            list.append(toVariant(node.u.list->values[i]));
        return list;
    }
    case MPV_FORMAT_NODE_MAP: {
        QVariantMap map;
        for (int i = 0; i < node.u.list->num; ++i)
            map.insert(QString::fromUtf8(node.u.list->keys[i]), toVariant(node.u.list->values[i]));
        return map;
    }
    default:
        return {};
    }
}

// An mpv_node tree built from a QVariant; owns every string and list it points to.
class NodeBuilder final
{
public:
    explicit NodeBuilder(const QVariant& value) { fill(m_root, value); }
    Q_DISABLE_COPY_MOVE(NodeBuilder)

    mpv_node* node() { return &m_root; }

private:
    void fill(mpv_node& node, const QVariant& value)
    {
        switch (value.typeId()) {
        case QMetaType::Bool:
            node.format = MPV_FORMAT_FLAG;
            node.u.flag = value.toBool() ? 1 : 0;
            return;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
            node.format = MPV_FORMAT_INT64;
            node.u.int64 = value.toLongLong();
            return;
        case QMetaType::Double:
        case QMetaType::Float:
            node.format = MPV_FORMAT_DOUBLE;
            node.u.double_ = value.toDouble();
            return;
        case QMetaType::QVariantList:
        case QMetaType::QStringList: {
            const QVariantList items = value.toList();
            auto& list = m_lists.emplace_back(std::make_unique<List>());
            list->values.resize(items.size());
            for (qsizetype i = 0; i < items.size(); ++i)
                fill(list->values[i], items[i]);
            list->list.num = int(items.size());
            list->list.values = list->values.data();
            list->list.keys = nullptr;
            node.format = MPV_FORMAT_NODE_ARRAY;
            node.u.list = &list->list;
            return;
        }
        default: {
            auto& text = m_strings.emplace_back(std::make_unique<QByteArray>(value.toString().toUtf8()));
            node.format = MPV_FORMAT_STRING;
            node.u.string = text->data();
            return;
        }
        }
    }

    struct List
    {
        mpv_node_list list{};
        std::vector<mpv_node> values;
    };
    mpv_node m_root{};
    std::vector<std::unique_ptr<QByteArray>> m_strings;
    std::vector<std::unique_ptr<List>> m_lists;
};

} // namespace

struct MpvPlayer::Private
{
    MpvPlayer* q = nullptr;
    mpv_handle* handle = nullptr;
    Video video = Video::None;
    bool startFailed = false;
    // Properties set before the core started, applied when it does.
    std::vector<std::pair<QByteArray, QVariant>> earlyProperties;
    std::atomic<bool> drainQueued{false};

    bool renderReady = false;
    bool loadWaiting = false;
    QString pendingSource;
    QString pendingOptions;

    // File commands sent whose replies have not arrived; while any is outstanding, file events
    // concern a file that is being replaced.
    int fileCommandsInFlight = 0;
    int64_t currentEntry = 0; // playlist entry of the latest load; 0 after stop
    int64_t startedEntry = 0; // entry of the last start-file event

    double timePos = 0;
    double duration = 0;
    bool paused = false;
    bool pausedForCache = false;
    bool eofReached = false;
    bool idleActive = true;
    bool seeking = false;
    QSize videoSize;
    MpvCacheState cacheState;
    qint64 fileSize = 0;
    double fps = 0;
    int bufferingPercent = -1;
    double cacheSpeed = 0;
    QList<MediaTrack> tracks;
    QString source;

    // A file the spare core started opening before this player took it (preloadInSpareCore()).
    // Its events wait, in order, until loadFile() claims it or anything else drops it.
    struct Preload
    {
        QString source;
        int64_t entry = 0;
        bool claimed = false; // by loadFile(); waits for the view's render context
        QString options;      // the claiming load's per-file options
        // The pause last asked for since the player took the core: the file stays paused until
        // it is claimed, and gets this then.
        std::optional<bool> paused;
    } preload;
    bool holdEvents = false;

    // Replies awaited by command(args, reply), by reply_userdata.
    uint64_t nextReplyId = ReplyCallbackFirst;
    std::unordered_map<uint64_t, std::function<void(int, const QVariant&)>> replies;

    // Starts the core on first need; false when libmpv cannot start (every command is then
    // ignored).
    bool start();
    void queueDrain();
    void drain();
    void handleEvent(const mpv_event& event);
    void handleProperty(MpvProperty property, const QVariant& value);
    bool fileEventIsCurrent(int64_t entry) const
    {
        return fileCommandsInFlight == 0 && entry != 0 && entry == currentEntry;
    }
    void sendLoad(const QString& file, const QString& options);
    void sendFileCommand(std::initializer_list<const char*> args, ReplyKind kind);
    void finishClaim();
    void dropPreload();
};

void MpvPlayer::Private::queueDrain()
{
    if (drainQueued.exchange(true))
        return;
    QMetaObject::invokeMethod(
        q, [this] { drain(); }, Qt::QueuedConnection);
}

void MpvPlayer::Private::drain()
{
    drainQueued = false;
    // Slots may run nested event loops (message boxes) that drain again: nothing of an event is
    // read after its signal, so that is safe.
    QPointer<MpvPlayer> alive(q);
    while (alive && handle && !holdEvents) {
        mpv_event* event = mpv_wait_event(handle, 0);
        if (event->event_id == MPV_EVENT_NONE)
            break;
        handleEvent(*event);
    }
}

void MpvPlayer::Private::handleEvent(const mpv_event& event)
{
    switch (event.event_id) {
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto* property = static_cast<const mpv_event_property*>(event.data);
        // Each observation's reply_userdata is its property's place in the table, plus one.
        if (event.reply_userdata == 0 || event.reply_userdata > uint64_t(MpvPropertyCount))
            break;
        QVariant value;
        if (property->format == MPV_FORMAT_NODE)
            value = toVariant(*static_cast<const mpv_node*>(property->data));
        handleProperty(MpvProperty(event.reply_userdata - 1), value);
        break;
    }
    case MPV_EVENT_COMMAND_REPLY:
        if (event.reply_userdata >= ReplyCallbackFirst) {
            const auto found = replies.find(event.reply_userdata);
            if (found == replies.end())
                break;
            const auto reply = std::move(found->second);
            replies.erase(found);
            const QVariant result = toVariant(static_cast<const mpv_event_command*>(event.data)->result);
            // Last: the reply may destroy the player.
            reply(event.error, result);
            break;
        }
        if (event.reply_userdata == ReplyLoad || event.reply_userdata == ReplyStop) {
            --fileCommandsInFlight;
            if (event.reply_userdata == ReplyLoad) {
                const auto* reply = static_cast<const mpv_event_command*>(event.data);
                const QVariantMap result = toVariant(reply->result).toMap();
                currentEntry =
                    event.error >= 0 ? result.value(QStringLiteral("playlist_entry_id")).toLongLong() : 0;
            } else {
                currentEntry = 0;
            }
        }
        break;
    case MPV_EVENT_START_FILE: {
        startedEntry = static_cast<const mpv_event_start_file*>(event.data)->playlist_entry_id;
        if (fileEventIsCurrent(startedEntry))
            emit q->startFile();
        break;
    }
    case MPV_EVENT_FILE_LOADED:
        if (fileEventIsCurrent(startedEntry))
            emit q->fileLoaded();
        break;
    case MPV_EVENT_PLAYBACK_RESTART:
        if (fileEventIsCurrent(startedEntry))
            emit q->playbackRestart();
        break;
    case MPV_EVENT_END_FILE: {
        const auto* end = static_cast<const mpv_event_end_file*>(event.data);
        if (end->playlist_entry_id == startedEntry)
            startedEntry = 0;
        if (fileEventIsCurrent(end->playlist_entry_id)) {
            const int error = end->reason == MPV_END_FILE_REASON_ERROR ? end->error : 0;
            emit q->endFile(endReason(end->reason), error);
        }
        break;
    }
    case MPV_EVENT_LOG_MESSAGE: {
        const auto* log = static_cast<const mpv_event_log_message*>(event.data);
        qCInfo(lcMpv).noquote() << log->prefix << QString::fromUtf8(log->text).trimmed();
        break;
    }
    case MPV_EVENT_SHUTDOWN:
        break;
    default:
        break;
    }
}

void MpvPlayer::Private::handleProperty(MpvProperty property, const QVariant& value)
{
    switch (property) {
    case MpvProperty::TimePos:
        timePos = value.isValid() ? value.toDouble() : 0.0;
        break;
    case MpvProperty::Duration:
        duration = value.isValid() ? value.toDouble() : 0.0;
        break;
    case MpvProperty::Pause:
        paused = value.toBool();
        break;
    case MpvProperty::PausedForCache:
        pausedForCache = value.toBool();
        break;
    case MpvProperty::EofReached:
        eofReached = value.toBool();
        break;
    case MpvProperty::IdleActive:
        idleActive = value.toBool();
        break;
    case MpvProperty::Seeking:
        seeking = value.toBool();
        break;
    case MpvProperty::DemuxerCacheState: {
        const QVariantMap state = value.toMap();
        const double ahead = state.value(QStringLiteral("cache-duration")).toDouble();
        cacheState.secondsAhead = std::isfinite(ahead) && ahead > 0 ? ahead : 0;
        cacheState.end = state.value(QStringLiteral("cache-end")).toDouble();
        cacheState.eofCached = state.value(QStringLiteral("eof-cached")).toBool();
        break;
    }
    case MpvProperty::FileSize:
        fileSize = value.toLongLong();
        break;
    case MpvProperty::EstimatedVfFps:
        fps = value.toDouble();
        break;
    case MpvProperty::CacheBufferingState:
        bufferingPercent = value.isValid() ? std::clamp(value.toInt(), 0, 100) : -1;
        break;
    case MpvProperty::CacheSpeed:
        cacheSpeed = std::max(0.0, value.toDouble());
        break;
    case MpvProperty::TrackList:
        tracks = mediaTracksFromNode(value);
        break;
    case MpvProperty::VideoParams: {
        const QVariantMap params = value.toMap();
        QSize size(params.value(QStringLiteral("dw")).toInt(), params.value(QStringLiteral("dh")).toInt());
        if (size.isEmpty())
            size =
                QSize(params.value(QStringLiteral("w")).toInt(), params.value(QStringLiteral("h")).toInt());
        if (size.isEmpty())
            size = QSize();
        emit q->propertyChanged(property, value);
        if (size != videoSize) {
            videoSize = size;
            emit q->videoSizeChanged(size);
        }
        return;
    }
    case MpvProperty::Volume:
    case MpvProperty::Mute:
    case MpvProperty::CoreIdle:
        break;
    }
    emit q->propertyChanged(property, value);
}

void MpvPlayer::Private::sendFileCommand(std::initializer_list<const char*> args, ReplyKind kind)
{
    std::vector<const char*> argv(args);
    argv.push_back(nullptr);
    if (mpv_command_async(handle, kind, argv.data()) >= 0)
        ++fileCommandsInFlight;
}

void MpvPlayer::Private::sendLoad(const QString& file, const QString& options)
{
    const QByteArray path = file.toUtf8();
    const QByteArray opts = options.toUtf8();
    sendFileCommand({"loadfile", path.constData(), "replace", opts.constData()}, ReplyLoad);
}

namespace {

// A core configured for players of one kind, created and initialised; null when libmpv cannot
// start here.
mpv_handle* createCore(MpvPlayer::Video video)
{
    // libmpv refuses to start with a decimal comma; Qt's application object may have set one.
    if (const char* numeric = std::setlocale(LC_NUMERIC, nullptr); !numeric || std::strcmp(numeric, "C") != 0)
        std::setlocale(LC_NUMERIC, "C");
    mpv_handle* handle = mpv_create();
    if (!handle) {
        qCWarning(lcMpv) << "mpv_create failed";
        return nullptr;
    }
    const std::pair<const char*, const char*> options[] = {
        {"config", "no"},
        {"terminal", "no"},
        {"vo", video == MpvPlayer::Video::Render ? "libmpv" : "null"},
        // The desktop's sound servers, then the device; no sound card means silence, not an error.
        {"ao", "pipewire,pulse,alsa"},
        {"audio-fallback-to-null", "yes"},
        {"video-timing-offset", "0"},
        {"ytdl", "no"},
        {"load-scripts", "no"},
        // libmpv's built-in scripts each run a Lua interpreter on a thread of its own; the window
        // has its own statistics, console and profiles: none of them.
        {"load-stats-overlay", "no"},
        {"load-osd-console", "no"},
        {"load-auto-profiles", "no"},
        {"gpu-hwdec-interop", "no"},
        {"keep-open", "yes"},
        {"input-default-bindings", "no"},
        {"input-vo-keyboard", "no"},
        {"osc", "no"},
        {"idle", "yes"},
        {"osd-level", "0"},
        {"audio-client-name", "tavimo"},
        // A web server that sends nothing for this many seconds has failed; libmpv's own default
        // waits a minute, and more while it retries.
        {"network-timeout", "15"},
        // A subtitle file of the video's own name beside it (NAME.srt, NAME.en.ass) is shown.
        {"sub-auto", "exact"},
    };
    for (const auto& [name, value] : options) {
        if (mpv_set_option_string(handle, name, value) < 0)
            qCWarning(lcMpv) << "mpv option refused:" << name << value;
    }
    if (mpv_initialize(handle) < 0) {
        qCWarning(lcMpv) << "mpv_initialize failed";
        mpv_destroy(handle);
        return nullptr;
    }
    registerMpvStreamProtocols(handle);
    return handle;
}

// Opens `path` in `core` ahead of need (see preloadInSpareCore()); the playlist entry of the load,
// or 0 when libmpv refused it.
int64_t preloadFile(mpv_handle* core, const QByteArray& path)
{
    // Paused, so that nothing is heard before the window shows; without the picture, because the
    // video output needs the view's render context, which does not exist yet. Both hold for this
    // file only.
    const char* args[] = {"loadfile", path.constData(), "replace", "pause=yes,vid=no", nullptr};
    mpv_node result{};
    if (mpv_command_ret(core, args, &result) < 0)
        return 0;
    const int64_t entry = toVariant(result).toMap().value(QStringLiteral("playlist_entry_id")).toLongLong();
    mpv_free_node_contents(&result);
    if (entry <= 0) {
        const char* stop[] = {"stop", nullptr};
        mpv_command(core, stop);
        return 0;
    }
    return entry;
}

struct StartedCore
{
    mpv_handle* handle = nullptr;
    int64_t preloadEntry = 0;
};

// A core started ahead of need (see startSpareCore()); user-interface thread only.
struct SpareCore
{
    mpv_handle* handle = nullptr;
    MpvPlayer::Video video = MpvPlayer::Video::None;
    QString preloadSource;
    int64_t preloadEntry = 0;
    // A core still being started on a thread of its own (see startSpareCoreInBackground()).
    std::future<StartedCore> starting;
};
SpareCore spareCore;
// Whether a player of this run has started a core.
bool anyPlayerStarted = false;

// Waits for a core being started in the background, and makes it the spare core.
void settleSpareCore()
{
    if (!spareCore.starting.valid())
        return;
    const StartedCore started = spareCore.starting.get();
    spareCore.handle = started.handle;
    spareCore.preloadEntry = started.preloadEntry;
    if (started.preloadEntry == 0)
        spareCore.preloadSource.clear();
}

// Per-file options that libmpv still applies when they are set on a file already open: a load
// with only these can take over a preloaded file.
bool appliesToOpenFile(const QString& options)
{
    static const QStringList names = {QStringLiteral("keep-open"), QStringLiteral("keep-open-pause"),
                                      QStringLiteral("vid")};
    for (const QString& option : options.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const qsizetype equals = option.indexOf(QLatin1Char('='));
        if (equals <= 0 || !names.contains(option.left(equals)))
            return false;
        // Plain values only: no quoting or escapes to read.
        for (const QChar c : QStringView(option).mid(equals + 1)) {
            if (!c.isLetterOrNumber() && c != QLatin1Char('-'))
                return false;
        }
    }
    return true;
}

} // namespace

MpvPlayer::MpvPlayer(Video video, QObject* parent) : QObject(parent), d(std::make_unique<Private>())
{
    d->q = this;
    d->video = video;
    // The core starts on first need (see Private::start()): a player the run never uses costs
    // no libmpv threads, buffers or start-up time.
}

bool MpvPlayer::startSpareCore(Video video)
{
    settleSpareCore();
    if (spareCore.handle && spareCore.video != video)
        dropSpareCore();
    if (!spareCore.handle) {
        spareCore.handle = createCore(video);
        spareCore.video = video;
    }
    return spareCore.handle != nullptr;
}

void MpvPlayer::startSpareCoreInBackground(Video video, const QString& preloadSource,
                                           std::function<void()> preloaded)
{
    dropSpareCore();
    spareCore.video = video;
    spareCore.preloadSource = preloadSource;
    // Nothing here touches the toolkit: libmpv's handles may be used from any thread, and the
    // core is handed over only through the future.
    spareCore.starting = std::async(std::launch::async,
                                    [video, path = preloadSource.toUtf8(), preloaded = std::move(preloaded)] {
                                        StartedCore started;
                                        started.handle = createCore(video);
                                        if (started.handle && !path.isEmpty())
                                            started.preloadEntry = preloadFile(started.handle, path);
                                        if (started.preloadEntry != 0 && preloaded)
                                            preloaded();
                                        return started;
                                    });
}

bool MpvPlayer::anyStarted()
{
    return anyPlayerStarted;
}

void MpvPlayer::dropSpareCore()
{
    settleSpareCore();
    spareCore.preloadSource.clear();
    spareCore.preloadEntry = 0;
    if (spareCore.handle)
        mpv_terminate_destroy(std::exchange(spareCore.handle, nullptr));
}

bool MpvPlayer::preloadInSpareCore(const QString& source)
{
    settleSpareCore();
    if (!spareCore.handle || spareCore.preloadEntry != 0 || source.isEmpty())
        return false;
    spareCore.preloadEntry = preloadFile(spareCore.handle, source.toUtf8());
    if (spareCore.preloadEntry == 0)
        return false;
    spareCore.preloadSource = source;
    return true;
}

void MpvPlayer::Private::finishClaim()
{
    const Preload claimed = std::exchange(preload, {});
    // The claiming load's options, as options of this file alone (restored when it ends, as
    // options given to a load are); then the picture, now that the view can take it. Nothing
    // here waits for the core: it may be opening the file or the sound device meanwhile, and the
    // view must stay free to draw.
    bool videoChosen = false;
    for (const QString& option : claimed.options.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const qsizetype equals = option.indexOf(QLatin1Char('='));
        const QString name = option.left(equals);
        videoChosen = videoChosen || name == QLatin1String("vid");
        const QByteArray key = "file-local-options/" + name.toUtf8();
        NodeBuilder value(option.mid(equals + 1));
        mpv_set_property_async(handle, ReplyIgnored, key.constData(), MPV_FORMAT_NODE, value.node());
    }
    if (!videoChosen) {
        NodeBuilder video(QStringLiteral("auto"));
        mpv_set_property_async(handle, ReplyIgnored, "vid", MPV_FORMAT_NODE, video.node());
    }
    NodeBuilder pause(claimed.paused.value_or(false));
    mpv_set_property_async(handle, ReplyIgnored, "pause", MPV_FORMAT_NODE, pause.node());
    // Its events so far, and from now on, are this load's.
    currentEntry = claimed.entry;
    holdEvents = false;
    queueDrain();
}

void MpvPlayer::Private::dropPreload()
{
    const Preload dropped = std::exchange(preload, {});
    holdEvents = false;
    // Its events are never current (currentEntry is not its entry); the stop silences it.
    sendFileCommand({"stop"}, ReplyStop);
    if (dropped.paused) {
        NodeBuilder pause(*dropped.paused);
        mpv_set_property_async(handle, ReplyIgnored, "pause", MPV_FORMAT_NODE, pause.node());
    }
    queueDrain();
}

bool MpvPlayer::Private::start()
{
    if (handle || startFailed)
        return handle != nullptr;
    mpv_handle* core = nullptr;
    settleSpareCore();
    if (spareCore.handle && spareCore.video == video) {
        core = std::exchange(spareCore.handle, nullptr);
        preload.source = std::exchange(spareCore.preloadSource, QString());
        preload.entry = std::exchange(spareCore.preloadEntry, 0);
        holdEvents = preload.entry != 0;
    } else
        core = createCore(video);
    if (!core) {
        startFailed = true;
        return false;
    }
    handle = core;
    anyPlayerStarted = true;
    mpv_request_log_messages(handle, "warn");
    for (int i = 0; i < MpvPropertyCount; ++i)
        mpv_observe_property(handle, uint64_t(i + 1), mpvPropertyName(MpvProperty(i)), MPV_FORMAT_NODE);
    mpv_set_wakeup_callback(
        handle, [](void* self) { static_cast<Private*>(self)->queueDrain(); }, this);
    // What was set before the core existed, in the order it was set; synchronously, so that it
    // holds before any command that follows.
    for (const auto& [name, value] : earlyProperties) {
        if (preload.entry != 0 && name == "pause") {
            // A preloaded file stays paused until it is claimed.
            preload.paused = value.toBool();
            continue;
        }
        NodeBuilder node(value);
        mpv_set_property(handle, name.constData(), MPV_FORMAT_NODE, node.node());
    }
    earlyProperties.clear();
    emit q->coreStarted();
    return true;
}

MpvPlayer::~MpvPlayer()
{
    if (!d->handle)
        return;
    // After this returns no wakeup is running or will run; queued drains die with this object.
    mpv_set_wakeup_callback(d->handle, nullptr, nullptr);
    // A view may still hold its own client of this core until it is destroyed: silence the player now.
    const char* stop[] = {"stop", nullptr};
    mpv_command_async(d->handle, ReplyIgnored, stop);
    mpv_destroy(d->handle);
}

bool MpvPlayer::isValid() const
{
    return d->start();
}

bool MpvPlayer::isStarted() const
{
    return d->handle != nullptr;
}

mpv_handle* MpvPlayer::handle() const
{
    d->start();
    return d->handle;
}

MpvPlayer::Video MpvPlayer::video() const
{
    return d->video;
}

void MpvPlayer::loadFile(const QString& source, const QString& fileOptions)
{
    d->source = source;
    if (!d->start())
        return;
    if (d->preload.entry != 0) {
        if (!d->preload.claimed && source == d->preload.source && appliesToOpenFile(fileOptions)) {
            // The file opened ahead is this one: it plays from where it stands once the view
            // can show it.
            d->preload.claimed = true;
            d->preload.options = fileOptions;
            d->preload.paused = false;
            if (d->video != Video::Render || d->renderReady)
                d->finishClaim();
            return;
        }
        d->dropPreload();
    }
    // A new file starts playing whatever the state of the last one; a pause asked for while the
    // load waits for the view still applies.
    setPaused(false);
    if (d->video == Video::Render && !d->renderReady) {
        d->loadWaiting = true;
        d->pendingSource = source;
        d->pendingOptions = fileOptions;
        return;
    }
    d->sendLoad(source, fileOptions);
}

void MpvPlayer::stop()
{
    d->loadWaiting = false;
    d->timePos = 0;
    if (!d->handle)
        return;
    if (d->preload.entry != 0) {
        d->dropPreload();
        return;
    }
    d->sendFileCommand({"stop"}, ReplyStop);
}

void MpvPlayer::setPaused(bool paused)
{
    setProperty("pause", paused);
}

void MpvPlayer::seek(double seconds)
{
    if (!d->handle)
        return;
    if (d->preload.entry != 0)
        d->dropPreload();
    const QByteArray target = QByteArray::number(seconds, 'g', 17);
    const char* args[] = {"seek", target.constData(), "absolute", nullptr};
    mpv_command_async(d->handle, ReplyIgnored, args);
}

void MpvPlayer::setVolume(int percent)
{
    setProperty("volume", double(qBound(0, percent, 100)));
}

void MpvPlayer::setMute(bool mute)
{
    setProperty("mute", mute);
}

void MpvPlayer::setSmoothing(bool on)
{
    // GPU scalers and the software renderer's scalers alike; each renderer reads its own.
    const QString gpu = on ? QStringLiteral("bilinear") : QStringLiteral("nearest");
    const QString software = on ? QStringLiteral("bilinear") : QStringLiteral("point");
    setProperty("scale", gpu);
    setProperty("dscale", gpu);
    setProperty("cscale", gpu);
    setProperty("sws-scaler", software);
    setProperty("zimg-scaler", software);
}

void MpvPlayer::setProperty(const char* name, const QVariant& value)
{
    if (d->preload.entry != 0 && std::strcmp(name, "pause") == 0) {
        d->preload.paused = value.toBool();
        return;
    }
    if (!d->handle) {
        if (d->startFailed)
            return;
        const QByteArray key(name);
        auto& early = d->earlyProperties;
        const auto known =
            std::find_if(early.begin(), early.end(), [&](const auto& item) { return item.first == key; });
        if (known != early.end())
            known->second = value;
        else
            early.emplace_back(key, value);
        return;
    }
    NodeBuilder node(value);
    mpv_set_property_async(d->handle, ReplyIgnored, name, MPV_FORMAT_NODE, node.node());
}

void MpvPlayer::command(const QVariantList& args)
{
    if (!d->start())
        return;
    if (d->preload.entry != 0)
        d->dropPreload();
    NodeBuilder node(args);
    mpv_command_node_async(d->handle, ReplyIgnored, node.node());
}

void MpvPlayer::command(const QVariantList& args,
                        std::function<void(int error, const QVariant& result)> reply)
{
    int error = MPV_ERROR_UNINITIALIZED;
    if (d->start()) {
        if (d->preload.entry != 0)
            d->dropPreload();
        const uint64_t id = d->nextReplyId++;
        NodeBuilder node(args);
        error = mpv_command_node_async(d->handle, id, node.node());
        if (error >= 0) {
            d->replies.emplace(id, std::move(reply));
            return;
        }
    }
    QMetaObject::invokeMethod(
        this, [reply = std::move(reply), error] { reply(error, QVariant()); }, Qt::QueuedConnection);
}

double MpvPlayer::timePos() const
{
    return d->timePos;
}

double MpvPlayer::duration() const
{
    return d->duration;
}

bool MpvPlayer::paused() const
{
    return d->paused;
}

bool MpvPlayer::pausedForCache() const
{
    return d->pausedForCache;
}

bool MpvPlayer::eofReached() const
{
    return d->eofReached;
}

bool MpvPlayer::idleActive() const
{
    return d->idleActive;
}

bool MpvPlayer::seeking() const
{
    return d->seeking;
}

QSize MpvPlayer::videoSize() const
{
    return d->videoSize;
}

QString MpvPlayer::source() const
{
    return d->source;
}

void MpvPlayer::setRenderReady(bool ready)
{
    d->renderReady = ready;
    if (ready && d->preload.claimed && d->handle)
        d->finishClaim();
    if (ready && d->loadWaiting && d->handle) {
        d->loadWaiting = false;
        d->sendLoad(d->pendingSource, d->pendingOptions);
    }
}

QString MpvPlayer::errorText(int error)
{
    return QString::fromUtf8(mpv_error_string(error));
}

bool MpvPlayer::isNothingToPlay(int error)
{
    return error == MPV_ERROR_NOTHING_TO_PLAY;
}

void MpvPlayer::loadFile(const QString& source, const FileOptions& options)
{
    QStringList list;
    if (options.keepOpen) {
        list.append(QStringLiteral("keep-open=yes"));
        list.append(options.pauseAtEnd ? QStringLiteral("keep-open-pause=yes")
                                       : QStringLiteral("keep-open-pause=no"));
    }
    if (!options.video)
        list.append(QStringLiteral("vid=no"));
    loadFile(source, list.join(QLatin1Char(',')));
}

QString MpvPlayer::webFileOptions()
{
    // FFmpeg's http protocol resumes only what has a length and takes ranges ("reconnect"); it
    // waits 0, 1, 3, 7 s between tries (each pause 1 + twice the last) and gives up once the next
    // pause would pass reconnect_delay_max. A transfer that brings bytes again starts its count
    // afresh. Not "reconnect_streamed" (a body that takes no ranges would start again from its
    // first byte, into the middle of the file) nor "reconnect_at_eof" (a complete file would be
    // asked for again at its end). The list is one value: bracketed for libmpv's option parser.
    return QStringLiteral("stream-lavf-o=[reconnect=1,reconnect_delay_max=%1]").arg(WebResumeDelayMax);
}

void MpvPlayer::setReadAhead(double seconds)
{
    setProperty("demuxer-readahead-secs", seconds);
}

void MpvPlayer::setCachePauseWait(double seconds)
{
    setProperty("cache-pause-wait", seconds);
}

void MpvPlayer::setLiveTuning(bool on)
{
    if (on)
        setProperty("demuxer-readahead-secs", LiveReadAheadSeconds);
}

void MpvPlayer::setKeepAspect(bool keep)
{
    setProperty("keepaspect", keep);
}

void MpvPlayer::setCacheLimits(qint64 ahead, qint64 behind)
{
    // libmpv's defaults: 150 MiB ahead, 50 MiB behind.
    setProperty("demuxer-max-bytes", ahead >= 0 ? ahead : qint64(150) * 1024 * 1024);
    setProperty("demuxer-max-back-bytes", behind >= 0 ? behind : qint64(50) * 1024 * 1024);
}

void MpvPlayer::setSpeed(double speed)
{
    setProperty("speed", speed);
}

void MpvPlayer::setHardwareDecoding(bool on)
{
    setProperty("hwdec", on ? QStringLiteral("auto-safe") : QStringLiteral("no"));
}

QList<MediaTrack> MpvPlayer::tracks() const
{
    return d->tracks;
}

void MpvPlayer::selectTrack(TrackKind kind, int id)
{
    const char* name = kind == TrackKind::Audio ? "aid" : kind == TrackKind::Video ? "vid" : "sid";
    if (id > 0)
        setProperty(name, qint64(id));
    else
        setProperty(name, QStringLiteral("no"));
}

void MpvPlayer::addSubtitleFile(const QString& path)
{
    command({QStringLiteral("sub-add"), path, QStringLiteral("select")});
}

double MpvPlayer::speed() const
{
    double speed = 1;
    if (mpv_handle* h = handle())
        mpv_get_property(h, "speed", MPV_FORMAT_DOUBLE, &speed);
    return speed;
}

void MpvPlayer::setBackground(const QColor& colour)
{
    setProperty("background", colour.name(QColor::HexRgb));
}

namespace {

// The picture of libmpv's raw screenshot result (w, h, stride, format, data); null for anything
// else.
QImage screenshotImage(const QVariantMap& shot)
{
    const int width = shot.value(QStringLiteral("w")).toInt();
    const int height = shot.value(QStringLiteral("h")).toInt();
    const qsizetype stride = shot.value(QStringLiteral("stride")).toLongLong();
    const QString format = shot.value(QStringLiteral("format")).toString();
    const QByteArray data = shot.value(QStringLiteral("data")).toByteArray();
    if (width <= 0 || height <= 0 || stride < qsizetype(width) * 4 || data.size() < stride * height)
        return {};
    // Bytes B, G, R, X (or A) per pixel.
    if (format != QLatin1String("bgr0") && format != QLatin1String("bgra"))
        return {};
    const auto* bits = reinterpret_cast<const uchar*>(data.constData());
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    return QImage(bits, width, height, stride, QImage::Format_RGB32).copy();
#else
    return QImage(bits, width, height, stride, QImage::Format_RGBX8888).rgbSwapped();
#endif
}

} // namespace

void MpvPlayer::captureFrame(QObject* context, std::function<void(QImage)> done)
{
    auto deliver = [context = QPointer<QObject>(context), done = std::move(done)](const QImage& image) {
        if (!context)
            return;
        QMetaObject::invokeMethod(
            context.data(), [done, image] { done(image); }, Qt::QueuedConnection);
    };
    if (idleActive()) {
        deliver(QImage());
        return;
    }
    // The decoded frame, without any view's scaling; the player owns the reply and dies with us.
    command({QStringLiteral("screenshot-raw"), QStringLiteral("video")},
            [deliver = std::move(deliver)](int error, const QVariant& result) {
                deliver(error >= 0 ? screenshotImage(result.toMap()) : QImage());
            });
}

MpvPlayer::StreamNow MpvPlayer::readStreamNow() const
{
    StreamNow now;
    mpv_handle* h = handle();
    if (!h)
        return now;
    double seconds = 0;
    if (mpv_get_property(h, "duration", MPV_FORMAT_DOUBLE, &seconds) >= 0 && seconds > 0)
        now.duration = seconds;
    int64_t width = 0;
    int64_t height = 0;
    if (mpv_get_property(h, "video-params/dw", MPV_FORMAT_INT64, &width) >= 0 &&
        mpv_get_property(h, "video-params/dh", MPV_FORMAT_INT64, &height) >= 0 && width > 0 && height > 0)
        now.videoSize = QSize(int(width), int(height));
    int eof = 0;
    now.atEnd = mpv_get_property(h, "eof-reached", MPV_FORMAT_FLAG, &eof) >= 0 && eof != 0;
    int64_t size = 0;
    if (mpv_get_property(h, "file-size", MPV_FORMAT_INT64, &size) >= 0 && size > 0)
        now.size = size;
    return now;
}

bool MpvPlayer::videoTrackDropped() const
{
    mpv_handle* h = handle();
    int64_t count = 0;
    if (!h || mpv_get_property(h, "track-list/count", MPV_FORMAT_INT64, &count) < 0)
        return false;
    bool video = false;
    for (int64_t i = 0; i < count; ++i) {
        const QByteArray prefix = "track-list/" + QByteArray::number(i) + '/';
        char* type = mpv_get_property_string(h, (prefix + "type").constData());
        const bool isVideo = type && qstrcmp(type, "video") == 0;
        mpv_free(type);
        if (!isVideo)
            continue;
        int selected = 0;
        if (mpv_get_property(h, (prefix + "selected").constData(), MPV_FORMAT_FLAG, &selected) >= 0 &&
            selected)
            return false;
        int albumArt = 0;
        mpv_get_property(h, (prefix + "albumart").constData(), MPV_FORMAT_FLAG, &albumArt);
        video = video || !albumArt;
    }
    return video;
}

MpvCacheState MpvPlayer::cacheState() const
{
    return d->cacheState;
}

qint64 MpvPlayer::fileSize() const
{
    return d->fileSize;
}

double MpvPlayer::estimatedFps() const
{
    return d->fps;
}

int MpvPlayer::cacheBufferingPercent() const
{
    return d->bufferingPercent;
}

double MpvPlayer::cacheSpeed() const
{
    return d->cacheSpeed;
}

} // namespace tavimo
