/*
 * Packs a block of bytes into a small LHA archive and expands it again, entirely in memory.
 * Packing compresses through encodeLh5, falls back to storing, and builds the header byte by byte.
 * Unpacking lets the LHA reader library parse the archive through MemoryStream's callbacks, then
 * checks the result itself. Both directions use crc16 over the original bytes, not the packed
 * ones, so the check also covers the expansion.
 */
#include "LhaMember.h"

#include "Lh5Encoder.h"

#include <lha_reader.h>

#include <array>
#include <climits>
#include <cstring>
#include <memory>

namespace tavimo::lha {

namespace {

constexpr char MemberName[] = "CompLHA";

const std::array<quint16, 256>& crcTable()
{
    // Built on the first call; C++ guarantees that a local static is initialised once even when
    // threads race. Entry 1, for example, goes through 0xA001, 0xF001 and so on to 0xC0C1 after
    // eight shifts.
    static const std::array<quint16, 256> table = [] {
        std::array<quint16, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            unsigned crc = i;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? (crc >> 1) ^ 0xA001u : crc >> 1;
            t[i] = quint16(crc);
        }
        return t;
    }();
    return table;
}

void putLe16(QByteArray& out, quint32 value)
{
    // Low byte first: 0x1234 becomes 0x34, 0x12. Bits above the sixteenth are dropped.
    out += char(value & 0xFF);
    out += char((value >> 8) & 0xFF);
}

void putLe32(QByteArray& out, quint32 value)
{
    putLe16(out, value & 0xFFFF);
    putLe16(out, value >> 16);
}

quint32 msDosTime(const QDateTime& stamp)
{
    const QDateTime when = stamp.isValid() ? stamp : QDateTime::currentDateTime();
    const QDate d = when.date();
    const QTime t = when.time();
    // The year has seven bits counted from 1980, so a date outside 1980..2107 is clamped rather
    // than spilling out of its field.
    const int year = qBound(1980, d.year(), 2107) - 1980;
    // Seconds are halved to fit five bits, so 31 is stored as 15 and an odd second is lost.
    return quint32(year) << 25 | quint32(d.month()) << 21 | quint32(d.day()) << 16 | quint32(t.hour()) << 11
         | quint32(t.minute()) << 5 | quint32(t.second() / 2);
}

QString failure(const char* message, int code = 0)
{
    return QStringLiteral("%1 NUMBER : %2").arg(QLatin1String(message)).arg(code);
}

// An LHAInputStream over bytes held in memory.
struct MemoryStream
{
    QByteArrayView data;
    qsizetype pos = 0;

    static int read(void* handle, void* buf, size_t len)
    {
        auto* self = static_cast<MemoryStream*>(handle);
        // A request beyond the end is shortened to what is left, and at the end it gives 0.
        const size_t n = qMin(len, size_t(self->data.size() - self->pos));
        memcpy(buf, self->data.data() + self->pos, n);
        self->pos += qsizetype(n);
        return int(n);
    }
    static int skip(void* handle, size_t bytes)
    {
        auto* self = static_cast<MemoryStream*>(handle);
        // A skip is all or nothing: when too few bytes remain, the position stays where it was.
        if (bytes > size_t(self->data.size() - self->pos))
            return 0;
        self->pos += qsizetype(bytes);
        return 1;
    }
    // Nothing to release, as the view does not own its bytes.
    static void close(void*) {}
};

const LHAInputStreamType MemoryStreamType = {&MemoryStream::read, &MemoryStream::skip, &MemoryStream::close};

} // namespace

quint16 crc16(QByteArrayView data, quint16 crc)
{
    const auto& table = crcTable();
    for (char c : data)
        crc = quint16((crc >> 8) ^ table[(crc ^ static_cast<unsigned char>(c)) & 0xFF]);
    return crc;
}

