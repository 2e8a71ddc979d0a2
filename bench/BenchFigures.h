#pragma once
// What the load benchmarks measure with: CPU time and context switches of the
// process, of the calling thread and of any one of its threads, the share of
// the machine some CPU time kept busy, the process's memory, percentiles of
// round trips, a plain wait between phases and the wait for a phase's last
// answers, and the load benchmarks' command line. Header-only; any thread.

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Event.h"

namespace benchfigures {

// User and system CPU of the whole process so far, in seconds.
inline double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU of the calling thread so far, in seconds.
inline double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Context switches (voluntary and involuntary) so far: of the whole process,
// every thread it has had included, or of the calling thread.
inline double ProcessContextSwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
}

inline double ThreadContextSwitches() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
}

// Of those, the involuntary ones: the thread was preempted (another thread
// of the machine was given its core), it did not wait for anything.
inline double ProcessPreemptions() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_nivcsw);
}

inline double ThreadPreemptions() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_nivcsw);
}

// The ids of this process's threads now (/proc/self/task).
inline std::set<long> ThreadIds() {
  std::set<long> ids;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    ids.insert(std::atol(entry.path().filename().c_str()));
  }
  return ids;
}

// The CPU seconds (to the clock tick) and context switches of one thread of
// this process so far; zero once it has ended.
struct CThreadUsage {
  double cpuSeconds = 0;
  double switches = 0;
  double preempted = 0;  // the involuntary ones among them
};

inline CThreadUsage ThreadUsage(long id) {
  CThreadUsage usage;
  const std::string folder = "/proc/self/task/" + std::to_string(id);
  std::ifstream stat(folder + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t close = text.rfind(')');
  if (close != std::string::npos) {
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int n = 3; fields >> field && n <= 15; ++n) {
      if (n == 14 || n == 15) ticks += std::atof(field.c_str());  // utime, stime
    }
    usage.cpuSeconds = ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  std::ifstream status(folder + "/status");
  std::string line;
  while (std::getline(status, line)) {
    const size_t colon = line.find(':');
    if (colon != std::string::npos && line.find("ctxt_switches") != std::string::npos) {
      const double count = std::atof(line.c_str() + colon + 1);
      usage.switches += count;  // voluntary and nonvoluntary
      if (line.rfind("nonvoluntary", 0) == 0) usage.preempted += count;
    }
  }
  return usage;
}

// The share of the machine that some CPU time kept busy: CPU seconds over
// wall seconds times its cores, in percent.
inline double BusyPercent(double cpuSeconds, double wallSeconds, unsigned cores) {
  return wallSeconds > 0 && cores > 0 ? 100.0 * cpuSeconds / (wallSeconds * cores) : 0.0;
}

// The machine's load averages over 1, 5 and 15 minutes, as /proc/loadavg
// has them ("1.02 0.85 0.60").
inline std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// "VmRSS" or "VmHWM" of /proc/self/status in MB.
inline double StatusMegabytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::atof(line.c_str() + key.size() + 1) / 1024.0;
  }
  return 0;
}

inline double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5)];
}

// Every lane's samples in one list.
inline std::vector<double> All(const std::vector<std::vector<double>>& perLane) {
  std::vector<double> all;
  for (const auto& lane : perLane) all.insert(all.end(), lane.begin(), lane.end());
  return all;
}

// The round trips of one phase: how many over how long, and their p50 and
// p99 in milliseconds.
struct CRoundTrips {
  size_t count = 0;
  double seconds = 0;
  double perSecond = 0;
  double p50 = 0, p99 = 0;
};

// From every lane's round trips (in milliseconds) over `seconds`.
inline CRoundTrips RoundTrips(const std::vector<std::vector<double>>& perLane, double seconds) {
  CRoundTrips trips;
  const std::vector<double> all = All(perLane);
  trips.count = all.size();
  trips.seconds = seconds;
  trips.perSecond = seconds > 0 ? static_cast<double>(all.size()) / seconds : 0.0;
  trips.p50 = Percentile(all, 0.50);
  trips.p99 = Percentile(all, 0.99);
  return trips;
}

// The main thread's wait between phases.
inline void Pause(std::chrono::milliseconds time) {
  platform::CEvent never(true, false);
  never.Wait(static_cast<uint32_t>(time.count()));
}

// The end of one phase of a load benchmark: each lane reports once the last
// request it sent in the phase has its answer, and the main thread waits for
// every lane before it reads the phase's figures and starts the next phase,
// so that no request of one phase is counted in another.
class CPhaseDrain {
 public:
  explicit CPhaseDrain(size_t lanes) : left_(lanes) {
    if (lanes == 0) drained_.Set();
  }
  CPhaseDrain(const CPhaseDrain&) = delete;
  CPhaseDrain& operator=(const CPhaseDrain&) = delete;

  // One lane is done with the phase; once per lane.
  void Done() {
    if (left_.fetch_sub(1) == 1) drained_.Set();
  }
  // True once every lane is done; false when `failed` is set first (a lane
  // gave up and will never report) or after timeoutMs.
  bool Wait(platform::CEvent& failed, uint32_t timeoutMs) {
    return platform::WaitForEvents({&drained_, &failed}, timeoutMs) == 0;
  }

 private:
  std::atomic<size_t> left_;
  platform::CEvent drained_{true, false};
};

// One phase of load as the lanes see it: the main thread sets `start`, and
// `stop` once the phase's time is up; each lane then ends the round trip it
// is in and reports to `drained`, so the next phase starts clean. Each lane
// keeps its own round trips.
struct CLanePhase {
  explicit CLanePhase(size_t lanes) : drained(lanes), ms(lanes) {}
  platform::CEvent start{true, false};
  platform::CEvent stop{true, false};
  CPhaseDrain drained;
  std::vector<std::vector<double>> ms;  // each lane's round trips

  // Main thread: runs the phase for `time`, then waits for every lane to
  // end it; false when `failed` came first or the lanes took drainMs more.
  bool Run(std::chrono::milliseconds time, platform::CEvent& failed, uint32_t drainMs) {
    start.Set();
    Pause(time);
    stop.Set();
    return drained.Wait(failed, drainMs);
  }
  // A lane: waits for the phase's start; false when `fleetStop` comes first.
  bool Begin(platform::CEvent& fleetStop) {
    return platform::WaitForEvents({&start, &fleetStop}, platform::kInfinite) == 0;
  }
};

// The load benchmarks' command line: "--kept-blob" anywhere, the rest by
// position.
struct CBenchArguments {
  bool keptBlobs = false;
  std::vector<std::string> positional;

  CBenchArguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
      if (std::string(argv[i]) == "--kept-blob") {
        keptBlobs = true;
      } else {
        positional.emplace_back(argv[i]);
      }
    }
  }
  // The n-th positional argument, or null when there are fewer.
  const char* At(size_t n) const { return positional.size() > n ? positional[n].c_str() : nullptr; }
};

}  // namespace benchfigures
