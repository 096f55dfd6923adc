#pragma once

// Small FLV files built byte by byte, for the scanner's and repair's tests: every field can be set
// to a wrong value on purpose.

#include <cstring>
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

namespace tavimo::test {

inline void putBe(QByteArray& out, quint64 value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

struct FixtureTag
{
    int typeByte; // 8 audio, 9 video, 18 script, with any extra bits
    qint64 timestamp;
    QByteArray body;
    qint64 previousSize = -1; // the PreviousTagSize after it; -1: the right value
    quint32 streamId = 0;
};

struct FixtureFile
{
    QByteArray signature = "FLV";
    int version = 1;
    int flags = 0x05;
    quint32 dataOffset = 9;
    quint32 firstPreviousSize = 0;
    QList<FixtureTag> tags;
    qint64 cutTo = -1; // keep only this many bytes

    QByteArray bytes() const
    {
        QByteArray out = signature;
        out.append(char(version));
        out.append(char(flags));
        putBe(out, dataOffset, 4);
        putBe(out, firstPreviousSize, 4);
        for (const FixtureTag& tag : tags) {
            out.append(char(tag.typeByte));
            putBe(out, quint64(tag.body.size()), 3);
            putBe(out, quint64(tag.timestamp) & 0xFFFFFF, 3);
            out.append(char((tag.timestamp >> 24) & 0xFF));
            putBe(out, tag.streamId, 3);
            out.append(tag.body);
            putBe(out, tag.previousSize >= 0 ? quint64(tag.previousSize) : quint64(11 + tag.body.size()), 4);
        }
        if (cutTo >= 0)
            out.truncate(cutTo);
        return out;
    }

    bool write(const QString& path) const
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes()) >= 0;
    }
};

// Bits most significant first, for picture headers.
class BitWriter final
{
public:
    void put(quint32 value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            m_current = quint8((m_current << 1) | ((value >> i) & 1));
            if (++m_used == 8) {
                m_bytes.append(char(m_current));
                m_used = 0;
                m_current = 0;
            }
        }
    }
    QByteArray bytes() const
    {
        QByteArray out = m_bytes;
        if (m_used > 0)
            out.append(char(m_current << (8 - m_used)));
        return out;
    }

private:
    QByteArray m_bytes;
    quint8 m_current = 0;
    int m_used = 0;
};

// A Sorenson H.263 video tag body: frame type 1 (key) or 2, the picture header with its size
// in 16-bit fields, and some filler.
inline QByteArray h263Body(bool key, int width = 320, int height = 240)
{
    BitWriter bits;
    bits.put(1, 17); // picture start code
    bits.put(0, 5);  // version
    bits.put(0, 8);  // temporal reference
    bits.put(1, 3);  // 16-bit width and height follow
    bits.put(quint32(width), 16);
    bits.put(quint32(height), 16);
    QByteArray body(1, char(((key ? 1 : 2) << 4) | 2));
    body.append(bits.bytes());
    body.append(20, char(0x55));
    return body;
}

// An MP3 audio tag body: 44 kHz, 16-bit, mono.
inline QByteArray mp3Body()
{
    QByteArray body(1, char(0x2E));
    body.append(40, char(0x11));
    return body;
}

// An onMetaData script tag body with `members` (name, encoded AMF0 value) in an ECMA array.
inline QByteArray metadataBody(const QList<std::pair<QByteArray, QByteArray>>& members)
{
    QByteArray body;
    body.append(char(2));
    putBe(body, 10, 2);
    body.append("onMetaData");
    body.append(char(8));
    putBe(body, quint64(members.size()), 4);
    for (const auto& [name, value] : members) {
        putBe(body, quint64(name.size()), 2);
        body.append(name);
        body.append(value);
    }
    putBe(body, 0, 2);
    body.append(char(9));
    return body;
}

inline QByteArray amfNumber(double value)
{
    QByteArray out(1, char(0));
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    putBe(out, bits, 8);
    return out;
}

// A clean little file: onMetaData with a duration, then `frames` video frames 40 ms apart with a
// keyframe every 10, and an audio tag beside each.
inline FixtureFile cleanFixture(int frames = 30)
{
    FixtureFile file;
    file.tags.append({18, 0, metadataBody({{"duration", amfNumber(frames * 0.04)}})});
    for (int i = 0; i < frames; ++i) {
        file.tags.append({9, i * 40, h263Body(i % 10 == 0)});
        file.tags.append({8, i * 40, mp3Body()});
    }
    return file;
}

} // namespace tavimo::test
