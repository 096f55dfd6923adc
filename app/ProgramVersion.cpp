/*
 * Finds the version record inside an ELF executable and formats it as four decimal numbers.
 * readFileVersion opens the file and hands it to an ElfFile, which learns word size and byte order
 * from the identification bytes, reads the section header table and the section name table, and
 * walks the notes of the sections with the wanted name until a record turns up. Word size and byte
 * order must be settled before the field readers are used, as these depend on them. A failure at
 * any step ends as an empty optional, which GetProgramVersion turns into an empty string.
 */
#include "ProgramVersion.h"

#include <cstring>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace tavimo {

namespace {

// Limits on what a damaged file can make us read; real executables stay far below them.
constexpr quint64 MaxSectionTableBytes = 16 * 1024 * 1024;
constexpr quint64 MaxNameTableBytes = 16 * 1024 * 1024;
constexpr quint64 MaxNoteSectionBytes = 1024 * 1024;

constexpr char NoteSectionName[] = ".note.tavimo"; // compared with its terminating NUL
constexpr char NoteOwner[] = "Tavimo";             // namesz counts the NUL: 7
constexpr quint32 NoteTypeVersion = 1;
constexpr quint32 NoteDescSize = 8;

constexpr char ElfMagic[] = {'\x7f', 'E', 'L', 'F'};
constexpr quint8 ClassElf32 = 1;
constexpr quint8 ClassElf64 = 2;
constexpr quint8 DataLittleEndian = 1;
constexpr quint8 DataBigEndian = 2;
constexpr quint32 SectionTypeNoBits = 8;
constexpr quint32 SectionIndexExtended = 0xffff; // SHN_XINDEX

// The section header fields the search needs, with offset and size widened to 64 bits so that the
// code after sectionAt() is the same for both ELF classes.
struct Section
{
    quint32 name = 0;
    quint32 type = 0;
    quint64 offset = 0;
    quint64 size = 0;
    quint32 link = 0;
};

// Reads the fields of an ELF file in its own class and byte order. Every read is bounded by the file
// size and a caller's cap; a read that does not fit gives nothing.
class ElfFile final
{
public:
    // The file must be open before findVersion() is called and must outlive this object, which
    // keeps only a reference. The size is taken once, here, and bounds the later reads.
    explicit ElfFile(QFile& file) : m_file(file), m_fileSize(quint64(file.size())) {}

    std::optional<FileVersion> findVersion();

private:
    std::optional<QByteArray> readAt(quint64 offset, quint64 size, quint64 cap) const;
    Section sectionAt(const QByteArray& table, quint64 at) const;
    std::optional<FileVersion> versionInNotes(const QByteArray& notes) const;

    // The field readers check no bounds: callers must first make sure that the bytes from `at` on
    // exist.
    quint16 u16(const QByteArray& data, quint64 at) const
    {
        const char* p = data.constData() + at;
        return m_bigEndian ? qFromBigEndian<quint16>(p) : qFromLittleEndian<quint16>(p);
    }
    quint32 u32(const QByteArray& data, quint64 at) const
    {
        const char* p = data.constData() + at;
        return m_bigEndian ? qFromBigEndian<quint32>(p) : qFromLittleEndian<quint32>(p);
    }
    quint64 u64(const QByteArray& data, quint64 at) const
    {
        const char* p = data.constData() + at;
        return m_bigEndian ? qFromBigEndian<quint64>(p) : qFromLittleEndian<quint64>(p);
    }
    // An address-sized field: 4 bytes in ELF32, 8 in ELF64.
    quint64 word(const QByteArray& data, quint64 at) const { return m_is64 ? u64(data, at) : u32(data, at); }

