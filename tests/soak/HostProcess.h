#pragma once
// The headless host as a process of its own, the way a merchant runs it:
// started with a command line, stopped in order (SIGTERM) or killed
// (SIGKILL), and measured from /proc (threads, open descriptors, resident
// memory).
//
// Threads: one owner thread. Start after a stop or kill starts a new process.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/ProcessFigures.h"

namespace soak {

class CHostProcess {
 public:
  CHostProcess(std::string program, std::vector<std::string> arguments);
  ~CHostProcess();  // kills a process still running
  CHostProcess(const CHostProcess&) = delete;
  CHostProcess& operator=(const CHostProcess&) = delete;

  // Starts the program and waits (up to timeoutMs) for its "lanes on port N"
  // line. False with LastError when it did not start or said nothing.
  bool Start(uint32_t timeoutMs);
  // SIGTERM and the wait for the end: true when it ended with status 0.
  bool Stop();
  // SIGKILL and the wait for the end.
  void Kill();

  bool Running() const { return pid_ > 0; }
  int LanePort() const { return lanePort_; }
  // Its figures now; every one -1 once it is not running.
  testsupport::CProcessFigures Figures() const;
  const std::string& LastError() const { return lastError_; }

 private:
  int Wait();

  const std::string program_;
  const std::vector<std::string> arguments_;
  pid_t pid_ = -1;
  int lanePort_ = 0;
  std::string lastError_;
};

}  // namespace soak
