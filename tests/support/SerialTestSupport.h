#pragma once
// The serial port over a pseudo-terminal in tests: short pauses, a COMn link
// in the test's working folder, and the far end's reads. Test-only,
// header-only.

#include <unistd.h>

#include <string>

#include "modemsim/PseudoTerminal.h"
#include "processor/dial/SerialPort.h"

namespace testsupport {

// The port's pauses, shortened; the echo pause keeps its real 40 ms, which
// the dialogue tests measure.
inline CSerialPortTimes FastSerialTimes() {
  CSerialPortTimes times;
  times.lineCheckPeriodMs = 2;
  times.commandWriteMs = 2000;
  times.atCommandLeadMs = 20;
  times.atRetryPauseMs = 10;
  times.dtrCarrierLossMs = 100;
  times.hangUpReplyMs = 1000;
  times.escapeGuardMs = 120;
  times.watcherStartMs = 5000;
  return times;
}

// Makes `folder`/COM`n` a link to `devicePath`; true when it was made.
inline bool LinkComPort(const std::string& folder, int n, const std::string& devicePath) {
  const std::string link = folder + "/COM" + std::to_string(n);
  ::unlink(link.c_str());
  return ::symlink(devicePath.c_str(), link.c_str()) == 0;
}

// What the far end of `pty` receives until it has `count` bytes or nothing
// more comes within quietMs.
inline std::string FarEndReceives(CPseudoTerminal& pty, size_t count, uint32_t quietMs = 200) {
  std::string received;
  while (received.size() < count && pty.WaitReadable(quietMs, nullptr) == platform::FdWait::kReady) {
    char buffer[4096];
    size_t got = 0;
    if (pty.Read(buffer, sizeof buffer, got) != 0 || got == 0) break;
    received.append(buffer, got);
  }
  return received;
}

}  // namespace testsupport
