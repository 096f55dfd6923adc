// Joining and cutting: recorder parts made by ffmpeg (one at another picture size, one whose
// timestamps start again at 0 in the middle) joined into FLV, MP4 and Matroska whose timeline
// never goes back, lasts as long as the parts together, keeps sound and picture together at every
// join and decodes every picture at its own size; parts that cannot follow each other refused with
// the reason and nothing left behind; pieces cut from a keyframe at or before the start asked,
// saying where; the command line; the real libmpv playing what was written.
#include "FlvEdit.h"

#include "FlvRemux.h"
#include "FlvScanner.h"

#include <gtest/gtest.h>
#include <map>
#include <mpv/client.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

using namespace tavimo;

namespace {

constexpr qint64 FrameMs = 40; // the fixtures' 25 frames a second

struct Ran
{
    int exitCode = -1;
    QString out;
};

Ran run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    Ran result;
    if (!process.waitForFinished(300000))
        return result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    return result;
}

// An FLV from ffmpeg's test sources: H.264 with a keyframe every second and AAC, unless
// `arguments` say otherwise.
QString makePart(const QString& folder, const QString& name, int seconds, const QString& size = "320x240",
                 const QStringList& arguments = {"-c:v", "libx264", "-g", "25", "-bf", "2", "-c:a", "aac"},
                 int rate = 44100, bool sound = true)
{
    const QString out = QDir(folder).filePath(name);
    QStringList all = {"-hide_banner",
                       "-loglevel",
                       "error",
                       "-nostdin",
                       "-y",
                       "-f",
                       "lavfi",
                       "-i",
                       QStringLiteral("testsrc2=size=%1:rate=25:duration=%2").arg(size).arg(seconds)};
    if (sound)
        all << "-f"
            << "lavfi"
            << "-i" << QStringLiteral("sine=frequency=440:sample_rate=%1:duration=%2").arg(rate).arg(seconds);
    all << arguments << out;
    return run(QStringLiteral("ffmpeg"), all).exitCode == 0 ? out : QString();
}

// One file after another at the byte level, as a server writes a new publish session into the
// same file: the second's timestamps start again at 0.
QString restarting(const QString& folder, const QString& a, const QString& b)
{
    QFile first(a), second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly))
        return {};
    const QString out = QDir(folder).filePath(QStringLiteral("restarting.flv"));
    QFile file(out);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(first.readAll());
    file.write(second.readAll().mid(13));
    return out;
}

// What libavformat and libavcodec make of a file: per stream its packets' timestamps in
// milliseconds, in file order; the pictures decoded at each size.
struct Packet
{
    qint64 dts;
    qint64 pts;
    qint64 duration;
    bool key;
};

struct Probed
{
    bool ok = false;
    std::vector<Packet> video;
    std::vector<Packet> audio;
    std::map<QString, int> picturesBySize;
    int decodeErrors = 0;

    // From the earliest packet to the end of the longer stream, by decoding time as FLV's tags
    // stream.
    qint64 length() const
    {
        qint64 first = LLONG_MAX, end = 0;
        for (const auto* packets : {&video, &audio})
            for (const Packet& p : *packets) {
                first = std::min(first, p.dts);
                end = std::max(end, p.dts + p.duration);
            }
        return end - first;
    }
    // The presentation times of a stream in order.
    static std::vector<qint64> times(const std::vector<Packet>& packets)
    {
        std::vector<qint64> t;
        for (const Packet& p : packets)
            t.push_back(p.pts);
        std::sort(t.begin(), t.end());
        return t;
    }
    // The first packet of a stream at or after `at`, by decoding time.
    static const Packet* firstFrom(const std::vector<Packet>& packets, qint64 at)
    {
        const Packet* best = nullptr;
        for (const Packet& p : packets)
            if (p.dts >= at && (!best || p.dts < best->dts))
                best = &p;
        return best;
    }
};

