#pragma once

namespace tavimo {

// A player opens medium after medium, and every medium's threads (demuxer, decoders) allocate
// and free large buffers. The C library gives each such thread a heap of its own and keeps what
// was freed there for reuse, so memory climbed with each new open to a level far above what one
// medium needs. These two keep it near that level.

// Few heaps for all threads; call first thing in main(), before any thread exists. A
// MALLOC_ARENA_MAX in the environment is left to decide.
void limitAllocatorHeaps();

// Hands back to the system what the heaps hold free, on a pooled thread (it walks every heap).
void releaseFreedMemory();

} // namespace tavimo
