#include "Lh5Encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <span>
#include <vector>

namespace tavimo::lha {

namespace {

// LZSS parameters of -lh5-: an 8 KiB window and matches of 3..256 bytes.
constexpr int DictBits = 13;
constexpr qsizetype WindowSize = qsizetype(1) << DictBits; // farthest match distance, in bytes
constexpr int MinMatch = 3;
constexpr int MaxMatch = 256;

// Alphabets of a block. C: literals 0..255, then match lengths MinMatch..MaxMatch. T: the code
// lengths of C, where 0..2 stand for runs of zero lengths and n + 2 for length n. P: the bit length
// of a match distance minus one.
constexpr int NC = 256 + MaxMatch - MinMatch + 1;
constexpr int CBits = 9;
constexpr int NT = 3 + 16;
constexpr int TBits = 5;
constexpr int NP = DictBits + 1;
constexpr int PBits = 4;
constexpr int MaxCodeBits = 16;

// A block ends after this many C codes; the format counts them in 16 bits.
constexpr int MaxBlockCodes = 16 * 1024;
static_assert(MaxBlockCodes <= 0xFFFF);

// Match search: at most MaxChain candidates per position, a quarter of that for the lazy look past a
// match that is already GoodMatch bytes long.
constexpr int MaxChain = 256;
constexpr int GoodMatch = 32;
constexpr int HashBits = 15;
// Twice the window, so a chain link is never overwritten while its position is still in reach.
constexpr qsizetype PrevSize = 2 * WindowSize;

class BitWriter
{
public:
    explicit BitWriter(qsizetype expected) { m_out.reserve(size_t(expected)); }

    // Appends the low `bits` (0..32) bits of `value`, most significant first.
    void put(int bits, quint32 value)
    {
        if (bits == 0)
            return;
        m_acc = (m_acc << bits) | (value & (0xFFFFFFFFu >> (32 - bits)));
        m_count += bits;
        while (m_count >= 8) {
            m_count -= 8;
            m_out.push_back(char(m_acc >> m_count));
        }
    }

