// What the FLV library writes, and Enhanced FLV that the system's libavformat cannot read, played
// by the FLV engine over the real libmpv without pictures or sound.
#include "EnhancedFlv.h"
#include "FlvEngine.h"
#include "FlvFixtures.h"
#include "FlvReader.h"
#include "FlvRepair.h"
#include "FlvScanner.h"
#include "FlvTransmux.h"
#include "LiveServer.h"
#include "MpvPlayer.h"
#include "NoticeText.h"
#include "PlaybackMedia.h"
#include "PlaybackSession.h"
#include "SeekPreviewer.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

using namespace tavimo;
using namespace tavimo::test;

namespace {

QByteArray readAll(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The tags of the FLV at `path`, to be written again with changes.
FixtureFile fixtureOf(const QString& path)
{
    FlvPushParser parser;
    parser.append(readAll(path));
    parser.finish();
    FixtureFile file;
    for (FlvReadEvent event = parser.next(); event.goesOn(); event = parser.next()) {
        if (event.isTag())
            file.tags.append({event.header.typeByte, qint64(event.header.timestamp),
                              QByteArray(reinterpret_cast<const char*>(event.body), event.bodyBytes)});
    }
    return file;
}

bool has(const FlvScan& scan, const QString& kind, FlvSeverity severity)
{
    return std::any_of(scan.problems.begin(), scan.problems.end(), [&](const FlvProblem& problem) {
        return problem.kind == kind && problem.severity == severity;
    });
}

TEST(FlvPlaybackTest, TheRepairedCopyPlaysToTheEndWithItsDuration)
{
    QTemporaryDir dir;
    const QString clip = TestMedia::instance().path(Clip::Long);
    ASSERT_FALSE(clip.isEmpty());
    // Cut the clip short and damage its chain: what a broken download looks like.
    QByteArray bytes = readAll(clip);
    bytes.truncate(bytes.size() * 3 / 4 + 7);
    QFile cut(dir.filePath(QStringLiteral("cut.flv")));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(bytes);
    cut.close();
    const FlvScan scan = scanFlvFile(cut.fileName());
    ASSERT_TRUE(has(scan, QStringLiteral("tag.truncated"), FlvSeverity::Error));
    const QString fixedPath = dir.filePath(QStringLiteral("fixed.flv"));
    ASSERT_TRUE(repairFlvFile(scan, fixedPath).ok);
    const FlvScan fixed = scanFlvFile(fixedPath);

    MpvPlayer player(MpvPlayer::Video::None);
    ASSERT_TRUE(player.isValid());
    player.setProperty("ao", QStringLiteral("null"));
    player.loadFile(fixedPath);
    ASSERT_TRUE(waitUntil([&] { return player.duration() > 0; }));
    EXPECT_NEAR(player.duration(), fixed.duration(), 0.15);
    ASSERT_TRUE(waitUntil([&] { return player.eofReached(); }, 30000));
    EXPECT_GT(player.timePos(), fixed.duration() - 0.3);
}

struct EngineWatch
{
    explicit EngineWatch(FlvEngine& engine)
    {
        QObject::connect(&engine, &PlaybackEngine::event, &engine,
                         [this](EngineEvent event, const Notice& notice) {
                             events.append({event, notice});
                         });
    }
    bool saw(EngineEvent event) const
    {
        return std::any_of(events.begin(), events.end(), [event](const auto& e) { return e.first == event; });
    }
    QList<std::pair<EngineEvent, Notice>> events;
};

// Enhanced FLV (HEVC, AV1, VP9, multitrack packets) and HEVC under codec id 12 play through the
// FLV engine by the streaming transmux: the picture decodes at its size, the duration is the
// file's, a seek lands on the frame asked for, paused, forwards and back, and the end is reached;
// the repaired copy plays the same. Nothing is written to the cache folder.
TEST(FlvPlaybackTest, EnhancedFlvPlaysAndSeeksThroughTheStreamingTransmux)
{
    EnhancedFlv& files = EnhancedFlv::instance();
    const struct
    {
        QString name;
        Encode encode;
        QStringList options;
        double duration;
        QSize size;
    } cases[] = {
        {QStringLiteral("hevc20.flv"), Encode::Hevc20, {}, 20.0, QSize(320, 240)},
        {QStringLiteral("av1-20.flv"), Encode::Av1_20, {}, 20.0, QSize(320, 240)},
        {QStringLiteral("vp9.flv"), Encode::Vp9Opus, {QStringLiteral("--ex-audio")}, 3.0, QSize(256, 144)},
        {QStringLiteral("hevc-id12.flv"),
         Encode::Hevc20,
         {QStringLiteral("--legacy-hevc")},
         20.0,
         QSize(320, 240)},
        {QStringLiteral("hevc-onetrack.flv"),
         Encode::Hevc20,
         {QStringLiteral("--multitrack")},
         20.0,
         QSize(320, 240)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString flv = files.make(c.name, {c.encode}, c.options);
        ASSERT_FALSE(flv.isEmpty());
        ASSERT_TRUE(FlvTransmux::needsTransmux(flv));
        const FlvScan scan = scanFlvFile(flv);
        const QString fixed = files.path(QStringLiteral("fixed-") + c.name);
        ASSERT_TRUE(repairFlvFile(scan, fixed).ok);

        for (const QString& file : {flv, fixed}) {
            SCOPED_TRACE(file.toStdString());
            FlvEngine engine(MpvPlayer::Video::None);
            engine.player().setProperty("ao", QStringLiteral("null"));
            EngineWatch watch(engine);
            engine.open({file});
            ASSERT_TRUE(waitUntil([&] { return watch.saw(EngineEvent::Started); }));
            ASSERT_TRUE(waitUntil([&] { return engine.duration() > 0 && engine.position() > 0.3; }));
            EXPECT_NEAR(engine.duration(), c.duration, 0.2);
            EXPECT_EQ(engine.player().videoSize(), c.size);
            EXPECT_TRUE(engine.player().source().startsWith(QLatin1String(FlvTransmux::Protocol)));
            EXPECT_FALSE(watch.saw(EngineEvent::Undecodable));
            EXPECT_FALSE(watch.saw(EngineEvent::Failed));

            // Paused, so that the position is where the seek landed: on a frame (25 per second).
            engine.pause();
            for (const double target : {c.duration * 0.75, 1.0, c.duration * 0.5 + 0.12}) {
                SCOPED_TRACE(target);
                engine.seek(target);
                ASSERT_TRUE(waitUntil([&] { return std::abs(engine.position() - target) < 0.3; }));
                spin(150);
                EXPECT_NEAR(engine.position(), target, 0.041);
            }
            engine.play();
            ASSERT_TRUE(waitUntil([&] { return watch.saw(EngineEvent::Ended); }, 30000));
            EXPECT_GT(engine.position(), c.duration - 0.5);
        }
    }
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                          QStringLiteral("/tavimo/remux");
    EXPECT_TRUE(QDir(cache).entryList(QDir::Files).isEmpty()) << "nothing is copied to disk";

    // The seek bar's previews read the same way.
    SeekPreviewer previewer;
    QSignalSpy pictures(&previewer, &SeekPreviewer::pictureReady);
    previewer.setSource(files.path(QStringLiteral("av1-20.flv")));
    for (const double at : {10.0, 17.0}) {
        previewer.request(at);
        ASSERT_TRUE(waitUntil([&] { return !previewer.cached(at).isNull(); }));
    }
    EXPECT_EQ(pictures.count(), 2);
}

// Enhanced FLV over HTTP plays through the same transmux, fed by the connection that read its
// first bytes: on demand (with a seek forward, read on from the network, and seeks back by ranged
// requests from a keyframe) and live from a paced server that sends it in real time without end.
// Legacy FLV goes on to libmpv as an address.
// A file whose every transfer is cut short (the server closes part of the way) plays on in the same
// stream by ranged requests from where each stopped, to its end; one cut too often for that ends
// where it got after five such requests, with no more asked for.
TEST(FlvPlaybackTest, AFileWhoseTransferEndsEarlyIsResumedByRangeAFewTimes)
{
    const QString hevc = EnhancedFlv::instance().make(QStringLiteral("web-cut.flv"), {Encode::Hevc20});
    ASSERT_FALSE(hevc.isEmpty());
    const qint64 size = QFileInfo(hevc).size();
    const struct
    {
        qint64 cut;          // bytes each transfer brings
        int resumptions;     // ranged requests from where one stopped
        double reachedShare; // of the file's 20 s
    } cases[] = {
        {size / 3 + 1, 2, 1.0},
        {size / 12, 5, 6.0 / 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cut);
        HttpFileServer server;
        server.addFile(QStringLiteral("/cut.flv"), hevc);
        server.cutEachAfter(c.cut);
        FlvEngine engine(MpvPlayer::Video::None);
        engine.player().setProperty("ao", QStringLiteral("null"));
        EngineWatch watch(engine);
        engine.open({server.url(QStringLiteral("/cut.flv"))});
        ASSERT_TRUE(waitUntil([&] { return watch.saw(EngineEvent::Started); }));
        engine.setSpeed(4);
        ASSERT_TRUE(waitUntil([&] { return watch.saw(EngineEvent::Ended); }, 60000));
        EXPECT_NEAR(engine.position(), 20.0 * c.reachedShare, 20.0 * c.reachedShare * 0.15 + 0.5);
        int resumptions = 0;
        for (const auto& [from, last] : server.ranges())
            resumptions += from > 0 && from % c.cut == 0 ? 1 : 0;
        EXPECT_EQ(resumptions, c.resumptions);
        spin(3500);
        int after = 0;
        for (const auto& [from, last] : server.ranges())
            after += from > 0 && from % c.cut == 0 ? 1 : 0;
        EXPECT_EQ(after, resumptions) << "no more asked for once it ended";
    }
}

TEST(FlvPlaybackTest, EnhancedFlvPlaysOverHttpOnDemandAndLive)
{
    EnhancedFlv& files = EnhancedFlv::instance();
    const QString hevc = files.make(QStringLiteral("web-hevc.flv"), {Encode::Hevc20});
    const QString vp9 =
        files.make(QStringLiteral("web-vp9.flv"), {Encode::Vp9Opus}, {QStringLiteral("--ex-audio")});
    const QString id12 =
        files.make(QStringLiteral("web-id12.flv"), {Encode::Hevc20}, {QStringLiteral("--legacy-hevc")});
    ASSERT_FALSE(hevc.isEmpty() || vp9.isEmpty() || id12.isEmpty());
    HttpFileServer server;
    server.addFile(QStringLiteral("/hevc.flv"), hevc);
    server.addFile(QStringLiteral("/vp9.flv"), vp9);
    server.addFile(QStringLiteral("/legacy.flv"), TestMedia::instance().path(Clip::H264Aac));
    LiveFlvServer live(id12);
    ASSERT_TRUE(live.isValid());
    const struct
    {
        QString address;
        bool streamed;   // through the transmux
        double duration; // 0: live
        QSize size;
        double seekTo; // 0: no seek
    } cases[] = {
        {server.url(QStringLiteral("/hevc.flv")), true, 20.0, QSize(320, 240), 15.0},
        {server.url(QStringLiteral("/vp9.flv")), true, 3.0, QSize(256, 144), 0},
        {server.url(QStringLiteral("/legacy.flv")), false, 3.0, QSize(320, 240), 0},
        {live.url(), true, 0, QSize(320, 240), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        FlvEngine engine(MpvPlayer::Video::None);
        engine.player().setProperty("ao", QStringLiteral("null"));
        EngineWatch watch(engine);
        engine.open({c.address});
        ASSERT_TRUE(waitUntil([&] { return watch.saw(EngineEvent::Started); }));
        ASSERT_TRUE(waitUntil([&] { return engine.position() > 1.0; }));
        EXPECT_EQ(engine.player().videoSize(), c.size);
        EXPECT_EQ(engine.player().source().startsWith(QLatin1String(FlvTransmux::Protocol)), c.streamed);
        if (c.duration > 0) {
            EXPECT_NEAR(engine.duration(), c.duration, 0.2);
        }
        if (c.seekTo > 0) {
            engine.seek(c.seekTo);
            ASSERT_TRUE(waitUntil([&] { return engine.position() >= c.seekTo - 0.1; }));
            EXPECT_LT(engine.position(), c.seekTo + 2.0);
            // Back to where the stream has been, paused: a ranged request from the keyframe
            // before the target, landing on the frame.
            engine.pause();
            for (const double target : {2.0, 12.5}) {
                SCOPED_TRACE(target);
                engine.seek(target);
                ASSERT_TRUE(waitUntil([&] { return std::abs(engine.position() - target) < 0.3; }));
                spin(150);
                EXPECT_NEAR(engine.position(), target, 0.041);
            }
            // Each seek a ranged request from a keyframe (the one forward too, from the last
            // keyframe seen then).
            EXPECT_TRUE(waitUntil([&] {
                const auto ranges = server.ranges();
                return std::count_if(ranges.begin(), ranges.end(),
                                     [](const auto& range) { return range.first > 0; }) >= 3;
            }));
        }
        EXPECT_FALSE(watch.saw(EngineEvent::Failed));
    }
}

// An Enhanced FLV file over HTTP whose metadata gives no length (none, or 0, as recorders write
// it), from a server that sizes it and takes ranges, is a file and not a live stream: its length
// comes from its tail (from its first media tag, wherever the timestamps start), it seeks
// forwards and back, landing on the frame, and it ends at its end.
TEST(FlvPlaybackTest, AnEnhancedFileWithoutALengthOverHttpIsNoLiveStream)
{
    EnhancedFlv& files = EnhancedFlv::instance();
    const QString bare =
        files.make(QStringLiteral("web-bare.flv"), {Encode::Hevc20}, {QStringLiteral("--no-metadata")});
    const QString late =
        files.make(QStringLiteral("web-late.flv"), {Encode::Hevc20},
                   {QStringLiteral("--no-metadata"), QStringLiteral("--start"), QStringLiteral("83000")});
    const QString dated = files.make(QStringLiteral("web-dated.flv"), {Encode::Hevc20});
    ASSERT_FALSE(bare.isEmpty() || late.isEmpty() || dated.isEmpty());
    FixtureFile zero = fixtureOf(dated);
    ASSERT_EQ(zero.tags.first().typeByte, 18);
    zero.tags.first().body = metadataBody({{"duration", amfNumber(0)}, {"width", amfNumber(320)}});
    const QString zeroPath = files.path(QStringLiteral("web-zero.flv"));
    ASSERT_TRUE(zero.write(zeroPath));
    HttpFileServer server;
    const struct
    {
        const char* name;
        QString path;
    } cases[] = {
        {"no onMetaData", bare},
        {"no onMetaData, from 83 s", late},
        {"duration 0", zeroPath},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString urlPath = u'/' + QFileInfo(c.path).fileName();
        server.addFile(urlPath, c.path);
        FlvEngine engine(MpvPlayer::Video::None);
        engine.player().setProperty("ao", QStringLiteral("null"));
        EngineWatch watch(engine);
        engine.open({server.url(urlPath)});
        ASSERT_TRUE(waitUntil([&] { return watch.saw(EngineEvent::Started); }));
        ASSERT_TRUE(waitUntil([&] { return engine.duration() > 0 && engine.position() > 1.0; }));
        EXPECT_TRUE(engine.player().source().startsWith(QLatin1String(FlvTransmux::Protocol)));
        EXPECT_NEAR(engine.duration(), 20.0, 0.2);
        engine.pause();
        // Forward beyond what came (read on), back to the start (a ranged request from a
        // keyframe), and near the end.
        for (const double target : {15.0, 2.0, 18.5}) {
            SCOPED_TRACE(target);
            engine.seek(target);
            ASSERT_TRUE(waitUntil([&] { return std::abs(engine.position() - target) < 0.3; }));
            spin(150);
            EXPECT_NEAR(engine.position(), target, 0.041);
        }
        engine.play();
        ASSERT_TRUE(waitUntil([&] { return watch.saw(EngineEvent::Ended); }, 30000));
        EXPECT_GT(engine.position(), 19.5);
        EXPECT_FALSE(watch.saw(EngineEvent::Failed));
    }
}

// Every track of a multitrack Enhanced FLV reaches libmpv as a track of its own: two pictures and
// two sounds, each playable.
TEST(FlvPlaybackTest, EveryTrackOfAMultitrackFlvIsATrackOfItsOwn)
{
    const QString flv = EnhancedFlv::instance().make(QStringLiteral("two-tracks.flv"), {Encode::HevcShort},
                                                     {QStringLiteral("--copies"), QStringLiteral("2")});
    ASSERT_FALSE(flv.isEmpty());
    FlvEngine engine(MpvPlayer::Video::None);
    engine.player().setProperty("ao", QStringLiteral("null"));
    engine.open({flv});
    ASSERT_TRUE(waitUntil([&] { return engine.position() > 0.3; }));
    QVariant tracks;
    engine.player().command({QStringLiteral("expand-text"), QStringLiteral("${track-list/count}")},
                            [&](int, const QVariant& result) { tracks = result; });
    ASSERT_TRUE(waitUntil([&] { return tracks.isValid(); }));
    EXPECT_EQ(tracks.toString(), QStringLiteral("4"));
    // The second picture decodes as the first.
    engine.player().setProperty("vid", 2);
    spin(300);
    EXPECT_EQ(engine.player().videoSize(), QSize(320, 240));
    ASSERT_TRUE(waitUntil([&] { return engine.position() > 1.5; }));
}

// A recording whose onMetaData says duration 0 (ffmpeg writing to a pipe, as recorders do) gets
// its length from its last tag, so that the time label and the seek bar work, locally and over
// HTTP.
TEST(FlvPlaybackTest, AZeroDurationRecordingGetsItsLengthFromTheFile)
{
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("pipe.flv"));
    ASSERT_TRUE(LiveFlvServer::makeClip(clip, 4));
    HttpFileServer server;
    server.addFile(QStringLiteral("/pipe.flv"), clip);
    // Over HTTP from a small ranged read of the tail.
    for (const QString& source : {clip, server.url(QStringLiteral("/pipe.flv"))}) {
        SCOPED_TRACE(source.toStdString());
        FlvEngine engine(MpvPlayer::Video::None);
        engine.player().setProperty("ao", QStringLiteral("null"));
        engine.open({source});
        ASSERT_TRUE(waitUntil([&] { return engine.duration() > 0; }));
        EXPECT_NEAR(engine.duration(), 4.0, 0.1);
    }
}

// Recorder files whose metadata gives no length: the player takes it from the file's last tag,
// locally and over HTTP (a ranged read of the tail), and a file without onMetaData still raises no
// metadata items. onMetaData wrapped in @setDataFrame, as an RTMP server writes it, is the
// file's metadata.
TEST(FlvPlaybackTest, EveryRecordingHasALength)
{
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("clip.flv"));
    ASSERT_TRUE(LiveFlvServer::makeClip(clip, 4));
    FixtureFile bare = fixtureOf(clip);
    ASSERT_GT(bare.tags.size(), 100);
    ASSERT_EQ(bare.tags.first().typeByte, 18);
    bare.tags.removeFirst();
    FixtureFile undated = bare;
    undated.tags.prepend({18, 0, metadataBody({{"width", amfNumber(160)}, {"height", amfNumber(120)}})});
    FixtureFile wrapped = bare;
    wrapped.tags.prepend({18, 0,
                          QByteArray("\x02\x00\x0d@setDataFrame", 16) +
                              metadataBody({{"duration", amfNumber(4.0)}, {"width", amfNumber(160)}})});
    const struct
    {
        const char* name;
        FixtureFile file;
        QStringList items; // the metadata items raised
    } cases[] = {
        {"no script tag", bare, {}},
        {"no duration", undated, {QStringLiteral("width"), QStringLiteral("height")}},
        {"@setDataFrame", wrapped, {QStringLiteral("duration"), QStringLiteral("width")}},
    };
    HttpFileServer server;
    for (const auto& c : cases) {
        const QString name = QString::fromLatin1(c.name).remove(u' ').remove(u'@') + QStringLiteral(".flv");
        const QString path = dir.filePath(name);
        ASSERT_TRUE(c.file.write(path));
        server.addFile(u'/' + name, path);
        for (const QString& source : {path, server.url(u'/' + name)}) {
            SCOPED_TRACE(source.toStdString());
            FlvEngine engine(MpvPlayer::Video::None);
            engine.player().setProperty("ao", QStringLiteral("null"));
            QStringList items;
            QObject::connect(&engine, &PlaybackEngine::metadataItem,
                             [&](const QString& item, const QString&) { items.append(item); });
            engine.open({source});
            ASSERT_TRUE(waitUntil([&] { return engine.duration() > 0 && engine.position() > 0.3; }));
            EXPECT_NEAR(engine.duration(), 4.0, 0.1);
            EXPECT_EQ(items, c.items);
        }
    }
}

// A paused seek lands on the same frame through the transmux as the legacy engine lands on in a
// legacy H.264 FLV of the same pictures.
TEST(FlvPlaybackTest, SeeksLandWhereTheLegacyEngineLands)
{
    EnhancedFlv& files = EnhancedFlv::instance();
    const QString hevc = files.make(QStringLiteral("land-hevc.flv"), {Encode::Hevc20});
    ASSERT_FALSE(hevc.isEmpty());
    const QString legacy = files.path(QStringLiteral("land-h264.flv"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", files.encode(Encode::Hevc20),
                  "-c:v", "libx264", "-g", "50", "-bf", "2", "-c:a", "copy", legacy});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
    QList<double> landings[2];
    const QString sources[2] = {legacy, hevc};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(sources[i].toStdString());
        FlvEngine engine(MpvPlayer::Video::None);
        engine.player().setProperty("ao", QStringLiteral("null"));
        EngineWatch watch(engine);
        engine.open({sources[i]});
        ASSERT_TRUE(waitUntil([&] { return engine.duration() > 0 && engine.position() > 0.3; }));
        engine.pause();
        for (const double target : {2.0, 18.0, 9.52, 0.5}) {
            // Landed once playback has restarted after the seek (Running), not when the position
            // first comes near the target.
            const auto running = [&] {
                return std::count_if(watch.events.begin(), watch.events.end(),
                                     [](const auto& e) { return e.first == EngineEvent::Running; });
            };
            const auto before = running();
            engine.seek(target);
            ASSERT_TRUE(
                waitUntil([&] { return running() > before && std::abs(engine.position() - target) < 0.3; }));
            spin(150);
            landings[i] << engine.position();
        }
    }
    EXPECT_EQ(landings[1], landings[0]);
}

// Where nothing decodes the video, the error line names its codec, with sound and without, and
// whether libmpv finds no decoder or the remux knows of none (VVC, which Debian 12's libavcodec
// lacks); it never says the stream was not found.
TEST(FlvPlaybackTest, AVideoNothingDecodesIsNamed)
{
    EnhancedFlv& files = EnhancedFlv::instance();
    const QString withSound = files.make(QStringLiteral("av1-sound.flv"), {Encode::Av1_20});
    const QString silent = files.make(QStringLiteral("av1-silent.flv"), {Encode::Av1_20}, {"--video-only"});
    const QString hevc = files.make(QStringLiteral("as-vvc.flv"), {Encode::HevcShort});
    ASSERT_FALSE(withSound.isEmpty() || silent.isEmpty() || hevc.isEmpty());
    // The same packets under VVC's FourCC.
    QFile file(hevc);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    bytes.replace("hvc1", "vvc1");
    file.seek(0);
    file.write(bytes);
    file.close();
    HttpFileServer server;
    server.addFile(QStringLiteral("/as-vvc.flv"), hevc);
    const struct
    {
        QString file;
        QString decoders; // libmpv's video decoders
        const char* line;
    } cases[] = {
        {withSound, QStringLiteral("h264,-"), "No decoder for this video (AV1)"},
        {silent, QStringLiteral("h264,-"), "No decoder for this video (AV1)"},
        {hevc, QString(), "No decoder for this video (VVC)"},
        {server.url(QStringLiteral("/as-vvc.flv")), QString(), "No decoder for this video (VVC)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        PlaybackSession session(VideoOutput::None);
        QSignalSpy notFound(&session, &PlaybackSession::streamNotFound);
        QSignalSpy codec(&session, &PlaybackSession::codecProblem);
        session.flvEngine().player().setProperty("ao", QStringLiteral("null"));
        // A player whose only video decoder is H.264's, as a system without an AV1 decoder.
        if (!c.decoders.isEmpty())
            session.flvEngine().player().setProperty("vd", c.decoders);
        session.openFlv(c.file);
        ASSERT_TRUE(waitUntil([&] { return session.state() == PlaybackSession::State::Error; }));
        EXPECT_EQ(noticeText(session.errorReason()), QString::fromLatin1(c.line));
        spin(300);
        EXPECT_EQ(notFound.count(), 0);
        EXPECT_EQ(codec.count(), 1);
        EXPECT_EQ(noticeText(session.errorReason()), QString::fromLatin1(c.line));
    }
}

} // namespace
