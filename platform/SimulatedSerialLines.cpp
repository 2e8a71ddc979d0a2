#include "platform/SimulatedSerialLines.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <new>

#include "platform/File.h"

namespace platform {

CSimulatedSerialLines::~CSimulatedSerialLines() {
  if (mapped_) ::munmap(mapped_, sizeof(CLineState));
}

uint32_t CSimulatedSerialLines::ShareThrough(const std::string& path, bool create) {
  const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0);
  CFileDescriptor file(::open(path.c_str(), flags, 0600));
  if (!file.IsOpen()) return static_cast<uint32_t>(errno);
  if (create && ::ftruncate(file.Get(), sizeof(CLineState)) != 0) return static_cast<uint32_t>(errno);
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0) return static_cast<uint32_t>(errno);
  if (status.st_size != static_cast<off_t>(sizeof(CLineState))) return EINVAL;
  void* mapped = ::mmap(nullptr, sizeof(CLineState), PROT_READ | PROT_WRITE, MAP_SHARED, file.Get(), 0);
  if (mapped == MAP_FAILED) return static_cast<uint32_t>(errno);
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
  if (mapped_) ::munmap(mapped_, sizeof(CLineState));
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

uint32_t CSimulatedSerialLines::SetLine(int fd, SerialLine line, bool raised) {
  if (fd < 0) return EBADF;
  std::atomic<uint32_t>& held = line == SerialLine::kDtr ? state_->dtr : state_->rts;
  held.store(raised ? 1 : 0);
  if (lineChanged_) lineChanged_->Set();
  return 0;
}

}  // namespace platform