    // Pads the last byte with zero bits.
    QByteArray finish()
    {
        if (m_count > 0)
            m_out.push_back(char(m_acc << (8 - m_count)));
        m_count = 0;
        return QByteArray(m_out.data(), qsizetype(m_out.size()));
    }

private:
    std::vector<char> m_out;
    quint64 m_acc = 0; // only the low m_count bits are pending
    int m_count = 0;
};

// A prefix code over an alphabet of lengths.size() symbols. With fewer than two symbols in use the
// code is degenerate: `only` names the symbol (0 if none is used) and every length is 0, which the
// block format sends as a zero count followed by that symbol.
struct PrefixCode
{
    std::vector<quint8> lengths;
    std::vector<quint16> codes;
    int only = -1;
};

// Optimal code lengths of at most MaxCodeBits bits (package-merge). `used` lists the symbols with a
// nonzero frequency, at least two of them.
void limitedLengths(std::span<const quint32> freq, std::vector<int> used, std::span<quint8> lengths)
{
    std::stable_sort(used.begin(), used.end(), [&](int a, int b) { return freq[a] < freq[b]; });
    const int n = int(used.size());

    struct Item
    {
        quint64 weight;
        bool leaf;
    };
    // levels[0] holds the leaves alone; every further level merges the leaves with the pairs
    // ("packages") of the level below, all sorted by weight.
    std::vector<std::vector<Item>> levels(MaxCodeBits);
    levels[0].reserve(size_t(n));
    for (int s : used)
        levels[0].push_back({freq[s], true});
    for (int level = 1; level < MaxCodeBits; ++level) {
        const std::vector<Item>& below = levels[level - 1];
        std::vector<Item>& merged = levels[level];
        merged.reserve(size_t(n) + below.size() / 2);
        size_t leaf = 0;
        size_t pair = 0;
        while (leaf < size_t(n) || pair + 1 < below.size()) {
            const bool havePair = pair + 1 < below.size();
            const quint64 packed = havePair ? below[pair].weight + below[pair + 1].weight : 0;
            if (leaf < size_t(n) && (!havePair || freq[used[leaf]] <= packed)) {
                merged.push_back({freq[used[leaf]], true});
                ++leaf;
            } else {
                merged.push_back({packed, false});
                pair += 2;
            }
        }
    }

    // Selected items per level are a prefix of that level's list, and its leaves are a prefix of
    // `used`; every level a symbol is selected in adds one bit to its length.
    std::ranges::fill(lengths, quint8(0));
    size_t take = size_t(2 * n - 2);
    for (int level = MaxCodeBits - 1; level >= 0 && take > 0; --level) {
        const std::vector<Item>& list = levels[level];
        size_t leaves = 0;
        for (size_t i = 0; i < take; ++i)
            leaves += list[i].leaf ? 1 : 0;
        for (size_t i = 0; i < leaves; ++i)
            ++lengths[size_t(used[i])];
        take = 2 * (take - leaves);
    }
}

// Canonical codes: shorter codes first, equal lengths in symbol order.
void assignCodes(PrefixCode& code)
{
    std::array<int, MaxCodeBits + 1> count{};
    for (quint8 len : code.lengths)
        ++count[len];
    count[0] = 0;
    std::array<quint32, MaxCodeBits + 1> next{};
    quint32 value = 0;
    for (int bits = 1; bits <= MaxCodeBits; ++bits) {
        value = (value + quint32(count[size_t(bits - 1)])) << 1;
        next[size_t(bits)] = value;
    }
    code.codes.assign(code.lengths.size(), 0);
    for (size_t s = 0; s < code.lengths.size(); ++s) {
        if (code.lengths[s] != 0)
            code.codes[s] = quint16(next[code.lengths[s]]++);
    }
}

PrefixCode buildCode(std::span<const quint32> freq)
{
    PrefixCode code;
    code.lengths.assign(freq.size(), 0);
    std::vector<int> used;
    for (size_t s = 0; s < freq.size(); ++s) {
        if (freq[s] != 0)
            used.push_back(int(s));
    }
    if (used.size() < 2) {
        code.only = used.empty() ? 0 : used.front();
        code.codes.assign(freq.size(), 0);
        return code;
    }
    limitedLengths(freq, std::move(used), code.lengths);
    assignCodes(code);
    return code;
}

// Number of C lengths worth sending: trailing zero lengths are implied.
int sentLengths(const PrefixCode& code)
{
    int n = int(code.lengths.size());
    while (n > 0 && code.lengths[size_t(n - 1)] == 0)
        --n;
    return n;
}

// Splits the C lengths into T symbols, calling visit(symbol, extraBits, extraValue) for each.
template <typename Visit> void forEachLengthSymbol(const PrefixCode& c, Visit&& visit)
{
    const int n = sentLengths(c);
    int i = 0;
    while (i < n) {
        const int len = c.lengths[size_t(i++)];
        if (len != 0) {
            visit(len + 2, 0, 0);
            continue;
        }
        int run = 1;
        while (i < n && c.lengths[size_t(i)] == 0) {
            ++i;
            ++run;
        }
        if (run <= 2) {
            for (int k = 0; k < run; ++k)
                visit(0, 0, 0);
        } else if (run <= 18) {
            visit(1, 4, run - 3);
        } else if (run == 19) {
            visit(0, 0, 0);
            visit(1, 4, 15);
        } else {
            visit(2, CBits, run - 20);
        }
    }
}

// Sends the lengths of a T or P code. After entry `special` a 2-bit count skips up to three zero
// lengths (-1: no such count).
void writeShortTable(BitWriter& out, const PrefixCode& code, int countBits, int special)
{
    if (code.only >= 0) {
        out.put(countBits, 0);
        out.put(countBits, quint32(code.only));
        return;
    }
    const int n = sentLengths(code);
    out.put(countBits, quint32(n));
    int i = 0;
    while (i < n) {
        const int len = code.lengths[size_t(i++)];
        if (len < 7) {
            out.put(3, quint32(len));
        } else {
            // 7 in three bits, then len - 7 one bits and a closing zero.
            out.put(3, 7);
            out.put(len - 7 + 1, ((1u << (len - 7)) - 1) << 1);
        }
        if (i == special) {
            int zeros = 0;
            while (zeros < 3 && i + zeros < n && code.lengths[size_t(i + zeros)] == 0)
                ++zeros;
            out.put(2, quint32(zeros));
            i += zeros;
        }
    }
}

struct Token
{
    quint16 symbol;   // C symbol
    quint16 distance; // match distance minus one; unused for literals
};

class Encoder
{
public:
    explicit Encoder(QByteArrayView data)
        : m_data(reinterpret_cast<const uchar*>(data.data())), m_size(data.size()),
          m_out(data.size() / 2 + 64), m_head(size_t(1) << HashBits, -1), m_prev(size_t(PrevSize), -1)
    {
        m_tokens.reserve(MaxBlockCodes);
    }

    QByteArray run()
    {
        // Lazy matching: a match found at pos - 1 is held back and dropped for a literal when pos
        // starts a longer one.
        qsizetype pos = 0;
        int heldLength = 0;
        qsizetype heldDistance = 0;
        bool holding = false;
        while (pos < m_size) {
            Match next;
            if (heldLength < MaxMatch)
                next = findMatch(pos, heldLength >= GoodMatch ? MaxChain / 4 : MaxChain);
            insert(pos);
            if (heldLength >= MinMatch && next.length <= heldLength) {
                emitMatch(heldLength, heldDistance);
                const qsizetype end = pos - 1 + heldLength;
                for (qsizetype p = pos + 1; p < end; ++p)
                    insert(p);
                pos = end;
                heldLength = 0;
                holding = false;
            } else {
                if (holding)
                    emitLiteral(m_data[pos - 1]);
                heldLength = next.length;
                heldDistance = next.distance;
                holding = true;
                ++pos;
            }
        }
        if (holding)
            emitLiteral(m_data[pos - 1]);
        if (!m_tokens.empty())
            flushBlock();
        return m_out.finish();
    }

private:
    struct Match
    {
        int length = 0;
        qsizetype distance = 0;
    };

