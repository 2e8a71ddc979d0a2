#include "platform/PseudoTerminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

namespace platform {

namespace {

uint32_t LastError() { return errno > 0 && errno < 4096 ? static_cast<uint32_t>(errno) : EIO; }

}  // namespace

CPseudoTerminal::CPseudoTerminal() {
  CFileDescriptor farEnd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!farEnd.IsOpen() || ::grantpt(farEnd.Get()) != 0 || ::unlockpt(farEnd.Get()) != 0) {
    openError_ = LastError();
    return;
  }
  char name[128];
  if (::ptsname_r(farEnd.Get(), name, sizeof name) != 0) {
    openError_ = LastError();
    return;
  }
  CFileDescriptor device(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  termios settings{};
  if (!device.IsOpen() || ::tcgetattr(device.Get(), &settings) != 0) {
    openError_ = LastError();
    return;
  }
  ::cfmakeraw(&settings);
  const int flags = ::fcntl(farEnd.Get(), F_GETFL);
  if (::tcsetattr(device.Get(), TCSANOW, &settings) != 0 || flags < 0 ||
      ::fcntl(farEnd.Get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    openError_ = LastError();
    return;
  }
  devicePath_ = name;
  deviceHold_ = std::move(device);
  farEnd_ = std::move(farEnd);
}

uint32_t CPseudoTerminal::Read(char* buffer, size_t size, size_t& got) {
  got = 0;
  if (!farEnd_.IsOpen()) return EBADF;
  const ssize_t n = ::read(farEnd_.Get(), buffer, size);
  if (n >= 0) {
    got = static_cast<size_t>(n);
    return 0;
  }
  return errno == EAGAIN || errno == EINTR ? 0 : LastError();
}

bool CPseudoTerminal::WriteAll(std::string_view data, uint32_t timeoutMs, CEvent* stopEvent) {
  if (!farEnd_.IsOpen()) return false;
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!data.empty()) {
    const ssize_t n = ::write(farEnd_.Get(), data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    if (WaitWritable(farEnd_.Get(), static_cast<uint32_t>(left), stopEvent) != FdWait::kReady) return false;
  }
  return true;
}

FdWait CPseudoTerminal::WaitReadable(uint32_t timeoutMs, CEvent* stopEvent) const {
  return platform::WaitReadable(farEnd_.Get(), timeoutMs, stopEvent);
}

}  // namespace platform
