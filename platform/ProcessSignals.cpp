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

}  // namespace platform
