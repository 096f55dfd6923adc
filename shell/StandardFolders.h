#pragma once

#include <QStandardPaths>
#include <QString>

namespace tavimo {

// The desktop's folder of `location` (videos, pictures) when it exists; empty when the desktop has
// none, so a dialog starts in the home folder rather than taking a missing folder's name for a
// file name.
QString existingStandardFolder(QStandardPaths::StandardLocation location);

// Where a file dialog opens: `folder` when it is an existing folder, else the home folder.
QString dialogStartFolder(const QString& folder);

} // namespace tavimo
