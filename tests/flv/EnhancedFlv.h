#pragma once

// Enhanced FLV for the tests, as recorders write it: ffmpeg encodes (HEVC with libx265, AV1 with
// libsvtav1, VP9 with libvpx, AAC and Opus), and the tests' own writer, tavimo-test-eflv, wraps the
// packets into FLV tags. Files are made once per test process.

#include <QDir>
#include <QHash>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace tavimo::test {

enum class Encode
{
    Hevc20,      // HEVC 320x240 25 fps, B-frames, 20 s, AAC stereo 44.1 kHz
    Av1_20,      // AV1 320x240 25 fps, 20 s, AAC stereo
    Vp9Opus,     // VP9 256x144, 3 s, Opus
    HevcShort,   // HEVC 320x240, 3 s, AAC
    HevcWide,    // HEVC 480x270, 3 s, AAC: the same stream after a reconnect at another size
    H264MonoAac, // H.264 320x240, 3 s, AAC mono
};

class EnhancedFlv final
{
public:
    static EnhancedFlv& instance()
    {
        static EnhancedFlv files;
        return files;
    }

    // An ffmpeg encode (MP4); empty when ffmpeg could not make it.
    QString encode(Encode which)
    {
        if (!m_encodes.contains(which))
            m_encodes.insert(which, makeEncode(which));
        return m_encodes.value(which);
    }

    // An FLV made of `encodes` one after the other by tavimo-test-eflv with `options` (see
    // EnhancedFlvMaker.cpp), at `name` in this process's folder; empty when it failed.
    QString make(const QString& name, const QList<Encode>& encodes, const QStringList& options = {})
    {
        const QString out = m_dir.filePath(name);
        QStringList arguments = options;
        arguments << out;
        for (Encode which : encodes) {
            const QString file = encode(which);
            if (file.isEmpty())
                return {};
            arguments << file;
        }
        QProcess maker;
        maker.start(QStringLiteral(TAVIMO_TEST_EFLV), arguments);
        if (!maker.waitForFinished(60000) || maker.exitCode() != 0)
            return {};
        return out;
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }

private:
    EnhancedFlv() = default;

    QString makeEncode(Encode which)
    {
        QString name;
        QString size = QStringLiteral("320x240");
        int seconds = 3;
        QStringList video;
        QStringList audio = {"-c:a", "aac", "-ac", "2"};
        switch (which) {
        case Encode::Hevc20:
            name = QStringLiteral("hevc20.mp4");
            seconds = 20;
            video = {"-c:v",         "libx265",         "-preset", "ultrafast",
                     "-x265-params", "log-level=error", "-g",      "50"};
            break;
        case Encode::Av1_20:
            name = QStringLiteral("av1-20.mp4");
            seconds = 20;
            video = {"-c:v", "libsvtav1", "-preset", "12", "-g", "50"};
            break;
        case Encode::Vp9Opus:
            name = QStringLiteral("vp9.mp4");
            size = QStringLiteral("256x144");
            video = {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-g", "25"};
            audio = {"-c:a", "libopus", "-ac", "2"};
            break;
        case Encode::HevcShort:
            name = QStringLiteral("hevc3.mp4");
            video = {"-c:v",         "libx265",         "-preset", "ultrafast",
                     "-x265-params", "log-level=error", "-g",      "25"};
            break;
        case Encode::HevcWide:
            name = QStringLiteral("hevc3-wide.mp4");
            size = QStringLiteral("480x270");
            video = {"-c:v",         "libx265",         "-preset", "ultrafast",
                     "-x265-params", "log-level=error", "-g",      "25"};
            break;
        case Encode::H264MonoAac:
            name = QStringLiteral("h264-mono.mp4");
            video = {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25"};
            audio = {"-c:a", "aac", "-ac", "1"};
            break;
        }
        const QString out = m_dir.filePath(name);
        QStringList arguments = {
            "-hide_banner",
            "-loglevel",
            "error",
            "-nostdin",
            "-y",
            "-f",
            "lavfi",
            "-i",
            QStringLiteral("testsrc=size=%1:rate=25:duration=%2").arg(size).arg(seconds),
            "-f",
            "lavfi",
            "-i",
            QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds)};
        arguments << video << audio << QStringList{"-shortest", out};
        QProcess ffmpeg;
        ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
        ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
        if (!ffmpeg.waitForFinished(300000) || ffmpeg.exitCode() != 0)
            return {};
        return out;
    }

    QTemporaryDir m_dir;
    QHash<Encode, QString> m_encodes;
};

} // namespace tavimo::test
