#pragma once
// The headless host as a process of its own, the way a merchant runs it:
// started with a command line, stopped in order (SIGTERM) or killed
// (SIGKILL), and measured from /proc (threads, open descriptors, resident
// memory). The process is a child of the thread that starts it
// (support/ChildProcess.h), so it ends with the run however the run ends.
//
// Threads: one owner thread, the one that starts it. Start after a stop or
// kill starts a new process.

#include <cstdint>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ProcessFigures.h"

namespace soak {

class CHostProcess {
 public:
  // How long an orderly stop may take before the host is killed.
  static constexpr int kStopMs = 60000;

  CHostProcess(std::string program, std::vector<std::string> arguments);
  CHostProcess(const CHostProcess&) = delete;
  CHostProcess& operator=(const CHostProcess&) = delete;

  // Starts the program and waits (up to timeoutMs) for its "lanes on port N"
  // line. False with LastError when it did not start or said nothing.
  bool Start(uint32_t timeoutMs);
  // SIGTERM and the wait for the end (killed after kStopMs): true when it
  // ended with status 0.
  bool Stop();
  // SIGKILL and the wait for the end.
  void Kill();

  bool Running() const { return process_.Pid() > 0; }
  int LanePort() const { return lanePort_; }
  // Its figures now; every one -1 once it is not running.
  testsupport::CProcessFigures Figures() const;
  const std::string& LastError() const { return lastError_; }

 private:
  const std::string program_;
  const std::vector<std::string> arguments_;
  testsupport::CChildProcess process_;  // killed with this object
  int lanePort_ = 0;
  std::string lastError_;
};

}  // namespace soak
