#include "processor/ReverseWorker.h"

#include <algorithm>
#include <string>

#include "core/LogMask.h"
#include "core/TextRoutines.h"
#include "platform/MessageBox.h"

namespace {

// The final states a request worker or the host interface leaves a record in.
constexpr RequestStateSet kFailedAttempt{RequestState::kNoValidReply, RequestState::kFailedBeforeSending,
                                         RequestState::kRefused};
constexpr RequestStateSet kAnswered{RequestState::kAnsweredOverIp, RequestState::kAnsweredOverDial};

}  // namespace

CReverseWorker::CReverseWorker(CRequestQueue& inFlightRequests, CReversalLedger& ledger, CLogWriter* log,
                               IMessageBox& messageBox, uint32_t passMs)
    : inFlightRequests_(inFlightRequests), ledger_(ledger), log_(log), messageBox_(messageBox), passMs_(passMs) {}

CReverseWorker::~CReverseWorker() { Stop(); }

bool CReverseWorker::Start() {
  if (worker_.StartPumping()) return true;
  if (!worker_.LastStartMadeThread()) messageBox_.ShowMessageBox(kStartFailedText, platform::MB_OK, 0);
  return false;
}

bool CReverseWorker::Stop() {
  worker_.Stop();
  return true;
}

void CReverseWorker::Settle() { RecoverInFlight(); }

void CReverseWorker::Run(platform::CWorkerContext& context) {
  context.ReportStarted();
  RecoverInFlight();
  for (;;) {
    MoveQueuedReversals();
    CheckReversals();
    PurgeFinished();
    const int woken = platform::WaitForEvents({&context.StopEvent(), &ledger_.AddedEvent()}, passMs_);
    if (woken == 0 || woken == platform::kWaitFailed) return;
  }
}

void CReverseWorker::SettleLeftReversals() {
  if (!worker_.IsRunning()) RecoverInFlight();
}

void CReverseWorker::RequeueLeft(const CInFlight& tracked) {
  ledger_.Requeue(tracked.LedgerId);
  LogOperatorLine(log_, "Reversal %d left in flight by the last run is queued again.", tracked.SequenceId);
}

void CReverseWorker::RecoverInFlight() {
  if (inFlightIds_.empty()) return;
  const std::vector<CInFlight> left = std::move(inFlightIds_);
  inFlightIds_.clear();
  for (const CInFlight& tracked : left) {
    CRequest copy;
    if (!inFlightRequests_.GetById(tracked.SequenceId, copy)) {
      // Cleared from the queue: what became of it is not known here.
      judged_.push_back({tracked.LedgerId, CReversalLedger::AttemptOutcome::kLost, ""});
      LogOperatorLine(log_, "Reversal %d left in flight by the last run has lost its record.", tracked.SequenceId);
      continue;
    }
    if (copy.State == RequestState::kQueued) {
      if (inFlightRequests_.RemoveByIdIf(tracked.SequenceId, {RequestState::kQueued}) == QueueEditResult::kDone) {
        RequeueLeft(tracked);
        continue;
      }
      if (!inFlightRequests_.GetById(tracked.SequenceId, copy)) {
        judged_.push_back({tracked.LedgerId, CReversalLedger::AttemptOutcome::kLost, ""});
        continue;
      }
    }
    // A record a request worker still held: its outcome as far as it got.
    switch (copy.State) {
      case RequestState::kDialAnswered: copy.State = RequestState::kAnsweredOverDial; break;
      case RequestState::kDialFailedAfterSending: copy.State = RequestState::kNoValidReply; break;
      case RequestState::kDialFailedBeforeSending: copy.State = RequestState::kFailedBeforeSending; break;
      default: break;
    }
    if (kHeldByWorker.Contains(copy.State)) {
      inFlightRequests_.RemoveById(tracked.SequenceId);
      judged_.push_back({tracked.LedgerId, CReversalLedger::AttemptOutcome::kLost, ""});
      LogOperatorLine(log_, "Reversal %d left in flight by the last run is settled.", tracked.SequenceId);
      continue;
    }
    if (copy.State == RequestState::kDelivered || Judge(copy, tracked.LedgerId)) {
      inFlightRequests_.RemoveById(tracked.SequenceId);
      LogOperatorLine(log_, "Reversal %d left in flight by the last run is settled.", tracked.SequenceId);
    } else {
      inFlightIds_.push_back(tracked);  // not in any state known here: watched on
    }
  }
  SettleJudged();
}

