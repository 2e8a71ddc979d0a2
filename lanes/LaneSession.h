#pragma once
// CLaneSession: the lane protocol on one accepted connection of the lane
// listener (port 9000). The connection thread calls Run for a connection
// within capacity, or RefuseBusy for one beyond it; the session ends when
// that call returns, and the server then closes the socket.
//
// A session:
//  - greets the lane with the host's public key and a 16-byte random
//    challenge, and waits up to loginTimeoutMs for its answer (LoginAnswer.h);
//    a refused login gets its reply and ends the session; a failed random
//    generator ends it at once, after its log line;
//  - the login wait ends at once, as if no answer had come, when the server
//    evicts the connection to make room (SocketConnection.h); the lane's
//    first bytes tell the server it answers (MarkAnswered), which keeps its
//    place for the server's grace; a login that finds every place of the
//    server taken meanwhile is refused as below;
//  - RefuseBusy: a lane that logs in correctly gets "REFUSED - Max
//    Connections (Failed)" (2006) instead of the receive loop;
//  - Run: receives messages (ReceiveFramer.h), logs each masked
//    (LogMask.h; a request of the maker's own stream, which is refused, is not
//    logged), answers envelope errors and the three local tran
//    codes at once (LocalResponders.h), acknowledges every other request with
//    "Queued:045:nnn" and adds it to InFlightRequests, as long as the lane
//    has fewer than maxUnanswered records there (a lane sends one request at
//    a time): past that a request gets the plain error frame of 4024 and is
//    not queued, and an abort notice (which always has room for one more) is
//    dropped, logged, since no lane waits for an answer to one; delivers the
//    responses of its finished records and removes them; ends when the lane
//    goes, when it stays silent for idleTimeout, or when the host goes off
//    line (one last delivery pass, then 2003), with 2004 to a lane that is
//    still there;
//  - is woken as soon as one of its own records is handed back (through the
//    queue's wake-ups); receiveWaitMs bounds every wait, so deliveries, the
//    idle deadline and the host's going off line are looked at at least that
//    often, also while the lane keeps sending. A wait ends at the next beat
//    of receiveWaitMs on the steady clock (platform/Clock.h), so the idle
//    sessions wake together, once per beat. A receive that fails is
//    followed by a wait of receiveWaitMs on the wake event, never by the next
//    receive at once.
// Delivery by state: aborted (1010), sent without a valid reply (1007),
// failed before sending (4003 with the link error) and refused (the host's
// code) are answered with a plain error frame; processor answers with the
// response frame. An approval that does not reach its lane as itself (the
// send failed, or the lane got the plain 4020 frame because the answer could
// not be encrypted) is reversed with reason "4013" (ReversalVerdict.h); every
// other outcome settles the record's transaction in the reversal ledger, an
// answer as soon as it is sent, before its log line. Once the session knows
// its lane is gone (the peer closed, or a send failed) it sends nothing more:
// every delivery counts as failed.
// Every frame sent is logged masked and escaped (LogMask.h). The lines a lane
// can make the host write at will go through the log's budget for them
// (LogPeerLine, by the peer's address): every line before its login is
// verified, and the request and answer lines of what the host answers itself
// (a message refused at once, an abort notice, the three local tran codes,
// the EMV parameter download, a request refused at the lane's bound of
// unanswered records). The lines of a request that goes to the processor are
// the host's own (LogLine).
// At the end of a session whose host stays on line it waits for its records:
// delivered (or reversed) as they finish; after pendingLimit those that no
// worker holds are removed unanswered, the rest are waited for until they
// finish or the host goes off line.
//
// Threads: every method runs on the connection's own thread. Shared state is
// reached only through the services, each thread-safe.
// Lifetime: the services outlive every session (the listener's owner keeps
// them); the session is destroyed by the server after Run or RefuseBusy.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/PeerKeyCache.h"
#include "lanes/LoginAnswer.h"
#include "lanes/SocketConnection.h"
#include "lanes/records/RequestQueue.h"
#include "platform/Event.h"
#include "transaction/Request.h"

class CLogWriter;
class CParameterStore;
class CRequestWakeups;
class CReversalLedger;
class ISessionCrypto;

// The program objects a lane session works with; each must outlive every
// session.
struct CLaneServices {
  CRequestQueue& inFlight;     // InFlightRequests
  CRequestWakeups& wakeups;    // the wake-ups of InFlightRequests' observer
  CReversalLedger& ledger;     // settled once an answer reached its lane; undeliverable approvals reversed
  CParameterStore& parameters; // the client/server password and parameter 17
  ISessionCrypto& crypto;      // challenge, public key, lane-login ciphers
  CLogWriter* log;             // may be null: nothing is logged
};

struct CLaneSessionSettings {
  using Clock = std::chrono::steady_clock;

  static constexpr uint32_t kDefaultLoginTimeoutMs = 30000;
  static constexpr uint32_t kDefaultReceiveWaitMs = 1000;
  static constexpr uint32_t kDefaultPendingPassMs = 100;
  static constexpr std::chrono::seconds kDefaultIdleTimeout{3600};
  static constexpr std::chrono::seconds kDefaultPendingLimit{300};
  static constexpr size_t kDefaultMaxUnanswered = 8;

