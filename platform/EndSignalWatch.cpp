#include "platform/EndSignalWatch.h"

#include <signal.h>
#include <unistd.h>

#include "platform/ProcessSignals.h"

namespace platform {

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Gives `signal` its default action back (unless it is ignored, as nohup
// leaves SIGHUP) and lets it through on the calling thread.
void ByDefault(int signal) {
  struct sigaction current {};
  if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signal, &byDefault, nullptr);
  }
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
}

// The process ends as `signal` ends it.
[[noreturn]] void EndAtOnce(int signal) {
  ByDefault(signal);
  ::raise(signal);
  ::_exit(128 + signal);  // only if the signal did not end it
}

}  // namespace

CEndSignalWatch::CEndSignalWatch() {
  BlockEndSignals();
  if (!notice_.IsValid() || !stop_.IsValid() || !thread_.Start("end signals", [this] { Watch(); }, 0)) {
    for (int signal : kEndSignals) ByDefault(signal);
  }
}

CEndSignalWatch::~CEndSignalWatch() {
  stop_.Set();
  thread_.Join();
}

void CEndSignalWatch::Watch() {
  for (;;) {
    const int signal = WaitForEndSignal(&stop_);
    if (signal == 0) return;  // the watch stops
    int none = 0;
    if (!signal_.compare_exchange_strong(none, signal)) EndAtOnce(signal);
    notice_.Set();
  }
}

}  // namespace platform
