// Web FLV files that libmpv reads itself, through the player core, headless, from a server of our
// own on 127.0.0.1 that misbehaves as real ones do: a file whose transfer is cut off is resumed
// by range where the server allows it and otherwise ends with a notice; none of them is taken
// for a live stream and fetched again and again.
#include "NoticeText.h"
#include "PlaybackMedia.h"
#include "PlayerCore.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace tavimo;
using namespace tavimo::test;
using State = PlaybackSession::State;

namespace {

class WebFileEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // H.264 and AAC, which libmpv reads from the address itself; a keyframe a second.
        m_clip = m_dir.filePath(QStringLiteral("film.flv"));
        ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4", "-f", "lavfi",
                               "-i", "sine=frequency=440:duration=4", "-c:v", "libx264", "-pix_fmt",
                               "yuv420p", "-g", "25", "-c:a", "aac", "-shortest", m_clip}));
        // The same written to a pipe, as a live encoder writes it: its onMetaData says duration 0.
        m_pipeClip = m_dir.filePath(QStringLiteral("piped.flv"));
        QProcess ffmpeg;
        ffmpeg.setStandardOutputFile(m_pipeClip);
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-v", "error", "-i", m_clip, "-c", "copy", "-f", "flv", "pipe:1"});
        ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
        session().setRepeat(false);
    }

    PlaybackSession& session() { return m_core.session(); }

    QTemporaryDir m_dir;
    QString m_clip;
    QString m_pipeClip;
    PlayerCore m_core{PlayerCore::Options{}};
};

TEST_F(WebFileEndTest, AFileCutOffIsResumedByRangeOrEndsWithANoticeButIsNeverLive)
{
    const qint64 size = QFileInfo(m_clip).size();
    ASSERT_GT(size, 40000);
    const struct
    {
        const char* name;
        qint64 closeAfter;    // body bytes per connection; 0 for whole bodies
        bool ranges;          // Accept-Ranges and 206 answers
        bool length;          // Content-Length
        bool resumesRefused;  // the server is gone for any request past the first byte
        qint64 headerPadding; // one header line this long before the others
        bool cutOff;          // ends with the notice rather than at the file's end
        bool piped = false;   // the clip written to a pipe, which declares no length
    } cases[] = {
        {"cut off, resumed by range", size / 4, true, true, false, 0, false},
        {"cut off, no ranges", size / 4, false, true, false, 0, true},
        {"cut off, neither ranges nor a length", size / 4, false, false, false, 0, true},
        {"cut off, the server gone for the resume", size / 4, true, true, true, 0, true},
        {"complete behind a 10 MB header line", 0, true, true, false, 10 * 1024 * 1024, false},
        {"declaring duration 0, with a length but no ranges", 0, false, true, false, 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpFileServer server;
        server.addFile(QStringLiteral("/film.flv"), c.piped ? m_pipeClip : m_clip);
        server.closeEachAfter(c.closeAfter);
        server.setRangesAccepted(c.ranges);
        server.setLengthSent(c.length);
        server.setResumesRefused(c.resumesRefused);
        server.padHeader(c.headerPadding);
        const QString address = server.url(QStringLiteral("/film.flv"));
        QSignalSpy live(&session(), &PlaybackSession::liveChanged);
        QSignalSpy ended(&session(), &PlaybackSession::mediumEnded);
        m_core.openAddress(address);
        double reached = 0;
        ASSERT_TRUE(waitUntil(
            [&] {
                reached = std::max(reached, session().position());
                return !ended.isEmpty() || session().state() == State::Error;
            },
            90000))
            << int(session().state());
        EXPECT_TRUE(live.isEmpty());
        EXPECT_FALSE(session().live());
        if (!c.piped) {
            EXPECT_GT(session().duration(), 3.5) << "its length as a file";
        }
        if (c.cutOff) {
            EXPECT_EQ(session().state(), State::Error);
            EXPECT_EQ(noticeText(session().notice()),
                      QStringLiteral("The connection ended before the end of ") + address);
            EXPECT_TRUE(ended.isEmpty()) << "no end that would replay it or play the next entry";
            EXPECT_FALSE(session().showsPlaying());
            EXPECT_LT(reached, 3.0);
        } else {
            ASSERT_EQ(ended.count(), 1);
            EXPECT_EQ(ended.first().first().value<PlaybackSession::EndCause>(),
                      PlaybackSession::EndCause::Finished);
            EXPECT_GT(reached, 3.5) << "played to its real end";
            EXPECT_TRUE(noticeText(session().notice()).isEmpty());
        }
        // What libmpv asked for again, from where it stopped: ranges that start past the first
        // byte. Bounded: one per quarter of the file where each brings bytes, a few tries where
        // none does.
        const QList<QPair<qint64, qint64>> ranges = server.ranges();
        const auto resumes = std::count_if(
            ranges.begin(), ranges.end(), [](const QPair<qint64, qint64>& range) { return range.first > 0; });
        if (c.closeAfter > 0 && c.ranges) {
            EXPECT_GE(resumes, c.resumesRefused ? 1 : 3);
            EXPECT_LE(resumes, 5);
        } else {
            EXPECT_EQ(resumes, 0);
        }
        // Nothing more is fetched once it has ended, either way.
        const int requests = server.requests();
        spin(3000);
        EXPECT_EQ(server.requests(), requests);
        EXPECT_LE(requests, 3 + resumes) << "the metadata, the first bytes, the file, its resumes";
        m_core.session().stop();
    }
}

} // namespace
