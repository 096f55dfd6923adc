/*
 * Checks the -lh5- encoder by compressing generated inputs and expanding the streams with
 * liblhasa, so a mistake shared by an encoder and a matching decoder cannot hide. The generators
 * draw from fixed seeds, which makes a failing case repeat exactly. A table pairs names with
 * deferred generators, and GoogleTest turns each pair into a test that builds the input, encodes
 * it, decodes it to the known original size and compares. Empty input and compressed size have
 * their own tests, because a correct round trip says nothing about how well the data shrank.
 */
#include "Lh5Encoder.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <lha_decoder.h>
#include <memory>
#include <ostream>
#include <QByteArray>
#include <random>
#include <string>
#include <vector>

using tavimo::lha::encodeLh5;

namespace {

// Expands a raw -lh5- stream with liblhasa's decoder. Stops early, giving a shorter result, when
// the decoder fails or runs out of input.
QByteArray decodeWithLhasa(const QByteArray& stream, qsizetype originalSize)
{
    // Read cursor for the callback below. It borrows the stream, which must outlive the decoder.
    struct Source
    {
        const QByteArray* bytes;
        qsizetype pos = 0;
    };
    // The lambda captures nothing so that it converts to the C function pointer liblhasa expects;
    // its state travels through the user pointer instead.
    const LHADecoderCallback read = [](void* buf, size_t len, void* user) -> size_t {
        auto* source = static_cast<Source*>(user);
        // Clamps to what is left: with 10 bytes, pos 8 and len 4, n is 2. At the end n is 0, which
        // tells the decoder that the input is used up.
        const auto n = size_t(std::min<qsizetype>(qsizetype(len), source->bytes->size() - source->pos));
        std::memcpy(buf, source->bytes->constData() + source->pos, n);
        source->pos += qsizetype(n);
        return n;
    };

    // lha_decoder_for_name takes a non-const char pointer, so the name needs a writable array
    // rather than a string literal.
    char method[] = "-lh5-";
    LHADecoderType* type = lha_decoder_for_name(method);
    if (type == nullptr) {
        ADD_FAILURE() << "liblhasa has no -lh5- decoder";
        return {};
    }
    // Declared before the decoder, which keeps its address, and therefore destroyed after it.
    Source source{&stream};
    const std::unique_ptr<LHADecoder, decltype(&lha_decoder_free)> decoder(
        lha_decoder_new(type, read, &source, size_t(originalSize)), &lha_decoder_free);
    if (!decoder) {
        ADD_FAILURE() << "lha_decoder_new failed";
        return {};
    }

    QByteArray out(originalSize, Qt::Uninitialized);
    size_t done = 0;
    // One read may deliver less than was asked for, so reading goes on until the expected size is
    // reached or a read gives 0.
    while (done < size_t(originalSize)) {
        const size_t n = lha_decoder_read(decoder.get(), reinterpret_cast<uint8_t*>(out.data()) + done,
                                          size_t(originalSize) - done);
        if (n == 0)
            break;
        done += n;
    }
    // Cuts off the part of the uninitialised buffer that was not filled, so callers see a failed
    // decode as a wrong size.
    out.truncate(qsizetype(done));
    return out;
}

// The output sequence of mt19937 is fixed by the C++ standard, so a seed gives the same bytes on
// any platform.
QByteArray randomBytes(qsizetype size, unsigned seed)
{
    std::mt19937 rng(seed);
    QByteArray out(size, Qt::Uninitialized);
    for (char& c : out)
        c = char(rng() & 0xFF);
    return out;
}

// Settings-file-like text: sections of "key=value" lines, CR LF line ends.
QByteArray iniText(qsizetype size, unsigned seed)
{
    static const char* const keys[] = {"Volume",     "Muted",   "LastFolder", "RecentFile", "WindowX",
                                       "WindowY",    "Width",   "Height",     "Repeat",     "Subtitle",
                                       "AspectMode", "Deblock", "Language",   "SkinName",   "Position"};
    std::mt19937 rng(seed);
    QByteArray out;
    int section = 0;
    while (out.size() < size) {
        out += "[Section" + QByteArray::number(section++) + "]\r\n";
        // Between 3 and 14 lines per section.
        const int lines = 3 + int(rng() % 12);
        for (int i = 0; i < lines; ++i) {
            out += keys[rng() % std::size(keys)];
            out += '=';
            switch (rng() % 4) {
            case 0:
                out += QByteArray::number(rng() % 2000);
                break;
            case 1:
                out += (rng() % 2) ? "true" : "false";
                break;
            case 2:
                out += "C:\\Users\\Public\\Videos\\clip_" + QByteArray::number(rng() % 10000) + ".flv";
                break;
            default:
                out +=
                    QByteArray::number(int(rng() % 100000) - 50000) + "," + QByteArray::number(rng() % 600);
                break;
            }
            out += "\r\n";
        }
        out += "\r\n";
    }
    // The loop adds whole sections and overshoots, so the text is cut to the exact size, possibly
    // in the middle of a line.
    out.truncate(size);
    return out;
}

// Random bytes where the `length` bytes at offset `distance` + 100 repeat those at offset 100 and
// no longer repeat surrounds them.
QByteArray repeatAtDistance(qsizetype distance, int length)
{
    constexpr qsizetype start = 100;
    // The layout is 100 leading bytes, the distance, the repeated bytes and 100 trailing bytes.
    // The seed differs for each pair used here: 8192 and 256 give 8192256.
    QByteArray out = randomBytes(start + distance + length + 100, unsigned(distance * 1000 + length));
    // Copies upward one byte at a time, so when the distance is smaller than the length, bytes
    // already copied serve as the source of later ones.
    for (int i = 0; i < length; ++i)
        out[start + distance + i] = out[start + i];
    // Inverting the neighbours stops a far match from growing either way. For distance 8192 and
    // length 256, bytes 8291 and 8548 become the complements of bytes 99 and 356.
    out[start + distance - 1] = char(~out[start - 1]);
    out[start + distance + length] = char(~out[start + length]);
    return out;
}

// Joins chunks of very different character, so the statistics the encoder sees change again and
// again within one input.
QByteArray mixedData(qsizetype size)
{
    std::mt19937 rng(7);
    QByteArray out;
    unsigned seed = 100;
    while (out.size() < size) {
        const qsizetype chunk = 1 + qsizetype(rng() % 40000);
        switch (rng() % 5) {
        case 0:
            out += iniText(chunk, seed++);
            break;
        case 1:
            out += randomBytes(chunk, seed++);
            break;
        case 2:
            out += QByteArray(chunk, char(rng() & 0xFF));
            break;
        case 3:
            // A counter in host byte order, 0, 12, 24 and so on: neighbouring values differ
            // little, yet rarely repeat exactly. Steps of 4 may exceed the chunk by up to 3 bytes.
            for (qsizetype i = 0; i < chunk; i += 4) {
                const quint32 v = quint32(i * 3);
                out.append(reinterpret_cast<const char*>(&v), 4);
            }
            break;
        default:
            // Repeats of recent data at far distances.
            if (out.size() > 9000) {
                // The copy starts 8129 to 8192 bytes back, at the far edge of the 8 KiB window of
                // -lh5-. With at most 8000 bytes taken, the source always lies within existing
                // data. While the output is still short, this case adds nothing and the loop draws
                // again.
                const qsizetype from = out.size() - 8192 + qsizetype(rng() % 64);
                out += out.mid(from, std::min<qsizetype>(chunk, 8000));
            }
            break;
        }
    }
    out.truncate(size);
    return out;
}

// With more than one repeat, each byte from the second round on matches the one 256 positions
// earlier.
QByteArray allByteValues(int repeats)
{
    QByteArray out;
    for (int r = 0; r < repeats; ++r) {
        for (int b = 0; b < 256; ++b)
            out += char(b);
    }
    return out;
}

// Random text over byte values spaced so that the unused values between them form gaps of every
// width from 0 to 21.
QByteArray gappedAlphabet(qsizetype size)
{
    // Collects 22 values, 0, 1, 3, 6, 10 and so on up to 231, so they all fit in a byte.
    QByteArray alphabet;
    int value = 0;
    for (int gap = 0; gap <= 21; ++gap) {
        alphabet += char(value);
        value += gap + 1;
    }
    std::mt19937 rng(8);
    QByteArray out(size, Qt::Uninitialized);
    for (char& c : out)
        c = alphabet[qsizetype(rng() % quint32(alphabet.size()))];
    return out;
}

// Joins runs in the given order: {'a', 2} and {'b', 1} give "aab".
QByteArray runsOf(std::vector<std::pair<char, qsizetype>> runs)
{
    QByteArray out;
    for (const auto& [byte, count] : runs)
        out += QByteArray(count, byte);
    return out;
}

// The name becomes part of the GoogleTest name, so it must be unique and hold only letters, digits
// and underscores. The input is built when the test runs, which keeps large data such as the 8 MiB
// run out of registration.
struct RoundTripCase
{
    std::string name;
    std::function<QByteArray()> make;
};

std::vector<RoundTripCase> roundTripCases()
{
    std::vector<RoundTripCase> cases = {
        {"OneLetter", [] { return QByteArray("A"); }},
        {"OneZeroByte", [] { return QByteArray(1, '\0'); }},
        {"OneHighByte", [] { return QByteArray(1, '\xFF'); }},
        {"TwoBytes", [] { return QByteArray("AB"); }},
        {"AllByteValues", [] { return allByteValues(1); }},
        {"AllByteValuesRepeated", [] { return allByteValues(40); }},
        {"Ini64KiB", [] { return iniText(64 * 1024, 1); }},
        {"Random64KiB", [] { return randomBytes(64 * 1024, 2); }},
        {"Random300", [] { return randomBytes(300, 3); }},
        {"GappedAlphabet", [] { return gappedAlphabet(5000); }},
        {"RunOf3", [] { return QByteArray(3, 'x'); }},
        {"RunOf4", [] { return QByteArray(4, 'x'); }},
        {"RunOf257", [] { return QByteArray(257, 'x'); }},
        {"RunOf258", [] { return QByteArray(258, 'x'); }},
        {"RunOf100000Zeros", [] { return QByteArray(100000, '\0'); }},
        // Long enough for whole blocks holding only maximal matches at distance 1, whose code and
        // position tables then have a single symbol each.
        {"RunOf8MiB", [] { return QByteArray(8 * 1024 * 1024 + 1, 'Z'); }},
        {"AlternatingRuns",
         [] {
             return runsOf({{'a', 70000}, {'b', 3}, {'a', 300000}, {'\0', 256}, {'c', 9000}, {'a', 1}});
         }},
        {"Mixed1MiB", [] { return mixedData(1024 * 1024); }},
        {"RandomBlockTwiceAt8192", [] { return randomBytes(8192, 4).repeated(2); }},
        {"RandomBlockTwiceAt8191", [] { return randomBytes(8191, 5).repeated(2); }},
        {"RandomBlockTwiceAt8193", [] { return randomBytes(8193, 6).repeated(2); }},
    };
    struct Repeat
    {
        qsizetype distance;
        int length;
    };
    // 3 and 256 are the shortest and longest matches -lh5- can express, and 8192 is its farthest
    // distance. At 8193 the repeat is just out of reach and the encoder must not refer to it.
    for (const Repeat r :
         {Repeat{1, 3}, Repeat{1, 256}, Repeat{4096, 3}, Repeat{4097, 256}, Repeat{8191, 3},
          Repeat{8191, 256}, Repeat{8192, 3}, Repeat{8192, 256}, Repeat{8193, 3}, Repeat{8193, 256}}) {
        // Captures r by copy, because the stored function outlives the loop.
        cases.push_back({"Repeat" + std::to_string(r.length) + "AtDistance" + std::to_string(r.distance),
                         [r] { return repeatAtDistance(r.distance, r.length); }});
    }
    const QByteArray text = QByteArray("Tavimo plays FLV. ").repeated(3);
    // The phrase is 18 bytes long, so prefixes up to 18 hold no second copy, and length 21 is the
    // first with a 3-byte repeat of the start. This walks very short inputs across the point where
    // matches begin.
    for (int length = 1; length <= 40; ++length)
        cases.push_back(
            {"TextPrefix" + std::to_string(length), [text, length] { return text.left(length); }});
    return cases;
}

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of the
// type. Without it, failures would print the raw bytes of the struct.
void PrintTo(const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

class Lh5RoundTrip : public ::testing::TestWithParam<RoundTripCase>
{};

TEST_P(Lh5RoundTrip, LiblhasaRestoresInput)
{
    const QByteArray input = GetParam().make();
    const QByteArray stream = encodeLh5(input);
    ASSERT_FALSE(stream.isEmpty());
    const QByteArray decoded = decodeWithLhasa(stream, input.size());
    // A size mismatch ends the test here, before the contents are compared.
    ASSERT_EQ(decoded.size(), input.size());
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of data, as EXPECT_EQ
    // would.
    EXPECT_TRUE(decoded == input);
    // Encoding again catches output that depends on leftover state or uninitialised memory, which
    // could still decode correctly.
    EXPECT_TRUE(encodeLh5(input) == stream) << "output differs between runs";
}

INSTANTIATE_TEST_SUITE_P(Inputs, Lh5RoundTrip, ::testing::ValuesIn(roundTripCases()),
                         [](const ::testing::TestParamInfo<RoundTripCase>& param) {
                             return param.param.name;
                         });

TEST(Lh5Encoder, EmptyInputGivesEmptyStream)
{
    // A null view and a non-null empty array must both give an empty stream.
    EXPECT_TRUE(encodeLh5(QByteArrayView()).isEmpty());
    EXPECT_TRUE(encodeLh5(QByteArray("")).isEmpty());
}

TEST(Lh5Encoder, CompressedSizeStaysInBounds)
{
    struct SizeCase
    {
        const char* name;
        QByteArray input;
        double maxRatio; // compressed size / input size
    };
    // The limits are strict. Random data of 65536 bytes must stay below 66846.72 bytes. The
    // repeated block must stay below 8519.68, and since its first 8192 bytes hardly shrink, that
    // is only met if the second copy is coded as matches.
    const SizeCase cases[] = {
        {"settings text", iniText(64 * 1024, 1), 0.35},
        {"random bytes expand only slightly", randomBytes(64 * 1024, 2), 1.02},
        {"block repeated at the farthest distance", randomBytes(8192, 4).repeated(2), 0.52},
        {"one byte repeated", QByteArray(1024 * 1024, 'q'), 0.001},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray stream = encodeLh5(c.input);
        EXPECT_LT(double(stream.size()), c.maxRatio * double(c.input.size()))
            << stream.size() << " of " << c.input.size();
    }
}

} // namespace
