// Saving an FLV as MP4: the copy holds the very packets ffmpeg's stream copy takes from the file,
// with the sample entries players expect; Enhanced FLV codecs go into MP4 and play to their end in
// libmpv; codecs MP4 cannot hold go to Matroska with the reason; damaged timelines come out
// continuous from 0; and whatever goes wrong, nothing half-written is left and the input stays as
// it was. Media is made by the ffmpeg command and the tests' own Enhanced FLV writer.
#include "EnhancedFlv.h"
#include "FileSizeLimit.h"
#include "FlvFormat.h"
#include "FlvRemux.h"
#include "ReopenCheck.h"
#include "Unprivileged.h"

#include <functional>
#include <gtest/gtest.h>
#include <mpv/client.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavimo;
using namespace tavimo::test;

namespace {

struct Ran
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Ran run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    Ran result;
    if (!process.waitForFinished(300000))
        return result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// ffmpeg with the lavfi test sources: `seconds` of picture and a sine, then `arguments`.
bool makeClip(const QString& out, int seconds, const QStringList& arguments, const QString& size = "320x240")
{
    QStringList all = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                       QStringLiteral("testsrc2=size=%1:rate=25:duration=%2").arg(size).arg(seconds), "-f",
                       "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds)};
    all << arguments << out;
    const Ran ffmpeg = run(QStringLiteral("ffmpeg"), all);
    return ffmpeg.exitCode == 0 && QFileInfo(out).size() > 0;
}

QByteArray md5(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&file);
    return hash.result().toHex();
}

// The checksum of one stream's packets, as ffmpeg's md5 muxer takes them in a stream copy.
QByteArray streamMd5(const QString& path, const QString& stream)
{
    return run(QStringLiteral("ffmpeg"),
               {"-v", "error", "-i", path, "-map", "0:" + stream + ":0", "-c", "copy", "-f", "md5", "-"})
        .out.trimmed();
}

// Every packet: stream, pts, dts, size and flags (not the duration the muxer guesses for the last).
QByteArray packetList(const QString& path)
{
    return run(QStringLiteral("ffprobe"),
               {"-v", "error", "-show_entries", "packet=stream_index,pts,dts,size,flags", "-of", "csv", path})
        .out;
}

QString probe(const QString& path, const QString& entries, const QString& streams = {})
{
    QStringList arguments = {"-v", "error"};
    if (!streams.isEmpty())
        arguments << "-select_streams" << streams;
    arguments << "-show_entries" << entries << "-of" << "default=nw=1:nk=1" << path;
    return QString::fromUtf8(run(QStringLiteral("ffprobe"), arguments).out).trimmed();
}

// The top-level boxes of an MP4 in file order.
QStringList topBoxes(const QString& path)
{
    QFile file(path);
    QStringList boxes;
    if (!file.open(QIODevice::ReadOnly))
        return boxes;
    qint64 pos = 0;
    while (pos + 8 <= file.size() && boxes.size() < 16) {
        file.seek(pos);
        const QByteArray head = file.read(16);
        quint64 size = (quint64(quint8(head[0])) << 24) | (quint64(quint8(head[1])) << 16) |
                       (quint64(quint8(head[2])) << 8) | quint64(quint8(head[3]));
        if (size == 1 && head.size() == 16) {
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = (size << 8) | quint8(head[i]);
        }
        boxes << QString::fromLatin1(head.mid(4, 4));
        if (size < 8)
            break;
        pos += qint64(size);
    }
    return boxes;
}

// Decodes everything; what ffmpeg says about errors (empty when clean). What its null output says
// about the frame rate it guessed is left aside: that is ffmpeg's output, not the file.
QByteArray decodeErrors(const QString& path)
{
    const Ran ffmpeg = run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-f", "null", "-"});
    if (ffmpeg.exitCode != 0)
        return "exit " + QByteArray::number(ffmpeg.exitCode) + ffmpeg.err;
    QByteArray errors;
    for (const QByteArray& line : ffmpeg.err.split('\n'))
        if (!line.trimmed().isEmpty() && !line.startsWith("[null @"))
            errors += line + '\n';
    return errors;
}

// What the real libmpv does with a file, without pictures or sound and without waiting for the
// clock: its duration, where a seek landed, how far it played and whether it reached the end.
struct Played
{
    double duration = -1;
    double afterSeek = -1;
    double last = -1;
    bool eof = false;
};

