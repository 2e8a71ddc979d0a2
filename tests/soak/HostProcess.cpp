#include "soak/HostProcess.h"

#include <signal.h>

#include <cstdlib>
#include <utility>

namespace soak {

CHostProcess::CHostProcess(std::string program, std::vector<std::string> arguments)
    : program_(std::move(program)), arguments_(std::move(arguments)) {}

bool CHostProcess::Start(uint32_t timeoutMs) {
  std::vector<std::string> command{program_};
  command.insert(command.end(), arguments_.begin(), arguments_.end());
  if (!process_.Start(command)) {
    lastError_ = "cannot start " + program_;
    return false;
  }
  // The first line says the port; the host prints nothing more, but what
  // it might is read and dropped.
  std::string said;
  process_.ReadLine(said, static_cast<int>(timeoutMs));
  const std::string prefix = "lanes on port ";
  const size_t at = said.find(prefix);
  if (at == std::string::npos) {
    lastError_ = "the host did not start: " + said;
    Kill();
    return false;
  }
  lanePort_ = std::atoi(said.c_str() + at + prefix.size());
  process_.DrainOutput();
  return true;
}

bool CHostProcess::Stop() {
  if (!Running()) return true;
  if (process_.Stop(SIGTERM, kStopMs) != 0) {
    lastError_ = "the host " + process_.Ended();
    return false;
  }
  return true;
}

void CHostProcess::Kill() { process_.Stop(SIGKILL); }

testsupport::CProcessFigures CHostProcess::Figures() const {
  return Running() ? testsupport::ProcessFigures(process_.Pid()) : testsupport::CProcessFigures();
}

}  // namespace soak
