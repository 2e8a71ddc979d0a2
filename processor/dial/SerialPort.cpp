#include "processor/dial/SerialPort.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "core/TextRoutines.h"
#include "dial/ModemReplies.h"
#include "platform/Clock.h"

namespace {

using Clock = std::chrono::steady_clock;

// The end of one blocking operation.
class CDeadline {
 public:
  explicit CDeadline(uint32_t timeoutMs) : end_(Clock::now() + std::chrono::milliseconds(timeoutMs)) {}
  // Milliseconds left, rounded up; 0 once passed.
  uint32_t RemainingMs() const { return platform::MsUntil(end_); }
  bool Passed() const { return Clock::now() >= end_; }

 private:
  const Clock::time_point end_;
};

// How long a wait that also watches the carrier may last before it looks at
// the lines itself: the watcher's event tells of a change it sees, but one
// it cannot see (the carrier came and went, or went and came, between two of
// its looks, while the waiting caller saw the state in between) sets no
// event; looking again each period ends such a wait within one period of
// the change.
uint32_t UntilNextLook(const CDeadline& deadline, uint32_t periodMs) {
  const uint32_t remaining = deadline.RemainingMs();
  return remaining < periodMs ? remaining : periodMs;
}

// The framing of Open's characters; false for one it refuses.
bool ToFraming(int baudRate, char parity, char dataBits, char stopBits, platform::CSerialFraming& framing) {
  if (!platform::IsSupportedBaudRate(baudRate)) return false;
  framing.baudRate = baudRate;
  switch (parity) {
    case 'E': case 'e': framing.parity = 'E'; break;
    case 'N': case 'n': framing.parity = 'N'; break;
    case 'O': case 'o': framing.parity = 'O'; break;
    default: return false;
  }
  if (dataBits != '7' && dataBits != '8') return false;
  framing.dataBits = dataBits - '0';
  if (stopBits != '1' && stopBits != '2') return false;
  framing.stopBits = stopBits - '0';
  return true;
}

constexpr std::string_view kCarriageReturn = "\r";
constexpr std::string_view kEscapeSequence = "+++";
constexpr std::string_view kHangUpCommand = "ATH0";

}  // namespace

std::string FormatComStat(const platform::CSerialQueueState& state) {
  char text[128];
  std::snprintf(text, sizeof text, "COMSTAT [cbInQue = %d,cbOutQue = %d, ctsHold = %d,DsrHold = %d]",
                static_cast<int>(state.inQueue), static_cast<int>(state.outQueue), state.ctsHold ? 1 : 0,
                state.dsrHold ? 1 : 0);
  return text;
}

CSerialPort::CSerialPort(platform::CEvent& abortEvent, CLogWriter* log, std::string workingFolder,
                         platform::ISerialLines& lines, CSerialPortTimes times)
    : abort_(abortEvent), log_(log), workingFolder_(std::move(workingFolder)), times_(times), device_(lines) {}

CSerialPort::~CSerialPort() { Close(); }

bool CSerialPort::Open(int port, int baudRate, char parity, char dataBits, char stopBits) {
  if (IsOpen() && !Close()) return false;
  platform::CSerialFraming framing;
  if (port < 1 || port > 255 || !ToFraming(baudRate, parity, dataBits, stopBits, framing)) {
    lastError_ = EINVAL;
    return false;
  }
  if (const uint32_t code = device_.Open(platform::SerialDevicePath(workingFolder_, port), framing)) {
    lastError_ = code;
    return false;
  }
  kept_.clear();
  for (platform::CEvent* event : {&receivedEvent_, &carrierEvent_}) event->Reset();
  if (!watcher_.Start(times_.watcherStartMs)) {
    device_.Close();
    lastError_ = EAGAIN;
    return false;
  }
  portNumber_ = port;
  lastError_ = 0;
  return true;
}

