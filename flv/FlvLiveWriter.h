#pragma once

// Writing a live stream's tags into an FLV file as they arrive, so that the file plays at any
// moment: what a recording of a live stream is made of. FlvLiveKeeper holds, while nothing is
// recorded, what a recording started now has to begin with (the stream's last onMetaData, its
// decoder configurations, the pictures since the last keyframe); FlvLiveWriter writes a file from
// that on, one whole tag per write.

#include <optional>
#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <vector>

namespace tavimo {

// One whole tag of a stream: its type (FlvTagType), its timestamp in milliseconds and its body
// (after the 11-byte header).
struct FlvLiveTag
{
    int type = 0;
    qint64 timestamp = 0;
    QByteArray body;
};

// What a video or audio body is, for a recording: a decoder configuration, a keyframe, or neither.
struct FlvLiveTagKind
{
    bool configuration = false; // a sequence start, or an audio multichannel configuration
    bool multichannel = false;  // the latter
    bool keyframe = false;      // a video picture that decodes on its own
    bool picture = false;       // a video picture of any kind
    int track = 0;              // the (first) track of a multitrack body
    quint32 codec = 0;
};
FlvLiveTagKind flvLiveTagKind(int type, const QByteArray& body);

// The opening of a recording started now, kept from the tags of a stream fed in order: the last
// onMetaData, the decoder configurations that were in force at the last video keyframe, and every
// tag from that keyframe on, so that a recording started in the middle of a group of pictures
// begins with the keyframe already received rather than waiting for the next one. The group is
// bounded by `limit` bytes: a longer one is dropped, and the next keyframe starts again. For a
// stream without video, the configurations alone. Not thread-safe.
class FlvLiveKeeper final
{
public:
    static constexpr qint64 DefaultLimit = 16 * 1024 * 1024;
    explicit FlvLiveKeeper(qint64 limit = DefaultLimit) : m_limit(limit) {}

    void add(const FlvLiveTag& tag);
    // What a recording starting now writes first, in this order: onMetaData, the configurations,
    // the group of pictures. Empty before the first tag.
    std::vector<FlvLiveTag> opening() const;
    // Whether the stream has video: a video tag came, or onMetaData names a video codec.
    bool video() const { return m_video; }
    bool audio() const { return m_audio; }
    void clear() { *this = FlvLiveKeeper(m_limit); }

private:
    struct Configuration
    {
        int type = 0;
        int track = 0;
        bool multichannel = false;
        FlvLiveTag tag;
    };
    static void keep(std::vector<Configuration>& list, const FlvLiveTag& tag, const FlvLiveTagKind& kind);

    qint64 m_limit;
    std::optional<FlvLiveTag> m_metadata;
    std::vector<Configuration> m_configurations; // the latest of each track
    std::vector<Configuration> m_atKeyframe;     // those in force when the group began
    std::vector<FlvLiveTag> m_group;
    qint64 m_groupBytes = 0;
    bool m_keyframeKept = false;
    bool m_video = false;
    bool m_audio = false;
};

// An FLV written tag by tag to a new file. The file is valid up to its last whole tag at any
// moment: the header is written with the file, every tag goes out with its PreviousTagSize in one
// write, and a write the disk could not take whole is cut back off. It begins with the stream's
// onMetaData (or one of its own), whose duration is kept true, in place, to a tenth of a second. The first
// picture written is a keyframe (what comes before one is dropped), timestamps start at 0 and never go back:
// a tag a little behind the one before it is clamped to it, one far behind (a counter that started again)
// moves the timeline on from where it was. Not thread-safe; one owner.
class FlvLiveWriter final
{
public:
    FlvLiveWriter() = default;
    ~FlvLiveWriter() { close(); }
    FlvLiveWriter(const FlvLiveWriter&) = delete;
    FlvLiveWriter& operator=(const FlvLiveWriter&) = delete;

    // A step back of more than this is a new timeline, not a tag out of order.
    static constexpr qint64 BackStepLimitMs = 1000;
    // Sound waits this long for a first picture the stream announced; without any by then, the
    // stream is taken as one without video.
    static constexpr qint64 KeyframeWaitMs = 3000;
    // And this many pictures wait for one that reads as a keyframe; then the file takes them as they
    // come (a codec whose frame types cannot be read here).
    static constexpr int KeyframeGiveUpPictures = 300;
    // How far the duration onMetaData says may fall behind the file's before it is written again.
    static constexpr qint64 DurationStepMs = 100;

    // Creates `path` (never replacing a file: false, with error() saying why, when one is there or
    // it cannot be made) and writes the header with the audio and video flags, then `opening` (see
    // FlvLiveKeeper::opening). When the opening does not fit on the disk, false with the file open
    // and whole as far as it goes; when not even the header does, no file is left.
    bool open(const QString& path, bool audio, bool video, const std::vector<FlvLiveTag>& opening = {});
    // Appends a tag. False once a write failed (a full disk): the file ends with the last whole
    // tag, and nothing more is written.
    bool write(const FlvLiveTag& tag);
    // Flushes what was written to the disk (fdatasync). With a sync interval set, write() does it
    // itself once that many milliseconds have passed since the last; 0 (the default) leaves it to
    // the owner, which may call syncDescriptor() on descriptor() from another thread.
    void setSyncInterval(int ms) { m_syncInterval = ms; }
    bool sync();
    static bool syncDescriptor(int fd);
    // Syncs and closes the file. True when every write and the close succeeded.
    bool close();

    bool isOpen() const { return m_fd >= 0; }
    bool failed() const { return m_failed; }
    int descriptor() const { return m_fd; }
    QString path() const { return m_path; }
    QString error() const { return m_error; }
    // The bytes of the file: its header and whole tags.
    qint64 size() const { return m_size; }
    // Tags whose timestamp was changed to keep the timeline going forward, and tags dropped
    // while waiting for the first keyframe.
    qint64 retimedTags() const { return m_retimed; }
    qint64 droppedTags() const { return m_dropped; }

private:
    bool writeTag(int type, qint64 timestamp, const QByteArray& body);
    bool fail(const QString& why);
    void updateFigures();

    QString m_path;
    int m_fd = -1;
    int m_flags = 0;
    qint64 m_size = 0;
    bool m_failed = false;
    QString m_error;
    bool m_waitForKeyframe = false;
    bool m_videoCame = false;
    qint64 m_firstWaiting = -1; // the timestamp of the first sound dropped while waiting
    int m_picturesWaited = 0;
    bool m_started = false; // the first media tag was written: m_base is set
    qint64 m_base = 0;      // the stream's timestamp that is 0 in the file
    qint64 m_shift = 0;     // added after a counter started again
    qint64 m_last = 0;
    qint64 m_lastOf[2] = {-1, -1}; // video, audio: the last timestamp written
    qint64 m_stepOf[2] = {0, 0};   // and the last step to it
    // Where the number of onMetaData's duration is in the file (-1 for none), and what it says.
    qint64 m_durationAt = -1;
    qint64 m_durationWritten = 0;
    qint64 m_retimed = 0;
    qint64 m_dropped = 0;
    int m_syncInterval = 0;
    QElapsedTimer m_sinceSync;
};

} // namespace tavimo
