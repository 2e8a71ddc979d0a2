#pragma once
// CSerialPort: the host's one serial port, the modem line of the dial backup.
//
// It opens "COM n" (platform::SerialDevicePath: `COMn` in the working folder
// when present, else /dev/ttyS{n-1}) at a given speed and framing and runs a
// small watcher thread that turns what happens on the line into events: input
// received, the carrier come or gone. On top of that it offers
// blocking reads and writes with millisecond time-outs that the owner's abort
// event cuts short, and the modem operations: AT commands, reply lines, the
// wait for "OK" or for the carrier, and the hang-up (DTR first, "+++" and
// "ATH0" when the modem ignores DTR).
//
// Results of the blocking operations are SerialResult codes: kOk, kFailed (a
// port call failed, the port is closed, or a write was refused), kTimeout,
// kAborted (the abort event is signalled) and kCarrierLost (ReadUntilPrompt
// only). The abort event ends every wait at once, fixed pauses included; it is
// expected to be a manual-reset event (an auto-reset one would be used up by
// the first wait it ends).
//
// No byte received is lost between calls: what a call reads beyond what it
// returns (the bytes after a line's line feed, after a prompt, after the byte
// WaitForByte looked at) is handed out first by the next read, counted by
// BytesWaiting and dropped only by Purge. A write goes out whole or not at
// all: data longer than kWriteBufferSize is refused with kFailed before a
// byte is sent.
//
// The carrier: the watcher looks at the modem lines every lineCheckPeriodMs
// and tells of each change it sees; a wait that watches the carrier also
// looks at the lines itself once a period, so it ends within a period of the
// change even when the carrier came and went between two of the watcher's
// looks.
//
// Threads: every method belongs to one owner thread (the dial worker); the
// watcher thread is the class's own and touches only the device's queries and
// the two line events. Open may be called on an open port (it closes first);
// every other call on a closed port fails at once (false, kFailed, 0 or "").
// Lifetime: the abort event, the log writer and the lines must outlive the
// port; the destructor closes the port and joins the watcher.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/LogWriter.h"
#include "platform/Event.h"
#include "platform/SerialDevice.h"
#include "platform/Worker.h"

enum class SerialResult {
  kOk = 0,
  kFailed = 1,
  kTimeout = 5,
  kAborted = 6,
  kCarrierLost = 9,
};

// The pauses and steps of the port; the defaults are the ones the modem
// dialogue is known to work with, and tests shorten them.
struct CSerialPortTimes {
  uint32_t lineCheckPeriodMs = 10;      // watcher, and waits on the carrier: how often they read the modem lines
  uint32_t commandWriteMs = 5000;       // SendCommand: transmit time-out of each write
  uint32_t echoPauseMs = 40;            // SendCommand: text, pause, purge the echo, CR
  uint32_t atCommandLeadMs = 200;       // SendAtCommand: pause before the command
  uint32_t atRetryPauseMs = 50;         // SendAtCommand: pause before its one retry
  uint32_t dtrCarrierLossMs = 300;      // HangUpByDtr: the carrier must fall within this
  uint32_t hangUpReplyMs = 2000;        // HangUpByDtr, HangUp: wait for "OK"
  uint32_t escapeGuardMs = 1500;        // HangUp: silence before and after "+++"
  uint32_t drainStepMs = 1;             // Write: how often it looks at the output queue
  uint32_t watcherStartMs = 10000;      // Open: wait for the watcher to start
};

// "COMSTAT [cbInQue = %d,cbOutQue = %d, ctsHold = %d,DsrHold = %d]".
std::string FormatComStat(const platform::CSerialQueueState& state);

class CSerialPort {
 public:
  static constexpr size_t kWriteBufferSize = 4096;  // most bytes one write sends
  static constexpr size_t kReadChunkSize = 1023;    // most bytes one Read returns
  static constexpr size_t kReadAll = static_cast<size_t>(-1);

  // `abortEvent`: the owner's event that cuts every wait short. `log`: where
  // a transmit time-out is logged. `workingFolder` holds the COMn entries.
  // `lines`: the device's modem lines (the real ones; tests pass simulated
  // ones for a pseudo-terminal).
  CSerialPort(platform::CEvent& abortEvent, CLogWriter* log, std::string workingFolder = ".",
              platform::ISerialLines& lines = platform::DeviceSerialLines(), CSerialPortTimes times = {});
  virtual ~CSerialPort();
  CSerialPort(const CSerialPort&) = delete;
  CSerialPort& operator=(const CSerialPort&) = delete;

  // Opens COM `port` (1..255) at `baudRate` (300, 1200, 2400, 9600, 19200 or
  // 115200) with `parity` ('E', 'N', 'O', either case), `dataBits` ('7' or
  // '8') and `stopBits` ('1' or '2'), raises DTR and RTS and starts the
  // watcher. False, with the port closed, when an argument is refused, the
  // device cannot be opened or set up (LastError says why), or the watcher
  // does not start.
  bool Open(int port, int baudRate, char parity, char dataBits, char stopBits);
  // The port number as decimal text.
  bool Open(const std::string& port, int baudRate, char parity, char dataBits, char stopBits);
  // Stops the watcher and closes the device (DTR falls). True also when closed.
  bool Close();
  bool IsOpen() const { return device_.IsOpen(); }
  // The COM number of the last successful Open.
  int PortNumber() const { return portNumber_; }
  // The code of the latest failed device call (platform/SystemError.h numbering).
  uint32_t LastError() const { return lastError_; }