bool CSerialPort::Open(const std::string& port, int baudRate, char parity, char dataBits, char stopBits) {
  return Open(LeadingDecimal<int>(port), baudRate, parity, dataBits, stopBits);
}

bool CSerialPort::Close() {
  if (!IsOpen()) return true;
  watcher_.Stop();
  device_.Close();
  kept_.clear();
  return true;
}

void CSerialPort::WatchCommEvents(platform::CWorkerContext& context) {
  uint32_t lines = 0;
  uint32_t queued = 0;
  if (device_.ModemLines(lines) != 0 || device_.InputQueued(queued) != 0) {
    context.ReportFailed();
    return;
  }
  context.ReportStarted();
  platform::CEvent& stop = context.StopEvent();
  // While input waits unread the descriptor polls readable at once, and so it
  // does after a hang-up of the far end; then only the period wakes us.
  bool watchInput = true;
  uint64_t readsSeen = deviceReads_.load();
  for (;;) {
    if (watchInput && queued == 0) {
      const platform::FdWait woke = device_.WaitReadable(times_.lineCheckPeriodMs, &stop);
      if (woke == platform::FdWait::kStopped) return;
      watchInput = woke == platform::FdWait::kTimeout;
    } else {
      if (stop.Wait(times_.lineCheckPeriodMs)) return;
      watchInput = true;
    }
    // Input is new when the count changed, or when the owner has read since
    // the last look: bytes that came in after a read may add up to the count
    // that was seen before it.
    const uint64_t reads = deviceReads_.load();
    uint32_t nowQueued = 0;
    if (device_.InputQueued(nowQueued) == 0) {
      if (nowQueued > 0 && (nowQueued != queued || reads != readsSeen)) receivedEvent_.Set();
      queued = nowQueued;
      readsSeen = reads;
    }
    uint32_t nowLines = 0;
    if (device_.ModemLines(nowLines) == 0) {
      if ((nowLines ^ lines) & platform::kModemCarrierOn) carrierEvent_.Set();
      lines = nowLines;
    }
  }
}

SerialResult CSerialPort::CancelWrite(SerialResult result) {
  device_.Purge(false, true);
  return result;
}

SerialResult CSerialPort::WriteBytes(std::string_view data, uint32_t timeoutMs) {
  if (data.empty()) return SerialResult::kOk;
  if (!IsOpen() || data.size() > kWriteBufferSize) return SerialResult::kFailed;
  if (abort_.IsSet()) return SerialResult::kAborted;
  const CDeadline deadline(timeoutMs);
  bool timedOut = false;
  while (!data.empty()) {
    size_t written = 0;
    if (const uint32_t code = device_.Write(data.data(), data.size(), written)) {
      lastError_ = code;
      return CancelWrite(SerialResult::kFailed);
    }
    data.remove_prefix(written);
    if (data.empty()) break;
    const platform::FdWait room = device_.WaitWritable(deadline.RemainingMs(), &abort_);
    if (room == platform::FdWait::kStopped) return CancelWrite(SerialResult::kAborted);
    if (room == platform::FdWait::kError) return CancelWrite(SerialResult::kFailed);
    if (room == platform::FdWait::kTimeout) {
      timedOut = true;
      break;
    }
  }
  // No descriptor tells when the driver's output queue is empty: look at its
  // count every drainStepMs, on the abort event.
  platform::CSerialQueueState state;
  for (;;) {
    if (const uint32_t code = device_.QueueState(state)) {
      lastError_ = code;
      return CancelWrite(SerialResult::kFailed);
    }
    if (state.outQueue == 0 && !timedOut) return SerialResult::kOk;
    if (timedOut || deadline.Passed()) break;
    if (abort_.Wait(times_.drainStepMs)) return CancelWrite(SerialResult::kAborted);
  }
  LogLine(log_, "TIMED OUT! on TRANSMIT!! [%s]\n", FormatComStat(state).c_str());
  return CancelWrite(SerialResult::kTimeout);
}

