#pragma once
// The request worker: the thread the host interface starts for each request
// it dispatches. It routes the request by the transport method (merchant
// parameter 12), over IP through a fresh gateway connection or by handing it
// to the dial backup link, turns the outcome into the record's final state,
// queues a timeout reversal ("4021") when a reversible transaction may have
// reached the processor without a valid answer, and writes the record back
// into InFlightRequests, where its lane session (or the reversal worker)
// collects it.
//
// Reversal ledger: before a request that could need a reversal is sent (over
// IP or handed to the dial link), it is opened in the reversal ledger; when
// that fails nothing is sent and the record ends in kFailedBeforeSending with
// the failure as its link error. A reversal record's attempt is marked as
// going out (it counts from then on) only once its gateway connection is
// open, before its first byte goes out; one handed to the dial link is marked
// by the link right before its frame goes out. A connect that fails leaves it
// unmarked, not counted. An answer is recorded there before the record is
// written back (a decline settles at once, an approval that only delivery
// decides is made durable first); a request sent without a valid answer is
// reversed or settled as ReversalVerdict.h judges ("4021"); one that was not
// sent is settled. The lane session settles a delivered answer.
// Every connection that opens for a lane's request tells the ledger that the
// road carries (RoadCarries): reversals that waited for the link go out at
// once. A reversal's own attempt tells it through its judged outcome.
//
// Routing (RouteRequest):
//   tran code 151           kAnsweredOverIp at once: no connection, post or log line
//   IP, good answer         kAnsweredOverIp, the gateway's payload as the reply
//   IP, sent, no answer     kNoValidReply (+ reversal when reversible)
//   IP, nothing sent        kFailedBeforeSending with the link error text
//   dial                    when the method is 2, or 1 while a call is up, or
//                           1 when the IP connect fails; only while the dial
//                           link runs. A connected request never falls back.
// Dial hand-off: the record is written back in kWaitingForDial (with its
// dial-retry flag set when a call was already up) and polled until the link
// has written its outcome: kDialAnswered -> kAnsweredOverDial; a failure
// -> one retry after a pause when the flag was set, else kNoValidReply (it
// was kDialFailedAfterSending) or kFailedBeforeSending (kDialFailedBefore-
// Sending). Every attempt that went out without an answer is reversed
// ("4021") when the link reports it, also when a retry follows: the retry is
// a transaction of its own for the processor, opened in the ledger under a
// new id before it is handed over.
// HostStopEvent ends the dial wait: the record is read once more, an outcome
// that arrived is finished, and the record is written back only when the
// queue's copy is still in the state last read (otherwise the new outcome is
// read and finished). A record still with the link stays so: the link
// finishes it, reversal included (DialBackupLink.h). A record that stays out
// of the queue for longer than a dial exchange can last ends the hand-off as
// sent without an answer.
//
// Posts to the traffic view (services.trafficView): kIpRequestSending before an IP send,
// kIpResponseReceived after a good IP exchange, kDialRequestSending at each
// hand-off to the dial link and kDialResponseReceived when the hand-off ends.
// The processor's reply never reaches the log ("{Truncated}" stands for it).
//
// Threads: each CRequestWorker belongs to one worker thread and shares only
// the services (each thread-safe). No lock is held across a network or dial
// wait.

#include <cstdint>
#include <memory>
#include <string>

#include "core/LogWriter.h"
#include "lanes/records/RequestIdList.h"
#include "lanes/records/RequestQueue.h"
#include "lanes/records/ReversalLedger.h"
#include "parameters/ParameterStore.h"
#include "platform/Event.h"
#include "processor/dial/DialBackup.h"
#include "processor/GatewayTlsConnection.h"
#include "processor/HostSelector.h"
#include "processor/SspiProvider.h"
#include "processor/ViewHooks.h"
#include "transaction/Request.h"

// The waits of a request worker; tests shorten them.
struct CRequestWorkerSettings {
  static constexpr uint32_t kDefaultDialPollMs = 250;
  static constexpr uint32_t kDefaultDialRetryPauseMs = 1000;
  // The longest one dial exchange can take, with room to spare: two modem
  // inits of 5 s, a 30 s dial, the 3 s ENQ wait, a 5 s frame transmit and
  // the 35 s reply, plus the hang-ups around them.
  static constexpr uint32_t kDefaultDialExchangeMaxMs = 100000;

  uint32_t dialPollMs = kDefaultDialPollMs;
  uint32_t dialRetryPauseMs = kDefaultDialRetryPauseMs;
  uint32_t dialExchangeMaxMs = kDefaultDialExchangeMaxMs;
  CGatewayConnectionSettings connection;
};