Played play(const QString& path, double seekTo = -1)
{
    Played played;
    mpv_handle* mpv = mpv_create();
    if (!mpv)
        return played;
    for (const auto& [name, value] : {std::pair{"vo", "null"}, {"ao", "null"}, {"ao-null-untimed", "yes"},
                                      {"untimed", "yes"}, {"config", "no"}, {"hwdec", "no"},
                                      {"audio-fallback-to-null", "yes"}})
        mpv_set_option_string(mpv, name, value);
    // A seek is read where it landed, paused; playing on from there right away would move the
    // position before it can be read.
    if (seekTo >= 0)
        mpv_set_option_string(mpv, "pause", "yes");
    if (mpv_initialize(mpv) < 0) {
        mpv_terminate_destroy(mpv);
        return played;
    }
    mpv_observe_property(mpv, 0, "time-pos", MPV_FORMAT_DOUBLE);
    const QByteArray file = QFile::encodeName(path);
    const char* load[] = {"loadfile", file.constData(), nullptr};
    mpv_command(mpv, load);
    // The seek's own restart is the first one after its command was taken.
    enum class Seek { None, Asked, Taken } seek = Seek::None;
    for (int waited = 0; waited < 600; ++waited) {
        const mpv_event* event = mpv_wait_event(mpv, 0.1);
        if (event->event_id == MPV_EVENT_FILE_LOADED) {
            mpv_get_property(mpv, "duration", MPV_FORMAT_DOUBLE, &played.duration);
            if (seekTo >= 0 && seek == Seek::None) {
                const QByteArray to = QByteArray::number(seekTo);
                const char* command[] = {"seek", to.constData(), "absolute", "exact", nullptr};
                mpv_command_async(mpv, 1, command);
                seek = Seek::Asked;
            }
        } else if (event->event_id == MPV_EVENT_COMMAND_REPLY && event->reply_userdata == 1) {
            seek = Seek::Taken;
        } else if (event->event_id == MPV_EVENT_PLAYBACK_RESTART && seek == Seek::Taken) {
            mpv_get_property(mpv, "time-pos", MPV_FORMAT_DOUBLE, &played.afterSeek);
            mpv_set_property_string(mpv, "pause", "no");
            seek = Seek::None;
            seekTo = -1;
        } else if (event->event_id == MPV_EVENT_PROPERTY_CHANGE) {
            const auto* property = static_cast<const mpv_event_property*>(event->data);
            if (property->format == MPV_FORMAT_DOUBLE)
                played.last = std::max(played.last, *static_cast<const double*>(property->data));
        } else if (event->event_id == MPV_EVENT_END_FILE) {
            played.eof = static_cast<const mpv_event_end_file*>(event->data)->reason == MPV_END_FILE_REASON_EOF;
            break;
        }
    }
    mpv_terminate_destroy(mpv);
    return played;
}

// Rewrites the timestamp of every audio and video tag with `change(index, timestamp)`, the index
// counting those tags in file order: how recorders' timelines go wrong.
bool retime(const QString& in, const QString& out, const std::function<qint64(int, qint64)>& change)
{
    QFile source(in);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = source.readAll();
    qint64 pos = 13;
    int index = 0;
    while (pos + 11 <= bytes.size()) {
        auto* p = reinterpret_cast<uchar*>(bytes.data() + pos);
        const qint64 size = (qint64(p[1]) << 16) | (qint64(p[2]) << 8) | p[3];
        const int type = p[0] & 0x1F;
        if (type == 8 || type == 9) {
            const qint64 timestamp = (qint64(p[7]) << 24) | (qint64(p[4]) << 16) | (qint64(p[5]) << 8) | p[6];
            const qint64 changed = change(index++, timestamp);
            p[4] = uchar(changed >> 16);
            p[5] = uchar(changed >> 8);
            p[6] = uchar(changed);
            p[7] = uchar(changed >> 24);
        }
        pos += 11 + size + 4;
    }
    QFile target(out);
    return target.open(QIODevice::WriteOnly) && target.write(bytes) == bytes.size();
}

int mediaTags(const QString& flv)
{
    int count = 0;
    retime(flv, flv + ".count", [&](int, qint64 t) {
        ++count;
        return t;
    });
    QFile::remove(flv + ".count");
    return count;
}

FlvRemuxResult saveAs(const QString& in, const QString& out)
{
    return remuxAndReopen(in, out, flvSaveOptions(out));
}

class FlvSaveTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

