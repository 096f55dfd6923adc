#pragma once

#include <QByteArray>

#include <random>

namespace tavimo::testdata {

// About `size` bytes of INI text shaped like a real configuration file.
inline QByteArray iniText(qsizetype size)
{
    QByteArray text;
    int section = 0;
    while (text.size() < size) {
        text += "[section" + QByteArray::number(section) + "]\r\n";
        for (int key = 0; key < 12 && text.size() < size; ++key)
            text += "Key" + QByteArray::number(key) + "=value " + QByteArray::number(section * 131 + key * 7)
                  + " /home/user/Videos/clip" + QByteArray::number(key) + ".flv\r\n";
        text += "\r\n";
        ++section;
    }
    text.truncate(size);
    return text;
}

// `size` bytes from a seeded generator: they do not compress.
inline QByteArray randomBytes(qsizetype size, unsigned seed = 12345)
{
    std::mt19937 rng(seed);
    QByteArray bytes(size, '\0');
    for (char& b : bytes)
        b = char(rng() & 0xFF);
    return bytes;
}

} // namespace tavimo::testdata
