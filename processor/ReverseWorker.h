#pragma once
// CReverseWorker: the thread that sees the host's timeout reversals through.
// Every pass (kPassMs, and at once when a reversal is owed, or reversals that
// waited for the link are due because the road carries again) it
//  1. takes every reversal the reversal ledger has due (TakeReady) and moves
//     it to the head of InFlightRequests, where the host interface sends it
//     like any request (the reversals of one pass stand there in reverse
//     order);
//  2. judges each of its reversals that has reached a final state and reports
//     the outcomes of the pass to the ledger in one write (Judge), which owes
//     the next attempt, ends the reversal, or keeps it owed:
//     - kNoValidReply: the attempt went out without a valid answer;
//     - kFailedBeforeSending: the road could not carry it, and kRefused: it
//       was refused before it was tried; it did not go out (nothing reached
//       the processor, so the attempt does not count, and the ledger paces
//       the next try);
//     - kAnsweredOverIp, kAnsweredOverDial: answered, whatever the answer; the
//       processor's reply is parsed;
//     a failed attempt's record gets envelope mode 2 and result code 1007 (no
//     reply) or 4003 (link error; a refusal keeps the host interface's code),
//     and its error response goes to the log as one line, except for one the
//     road could not carry (the ledger says once that reversals wait for the
//     link, and once that they go out again); the record is set to
//     kDelivered;
//  3. removes its kDelivered records from InFlightRequests.
// A reversal that leaves InFlightRequests another way (the view clears the
// queue at a service start) has a lost outcome: the ledger counts it as sent
// when its attempt was marked as going out, and keeps it owed otherwise.
// A transaction is reversed at most kMaxAttempts times in all (the ledger's
// rule).
//
// Start after a stop: the reversals this worker had moved into
// InFlightRequests and not yet purged are judged before the first pass: those
// in a final state as above; those still queued go back to the ledger as they
// were; those no longer in the queue, or that a request worker held (states
// 2, 9, 11-13), by what is known of them. Nothing is left tracked from before.
//
// Threads: Start and Stop belong to the owner (the traffic view), one at a
// time; everything else runs on the worker's own thread.
// Lifetime: the queue, the ledger, the log writer and the message box must
// outlive the worker.
// The destructor stops the thread.

#include <cstdint>
#include <vector>

#include "core/LogWriter.h"
#include "lanes/records/ReversalLedger.h"
#include "lanes/records/RequestQueue.h"
#include "platform/Worker.h"
#include "processor/ViewHooks.h"

class CReverseWorker {
 public:
  static constexpr uint32_t kPassMs = 150;
  static constexpr int kMaxAttempts = CReversalLedger::kMaxAttempts;
  static constexpr const char* kStartFailedText = "The ReverseWorker thread could NOT be started.\r\nThis error is FATAL!";

  // `messageBox` shows kStartFailedText when no thread can be made.
  CReverseWorker(CRequestQueue& inFlightRequests, CReversalLedger& ledger, CLogWriter* log, IMessageBox& messageBox,
                 uint32_t passMs = kPassMs);
  virtual ~CReverseWorker();
  CReverseWorker(const CReverseWorker&) = delete;
  CReverseWorker& operator=(const CReverseWorker&) = delete;

  // Starts the thread, waiting through WaitWithMessagePump until it runs:
  // true. False when it did not start (when no thread could be made, after the
  // message box kStartFailedText).
  bool Start();
  // Stops and joins the thread (at once when it never started). Always true.
  bool Stop();
  // After Stop, once the host interface (and the dial link) have stopped
  // too: judges at once, as the next Start would, the reversals this worker
  // had moved into InFlightRequests, so a reversal answered while the host
  // stopped leaves the journal before the process ends instead of going to
  // the processor again at the next start. REQUIRES: the thread stopped;
  // called by the owner.
  void Settle();

  // The judgement of a start after a stop (above), made now, while the
  // records are still in InFlightRequests: the service start calls it before
  // it clears the queue, so an outcome that arrived is judged rather than
  // sent again. Each reversal settled is logged. REQUIRES: the thread is not
  // running (owner only); the next Start then has nothing left to settle.
  void SettleLeftReversals();

 private:
  struct CInFlight {
    int SequenceId = 0;    // in InFlightRequests
    uint64_t LedgerId = 0;  // in the reversal ledger
  };

  void Run(platform::CWorkerContext& context);
  void RecoverInFlight();
  void RequeueLeft(const CInFlight& tracked);
  void MoveQueuedReversals();
  void CheckReversals();
  void PurgeFinished();
  // Acts on a copy in a final state (see above); false for any other state.
  // Its outcome waits for SettleJudged.
  bool Judge(CRequest& copy, uint64_t ledgerId);
  // Reports the outcomes judged since the last call to the ledger.
  void SettleJudged();
  // The tracked reversals that the work list lacks: their outcomes are lost.
  void DropVanished();
  uint64_t LedgerIdOf(int sequenceId) const;

  CRequestQueue& inFlightRequests_;
  CReversalLedger& ledger_;
  CLogWriter* const log_;
  IMessageBox& messageBox_;
  const uint32_t passMs_;
  // The worker thread's own (and Start's, before the thread runs).
  std::vector<CRequest> workList_;
  std::vector<CInFlight> inFlightIds_;
  std::vector<CReversalLedger::CAttempt> judged_;  // for SettleJudged
  platform::CWorker worker_{"reversal", [this](platform::CWorkerContext& c) { Run(c); }};
};
