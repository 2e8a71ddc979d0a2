#pragma once
// What a running process holds now, from /proc: its threads, its open
// descriptors and its resident memory; -1 for a figure that could not be
// read (the process has gone). For the tests and benchmarks that watch the
// host, in their own process or in another. Test-only, header-only; any
// thread.

#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

}  // namespace testsupport