bool CSerialPort::TransmitChar(char c) {
  size_t written = 0;
  if (const uint32_t code = device_.Write(&c, 1, written)) lastError_ = code;
  return written == 1;
}

size_t CSerialPort::BytesWaiting() {
  if (!IsOpen()) return 0;
  uint32_t queued = 0;
  if (const uint32_t code = device_.InputQueued(queued)) lastError_ = code;
  return kept_.size() + queued;
}

bool CSerialPort::ReadWaiting(size_t maximum, std::string& bytes) {
  if (!IsOpen()) return false;
  size_t room = maximum < kReadChunkSize ? maximum : kReadChunkSize;
  const size_t fromKept = kept_.size() < room ? kept_.size() : room;
  bytes.append(kept_, 0, fromKept);
  kept_.erase(0, fromKept);
  room -= fromKept;
  if (room == 0) return true;
  char buffer[kReadChunkSize];
  size_t got = 0;
  if (const uint32_t code = device_.Read(buffer, room, got)) {
    lastError_ = code;
    return fromKept > 0;
  }
  if (got > 0) deviceReads_.fetch_add(1);
  bytes.append(buffer, got);
  return true;
}

std::string CSerialPort::Read(size_t maximum) {
  std::string bytes;
  ReadWaiting(maximum, bytes);
  return bytes;
}

bool CSerialPort::Purge() {
  kept_.clear();
  deviceReads_.fetch_add(1);
  if (const uint32_t code = device_.Purge(true, false)) {
    lastError_ = code;
    return false;
  }
  return true;
}

SerialResult CSerialPort::WaitForInput(uint32_t timeoutMs) {
  if (abort_.IsSet()) return SerialResult::kAborted;
  if (!IsOpen()) return SerialResult::kFailed;
  if (!kept_.empty()) return SerialResult::kOk;
  switch (device_.WaitReadable(timeoutMs, &abort_)) {
    case platform::FdWait::kReady: return SerialResult::kOk;
    case platform::FdWait::kTimeout: return SerialResult::kTimeout;
    case platform::FdWait::kStopped: return SerialResult::kAborted;
    case platform::FdWait::kError: break;
  }
  return SerialResult::kFailed;
}

SerialResult CSerialPort::WaitForInputOnCarrier(uint32_t timeoutMs) {
  if (!IsOpen()) return SerialResult::kFailed;
  const CDeadline deadline(timeoutMs);
  for (;;) {
    if (abort_.IsSet()) return SerialResult::kAborted;
    if (!IsCarrierOn()) return SerialResult::kCarrierLost;
    if (BytesWaiting() > 0) return SerialResult::kOk;
    if (deadline.Passed()) return SerialResult::kTimeout;
    const int woke = platform::WaitForEvents({&abort_, &receivedEvent_, &carrierEvent_},
                                             UntilNextLook(deadline, times_.lineCheckPeriodMs));
    if (woke == 0) return SerialResult::kAborted;
    if (woke == platform::kWaitFailed) return SerialResult::kFailed;
  }
}

SerialResult CSerialPort::WaitAbort(uint32_t ms) {
  return abort_.Wait(ms) ? SerialResult::kAborted : SerialResult::kTimeout;
}

SerialResult CSerialPort::SendCommand(std::string_view text, bool addCr) {
  if (!addCr) {
    Purge();
    return WriteBytes(text, times_.commandWriteMs);
  }
  const SerialResult sent = WriteBytes(text, times_.commandWriteMs);
  if (sent != SerialResult::kOk) return sent;
  if (WaitAbort(times_.echoPauseMs) == SerialResult::kAborted) return SerialResult::kAborted;
  Purge();
  return WriteBytes(kCarriageReturn, times_.commandWriteMs);
}

