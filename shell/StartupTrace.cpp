#include "StartupTrace.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace tavimo {

void startupMark(const char* what)
{
    static const char* const path = std::getenv("TAVIMO_STARTUP_TRACE");
    if (!path || !*path)
        return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Opened per mark: there are a dozen, and the file is complete whenever the process ends.
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%lld %s\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec,
                     what);
        std::fclose(file);
    }
}

} // namespace tavimo