// Legacy recordings: the same packets, timestamps and key flags as `ffmpeg -map 0 -c copy`, and
// the index at the front.
TEST_F(FlvSaveTest, LegacyFilesHoldWhatFfmpegsStreamCopyHolds)
{
    const struct
    {
        const char* name;
        QStringList encode;
        const char* videoTag;
        const char* audioTag;
    } cases[] = {
        {"h264-aac-bframes", {"-c:v", "libx264", "-bf", "3", "-g", "50", "-c:a", "aac"}, "avc1", "mp4a"},
        {"h264-mp3", {"-c:v", "libx264", "-bf", "0", "-c:a", "libmp3lame", "-ar", "44100"}, "avc1", "mp4a"},
        {"h264-only", {"-c:v", "libx264", "-an"}, "avc1", nullptr},
        {"aac-only", {"-vn", "-c:a", "aac", "-ac", "1"}, nullptr, "mp4a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString flv = path(QString::fromLatin1(c.name) + ".flv");
        ASSERT_TRUE(makeClip(flv, 6, c.encode + QStringList{"-metadata", "title=Clip " + QString::fromLatin1(c.name)}));
        const QByteArray before = md5(flv);
        const QString mp4 = path(QString::fromLatin1(c.name) + ".mp4");
        const FlvRemuxResult result = saveAs(flv, mp4);
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(result.outPath, mp4);
        EXPECT_EQ(result.format, "mp4");
        EXPECT_TRUE(result.notes.isEmpty()) << result.notes.join(u'\n').toStdString();
        EXPECT_EQ(md5(flv), before);

        const QString reference = path(QString::fromLatin1(c.name) + "-ffmpeg.mp4");
        ASSERT_EQ(run("ffmpeg", {"-v", "error", "-i", flv, "-map", "0", "-c", "copy", reference}).exitCode, 0);
        for (const char* stream : {c.videoTag ? "v" : nullptr, c.audioTag ? "a" : nullptr}) {
            if (!stream)
                continue;
            const QByteArray ours = streamMd5(mp4, stream);
            EXPECT_TRUE(ours.startsWith("MD5="));
            EXPECT_EQ(ours, streamMd5(reference, stream)) << stream;
        }
        const QByteArray packets = packetList(mp4);
        EXPECT_GT(packets.count('\n'), 100);
        EXPECT_EQ(packets, packetList(reference));

        EXPECT_EQ(topBoxes(mp4).mid(0, 2), QStringList({"ftyp", "moov"}));
        if (c.videoTag) {
            EXPECT_EQ(probe(mp4, "stream=codec_tag_string", "v"), c.videoTag);
        }
        if (c.audioTag) {
            EXPECT_EQ(probe(mp4, "stream=codec_tag_string", "a"), c.audioTag);
        }
        EXPECT_EQ(probe(mp4, "format_tags=title"), "Clip " + QString::fromLatin1(c.name));
        EXPECT_EQ(decodeErrors(mp4), QByteArray());
    }
}

// A creation date written as recorders write it comes over in the MP4's own header.
TEST_F(FlvSaveTest, TheCreationDateComesOver)
{
    const struct
    {
        const char* written;
        const char* expected;
    } cases[] = {
        {"2024-05-06T07:08:09Z", "2024-05-06T07:08:09.000000Z"},
        {"Mon May 6 07:08:09 2024", "2024-05-06T07:08:09.000000Z"},
        {"no date at all", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        const QString flv = path("dated.flv");
        ASSERT_TRUE(makeClip(flv, 2, {"-c:v", "libx264", "-c:a", "aac", "-metadata",
                                      QStringLiteral("creationdate=%1").arg(QString::fromLatin1(c.written))}));
        const QString mp4 = path("dated.mp4");
        QFile::remove(mp4);
        ASSERT_TRUE(saveAs(flv, mp4).ok);
        EXPECT_EQ(probe(mp4, "format_tags=creation_time"), QString::fromLatin1(c.expected ? c.expected : ""));
    }
}

// Enhanced FLV codecs get MP4's own sample entries; what is written decodes cleanly, and HEVC and
// AV1 play to their end in libmpv with the duration of what was encoded.
TEST_F(FlvSaveTest, EnhancedCodecsGoIntoMp4WithTheirSampleEntries)
{
    EnhancedFlv& files = EnhancedFlv::instance();
    // Sound only MP4 had to wait for: the tests' writer wraps an ffmpeg encode of it.
    const auto withAudio = [&](const QString& name, const QStringList& audio) -> QString {
        const QString source = path(name + "-source.mkv");
        if (!makeClip(source, 3, QStringList{"-c:v", "libx264", "-bf", "0"} + audio))
            return {};
        const QString flv = path(name + ".flv");
        const Ran maker = run(QStringLiteral(TAVIMO_TEST_EFLV), {"--ex-audio", flv, source});
        return maker.exitCode == 0 ? flv : QString();
    };
    const struct
    {
        const char* name;
        QString flv;
        const char* videoTag;
        const char* audioTag;
        double seconds; // played through libmpv when set
    } cases[] = {
        {"hevc", files.make("save-hevc.flv", {Encode::HevcShort}), "hvc1", "mp4a", 3.0},
        {"hevc-id12", files.make("save-hevc12.flv", {Encode::HevcShort}, {"--legacy-hevc"}), "hvc1", "mp4a", 0},
        {"av1", files.make("save-av1.flv", {Encode::Av1_20}), "av01", "mp4a", 20.0},
        {"vp9-opus", files.make("save-vp9.flv", {Encode::Vp9Opus}), "vp09", "Opus", 0},
        {"flac", withAudio("flac", {"-c:a", "flac"}), "avc1", "fLaC", 0},
        {"ac3", withAudio("ac3", {"-c:a", "ac3"}), "avc1", "ac-3", 0},
        {"eac3", withAudio("eac3", {"-c:a", "eac3"}), "avc1", "ec-3", 3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.flv.isEmpty());
        const QString mp4 = path(QString::fromLatin1(c.name) + ".mp4");
        const FlvRemuxResult result = saveAs(c.flv, mp4);
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(result.outPath, mp4);
        EXPECT_EQ(probe(mp4, "stream=codec_tag_string", "v"), c.videoTag);
        EXPECT_EQ(probe(mp4, "stream=codec_tag_string", "a"), c.audioTag);
        EXPECT_EQ(topBoxes(mp4).mid(0, 2), QStringList({"ftyp", "moov"}));
        EXPECT_EQ(decodeErrors(mp4), QByteArray());
        if (c.seconds > 0) {
            const Played played = play(mp4);
            EXPECT_TRUE(played.eof);
            EXPECT_NEAR(played.duration, c.seconds, 0.1);
            EXPECT_GT(played.last, c.seconds - 0.2);
        }
    }
}

// Codecs MP4 has no sample entry for: Matroska beside the asked name, saying why, the packets still
// those of the file. A sound codec Matroska cannot hold either is left out, said as plainly.
TEST_F(FlvSaveTest, LegacyCodecsMp4CannotHoldGoToMatroska)
{
    const struct
    {
        const char* name;
        QStringList encode;
        const char* video;
        const char* audio;
        QStringList said;
    } cases[] = {
        {"sorenson-mp3", {"-c:v", "flv", "-c:a", "libmp3lame", "-ar", "22050"}, "Sorenson H.263", "MP3",
         {"MP4 cannot hold Sorenson H.263; saved as Matroska (sorenson-mp3.mkv)"}},
        {"screen", {"-c:v", "flashsv", "-an"}, "Screen video", "", {"MP4 cannot hold Screen video"}},
        {"h264-speex", {"-c:v", "libx264", "-c:a", "libspeex", "-ar", "16000"}, "H.264", "Speex",
         {"MP4 cannot hold Speex"}},
        {"nellymoser",
         {"-c:v", "flv", "-c:a", "nellymoser", "-ar", "22050"},
         "Sorenson H.263",
         "",
         {"MP4 cannot hold Sorenson H.263 and Nellymoser", "Nellymoser sound cannot go into Matroska"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString flv = path(QString::fromLatin1(c.name) + ".flv");
        ASSERT_TRUE(makeClip(flv, 3, c.encode));
        const FlvRemuxResult result = saveAs(flv, path(QString::fromLatin1(c.name) + ".mp4"));
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        const QString mkv = path(QString::fromLatin1(c.name) + ".mkv");
        EXPECT_EQ(result.outPath, mkv);
        EXPECT_EQ(result.format, "matroska");
        EXPECT_FALSE(QFile::exists(path(QString::fromLatin1(c.name) + ".mp4")));
        EXPECT_EQ(result.video, QString::fromLatin1(c.video));
        EXPECT_EQ(result.audio, QString::fromLatin1(c.audio));
        const QString notes = result.notes.join(u'\n');
        for (const QString& said : c.said) {
            EXPECT_TRUE(notes.contains(said)) << notes.toStdString();
        }
        EXPECT_EQ(streamMd5(mkv, "v"), streamMd5(flv, "v"));
        if (*c.audio) {
            EXPECT_EQ(streamMd5(mkv, "a"), streamMd5(flv, "a"));
        }
        EXPECT_EQ(decodeErrors(mkv), QByteArray());
    }
}

// Recorders' timelines: whatever clock the file kept and however it jumped, the MP4 starts at 0,
// lasts as long as the pictures do, seeks where asked and plays to its end.
TEST_F(FlvSaveTest, DamagedTimelinesComeOutContinuousFromZero)
{
    const QString clean = path("clean.flv");
    ASSERT_TRUE(makeClip(clean, 10, {"-c:v", "libx264", "-bf", "0", "-g", "25", "-c:a", "aac"}));
    const int tags = mediaTags(clean);
    ASSERT_GT(tags, 600);
    // Where the clean file's first frames are: the copy of each case starts that much later on
    // its own clock.
    const FlvRemuxResult reference = saveAs(clean, path("clean.mp4"));
    ASSERT_TRUE(reference.ok);
    ASSERT_LT(reference.startOffsetMs, 100);
    constexpr qint64 Hour = 3600 * 1000;
    const struct
    {
        const char* name;
        std::function<qint64(int, qint64)> change;
        qint64 cutAt; // bytes kept, 0 for all
        double duration;
        int jumps;
        qint64 startOffset;
        bool truncated;
    } cases[] = {
        {"live-clock", [](int, qint64 t) { return t + 5 * Hour + 1234; }, 0, 10.0, 0, 5 * Hour + 1234, false},
        {"reset", [&](int i, qint64 t) { return i < tags / 2 ? t + 80000 : t - 4900; }, 0, 10.0, 1, 80000, false},
        {"hour-jump", [&](int i, qint64 t) { return i < tags / 2 ? t : t + Hour; }, 0, 10.0, 1, 0, false},
        {"truncated", [](int, qint64 t) { return t; }, QFileInfo(clean).size() * 7 / 10 + 3, 7.0, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString flv = path(QString::fromLatin1(c.name) + ".flv");
        ASSERT_TRUE(retime(clean, flv, c.change));
        if (c.cutAt > 0) {
            ASSERT_TRUE(QFile(flv).resize(c.cutAt));
        }
        const QString mp4 = path(QString::fromLatin1(c.name) + ".mp4");
        const FlvRemuxResult result = saveAs(flv, mp4);
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(result.jumpsClosed, c.jumps);
        EXPECT_EQ(result.startOffsetMs, c.startOffset + reference.startOffsetMs);
        EXPECT_EQ(result.truncatedTail, c.truncated);
        EXPECT_EQ(result.notes.isEmpty(), c.jumps == 0 && c.startOffset == 0 && !c.truncated)
            << result.notes.join(u'\n').toStdString();

        EXPECT_NEAR(probe(mp4, "format=start_time").toDouble(), 0.0, 0.05);
        const double duration = probe(mp4, "format=duration").toDouble();
        EXPECT_NEAR(duration, c.duration, c.truncated ? 0.5 : 0.15);
        EXPECT_NEAR(result.duration, duration, 0.15);
        const Played played = play(mp4, 5.0);
        EXPECT_NEAR(played.duration, duration, 0.1);
        EXPECT_NEAR(played.afterSeek, 5.0, 0.1);
        EXPECT_TRUE(played.eof);
        EXPECT_GT(played.last, duration - 0.2);
        EXPECT_EQ(decodeErrors(mp4), QByteArray());
    }
}

// A reconnect at another picture size: MP4's sample entry that lets parameter sets change in the
// stream, both parts decode at their sizes, and the note says so.
TEST_F(FlvSaveTest, AReconnectAtAnotherSizeIsCarriedInTheStream)
{
    EnhancedFlv& files = EnhancedFlv::instance();
    const QString flv = files.make("save-reconnect.flv", {Encode::HevcShort, Encode::HevcWide}, {"--start", "7200000"});
    ASSERT_FALSE(flv.isEmpty());
    const QString mp4 = path("reconnect.mp4");
    const FlvRemuxResult result = saveAs(flv, mp4);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.sizeChanges, 1);
    EXPECT_TRUE(result.notes.join(u'\n').contains("The picture size changes from 320x240 to 480x270 at 0:03"))
        << result.notes.join(u'\n').toStdString();
    EXPECT_EQ(probe(mp4, "stream=codec_tag_string", "v"), "hev1");
    EXPECT_EQ(decodeErrors(mp4), QByteArray());
    const QByteArray frames = run("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries",
                                              "frame=width", "-of", "csv=p=0", mp4})
                                  .out;
    qsizetype widths[2] = {};
    for (const QByteArray& line : frames.split('\n')) {
        widths[0] += line.startsWith("320");
        widths[1] += line.startsWith("480");
    }
    EXPECT_EQ(widths[0], 75);
    EXPECT_EQ(widths[1], 75);
    // Two 3-second parts, the writer leaving the reconnect's short gap between them.
    const Played played = play(mp4, 4.0);
    EXPECT_NEAR(played.duration, 6.1, 0.1);
    EXPECT_NEAR(played.afterSeek, 4.0, 0.1);
    EXPECT_TRUE(played.eof);
}

// Cancelled half-way, on a full disk, in a folder that cannot be written, over its own input, over
// a file that exists: a clear word, nothing left behind, the input as it was.
TEST_F(FlvSaveTest, FailsCleanlyAndLeavesNothingBehind)
{
    const QString flv = path("in.flv");
    ASSERT_TRUE(makeClip(flv, 10, {"-c:v", "libx264", "-c:a", "aac", "-b:v", "800k"}));
    const QByteArray before = md5(flv);
    const QString mp4 = path("out.mp4");
    const auto nothingLeft = [&](const QString& dir) {
        const QStringList left = QDir(dir).entryList(QDir::Files);
        return left == QStringList{"in.flv"} || left == QStringList{};
    };

    // Cancelled once a third is done.
    std::atomic<bool> cancel{false};
    FlvRemuxOptions options = flvSaveOptions(mp4);
    options.cancel = &cancel;
    options.progress = [&](qint64 done, qint64 total) {
        if (done * 3 > total)
            cancel = true;
    };
    const FlvRemuxResult cancelled = remuxAndReopen(flv, mp4, options);
    EXPECT_FALSE(cancelled.ok);
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_TRUE(nothingLeft(m_dir.path()));

    // The disk fills up a third of the way, or while the index moves to the front: the last bytes
    // of the whole are written then.
    ASSERT_TRUE(saveAs(flv, mp4).ok);
    const qint64 whole = QFileInfo(mp4).size();
    ASSERT_TRUE(QFile::remove(mp4));
    for (const qint64 room : {whole / 3, whole - 100}) {
        SCOPED_TRACE(room);
        FlvRemuxResult full;
        {
            FileSizeLimit limit{rlim_t(room)};
            ASSERT_TRUE(limit.active());
            full = saveAs(flv, mp4);
        }
        EXPECT_FALSE(full.ok);
        // The file asked for, not the part it was written through.
        EXPECT_TRUE(
            full.error.startsWith(QDir::toNativeSeparators(mp4) + QStringLiteral(" cannot be written: ")))
            << full.error.toStdString();
        EXPECT_FALSE(full.error.contains(QStringLiteral(".part"))) << full.error.toStdString();
        EXPECT_TRUE(nothingLeft(m_dir.path()));
    }

    // A folder that cannot be written.
    const QString locked = path("locked");
    ASSERT_TRUE(QDir().mkdir(locked));
    ASSERT_EQ(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0555), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(flv).constData(), 0644), 0);
    const auto readOnly = unprivileged::run([&] {
        const FlvRemuxResult result = saveAs(flv, locked + "/out.mp4");
        return QByteArray(result.ok ? "ok" : "failed: ") + result.error.toUtf8();
    });
    if (readOnly) {
        EXPECT_TRUE(readOnly->startsWith("failed: ")) << readOnly->constData();
        EXPECT_TRUE(readOnly->contains("ermission")) << readOnly->constData();
        EXPECT_TRUE(QDir(locked).isEmpty());
    }
    ::chmod(QFile::encodeName(locked).constData(), 0755);

    // Over its own input, by its name or through a link.
    ASSERT_EQ(::link(QFile::encodeName(flv).constData(), QFile::encodeName(path("link.flv")).constData()), 0);
    for (const QString& target : {flv, path("link.flv"), m_dir.path() + "/./in.flv"}) {
        FlvRemuxOptions asMkv = flvSaveOptions(path("x.mkv"));
        const FlvRemuxResult self = remuxAndReopen(flv, target, asMkv);
        EXPECT_FALSE(self.ok);
        EXPECT_FALSE(self.error.isEmpty());
    }
    QFile::remove(path("link.flv"));

    // Over a file that exists, when it must not be replaced.
    QFile existing(mp4);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("the user's own file");
    existing.close();
    FlvRemuxOptions keep = flvSaveOptions(mp4);
    keep.overwrite = false;
    const FlvRemuxResult kept = remuxAndReopen(flv, mp4, keep);
    EXPECT_FALSE(kept.ok);
    EXPECT_TRUE(kept.exists);
    EXPECT_EQ(md5(mp4), QCryptographicHash::hash("the user's own file", QCryptographicHash::Md5).toHex());
    EXPECT_FALSE(QFile::exists(mp4 + ".part"));
    EXPECT_EQ(md5(flv), before);
}

// A copy of the FLV at `in` whose first AVC and AAC sequence headers carry the records that
// `video` and `audio` make of theirs; the PreviousTagSize chain follows the new sizes.
bool withRecords(const QString& in, const QString& out, const std::function<QByteArray(QByteArray)>& video,
                 const std::function<QByteArray(QByteArray)>& audio)
{
    QFile file(in);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    QByteArray result = bytes.left(13);
    bool videoDone = false;
    bool audioDone = false;
    for (qsizetype pos = 13; pos + 11 <= bytes.size();) {
        const qsizetype size = (qsizetype(quint8(bytes[pos + 1])) << 16) | (quint8(bytes[pos + 2]) << 8) |
                               quint8(bytes[pos + 3]);
        if (pos + 11 + size + 4 > bytes.size())
            break;
        QByteArray header = bytes.mid(pos, 11);
        QByteArray body = bytes.mid(pos + 11, size);
        if (header[0] == 9 && !videoDone && size > 5 && (body[0] & 0x0F) == 7 && body[1] == 0) {
            body = body.left(5) + video(body.mid(5));
            videoDone = true;
        } else if (header[0] == 8 && !audioDone && size > 2 && (quint8(body[0]) >> 4) == 10 && body[1] == 0) {
            body = body.left(2) + audio(body.mid(2));
            audioDone = true;
        }
        header[1] = char(body.size() >> 16);
        header[2] = char(body.size() >> 8);
        header[3] = char(body.size());
        const quint32 previous = quint32(11 + body.size());
        result += header + body;
        for (int shift : {24, 16, 8, 0})
            result += char(previous >> shift);
        pos += 11 + size + 4;
    }
    QFile target(out);
    return videoDone && audioDone && target.open(QIODevice::WriteOnly) &&
           target.write(result) == result.size();
}

// Decoder configurations that cannot be valid, and milder ones this libavcodec refuses: the check
// reports the first kind as an error; a copy leaves the stream out with the reason and keeps the
// other one, refuses when neither is left, and whatever it saves opens again. Nothing breaks an
// MP4 for every player any more because one of its records was damaged.
TEST_F(FlvSaveTest, DamagedDecoderConfigurationsStayOutOfTheCopy)
{
    const QString flv = path("clip.flv");
    ASSERT_TRUE(makeClip(flv, 2, {"-c:v", "libx264", "-c:a", "aac"}));
    const auto same = [](QByteArray record) { return record; };
    const auto bytes = [](const char* hex) { return [hex](QByteArray) { return QByteArray::fromHex(hex); }; };
    const auto patched = [](int at, char value) {
        return [at, value](QByteArray record) {
            record[at] = value;
            return record;
        };
    };
    const struct
    {
        const char* name;
        std::function<QByteArray(QByteArray)> video;
        std::function<QByteArray(QByteArray)> audio;
        const char* checkSays; // the problem check reports; empty for none
        const char* leftOut;   // the stream the copy leaves out: "video", "sound", "both" or ""
        const char* reason;    // in the copy's note
    } cases[] = {
        {"as made", same, same, "", "", ""},
        {"aac all ones", same, bytes("ffffffffff"), "audio.configInvalid", "sound", "object type 95"},
        {"aac one byte", same, bytes("12"), "audio.configInvalid", "sound", "cut short"},
        {"aac object type 0", same, bytes("0210"), "audio.configInvalid", "sound", "object type 0"},
        {"aac frequency index 13", same, bytes("1690"), "audio.configInvalid", "sound",
         "index 13 is reserved"},
        {"aac channels 8", same, bytes("1240"), "audio.configInvalid", "sound", "channel configuration 8"},
        {"aac channels 0 without a program", same, bytes("1200"), "audio.configInvalid", "sound",
         "program configuration"},
        {"aac explicit 16777215 Hz", same, bytes("17ffffff90"), "audio.configInvalid", "sound",
         "16777215 Hz"},
        // Valid by the standard, refused by this libavcodec's AAC decoder.
        {"aac explicit 44100 Hz", same, bytes("1780562210"), "", "sound", "decoder configuration"},
        {"aac scalable", same, bytes("3210"), "", "sound", "decoder configuration"},
        {"avc version 0", patched(0, 0), same, "video.configInvalid", "video", "configuration version 0"},
        {"avc 3-byte lengths", patched(4, char(0xFE)), same, "video.configInvalid", "video", "3 bytes"},
        {"avc sps past the end", patched(6, char(0x7F)), same, "video.configInvalid", "video", "runs past"},
        {"avc cut", [](QByteArray record) { return record.left(9); }, same, "video.configInvalid", "video",
         ""},
        {"both", patched(0, 0), bytes("ffffffffff"), "video.configInvalid", "both", ""},
    };
    const QString tool = QStringLiteral(TAVIMO_FLV_TOOL);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString damaged = path("damaged.flv");
        ASSERT_TRUE(withRecords(flv, damaged, c.video, c.audio));
        const Ran check = run(tool, {"check", "--level", "error", damaged});
        if (*c.checkSays) {
            EXPECT_EQ(check.exitCode, 2) << check.out.constData();
            EXPECT_TRUE(check.out.contains(QByteArray(" error ") + c.checkSays)) << check.out.constData();
            const QByteArray dump = run(tool, {"dump", damaged}).out;
            EXPECT_FALSE(dump.contains("\"audiosamplerate\": 16777215"))
                << "what the record claims is not taken";
        } else {
            EXPECT_FALSE(check.out.contains("configInvalid")) << check.out.constData();
        }
        for (const QString& out : {path("copy.mp4"), path("copy.mkv")}) {
            SCOPED_TRACE(out.toStdString());
            const FlvRemuxResult copy = saveAs(damaged, out);
            const QByteArray leftOut = c.leftOut;
            if (leftOut == "both") {
                EXPECT_FALSE(copy.ok);
                EXPECT_TRUE(copy.error.contains("damaged decoder configuration")) << copy.error.toStdString();
                EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden),
                          QStringList({"clip.flv", "damaged.flv"}));
                continue;
            }
            ASSERT_TRUE(copy.ok) << copy.error.toStdString();
            EXPECT_EQ(copy.video, leftOut == "video" ? "" : "H.264");
            EXPECT_EQ(copy.audio, leftOut == "sound" ? "" : "AAC");
            const QString notes = copy.notes.join(u' ');
            if (leftOut.isEmpty()) {
                EXPECT_FALSE(notes.contains("damaged")) << notes.toStdString();
            } else {
                EXPECT_TRUE(notes.contains("has a damaged decoder configuration")) << notes.toStdString();
                EXPECT_TRUE(notes.contains(QString::fromLatin1(c.reason))) << notes.toStdString();
            }
            EXPECT_EQ(probe(out, "stream=codec_type"), leftOut == "video"   ? "audio"
                                                       : leftOut == "sound" ? "video"
                                                                            : "video\naudio");
            QFile::remove(out);
        }
    }
}

