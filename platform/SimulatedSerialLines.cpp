#include "platform/SimulatedSerialLines.h"

#include <cerrno>

namespace platform {

uint32_t CSimulatedSerialLines::ApplySettings(int fd, const termios& wanted, termios& taken) {
  if (!keepsFraming_.load()) return DeviceSerialLines().ApplySettings(fd, wanted, taken);
  // The pseudo-terminal gets everything but the framing, which it cannot
  // hold (the C library would report its refusal); the framing asked for is
  // what a real port would read back.
  termios applied = wanted;
  applied.c_cflag = (applied.c_cflag & ~kFramingFlags) | CS8;
  if (const uint32_t code = DeviceSerialLines().ApplySettings(fd, applied, taken)) return code;
  taken.c_cflag = (taken.c_cflag & ~kFramingFlags) | (wanted.c_cflag & kFramingFlags);
  return 0;
}

uint32_t CSimulatedSerialLines::GetModemLines(int fd, uint32_t& lines) {
  lines = fd >= 0 ? ModemLines() : 0;
  return fd >= 0 ? 0 : EBADF;
}

uint32_t CSimulatedSerialLines::SetLine(int fd, SerialLine line, bool raised) {
  if (fd < 0) return EBADF;
  std::atomic<bool>& held = line == SerialLine::kDtr ? dtr_ : rts_;
  held.store(raised);
  if (lineChanged_) lineChanged_->Set();
  return 0;
}

}  // namespace platform
