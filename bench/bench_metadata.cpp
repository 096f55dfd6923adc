// Times an FLV whose onMetaData holds 500,000 keys: reading it with FlvMetadataReader (whole, and in
// 64 KiB pieces as from a stream) and putting what it keeps into MetadataLines, one add() per item
// as the window does per metadata event; then MetadataLines alone with all 500,000 lines. The FLV
// is generated here. Not a test: nothing here asserts a time.
#include "FlvMetadata.h"
#include "MetadataLines.h"

#include <cstdio>
#include <cstring>
#include <QByteArray>
#include <QElapsedTimer>

namespace {

using namespace tavimo;

// Runs work once, synchronously, and converts the nanoseconds to milliseconds, so 1,500,000 ns
// comes back as 1.5. Results leave through the lambda's reference captures.
template <typename F> double milliseconds(F&& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

void report(const char* what, double ms)
{
    std::printf("%-62s %10.1f ms\n", what, ms);
}

// Fills from the last byte backwards, shifting value down 8 bits each step: 500,000 in 4 bytes
// gives 00 07 A1 20. Higher bits that do not fit are dropped silently.
QByteArray bigEndian(quint64 value, int bytes)
{
    QByteArray out(bytes, '\0');
    for (int i = bytes - 1; i >= 0; --i, value >>= 8)
        out[i] = char(value & 0xFF);
    return out;
}

// The 11-byte tag header is the type, a 3-byte data size and 7 zero bytes for timestamp and stream
// ID; the trailing size counts header plus data. Data must stay under 16 MiB to fit the 3 bytes;
// the script for 500,000 keys takes about 8.9 MB.
QByteArray tag(int type, const QByteArray& data)
{
    return char(type) + bigEndian(quint64(data.size()), 3) + QByteArray(7, '\0') + data +
           bigEndian(quint64(11 + data.size()), 4);
}

// An FLV whose onMetaData ECMA array holds `count` numbers "k0" = 0, "k1" = 1, ...
QByteArray flvWithKeys(int count)
{
    QByteArray script = char(2) + bigEndian(10, 2) + QByteArray("onMetaData");
    script += char(8) + bigEndian(quint64(count), 4);
    // The longest entry, "k499999", takes 2 + 7 + 1 + 8 = 18 bytes, so 20 per key avoids
    // reallocation in the loop.
    script.reserve(qsizetype(count) * 20 + 64);
    for (int i = 0; i < count; ++i) {
        const QByteArray name = "k" + QByteArray::number(i);
        const double value = i;
        quint64 bits;
        // AMF0 stores a number as a big-endian IEEE double, so the bit pattern is needed, not a
        // converted integer.
        std::memcpy(&bits, &value, sizeof bits);
        script += bigEndian(quint64(name.size()), 2) + name + char(0) + bigEndian(bits, 8);
    }
    // An empty name followed by the marker 9 ends the ECMA array.
    script += bigEndian(0, 2) + char(9);
    return QByteArray("FLV\x01\x05", 5) + bigEndian(9, 4) + bigEndian(0, 4) + tag(18, script) +
           tag(9, QByteArray("\x12\x00", 2));
}

} // namespace

int main()
{
    constexpr int Keys = 500'000;
    QByteArray flv;
    report("generating the FLV (500,000 keys)", milliseconds([&] { flv = flvWithKeys(Keys); }));
    std::printf("%-62s %10.1f MB\n", "its size", double(flv.size()) / 1e6);

    FlvMetadataReader whole;
    report("FlvMetadataReader, fed whole", milliseconds([&] { whole.feed(flv); }));
    std::printf("%-62s %10lld\n", "items kept (FlvMetadataReader::MaxItems)",
                static_cast<long long>(whole.items().size()));

    FlvMetadataReader pieces;
    report("FlvMetadataReader, fed in 64 KiB pieces", milliseconds([&] {
               // Stops early once the reader no longer asks for data. The last piece is cut short
               // because sliced() must stay within the array.
               for (qsizetype pos = 0;
                    pos < flv.size() && pieces.state() == FlvMetadataReader::State::NeedMoreData;
                    pos += 64 * 1024)
                   pieces.feed(
                       QByteArrayView(flv).sliced(pos, std::min<qsizetype>(64 * 1024, flv.size() - pos)));
           }));

    MetadataLines lines;
    double longest = 0;
    report("MetadataLines, one add() per item kept", milliseconds([&] {
               for (const MetadataItem& item : whole.items()) {
                   QElapsedTimer one;
                   one.start();
                   lines.add(item.name, item.value);
                   longest = std::max(longest, double(one.nsecsElapsed()) / 1e6);
               }
           }));
    report("  the longest single add()", longest);

    MetadataLines all;
    longest = 0;
    report("MetadataLines, 500,000 distinct lines", milliseconds([&] {
               for (int i = 0; i < Keys; ++i) {
                   QElapsedTimer one;
                   one.start();
                   // Building both strings is inside the timed span, so it counts towards the
                   // longest add() too.
                   all.add(QStringLiteral("k%1").arg(i), QString::number(i));
                   longest = std::max(longest, double(one.nsecsElapsed()) / 1e6);
               }
           }));
    report("  the longest single add()", longest);
    // These names differ from the first pass only in the capital K; the count printed afterwards
    // shows whether add() took them as repeats.
    report("MetadataLines, 500,000 repeats of lines kept", milliseconds([&] {
               for (int i = 0; i < Keys; ++i)
                   all.add(QStringLiteral("K%1").arg(i), QString::number(i));
           }));
    std::printf("%-62s %10lld\n", "lines kept", static_cast<long long>(all.size()));
    return 0;
}