Probed probe(const QString& path)
{
    Probed result;
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return result;
    if (avformat_find_stream_info(context, nullptr) < 0) {
        avformat_close_input(&context);
        return result;
    }
    const int videoIndex = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audioIndex = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    AVCodecContext* decoder = nullptr;
    if (videoIndex >= 0) {
        const AVCodec* codec = avcodec_find_decoder(context->streams[videoIndex]->codecpar->codec_id);
        decoder = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoder, context->streams[videoIndex]->codecpar);
        avcodec_open2(decoder, codec, nullptr);
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(decoder, frame) == 0)
            ++result.picturesBySize[QStringLiteral("%1x%2").arg(frame->width).arg(frame->height)];
    };
    while (av_read_frame(context, packet) >= 0) {
        const AVStream* stream = context->streams[packet->stream_index];
        const auto ms = [stream](int64_t t) {
            return av_rescale_q(t, stream->time_base, AVRational{1, 1000});
        };
        const Packet p{ms(packet->dts), ms(packet->pts == AV_NOPTS_VALUE ? packet->dts : packet->pts),
                       ms(packet->duration), bool(packet->flags & AV_PKT_FLAG_KEY)};
        if (packet->stream_index == videoIndex) {
            result.video.push_back(p);
            if (avcodec_send_packet(decoder, packet) < 0)
                ++result.decodeErrors;
            drain();
        } else if (packet->stream_index == audioIndex) {
            result.audio.push_back(p);
        }
        av_packet_unref(packet);
    }
    if (decoder) {
        avcodec_send_packet(decoder, nullptr);
        drain();
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&context);
    result.ok = true;
    return result;
}

bool neverBack(const std::vector<Packet>& packets)
{
    for (size_t i = 1; i < packets.size(); ++i)
        if (packets[i].dts < packets[i - 1].dts)
            return false;
    return true;
}

// Whether `other` holds the packets of `flv` on the same timeline: every packet of both streams
// moved by one and the same amount (a container's own start), within the rounding of its clock.
::testing::AssertionResult sameTimeline(const Probed& flv, const Probed& other)
{
    if (flv.video.size() != other.video.size() || flv.audio.size() != other.audio.size())
        return ::testing::AssertionFailure() << "packets " << flv.video.size() << "+" << flv.audio.size()
                                             << " vs " << other.video.size() << "+" << other.audio.size();
    const std::vector<qint64> a[2] = {Probed::times(flv.video), Probed::times(flv.audio)};
    const std::vector<qint64> b[2] = {Probed::times(other.video), Probed::times(other.audio)};
    const qint64 shift = b[0].front() - a[0].front();
    for (int s = 0; s < 2; ++s)
        for (size_t i = 0; i < a[s].size(); ++i)
            if (std::abs(b[s][i] - a[s][i] - shift) > 1)
                return ::testing::AssertionFailure() << (s ? "audio" : "video") << " packet " << i << " at "
                                                     << b[s][i] << " instead of " << a[s][i] + shift;
    return ::testing::AssertionSuccess();
}

// How far libmpv plays a file with null outputs, and whether it reaches the end.
std::pair<double, bool> play(const QString& path)
{
    mpv_handle* mpv = mpv_create();
    for (const auto& [name, value] : {std::pair{"vo", "null"},
                                      {"ao", "null"},
                                      {"ao-null-untimed", "yes"},
                                      {"untimed", "yes"},
                                      {"config", "no"},
                                      {"hwdec", "no"},
                                      {"audio-fallback-to-null", "yes"}})
        mpv_set_option_string(mpv, name, value);
    mpv_initialize(mpv);
    mpv_observe_property(mpv, 0, "time-pos", MPV_FORMAT_DOUBLE);
    const QByteArray file = QFile::encodeName(path);
    const char* load[] = {"loadfile", file.constData(), nullptr};
    mpv_command(mpv, load);
    double last = -1;
    bool eof = false;
    for (int waited = 0; waited < 600; ++waited) {
        const mpv_event* event = mpv_wait_event(mpv, 0.1);
        if (event->event_id == MPV_EVENT_PROPERTY_CHANGE) {
            const auto* property = static_cast<const mpv_event_property*>(event->data);
            if (property->format == MPV_FORMAT_DOUBLE)
                last = std::max(last, *static_cast<const double*>(property->data));
        } else if (event->event_id == MPV_EVENT_END_FILE) {
            eof = static_cast<const mpv_event_end_file*>(event->data)->reason == MPV_END_FILE_REASON_EOF;
            break;
        }
    }
    mpv_terminate_destroy(mpv);
    return {last, eof};
}

