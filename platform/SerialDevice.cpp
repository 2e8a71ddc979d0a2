#include "platform/SerialDevice.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/SystemError.h"

namespace platform {

namespace {

// Nothing to read or no room to write just now, or a signal came first: the
// caller waits and tries again.
bool NothingDoneYet() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

struct SpeedEntry {
  int baudRate;
  speed_t speed;
};

constexpr SpeedEntry kSpeeds[] = {
    {300, B300}, {1200, B1200}, {2400, B2400}, {9600, B9600}, {19200, B19200}, {115200, B115200},
};

bool SpeedOf(int baudRate, speed_t& speed) {
  for (const SpeedEntry& entry : kSpeeds) {
    if (entry.baudRate == baudRate) {
      speed = entry.speed;
      return true;
    }
  }
  return false;
}

// The character framing as control flags; false for one this class does not know.
bool FramingFlags(const CSerialFraming& framing, tcflag_t& flags) {
  flags = 0;
  switch (framing.dataBits) {
    case 7: flags |= CS7; break;
    case 8: flags |= CS8; break;
    default: return false;
  }
  switch (framing.parity) {
    case 'E': flags |= PARENB; break;
    case 'O': flags |= PARENB | PARODD; break;
    case 'N': break;
    default: return false;
  }
  switch (framing.stopBits) {
    case 1: break;
    case 2: flags |= CSTOPB; break;
    default: return false;
  }
  return true;
}

// Whether the device kept the speed and framing of `wanted`.
bool Kept(const termios& wanted, const termios& taken) {
  return (taken.c_cflag & kFramingFlags) == (wanted.c_cflag & kFramingFlags) &&
         cfgetispeed(&taken) == cfgetispeed(&wanted) && cfgetospeed(&taken) == cfgetospeed(&wanted);
}

class CDeviceSerialLines : public ISerialLines {
 public:
  uint32_t ApplySettings(int fd, const termios& wanted, termios& taken) override {
    if (::tcsetattr(fd, TCSANOW, &wanted) != 0) return LastSystemError();
    // tcsetattr succeeds when any one of the changes took: only the settings
    // read back say what the device keeps.
    if (::tcgetattr(fd, &taken) != 0) return LastSystemError();
    return 0;
  }

  uint32_t GetModemLines(int fd, uint32_t& lines) override {
    lines = 0;
    int status = 0;
    if (::ioctl(fd, TIOCMGET, &status) != 0) return LastSystemError();
    if (status & TIOCM_CTS) lines |= kModemCtsOn;
    if (status & TIOCM_DSR) lines |= kModemDsrOn;
    if (status & TIOCM_RNG) lines |= kModemRingOn;
    if (status & TIOCM_CAR) lines |= kModemCarrierOn;
    return 0;
  }

