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
    // Without the event a handler would have nothing to wake: a signal it
    // took on a library thread would be gone, and the wait's sigwait would
    // wait for ever. The signals then keep their default action there.
    if (endEvent < 0) return;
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
      // Nothing but `orEvent` can end this wait: meanwhile an end signal
      // ends the process by its default action rather than waiting unseen.
      sigset_t before;
      pthread_sigmask(SIG_UNBLOCK, &signals, &before);
      orEvent->Wait();
      pthread_sigmask(SIG_SETMASK, &before, nullptr);
      return 0;
    }
    // No eventfd could be made: the signal is taken from the pending set.
    int signal = 0;
    sigwait(&signals, &signal);
    return signal;
  }
  // The signals stay blocked on this thread but inside ppoll, which unblocks
  // them for its wait alone: one pending runs its handler here at once, one
  // that comes later ends the wait. Under ThreadSanitizer this also matters:
  // it makes a thread's signal bookkeeping on the thread's first wait, and a
  // signal that lands while that is being made is lost, so it must be made
  // while the signals are still blocked, as ppoll's interception does.
  sigset_t whileWaiting;
  pthread_sigmask(SIG_BLOCK, nullptr, &whileWaiting);
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigdelset(&whileWaiting, number);
  for (;;) {
    uint64_t count = 0;
    if (::read(endEvent, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) break;
    if (errno != EAGAIN && errno != EINTR) break;  // no event to wait on: nothing more to do
    if (orEvent != nullptr && orEvent->IsSet()) return 0;
    pollfd readable[2] = {{endEvent, POLLIN, 0}, {orEvent != nullptr ? orEvent->Fd() : -1, POLLIN, 0}};
    ::ppoll(readable, orEvent != nullptr ? 2 : 1, nullptr, &whileWaiting);  // an interruption reads again
  }
  return lastEndSignal.load(std::memory_order_relaxed);
}

}  // namespace platform
