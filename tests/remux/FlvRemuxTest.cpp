// The remux core on Enhanced FLV made from ffmpeg's encodes: the Matroska it writes decodes, with
// this system's libavcodec, to exactly the pictures and sound the encoder made; so does what the
// repair writes; and it fails cleanly where it must.
#include "FlvRemux.h"

#include "EnhancedFlv.h"
#include "FlvRepair.h"
#include "FlvScanner.h"
#include "ReopenCheck.h"

#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

using namespace tavimo;
using namespace tavimo::test;

namespace {

// What a file decodes to: one hash per picture (its size and planes) and per block of sound.
struct Decoded
{
    QList<QByteArray> pictures;
    QList<QByteArray> sound;
    // Each picture overwrites the size, so after decoding it is that of the last picture. The
    // reconnect test relies on this.
    int width = 0;
    int height = 0;
    // Set only after the whole file was read. The early returns in decode() come before any packet
    // is decoded, so when this is false both lists are empty.
    bool ok = false;
};

// Hashes only the visible part of each plane, so two decodes compare equal even when their buffers
// are laid out differently in memory.
QByteArray pictureHash(const AVFrame* frame)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    // The size goes in first, so equal bytes in another shape hash differently. The 'x' keeps the
    // numbers apart: 12 by 345 and 123 by 45 would both read 12345 without it.
    hash.addData(QByteArray::number(frame->width) + 'x' + QByteArray::number(frame->height));
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    // Formats with fewer planes end at the first null pointer; a fourth plane, such as alpha, is
    // not hashed.
    for (int plane = 0; plane < 3 && frame->data[plane]; ++plane) {
        const int shift = plane == 0 ? 0 : format->log2_chroma_h;
        // Rounds up, because an odd height still has a chroma row for its last line: with 4:2:0
        // the shift is 1, and 5 rows give (5 + 2 - 1) >> 1 = 3. For luma the shift is 0 and the
        // height stays as it is.
        const int rows = (frame->height + (1 << shift) - 1) >> shift;
        // The bytes of a row that hold picture. The frame's own linesize is the step from row to
        // row and may include padding, whose content is undefined and would make equal pictures
        // differ.
        const int bytes = av_image_get_linesize(AVPixelFormat(frame->format), frame->width, plane);
        for (int row = 0; row < rows; ++row)
            hash.addData(QByteArrayView(frame->data[plane] + qsizetype(row) * frame->linesize[plane], bytes));
    }
    return hash.result();
}

QByteArray soundHash(const AVFrame* frame)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    // The bytes of one channel: 1024 samples of 4 bytes are 4096.
    const int bytes = av_get_bytes_per_sample(AVSampleFormat(frame->format)) * frame->nb_samples;
    const int planes =
        av_sample_fmt_is_planar(AVSampleFormat(frame->format)) ? frame->ch_layout.nb_channels : 1;
    // Planar sound has a plane per channel, packed sound has the channels interleaved in one.
    // Stereo of 4096 bytes per channel is two planes of 4096 or one of 8192; mono comes to the
    // same size either way.
    const int perPlane = planes == 1 ? bytes * frame->ch_layout.nb_channels : bytes;
    // extended_data reaches every channel, while data has room for only eight planes.
    for (int plane = 0; plane < planes; ++plane)
        hash.addData(QByteArrayView(frame->extended_data[plane], perPlane));
    return hash.result();
}

// Decodes the best video and the best audio stream from start to end, and hashes each frame in the
// order the decoder gives it out. That is display order for pictures, so two files can be compared
// index by index.
Decoded decode(const QString& path)
{
    Decoded result;
    AVFormatContext* context = nullptr;
    const QByteArray name = QFile::encodeName(path);
    // A failed open frees the context itself; from here on it has to be closed.
    if (avformat_open_input(&context, name.constData(), nullptr, nullptr) < 0)
        return result;
    if (avformat_find_stream_info(context, nullptr) < 0) {
        avformat_close_input(&context);
        return result;
    }
    // Slot 0 is video and slot 1 is audio, here and in indexes. A stream the file lacks leaves a
    // null decoder, which the loops below skip.
    AVCodecContext* decoders[2] = {};
    int indexes[2] = {av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0),
                      av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0)};
    for (int i = 0; i < 2; ++i) {
        if (indexes[i] < 0)
            continue;
        const AVCodecParameters* parameters = context->streams[indexes[i]]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        decoders[i] = avcodec_alloc_context3(codec);
        // This brings over the codec's configuration record too, which the decoder needs before it
        // is opened.
        avcodec_parameters_to_context(decoders[i], parameters);
        decoders[i]->thread_count = 1;
        if (avcodec_open2(decoders[i], codec, nullptr) < 0)
            return result;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // One packet can yield no frame or several, so this takes frames until the decoder wants more
    // input or has ended. The one frame is reused, as each receive call drops what it held before.
    auto drain = [&](int which) {
        while (avcodec_receive_frame(decoders[which], frame) >= 0) {
            if (which == 0) {
                result.pictures.append(pictureHash(frame));
                result.width = frame->width;
                result.height = frame->height;
            } else {
                result.sound.append(soundHash(frame));
            }
        }
    };
    while (av_read_frame(context, packet) >= 0) {
        for (int i = 0; i < 2; ++i)
            if (decoders[i] && packet->stream_index == indexes[i]) {
                // Emptying the decoder after every packet keeps it ready to accept the next one.
                avcodec_send_packet(decoders[i], packet);
                drain(i);
            }
        av_packet_unref(packet);
    }
    for (int i = 0; i < 2; ++i)
        if (decoders[i]) {
            // A null packet tells the decoder that the input has ended, and it releases the frames
            // it held back for reordering. Without it the last pictures would be missing.
            avcodec_send_packet(decoders[i], nullptr);
            drain(i);
            avcodec_free_context(&decoders[i]);
        }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&context);
    result.ok = true;
    return result;
}

