#pragma once
// The process's limit of open descriptors (RLIMIT_NOFILE). The host holds
// about four descriptors per lane at full load (the lane's socket, its
// session's wake event, a request worker's gateway connection, the files its
// answer is journalled in), so the usual soft limit of 1024 runs out under a
// few hundred busy lanes while the hard limit is far higher. Both programs
// raise the soft limit to the hard limit at start and log the figure.
//
// Threads: call at start, before other threads open descriptors; the limit
// is the whole process's.

#include <cstdint>
#include <string>

namespace platform {

struct CDescriptorLimit {
  uint64_t before = 0;  // the soft limit found
  uint64_t soft = 0;    // the soft limit now
  uint64_t hard = 0;    // the hard limit
  int error = 0;        // the errno of a failed read or raise; 0 when none failed
};

// Raises the soft limit to the hard limit (an unlimited hard limit: to the
// most the system allows a process). The result tells what it found and left.
CDescriptorLimit RaiseDescriptorLimit();

// The log line for a limit: "Open descriptor limit 20000 (raised from 1024)",
// "Open descriptor limit 1024", or, when it could not be raised, the limit and
// the reason. With `needed` > 0 and a soft limit below it, the line warns that
// the host needs that many at full load.
std::string DescriptorLimitText(const CDescriptorLimit& limit, uint64_t needed);

}  // namespace platform
