#pragma once
// A modem with the processor's dial-in behind it, on a pseudo-terminal: the
// test peer of the dial backup, which a person can also run (modem_simulator).
//
// The modem answers AT commands in words ("\r\nOK\r\n"), echoes what it is
// sent until an "E0" turns the echo off ("&F" turns it back on), dials on
// "ATD", raises the carrier and says CONNECT, hangs up on "ATH", on DTR
// dropped (as "&D2" asks; it then says OK) and returns to commands after
// "+++" framed by the escape guard time of silence. Once connected, the
// dial-in sends ENQ, takes STX ... ETX LRC frames, checks the LRC, answers
// ACK (or NAK followed by ENQ, to have the frame sent again), and sends its
// reply framed the same way (modemsim/DialInFrames.h, its own framing, never
// the host's), sending it again on NAK until it gets ACK, and
// then ENQ again for the call's next request.
//
// Faults on demand (CModemSimulatorOptions): no answer to AT commands, an
// error word in place of "OK", a dial
// answered "BUSY" or "NO CARRIER", a CONNECT without the carrier, a call
// that drops right after its CONNECT (before the dial-in's ENQ), no ENQ,
// the carrier lost once a request has come in, replies with a bad LRC (once,
// or always), a slow reply, a modem that ignores DTR, one that will not hang
// up.
//
// The host side opens DevicePath() with Lines() as its modem lines (the
// pseudo-terminal has none of its own). A host in another process shares
// them through a file (ShareLines); the simulator then looks at DTR every
// kSharedLinesPollMs, as no event of this process tells of its changes.
//
// Threads: every public method is thread-safe; the simulator runs on a thread
// of its own between Start and Stop.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "modemsim/DialInFrames.h"
#include "modemsim/PseudoTerminal.h"
#include "modemsim/SimulatedSerialLines.h"
#include "platform/Event.h"
#include "platform/Mutex.h"
#include "platform/Worker.h"

struct CModemSimulatorOptions {
  static constexpr int kAlways = -1;

  uint32_t escapeGuardMs = 1000;           // silence around "+++"
  bool echoes = true;                      // the echo at the start (as after "&F")
  std::string connectLine = "CONNECT 19200";
  uint32_t enqDelayMs = 0;                 // 0: ENQ in the same write as CONNECT
  // The reply text (between STX and ETX) for a request text.
  std::function<std::string(const std::string& request)> reply;

  // Faults.
  bool answersCommands = true;             // false: silent to every AT command
  std::string commandFailure;              // "ERROR", "COMMAND ERROR": the answer to
                                           // every command but a dial or a hang-up
  std::string dialFailure;                 // "BUSY", "NO CARRIER": the dial's answer
  bool raisesCarrier = true;               // false: the dial says CONNECT, but no carrier
                                           // comes and the modem stays in command mode
  std::optional<uint32_t> dropsCallAfterConnectMs;  // set: the dial says CONNECT with the
                                           // carrier on, and this long after it the call
                                           // drops (NO CARRIER) before the dial-in says
                                           // anything: no ENQ, nothing carried
  bool sendsEnq = true;
  bool dropsCarrierOnRequest = false;      // the carrier is lost once a request came in
  int badReplyLrcs = 0;                    // replies sent with a bad LRC first (kAlways: all)
  uint32_t replyDelayMs = 0;               // before the reply goes out
  bool hangsUpOnDtr = true;
  std::string hangUpFailure;               // "ERROR": the answer to "ATH"; the call
                                           // stays up and the modem goes back on line,
                                           // its dial-in waiting for the next request
};

// What the simulator saw and did.
struct CModemSimulatorLog {
  struct CChunk {
    std::chrono::steady_clock::time_point at;
    std::string bytes;
  };
  std::vector<CChunk> received;            // the host's bytes, as they arrived
  std::vector<std::string> commands;       // AT command lines (upper case), in order
  std::vector<std::string> requests;       // texts of frames with a good LRC
  int enqsSent = 0;
  int naksSent = 0;
  int repliesSent = 0;                     // resends included
  int acksReceived = 0;
  int naksReceived = 0;
  int hangUps = 0;                         // by ATH, DTR or a lost carrier

