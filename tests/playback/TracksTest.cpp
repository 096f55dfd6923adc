// Tracks, subtitles and hardware decoding through the playback session, on the real libmpv
// (headless): a Matroska file with two sound tracks in two languages and a subtitle file of its
// name beside it, an FLV with one, and what the session's choices do in libmpv itself.
#include "EnhancedFlv.h"
#include "FlvEngine.h"
#include "FlvTransmux.h"
#include "MediaEngine.h"
#include "MpvProperties.h"
#include "PlaybackMedia.h"
#include "PlaybackSession.h"
#include "SubtitleFiles.h"

#include <gtest/gtest.h>
#include <mpv/client.h>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace tavimo;
using namespace tavimo::test;

namespace {

// A libmpv property as text, read now.
QString mpvText(MpvPlayer& player, const char* name)
{
    char* value = mpv_get_property_string(player.handle(), name);
    const QString text = QString::fromUtf8(value ? value : "");
    mpv_free(value);
    return text;
}

QStringList describe(const QList<MediaTrack>& tracks)
{
    QStringList lines;
    for (const MediaTrack& t : tracks) {
        const char* kind = t.kind == TrackKind::Audio   ? "audio"
                           : t.kind == TrackKind::Video ? "video"
                                                        : "sub";
        lines.append(QStringLiteral("%1 %2 %3 %4%5%6")
                         .arg(QLatin1String(kind))
                         .arg(t.id)
                         .arg(t.language.isEmpty() ? QStringLiteral("-") : t.language)
                         .arg(t.title.isEmpty() || t.external ? QString() : t.title + QLatin1Char(' '))
                         .arg(t.external ? QStringLiteral("external ") : QString())
                         .arg(t.selected ? QStringLiteral("*") : QString())
                         .trimmed());
    }
    return lines;
}

class TracksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Two sine tones of different pitch, tagged English and German, and the video.
        ASSERT_TRUE(makeTwoLanguageFilm(m_dir.filePath("film.mkv")));
        ASSERT_TRUE(writeSrt(m_dir.filePath("film.srt"), QStringLiteral("Hello from the side file")));
    }

    // Waits until the active engine lists `count` tracks.
    bool waitForTracks(int count)
    {
        return waitUntil([&] { return m_session.tracks().size() >= count; });
    }

    QTemporaryDir m_dir;
    PlaybackSession m_session{VideoOutput::None};
};

} // namespace

