#pragma once

#include <QString>

namespace tavimo {

// The per-user XDG base folders that file associations are written into.
struct XdgFolders
{
    QString dataHome;   // $XDG_DATA_HOME, ~/.local/share when unset or relative
    QString configHome; // $XDG_CONFIG_HOME, ~/.config when unset or relative

    static XdgFolders fromEnvironment();
};

// Makes the player the user's default program for files ending in `extension` ("flv" or ".flv"; the
// case is ignored), through the freedesktop.org desktop entry, shared MIME database and
// mimeapps.list of `folders`:
// - the MIME type is the one the system already knows for "*.<ext>"; otherwise the player defines
//   "application/x-<typeName>" (lower case, other characters as "-"; `typeName` defaults to the
//   extension followed by "file"), described by `description`;
// - an installed program (see IsInstalledProgram) is run through its installed org.tavimo.Player.desktop,
//   which already lists the types the player opens: no per-user entry or icon is written for it;
// - otherwise the per-user org.tavimo.Player.desktop runs `programPath`, with the file as its one argument when `argument` (the
//   "%1" template) is not empty, and lists every MIME type registered so far;
// - the icon is the program's built-in tavimo.svg, else `iconFile` when it is an .svg or .png file,
//   else none. `iconIndex` has no meaning here.
// Defaults and associations an earlier version made under the old id tavimo.desktop are moved to the
// new id, and its per-user entry is replaced (its types carried over).
// An empty extension does nothing and gives false. Otherwise the first file that cannot be written
// ends the work with false (earlier files stay), and in all cases the desktop's MIME and application
// caches are rebuilt, which may block for a while. Nothing is ever shown or printed.
bool RegisterFileType(const QString& extension, const QString& programPath, const QString& argument,
                      const QString& typeName, const QString& description, const QString& iconFile,
                      int iconIndex, const XdgFolders& folders = XdgFolders::fromEnvironment());

// Whether `programPath` is an installed player: PREFIX/bin/NAME with the desktop entry
// PREFIX/share/applications/org.tavimo.Player.desktop beside it (what `cmake --install` puts there).
bool IsInstalledProgram(const QString& programPath);

} // namespace tavimo
