#pragma once
// Lanes that misbehave on purpose, for the tests of what one peer can make
// the host hold, and for a person through tools/hostile_lane:
//   CIdleConnections - many connections from one address that never say a
//                      word;
//   CConnectionFlood - many connections, one from each of many addresses or
//                      all from one, each silent or stalled after the first
//                      bytes of its login answer, and each opened again at
//                      once whenever the host closes it;
//   Sessions         - a lane that logs in again and again, each time with a
//                      few sales (many of them at once from one address are
//                      the lanes behind a store controller or a NAT; with the
//                      options' answerDelayMs, a slow lane);
//   Pipeline         - logs in and sends sale after sale without waiting for
//                      their answers (it takes in what comes meanwhile, so
//                      neither side's buffers fill up), then waits for every
//                      final answer;
//   SlowLogin        - answers the greeting one byte at a time;
//   NulFlood         - answers the greeting with NUL bytes and nothing else;
//   NoEtx            - logs in, then sends bytes that end no message for a
//                      long while, and an ETX at last;
//   WrongLogins      - connection after connection, each answering the
//                      greeting wrongly, for a while;
//   BareEtx          - logs in, then sends ETX bytes only, each ending an
//                      empty message;
//   ServerVersions   - logs in, then asks for the server version again and
//                      again, a request the host answers itself.
// Each run returns what it saw; none judges the host, the tests do.
//
// Threads: one owner thread per object; the stop event given at
// construction (may be null) ends every wait from any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lanesim/LaneClient.h"
#include "lanesim/LaneFleet.h"
#include "lanesim/LaneSocket.h"
#include "platform/Event.h"

namespace lanesim {

// The result code of the host's refusal of a request past a lane's bound.
constexpr int kRefusedCode = 4024;

struct CHostileReport {
  size_t sent = 0;       // requests (Pipeline) or bytes (the other runs) sent
  size_t queued = 0;     // interim replies ("Queued:...")
  size_t refused = 0;    // final replies with kRefusedCode
  size_t answered = 0;   // the other final replies (NoEtx: the over-long answers)
  size_t loggedIn = 0;   // Sessions: the logins verified
  int loginCode = -1;    // the code of the host's reply to the login answer
  bool hostClosed = false;  // the host closed the connection during the run
  std::string error;     // why the run ended before its end; "" when it did not
};

// Connections that are opened and then only held.
class CIdleConnections {
 public:
  CIdleConnections() = default;
  CIdleConnections(const CIdleConnections&) = delete;
  CIdleConnections& operator=(const CIdleConnections&) = delete;

  // Opens `count` connections to the options' host and port from its `from`
  // address, one after the other; stops at the first that fails (LastError
  // says why). Returns how many are held now.
  size_t Open(const CLaneOptions& options, size_t count, platform::CEvent* stop = nullptr);
  size_t Count() const { return sockets_.size(); }
  // How many of them the host has closed without a word (a connection it
  // took has its greeting waiting unread, closed or not).
  size_t ClosedAtOnce();
  void CloseAll() { sockets_.clear(); }
  const std::string& LastError() const { return lastError_; }

 private:
  std::vector<std::unique_ptr<CLaneSocket>> sockets_;
  std::string lastError_;
};

// The connections of a flood, counted as they end.
struct CFloodReport {
  size_t connections = 0;   // made
  size_t greeted = 0;       // closed by the host after it had written (greeted, then closed for room)
  size_t closedAtOnce = 0;  // closed by the host without a word
  size_t failed = 0;        // connects that failed
};

// `connections` connections, one from each address of a fleet (LaneFleet.h:
// against this machine, LoopbackLaneAddress(i)), or all from the options'
// `from` when it names one; each opened again as soon as the host closes it,
// until Stop. Each reads its greeting and then sends the first `answerBytes`
// bytes of a login answer (0: never says a word) and nothing more. What the
// host sends is read and dropped.
class CConnectionFlood {
 public:
  CConnectionFlood(CLaneOptions options, size_t connections, size_t answerBytes = 0);
  CConnectionFlood(const CConnectionFlood&) = delete;
  CConnectionFlood& operator=(const CConnectionFlood&) = delete;

