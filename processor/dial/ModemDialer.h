#pragma once
// The modem steps of the dial backup, on its serial port: opening the port
// with the checks a connected, powered modem passes, the init string, and the
// dial. Each step that fails leaves the text the dial backup shows or stores
// with the record in LastError.
//
// Threads: the dial worker's, like the port it drives.

#include <cstdint>
#include <string>
#include <string_view>

#include "processor/dial/SerialPort.h"

// The modem's settings: factory defaults, no echo, result codes in words,
// DCD follows the carrier, CTS flow control, extended result codes, DTR drop
// hangs up, and its waits for the carrier, the comma pause and the escape.
inline constexpr std::string_view kModemInitString = "AT&FE0Q0V1&C1&Q6X4$F1&D2S7=23S12=4S25=8";
inline constexpr std::string_view kDialCommand = "ATDT";

// The line settings of the dial-up link: 19200 baud, 7 data bits, even
// parity, 1 stop bit.
inline constexpr int kDialBaudRate = 19200;

class CModemDialer {
 public:
  static constexpr uint32_t kInitReplyTimeoutMs = 5000;
  static constexpr uint32_t kDialReplyTimeoutMs = 30000;
  static constexpr uint32_t kCarrierAfterConnectMs = 100;
  // A dial answered by anything but a failure word, or "CONNECT" without the carrier.
  static constexpr const char* kFailedToConnectText = "Failed To Connect.";

  // `port` must outlive the dialer.
  explicit CModemDialer(CSerialPort& port, uint32_t initReplyTimeoutMs = kInitReplyTimeoutMs,
                        uint32_t dialReplyTimeoutMs = kDialReplyTimeoutMs,
                        uint32_t carrierAfterConnectMs = kCarrierAfterConnectMs);

  // Opens COM `comNumber` at 19200 7E1 and checks that DSR and then CTS are
  // on. False, with the port closed and LastError saying which check failed,
  // otherwise.
  bool OpenPort(int comNumber);
  // 1: DSR, 2: CTS. True when the port is open and that line is on.
  bool CheckLine(int line);
  // Sends the init string, at most twice, until the modem's line holds "OK".
  bool InitModem();
  // Dials "ATDT" + `prefix` + `phoneNumber`; true on a "CONNECT" line with
  // the carrier on within carrierAfterConnectMs.
  bool Dial(std::string_view prefix, std::string_view phoneNumber);

  const std::string& LastError() const { return lastError_; }

  static constexpr int kDsrLine = 1;
  static constexpr int kCtsLine = 2;

 private:
  CSerialPort& port_;
  const uint32_t initReplyTimeoutMs_;
  const uint32_t dialReplyTimeoutMs_;
  const uint32_t carrierAfterConnectMs_;
  std::string lastError_;
};
