#include "soak/HostProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

namespace soak {

CHostProcess::CHostProcess(std::string program, std::vector<std::string> arguments)
    : program_(std::move(program)), arguments_(std::move(arguments)) {}

CHostProcess::~CHostProcess() {
  if (Running()) Kill();
}

bool CHostProcess::Start(uint32_t timeoutMs) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    lastError_ = "no pipe";
    return false;
  }
  std::vector<char*> argv{const_cast<char*>(program_.c_str())};
  for (const std::string& argument : arguments_) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const int failed = posix_spawn(&pid_, program_.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (failed != 0) {
    ::close(out[0]);
    pid_ = -1;
    lastError_ = "cannot start " + program_;
    return false;
  }
  // The first line says the port; the pipe stays open behind it but is
  // never read again (the host prints nothing more).
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (said.find('\n') == std::string::npos) {
    using std::chrono::milliseconds;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{out[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[256];
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    said.append(buffer, static_cast<size_t>(got));
  }
  ::close(out[0]);
  const std::string prefix = "lanes on port ";
  const size_t at = said.find(prefix);
  if (at == std::string::npos) {
    lastError_ = "the host did not start: " + said;
    Kill();
    return false;
  }
  lanePort_ = std::atoi(said.c_str() + at + prefix.size());
  return true;
}

int CHostProcess::Wait() {
  int status = 0;
  if (::waitpid(pid_, &status, 0) != pid_) status = 0;
  pid_ = -1;
  return status;
}

bool CHostProcess::Stop() {
  if (!Running()) return true;
  ::kill(pid_, SIGTERM);
  const int status = Wait();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    lastError_ = WIFEXITED(status) ? "the host ended with status " + std::to_string(WEXITSTATUS(status))
                                   : "the host ended on signal " + std::to_string(WTERMSIG(status));
    return false;
  }
  return true;
}

void CHostProcess::Kill() {
  if (!Running()) return;
  ::kill(pid_, SIGKILL);
  Wait();
}

testsupport::CProcessFigures CHostProcess::Figures() const {
  return Running() ? testsupport::ProcessFigures(pid_) : testsupport::CProcessFigures();
}

}  // namespace soak
