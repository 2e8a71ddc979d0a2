#pragma once
// The process's malloc arenas. The C library gives a thread that allocates
// while another thread holds the arena it would use an arena of its own, up
// to eight per core, and each arena keeps what its threads freed for their
// next allocations, so the process stays as large as the sum of every
// arena's busiest moment. The host runs hundreds of threads (one per lane
// connection, one per request in flight, each with its TLS buffers): with
// 200 busy lanes on 8 cores the 64 arenas held about 75 MB for about 50 MB
// in use at the peak, and more after each load. One arena per core holds
// about 25 MB less and costs no CPU that a measurement shows, since no more
// threads than cores run at once. Both programs limit the arenas at start.
//
// Threads: call at start, before any other thread is made; the setting is
// the whole process's, and once the C library has made more than a few
// arenas it no longer takes a new limit. Under an allocator without arenas
// (a sanitizer's) it does nothing.

namespace platform {

// At most one malloc arena per core of this machine.
void LimitMemoryArenas();

}  // namespace platform