    quint32 hashAt(qsizetype pos) const
    {
        const quint32 key = quint32(m_data[pos]) << 16 | quint32(m_data[pos + 1]) << 8 | m_data[pos + 2];
        return (key * 0x9E3779B1u) >> (32 - HashBits);
    }

    void insert(qsizetype pos)
    {
        if (pos + MinMatch > m_size)
            return;
        qsizetype& head = m_head[hashAt(pos)];
        m_prev[size_t(pos & (PrevSize - 1))] = head;
        head = pos;
    }

    // Longest match for `pos` among earlier inserted positions, following at most `chain` candidates.
    // Requires that `pos` itself is not inserted yet.
    Match findMatch(qsizetype pos, int chain) const
    {
        const int limit = int(std::min<qsizetype>(MaxMatch, m_size - pos));
        Match best;
        if (limit < MinMatch)
            return best;
        const uchar* here = m_data + pos;
        int bestLength = MinMatch - 1;
        const qsizetype oldest = pos - WindowSize;
        for (qsizetype cand = m_head[hashAt(pos)]; cand >= 0 && cand >= oldest && chain > 0;
             cand = m_prev[size_t(cand & (PrevSize - 1))], --chain) {
            const uchar* there = m_data + cand;
            if (there[bestLength] != here[bestLength] || there[0] != here[0] || there[1] != here[1])
                continue;
            int length = 2;
            while (length < limit && there[length] == here[length])
                ++length;
            if (length > bestLength) {
                bestLength = length;
                best = {length, pos - cand};
                if (length == limit)
                    break;
            }
        }
        return best;
    }

    void emitLiteral(uchar byte)
    {
        m_tokens.push_back({byte, 0});
        ++m_cFreq[byte];
        if (m_tokens.size() == MaxBlockCodes)
            flushBlock();
    }

    void emitMatch(int length, qsizetype distance)
    {
        const auto symbol = quint16(256 + length - MinMatch);
        const auto coded = quint16(distance - 1);
        m_tokens.push_back({symbol, coded});
        ++m_cFreq[symbol];
        ++m_pFreq[size_t(std::bit_width(coded))];
        if (m_tokens.size() == MaxBlockCodes)
            flushBlock();
    }

    void flushBlock()
    {
        const PrefixCode c = buildCode(m_cFreq);
        m_out.put(16, quint32(m_tokens.size()));
        if (c.only >= 0) {
            m_out.put(TBits, 0);
            m_out.put(TBits, 0);
            m_out.put(CBits, 0);
            m_out.put(CBits, quint32(c.only));
        } else {
            std::array<quint32, NT> tFreq{};
            forEachLengthSymbol(c, [&](int symbol, int, int) { ++tFreq[size_t(symbol)]; });
            const PrefixCode t = buildCode(tFreq);
            writeShortTable(m_out, t, TBits, 3);
            m_out.put(CBits, quint32(sentLengths(c)));
            forEachLengthSymbol(c, [&](int symbol, int extraBits, int extra) {
                m_out.put(t.lengths[size_t(symbol)], t.codes[size_t(symbol)]);
                m_out.put(extraBits, quint32(extra));
            });
        }
        const PrefixCode p = buildCode(m_pFreq);
        writeShortTable(m_out, p, PBits, -1);

        for (const Token& token : m_tokens) {
            m_out.put(c.lengths[token.symbol], c.codes[token.symbol]);
            if (token.symbol < 256)
                continue;
            const int bits = std::bit_width(token.distance);
            m_out.put(p.lengths[size_t(bits)], p.codes[size_t(bits)]);
            if (bits > 1)
                m_out.put(bits - 1, token.distance);
        }

        m_tokens.clear();
        m_cFreq.fill(0);
        m_pFreq.fill(0);
    }

    const uchar* m_data;
    qsizetype m_size;
    BitWriter m_out;
    std::vector<qsizetype> m_head; // latest position per hash, -1 if none
    std::vector<qsizetype> m_prev; // previous position with the same hash, indexed modulo PrevSize
    std::vector<Token> m_tokens;
    std::array<quint32, NC> m_cFreq{};
    std::array<quint32, NP> m_pFreq{};
};

} // namespace

QByteArray encodeLh5(QByteArrayView data)
{
    if (data.isEmpty())
        return {};
    return Encoder(data).run();
}

} // namespace tavimo::lha
