/*
 * Tunes glibc's allocator, capping its arenas at two and trimming freed memory from a pool thread;
 * elsewhere both functions do nothing.
 */
#include "MemoryRelease.h"

#include <QThreadPool>
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tavimo {

void limitAllocatorHeaps()
{
#if defined(__GLIBC__)
    if (!std::getenv("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, 2);
#endif
}

void releaseFreedMemory()
{
#if defined(__GLIBC__)
    QThreadPool::globalInstance()->start([] { malloc_trim(0); });
#endif
}

} // namespace tavimo