  // Sends every byte and waits until the driver has sent them, up to
  // timeoutMs. kFailed for more than kWriteBufferSize bytes (nothing is
  // sent) or a failed device call; kAborted and kTimeout cancel what is still
  // queued; a time-out is logged with the queue state. Empty data is kOk.
  SerialResult WriteBytes(std::string_view data, uint32_t timeoutMs);
  SerialResult WriteText(std::string_view text, uint32_t timeoutMs) { return WriteBytes(text, timeoutMs); }
  // Sends one byte at once, without waiting for it to drain.
  bool TransmitChar(char c);

  // Bytes received and not yet read (0 when closed or on failure).
  size_t BytesWaiting();
  // Up to `maximum` (and at most kReadChunkSize) bytes that are waiting,
  // without waiting; "" when none are (or on failure: see LastError).
  std::string Read(size_t maximum = kReadAll);
  // Discards every byte received and not yet read.
  bool Purge();
  // Returns kOk as soon as bytes are waiting (at once when some already are).
  SerialResult WaitForInput(uint32_t timeoutMs);
  // As WaitForInput while the carrier is on: kAborted first, then
  // kCarrierLost once the carrier is off (bytes waiting or not), then kOk
  // when bytes are waiting, else kTimeout after timeoutMs.
  SerialResult WaitForInputOnCarrier(uint32_t timeoutMs);

  // With addCr: the text, a pause of echoPauseMs, a purge (the modem's echo
  // of the text goes), then a carriage return. Without: a purge, then the text.
  SerialResult SendCommand(std::string_view text, bool addCr);
  // A pause of atCommandLeadMs, then SendCommand with a carriage return, then
  // waits up to timeoutMs from that send for "\r\nOK\r\n" or "0\r" in the
  // reply (read with the top bit of each byte cleared). A reply with "PARITY
  // ERROR", "COMMAND ERROR", "124\r" or "125\r" gets one more send of the
  // command, within the same time limit.
  SerialResult SendAtCommand(std::string_view command, uint32_t timeoutMs);
  // The next non-empty line (carriage returns dropped, without its line feed).
  SerialResult ReadLine(uint32_t timeoutMs, std::string& line);
  // Reads until what came in holds "OK" or "0\r".
  SerialResult WaitForOk(uint32_t timeoutMs);
  // Reads into `text` until a blank follows a '?' (the blank is not kept);
  // kCarrierLost when the carrier falls first.
  SerialResult ReadUntilPrompt(std::string& text, uint32_t timeoutMs);
  // Waits for the next byte: kOk when it is `expected`, kFailed when another.
  SerialResult WaitForByte(char expected, uint32_t timeoutMs);
  // True once the carrier is on, false after timeoutMs or on abort.
  bool WaitForCarrier(uint32_t timeoutMs);
  // kAborted when the abort event is signalled within `ms`, else kTimeout.
  SerialResult WaitAbort(uint32_t ms);

  // Drops DTR and expects the carrier to fall within dtrCarrierLossMs and
  // "OK" within hangUpReplyMs; DTR is raised again in every case.
  bool HangUpByDtr();
  // HangUpByDtr; when that fails, the escape: escapeGuardMs of silence, "+++",
  // escapeGuardMs more, "ATH0", and "OK" within hangUpReplyMs.
  bool HangUp();

  bool SetDtr();
  bool ClearDtr();
  bool SetRts();
  bool ClearRts();
  // 300, 1200, 2400, 9600 or 19200 (not 115200, which only Open takes).
  bool SetBaudRate(int baudRate);

  // The modem status word (platform::kModem* bits); 0 when closed or on failure.
  uint32_t GetModemStatus();
  bool IsCarrierOn() { return (GetModemStatus() & platform::kModemCarrierOn) != 0; }
  bool IsDsrOn() { return (GetModemStatus() & platform::kModemDsrOn) != 0; }
  bool IsCtsOn() { return (GetModemStatus() & platform::kModemCtsOn) != 0; }
  // The queue counts; all zero when closed or on failure.
  platform::CSerialQueueState QueueState();

 private:
  void WatchCommEvents(platform::CWorkerContext& context);
  // Appends up to `maximum` waiting bytes (kept ones first) to `bytes`.
  bool ReadWaiting(size_t maximum, std::string& bytes);
  // Hands `bytes` out again, ahead of anything else waiting.
  void KeepForNextRead(std::string_view bytes) { kept_.insert(0, bytes); }
  bool WaitForCarrierState(bool on, uint32_t timeoutMs);
  // Waits on the abort event and `lineEvent` up to timeoutMs: 0 abort, 1 the
  // line event, kWaitTimeout, kWaitFailed.
  int WaitLineEvent(platform::CEvent& lineEvent, uint32_t timeoutMs);
  bool SetLine(platform::SerialLine line, bool raised);
  SerialResult CancelWrite(SerialResult result);

  platform::CEvent& abort_;
  CLogWriter* const log_;
  const std::string workingFolder_;
  const CSerialPortTimes times_;
  platform::CSerialDevice device_;
  int portNumber_ = 0;
  uint32_t lastError_ = 0;
  std::string kept_;  // bytes read from the device and not handed out yet
  // Counts the owner's reads and purges of the device, so that the watcher
  // tells new input from input it has already reported.
  std::atomic<uint64_t> deviceReads_{0};

  // Set by the watcher; auto reset.
  platform::CEvent receivedEvent_{false, false};
  platform::CEvent carrierEvent_{false, false};
  // Last, so that it stops before anything it uses goes away.
  platform::CWorker watcher_{"serial watcher", [this](platform::CWorkerContext& context) { WatchCommEvents(context); }};
};
