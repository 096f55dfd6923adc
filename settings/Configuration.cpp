#include "Configuration.h"

#include <limits>
#include <QHash>

namespace tavimo {

namespace {

// The cast matters where char is signed: bytes from 0x80 up would be negative there, compare as
// blank, and be stripped from the ends of non-ASCII text.
bool isBlank(char c)
{
    return static_cast<unsigned char>(c) <= 0x20;
}

char foldedByte(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// The key of a line is the text before its first "="; lines without "=" have none.
bool lineHasKey(const QByteArray& line, QByteArrayView key)
{
    const qsizetype eq = line.indexOf('=');
    return eq >= 0 && Configuration::sameName(QByteArrayView(line).first(eq), key);
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool Configuration::sameName(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (foldedByte(a[i]) != foldedByte(b[i]))
            return false;
    }
    return true;
}

QByteArray Configuration::foldedName(QByteArrayView name)
{
    QByteArray folded(name.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < name.size(); ++i)
        folded[i] = foldedByte(name[i]);
    return folded;
}

// The second loop stops at `begin`, so text made of blanks only gives an empty view. The result
// points into the caller's bytes and must not outlive them.
QByteArrayView Configuration::trimmedView(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

QByteArray Configuration::trimmed(QByteArrayView text)
{
    return trimmedView(text).toByteArray();
}

// Expects text without surrounding blanks, since a space is not a digit, and sets `result` only on
// success. A sign or prefix with no digits after it fails. The limit depends on the sign:
// "-2147483648" passes with limit 0x80000000, while "2147483648" exceeds 0x7FFFFFFF and is
// rejected.
bool Configuration::parseInteger(QByteArrayView text, int& result)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i == text.size())
        return false;

    // Hexadecimal texts are bit patterns of 32 bits ("$FFFFFFFF" is -1); decimal ones must fit.
    const quint64 limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    quint64 value = 0;
    for (; i < text.size(); ++i) {
        const int digit = hexDigit(text[i]);
        if (digit < 0 || digit >= base)
            return false;
        value = value * base + digit;
        // Checked after each digit, so `value` is at most 32 bits wide before the next
        // multiplication and the 64-bit arithmetic cannot overflow, however long the text is.
        if (value > limit)
            return false;
    }
    const auto bits = static_cast<quint32>(value);
    // Negating as unsigned avoids signed overflow for 0x80000000, whose negation is the same bit
    // pattern; "-$1" gives 0xFFFFFFFF, which is -1.
    result = static_cast<int>(negative ? 0u - bits : bits);
    return true;
}

const Configuration::Section* Configuration::findSection(QByteArrayView name) const
{
    for (const Section& section : m_sections) {
        if (Configuration::sameName(section.name, name))
            return &section;
    }
    return nullptr;
}

Configuration::Section* Configuration::findSection(QByteArrayView name)
{
    return const_cast<Section*>(std::as_const(*this).findSection(name));
}

qsizetype Configuration::findKeyLine(const Section& section, QByteArrayView key)
{
    for (qsizetype i = 0; i < section.lines.size(); ++i) {
        if (lineHasKey(section.lines[i], key))
            return i;
    }
    return -1;
}

QByteArray Configuration::readString(QByteArrayView section, QByteArrayView key,
                                     const QByteArray& defaultValue) const
{
    const Section* found = findSection(section);
    if (!found)
        return defaultValue;
    const qsizetype index = findKeyLine(*found, key);
    if (index < 0)
        return defaultValue;
    const QByteArray& line = found->lines[index];
    // findKeyLine() returns only lines that contain "=", so indexOf() cannot fail here. Later "="
    // signs belong to the value: "a=b=c" gives "b=c".
    return line.mid(line.indexOf('=') + 1);
}

int Configuration::readInteger(QByteArrayView section, QByteArrayView key, int defaultValue) const
{
    int value = 0;
    // The empty default makes an absent key fail in parseInteger() just as malformed text does, so
    // both cases end in `defaultValue`.
    return parseInteger(readString(section, key, QByteArray()), value) ? value : defaultValue;
}

bool Configuration::readBool(QByteArrayView section, QByteArrayView key, bool defaultValue) const
{
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void Configuration::writeString(QByteArrayView section, QByteArrayView key, QByteArrayView value)
{
    QByteArray line = key.toByteArray();
    line += '=';
    line += value;

    Section* found = findSection(section);
    if (!found) {
        m_sections.append(Section{section.toByteArray(), {}});
        // The pointer is taken after the append, because growing the list can move its sections.
        found = &m_sections.last();
    }
    const qsizetype index = findKeyLine(*found, key);
    // Later lines with the same key stay in place, but lookups do not reach them.
    if (index >= 0)
        found->lines[index] = std::move(line);
    else
        found->lines.append(std::move(line));
}

void Configuration::writeInteger(QByteArrayView section, QByteArrayView key, int value)
{
    writeString(section, key, QByteArray::number(value));
}

void Configuration::writeBool(QByteArrayView section, QByteArrayView key, bool value)
{
    writeString(section, key, value ? "1" : "0");
}

QByteArrayList Configuration::sectionNames() const
{
    QByteArrayList names;
    names.reserve(m_sections.size());
    for (const Section& section : m_sections)
        names.append(section.name);
    return names;
}

QByteArrayList Configuration::keys(QByteArrayView section) const
{
    QByteArrayList result;
    if (const Section* found = findSection(section)) {
        for (const QByteArray& line : found->lines) {
            const qsizetype eq = line.indexOf('=');
            if (eq >= 0)
                result.append(line.left(eq));
        }
    }
    return result;
}

QByteArrayList Configuration::values(QByteArrayView section) const
{
    QByteArrayList result;
    const Section* found = findSection(section);
    if (!found)
        return result;
    QHash<QByteArray, qsizetype> firstValueOfKey; // foldedName() of the key -> index into result
    for (const QByteArray& line : found->lines) {
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = foldedName(QByteArrayView(line).first(eq));
        const auto first = firstValueOfKey.constFind(key);
        if (first != firstValueOfKey.cend()) {
            result.append(result.at(*first));
        } else {
            firstValueOfKey.insert(key, result.size());
            result.append(line.mid(eq + 1));
        }
    }
    return result;
}

bool Configuration::hasSection(QByteArrayView section) const
{
    return findSection(section) != nullptr;
}

bool Configuration::hasKey(QByteArrayView section, QByteArrayView key) const
{
    const Section* found = findSection(section);
    return found && findKeyLine(*found, key) >= 0;
}

QByteArray Configuration::toText() const
{
    QByteArray text;
    for (const Section& section : m_sections) {
        text += '[';
        text += section.name;
        text += "]\r\n";
        for (const QByteArray& line : section.lines) {
            text += line;
            text += "\r\n";
        }
        text += "\r\n";
    }
    return text;
}

// `text` must not view bytes owned by this image, because the sections are cleared before parsing
// starts.
void Configuration::fromText(QByteArrayView text)
{
    m_sections.clear();
    Section* current = nullptr;

    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype end = pos;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n')
            ++end;
        const QByteArray line = trimmed(text.sliced(pos, end - pos));
        pos = end;
        // CR and then LF are consumed together, so CR LF ends one line; a lone CR or LF also ends
        // one.
        if (pos < text.size() && text[pos] == '\r')
            ++pos;
        if (pos < text.size() && text[pos] == '\n' && (pos == end || text[pos - 1] == '\r'))
            ++pos;

        if (line.isEmpty() || line.front() == ';')
            continue;
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            // A repeated section name adds another section instead of merging, and lookups see
            // only the first. `current` is set again after each append, so it does not dangle when
            // the list grows.
            m_sections.append(Section{trimmed(QByteArrayView(line).sliced(1, line.size() - 2)), {}});
            current = &m_sections.last();
            continue;
        }
        if (!current)
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq < 0) {
            current->lines.append(line);
            continue;
        }
        // Blanks around the separator go, those inside the value stay: "vol = 5 = x" is stored as
        // "vol=5 = x".
        QByteArray stored = trimmed(QByteArrayView(line).first(eq));
        stored += '=';
        stored += trimmed(QByteArrayView(line).sliced(eq + 1));
        current->lines.append(std::move(stored));
    }
}

} // namespace tavimo