SerialResult CSerialPort::SendAtCommand(std::string_view command, uint32_t timeoutMs) {
  if (WaitAbort(times_.atCommandLeadMs) == SerialResult::kAborted) return SerialResult::kAborted;
  const CDeadline deadline(timeoutMs);
  SerialResult result = SendCommand(command, true);
  if (result != SerialResult::kOk) return result;
  std::string reply;
  bool retried = false;
  for (;;) {
    result = WaitForInput(deadline.RemainingMs());
    if (result != SerialResult::kOk) return result;
    std::string bytes;
    if (!ReadWaiting(kReadAll, bytes)) return SerialResult::kFailed;
    reply += SevenBitText(bytes);
    if (!retried && AsksForAtRetry(reply)) {
      retried = true;
      if (WaitAbort(times_.atRetryPauseMs) == SerialResult::kAborted) return SerialResult::kAborted;
      Purge();
      reply.clear();
      result = SendCommand(command, true);
      if (result != SerialResult::kOk) return result;
      continue;
    }
    if (HoldsAtOkReply(reply)) return SerialResult::kOk;
    if (deadline.Passed()) return SerialResult::kTimeout;
  }
}

SerialResult CSerialPort::ReadLine(uint32_t timeoutMs, std::string& line) {
  line.clear();
  const CDeadline deadline(timeoutMs);
  for (;;) {
    const SerialResult ready = WaitForInput(deadline.RemainingMs());
    if (ready != SerialResult::kOk) return ready;
    std::string bytes;
    if (!ReadWaiting(kReadAll, bytes)) return SerialResult::kFailed;
    bool ended = false;
    const size_t used = TakeLineBytes(bytes, line, ended);
    if (ended) {
      KeepForNextRead(std::string_view(bytes).substr(used));
      return SerialResult::kOk;
    }
    if (deadline.Passed()) return SerialResult::kTimeout;
  }
}

SerialResult CSerialPort::WaitForOk(uint32_t timeoutMs) {
  const CDeadline deadline(timeoutMs);
  std::string reply;
  for (;;) {
    const SerialResult ready = WaitForInput(deadline.RemainingMs());
    if (ready != SerialResult::kOk) return ready;
    if (!ReadWaiting(kReadAll, reply)) return SerialResult::kFailed;
    if (HoldsOkReply(reply)) return SerialResult::kOk;
    if (deadline.Passed()) return SerialResult::kTimeout;
  }
}

int CSerialPort::WaitLineEvent(platform::CEvent& lineEvent, uint32_t timeoutMs) {
  return platform::WaitForEvents({&abort_, &lineEvent}, timeoutMs);
}

SerialResult CSerialPort::ReadUntilPrompt(std::string& text, uint32_t timeoutMs) {
  text.clear();
  if (!IsOpen()) return SerialResult::kFailed;
  const CDeadline deadline(timeoutMs);
  // The watcher may see the carrier go before it sees the last bytes that
  // came ahead of the loss: those are read before the loss is told.
  bool carrierLost = false;
  bool carrierSeen = IsCarrierOn();
  for (;;) {
    if (BytesWaiting() == 0) {
      if (carrierLost) return SerialResult::kCarrierLost;
      const int woke = platform::WaitForEvents({&abort_, &receivedEvent_, &carrierEvent_},
                                               UntilNextLook(deadline, times_.lineCheckPeriodMs));
      if (woke == 0) return SerialResult::kAborted;
      if (woke == platform::kWaitFailed) return SerialResult::kFailed;
      if (woke != 1) {
        // A loss is the watcher's word of a change, or the carrier found off
        // by our own look after it was seen on.
        const bool on = IsCarrierOn();
        carrierLost = !on && (woke == 2 || carrierSeen);
        carrierSeen = carrierSeen || on;
      }
      if (carrierLost && BytesWaiting() == 0) return SerialResult::kCarrierLost;
    }
    std::string bytes;
    if (!ReadWaiting(kReadAll, bytes)) return SerialResult::kFailed;
    bool ended = false;
    const size_t used = TakePromptBytes(bytes, text, ended);
    if (ended) {
      KeepForNextRead(std::string_view(bytes).substr(used));
      return SerialResult::kOk;
    }
    if (deadline.Passed()) return SerialResult::kTimeout;
  }
}

