// The seek-bar preview's decoder on a real clip: the picture for a hovered time is the video at
// that time (within one keyframe interval), requests that newer ones replace are dropped, and the
// cache stays bounded. Web addresses from a real HTTP server: previewed only when the server takes
// ranges (and an FLV has its keyframe index), fetching a small part of the medium.
#include "PlaybackMedia.h"
#include "SeekPreviewer.h"

#include <gtest/gtest.h>
#include <optional>
#include <QFileInfo>
#include <QSignalSpy>

using namespace tavimo;
using namespace tavimo::test;

namespace {

constexpr int KeyframeSeconds = 2;
constexpr int ClipSeconds = 60;
constexpr int PreviewWidth = 160;

class SeekPreviewTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        // testsrc draws a moving pattern and a counter, so every second looks different.
        s_clip = s_dir->filePath(QStringLiteral("clock.avi"));
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-v", "error", "-y", "-f", "lavfi", "-i",
                      QStringLiteral("testsrc=size=320x240:rate=25:duration=%1").arg(ClipSeconds), "-c:v",
                      "mpeg4", "-q:v", "3", "-g", QString::number(25 * KeyframeSeconds), s_clip});
        if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
            s_clip.clear();
    }
    static void TearDownTestSuite() { delete s_dir; }

    // Every keyframe of the clip as ffmpeg decodes it, scaled as the preview is; index i shows
    // the time i * KeyframeSeconds.
    static QList<QImage> keyframesByFfmpeg()
    {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-v", "error", "-i", s_clip, "-vf",
                      QStringLiteral("select='eq(pict_type,I)',scale=w=%1:h=-2").arg(PreviewWidth),
                      "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "bgr0", "-"});
        if (!ffmpeg.waitForFinished(60000))
            return {};
        const QByteArray raw = ffmpeg.readAllStandardOutput();
        const int height = 120;
        const int frameBytes = PreviewWidth * height * 4;
        QList<QImage> frames;
        for (qsizetype at = 0; at + frameBytes <= raw.size(); at += frameBytes) {
            frames.append(QImage(reinterpret_cast<const uchar*>(raw.constData() + at), PreviewWidth, height,
                                 QImage::Format_RGB32)
                              .copy());
        }
        return frames;
    }

    static double meanDifference(const QImage& a, const QImage& b)
    {
        if (a.size() != b.size())
            return 1e9;
        qint64 sum = 0;
        for (int y = 0; y < a.height(); ++y) {
            const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
            const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
            for (int x = 0; x < a.width(); ++x) {
                sum += std::abs(qRed(p[x]) - qRed(q[x])) + std::abs(qGreen(p[x]) - qGreen(q[x])) +
                       std::abs(qBlue(p[x]) - qBlue(q[x]));
            }
        }
        return double(sum) / (3.0 * a.width() * a.height());
    }

    // Waits for the picture of `second`.
    static QImage pictureFor(SeekPreviewer& previewer, int second)
    {
        QSignalSpy ready(&previewer, &SeekPreviewer::pictureReady);
        previewer.request(second);
        QImage picture;
        waitUntil([&] {
            for (const QList<QVariant>& signal : ready) {
                if (signal.at(0).toDouble() == second)
                    picture = signal.at(1).value<QImage>();
            }
            return !picture.isNull();
        });
        return picture;
    }

    // A 60-second FLV of about 40 MB, a keyframe every 2 s, with or without the keyframe index
    // in its onMetaData; made once.
    static QString webClip(bool keyframeIndex)
    {
        QString& path = keyframeIndex ? s_indexed : s_unindexed;
        if (!path.isEmpty())
            return path;
        const QString out =
            s_dir->filePath(keyframeIndex ? QStringLiteral("indexed.flv") : QStringLiteral("plain.flv"));
        // Noise keeps the pictures from compressing: a medium far larger than what the sockets
        // between server and decoder can hold, so the bytes served tell what the decoder read.
        QStringList arguments = {
            "-v",
            "error",
            "-y",
            "-f",
            "lavfi",
            "-i",
            QStringLiteral("testsrc=size=320x240:rate=25:duration=%1,noise=alls=40:allf=t").arg(ClipSeconds),
            "-c:v",
            "flv1",
            "-q:v",
            "3",
            "-g",
            QString::number(25 * KeyframeSeconds)};
        if (keyframeIndex)
            arguments << "-flvflags"
                      << "add_keyframe_index";
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), arguments << out);
        if (ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0)
            path = out;
        return path;
    }

    static inline QTemporaryDir* s_dir = nullptr;
    static inline QString s_clip;
    static inline QString s_indexed;
    static inline QString s_unindexed;
};

TEST_F(SeekPreviewTest, ThePictureShowsTheHoveredTimeWithinAKeyframeInterval)
{
    ASSERT_FALSE(s_clip.isEmpty());
    const QList<QImage> keyframes = keyframesByFfmpeg();
    ASSERT_EQ(keyframes.size(), ClipSeconds / KeyframeSeconds);
    SeekPreviewer previewer(PreviewWidth);
    previewer.setSource(s_clip);
    for (int second : {0, 7, 23, 12, 59, 3, 41}) {
        const QImage picture = pictureFor(previewer, second);
        ASSERT_FALSE(picture.isNull()) << second;
        EXPECT_EQ(picture.width(), PreviewWidth);
        // The keyframe that looks most like the picture tells the time the picture shows.
        int best = 0;
        for (int i = 1; i < keyframes.size(); ++i) {
            if (meanDifference(picture, keyframes[i]) < meanDifference(picture, keyframes[best]))
                best = i;
        }
        EXPECT_LT(meanDifference(picture, keyframes[best]), 6.0) << second;
        EXPECT_LE(std::abs(best * KeyframeSeconds - second), KeyframeSeconds) << second;
    }
}