// The program-wide objects every request worker uses, and its waits. All of
// them must outlive every worker (the host interface joins its workers).
struct CRequestWorkerServices {
  CRequestQueue& inFlightRequests;
  CReversalLedger& ledger;
  const CSspiProvider& provider;
  CHostSelector& hostSelector;
  const CParameterStore& parameters;
  platform::CEvent& hostStopEvent;
  const platform::CEvent& dialLineUpEvent;
  const IDialBackup* dialBackup;  // null: there is no dial link
  CLogWriter* log;
  ITrafficView& trafficView;  // the workers' traffic messages
  IMessageBox& messageBox;    // the host interface's box when its thread cannot start
  CRequestWorkerSettings settings;

  // A gateway connection built with the provider's credential, whose waits
  // end when HostStopEvent (or the `stop` given) is set.
  std::unique_ptr<CGatewayTlsConnection> NewConnection() const;
  std::unique_ptr<CGatewayTlsConnection> NewConnection(platform::CEvent& stop) const;
};

// What the host interface hands each worker it starts.
struct CWorkerStartBlock {
  CRequest Request;
  int WorkerId = 0;
  CRequestIdList* IdList = nullptr;  // the worker gives its id back to it
};

// The body of every request worker thread: RouteRequest on the block's
// record, the write-back, then the id returned.
void RequestWorker(const CRequestWorkerServices& services, CWorkerStartBlock block);

class CRequestWorker {
 public:
  static constexpr const char* kDialNotRunningText = "Dial Backup is not running.";
  static constexpr const char* kRecordGoneText = "Request left the queue while waiting for Dial Backup.";
  static constexpr const char* kAnswerNotRecordedText = "The answer could not be put on record; it is reversed.";

  // `request`: the worker's own copy, in kWithWorker as the queue holds it.
  CRequestWorker(const CRequestWorkerServices& services, CRequest request);

  // True when the request was answered or its dial hand-off ended; false
  // when it failed over IP (or could not go anywhere).
  bool RouteRequest();
  // On a connected connection: true when a valid answer came back.
  bool SendViaIp(CGatewayTlsConnection& connection);
  // Writes the record back into InFlightRequests, only over the copy this
  // worker last saw there.
  void WriteBack();
  // After the write-back: settles the record's transaction when nothing went
  // out, or nothing is owed for what went out unanswered.
  void SettleEntry();

  const CRequest& Request() const { return request_; }

 private:
  // Waits for the request's ledger entry to be durable; false (the record
  // then kFailedBeforeSending with the failure) when it must not go out.
  bool EntryDurable(CReversalLedger::COpening& opening);
  // The answer in the record goes on record in the reversal ledger; false
  // when it could not (then kNoValidReply, reversed "4013").
  bool RecordAnswer();
  // Logs the record's link error, the gateway's text escaped, for the
  // interface step `step` (1-4).
  void LogLinkError(int step) const;
  // Logs `text` about the record: a reversal's as an operator line, any
  // other's as the host's own (LogWriter.h).
  void LogAboutRecord(const std::string& text) const;

  // ---- the dial hand-off (DialHandOff.cpp) ----
  bool HandToDial();
  // Writes the record in kWaitingForDial over a queue copy in `expected`;
  // posts and logs `logLine`. False when the record has left the queue.
  bool HandOver(RequestState expected, const char* logLine);
  // The queue's copy, when it is still this request.
  bool ReadOwnRecord(CRequest& out) const;
  // A failed attempt (kDialFailedBefore/AfterSending) read from the link:
  // true when a retry was handed over.
  bool RetryAfterFailure();
  // The final state of a failed hand-off (its reversal was owed when the
  // link reported it).
  void FinishFailed();
  // An answer read from the link: recorded, kAnsweredOverDial.
  void FinishAnswered();
  // At a stop: the record read again and an outcome that arrived finished.
  void FinishAtStop();
  // The record left the queue and did not come back.
  void FinishGone();
  void QueueReversal();

  const CRequestWorkerServices& services_;
  CRequest request_;
  // The state of the queue's copy as this worker last wrote or read it.
  RequestState queueState_ = RequestState::kWithWorker;
  bool handedToDial_ = false;       // the dial link was given the record at least once
  bool reversalWentOut_ = false;    // a reversal's attempt went out before its dial retry
  uint64_t reversedId_ = 0;         // the ledger id of the attempt reversed last
};
