#pragma once
// A test fixture with the serial port on COM4 over a pseudo-terminal whose far
// end the test reads and writes byte for byte, with modem lines the test
// raises and drops. The port has short pauses and is not opened. Test-only,
// header-only.

#include <gtest/gtest.h>

#include <string>

#include "modemsim/PseudoTerminal.h"
#include "modemsim/SimulatedSerialLines.h"
#include "processor/dial/SerialPort.h"
#include "support/LogCapture.h"
#include "support/SerialTestSupport.h"
#include "support/TempDir.h"

namespace testsupport {

class PseudoTerminalPortTest : public ::testing::Test {
 protected:
  static constexpr int kCom = 4;

  void SetUp() override {
    ASSERT_TRUE(far_.IsOpen());
    ASSERT_TRUE(LinkComPort(dir_.Path(), kCom, far_.DevicePath()));
  }

  void OpenPort() { ASSERT_TRUE(port_.Open(kCom, 19200, 'E', '7', '1')) << port_.LastError(); }
  void FarEndSends(const std::string& bytes) { ASSERT_TRUE(far_.WriteAll(bytes, 1000, nullptr)); }
  std::string FarEndReceives(size_t count, uint32_t quietMs = 200) {
    return testsupport::FarEndReceives(far_, count, quietMs);
  }

  TempDir dir_;
  CPseudoTerminal far_;
  CSimulatedSerialLines lines_;
  platform::CEvent abort_{true, false};
  CLogCapture log_;
  CSerialPort port_{abort_, &log_, dir_.Path(), lines_, FastSerialTimes()};
};

}  // namespace testsupport
