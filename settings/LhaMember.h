#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace tavimo::lha {

// The fixed part of a member header, up to and including the name length. Shorter inputs hold no
// member and expand to nothing.
inline constexpr qsizetype MemberHeaderMinimum = 22;

// Members whose declared original size is larger than this are refused without expanding them.
inline constexpr qsizetype MaxExpandedSize = 256 * 1024 * 1024;

// CRC-16 as LHA uses it (polynomial 0xA001 reflected, initial value 0), continuing from `crc`.
quint16 crc16(QByteArrayView data, quint16 crc = 0);

// Packs `data` as an archive of one member named "CompLHA" with a level-1 header: method "-lh5-",
// or "-lh0-" (stored) when -lh5- does not make the data smaller. `stamp` becomes the member's
// MS-DOS time; an invalid one means now.
QByteArray packMember(QByteArrayView data, const QDateTime& stamp = QDateTime());

// Expands the first member of an archive held in memory and checks its size and CRC. An input
// shorter than MemberHeaderMinimum gives the empty text and succeeds. On failure returns false with
// `error` set as "<message> NUMBER : <code>".
bool unpackMember(QByteArrayView archive, QByteArray& out, QString& error);

} // namespace tavimo::lha
