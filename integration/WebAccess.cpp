#include "WebAccess.h"

#include <dlfcn.h>
#include <QFile>
#include <QFileInfo>

namespace tavimo {

namespace {

struct Module
{
    WebAccessFactory factory = nullptr;
    QString failure;
};

const Module& module()
{
    // Loaded once; a thread that asks while another loads waits for it.
    static const Module loaded = [] {
        Module m;
        // By full path only, never through the library search path. Installed, it sits in the
        // program's folder under the library folder; a program of the build tree (the player,
        // its tests and benchmarks) takes the tree's own.
        const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        QString path = QFileInfo(program).path() + QStringLiteral("/" TAVIMO_MODULE_FROM_BIN "/");
        const QString buildTree = QFileInfo(QStringLiteral(TAVIMO_BUILD_TREE)).canonicalFilePath();
        if (!buildTree.isEmpty() && program.startsWith(buildTree + QLatin1Char('/')) &&
            !QFileInfo::exists(path + QLatin1String(WebAccessModuleName)))
            path = QStringLiteral(TAVIMO_MODULE_BUILD_DIR "/");
        path += QLatin1String(WebAccessModuleName);
        void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            m.failure = QString::fromLocal8Bit(dlerror());
            return m;
        }
        m.factory = reinterpret_cast<WebAccessFactory>(dlsym(handle, WebAccessModuleFactory));
        if (!m.factory)
            m.failure = QStringLiteral("%1 has no %2")
                            .arg(QLatin1String(WebAccessModuleName), QLatin1String(WebAccessModuleFactory));
        // Never closed: its code runs for as long as the program has web transfers.
        return m;
    }();
    return loaded;
}

} // namespace

std::unique_ptr<WebAccess> createWebAccess()
{
    const Module& m = module();
    return std::unique_ptr<WebAccess>(m.factory ? m.factory() : nullptr);
}

QString webAccessUnavailableReason()
{
    return module().failure;
}

} // namespace tavimo