FlvEditOptions optionsFor(const QString& out)
{
    FlvEditOptions options;
    if (QFileInfo(out).suffix() == QLatin1StringView("flv"))
        return options;
    options.convert = [](const QString& flvPath, const QString& outPath, bool overwrite,
                         const std::atomic<bool>* cancel,
                         const std::function<void(qint64, qint64)>& progress) {
        FlvRemuxOptions remux = flvSaveOptions(outPath);
        remux.overwrite = overwrite;
        remux.cancel = cancel;
        remux.progress = progress;
        const FlvRemuxResult r = remuxFlv(flvPath, outPath, remux);
        return FlvEditConversion{r.ok, r.cancelled, r.exists, r.error, r.outPath, r.notes};
    };
    return options;
}

QStringList leftovers(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
}

class FlvEditTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        av_log_set_level(AV_LOG_ERROR); // the muxers' notes on their second pass are noise here
        s_dir = new QTemporaryDir;
        const QString d = s_dir->path();
        s_a = makePart(d, "a.flv", 3);
        s_b = makePart(d, "b.flv", 2);
        s_wide = makePart(d, "wide.flv", 2, "640x360");
        s_restarting = restarting(d, s_a, s_b);
        s_c = makePart(d, "c.flv", 3);
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override
    {
        ASSERT_FALSE(s_a.isEmpty() || s_b.isEmpty() || s_wide.isEmpty() || s_restarting.isEmpty() ||
                     s_c.isEmpty())
            << "ffmpeg made no fixtures";
    }
    QString out(const QString& name) const { return QDir(m_out.path()).filePath(name); }

    static QTemporaryDir* s_dir;
    static QString s_a, s_b, s_wide, s_restarting, s_c;
    QTemporaryDir m_out;
};

QTemporaryDir* FlvEditTest::s_dir = nullptr;
QString FlvEditTest::s_a, FlvEditTest::s_b, FlvEditTest::s_wide, FlvEditTest::s_restarting, FlvEditTest::s_c;

TEST_F(FlvEditTest, JoinedPartsMakeOneTimelineThatDecodesEverywhere)
{
    const QStringList parts = {s_a, s_restarting, s_wide, s_c};
    qint64 sum = 0;
    int pictures = 0;
    int keyframes = 0;
    for (const QString& part : parts) {
        const Probed p = probe(part);
        ASSERT_TRUE(p.ok);
        // A part that starts again at 0 is as long as its two sessions.
        sum += part == s_restarting ? probe(s_a).length() + probe(s_b).length() : p.length();
        pictures += int(p.video.size());
        keyframes +=
            int(std::count_if(p.video.begin(), p.video.end(), [](const Packet& v) { return v.key; }));
    }
    // The FLV first: the others are checked against it.
    for (const char* suffix : {"flv", "mp4", "mkv"}) {
        SCOPED_TRACE(suffix);
        const QString target = out(QStringLiteral("joined.") + suffix);
        const FlvEditResult result = joinFlvFiles(parts, target, optionsFor(target));
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(result.outPath, target);
        EXPECT_EQ(result.restartsMended, 1);
        ASSERT_EQ(result.partStartsMs.size(), parts.size());
        EXPECT_TRUE(leftovers(m_out.path()).isEmpty());

        Probed joined = probe(target);
        ASSERT_TRUE(joined.ok);
        // Every picture is there and decodes, the wide part's at its own size.
        EXPECT_EQ(int(joined.video.size()), pictures);
        EXPECT_EQ(joined.decodeErrors, 0);
        EXPECT_EQ(joined.picturesBySize[QStringLiteral("640x360")], 50);
        EXPECT_EQ(joined.picturesBySize[QStringLiteral("320x240")], pictures - 50);
        if (QLatin1StringView(suffix) != QLatin1StringView("flv")) {
            EXPECT_TRUE(sameTimeline(probe(out("joined.flv")), joined));
        } else {
            // The tags' own times: never back, as long as the parts within a frame per join.
            EXPECT_TRUE(neverBack(joined.video));
            EXPECT_TRUE(neverBack(joined.audio));
            EXPECT_LE(std::abs(joined.length() - sum), FrameMs * (parts.size() - 1))
                << joined.length() << " vs " << sum;
            // Each part's sound and picture start where the part does, as far apart as in the part.
            for (qsizetype i = 0; i < parts.size(); ++i) {
                SCOPED_TRACE(i);
                const Probed part = probe(parts[i]);
                const qint64 at = result.partStartsMs[i];
                const Packet* video = Probed::firstFrom(joined.video, at);
                const Packet* audio = Probed::firstFrom(joined.audio, at);
                ASSERT_TRUE(video && audio);
                EXPECT_TRUE(video->key);
                EXPECT_EQ(video->dts - at, part.video.front().dts);
                EXPECT_EQ(audio->dts - at, part.audio.front().dts);
            }
            const FlvScan scan = scanFlvFile(target);
            EXPECT_EQ(scan.worstSeverity(), FlvSeverity::Info) << scan.problems.first().message.toStdString();
            EXPECT_EQ(scan.keyframes.size(), keyframes); // the index holds every part's
        }
        const auto [last, eof] = play(target);
        EXPECT_TRUE(eof);
        EXPECT_GT(last, double(sum) / 1000 - 0.5);
    }
}

