#pragma once

#include <QString>

namespace tavimo {

// Whether a text counts as a web address, by the player's fixed rules: at least 5 characters of
// printable ASCII without blanks, not ending in "." and without ".."; then "www." or "news:" at the
// start, any text longer than 12 characters, "mailto:" with a plausible "@" and ".", "http://"
// anywhere, or "ftp://" with a "." far enough in.
bool IsURL(const QString& text);

// Whether `text` names a web address the FLV engine can play (http:// or https://, in any case).
bool isWebSource(const QString& text);
// A file:// address as a local path; anything else as it is.
QString localSource(const QString& text);

} // namespace tavimo
