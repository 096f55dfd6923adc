/*
 * Chooses the program folder from the environment and the file permissions, creates it, and
 * returns it as a clean absolute path.
 */
#include "AppDir.h"

#include <QDir>
#include <QFileInfo>
#include <unistd.h>

namespace tavimo {

namespace {

QString withSlash(const QString& dir)
{
    const QString clean = QDir::cleanPath(QDir(dir).absolutePath());
    // The root folder already ends in a slash after cleaning, so it must not get a second one.
    return clean.endsWith(QLatin1Char('/')) ? clean : clean + QLatin1Char('/');
}

bool writableFolder(const QString& dir)
{
    // The folder test is needed because access() would also accept a writable plain file.
    return QFileInfo(dir).isDir() && ::access(QFile::encodeName(dir).constData(), W_OK) == 0;
}

} // namespace

QString resolveAppDir(const QString& executableDir, const QProcessEnvironment& env)
{
    QString dir;
    const QString home = env.value(QStringLiteral("TAVIMO_HOME"));
    if (!home.isEmpty()) {
        dir = home;
    } else if (writableFolder(executableDir)) {
        dir = executableDir;
    } else {
        QString dataHome = env.value(QStringLiteral("XDG_DATA_HOME"));
        // A variable set to nothing counts as unset.
        if (dataHome.isEmpty())
            dataHome = env.value(QStringLiteral("HOME"), QDir::homePath()) + QStringLiteral("/.local/share");
        dir = dataHome + QStringLiteral("/tavimo");
    }
    QDir().mkpath(dir);
    return withSlash(dir);
}

} // namespace tavimo