void CReverseWorker::MoveQueuedReversals() {
  std::vector<CRequest> ready;
  ledger_.TakeReady(ready);
  for (CRequest& reversal : ready) {
    const uint64_t ledgerId = reversal.LedgerId;
    inFlightRequests_.AddFront(reversal);
    inFlightIds_.push_back(CInFlight{reversal.SequenceId, ledgerId});
  }
}

void CReverseWorker::CheckReversals() {
  if (inFlightIds_.empty()) return;
  std::vector<int> ids;
  for (const CInFlight& tracked : inFlightIds_) ids.push_back(tracked.SequenceId);
  inFlightRequests_.CopyOutByIds(ids, workList_);
  if (workList_.size() < inFlightIds_.size()) DropVanished();
  for (CRequest& copy : workList_) {
    const RequestState found = copy.State;
    if (!Judge(copy, LedgerIdOf(copy.SequenceId))) continue;
    // Only a record still in the state judged is written back. Should another
    // hand have changed it meanwhile, it is judged and no longer owed all the
    // same, so it is not watched again (a second judgement would queue a
    // second next attempt).
    if (inFlightRequests_.UpdateByIdIf(copy.SequenceId, {found}, copy) != QueueEditResult::kDone) {
      std::erase_if(inFlightIds_, [&](const CInFlight& t) { return t.SequenceId == copy.SequenceId; });
    }
  }
  SettleJudged();
}

bool CReverseWorker::Judge(CRequest& copy, uint64_t ledgerId) {
  using Outcome = CReversalLedger::AttemptOutcome;
  if (kFailedAttempt.Contains(copy.State)) {
    // Only an attempt that went out counts; the ledger owes the next one, or
    // keeps this one owed, or gives up after the last.
    Outcome outcome = Outcome::kFailedSent;
    if (copy.State == RequestState::kNoValidReply) copy.ResultCode = ResultCode::kTimeout;
    if (copy.State == RequestState::kFailedBeforeSending) {
      copy.ResultCode = ResultCode::kLinkError;
      outcome = Outcome::kFailedUnsent;
    }
    if (copy.State == RequestState::kRefused) outcome = Outcome::kRefused;
    // A refusal keeps its code, and its reason reaches the log as plain text
    // too. An attempt the road could not carry is logged once for every
    // reversal and the whole outage (the ledger's line that reversals wait),
    // not at each try.
    copy.EnvelopeMode = CRequest::kModeAnswer;
    if (outcome != Outcome::kFailedUnsent) {
      const std::string response = copy.BuildErrorResponse(log_);
      LogOperatorLine(log_, "%s", PeerTextForLog(response).c_str());
    }
    judged_.push_back(
        {ledgerId, outcome, copy.Reply.LinkErrorText.empty() ? copy.ResultText : copy.Reply.LinkErrorText});
  } else if (kAnswered.Contains(copy.State)) {
    copy.ParseHostResponse(log_);
    judged_.push_back({ledgerId, Outcome::kAnswered, ""});
  } else {
    return false;
  }
  copy.State = RequestState::kDelivered;
  return true;
}

void CReverseWorker::SettleJudged() {
  if (judged_.empty()) return;
  ledger_.Judge(judged_);
  judged_.clear();
}

void CReverseWorker::PurgeFinished() {
  if (inFlightIds_.empty()) return;
  std::vector<int> ids;
  for (const CInFlight& tracked : inFlightIds_) ids.push_back(tracked.SequenceId);
  inFlightRequests_.CopyOutByIds(ids, workList_);
  for (const CRequest& copy : workList_) {
    if (copy.State != RequestState::kDelivered) continue;
    inFlightRequests_.RemoveById(copy.SequenceId);
    const auto tracked = std::find_if(inFlightIds_.begin(), inFlightIds_.end(),
                                      [&](const CInFlight& t) { return t.SequenceId == copy.SequenceId; });
    if (tracked != inFlightIds_.end()) inFlightIds_.erase(tracked);
  }
}

void CReverseWorker::DropVanished() {
  // Only this worker removes its reversals from InFlightRequests; one that is
  // gone was cleared with the queue, and its outcome is not known.
  std::erase_if(inFlightIds_, [this](const CInFlight& tracked) {
    const bool present = std::any_of(workList_.begin(), workList_.end(),
                                     [&](const CRequest& r) { return r.SequenceId == tracked.SequenceId; });
    if (!present) judged_.push_back({tracked.LedgerId, CReversalLedger::AttemptOutcome::kLost, ""});
    return !present;
  });
}

uint64_t CReverseWorker::LedgerIdOf(int sequenceId) const {
  for (const CInFlight& tracked : inFlightIds_) {
    if (tracked.SequenceId == sequenceId) return tracked.LedgerId;
  }
  return 0;
}
