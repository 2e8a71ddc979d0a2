#include "platform/ProcessSignals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace platform {

bool IgnoreProcessSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  const bool pipe = sigaction(SIGPIPE, &ignore, nullptr) == 0;
  const bool fileSize = sigaction(SIGXFSZ, &ignore, nullptr) == 0;
  return pipe && fileSize;
}

namespace {

sigset_t EndSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  return signals;
}

// Written once by BlockEndSignals before the handler is installed; read by
// the handler and the wait.
int endEvent = -1;  // an eventfd (semaphore mode): one count per signal taken
std::atomic<int> lastEndSignal{0};

// Runs on whichever thread the kernel chose; only async-signal-safe calls.
void OnEndSignal(int number) {
  const int savedErrno = errno;
  lastEndSignal.store(number, std::memory_order_relaxed);
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(endEvent, &one, sizeof one);
  errno = savedErrno;
}

}  // namespace

void BlockEndSignals() {
  const sigset_t signals = EndSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  static std::once_flag installed;
  std::call_once(installed, [&signals] {
    endEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    struct sigaction take {};
    take.sa_handler = &OnEndSignal;
    take.sa_mask = signals;  // the handler never interrupts itself
    take.sa_flags = SA_RESTART;
    sigaction(SIGINT, &take, nullptr);
    sigaction(SIGTERM, &take, nullptr);
    // A hang-up the program was started to ignore (nohup) stays ignored.
    struct sigaction hangUp {};
    if (sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN) sigaction(SIGHUP, &take, nullptr);
  });
}

int WaitForEndSignal(CEvent* orEvent) {
  const sigset_t signals = EndSignals();
  if (endEvent < 0) {
    if (orEvent != nullptr) {
      orEvent->Wait();
      return 0;
    }
    // No eventfd could be made: the signal is taken from the pending set.
    int signal = 0;
    sigwait(&signals, &signal);
    return signal;
  }
  sigset_t before;
  pthread_sigmask(SIG_UNBLOCK, &signals, &before);
  bool eventCame = false;
  for (;;) {
    uint64_t count = 0;
    if (::read(endEvent, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) break;
    if (errno != EAGAIN && errno != EINTR) break;  // no event to wait on: nothing more to do
    if (orEvent != nullptr && orEvent->IsSet()) {
      eventCame = true;
      break;
    }
    pollfd readable[2] = {{endEvent, POLLIN, 0}, {orEvent != nullptr ? orEvent->Fd() : -1, POLLIN, 0}};
    ::poll(readable, orEvent != nullptr ? 2 : 1, -1);  // an interruption (the handler on this thread) reads again
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return eventCame ? 0 : lastEndSignal.load(std::memory_order_relaxed);
}

}  // namespace platform
