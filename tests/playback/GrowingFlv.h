#pragma once

// An FLV written tag by tag at about real time, as a recorder writes one: the tags of a clip made
// with the ffmpeg command, each written once the wall clock reaches its timestamp.

#include <atomic>
#include <chrono>
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <thread>
#include <vector>

namespace tavimo::test {

class GrowingFlv
{
public:
    enum class Codecs
    {
        H264Aac,
        SparkMp3, // Sorenson Spark and MP3, as older recorders write
    };

    // A clip of `seconds` in `codecs` (320 x 240; H.264 at `size` when given), without a duration in its
    // onMetaData (as a recording in progress has none); its bytes, empty when ffmpeg fails.
    static QByteArray makeClip(const QString& path, int seconds, Codecs codecs = Codecs::H264Aac,
                               const QString& size = QStringLiteral("320x240"))
    {
        const QString length = QString::number(seconds);
        QStringList arguments = {"-v",
                                 "error",
                                 "-y",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "testsrc=size=" + size + ":rate=25:duration=" + length,
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "sine=frequency=440:duration=" + length};
        if (codecs == Codecs::H264Aac)
            arguments << QStringList{"-c:v", "libx264",  "-preset", "veryfast", "-g",
                                     "25",   "-pix_fmt", "yuv420p", "-c:a",     "aac"};
        else
            arguments << QStringList{"-c:v", "flv1", "-g", "25", "-c:a", "libmp3lame", "-ar", "44100"};
        arguments << QStringList{"-shortest", "-flvflags", "no_duration_filesize", "-f", "flv", path};
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
        if (!ffmpeg.waitForFinished(std::max(60000, seconds * 1000)) || ffmpeg.exitCode() != 0)
            return {};
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Writes `clip` (a whole FLV) to `path` on a thread of its own: the file header and every tag
    // when its timestamp is due, flushed at once.
    GrowingFlv(QString path, QByteArray clip) : m_path(std::move(path)), m_clip(std::move(clip))
    {
        m_thread = std::thread([this] { write(); });
    }
    ~GrowingFlv()
    {
        m_stop = true;
        m_thread.join();
    }

    // The timestamp of the last tag written so far, in milliseconds; -1 before the first.
    qint64 writtenMs() const { return m_writtenMs.load(); }
    bool done() const { return m_done.load(); }
    bool failed() const { return m_failed.load(); }

private:
    void write()
    {
        QFile out(m_path);
        const auto* p = reinterpret_cast<const uchar*>(m_clip.constData());
        if (m_clip.size() < 13 || !out.open(QIODevice::WriteOnly)) {
            m_failed = true;
            m_done = true;
            return;
        }
        const qsizetype headerEnd = qsizetype((p[5] << 24) | (p[6] << 16) | (p[7] << 8) | p[8]) + 4;
        out.write(m_clip.left(headerEnd));
        out.flush();
        const auto start = std::chrono::steady_clock::now();
        qsizetype pos = headerEnd;
        while (!m_stop && pos + 11 <= m_clip.size()) {
            const qint64 bodySize = (p[pos + 1] << 16) | (p[pos + 2] << 8) | p[pos + 3];
            const qint64 ms =
                qint64((p[pos + 4] << 16) | (p[pos + 5] << 8) | p[pos + 6]) | (qint64(p[pos + 7]) << 24);
            const qsizetype size = qsizetype(11 + bodySize + 4);
            if (pos + size > m_clip.size())
                break;
            while (!m_stop && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(ms))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The header first, the rest a moment later: a reader must not take half a tag.
            out.write(m_clip.mid(pos, 11));
            out.flush();
            out.write(m_clip.mid(pos + 11, size - 11));
            out.flush();
            pos += size;
            m_writtenMs = std::max(m_writtenMs.load(), ms);
        }
        m_done = true;
    }

    QString m_path;
    QByteArray m_clip;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_failed{false};
    std::atomic<qint64> m_writtenMs{-1};
    std::thread m_thread;
};

} // namespace tavimo::test
