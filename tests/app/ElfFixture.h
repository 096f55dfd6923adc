/*
 * Turns lists of notes and sections into complete ELF images in memory, which tests write out
 * whole or after damaging single fields. noteBytes() makes the contents of a note section, the
 * ElfImage constructor lays out all sections and fills in the headers, and the setters then
 * overwrite fields in place. Nothing is recomputed or checked after construction, so one damaged
 * field leaves the rest as built. Section data is copied unchanged, so the byte order must be
 * given both to the note functions and to the image.
 */
#pragma once

// Small ELF files built byte by byte: version records in either class and byte order, and the fields
// to damage them. Layout: header, section contents, name table, section header table.
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QtEndian>

namespace elffixture {

struct Note
{
    QByteArray name; // stored as given: include the terminating NUL
    quint32 type = 1;
    QByteArray desc;
};

struct Section
{
    QByteArray name;
    quint32 type = 7; // SHT_NOTE
    QByteArray data;
    // Only recorded in the section header: contents are placed at multiples of 8 whatever this
    // says.
    quint64 align = 4;
};

// The version note's descriptor: two 32-bit words, the more significant first.
inline QByteArray versionDesc(quint16 major, quint16 minor, quint16 patch, quint16 tweak, bool bigEndian)
{
    QByteArray desc(8, '\0');
    const quint32 words[] = {quint32(major) << 16 | minor, quint32(patch) << 16 | tweak};
    for (int i = 0; i < 2; ++i) {
        if (bigEndian)
            qToBigEndian(words[i], desc.data() + 4 * i);
        else
            qToLittleEndian(words[i], desc.data() + 4 * i);
    }
    return desc;
}

inline QByteArray noteBytes(const QList<Note>& notes, bool bigEndian)
{
    const auto pad = [](QByteArray& bytes) {
        // Padding by the total length works because each note starts at a multiple of 4.
        while (bytes.size() % 4 != 0)
            bytes.append('\0');
    };
    QByteArray out;
    for (const Note& note : notes) {
        char header[12];
        // The sizes are those before padding: a 7-byte name is recorded as 7 and takes 8 bytes. A
        // version note is 12 + 8 + 8 = 28 bytes.
        const quint32 fields[] = {quint32(note.name.size()), quint32(note.desc.size()), note.type};
        for (int i = 0; i < 3; ++i) {
            if (bigEndian)
                qToBigEndian(fields[i], header + 4 * i);
            else
                qToLittleEndian(fields[i], header + 4 * i);
        }
        out.append(header, 12);
        out.append(note.name);
        pad(out);
        out.append(note.desc);
        pad(out);
    }
    return out;
}

inline QByteArray versionNote(quint16 major, quint16 minor, quint16 patch, quint16 tweak,
                              bool bigEndian = false)
{
    // The length 7 takes in the terminating NUL, which is part of the owner's name.
    return noteBytes({{QByteArray("Tavimo", 7), 1, versionDesc(major, minor, patch, tweak, bigEndian)}},
                     bigEndian);
}

enum class HeaderField
{
    SectionTableOffset,
    SectionEntrySize,
    SectionCount,
    NamesIndex
};

enum class SectionField
{
    Name,
    Type,
    Offset,
    Size,
    Link,
    Align
};

class ElfImage final
{
public:
    ElfImage(bool is64, bool bigEndian, const QList<Section>& sections) : m_is64(is64), m_bigEndian(bigEndian)
    {
        const int headerSize = is64 ? 64 : 52;
        m_bytes = QByteArray(headerSize, '\0');
        m_bytes[0] = '\x7f';
        m_bytes[1] = 'E';
        m_bytes[2] = 'L';
        m_bytes[3] = 'F';
        m_bytes[4] = char(is64 ? 2 : 1);
        m_bytes[5] = char(bigEndian ? 2 : 1);
        m_bytes[6] = 1;
        put(16, 2, 2);                               // e_type: executable
        put(18, 2, is64 ? 62 : 3);                   // e_machine
        put(20, 4, 1);                               // e_version
        // Three address-sized fields come before this one, so it lies 12 bytes further on in the
        // 64-bit class.
        put(is64 ? 52 : 40, 2, quint64(headerSize)); // e_ehsize

        QList<Section> all = sections;
        all.append({".shstrtab", 3, {}, 1});
        // Offset 0 is the empty name, used by the reserved entry. With one .note.tavimo section
        // the names start at 1 and 14 and the table is 24 bytes long.
        QByteArray names(1, '\0');
        QList<quint32> nameAt;
        for (const Section& s : all) {
            nameAt.append(quint32(names.size()));
            names.append(s.name).append('\0');
        }
        // The name table holds its own name too, so its contents are known only after the loop.
        all.last().data = names;

        QList<quint64> dataAt;
        for (const Section& s : all) {
            while (m_bytes.size() % 8 != 0)
                m_bytes.append('\0');
            dataAt.append(quint64(m_bytes.size()));
            m_bytes.append(s.data);
        }
        while (m_bytes.size() % 8 != 0)
            m_bytes.append('\0');
        // Entry 0 of the section table is reserved and stays zero, hence the extra one here and
        // the i + 1 below; the name table is the last entry.
        m_count = int(all.size()) + 1;
        m_table = m_bytes.size();
        m_bytes.append(QByteArray(m_count * entrySize(), '\0'));
        setHeader(HeaderField::SectionTableOffset, quint64(m_table));
        setHeader(HeaderField::SectionEntrySize, quint64(entrySize()));
        setHeader(HeaderField::SectionCount, quint64(m_count));
        setHeader(HeaderField::NamesIndex, quint64(m_count - 1));
        for (int i = 0; i < int(all.size()); ++i) {
            setSection(i + 1, SectionField::Name, nameAt[i]);
            setSection(i + 1, SectionField::Type, all[i].type);
            setSection(i + 1, SectionField::Offset, dataAt[i]);
            setSection(i + 1, SectionField::Size, quint64(all[i].data.size()));
            setSection(i + 1, SectionField::Align, all[i].align);
        }
    }

