#pragma once
// A program of tools/ run as a child process by a test or a benchmark: its
// standard output comes back through a pipe, line by line, and the rest can
// be drained so the child never waits on a full pipe. Stop sends a signal
// and waits for the child. Test-only, header-only.
//
// Threads: one owner thread (the drain runs on a thread of its own).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testsupport {

class CChildProcess {
 public:
  CChildProcess() = default;
  ~CChildProcess() { Stop(SIGKILL); }
  CChildProcess(const CChildProcess&) = delete;
  CChildProcess& operator=(const CChildProcess&) = delete;

  // Starts argv[0] with the other arguments; false when it cannot be. Its
  // standard error goes to the file `errorPath` when one is named.
  bool Start(std::vector<std::string> arguments, const std::string& errorPath = "") {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (!errorPath.empty()) {
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
      ::close(fds[0]);
      pid_ = -1;
      return false;
    }
    output_ = fds[0];
    return true;
  }

  // The next line the child writes (without its line feed); false once its
  // output has ended.
  bool ReadLine(std::string& line) {
    line.clear();
    char c = 0;
    while (::read(output_, &c, 1) == 1) {
      if (c == '\n') return true;
      line += c;
    }
    return false;
  }

  // Reads and drops the rest of the child's output from now on.
  void DrainOutput() {
    drain_ = std::thread([fd = output_] {
      char buffer[4096];
      while (::read(fd, buffer, sizeof buffer) > 0) {
      }
    });
  }

  // Sends `signal` and waits for the child: its exit code, or -1 when it did
  // not exit by itself (or never ran).
  int Stop(int signal = SIGTERM) {
    int code = -1;
    if (pid_ > 0) {
      ::kill(pid_, signal);
      int status = 0;
      if (::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) code = WEXITSTATUS(status);
      pid_ = -1;
    }
    if (drain_.joinable()) drain_.join();
    if (output_ >= 0) ::close(output_);
    output_ = -1;
    return code;
  }

  // The child's process id; -1 when it is not running.
  pid_t Pid() const { return pid_; }

  // The child's user and system CPU so far, in seconds.
  double CpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int n = 3; fields >> field && n <= 15; ++n) {
      if (n == 14 || n == 15) ticks += std::atof(field.c_str());  // utime, stime
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::thread drain_;
};

}  // namespace testsupport
