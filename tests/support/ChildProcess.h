#pragma once
// A program of tools/ (or any other) run as a child process by a test or a
// benchmark: its standard output (and, when asked, its standard error) comes
// back through a pipe, line by line or as it comes, and the rest can be
// drained so the child never waits on a full pipe; its standard input is
// /dev/null. Stop sends a signal and waits for the child, within a bound
// when given one. Every child is tied to the thread that starts it, so it
// ends even when the test process is killed or aborts (a sanitizer's
// report): no program a test started (an X server, a host waiting for its
// end signal) outlives the test, nor holds the test's output open after it.
// Test-only, header-only.
//
// Threads: one owner thread, which starts the child and lives as long as it
// (a test's own thread); the drain runs on a thread of its own.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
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
      const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (input >= 0) ::dup2(input, STDIN_FILENO);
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
    ended_.clear();
    // The child's end as an event, for Stop's bound (none without it); a
    // close-on-exec descriptor. (The C library's wrapper is declared without
    // C linkage in this Debian's header, hence the system call.)
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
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

  // Appends to `text` what the child has written, waiting up to timeoutMs
  // (-1: no bound) for the first bytes. True also when nothing came in
  // time; false once its output has ended.
  bool Read(std::string& text, int timeoutMs) {
    pollfd ready{output_, POLLIN, 0};
    if (::poll(&ready, 1, timeoutMs) <= 0) return true;
    char buffer[4096];
    const ssize_t got = ::read(output_, buffer, sizeof buffer);
    if (got <= 0) return false;
    text.append(buffer, static_cast<size_t>(got));
    return true;
  }

  // The read end of the child's output, to wait on beside other
  // descriptors; this object's, open until Stop.
  int OutputFd() const { return output_; }

  // Reads and drops the rest of the child's output from now on.
  void DrainOutput() {
    drain_ = std::thread([fd = output_] {
      char buffer[4096];
      while (::read(fd, buffer, sizeof buffer) > 0) {
      }
    });
  }

  // Sends `signal` (0: none) and waits for the child; one that has not ended
  // within timeoutMs (-1: no bound) is killed (SIGKILL). Its exit code, or
  // -1 when it did not exit by itself (or never ran); Ended() says how it
  // ended.
  int Stop(int signal = SIGTERM, int timeoutMs = -1) {
    int code = -1;
    if (pid_ > 0) {
      ::kill(pid_, signal);
      pollfd ended{pidfd_, POLLIN, 0};
      const bool late = timeoutMs >= 0 && pidfd_ >= 0 && ::poll(&ended, 1, timeoutMs) == 0;
      if (late) ::kill(pid_, SIGKILL);
      int status = 0;
      if (::waitpid(pid_, &status, 0) != pid_) {
        ended_ = "was reaped elsewhere";
      } else if (late) {
        ended_ = "did not end within " + std::to_string(timeoutMs) + " ms" +
                 (signal != 0 ? " of signal " + std::to_string(signal) : "") + ", so it was killed";
      } else if (WIFEXITED(status)) {
        code = WEXITSTATUS(status);
        ended_ = "ended with status " + std::to_string(code);
      } else {
        ended_ = "ended on signal " + std::to_string(WTERMSIG(status));
      }
      pid_ = -1;
    }
    if (pidfd_ >= 0) ::close(pidfd_);
    pidfd_ = -1;
    if (drain_.joinable()) drain_.join();
    if (output_ >= 0) ::close(output_);
    output_ = -1;
    return code;
  }

  // How the last child ended ("ended with status 1", "ended on signal 9",
  // "did not end within 5000 ms of signal 15, so it was killed"), once Stop
  // has waited for it; empty until then.
  const std::string& Ended() const { return ended_; }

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
  int pidfd_ = -1;
  int output_ = -1;
  std::string ended_;
  std::thread drain_;
};

}  // namespace testsupport