// The command line: one line per file, the status says whether all were saved, an existing file
// is kept unless asked.
TEST_F(FlvSaveTest, CommandLineRemux)
{
    const QString tool = QStringLiteral(TAVIMO_FLV_TOOL);
    const QString a = path("a.flv");
    const QString b = path("b.flv");
    ASSERT_TRUE(makeClip(a, 2, {"-c:v", "libx264", "-c:a", "aac"}));
    ASSERT_TRUE(makeClip(b, 2, {"-c:v", "flv", "-c:a", "libmp3lame", "-ar", "22050"}));
    QFile text(path("c.flv"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a movie");
    text.close();

    const Ran one = run(tool, {"remux", a, path("one.mkv")});
    EXPECT_EQ(one.exitCode, 0);
    EXPECT_EQ(one.out, (a + ": saved as " + path("one.mkv") + " (H.264, AAC, 2.0 s)\n").toUtf8());
    EXPECT_EQ(probe(path("one.mkv"), "format=format_name"), "matroska,webm");

    const Ran all = run(tool, {"remux", "--to", "mp4", a, b, path("c.flv")});
    EXPECT_EQ(all.exitCode, 2);
    const QList<QByteArray> lines = all.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3) << all.out.constData();
    EXPECT_TRUE(lines[0].startsWith((a + ": saved as " + path("a.mp4")).toUtf8())) << lines[0].constData();
    EXPECT_TRUE(lines[1].startsWith((b + ": saved as " + path("b.mkv")).toUtf8())) << lines[1].constData();
    EXPECT_TRUE(lines[2].startsWith((path("c.flv") + ": failed: ").toUtf8())) << lines[2].constData();
    EXPECT_TRUE(all.err.contains("MP4 cannot hold Sorenson H.263")) << all.err.constData();
    EXPECT_TRUE(QFile::exists(path("a.mp4")));

    const QByteArray saved = md5(path("a.mp4"));
    ASSERT_TRUE(QFile::resize(path("a.mp4"), 100));
    const Ran again = run(tool, {"remux", "--to", "mp4", a});
    EXPECT_EQ(again.exitCode, 2);
    EXPECT_TRUE(again.out.contains("skipped")) << again.out.constData();
    EXPECT_EQ(QFileInfo(path("a.mp4")).size(), 100);
    EXPECT_EQ(run(tool, {"remux", "--overwrite", "--to", "mp4", a}).exitCode, 0);
    EXPECT_EQ(md5(path("a.mp4")), saved);
    for (const QString& copy : {path("one.mkv"), path("a.mp4"), path("b.mkv")})
        EXPECT_EQ(reopenFailure(copy), QString()) << copy.toStdString();

    for (const QStringList& wrong : {QStringList{"remux", a}, QStringList{"remux", "--to", "avi", a},
                                     QStringList{"remux", "--to", "mp4"}})
        EXPECT_EQ(run(tool, wrong).exitCode, 4) << wrong.join(u' ').toStdString();
    EXPECT_EQ(run(tool, {"remux", a, path("x.avi")}).exitCode, 2);
}

} // namespace
