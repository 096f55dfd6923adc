#pragma once

#include <QtGlobal>
#include <vector>

namespace tavimo {

// Reads bits most significant first, with the exp-Golomb codes of H.264 and HEVC and AV1's uvlc.
// Reading past the end yields zeros and sets a flag instead of touching memory it must not; check
// overrun() once at the end.
class BitReader final
{
public:
    BitReader(const uchar* data, qsizetype size) : m_data(data), m_bits(quint64(size) * 8) {}
    explicit BitReader(const std::vector<uchar>& bytes) : BitReader(bytes.data(), qsizetype(bytes.size())) {}

    bool overrun() const { return m_overrun; }
    quint64 position() const { return m_pos; }

    quint32 bit()
    {
        if (m_pos >= m_bits) {
            m_overrun = true;
            return 0;
        }
        const quint32 value = (m_data[m_pos / 8] >> (7 - m_pos % 8)) & 1;
        ++m_pos;
        return value;
    }

    // Up to 32 bits.
    quint32 bits(int count)
    {
        quint32 value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 1) | bit();
        return value;
    }

    void skip(quint64 count)
    {
        if (m_pos + count > m_bits) {
            m_overrun = true;
            m_pos = m_bits;
            return;
        }
        m_pos += count;
    }

    // Unsigned exp-Golomb.
    quint32 ue()
    {
        int zeros = 0;
        while (bit() == 0) {
            if (++zeros > 31 || m_overrun) {
                m_overrun = true;
                return 0;
            }
        }
        return ((1u << zeros) - 1) + bits(zeros);
    }

    // Signed exp-Golomb.
    qint32 se()
    {
        const quint32 code = ue();
        return (code & 1) ? qint32((code + 1) / 2) : -qint32(code / 2);
    }

    // AV1's uvlc(): like ue() but up to 32 leading zeros.
    quint32 uvlc()
    {
        int zeros = 0;
        while (bit() == 0) {
            if (++zeros >= 32 || m_overrun) {
                m_overrun = true;
                return 0xFFFFFFFF;
            }
        }
        return bits(zeros) + ((1u << zeros) - 1);
    }

private:
    const uchar* m_data;
    quint64 m_bits;
    quint64 m_pos = 0;
    bool m_overrun = false;
};

// The payload of an H.264 or HEVC NAL unit without its emulation prevention bytes (00 00 03 becomes
// 00 00), from `skip` bytes in (past its header).
inline std::vector<uchar> nalPayload(const uchar* nal, qsizetype size, qsizetype skip)
{
    std::vector<uchar> rbsp;
    rbsp.reserve(size_t(std::max<qsizetype>(size - skip, 0)));
    int zeros = 0;
    for (qsizetype i = skip; i < size; ++i) {
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        rbsp.push_back(nal[i]);
    }
    return rbsp;
}

} // namespace tavimo
