#pragma once
// A small file mapped into memory and shared with every process that maps
// it, for state two processes keep lock-free between them (the modem lines a
// modem simulator shares with a host in another process, tools/modemsim).
//
// Threads: any thread; the mapping belongs to the caller, who unmaps it.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Maps the `size` bytes of the file at `path`: `create` makes the file (mode
// 0600, replacing one there) `size` bytes of zeros long; otherwise the file
// must be `size` bytes long (EINVAL when it is not). 0 with `mapped` set, or
// the system error number with `mapped` null.
uint32_t MapSharedFile(const std::string& path, size_t size, bool create, void*& mapped);

// Gives back a mapping of MapSharedFile (nothing for null).
void UnmapSharedFile(void* mapped, size_t size);

}  // namespace platform