  uint32_t SetLine(int fd, SerialLine line, bool raised) override {
    const int bit = line == SerialLine::kDtr ? TIOCM_DTR : TIOCM_RTS;
    if (::ioctl(fd, raised ? TIOCMBIS : TIOCMBIC, &bit) != 0) return LastSystemError();
    return 0;
  }
};

}  // namespace

ISerialLines& DeviceSerialLines() {
  static CDeviceSerialLines* lines = new CDeviceSerialLines();  // lives until exit
  return *lines;
}

std::string SerialDevicePath(const std::string& workingFolder, int portNumber) {
  const std::string local = workingFolder + "/COM" + std::to_string(portNumber);
  struct stat info {};
  if (::lstat(local.c_str(), &info) == 0) return local;
  return "/dev/ttyS" + std::to_string(portNumber - 1);
}

bool IsSupportedBaudRate(int baudRate) {
  speed_t speed;
  return SpeedOf(baudRate, speed);
}

CSerialDevice::CSerialDevice(ISerialLines& lines) : lines_(lines) {}

CSerialDevice::~CSerialDevice() { Close(); }

uint32_t CSerialDevice::Open(const std::string& path, const CSerialFraming& framing) {
  Close();
  speed_t speed;
  tcflag_t framingFlags;
  if (!SpeedOf(framing.baudRate, speed) || !FramingFlags(framing, framingFlags)) return EINVAL;

  CFileDescriptor file(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!file.IsOpen()) return LastSystemError();
  const int fd = file.Get();
  // ENOTTY here for anything that is not a terminal device.
  if (::ioctl(fd, TIOCEXCL) != 0) return LastSystemError();
  // The exclusive mark lives in the terminal: a failed open takes it back.
  const auto fail = [fd](uint32_t code) {
    ::ioctl(fd, TIOCNXCL);
    return code;
  };
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(errno == EWOULDBLOCK ? EBUSY : LastSystemError());

  termios wanted{};
  if (::tcgetattr(fd, &wanted) != 0) return fail(LastSystemError());
  ::cfmakeraw(&wanted);
  wanted.c_iflag &= ~(INPCK | IXON | IXOFF | IXANY);
  wanted.c_cflag &= ~kFramingFlags;
  wanted.c_cflag |= framingFlags | CREAD | CLOCAL | HUPCL | CRTSCTS;
  wanted.c_cc[VMIN] = 0;
  wanted.c_cc[VTIME] = 0;
  if (::cfsetispeed(&wanted, speed) != 0 || ::cfsetospeed(&wanted, speed) != 0) return fail(EINVAL);

  termios taken{};
  if (const uint32_t code = lines_.ApplySettings(fd, wanted, taken)) return fail(code);
  if (!Kept(wanted, taken)) return fail(kFramingNotTaken);
  if (const uint32_t code = lines_.SetLine(fd, SerialLine::kDtr, true)) return fail(code);
  if (const uint32_t code = lines_.SetLine(fd, SerialLine::kRts, true)) return fail(code);
  ::tcflush(fd, TCIOFLUSH);

  fd_ = std::move(file);
  settings_ = wanted;
  return 0;
}

void CSerialDevice::Close() {
  if (!fd_.IsOpen()) return;
  // HUPCL drops DTR at the close; lines that are not the device's own are
  // told so, as the modem behind them would see it.
  lines_.SetLine(fd_.Get(), SerialLine::kDtr, false);
  // The exclusive mark lives in the terminal, not in the descriptor: it would
  // outlast this close while anyone else holds the device open.
  ::ioctl(fd_.Get(), TIOCNXCL);
  fd_.Reset();
}

uint32_t CSerialDevice::Read(char* buffer, size_t size, size_t& got) {
  got = 0;
  if (!fd_.IsOpen()) return EBADF;
  if (size == 0) return 0;
  const ssize_t n = ::read(fd_.Get(), buffer, size);
  if (n >= 0) {
    got = static_cast<size_t>(n);
    return 0;
  }
  return NothingDoneYet() ? 0 : LastSystemError();
}

uint32_t CSerialDevice::Write(const char* data, size_t size, size_t& written) {
  written = 0;
  if (!fd_.IsOpen()) return EBADF;
  if (size == 0) return 0;
  const ssize_t n = ::write(fd_.Get(), data, size);
  if (n >= 0) {
    written = static_cast<size_t>(n);
    return 0;
  }
  return NothingDoneYet() ? 0 : LastSystemError();
}

FdWait CSerialDevice::WaitReadable(uint32_t timeoutMs, CEvent* stopEvent) const {
  return platform::WaitReadable(fd_.Get(), timeoutMs, stopEvent);
}

FdWait CSerialDevice::WaitWritable(uint32_t timeoutMs, CEvent* stopEvent) const {
  return platform::WaitWritable(fd_.Get(), timeoutMs, stopEvent);
}

uint32_t CSerialDevice::InputQueued(uint32_t& count) const {
  count = 0;
  int queued = 0;
  if (::ioctl(fd_.Get(), TIOCINQ, &queued) != 0) return LastSystemError();
  count = queued > 0 ? static_cast<uint32_t>(queued) : 0;
  return 0;
}

uint32_t CSerialDevice::QueueState(CSerialQueueState& state) const {
  state = CSerialQueueState{};
  if (const uint32_t code = InputQueued(state.inQueue)) return code;
  int queued = 0;
  if (::ioctl(fd_.Get(), TIOCOUTQ, &queued) != 0) return LastSystemError();
  state.outQueue = queued > 0 ? static_cast<uint32_t>(queued) : 0;
  if (state.outQueue > 0 && (settings_.c_cflag & CRTSCTS)) {
    uint32_t lines = 0;
    if (ModemLines(lines) == 0) state.ctsHold = (lines & kModemCtsOn) == 0;
  }
  return 0;
}

uint32_t CSerialDevice::ModemLines(uint32_t& lines) const {
  lines = 0;
  if (!fd_.IsOpen()) return EBADF;
  return lines_.GetModemLines(fd_.Get(), lines);
}

uint32_t CSerialDevice::SetLine(SerialLine line, bool raised) {
  if (!fd_.IsOpen()) return EBADF;
  return lines_.SetLine(fd_.Get(), line, raised);
}

uint32_t CSerialDevice::Purge(bool input, bool output) {
  if (!fd_.IsOpen()) return EBADF;
  if (!input && !output) return 0;
  const int queues = input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH);
  return ::tcflush(fd_.Get(), queues) == 0 ? 0 : LastSystemError();
}

uint32_t CSerialDevice::SetBaudRate(int baudRate) {
  if (!fd_.IsOpen()) return EBADF;
  speed_t speed;
  if (!SpeedOf(baudRate, speed)) return EINVAL;
  termios wanted = settings_;
  if (::cfsetispeed(&wanted, speed) != 0 || ::cfsetospeed(&wanted, speed) != 0) return EINVAL;
  termios taken{};
  if (const uint32_t code = lines_.ApplySettings(fd_.Get(), wanted, taken)) return code;
  if (!Kept(wanted, taken)) return kFramingNotTaken;
  settings_ = wanted;
  return 0;
}

}  // namespace platform
