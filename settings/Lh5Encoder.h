#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace tavimo::lha {

// Compresses `data` into a raw -lh5- stream (no archive header). Deterministic. Any input size
// that fits in memory; the empty input gives an empty stream.
QByteArray encodeLh5(QByteArrayView data);

} // namespace tavimo::lha
