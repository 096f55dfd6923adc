/*
 * Both functions accept a path only when it is non-empty and names an existing folder; they differ
 * only in what they return otherwise.
 */
#include "StandardFolders.h"

#include <QDir>
#include <QFileInfo>

namespace tavimo {

QString existingStandardFolder(QStandardPaths::StandardLocation location)
{
    const QString folder = QStandardPaths::writableLocation(location);
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

QString dialogStartFolder(const QString& folder)
{
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

} // namespace tavimo