SerialResult CSerialPort::WaitForByte(char expected, uint32_t timeoutMs) {
  if (!IsOpen()) return SerialResult::kFailed;
  const CDeadline deadline(timeoutMs);
  for (;;) {
    if (BytesWaiting() == 0) {
      const int woke = WaitLineEvent(receivedEvent_, deadline.RemainingMs());
      if (woke == 0) return SerialResult::kAborted;
      if (woke == platform::kWaitTimeout) return SerialResult::kTimeout;
      if (woke == platform::kWaitFailed) return SerialResult::kFailed;
    }
    std::string bytes;
    if (!ReadWaiting(kReadAll, bytes)) return SerialResult::kFailed;
    if (!bytes.empty()) {
      KeepForNextRead(std::string_view(bytes).substr(1));
      return bytes[0] == expected ? SerialResult::kOk : SerialResult::kFailed;
    }
    if (deadline.Passed()) return SerialResult::kTimeout;
  }
}

bool CSerialPort::WaitForCarrierState(bool on, uint32_t timeoutMs) {
  if (!IsOpen()) return false;
  const CDeadline deadline(timeoutMs);
  for (;;) {
    if (abort_.IsSet()) return false;
    if (IsCarrierOn() == on) return true;
    if (deadline.Passed()) return false;
    const int woke = WaitLineEvent(carrierEvent_, UntilNextLook(deadline, times_.lineCheckPeriodMs));
    if (woke == 0 || woke == platform::kWaitFailed) return false;
  }
}

bool CSerialPort::WaitForCarrier(uint32_t timeoutMs) { return WaitForCarrierState(true, timeoutMs); }

bool CSerialPort::HangUpByDtr() {
  if (!ClearDtr()) return false;
  const bool hungUp =
      WaitForCarrierState(false, times_.dtrCarrierLossMs) && WaitForOk(times_.hangUpReplyMs) == SerialResult::kOk;
  SetDtr();
  return hungUp;
}

bool CSerialPort::HangUp() {
  if (HangUpByDtr()) return true;
  if (WaitAbort(times_.escapeGuardMs) == SerialResult::kAborted) return false;
  SendCommand(kEscapeSequence, false);
  if (WaitAbort(times_.escapeGuardMs) == SerialResult::kAborted) return false;
  SendCommand(kHangUpCommand, true);
  return WaitForOk(times_.hangUpReplyMs) == SerialResult::kOk;
}

bool CSerialPort::SetLine(platform::SerialLine line, bool raised) {
  if (const uint32_t code = device_.SetLine(line, raised)) {
    lastError_ = code;
    return false;
  }
  return true;
}

bool CSerialPort::SetDtr() { return SetLine(platform::SerialLine::kDtr, true); }
bool CSerialPort::ClearDtr() { return SetLine(platform::SerialLine::kDtr, false); }
bool CSerialPort::SetRts() { return SetLine(platform::SerialLine::kRts, true); }
bool CSerialPort::ClearRts() { return SetLine(platform::SerialLine::kRts, false); }

bool CSerialPort::SetBaudRate(int baudRate) {
  if (!IsOpen() || baudRate == 115200 || !platform::IsSupportedBaudRate(baudRate)) return false;
  if (const uint32_t code = device_.SetBaudRate(baudRate)) {
    lastError_ = code;
    return false;
  }
  return true;
}

uint32_t CSerialPort::GetModemStatus() {
  uint32_t lines = 0;
  if (device_.ModemLines(lines) != 0) return 0;
  return lines;
}

platform::CSerialQueueState CSerialPort::QueueState() {
  platform::CSerialQueueState state;
  if (const uint32_t code = device_.QueueState(state)) lastError_ = code;
  return state;
}
