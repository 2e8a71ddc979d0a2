#include "platform/ProcessSignals.h"

#include <signal.h>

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
  return signals;
}

}  // namespace

void BlockEndSignals() {
  const sigset_t signals = EndSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

int WaitForEndSignal() {
  const sigset_t signals = EndSignals();
  int signal = 0;
  sigwait(&signals, &signal);
  return signal;
}

}  // namespace platform