TEST_F(FlvEditTest, PartsThatCannotFollowEachOtherAreRefusedWithTheReason)
{
    const QString d = s_dir->path();
    struct Case
    {
        const char* name;
        QString second;
        const char* key;
        const char* says;
    } cases[] = {
        {"another codec", makePart(d, "h263.flv", 1, "320x240", {"-c:v", "flv1", "-c:a", "aac"}),
         "join.videoCodec", "Sorenson H.263"},
        {"another sound", makePart(d, "mp3.flv", 1, "320x240", {"-c:v", "libx264", "-c:a", "libmp3lame"}),
         "join.audioCodec", "MP3"},
        {"another sampling", makePart(d, "48k.flv", 1, "320x240", {"-c:v", "libx264", "-c:a", "aac"}, 48000),
         "join.audioConfig", "48000 Hz"},
        {"no sound", makePart(d, "mute.flv", 1, "320x240", {"-c:v", "libx264"}, 44100, false), "join.streams",
         "mute.flv"},
        {"not an FLV", makePart(d, "clip.mp4", 1), "edit.notFlv", "clip.mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.second.isEmpty());
        for (const char* suffix : {"flv", "mp4"}) {
            const QString target = out(QStringLiteral("refused.") + suffix);
            const FlvEditResult result = joinFlvFiles({s_a, c.second}, target, optionsFor(target));
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.failure.textKey, QLatin1StringView(c.key));
            EXPECT_TRUE(result.error.contains(QLatin1StringView(c.says))) << result.error.toStdString();
            EXPECT_FALSE(QFileInfo::exists(target));
            EXPECT_TRUE(leftovers(m_out.path()).isEmpty());
        }
    }
    EXPECT_EQ(joinFlvFiles({s_a}, out("one.flv")).failure.textKey, QLatin1StringView("join.tooFew"));
}

