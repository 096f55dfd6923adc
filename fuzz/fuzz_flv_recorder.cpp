// A recording of whatever a stream sends: the input's bytes read as the network reader reads them,
// each tag handed to the recorder, which starts once a share of them (the first byte's low bits)
// has passed, with a file of the chosen name there or not (its high bit). While it records, the
// file under its name is whole tags to its last byte; at the end it is finished in place, the file
// that was there is untouched, nothing hidden is left, the journal lets go, and a file with pictures
// starts on a keyframe.
#include "FlvLiveWriter.h"
#include "FlvReader.h"
#include "FlvTagSource.h"
#include "FuzzCheck.h"
#include "StreamRecorder.h"

#include <algorithm>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <vector>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write(const QString& path, QByteArrayView bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes.data(), bytes.size());
}

// Whether `bytes` are an FLV header and whole tags up to the last byte, and whether the first
// picture among them is a keyframe (true without pictures).
struct Walk
{
    bool whole = false;
    bool keyframeFirst = true;
};

Walk walk(const QByteArray& bytes)
{
    Walk out;
    tavimo::FlvPushParser parser;
    parser.append(bytes);
    parser.finish();
    bool pictureSeen = false;
    for (;;) {
        const tavimo::FlvReadEvent event = parser.next();
        if (event.kind == tavimo::FlvReadEvent::Kind::End) {
            out.whole = parser.header().has_value();
            return out;
        }
        if (!event.isTag() || event.previousSize != quint32(event.header.size()))
            return out;
        const QByteArray body(reinterpret_cast<const char*>(event.body), event.bodyBytes);
        const tavimo::FlvLiveTagKind kind = tavimo::flvLiveTagKind(event.header.type, body);
        if (event.header.type == tavimo::FlvVideoTag && kind.picture && !pictureSeen) {
            pictureSeen = true;
            out.keyframeFirst = kind.keyframe;
        }
    }
}

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "fuzz_flv_recorder";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    ensureApplication();
    QTemporaryDir dir;
    if (!dir.isValid())
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const bool existing = data[0] & 0x80;
    const QString target = dir.filePath(QStringLiteral("rec.flv"));
    const QString other = dir.filePath(QStringLiteral("rec-3.flv")); // a file the user keeps
    write(other, "kept");
    if (existing)
        write(target, "mine");
    const QString journal = dir.filePath(QStringLiteral("recordings-under-way"));

    tavimo::FlvByteFeed feed(qint64(input.size()) + 1);
    feed.push(input);
    feed.finish();
    std::vector<tavimo::FlvSourceTag> tags;
    while (std::optional<tavimo::FlvSourceTag> tag = feed.next())
        tags.push_back(std::move(*tag));
    const std::size_t startAt = tags.size() * (data[0] & 0x7F) / 127;
    // A stream with this many pictures may have none that reads as a keyframe: the recording then
    // takes them as they come.
    const bool keyframesAwaited =
        std::count_if(tags.begin(), tags.end(), [](const tavimo::FlvSourceTag& tag) {
            return tag.type == tavimo::FlvVideoTag && tavimo::flvLiveTagKind(tag.type, tag.body).picture;
        }) < tavimo::FlvLiveWriter::KeyframeGiveUpPictures;

    QString recorded;
    {
        tavimo::StreamRecorder recorder;
        recorder.setJournal(journal);
        for (std::size_t i = 0; i < tags.size(); ++i) {
            if (i == startAt) {
                FUZZ_CHECK(recorder.start(target));
                recorded = recorder.path();
                FUZZ_CHECK(recorded == (existing ? dir.filePath(QStringLiteral("rec-2.flv")) : target));
                FUZZ_CHECK(walk(readAll(recorded)).whole);
            }
            recorder.take(tags[i]);
        }
        if (recorder.active()) {
            const Walk during = walk(readAll(recorded));
            FUZZ_CHECK(during.whole);
            FUZZ_CHECK(during.keyframeFirst || !keyframesAwaited);
            FUZZ_CHECK(readAll(journal).contains(QFile::encodeName(recorded)));
        }
        const std::optional<tavimo::UnfinishedRecording> left = recorder.release();
        FUZZ_CHECK(left.has_value() == !recorded.isEmpty());
        if (left) {
            const QStringList files = left->finish();
            FUZZ_CHECK(files.isEmpty() || files == QStringList{recorded});
            FUZZ_CHECK(files.isEmpty() != QFile::exists(recorded));
            if (!files.isEmpty()) {
                const Walk after = walk(readAll(recorded));
                FUZZ_CHECK(after.whole);
                FUZZ_CHECK(after.keyframeFirst || !keyframesAwaited);
            }
        }
    }
    FUZZ_CHECK(!QFile::exists(journal));
    FUZZ_CHECK(readAll(other) == "kept");
    FUZZ_CHECK(!existing || readAll(target) == "mine");
    for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System))
        FUZZ_CHECK(!name.startsWith(u'.'));
    return 0;
}
