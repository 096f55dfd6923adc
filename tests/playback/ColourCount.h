#pragma once

#include <QImage>
#include <QSet>

namespace tavimo::test {

// The number of distinct colours on a 4-pixel grid of `image`, each colour reduced by `mask`: a
// test picture shows many, a blank or uniform one very few.
inline int distinctColours(const QImage& image, QRgb mask = 0xffffff)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            colours.insert(image.pixel(x, y) & mask);
    return int(colours.size());
}

} // namespace tavimo::test
