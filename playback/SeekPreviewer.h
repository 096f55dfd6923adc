#pragma once

#include "FlvMetadataSource.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <QImage>
#include <QObject>
#include <QString>
#include <thread>

namespace tavimo {

// Small pictures of a medium at given times, for the seek bar's hover preview. A decoder of its
// own (a libmpv instance without sound or video output, taking raw screenshots after keyframe
// seeks) runs on its own thread, so playback and the user interface never wait for it. Only the
// newest request counts: one that is still waiting when another comes is dropped, never queued.
// Pictures are kept per whole second, the least recently used dropped past `CacheSize`.
//
// Why libmpv and not libavformat/libavcodec directly: on a 720p H.264 file with a keyframe every
// 2 s, a keyframe seek and a 160-pixel picture took a median of about 35 ms here against about
// 8 ms with the libraries directly; both are far within what a hover needs, and libmpv reads every
// format and address the player does with the same demuxers (the FLV keyframe index included)
// without a second decoding stack to keep.
//
// FLV seeks: libavformat's demuxer takes the onMetaData keyframe index (times and file positions)
// and jumps to the keyframe's byte position: a preview 55 s into a 40 MB FLV reads 0.13 MB. Without
// an index, its first seek that far reads the file up to there once (35 MB) and notes each keyframe
// on the way, so later seeks jump as well. A keyframe list of our own would not spare that read:
// scanning the file for it reads the whole file (39 MB), so a local FLV without index is left to
// the demuxer, and one on the web is not previewed (see setSource()).
// Its methods and signals belong to the thread that created it.
class SeekPreviewer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SeekPreviewer)

public:
    static constexpr int CacheSize = 40;

    // `width`: the pictures' width in pixels; their height follows the video's shape.
    explicit SeekPreviewer(int width = 160, QObject* parent = nullptr);
    ~SeekPreviewer() override;

    // The medium to preview (a local path or a web address); empty for none. A new source empties
    // the cache.
    //
    // A web address is decoded only when its server answers ranged requests and, for an FLV, its
    // onMetaData has a keyframe index: the decoder's seeks then fetch what they need, never the
    // medium a second time. Otherwise every request fails at once. What is known of the address
    // comes from setWebMedium(), or else from a read of its first bytes (a ranged request, as the
    // player's own metadata read makes) at the first request.
    void setSource(const QString& source);
    QString source() const { return m_source; }
    // What the player's metadata read learnt of the web address `source`; for the current source
    // only, and saves the previewer its own read.
    void setWebMedium(const QString& source, const WebMedium& medium);

    // Asks for the picture at `seconds`. A cached one is answered at once, else the decoder gets
    // the request; `pictureReady` follows, unless a newer request has replaced this one.
    void request(double seconds);
    // The cached picture for `seconds`; null when there is none.
    QImage cached(double seconds) const;

    int cacheCount() const { return int(m_cache.size()); }
    // Requests replaced before the decoder took them, and pictures the decoder made.
    int droppedCount() const { return m_dropped; }
    int decodedCount() const { return m_decoded; }

signals:
    // The picture for the request at `seconds` (the whole second it was asked for).
    void pictureReady(double seconds, const QImage& picture);
    // The decoder could not make the picture for `seconds` (no video, unreadable medium).
    void pictureFailed(double seconds);

private:
    enum class Web
    {
        No,       // a local file
        Unknown,  // an address nothing is known of yet
        Probing,  // its first bytes are being read
        Seekable, // previewed
        Refused,  // not previewed
    };
    struct Job
    {
        quint64 generation = 0; // the source it was asked for
        QString source;
        int second = 0;
    };
    struct Cached
    {
        int second = 0;
        QImage picture;
    };

    void run();
    void submit(int second);
    void delivered(quint64 generation, int second, const QImage& picture);

    const int m_width;
    QString m_source;
    Web m_web = Web::No;
    FlvMetadataSource* m_probe = nullptr;
    int m_waiting = -1; // the newest request made while the address is probed
    quint64 m_generation = 0;
    std::list<Cached> m_cache; // the most recently used first
    int m_dropped = 0;
    int m_decoded = 0;

    // Shared with the decoder thread.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<Job> m_pending;
    bool m_quit = false;
    std::thread m_thread;
};

} // namespace tavimo