    const QByteArray& bytes() const { return m_bytes; }
    QByteArray& bytes() { return m_bytes; }
    // Where the table's bytes are in the image; changing the offset in the header does not move
    // it, so setSection() keeps working.
    qsizetype sectionTableOffset() const { return m_table; }
    int sectionCount() const { return m_count; }
    int entrySize() const { return m_is64 ? 64 : 40; }

    void setHeader(HeaderField field, quint64 value)
    {
        switch (field) {
        case HeaderField::SectionTableOffset:
            return put(m_is64 ? 0x28 : 0x20, m_is64 ? 8 : 4, value);
        case HeaderField::SectionEntrySize:
            return put(m_is64 ? 0x3a : 0x2e, 2, value);
        case HeaderField::SectionCount:
            return put(m_is64 ? 0x3c : 0x30, 2, value);
        case HeaderField::NamesIndex:
            return put(m_is64 ? 0x3e : 0x32, 2, value);
        }
    }

    void setSection(int index, SectionField field, quint64 value)
    {
        // In a 64-bit image with its table at 120, entry 1 starts at 184.
        const qsizetype at = m_table + qsizetype(index) * entrySize();
        const int word = m_is64 ? 8 : 4;
        switch (field) {
        case SectionField::Name:
            return put(at, 4, value);
        case SectionField::Type:
            return put(at + 4, 4, value);
        case SectionField::Offset:
            return put(at + (m_is64 ? 24 : 16), word, value);
        case SectionField::Size:
            return put(at + (m_is64 ? 32 : 20), word, value);
        case SectionField::Link:
            return put(at + (m_is64 ? 40 : 24), 4, value);
        case SectionField::Align:
            return put(at + (m_is64 ? 48 : 32), word, value);
        }
    }

    // Writes `value` as a `width`-byte field in the image's byte order.
    void put(qsizetype at, int width, quint64 value)
    {
        for (int i = 0; i < width; ++i) {
            // Bits beyond `width` bytes are dropped. Big-endian 0x0102 in 2 bytes shifts by 8,
            // then by 0, and gives 01 02.
            const int shift = 8 * (m_bigEndian ? width - 1 - i : i);
            m_bytes[at + i] = char((value >> shift) & 0xff);
        }
    }

    bool writeTo(const QString& path) const
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(m_bytes) == m_bytes.size();
    }

private:
    bool m_is64;
    bool m_bigEndian;
    QByteArray m_bytes;
    qsizetype m_table = 0;
    int m_count = 0;
};

// A 64-bit little-endian file whose only section is a version note.
inline ElfImage versionedElf(quint16 major, quint16 minor = 0, quint16 patch = 0, quint16 tweak = 0)
{
    // The image has three entries: the reserved one, the note at 1 and the name table at 2.
    return ElfImage(true, false, {{".note.tavimo", 7, versionNote(major, minor, patch, tweak), 4}});
}

} // namespace elffixture
