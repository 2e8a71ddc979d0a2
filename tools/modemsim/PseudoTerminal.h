#pragma once
// A pseudo-terminal pair standing in for a serial cable: the far end (the
// master side) is held here and read and written by a simulated peer, the
// modem simulator above all; the device end has a path (/dev/pts/N) that the
// port opens like any serial device, or that a person opens with a terminal
// program.
//
// The pair keeps a descriptor of its own on the device end, so the far end
// never sees a hang-up while the port closes and opens again. The device end
// starts raw (no echo, no line editing), the way the port leaves it.
//
// A pseudo-terminal has no modem lines and passes eight bits whatever the
// framing: CSimulatedSerialLines (modemsim/SimulatedSerialLines.h) makes up
// for that.
//
// Threads: one thread uses the far end at a time; DevicePath may be read from
// any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Event.h"
#include "platform/File.h"

class CPseudoTerminal {
 public:
  // Makes the pair; IsOpen is false when the system refused (the code is in
  // OpenError).
  CPseudoTerminal();
  CPseudoTerminal(const CPseudoTerminal&) = delete;
  CPseudoTerminal& operator=(const CPseudoTerminal&) = delete;

  bool IsOpen() const { return farEnd_.IsOpen(); }
  uint32_t OpenError() const { return openError_; }
  const std::string& DevicePath() const { return devicePath_; }

  // Reads at most `size` bytes the device end wrote, without waiting (`got`
  // 0: none waiting).
  uint32_t Read(char* buffer, size_t size, size_t& got);
  // Writes every byte for the device end to read, waiting for room while
  // needed, up to timeoutMs in all or until `stopEvent` (may be null) is
  // signalled. False when not every byte went.
  bool WriteAll(std::string_view data, uint32_t timeoutMs, platform::CEvent* stopEvent);
  // Waits until the device end has written something, as platform::WaitReadable.
  platform::FdWait WaitReadable(uint32_t timeoutMs, platform::CEvent* stopEvent) const;

 private:
  platform::CFileDescriptor farEnd_;
  platform::CFileDescriptor deviceHold_;
  std::string devicePath_;
  uint32_t openError_ = 0;
};
