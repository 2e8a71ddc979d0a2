#pragma once
// A program of tools/ run as a child process by a test or a benchmark: its
// standard output (and, when asked, its standard error) comes back through a
// pipe, line by line, and the rest can be drained so the child never waits
// on a full pipe. Stop sends a signal and waits for the child. Every child
// is tied to the thread that starts it, so it ends even when the test
// process is killed or aborts (a sanitizer's report): no program a test
// started (an X server, a host waiting for its end signal) outlives the
// test, nor holds the test's output open after it. Test-only, header-only.
//
// Threads: one owner thread, which starts the child and lives as long as it
// (a test's own thread); the drain runs on a thread of its own.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class CChildProcess {
 public:
  CChildProcess() = default;
  ~CChildProcess() { Stop(SIGKILL); }
  CChildProcess(const CChildProcess&) = delete;
  CChildProcess& operator=(const CChildProcess&) = delete;

  // What becomes of the child's standard error.
  enum class Errors { kInherited, kWithOutput, kDiscarded };

  // Starts argv[0] (a path, or a name looked up in PATH) with the other
  // arguments; false when it cannot be. The kernel kills the child (SIGKILL)
  // when the calling thread ends, with the process or alone, however it
  // ends. (posix_spawn cannot ask for that parent-death signal: a fork whose
  // child asks for it, with only async-signal-safe calls before the exec,
  // and reports a failed exec through a close-on-exec pipe.)
  bool Start(std::vector<std::string> arguments, Errors errors = Errors::kInherited) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int execStatus[2];
    if (::pipe2(execStatus, O_CLOEXEC) != 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      return false;
    }
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);  // the starter ended before the call
      ::dup2(fds[1], STDOUT_FILENO);
      if (errors == Errors::kWithOutput) ::dup2(fds[1], STDERR_FILENO);
      if (errors == Errors::kDiscarded) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) ::dup2(null, STDERR_FILENO);
      }
      ::execvp(argv[0], argv.data());
      const int failure = errno;
      [[maybe_unused]] const ssize_t told = ::write(execStatus[1], &failure, sizeof failure);
      ::_exit(127);
    }
    ::close(fds[1]);
    ::close(execStatus[1]);
    int failure = 0;
    const bool execFailed =
        pid_ > 0 && ::read(execStatus[0], &failure, sizeof failure) == static_cast<ssize_t>(sizeof failure);
    ::close(execStatus[0]);
    if (pid_ <= 0 || execFailed) {
      if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
      ::close(fds[0]);
      pid_ = -1;
      return false;
    }
    output_ = fds[0];
    return true;
  }

  // The next line the child writes (without its line feed); false once its
  // output has ended, or when no whole line came within timeoutMs (-1: no
  // bound).
  bool ReadLine(std::string& line, int timeoutMs = -1) {
    line.clear();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char c = 0;
    for (;;) {
      if (timeoutMs >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        pollfd ready{output_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1) return false;
      }
      if (::read(output_, &c, 1) != 1) return false;
      if (c == '\n') return true;
      line += c;
    }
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