QByteArray packMember(QByteArrayView data, const QDateTime& stamp)
{
    QByteArray packed = encodeLh5(data);
    // Equal size counts as stored, so compression is kept only when it saves at least one byte.
    // Empty input therefore becomes a "-lh0-" member with no body.
    const bool stored = packed.size() >= data.size();
    if (stored)
        packed = data.toByteArray();

    constexpr quint8 nameLength = sizeof(MemberName) - 1;
    QByteArray header;
    header += '\0'; // header size, set below
    header += '\0'; // header checksum, set below
    header += stored ? "-lh0-" : "-lh5-";
    putLe32(header, quint32(packed.size())); // no extended headers follow
    putLe32(header, quint32(data.size()));
    putLe32(header, msDosTime(stamp));
    header += char(0x20); // archive attribute
    header += char(1);    // header level
    header += char(nameLength);
    header += MemberName;
    putLe16(header, crc16(data));
    header += 'U'; // written on a Unix-like system
    putLe16(header, 0); // size of the next extended header: none

    // The size byte leaves out itself and the checksum. With the seven-letter name the header has
    // 34 bytes, so 32 is written.
    header[0] = char(header.size() - 2);
    // The checksum is the sum modulo 256 of everything after the first two bytes, so it has to be
    // computed once all other fields are final.
    quint8 sum = 0;
    for (qsizetype i = 2; i < header.size(); ++i)
        sum += quint8(header[i]);
    header[1] = char(sum);

    QByteArray archive = header + packed;
    archive += '\0'; // end of archive
    return archive;
}

bool unpackMember(QByteArrayView archive, QByteArray& out, QString& error)
{
    // Cleared first, so that neither an early success nor a failure leaves the caller's old bytes
    // in `out`.
    out.clear();
    if (archive.size() < MemberHeaderMinimum)
        return true;

    // The stream keeps a pointer to this object, so it must outlive the stream and the reader.
    // Locals are destroyed in reverse order, which frees the reader first, then the stream, then
    // this.
    MemoryStream memory{archive};
    LHAInputStream* stream = lha_input_stream_new(&MemoryStreamType, &memory);
    if (!stream) {
        error = failure("Out of memory");
        return false;
    }
    std::unique_ptr<LHAInputStream, decltype(&lha_input_stream_free)> streamGuard(stream, &lha_input_stream_free);
    std::unique_ptr<LHAReader, decltype(&lha_reader_free)> reader(lha_reader_new(stream), &lha_reader_free);
    if (!reader) {
        error = failure("Out of memory");
        return false;
    }
    LHAFileHeader* header = lha_reader_next_file(reader.get());
    if (!header) {
        error = failure("Invalid LHA member header");
        return false;
    }
    if (header->length > size_t(MaxExpandedSize)) {
        // The code in the message is an int, so a longer length is reported as INT_MAX.
        error = failure("LHA member too large", int(header->length > size_t(INT_MAX) ? INT_MAX : header->length));
        return false;
    }

    // Grow as data arrives: a damaged header must not make us allocate its declared size up front.
    const auto expected = qsizetype(header->length);
    out.reserve(qMin(expected, qsizetype(1024 * 1024)));
    char chunk[64 * 1024];
    while (out.size() < expected) {
        // Never asks for more than is still expected, so `out` cannot outgrow the declared length.
        // With full reads, 150000 bytes arrive as 65536, 65536 and 18928.
        const size_t n = lha_reader_read(reader.get(), chunk, size_t(qMin(expected - out.size(), qsizetype(sizeof chunk))));
        if (n == 0)
            break;
        out.append(chunk, qsizetype(n));
    }
    // Reached with fewer bytes when the reader gave 0 early; the partial text is discarded.
    if (out.size() != expected) {
        out.clear();
        error = failure("LHA data truncated or damaged");
        return false;
    }
    if (crc16(out) != header->crc) {
        out.clear();
        error = failure("LHA CRC error");
        return false;
    }
    return true;
}

} // namespace tavimo::lha
