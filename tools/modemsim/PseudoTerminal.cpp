#include "modemsim/PseudoTerminal.h"

#include <cerrno>
#include <chrono>

#include "platform/Clock.h"
#include "platform/TerminalPair.h"

CPseudoTerminal::CPseudoTerminal() {
  openError_ = platform::OpenTerminalPair(farEnd_, deviceHold_, devicePath_);
}

uint32_t CPseudoTerminal::Read(char* buffer, size_t size, size_t& got) {
  got = 0;
  if (!farEnd_.IsOpen()) return EBADF;
  const uint32_t code = platform::DefaultFileSystem().Read(farEnd_, buffer, size, got);
  return code == EAGAIN || code == EINTR ? 0 : code;
}

bool CPseudoTerminal::WriteAll(std::string_view data, uint32_t timeoutMs, platform::CEvent* stopEvent) {
  if (!farEnd_.IsOpen()) return false;
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!data.empty()) {
    size_t written = 0;
    const uint32_t code = platform::DefaultFileSystem().Write(farEnd_, data.data(), data.size(), written);
    if (written > 0) {
      data.remove_prefix(written);
      continue;
    }
    if (code != 0 && code != EAGAIN && code != EINTR) return false;
    const uint32_t left = platform::MsUntil(end);
    if (left == 0) return false;
    if (platform::WaitWritable(farEnd_.Get(), left, stopEvent) != platform::FdWait::kReady) {
      return false;
    }
  }
  return true;
}

platform::FdWait CPseudoTerminal::WaitReadable(uint32_t timeoutMs, platform::CEvent* stopEvent) const {
  return platform::WaitReadable(farEnd_.Get(), timeoutMs, stopEvent);
}
