#include "modemsim/SimulatedSerialLines.h"

#include <cerrno>
#include <new>

#include "platform/SharedMapping.h"

using platform::DeviceSerialLines;
using platform::kFramingFlags;

CSimulatedSerialLines::~CSimulatedSerialLines() { platform::UnmapSharedFile(mapped_, sizeof(CLineState)); }

uint32_t CSimulatedSerialLines::ShareThrough(const std::string& path, bool create) {
  void* mapped = nullptr;
  if (const uint32_t code = platform::MapSharedFile(path, sizeof(CLineState), create, mapped)) return code;
  CLineState* shared = nullptr;
  if (create) {
    shared = new (mapped) CLineState;
    shared->modemLines.store(own_.modemLines.load());
    shared->dtr.store(own_.dtr.load());
    shared->rts.store(own_.rts.load());
    shared->keepsFraming.store(own_.keepsFraming.load());
  } else {
    shared = static_cast<CLineState*>(mapped);
  }
  platform::UnmapSharedFile(mapped_, sizeof(CLineState));
  mapped_ = mapped;
  state_ = shared;
  return 0;
}

uint32_t CSimulatedSerialLines::ApplySettings(int fd, const termios& wanted, termios& taken) {
  if (state_->keepsFraming.load() == 0) return DeviceSerialLines().ApplySettings(fd, wanted, taken);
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

uint32_t CSimulatedSerialLines::SetLine(int fd, platform::SerialLine line, bool raised) {
  if (fd < 0) return EBADF;
  std::atomic<uint32_t>& held = line == platform::SerialLine::kDtr ? state_->dtr : state_->rts;
  held.store(raised ? 1 : 0);
  if (lineChanged_) lineChanged_->Set();
  return 0;
}

