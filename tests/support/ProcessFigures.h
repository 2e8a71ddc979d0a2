#pragma once
// What a running process holds now, from /proc: its threads, its open
// descriptors and its resident memory; -1 for a figure that could not be
// read (the process has gone). And the whole machine's CPU time so far
// (/proc/stat), which tells how busy it was between two readings whoever
// kept it busy. For the tests and benchmarks that watch the host, in their
// own process or in another. Test-only, header-only; any thread.

#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace testsupport {

struct CProcessFigures {
  long threads = -1;
  long descriptors = -1;
  long residentKb = -1;
};

inline CProcessFigures ProcessFigures(pid_t pid) {
  CProcessFigures figures;
  const std::string folder = "/proc/" + std::to_string(pid);
  std::ifstream status(folder + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) figures.threads = std::atol(line.c_str() + 8);
    if (line.rfind("VmRSS:", 0) == 0) figures.residentKb = std::atol(line.c_str() + 6);
  }
  std::error_code error;
  long descriptors = 0;
  for (std::filesystem::directory_iterator it(folder + "/fd", error), end; !error && it != end; it.increment(error)) {
    ++descriptors;
  }
  if (!error) figures.descriptors = descriptors;
  return figures;
}

// Every core's time so far in clock ticks: busy (user, nice, system, irq,
// softirq, and steal, when a hypervisor ran something else on the core) and
// in all (busy, idle and iowait); both 0 when /proc/stat cannot be read.
struct CMachineTicks {
  long long busy = 0;
  long long total = 0;
};

inline CMachineTicks MachineTicks() {
  CMachineTicks ticks;
  std::ifstream stat("/proc/stat");
  std::string line;
  if (!std::getline(stat, line) || line.rfind("cpu ", 0) != 0) return ticks;
  std::istringstream fields(line.substr(4));
  long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
  // guest and guest_nice, which follow, are counted in user and nice already.
  if (!(fields >> user >> nice >> system >> idle >> iowait >> irq >> softirq)) return ticks;
  fields >> steal;  // absent on old kernels
  ticks.busy = user + nice + system + irq + softirq + steal;
  ticks.total = ticks.busy + idle + iowait;
  return ticks;
}

// How busy the whole machine was between two readings, in percent of all
// its cores' time; 0 when no time passed between them.
inline double MachineBusyPercent(const CMachineTicks& from, const CMachineTicks& to) {
  const long long total = to.total - from.total;
  return total > 0 ? 100.0 * static_cast<double>(to.busy - from.busy) / static_cast<double>(total) : 0.0;
}

}  // namespace testsupport
