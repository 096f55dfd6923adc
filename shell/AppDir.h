#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace tavimo {

// The program folder, where the configuration, the language files and the last playlist live,
// with a trailing "/": $TAVIMO_HOME when set; else the executable's folder when the user may write
// there; else the per-user data folder ($XDG_DATA_HOME/tavimo/, by default ~/.local/share/tavimo/).
// The chosen folder is created when missing.
QString resolveAppDir(const QString& executableDir,
                      const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

} // namespace tavimo
