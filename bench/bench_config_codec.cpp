// Times the configuration codec on a 64 KiB INI text: compress + encipher, and decipher + expand.
// Prints the median of many runs and the sizes. Not a test: nothing here asserts a time.
#include "ConfigCipher.h"
#include "ConfigCodec.h"
#include "LhaMember.h"

#include <QByteArray>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// Appends whole sections until the text reaches the size, then cuts it to exactly that many bytes,
// so the last section may end mid-line. The content depends only on the size, which keeps runs
// comparable: section 2, key 3 gets the value 2 * 131 + 3 * 7 = 283.
QByteArray iniText(qsizetype size)
{
    QByteArray text;
    for (int section = 0; text.size() < size; ++section) {
        text += "[section" + QByteArray::number(section) + "]\r\n";
        for (int key = 0; key < 12; ++key)
            text += "Key" + QByteArray::number(key) + "=value " + QByteArray::number(section * 131 + key * 7)
                  + " /home/user/Videos/clip" + QByteArray::number(key) + ".flv\r\n";
        text += "\r\n";
    }
    text.truncate(size);
    return text;
}

// Times each call of work separately on a monotonic clock and sorts afterwards, outside the timed
// span. For an even count it takes the upper middle value: 200 runs give times[100], the 101st
// smallest. runs must be at least 1, since an empty list has no element to return.
template<typename F>
double medianMicroseconds(int runs, F&& work)
{
    std::vector<double> times;
    times.reserve(size_t(runs));
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main()
{
    using namespace tavimo;
    const QByteArray password = "BenchPassword15";
    const QByteArray text = iniText(64 * 1024);
    constexpr int Runs = 200;

    // Declared outside the lambda because the load timing below takes it as input, so the save
    // timing must run first.
    QByteArray enciphered;
    const double save = medianMicroseconds(Runs, [&] {
        CodecOutcome outcome;
        QByteArray packed;
        CompressText(true, text, packed, outcome);
        EncipherText(packed, password, cipher::CipherTypeBlowfish, enciphered, outcome);
    });
    QByteArray restored;
    // Undoes the save steps in reverse order: decipher first, then expand.
    const double load = medianMicroseconds(Runs, [&] {
        CodecOutcome outcome;
        QByteArray packed;
        DecipherText(enciphered, password, cipher::CipherTypeBlowfish, packed, outcome);
        CompressText(false, packed, restored, outcome);
    });
    // Compares the result left by the last load run, before any figure is printed.
    if (restored != text) {
        std::fprintf(stderr, "round trip failed\n");
        return 1;
    }
    std::printf("64 KiB INI text: %lld bytes -> %lld bytes on disk (%.1f %%)\n", static_cast<long long>(text.size()),
                static_cast<long long>(enciphered.size()), 100.0 * double(enciphered.size()) / double(text.size()));
    std::printf("compress + encipher: %8.0f us (median of %d)\n", save, Runs);
    std::printf("decipher + expand:   %8.0f us (median of %d)\n", load, Runs);
    return 0;
}
