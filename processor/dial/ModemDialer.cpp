#include "processor/dial/ModemDialer.h"

#include <string>

namespace {

constexpr std::string_view kTransmitFailedText = "Com Port Transmit Failed!";
constexpr std::string_view kNoInitResponseText = "Modem Failed - No Response to Init Command";
constexpr std::string_view kNoDialResponseText = "Modem Failed - No Response to Dial Command";
constexpr std::string_view kOkReply = "OK";
constexpr std::string_view kConnectReply = "CONNECT";
constexpr int kInitAttempts = 2;

// Modem replies to a dial that say why there is no call; the line itself is
// the text shown.
constexpr std::string_view kDialFailureWords[] = {"NO CARRIER", "ERROR",       "NO DIALTONE", "BUSY",
                                                   "NO ANSWER",  "LINE IN USE", "DIGITAL"};

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string CouldNotOpenText(int comNumber) {
  return "Could not Open Com Port " + std::to_string(comNumber) + ".";
}

std::string DsrInactiveText(int comNumber) {
  return "DSR found Inactive on Com Port " + std::to_string(comNumber) +
         ".\r\nMake Sure Vemoral Device is Connected and Powered.";
}

std::string CtsInactiveText(int comNumber) {
  return "CTS found Inactive on Com Port " + std::to_string(comNumber) +
         ".\r\nYou may have a defective COM Port.\r\n"
         "If you are emulating a COM Port,(USB to Serial Converter or equivalent)\r\n"
         "the emulation may not fully support Flow Control.\r\n"
         "Flow Control is required.\r\n";
}

}  // namespace

CModemDialer::CModemDialer(CSerialPort& port, uint32_t initReplyTimeoutMs, uint32_t dialReplyTimeoutMs,
                           uint32_t carrierAfterConnectMs)
    : port_(port),
      initReplyTimeoutMs_(initReplyTimeoutMs),
      dialReplyTimeoutMs_(dialReplyTimeoutMs),
      carrierAfterConnectMs_(carrierAfterConnectMs) {}

bool CModemDialer::OpenPort(int comNumber) {
  if (!port_.Open(comNumber, kDialBaudRate, 'E', '7', '1')) {
    lastError_ = CouldNotOpenText(comNumber);
    return false;
  }
  if (!CheckLine(kDsrLine)) {
    lastError_ = DsrInactiveText(comNumber);
    port_.Close();
    return false;
  }
  if (!CheckLine(kCtsLine)) {
    lastError_ = CtsInactiveText(comNumber);
    port_.Close();
    return false;
  }
  return true;
}

bool CModemDialer::CheckLine(int line) {
  if (!port_.IsOpen()) return false;
  if (line == kDsrLine) return port_.IsDsrOn();
  if (line == kCtsLine) return port_.IsCtsOn();
  return false;
}

bool CModemDialer::InitModem() {
  for (int attempt = 0; attempt < kInitAttempts; ++attempt) {
    port_.Purge();
    if (port_.SendCommand(kModemInitString, true) != SerialResult::kOk) {
      lastError_ = kTransmitFailedText;
      return false;
    }
    std::string line;
    if (port_.ReadLine(initReplyTimeoutMs_, line) == SerialResult::kOk) {
      lastError_ = line;
      if (Contains(line, kOkReply)) return true;
    } else {
      lastError_ = kNoInitResponseText;
    }
  }
  return false;
}

bool CModemDialer::Dial(std::string_view prefix, std::string_view phoneNumber) {
  std::string command(kDialCommand);
  command += prefix;
  command += phoneNumber;
  if (port_.SendCommand(command, true) != SerialResult::kOk) {
    lastError_ = kTransmitFailedText;
    return false;
  }
  std::string line;
  if (port_.ReadLine(dialReplyTimeoutMs_, line) != SerialResult::kOk) {
    lastError_ = kNoDialResponseText;
    return false;
  }
  if (Contains(line, kConnectReply) && port_.WaitForCarrier(carrierAfterConnectMs_)) return true;
  lastError_ = kFailedToConnectText;
  for (std::string_view word : kDialFailureWords) {
    if (Contains(line, word)) {
      lastError_ = line;
      break;
    }
  }
  return false;
}