  // Runs until Stop; `holding` (may be empty) is called once, on one of the
  // flood's threads, when every connection has been made once.
  // False when a thread could not be started.
  bool Run(const std::function<void()>& holding = {});
  // Ends Run; any thread.
  void Stop() { fleet_.Stop(); }
  // What the flood's connections have come to so far; any thread.
  CFloodReport Report() const;

 private:
  void Hold(CLaneSocket& socket, const CLaneOptions& options);

  CLaneFleet fleet_;
  const size_t count_;
  const size_t answerBytes_;
  std::atomic<size_t> first_{0};
  std::atomic<size_t> connections_{0};
  std::atomic<size_t> greeted_{0};
  std::atomic<size_t> closedAtOnce_{0};
  std::atomic<size_t> failed_{0};
};

class CHostileLane {
 public:
  // Called once every sale has its first reply (interim or refusal).
  using Acknowledged = std::function<void(const CHostileReport&)>;

  explicit CHostileLane(CLaneOptions options, platform::CEvent* stop = nullptr);

  // `count` credit sales (invoices 1..count), each sent as soon as the one
  // before is out.
  CHostileReport Pipeline(size_t count, const Acknowledged& acknowledged = {});
  // `sessions` times: logs in (answering the greeting after the options'
  // answerDelayMs), makes `sales` sales of `purchase` one after the other,
  // and disconnects. A session whose login fails is not retried; the error
  // is the first failure's.
  CHostileReport Sessions(size_t sessions, size_t sales, const std::string& purchase);
  // The login answer written one byte every byteMs; the host's reply.
  CHostileReport SlowLogin(uint32_t byteMs);
  // Up to `bytes` NUL bytes in place of the login answer, until the host
  // closes; its reply.
  CHostileReport NulFlood(size_t bytes);
  // Logged in, `bytes` bytes without an ETX, then one ETX; the host's
  // answers are read until it has been quiet for a tenth of the reply
  // time-out.
  CHostileReport NoEtx(size_t bytes);
  // For durationMs, connection after connection: the greeting read, an
  // answer of the right shape that answers nothing, the host's refusal read.
  // `sent` counts the connections, `answered` the refusals; loginCode is the
  // last refusal's.
  CHostileReport WrongLogins(uint32_t durationMs);
  // Logged in, `bytes` bare ETX bytes; the host's answers are read as they
  // come, then until it has been quiet for a tenth of the reply time-out.
  CHostileReport BareEtx(size_t bytes);
  // Logged in, for durationMs, the server version asked for with a Memo of
  // memoBytes, each request once the answer to the one before is in.
  // `sent` counts the requests, `queued` and `answered` the replies.
  CHostileReport ServerVersions(uint32_t durationMs, size_t memoBytes);

  // The sale Pipeline sends as its `invoice`th (fields with FS), of 1.00
  // unless `purchase` says otherwise.
  static std::string Sale(size_t invoice, const std::string& purchase = "1.00");

 private:
  // Counts one reply; false when it ends the run (the host is going away).
  bool Count(const CLaneReply& reply, CHostileReport& report) const;
  // Reads replies, each counted, while `more` holds; false when the run
  // ended on the way (a read failed: its reason in the report; or Count).
  bool ReadWhile(CHostileReport& report, const std::function<bool()>& more);
  // Connects and reads the greeting; false (with the reason) when not.
  bool Greeted(CGreeting& greeting, CHostileReport& report);
  // Reads the host's reply to a login answer and whether it closed after it.
  void ReadLoginReply(CHostileReport& report);
  // Logs in as a proper lane; false (with the reason) when not verified.
  bool LoggedIn(CHostileReport& report);
  // Logged in, `bytes` bytes of `byte` (and one ETX after them with
  // `thenEtx`); the host's answers are read as they come, then until it has
  // been quiet for a tenth of the reply time-out.
  CHostileReport LoggedInFlood(char byte, size_t bytes, bool thenEtx);

  CLaneClient client_;
};

}  // namespace lanesim
