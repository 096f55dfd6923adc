/*
 * Finds a module's full path from the running program's real location, then opens it and hands
 * back the handle or the loader's error text.
 */
#include "ProgramModule.h"

#include <dlfcn.h>
#include <QFile>
#include <QFileInfo>

namespace tavimo {

void* loadProgramModule(const char* fileName, QString& failure)
{
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    QString path = QFileInfo(program).path() + QStringLiteral("/" TAVIMO_MODULE_FROM_BIN "/");
    const QString buildTree = QFileInfo(QStringLiteral(TAVIMO_BUILD_TREE)).canonicalFilePath();
    // The added slash keeps a sibling folder such as "build2" from matching "build".
    if (!buildTree.isEmpty() && program.startsWith(buildTree + QLatin1Char('/')) &&
        !QFileInfo::exists(path + QLatin1String(fileName)))
        path = QStringLiteral(TAVIMO_MODULE_BUILD_DIR "/");
    path += QLatin1String(fileName);
    // RTLD_NOW makes unresolved symbols fail here, not at a later call.
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        failure = QString::fromLocal8Bit(dlerror());
    return handle;
}

} // namespace tavimo
