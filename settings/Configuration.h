#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QList>

namespace tavimo {

// An INI image held in memory: an ordered list of sections, each an ordered list of lines, normally
// "key=value". Texts are 8-bit and kept byte for byte; nothing is converted on the way in or out.
// Section and key names match without regard to ASCII case (bytes from 0x80 up match only
// themselves, whatever code page the text is in), and the first match wins everywhere.
//
// The same class holds the player's configuration, the language files and the playlist files.
// Not thread-safe: use it from one thread at a time.
class Configuration final
{
public:
    // The value of the first matching key of the first matching section; `defaultValue` when either
    // is absent. A key that is present with an empty value gives the empty text.
    QByteArray readString(QByteArrayView section, QByteArrayView key, const QByteArray& defaultValue) const;

    // The value read as text and taken as a 32-bit integer: decimal, or hexadecimal after "$", "0x"
    // or "0X", with an optional sign in front. Anything else, the empty text included, gives
    // `defaultValue`.
    int readInteger(QByteArrayView section, QByteArrayView key, int defaultValue) const;

    // readInteger() with 1 or 0 as the default; true when the number is not 0.
    bool readBool(QByteArrayView section, QByteArrayView key, bool defaultValue) const;

    // Replaces the first matching key's line in place, or appends the key at the end of the first
    // matching section, or appends a new section at the end.
    void writeString(QByteArrayView section, QByteArrayView key, QByteArrayView value);
    void writeInteger(QByteArrayView section, QByteArrayView key, int value);
    void writeBool(QByteArrayView section, QByteArrayView key, bool value);

    // Section names in order, duplicates included.
    QByteArrayList sectionNames() const;
    // Keys of the first matching section in the order they stand there; lines without "=" are left out.
    QByteArrayList keys(QByteArrayView section) const;
    // For each of keys(section), in the same order, what readString() gives for it: a key that
    // stands twice yields its first value twice. One pass, however long the section.
    QByteArrayList values(QByteArrayView section) const;
    bool hasSection(QByteArrayView section) const;
    bool hasKey(QByteArrayView section, QByteArrayView key) const;

    bool isEmpty() const { return m_sections.isEmpty(); }
    void clear() { m_sections.clear(); }

    // Each section as "[name]", its lines, then an empty line; lines end with CR LF.
    QByteArray toText() const;

    // Empties the image and parses `text`. Lines split at CR, LF or CR LF and are trimmed of bytes
    // up to and including space; empty lines, ";" comments and lines before the first section are
    // skipped; a "key = value" line is stored trimmed around the first "="; other lines unchanged.
    void fromText(QByteArrayView text);

    // The one rule by which two section or key names are the same: equal bytes once the ASCII
    // letters are folded to lower case. Bytes from 0x80 up stand for themselves, since which of them
    // are letters depends on the code page of the text (a language file is 8-bit in its own).
    static bool sameName(QByteArrayView a, QByteArrayView b);
    // The name with its ASCII letters in lower case: sameName(a, b) exactly when the folded names
    // are equal, so that names can be hashed.
    static QByteArray foldedName(QByteArrayView name);

    // Removes bytes up to and including space (0x20) from both ends.
    static QByteArray trimmed(QByteArrayView text);
    // The same, as a view into `text`: no copy.
    static QByteArrayView trimmedView(QByteArrayView text);

    // The integer rules of readInteger() applied to one text; nullopt-like: returns false when the
    // text is not a whole number.
    static bool parseInteger(QByteArrayView text, int& result);

private:
    struct Section
    {
        QByteArray name;
        QByteArrayList lines;
    };

    const Section* findSection(QByteArrayView name) const;
    Section* findSection(QByteArrayView name);
    static qsizetype findKeyLine(const Section& section, QByteArrayView key);

    QList<Section> m_sections;
};

} // namespace tavimo
