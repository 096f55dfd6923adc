#pragma once

#include <QString>

namespace tavimo {

// The program that opens web addresses in the user's browser.
inline constexpr auto DefaultWebOpener = "xdg-open";

// `address` with "http://" in front when it names no scheme (holds no "://").
QString completeWebAddress(const QString& address);

// Opens the completed address in the user's browser and returns at once. Failures are silent.
void OpenWebAddress(const QString& address);

// Starts `opener` (a path, or a name looked up in PATH) detached with the completed address as its only
// argument; no shell is involved. Refuses an address that would read as an option (leading "-").
// Returns whether the opener was started.
bool openWebAddressWith(const QString& opener, const QString& address);

} // namespace tavimo
