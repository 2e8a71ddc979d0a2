#pragma once
// The serial device under the modem link: a terminal device opened the way a
// modem and the processor's dial-in expect the line, and the few calls the
// port class above it makes on it.
//
// What Open does, in order: opens the path for reading and writing without
// becoming its controlling terminal and without ever blocking (O_NOCTTY,
// O_NONBLOCK); makes it exclusive (TIOCEXCL, and an advisory lock, since
// TIOCEXCL does not hold against a privileged second opener); sets it raw at
// the given speed and framing, no parity check on input (INPCK off), no
// XON/XOFF in either direction, CTS flow control for output (CRTSCTS), modem
// status lines ignored for opening and reading (CLOCAL, so losing the carrier
// neither sends SIGHUP nor fails reads), DTR dropped at the last close
// (HUPCL), reads that return at once with what is queued (VMIN 0, VTIME 0);
// reads the settings back and fails when the speed or the framing did not
// take; raises DTR and RTS; empties both queues.
//
// The seam: ISerialLines carries what a real port does and a pseudo-terminal
// cannot (keeping 7E1, the modem status lines, DTR and RTS). DeviceSerialLines
// is the real one; the modem simulator's CSimulatedSerialLines
// (tools/modemsim/SimulatedSerialLines.h) lets tests and the simulator run
// this same code over a pseudo-terminal (platform/TerminalPair.h).
//
// Codes: 0 for success, otherwise an errno value (platform/SystemError.h
// numbering); kFramingNotTaken when the device did not keep what was asked.
//
// Threads: one owner opens, closes and uses a device. Between Open and Close
// InputQueued, ModemLines and WaitReadable may also be called from one other
// thread (the port's watcher); they change nothing in the object.

#include <termios.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Event.h"
#include "platform/File.h"

namespace platform {

// Bits of a modem status word, in the long-established numbering of one.
constexpr uint32_t kModemCtsOn = 0x0010;
constexpr uint32_t kModemDsrOn = 0x0020;
constexpr uint32_t kModemRingOn = 0x0040;
constexpr uint32_t kModemCarrierOn = 0x0080;  // receive-line-signal detect

// Open: the device refused the speed or the framing asked for.
constexpr uint32_t kFramingNotTaken = ENOTSUP;

// The control flags that hold the character framing (data bits, parity, stop bits).
constexpr tcflag_t kFramingFlags = CSIZE | PARENB | PARODD | CSTOPB;

// The lines the host drives.
enum class SerialLine { kDtr, kRts };

// Speed and character framing.
struct CSerialFraming {
  int baudRate = 19200;  // 300, 1200, 2400, 9600, 19200 or 115200
  char parity = 'E';     // 'E' even, 'O' odd, 'N' none
  int dataBits = 7;      // 7 or 8
  int stopBits = 1;      // 1 or 2
};

// The queue state in the long-established record's terms.
struct CSerialQueueState {
  uint32_t inQueue = 0;   // bytes received and not yet read (TIOCINQ)
  uint32_t outQueue = 0;  // bytes written and not yet sent (TIOCOUTQ)
  bool ctsHold = false;   // output waits for CTS
  bool dsrHold = false;   // output waits for DSR (never: no DSR flow control)
};

// What differs between a real port and a pseudo-terminal. Every method
// returns 0 or a code and is called with the device's open descriptor.
class ISerialLines {
 public:
  virtual ~ISerialLines() = default;
  // Applies `wanted` (tcsetattr) and reads back what the device keeps.
  virtual uint32_t ApplySettings(int fd, const termios& wanted, termios& taken) = 0;
  // The kModem* bits that are on.
  virtual uint32_t GetModemLines(int fd, uint32_t& lines) = 0;
  virtual uint32_t SetLine(int fd, SerialLine line, bool raised) = 0;
};

// termios, TIOCMGET, TIOCMBIS and TIOCMBIC on the device itself (lives until
// the process exits; thread-safe).
ISerialLines& DeviceSerialLines();

// The device of "COM n": the file `COMn` in `workingFolder` when anything
// (a device node, or a symbolic link a person points at /dev/ttyUSB0) has
// that name there, otherwise /dev/ttyS{n-1}.
std::string SerialDevicePath(const std::string& workingFolder, int portNumber);

// True for the speeds Open accepts.
bool IsSupportedBaudRate(int baudRate);

class CSerialDevice {
 public:
  // `lines` must outlive the device.
  explicit CSerialDevice(ISerialLines& lines = DeviceSerialLines());
  ~CSerialDevice();  // closes
  CSerialDevice(const CSerialDevice&) = delete;
  CSerialDevice& operator=(const CSerialDevice&) = delete;

  // Opens as described above; a device already open is closed first. On
  // failure the device is closed and the code says why (EBUSY: another
  // opener holds it; EINVAL: the framing is not one this class knows).
  uint32_t Open(const std::string& path, const CSerialFraming& framing);
  // Closes (DTR falls through HUPCL); a closed device stays closed.
  void Close();
  bool IsOpen() const { return fd_.IsOpen(); }
  // The descriptor, for polls; -1 when closed. Owned by the device.
  int Fd() const { return fd_.Get(); }

  // Reads at most `size` queued bytes without waiting; `got` is 0 when none
  // are queued (that is success).
  uint32_t Read(char* buffer, size_t size, size_t& got);
  // Hands at most `size` bytes to the driver without waiting; `written` may
  // be fewer (0 when its queue is full: that is success too).
  uint32_t Write(const char* data, size_t size, size_t& written);
  // Waits up to timeoutMs until the device can be read / written, or until
  // `stopEvent` (may be null) is signalled. A closed device gives kError.
  FdWait WaitReadable(uint32_t timeoutMs, CEvent* stopEvent) const;
  FdWait WaitWritable(uint32_t timeoutMs, CEvent* stopEvent) const;

  // Bytes received and not yet read.
  uint32_t InputQueued(uint32_t& count) const;
  uint32_t QueueState(CSerialQueueState& state) const;
  uint32_t ModemLines(uint32_t& lines) const;
  uint32_t SetLine(SerialLine line, bool raised);
  // Discards what was received and not read / written and not sent (tcflush).
  uint32_t Purge(bool input, bool output);
  // Applies a new speed and checks that it took (kFramingNotTaken if not).
  uint32_t SetBaudRate(int baudRate);

 private:
  uint32_t Apply(const termios& wanted);

  ISerialLines& lines_;
  CFileDescriptor fd_;
  termios settings_{};  // the settings last applied
};

}  // namespace platform