TEST(SubtitleFiles, OnlyThoseOfTheVideosOwnName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* name : {"clip.mkv", "clip.srt", "clip.ass", "clip.en.srt", "clipper.srt", "other.vtt"}) {
        QFile file(dir.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(sidecarSubtitleFiles(dir.filePath("clip.mkv")),
              (QStringList{dir.filePath("clip.srt"), dir.filePath("clip.ass")}));
    EXPECT_TRUE(sidecarSubtitleFiles(dir.filePath("missing.mkv")).isEmpty());
    EXPECT_TRUE(sidecarSubtitleFiles(QString()).isEmpty());
}

TEST(MediaTracks, FromLibmpvsTrackList)
{
    const auto entry = [](const char* type, int id, const char* lang, bool selected, bool extra = false) {
        QVariantMap map{{"type", type}, {"id", id}, {"selected", selected}};
        if (*lang)
            map.insert("lang", lang);
        if (extra) {
            map.insert("albumart", true);
        }
        return QVariant(map);
    };
    const QVariantList list = {entry("video", 1, "", true),        entry("audio", 1, "eng", false),
                               entry("audio", 2, "ger", true),     entry("sub", 1, "", false),
                               entry("video", 2, "", false, true), entry("data", 1, "", false)};
    EXPECT_EQ(describe(mediaTracksFromNode(list)),
              (QStringList{"video 1 - *", "audio 1 eng", "audio 2 ger *", "sub 1 -"}));
    EXPECT_TRUE(mediaTracksFromNode(QVariant()).isEmpty());
}

// Both sound tracks and the side file are listed with their languages and titles; the subtitle
// file of the video's name shows by default; the chosen track is the one libmpv plays.
TEST_F(TracksTest, TwoLanguagesAndASideFileAreListedAndChosen)
{
    QSignalSpy changed(&m_session, &PlaybackSession::tracksChanged);
    m_session.openMedia(m_dir.filePath("film.mkv"));
    ASSERT_TRUE(waitForTracks(4)) << describe(m_session.tracks()).join(", ").toStdString();
    EXPECT_GT(changed.count(), 0);
    EXPECT_EQ(describe(m_session.tracks()), (QStringList{"video 1 - *", "audio 1 eng Tone A *",
                                                         "audio 2 ger Tone B", "sub 1 - external *"}));
    MpvPlayer& player = m_session.mediaEngine().player();

    m_session.selectTrack(TrackKind::Audio, 2);
    ASSERT_TRUE(
        waitUntil([&] { return mpvText(player, "current-tracks/audio/lang") == QLatin1String("ger"); }));
    EXPECT_EQ(mpvText(player, "aid"), QStringLiteral("2"));
    ASSERT_TRUE(waitUntil([&] { return describe(m_session.tracks()).contains("audio 2 ger Tone B *"); }));

    m_session.selectTrack(TrackKind::Subtitle, 0);
    ASSERT_TRUE(waitUntil([&] { return mpvText(player, "sid") == QLatin1String("no"); }));

    // A subtitle file loaded by hand is added and shown.
    ASSERT_TRUE(writeSrt(m_dir.filePath("other.srt"), QStringLiteral("By hand")));
    m_session.addSubtitleFile(m_dir.filePath("other.srt"));
    ASSERT_TRUE(waitForTracks(5));
    ASSERT_TRUE(waitUntil([&] { return mpvText(player, "sid") == QLatin1String("2"); }));
    EXPECT_EQ(mpvText(player, "current-tracks/sub/external-filename"), m_dir.filePath("other.srt"));

    // A track that is not there changes nothing.
    m_session.selectTrack(TrackKind::Audio, 9);
    EXPECT_EQ(mpvText(player, "aid"), QStringLiteral("2"));
}

// What the user chose holds for the next media of the run: the German sound and no subtitles.
TEST_F(TracksTest, TheChoiceHoldsForTheRestOfTheRun)
{
    ASSERT_TRUE(QFile::copy(m_dir.filePath("film.mkv"), m_dir.filePath("next.mkv")));
    ASSERT_TRUE(QFile::copy(m_dir.filePath("film.srt"), m_dir.filePath("next.srt")));
    m_session.openMedia(m_dir.filePath("film.mkv"));
    ASSERT_TRUE(waitForTracks(4));
    m_session.selectTrack(TrackKind::Audio, 2);
    m_session.selectTrack(TrackKind::Subtitle, 0);

    m_session.openMedia(m_dir.filePath("next.mkv"));
    MpvPlayer& player = m_session.mediaEngine().player();
    ASSERT_TRUE(waitUntil([&] {
        return mpvText(player, "path") == m_dir.filePath("next.mkv") &&
               mpvText(player, "current-tracks/audio/lang") == QLatin1String("ger") &&
               mpvText(player, "sid") == QLatin1String("no");
    })) << describe(m_session.tracks()).join(", ").toStdString();
    // The list the menus read says the same once libmpv has reported it.
    const QStringList expected = {"video 1 - *", "audio 1 eng Tone A", "audio 2 ger Tone B *",
                                  "sub 1 - external"};
    EXPECT_TRUE(waitUntil([&] { return describe(m_session.tracks()) == expected; }))
        << describe(m_session.tracks()).join(", ").toStdString();
}

// The FLV engine lists its tracks the same way, the subtitle file of its name among them.
TEST_F(TracksTest, AnFlvShowsTheSubtitleFileOfItsName)
{
    const QString flv = TestMedia::instance().path(Clip::H264Aac);
    ASSERT_FALSE(flv.isEmpty());
    ASSERT_TRUE(QFile::copy(flv, m_dir.filePath("clip.flv")));
    ASSERT_TRUE(writeSrt(m_dir.filePath("clip.srt"), QStringLiteral("Under the FLV")));
    m_session.openFlv(m_dir.filePath("clip.flv"));
    ASSERT_TRUE(waitForTracks(3)) << describe(m_session.tracks()).join(", ").toStdString();
    EXPECT_EQ(describe(m_session.tracks()),
              (QStringList{"video 1 - *", "audio 1 - *", "sub 1 - external *"}));
    m_session.selectTrack(TrackKind::Subtitle, 0);
    MpvPlayer& player = m_session.flvEngine().player();
    ASSERT_TRUE(waitUntil([&] { return mpvText(player, "sid") == QLatin1String("no"); }));
}

// An Enhanced FLV plays from its Matroska copy in the cache folder, where libmpv would find no
// subtitle file of the FLV's name: the engine hands it over.
TEST_F(TracksTest, AnEnhancedFlvShowsTheSubtitleFileOfItsNameFromItsCopy)
{
    const QString made = tavimo::test::EnhancedFlv::instance().make(QStringLiteral("hevc-short.flv"),
                                                                    {tavimo::test::Encode::HevcShort});
    ASSERT_FALSE(made.isEmpty());
    const QString flv = m_dir.filePath("enhanced.flv");
    ASSERT_TRUE(QFile::copy(made, flv));
    ASSERT_TRUE(FlvTransmux::needsTransmux(flv));
    ASSERT_TRUE(writeSrt(m_dir.filePath("enhanced.srt"), QStringLiteral("Under the copy")));
    m_session.openFlv(flv);
    ASSERT_TRUE(waitForTracks(3)) << describe(m_session.tracks()).join(", ").toStdString();
    MpvPlayer& player = m_session.flvEngine().player();
    EXPECT_NE(mpvText(player, "path"), flv) << "plays from the copy";
    EXPECT_TRUE(waitUntil([&] {
        return mpvText(player, "current-tracks/sub/external-filename") == m_dir.filePath("enhanced.srt");
    }));
}

// Hardware decoding reaches both engines' libmpv as "auto-safe", and "no" again when turned off.
// (Without a graphics processor libmpv then decodes in software: hwdec-current stays "no".)
TEST_F(TracksTest, HardwareDecodingReachesLibmpv)
{
    EXPECT_FALSE(m_session.hardwareDecoding());
    m_session.setHardwareDecoding(true);
    m_session.openMedia(m_dir.filePath("film.mkv"));
    ASSERT_TRUE(waitForTracks(4));
    for (MpvPlayer* player : {&m_session.mediaEngine().player(), &m_session.flvEngine().player()})
        ASSERT_TRUE(waitUntil([&] { return mpvText(*player, "hwdec") == QLatin1String("auto-safe"); }));
    m_session.setHardwareDecoding(false);
    for (MpvPlayer* player : {&m_session.mediaEngine().player(), &m_session.flvEngine().player()})
        ASSERT_TRUE(waitUntil([&] { return mpvText(*player, "hwdec") == QLatin1String("no"); }));
}
