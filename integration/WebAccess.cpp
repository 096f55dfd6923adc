#include "WebAccess.h"

#include "ProgramModule.h"

#include <dlfcn.h>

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
        void* handle = loadProgramModule(WebAccessModuleName, m.failure);
        if (!handle)
            return m;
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
