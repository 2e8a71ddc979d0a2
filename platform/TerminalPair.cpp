#include "platform/TerminalPair.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <utility>

#include "platform/SystemError.h"

namespace platform {

uint32_t OpenTerminalPair(CFileDescriptor& farEnd, CFileDescriptor& deviceEnd, std::string& devicePath) {
  farEnd.Reset();
  deviceEnd.Reset();
  CFileDescriptor far(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!far.IsOpen() || ::grantpt(far.Get()) != 0 || ::unlockpt(far.Get()) != 0) return LastSystemError();
  char name[128];
  if (::ptsname_r(far.Get(), name, sizeof name) != 0) return LastSystemError();
  CFileDescriptor device(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  termios settings{};
  if (!device.IsOpen() || ::tcgetattr(device.Get(), &settings) != 0) return LastSystemError();
  ::cfmakeraw(&settings);
  const int flags = ::fcntl(far.Get(), F_GETFL);
  if (::tcsetattr(device.Get(), TCSANOW, &settings) != 0 || flags < 0 ||
      ::fcntl(far.Get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return LastSystemError();
  }
  devicePath = name;
  farEnd = std::move(far);
  deviceEnd = std::move(device);
  return 0;
}

}  // namespace platform
