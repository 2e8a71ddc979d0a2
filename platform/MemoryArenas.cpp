#include "platform/MemoryArenas.h"

#include <malloc.h>

#include <algorithm>
#include <thread>

namespace platform {

void LimitMemoryArenas() {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  ::mallopt(M_ARENA_MAX, static_cast<int>(cores));
}

}  // namespace platform