TEST_F(SeekPreviewTest, SupersededRequestsAreDroppedAndTheNewestIsAnswered)
{
    ASSERT_FALSE(s_clip.isEmpty());
    SeekPreviewer previewer(PreviewWidth);
    previewer.setSource(s_clip);
    QSignalSpy ready(&previewer, &SeekPreviewer::pictureReady);
    // A sweep over the bar faster than any decoder: only the first (already taken) and the last
    // get decoded.
    constexpr int Requests = 20;
    for (int second = 1; second <= Requests; ++second)
        previewer.request(second);
    ASSERT_TRUE(waitUntil([&] { return !ready.isEmpty() && ready.last().at(0).toDouble() == Requests; }));
    spin(200);
    EXPECT_EQ(previewer.droppedCount() + previewer.decodedCount(), Requests);
    EXPECT_LE(previewer.decodedCount(), 2);
    EXPECT_EQ(ready.last().at(0).toDouble(), Requests);

    // A cached picture is answered at once, without the decoder.
    const int decoded = previewer.decodedCount();
    ready.clear();
    previewer.request(Requests + 0.7);
    ASSERT_EQ(ready.size(), 1);
    EXPECT_EQ(previewer.decodedCount(), decoded);
}

TEST_F(SeekPreviewTest, TheCacheIsBoundedAndANewSourceEmptiesIt)
{
    ASSERT_FALSE(s_clip.isEmpty());
    SeekPreviewer previewer(PreviewWidth);
    previewer.setSource(s_clip);
    const int requests = SeekPreviewer::CacheSize + 5;
    for (int second = 0; second < requests; ++second)
        ASSERT_FALSE(pictureFor(previewer, second).isNull()) << second;
    EXPECT_EQ(previewer.cacheCount(), SeekPreviewer::CacheSize);
    // The least recently used went first.
    EXPECT_TRUE(previewer.cached(0).isNull());
    EXPECT_TRUE(previewer.cached(requests - SeekPreviewer::CacheSize - 1).isNull());
    EXPECT_FALSE(previewer.cached(requests - SeekPreviewer::CacheSize).isNull());
    EXPECT_FALSE(previewer.cached(requests - 1).isNull());

    previewer.setSource(s_dir->filePath(QStringLiteral("missing.avi")));
    EXPECT_EQ(previewer.cacheCount(), 0);
    QSignalSpy failed(&previewer, &SeekPreviewer::pictureFailed);
    previewer.request(3);
    EXPECT_TRUE(waitUntil([&] { return failed.size() == 1; }));
}

TEST_F(SeekPreviewTest, WebAddressesArePreviewedOnlyWhereSeeksNeedNoSecondDownload)
{
    const struct
    {
        const char* name;
        bool keyframeIndex;
        bool serverTakesRanges;
        // What the player's metadata read told, if it did (then the previewer reads nothing itself).
        std::optional<bool> toldSeekable;
        bool pictures;
    } cases[] = {
        {"indexed FLV, ranges", true, true, std::nullopt, true},
        {"indexed FLV, no ranges", true, false, std::nullopt, false},
        {"FLV without index, ranges", false, true, std::nullopt, false},
        {"told seekable", true, true, true, true},
        {"told not seekable", true, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString clip = webClip(c.keyframeIndex);
        ASSERT_FALSE(clip.isEmpty());
        const qint64 size = QFileInfo(clip).size();
        HttpFileServer server;
        server.setPaced(true);
        server.setRangesAccepted(c.serverTakesRanges);
        server.addFile(QStringLiteral("/v.flv"), clip);
        const QString address = server.url(QStringLiteral("/v.flv")) + QStringLiteral("?token=1");

        SeekPreviewer previewer(PreviewWidth);
        previewer.setSource(address);
        if (c.toldSeekable) {
            WebMedium medium;
            medium.rangesAccepted = *c.toldSeekable;
            medium.size = size;
            medium.flv = true;
            medium.keyframeIndex = true;
            previewer.setWebMedium(address, medium);
        }
        QSignalSpy ready(&previewer, &SeekPreviewer::pictureReady);
        QSignalSpy failed(&previewer, &SeekPreviewer::pictureFailed);
        const int seconds[] = {40, 12, 55, 27};
        for (int second : seconds) {
            const qsizetype answers = ready.size() + failed.size();
            previewer.request(second);
            ASSERT_TRUE(waitUntil([&] { return ready.size() + failed.size() > answers; })) << second;
        }
        spin(300); // anything still on its way arrives
        if (c.pictures) {
            ASSERT_EQ(ready.size(), std::size(seconds));
            for (const QList<QVariant>& signal : ready)
                EXPECT_EQ(signal.at(1).value<QImage>().width(), PreviewWidth);
            // Far less than the medium: each seek fetches from its keyframe on, not the file.
            EXPECT_LT(server.bodyBytes(), size / 3) << server.bodyBytes() << " of " << size;
            EXPECT_TRUE(server.rangeHeaders().contains(true));
        } else {
            EXPECT_EQ(ready.size(), 0);
            EXPECT_EQ(failed.size(), std::size(seconds));
            // The first bytes read once to learn about the server, or nothing when told.
            EXPECT_LE(server.requests(), c.toldSeekable ? 0 : 1);
            EXPECT_LT(server.bodyBytes(), 1024 * 1024) << server.bodyBytes();
        }
    }
}

} // namespace
