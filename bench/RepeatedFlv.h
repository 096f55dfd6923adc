#pragma once

// Big FLV files for the benchmarks, made from a short clip by repeating its tags, and a program run
// to its end. Header-only; bench programs only.

#include <algorithm>
#include <cstring>
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace tavimo::bench {

inline quint32 be(const uchar* p, int bytes)
{
    quint32 value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | p[i];
    return value;
}

// Runs `program` to its end (half an hour at most); whether it succeeded.
inline bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(1800000) && process.exitCode() == 0;
}

// Repeats the tags of `clip` after its header until `bytes`, timestamps running on with `stepMs`
// between rounds; decoder configurations and script tags only the first time round. With
// `seconds`, that gets the length written, and the onMetaData duration (the first round's) is
// rewritten to it, so that the length a player shows is the file's.
inline bool repeatFlvTags(const QString& clip, const QString& path, qint64 bytes, qint64 stepMs,
                          double* seconds = nullptr)
{
    QFile in(clip);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray source = in.readAll();
    const auto* s = reinterpret_cast<const uchar*>(source.constData());
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(source.left(13));
    qint64 written = 13;
    qint64 shift = 0;
    qint64 last = 0;
    qint64 durationAt = -1;
    for (int round = 0; written < bytes; ++round) {
        for (qint64 pos = 13; pos + 11 <= source.size();) {
            const qint64 size = be(s + pos + 1, 3);
            if (pos + 11 + size + 4 > source.size())
                break;
            const int type = s[pos] & 0x1F;
            const bool header = type == 18 || (type == 9 && (s[pos + 11] & 0x8F) == 0x80) ||
                                (type == 9 && (s[pos + 11] & 0x0F) == 7 && s[pos + 12] == 0) ||
                                (type == 8 && s[pos + 12] == 0);
            if (round == 0 || !header) {
                QByteArray tag = source.mid(pos, 11 + size + 4);
                if (type == 18 && durationAt < 0) {
                    const qsizetype at = tag.indexOf("duration");
                    if (at > 0)
                        durationAt = written + at + 8 + 1;
                }
                const qint64 t = (qint64(be(s + pos + 4, 3)) | (qint64(s[pos + 7]) << 24)) + shift;
                last = std::max(last, t);
                tag[4] = char(t >> 16);
                tag[5] = char(t >> 8);
                tag[6] = char(t);
                tag[7] = char(t >> 24);
                out.write(tag);
                written += tag.size();
            }
            pos += 11 + size + 4;
        }
        shift = last + stepMs;
    }
    if (!seconds)
        return true;
    *seconds = double(last) / 1000.0;
    if (durationAt > 0) {
        const double value = *seconds;
        quint64 bits;
        std::memcpy(&bits, &value, 8);
        QByteArray number(8, Qt::Uninitialized);
        for (int i = 0; i < 8; ++i)
            number[i] = char(bits >> (56 - 8 * i));
        out.seek(durationAt);
        out.write(number);
    }
    return true;
}

} // namespace tavimo::bench
