/*
 * Loads the remuxer module on the first query and hands out its function table, or the reason
 * there is none. Both public functions read the same static result, so a failed load is remembered
 * and not tried again.
 */
#include "RemuxAccess.h"

#include "ProgramModule.h"

#include <dlfcn.h>

namespace tavimo {

namespace {

struct Loaded
{
    const RemuxModule* module = nullptr;
    QString failure;
};

const Loaded& loaded()
{
    // Loaded once; a thread that asks while another loads waits for it.
    static const Loaded result = [] {
        Loaded m;
        void* handle = loadProgramModule(RemuxModuleName, m.failure);
        if (!handle)
            return m;
        const auto entry = reinterpret_cast<RemuxModuleEntryFunction>(dlsym(handle, RemuxModuleEntry));
        if (entry)
            m.module = entry();
        // Covers a missing symbol as well as an entry function that returned null.
        if (!m.module)
            m.failure = QStringLiteral("%1 has no %2")
                            .arg(QLatin1String(RemuxModuleName), QLatin1String(RemuxModuleEntry));
        return m;
    }();
    return result;
}

} // namespace

const RemuxModule* remuxModule()
{
    return loaded().module;
}

QString remuxModuleUnavailableReason()
{
    return loaded().failure;
}

} // namespace tavimo