// The pictures are the same, one for one.
::testing::AssertionResult samePictures(const Decoded& copy, const Decoded& source)
{
    // Checked first, so that the loop below can index both lists with one counter.
    if (copy.pictures.size() != source.pictures.size())
        return ::testing::AssertionFailure()
               << copy.pictures.size() << " pictures instead of " << source.pictures.size();
    for (qsizetype i = 0; i < copy.pictures.size(); ++i)
        if (copy.pictures[i] != source.pictures[i])
            return ::testing::AssertionFailure() << "picture " << i << " differs";
    return ::testing::AssertionSuccess();
}

// The sound is the same but at its two ends: decoding the MP4 the encoder wrote drops the encoder's
// priming at the start and its padding at the end (its edit list says so), which the FLV carries
// as recorders do.
::testing::AssertionResult sameSound(const Decoded& copy, const Decoded& source)
{
    const qsizetype extra = copy.sound.size() - source.sound.size();
    // Three blocks are the least that leave one to compare once both ends are skipped.
    if (extra < 0 || extra > 2 || source.sound.size() < 3)
        return ::testing::AssertionFailure()
               << copy.sound.size() << " blocks of sound instead of " << source.sound.size();
    // Surplus blocks count as being at the start. With 100 blocks in the source and 101 in the
    // copy, source block 1 is compared with copy block 2, and block 98 with 99.
    for (qsizetype i = 1; i + 1 < source.sound.size(); ++i)
        if (copy.sound[i + extra] != source.sound[i])
            return ::testing::AssertionFailure() << "sound block " << i << " differs";
    return ::testing::AssertionSuccess();
}

// Each test gets a fresh folder, which is removed with everything in it when the test ends.
class FlvRemuxTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

