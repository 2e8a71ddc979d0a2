#include "platform/DescriptorLimit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "platform/SystemError.h"

namespace platform {

namespace {

// The most descriptors the system lets one process open (fs.nr_open), for
// an unlimited hard limit, which setrlimit does not take as a soft one.
uint64_t SystemMostDescriptors() {
  std::ifstream in("/proc/sys/fs/nr_open");
  uint64_t most = 0;
  if (in >> most && most > 0) return most;
  return 1024 * 1024;
}

// The limit as it stands.
CDescriptorLimit ReadDescriptorLimit() {
  CDescriptorLimit limit;
  rlimit found{};
  if (::getrlimit(RLIMIT_NOFILE, &found) != 0) {
    limit.error = errno;
    return limit;
  }
  limit.before = limit.soft = found.rlim_cur;
  limit.hard = found.rlim_max;
  return limit;
}

}  // namespace

CDescriptorLimit RaiseDescriptorLimit() {
  CDescriptorLimit limit = ReadDescriptorLimit();
  if (limit.error != 0) return limit;
  const uint64_t wanted = limit.hard == RLIM_INFINITY ? SystemMostDescriptors() : limit.hard;
  if (limit.soft >= wanted) return limit;
  rlimit raised{};
  raised.rlim_cur = wanted;
  raised.rlim_max = limit.hard;
  if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
    limit.error = errno;
    return limit;
  }
  limit.soft = wanted;
  return limit;
}

std::string DescriptorLimitText(const CDescriptorLimit& limit, uint64_t needed) {
  char text[256];
  const auto soft = static_cast<unsigned long long>(limit.soft);
  const std::string reason = SystemErrorText(static_cast<uint32_t>(limit.error));
  if (limit.error != 0 && limit.soft == 0) {
    std::snprintf(text, sizeof text, "Open descriptor limit unknown: %s", reason.c_str());
  } else if (limit.error != 0) {
    std::snprintf(text, sizeof text, "Open descriptor limit %llu; it could not be raised to %llu: %s", soft,
                  static_cast<unsigned long long>(limit.hard), reason.c_str());
  } else if (limit.soft > limit.before) {
    std::snprintf(text, sizeof text, "Open descriptor limit %llu (raised from %llu)", soft,
                  static_cast<unsigned long long>(limit.before));
  } else {
    std::snprintf(text, sizeof text, "Open descriptor limit %llu", soft);
  }
  std::string line = text;
  if (needed > 0 && limit.soft < needed) {
    line += "; the host needs about " + std::to_string(needed) + " with every lane busy";
  }
  return line;
}

}  // namespace platform
