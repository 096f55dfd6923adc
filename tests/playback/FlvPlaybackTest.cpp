// What the FLV library writes, and Enhanced FLV that the system's libavformat cannot read, played
// by the FLV engine over the real libmpv without pictures or sound.
#include "EnhancedFlv.h"
#include "FlvEngine.h"
#include "FlvRepair.h"
#include "FlvScanner.h"
#include "FlvTransmux.h"
#include "MpvPlayer.h"
#include "NoticeText.h"
#include "PlaybackMedia.h"
#include "PlaybackSession.h"
#include "SeekPreviewer.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>

using namespace tavimo;
using namespace tavimo::test;

namespace {

QByteArray readAll(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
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

// A 20-second HEVC and a 20-second AV1 recording in Enhanced FLV play through the FLV engine: the
// picture decodes at its size, the duration comes from the metadata, a seek lands where asked and
// the end is reached; the repaired copy plays the same, and opening the file again takes the
// remuxed copy that is kept.
TEST(FlvPlaybackTest, EnhancedFlvPlaysWithSeekingThroughTheFlvEngine)
{
    EnhancedFlv& files = EnhancedFlv::instance();
    for (const auto& [name, encode] : {std::pair{QStringLiteral("hevc20.flv"), Encode::Hevc20},
                                       std::pair{QStringLiteral("av1-20.flv"), Encode::Av1_20}}) {
        SCOPED_TRACE(name.toStdString());
        const QString flv = files.make(name, {encode});
        ASSERT_FALSE(flv.isEmpty());
        ASSERT_TRUE(FlvTransmux::needsTransmux(flv));
        const FlvScan scan = scanFlvFile(flv);
        EXPECT_LE(scan.worstSeverity(), FlvSeverity::Info);
        const QString fixed = files.path(QStringLiteral("fixed-") + name);
        ASSERT_TRUE(repairFlvFile(scan, fixed).ok);

        for (const QString& file : {flv, fixed}) {
            SCOPED_TRACE(file.toStdString());
            FlvEngine engine(MpvPlayer::Video::None);
            engine.player().setProperty("ao", QStringLiteral("null"));
            EngineWatch watch(engine);
            QElapsedTimer opening;
            opening.start();
            engine.open({file});
            ASSERT_TRUE(waitUntil([&] { return watch.saw(EngineEvent::Started); }));
            std::printf("[ opened %s in %lld ms ]\n", qPrintable(QFileInfo(file).fileName()),
                        static_cast<long long>(opening.elapsed()));
            ASSERT_TRUE(waitUntil([&] { return engine.duration() > 0 && engine.position() > 0.5; }));
            EXPECT_NEAR(engine.duration(), 20.0, 0.2);
            EXPECT_EQ(engine.player().videoSize(), QSize(320, 240));
            EXPECT_FALSE(watch.saw(EngineEvent::Undecodable));
            EXPECT_FALSE(watch.saw(EngineEvent::Failed));

            engine.seek(15);
            ASSERT_TRUE(waitUntil([&] { return engine.position() >= 14.5; }));
            EXPECT_LT(engine.position(), 17.0);
            ASSERT_TRUE(waitUntil([&] { return watch.saw(EngineEvent::Ended); }, 30000));
            EXPECT_GT(engine.position(), 19.5);
        }
    }
    const QStringList copies =
        QDir(FlvTransmux::cacheFolder()).entryList({QStringLiteral("*.mkv")}, QDir::Files);
    EXPECT_EQ(copies.size(), 3) << "the three latest copies are kept";

    // The seek bar's previews read the same copy.
    SeekPreviewer previewer;
    QSignalSpy pictures(&previewer, &SeekPreviewer::pictureReady);
    previewer.setSource(files.path(QStringLiteral("av1-20.flv")));
    previewer.request(10);
    ASSERT_TRUE(waitUntil([&] { return pictures.count() == 1; }));
    EXPECT_FALSE(pictures.at(0).at(1).value<QImage>().isNull());

    // Again: the copy made before plays at once.
    FlvEngine engine(MpvPlayer::Video::None);
    engine.player().setProperty("ao", QStringLiteral("null"));
    EngineWatch watch(engine);
    QSignalSpy started(&engine, &PlaybackEngine::event);
    engine.open({files.path(QStringLiteral("fixed-av1-20.flv"))});
    ASSERT_TRUE(waitUntil([&] { return watch.saw(EngineEvent::Started); }));
    EXPECT_EQ(QDir(FlvTransmux::cacheFolder()).entryList({QStringLiteral("*.mkv")}, QDir::Files).size(), 3);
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
    const struct
    {
        QString file;
        QString decoders; // libmpv's video decoders
        const char* line;
    } cases[] = {
        {withSound, QStringLiteral("h264,-"), "No decoder for this video (AV1)"},
        {silent, QStringLiteral("h264,-"), "No decoder for this video (AV1)"},
        {hevc, QString(), "No decoder for this video (VVC)"},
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