TEST_F(FlvEditTest, APieceStartsOnTheKeyframeAtOrBeforeItsStartAndSaysWhere)
{
    const QString joined = out("source.flv");
    ASSERT_TRUE(joinFlvFiles({s_a, s_wide, s_c}, joined).ok);
    const Probed source = probe(joined);
    std::vector<qint64> keys;
    for (const Packet& p : source.video)
        if (p.key)
            keys.push_back(p.dts);
    struct Case
    {
        qint64 from, to;
        const char* suffix;
    } cases[] = {{0, 1500, "flv"},    {1200, 2600, "flv"}, {2000, 4000, "mp4"},
                 {2500, 6000, "mkv"}, {3999, 7100, "flv"}, {5300, 8200, "mp4"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1-%2.%3").arg(c.from).arg(c.to).arg(c.suffix).toStdString());
        const QString target = out(QStringLiteral("piece.") + c.suffix);
        const FlvEditResult result = cutFlvFile(joined, c.from, c.to, target, optionsFor(target));
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        const qint64 expected = *std::prev(std::upper_bound(keys.begin(), keys.end(), c.from));
        EXPECT_EQ(result.startMs, expected);
        EXPECT_LE(result.startMs, c.from);
        ASSERT_FALSE(result.notes.isEmpty());
        EXPECT_EQ(result.notes.last().textKey, QLatin1StringView("cut.starts"));
        const Probed piece = probe(target);
        ASSERT_TRUE(piece.ok && !piece.video.empty());
        EXPECT_TRUE(piece.video.front().key);
        EXPECT_EQ(piece.decodeErrors, 0);
        // It ends at B: the last picture is the one before it.
        EXPECT_NEAR(double(result.durationMs), double(c.to - result.startMs), double(FrameMs));
        if (QLatin1StringView(c.suffix) == QLatin1StringView("flv")) {
            EXPECT_TRUE(neverBack(piece.video));
            EXPECT_TRUE(neverBack(piece.audio));
            EXPECT_NEAR(double(piece.length()), double(c.to - result.startMs), double(FrameMs));
            EXPECT_EQ(scanFlvFile(target).worstSeverity(), FlvSeverity::Info);
        } else {
            const QString flv = out(QStringLiteral("piece-as.flv"));
            ASSERT_TRUE(cutFlvFile(joined, c.from, c.to, flv).ok);
            EXPECT_TRUE(sameTimeline(probe(flv), piece));
        }
        EXPECT_TRUE(leftovers(m_out.path()).isEmpty());
    }
    EXPECT_EQ(cutFlvFile(joined, 3000, 2000, out("backwards.flv")).failure.textKey,
              QLatin1StringView("cut.range"));
    EXPECT_EQ(cutFlvFile(joined, 60000, 70000, out("past.flv")).failure.textKey,
              QLatin1StringView("cut.empty"));
    EXPECT_FALSE(QFileInfo::exists(out("past.flv")));
    EXPECT_TRUE(leftovers(m_out.path()).isEmpty());
}

TEST_F(FlvEditTest, TheCommandLineJoinsCutsAndRefuses)
{
    const QString tool = QStringLiteral(TAVIMO_FLV_TOOL);
    Ran joined = run(tool, {"join", s_a, s_wide, out("cli.mkv")});
    EXPECT_EQ(joined.exitCode, 0) << joined.out.toStdString();
    EXPECT_TRUE(joined.out.contains(QStringLiteral("joined 2 parts"))) << joined.out.toStdString();
    joined = run(tool, {"join", "--to", "flv", s_a, s_wide, out("cli")});
    EXPECT_EQ(joined.exitCode, 0) << joined.out.toStdString();
    EXPECT_EQ(run(tool, {"check", out("cli.flv")}).exitCode, 0);
    // An existing file is kept unless asked.
    EXPECT_EQ(run(tool, {"join", s_a, s_wide, out("cli.flv")}).exitCode, 2);
    EXPECT_EQ(run(tool, {"join", "--overwrite", s_a, s_wide, out("cli.flv")}).exitCode, 0);

    const QString h263 =
        makePart(s_dir->path(), "cli-h263.flv", 1, "320x240", {"-c:v", "flv1", "-c:a", "aac"});
    const Ran refused = run(tool, {"join", s_a, h263, out("no.flv")});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.out.contains(QStringLiteral("cli-h263.flv has Sorenson H.263")))
        << refused.out.toStdString();

    const Ran cut = run(tool, {"cut", "--from", "0:01.5", "--to", "2.5", out("cli.flv"), out("cut.mp4")});
    EXPECT_EQ(cut.exitCode, 0) << cut.out.toStdString();
    EXPECT_TRUE(cut.out.contains(QStringLiteral("starts at 1.000 s (asked 1.500 s)")))
        << cut.out.toStdString();
    EXPECT_EQ(run(tool, {"cut", "--from", "x", "--to", "2", out("cli.flv"), out("bad.flv")}).exitCode, 4);
}

} // namespace
