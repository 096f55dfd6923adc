#pragma once

#include <optional>
#include <QString>
#include <QtGlobal>

namespace tavimo {

// The file version a program carries in its version record: two 32-bit words, the more significant
// first. versionWordHigh is major << 16 | minor, versionWordLow is patch << 16 | tweak.
struct FileVersion
{
    quint32 versionWordHigh = 0;
    quint32 versionWordLow = 0;

    quint16 major() const { return quint16(versionWordHigh >> 16); }

    friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// Reads the version record of the executable at `path`: on ELF systems the first note owned by
// "Tavimo" with type 1 and an 8-byte descriptor in the section ".note.tavimo" (see VersionNote.cpp).
// Returns nothing for a missing file, a directory, a file without the record and any malformed
// file. Reads a bounded amount whatever the file claims or weighs. Reentrant.
std::optional<FileVersion> readFileVersion(const QString& path);

// "major.minor.patch.tweak" in decimal without leading zeros, e.g. "2.3.0.0".
QString formatFileVersion(FileVersion version);

// The version of the program file at `path` as "major.minor.patch.tweak", or "" when there is no
// such file or it carries no version record.
QString GetProgramVersion(const QString& path);

} // namespace tavimo