  // Every byte received, in order.
  std::string Received() const;
};

class CModemSimulator {
 public:
  static constexpr const char* kDefaultReply = "APPROVED";

  explicit CModemSimulator(CModemSimulatorOptions options = {});
  ~CModemSimulator();
  CModemSimulator(const CModemSimulator&) = delete;
  CModemSimulator& operator=(const CModemSimulator&) = delete;

  static constexpr uint32_t kSharedLinesPollMs = 5;

  // Before Start: the modem lines live in the file at `path`, made here, for
  // a host in another process (CSimulatedSerialLines::ShareThrough). 0, or
  // the system error number.
  uint32_t ShareLines(const std::string& path);
  // Makes the pseudo-terminal and starts the simulator; false when either fails.
  bool Start();
  void Stop();

  const std::string& DevicePath() const { return pty_.DevicePath(); }
  CSimulatedSerialLines& Lines() { return lines_; }

  // New options, from the next thing the simulator does.
  void SetOptions(CModemSimulatorOptions options) EXCLUDES(mutex_);
  CModemSimulatorLog Log() const EXCLUDES(mutex_);
  // Waits until `done` holds for the log (looked at after every change), up
  // to timeoutMs; true when it does.
  bool WaitForLog(const std::function<bool(const CModemSimulatorLog&)>& done, uint32_t timeoutMs) const
      EXCLUDES(mutex_);

 private:
  using Clock = std::chrono::steady_clock;
  enum class Mode { kCommand, kOnline };

  // The simulator thread's own state.
  struct CLine {
    Mode mode = Mode::kCommand;
    bool echo = true;
    bool dtrRaised = false;
    std::string command;
    CDialInFrameReader reader;
    int pluses = 0;
    Clock::time_point lastByteAt{};
    std::optional<Clock::time_point> escapeAt;
    std::optional<Clock::time_point> enqAt;
    std::optional<Clock::time_point> replyAt;
    std::optional<Clock::time_point> dropAt;
    std::string replyText;
    bool awaitingAck = false;
    int badLrcsLeft = 0;
  };

  void Run(platform::CWorkerContext& context);
  uint32_t MsToNextTimer(Clock::time_point now) const;
  void OnDtr(const CModemSimulatorOptions& options, std::string& out);
  void OnByte(char c, Clock::time_point now, const CModemSimulatorOptions& options, std::string& out);
  void OnCommandByte(char c, Clock::time_point now, const CModemSimulatorOptions& options, std::string& out);
  void OnOnlineByte(char c, Clock::time_point now, const CModemSimulatorOptions& options, std::string& out);
  void Execute(const std::string& command, Clock::time_point now, const CModemSimulatorOptions& options,
               std::string& out);
  void RunTimers(Clock::time_point now, std::string& out);
  void SendReply(std::string& out);
  void HangUp();
  CModemSimulatorOptions Options() const EXCLUDES(mutex_);
  // Changes the log under the lock and wakes WaitForLog.
  void Record(const std::function<void(CModemSimulatorLog&)>& change) EXCLUDES(mutex_);

  platform::CEvent wake_{false, false};  // stop, or DTR / RTS changed
  CPseudoTerminal pty_;
  CSimulatedSerialLines lines_{&wake_};
  CLine line_;
  bool sharedLines_ = false;  // set before Start

  mutable platform::CMutex mutex_;
  mutable platform::CCondition changed_;
  CModemSimulatorOptions options_ GUARDED_BY(mutex_);
  CModemSimulatorLog log_ GUARDED_BY(mutex_);
  uint64_t logVersion_ GUARDED_BY(mutex_) = 0;

  platform::CWorker worker_{"modem sim", [this](platform::CWorkerContext& context) { Run(context); }};
};