    QFile& m_file;
    const quint64 m_fileSize;
    bool m_is64 = false;
    bool m_bigEndian = false;
};

std::optional<QByteArray> ElfFile::readAt(quint64 offset, quint64 size, quint64 cap) const
{
    // The offset is tested before the subtraction, which would wrap for an offset past the end. In
    // a file of 1000 bytes, offset 900 with size 200 fails because only 100 bytes remain.
    if (size > cap || offset > m_fileSize || size > m_fileSize - offset)
        return std::nullopt;
    if (!m_file.seek(qint64(offset)))
        return std::nullopt;
    QByteArray data = m_file.read(qint64(size));
    // A short read counts as a failure, so callers may index up to the size they asked for.
    if (quint64(data.size()) != size)
        return std::nullopt;
    return data;
}

// A whole header must lie at `at`; the minimum entry size tested in findVersion() ensures that.
// Name and type sit at the same place in both classes, while the later fields move because ELF64
// widens the flags and the address to 8 bytes.
Section ElfFile::sectionAt(const QByteArray& table, quint64 at) const
{
    Section s;
    s.name = u32(table, at);
    s.type = u32(table, at + 4);
    if (m_is64) {
        s.offset = u64(table, at + 24);
        s.size = u64(table, at + 32);
        s.link = u32(table, at + 40);
    } else {
        s.offset = u32(table, at + 16);
        s.size = u32(table, at + 20);
        s.link = u32(table, at + 24);
    }
    return s;
}

std::optional<FileVersion> ElfFile::findVersion()
{
    const auto ident = readAt(0, 16, 16);
    if (!ident || std::memcmp(ident->constData(), ElfMagic, sizeof(ElfMagic)) != 0)
        return std::nullopt;
    const auto elfClass = quint8(ident->at(4));
    const auto elfData = quint8(ident->at(5));
    if ((elfClass != ClassElf32 && elfClass != ClassElf64) ||
        (elfData != DataLittleEndian && elfData != DataBigEndian))
        return std::nullopt;
    m_is64 = elfClass == ClassElf64;
    m_bigEndian = elfData == DataBigEndian;

    const quint64 headerSize = m_is64 ? 64 : 52;
    const auto header = readAt(0, headerSize, headerSize);
    if (!header)
        return std::nullopt;
    const quint64 tableOffset = m_is64 ? u64(*header, 0x28) : u32(*header, 0x20);
    const quint64 entrySize = u16(*header, m_is64 ? 0x3a : 0x2e);
    quint64 sectionCount = u16(*header, m_is64 ? 0x3c : 0x30);
    quint64 namesIndex = u16(*header, m_is64 ? 0x3e : 0x32);
    // A table offset of zero means that the file has no section table. Entries larger than the
    // standard header are accepted and stepped over by entrySize; smaller ones would let
    // sectionAt() read past the end.
    if (tableOffset == 0 || entrySize < (m_is64 ? 64u : 40u))
        return std::nullopt;

    // Files with many sections keep the real count and name-table index in section 0.
    if (sectionCount == 0 || namesIndex == SectionIndexExtended) {
        const auto first = readAt(tableOffset, entrySize, entrySize);
        if (!first)
            return std::nullopt;
        const Section zero = sectionAt(*first, 0);
        if (sectionCount == 0)
            sectionCount = zero.size;
        if (namesIndex == SectionIndexExtended)
            namesIndex = zero.link;
    }
    // Dividing the cap keeps the product below from overflowing, since a count from section 0 can
    // be any 64-bit number: with 64-byte entries, at most 262144 sections pass. A names index of 0
    // means that there is no name table.
    if (sectionCount == 0 || sectionCount > MaxSectionTableBytes / entrySize || namesIndex == 0 ||
        namesIndex >= sectionCount)
        return std::nullopt;
    const auto table = readAt(tableOffset, sectionCount * entrySize, MaxSectionTableBytes);
    if (!table)
        return std::nullopt;

    const Section namesSection = sectionAt(*table, namesIndex * entrySize);
    if (namesSection.type == SectionTypeNoBits)
        return std::nullopt;
    const auto names = readAt(namesSection.offset, namesSection.size, MaxNameTableBytes);
    if (!names)
        return std::nullopt;

    // Section 0 is reserved and describes no real section.
    for (quint64 i = 1; i < sectionCount; ++i) {
        const Section section = sectionAt(*table, i * entrySize);
        // The name must start inside the table and leave 13 bytes for the comparison; testing the
        // start first keeps the subtraction from wrapping. Comparing the NUL as well rejects
        // longer names such as ".note.tavimo2".
        if (section.type == SectionTypeNoBits || section.name >= quint64(names->size()) ||
            quint64(names->size()) - section.name < sizeof(NoteSectionName) ||
            std::memcmp(names->constData() + section.name, NoteSectionName, sizeof(NoteSectionName)) != 0)
            continue;
        const auto notes = readAt(section.offset, section.size, MaxNoteSectionBytes);
        if (!notes)
            return std::nullopt;
        // A section of this name without the record lets the search go on, whereas one that cannot
        // be read ends it above.
        if (auto version = versionInNotes(*notes))
            return version;
    }
    return std::nullopt;
}

// Walks the notes of one section: each is namesz, descsz, type, then the name and the descriptor,
// each padded to 4 bytes. The record is written with that padding whatever the section's alignment.
// Sizes are 32-bit, so the 64-bit sums below cannot overflow.
std::optional<FileVersion> ElfFile::versionInNotes(const QByteArray& notes) const
{
    const auto alignUp = [](quint64 n) { return (n + 3) & ~quint64(3); };
    const quint64 end = quint64(notes.size());
    quint64 at = 0;
    // `at` stays at or below `end` because `next` is tested before it is stored, so the
    // subtraction cannot wrap. Each round advances by at least the 12 header bytes, so the loop
    // ends.
    while (end - at >= 12) {
        const quint64 nameSize = u32(notes, at);
        const quint64 descSize = u32(notes, at + 4);
        const quint32 type = u32(notes, at + 8);
        // For the wanted record the name size is 7: 12 + 7 = 19 is rounded up to 20, so the
        // descriptor starts 20 bytes into the note and its 8 bytes end at 28.
        const quint64 descAt = at + alignUp(12 + nameSize);
        if (descAt > end || descSize > end - descAt)
            return std::nullopt;
        if (nameSize == sizeof(NoteOwner) && type == NoteTypeVersion && descSize == NoteDescSize &&
            std::memcmp(notes.constData() + at + 12, NoteOwner, sizeof(NoteOwner)) == 0)
            return FileVersion{u32(notes, descAt), u32(notes, descAt + 4)};
        const quint64 next = at + alignUp(descAt - at + descSize);
        if (next > end)
            return std::nullopt;
        at = next;
    }
    return std::nullopt;
}

} // namespace

std::optional<FileVersion> readFileVersion(const QString& path)
{
    // Keeps out directories and special files such as named pipes, where opening could block.
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return ElfFile(file).findVersion();
}

QString formatFileVersion(FileVersion version)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(version.versionWordHigh >> 16)
        .arg(version.versionWordHigh & 0xffff)
        .arg(version.versionWordLow >> 16)
        .arg(version.versionWordLow & 0xffff);
}

QString GetProgramVersion(const QString& path)
{
    const auto version = readFileVersion(path);
    return version ? formatFileVersion(*version) : QString();
}

} // namespace tavimo
