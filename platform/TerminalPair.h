#pragma once
// A new pseudo-terminal pair, the system's stand-in for a serial cable: the
// far end (the master side) and the device end, whose path (/dev/pts/N) a
// serial port opens like any serial device. The device end starts raw (no
// echo, no line editing), the way a serial port leaves it; neither end
// blocks. Test peers build on it (tools/modemsim); the host never opens one.
//
// Threads: any thread; the ends belong to the caller.

#include <cstdint>
#include <string>

#include "platform/File.h"

namespace platform {

// 0 with both ends open and `devicePath` set; otherwise the system error
// number, and neither end is open.
uint32_t OpenTerminalPair(CFileDescriptor& farEnd, CFileDescriptor& deviceEnd, std::string& devicePath);

}  // namespace platform