TEST_F(FlvRemuxTest, EnhancedFlvDecodesToTheEncodersPicturesAndSound)
{
    EnhancedFlv& files = EnhancedFlv::instance();
    const struct
    {
        const char* name;
        Encode encode;
        QStringList options;
        const char* video;
        const char* audio;
        QList<Encode> otherTracks = {}; // with --tracks: what tracks 1, 2... hold
    } cases[] = {
        {"hevc.flv", Encode::HevcShort, {}, "HEVC", "AAC"},
        {"hevc-id12.flv", Encode::HevcShort, {"--legacy-hevc"}, "HEVC", "AAC"},
        {"hevc-multitrack.flv", Encode::HevcShort, {"--multitrack", "--ex-audio"}, "HEVC", "AAC"},
        {"hevc-modex.flv", Encode::HevcShort, {"--modex"}, "HEVC", "AAC"},
        {"vp9-opus.flv", Encode::Vp9Opus, {}, "VP9", "Opus"},
        {"av1.flv", Encode::Av1_20, {}, "AV1", "AAC"},
        // Track 0 is copied; H.264 and mono AAC of track 1 stay out of it.
        {"two-tracks.flv", Encode::HevcShort, {"--tracks"}, "HEVC", "AAC", {Encode::H264MonoAac}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The encode under test goes first, as it becomes track 0, the one the copy is compared
        // with.
        const QString flv =
            files.make(QString::fromLatin1(c.name), QList<Encode>{c.encode} + c.otherTracks, c.options);
        ASSERT_FALSE(flv.isEmpty());
        const QString mkv = path(QString::fromLatin1(c.name) + QStringLiteral(".mkv"));
        const FlvRemuxResult result = remuxAndReopen(flv, mkv);
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(result.video, QString::fromLatin1(c.video));
        EXPECT_EQ(result.audio, QString::fromLatin1(c.audio));
        EXPECT_TRUE(QFile::exists(mkv));
        EXPECT_FALSE(QFile::exists(mkv + QStringLiteral(".part")));

        // The reference is the encoder's own file and not the FLV, so an error in wrapping the FLV
        // would show as well.
        const Decoded source = decode(files.encode(c.encode));
        const Decoded copy = decode(mkv);
        ASSERT_TRUE(source.ok && copy.ok);
        // Two empty lists would compare equal; this makes sure there is something to compare.
        ASSERT_GT(source.pictures.size(), 20);
        EXPECT_TRUE(samePictures(copy, source));
        EXPECT_TRUE(sameSound(copy, source));
    }
}

// The repair keeps every audio and video body as it was: the repaired copy decodes the same.
TEST_F(FlvRemuxTest, TheRepairedCopyDecodesToTheSamePictures)
{
    EnhancedFlv& files = EnhancedFlv::instance();
    for (const QString& name : {QStringLiteral("repair-hevc.flv"), QStringLiteral("repair-av1.flv")}) {
        SCOPED_TRACE(name.toStdString());
        const Encode encode = name.contains(u"hevc") ? Encode::Hevc20 : Encode::Av1_20;
        const QString flv = files.make(name, {encode});
        ASSERT_FALSE(flv.isEmpty());
        const FlvScan scan = scanFlvFile(flv);
        const QString fixedPath = path(name);
        const FlvRepairResult repair = repairFlvFile(scan, fixedPath);
        ASSERT_TRUE(repair.ok) << repair.error.toStdString();
        const QString mkv = fixedPath + QStringLiteral(".mkv");
        ASSERT_TRUE(remuxAndReopen(fixedPath, mkv).ok);
        const Decoded source = decode(files.encode(encode));
        const Decoded copy = decode(mkv);
        // Also stands in for checking ok: a source that failed to decode has no pictures and stops
        // here, and a copy that failed then differs in number.
        ASSERT_GT(source.pictures.size(), 400);
        EXPECT_TRUE(samePictures(copy, source));
        EXPECT_TRUE(sameSound(copy, source));
    }
}

// A reconnect at another size: the second sequence header's parameter sets reach the decoder in
// front of the frames that need them.
TEST_F(FlvRemuxTest, ASecondSequenceHeaderAtAnotherSizeDecodesBothParts)
{
    EnhancedFlv& files = EnhancedFlv::instance();
    for (const QStringList& options : {QStringList(), QStringList{"--legacy-hevc"}}) {
        SCOPED_TRACE(options.join(u' ').toStdString());
        // The number of options, 0 or 1, keeps the files of the two runs apart.
        const QString flv = files.make(QStringLiteral("reconnect%1.flv").arg(options.size()),
                                       {Encode::HevcShort, Encode::HevcWide}, options);
        ASSERT_FALSE(flv.isEmpty());
        const QString mkv = path(QStringLiteral("reconnect%1.mkv").arg(options.size()));
        ASSERT_TRUE(remuxAndReopen(flv, mkv).ok);
        const Decoded first = decode(files.encode(Encode::HevcShort));
        const Decoded second = decode(files.encode(Encode::HevcWide));
        const Decoded copy = decode(mkv);
        // Only the pictures are joined, since the sound is not compared here.
        Decoded both = first;
        both.pictures += second.pictures;
        EXPECT_TRUE(samePictures(copy, both));
        EXPECT_EQ(copy.width, 480);
    }
}

// The attempts share one output path, so the check after the cancelled one also shows that the
// failures before it left no file there.
TEST_F(FlvRemuxTest, FailsCleanlyAndLeavesNothingBehind)
{
    QFile text(path(QStringLiteral("text.flv")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a movie at all");
    // Closing writes out the buffered bytes before the file is read by its name.
    text.close();
    const QString out = path(QStringLiteral("out.mkv"));
    const FlvRemuxResult notFlv = remuxAndReopen(text.fileName(), out);
    EXPECT_FALSE(notFlv.ok);
    EXPECT_FALSE(notFlv.error.isEmpty());
    EXPECT_FALSE(remuxAndReopen(path(QStringLiteral("missing.flv")), out).ok);
    // The input is a good one here, so the unknown format is the only reason to fail.
    FlvRemuxOptions noMuxer;
    noMuxer.format = QStringLiteral("no-such-muxer");
    EXPECT_FALSE(
        remuxAndReopen(EnhancedFlv::instance().make(QStringLiteral("bad-muxer.flv"), {Encode::HevcShort}),
                       out, noMuxer)
            .ok);

    // Cancelled at once: no output, no part file.
    const QString flv = EnhancedFlv::instance().make(QStringLiteral("cancel.flv"), {Encode::Hevc20});
    // Set before the call starts. The options keep only a pointer, so the flag has to outlive the
    // call.
    std::atomic<bool> cancel{true};
    FlvRemuxOptions options;
    options.cancel = &cancel;
    const FlvRemuxResult cancelled = remuxAndReopen(flv, out, options);
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_FALSE(QFile::exists(out + QStringLiteral(".part")));

    // Cut in the middle of a tag: what is whole is copied.
    QFile whole(flv);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    QFile cut(path(QStringLiteral("cut.flv")));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(whole.read(whole.size() / 2 + 5));
    cut.close();
    const FlvRemuxResult half = remuxAndReopen(cut.fileName(), out);
    ASSERT_TRUE(half.ok) << half.error.toStdString();
    const Decoded decoded = decode(out);
    // The same encode gives more than 400 pictures when whole. The upper bound shows that the tail
    // is really gone, the lower one that copying went on to about the cut. The range is wide
    // because bytes are not spread evenly over the pictures.
    EXPECT_GT(decoded.pictures.size(), 150);
    EXPECT_LT(decoded.pictures.size(), 400);
}

} // namespace
