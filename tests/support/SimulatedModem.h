#pragma once
// A test fixture with the modem simulator on a pseudo-terminal linked as COM3
// in the test's folder, and a serial port on it with short pauses.
// Test-only, header-only.

#include <gtest/gtest.h>

#include <memory>

#include "modemsim/ModemSimulator.h"
#include "processor/dial/SerialPort.h"
#include "support/LogCapture.h"
#include "support/SerialTestSupport.h"
#include "support/TempDir.h"

namespace testsupport {

// Simulator options whose guard time fits FastSerialTimes(), and a modem
// that echoes nothing. The simulator echoes what it reads when its thread gets
// to it, which on a loaded machine may be later than the port's 40 ms pause
// before a command's carriage return: the echo then comes after the port
// purged it and is read as the modem's answer (an init sent twice). A test of
// the echo turns it on and gives the pause a length far beside such delays.
inline CModemSimulatorOptions FastModemOptions() {
  CModemSimulatorOptions options;
  options.escapeGuardMs = 60;
  options.echoes = false;
  return options;
}

class SimulatedModemTest : public ::testing::Test {
 protected:
  static constexpr int kCom = 3;

  // Starts the simulator with `options` and makes the port (not opened)
  // with `times`.
  void StartModem(CModemSimulatorOptions options = FastModemOptions(), CSerialPortTimes times = FastSerialTimes()) {
    modem_ = std::make_unique<CModemSimulator>(std::move(options));
    ASSERT_TRUE(modem_->Start());
    ASSERT_TRUE(LinkComPort(dir_.Path(), kCom, modem_->DevicePath()));
    port_ = std::make_unique<CSerialPort>(abort_, &log_, dir_.Path(), modem_->Lines(), times);
  }

  void TearDown() override {
    port_.reset();  // before the lines it uses
    modem_.reset();
  }

  CModemSimulatorLog Log() const { return modem_->Log(); }

  TempDir dir_;
  CLogCapture log_;
  platform::CEvent abort_{true, false};
  std::unique_ptr<CModemSimulator> modem_;
  std::unique_ptr<CSerialPort> port_;
};

}  // namespace testsupport