  uint32_t loginTimeoutMs = kDefaultLoginTimeoutMs;  // for the whole login answer
  uint32_t receiveWaitMs = kDefaultReceiveWaitMs;    // the longest wait for data
  uint32_t pendingPassMs = kDefaultPendingPassMs;    // the longest wait between end-of-session passes
  std::chrono::seconds idleTimeout = kDefaultIdleTimeout;    // silence after the last message
  std::chrono::seconds pendingLimit = kDefaultPendingLimit;  // end-of-session wait for unfinished records
  size_t maxUnanswered = kDefaultMaxUnanswered;  // the lane's records in InFlightRequests at once
  // The clock of every deadline; null: steady_clock. Tests move it on.
  std::function<Clock::time_point()> now;
};

class CLaneSession : public lanes::CSocketConnection {
 public:
  static constexpr size_t kReadSize = 1023;
  static constexpr size_t kChallengeLength = 16;

  CLaneSession(const CLaneServices& services, CLaneSessionSettings settings);
  ~CLaneSession() override;

  void Run() override;
  void RefuseBusy() override;

  // The lane's name in every log line and in each of its requests: the
  // peer's dotted address, ':' and the socket handle as at least four digits.
  const std::string& ClientId() const { return clientId_; }

 private:
  using TimePoint = CLaneSessionSettings::Clock::time_point;

  // Session start common to Run and RefuseBusy; false when the session ends
  // there (going off line, no challenge). On true `result` is the login's.
  bool Greet(LoginResult& result, std::string& returnedBlock);
  // Collects and checks the answer to `challenge`, waiting up to the login
  // time-out from `start`.
  LoginResult VerifyLogin(const uint8_t (&challenge)[kChallengeLength], TimePoint start, std::string& returnedBlock);
  // The reply to a refused login (results 1 to 4); nothing for 5.
  void SendLoginRefusal(LoginResult result);
  // The logged-in session; `loggedIn` starts the idle time.
  void ReceiveLoop(TimePoint loggedIn);

  // One lane message; an over-long one (`overLong`) carries only its header.
  void HandleMessage(const std::string& message);
  // Whether the lane may add `request` to InFlightRequests, after delivering
  // what is finished when it is at its bound; the first refusal of a spell is
  // logged.
  bool HasRoomFor(const CRequest& request);
  // After a failed receive: a wait on the wake event, so a receive that keeps
  // failing never spins.
  // The wait of the next receive: to the next beat of receiveWaitMs.
  uint32_t ReceiveWaitMs() const;
  void PauseAfterFailedReceive();
  void AnswerOverLong(const std::string& header);
  void DeliverCompleted();
  // A processor answer: parsed, sent, and settled or reversed.
  void DeliverAnswer(CRequest& record);
  // Sends the record's error frame for `code`, plain (envelope mode 2).
  void SendPlainError(CRequest& record, ResultCode code);
  void PurgeDelivered();
  bool WaitForPending();
  // True when the reversal is owed durably (see AddTimeoutReversal).
  bool ReverseUndelivered(const CRequest& request, const std::string& reason);

  // How a line about the session is logged: as the session's own, or as one
  // its lane can repeat at will (LogPeerLine), as every line before the
  // login is verified.
  enum class LineKind { kSession, kRepeatable };

  // Sends the frame and logs it ("... ** FAILED ** " when the send failed or
  // the lane is known to be gone); the send's result.
  int SendFrame(const std::string& frame, LineKind kind = LineKind::kSession);
  // The same, with every "Error" logged as "Warning".
  int SendFrameLogWarning(const std::string& frame);
  int SendAndLog(const std::string& frame, const std::string& logged, LineKind kind);
  // The two halves of SendAndLog.
  int SendOnly(const std::string& frame);
  void LogSent(const std::string& logged, int result, LineKind kind);
  void SendDisconnecting();
  void SendGoingOffline();

  // True once the lane is known to be gone (checked now unless known).
  bool LaneGone();
  // This session's records among InFlightRequests, as the queue holds them
  // (ids of other lanes' or vanished records are dropped from the pending
  // ids); a record is copied only to be answered.
  std::vector<CRequestQueue::CRecordHandle> FindPending();
  void DropPending(int id);
  TimePoint Now() const;

  const CLaneServices services_;
  const CLaneSessionSettings settings_;
  std::string address_;  // the peer's address, the key of its log budget
  std::string clientId_;
  std::vector<int> pendingIds_;
  bool loggedIn_ = false;  // the login is verified
  bool laneGone_ = false;
  bool refusing_ = false;  // the lane is at its bound of unanswered records (logged once)
  // The lane's message key unwrapped last: one unwrap per key, not per request.
  CPeerKeyCache lastKey_;
  // The wake event (WakeEvent(), the connection's own) is set by the queue's
  // wake-ups when one of this lane's records is handed back, and by the
  // server's eviction before login.
};
