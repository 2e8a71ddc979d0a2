#include "processor/ReverseWorker.h"

#include <algorithm>
#include <string>

#include "core/TextRoutines.h"
#include "lanes/TimeoutReversal.h"
#include "platform/MessageBox.h"

namespace {

// The final states a request worker or the host interface leaves a record in.
constexpr RequestStateSet kFailedAttempt{RequestState::kNoValidReply, RequestState::kFailedBeforeSending,
                                         RequestState::kRefused};
constexpr RequestStateSet kAnswered{RequestState::kAnsweredOverIp, RequestState::kAnsweredOverDial};

}  // namespace

CReverseWorker::CReverseWorker(CRequestQueue& inFlightRequests, CReversalQueue& reversalQueue, CLogWriter* log,
                               uint32_t passMs)
    : inFlightRequests_(inFlightRequests), reversalQueue_(reversalQueue), log_(log), passMs_(passMs) {}

CReverseWorker::~CReverseWorker() { Stop(); }

bool CReverseWorker::Start() {
  if (worker_.StartPumping()) return true;
  if (!worker_.LastStartMadeThread()) ShowMessageBox(kStartFailedText, platform::MB_OK, 0);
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
    const int woken = platform::WaitForEvents({&context.StopEvent(), &reversalQueue_.AddedEvent()}, passMs_);
    if (woken == 0 || woken == platform::kWaitFailed) return;
  }
}

void CReverseWorker::SettleLeftReversals() {
  if (!worker_.IsRunning()) RecoverInFlight();
}

void CReverseWorker::RequeueLeft(const CInFlight& tracked) {
  reversalQueue_.Requeue(tracked.JournalId);
  LogLine(log_, "Reversal %d left in flight by the last run is queued again.", tracked.SequenceId);
}

void CReverseWorker::RecoverInFlight() {
  if (inFlightIds_.empty()) return;
  const std::vector<CInFlight> left = std::move(inFlightIds_);
  inFlightIds_.clear();
  for (const CInFlight& tracked : left) {
    CRequest copy;
    if (!inFlightRequests_.GetById(tracked.SequenceId, copy)) {
      // Cleared from the queue: its outcome is not known, so it is sent again.
      RequeueLeft(tracked);
      continue;
    }
    if (copy.State == RequestState::kQueued) {
      if (inFlightRequests_.RemoveByIdIf(tracked.SequenceId, {RequestState::kQueued}) == QueueEditResult::kDone) {
        RequeueLeft(tracked);
        continue;
      }
      if (!inFlightRequests_.GetById(tracked.SequenceId, copy)) {
        RequeueLeft(tracked);
        continue;
      }
    }
    if (kHeldByWorker.Contains(copy.State)) copy.State = RequestState::kNoValidReply;
    if (copy.State == RequestState::kDelivered || Judge(copy, tracked.JournalId)) {
      inFlightRequests_.RemoveById(tracked.SequenceId);
      LogLine(log_, "Reversal %d left in flight by the last run is settled.", tracked.SequenceId);
    } else {
      inFlightIds_.push_back(tracked);  // not in any state known here: watched on
    }
  }
  SettleJudged();
}

void CReverseWorker::MoveQueuedReversals() {
  std::vector<CReversalQueue::CTaken> taken;
  reversalQueue_.TakeAll(taken);
  for (CReversalQueue::CTaken& reversal : taken) {
    inFlightRequests_.AddFront(reversal.Record);
    inFlightIds_.push_back(CInFlight{reversal.Record.SequenceId, reversal.JournalId});
  }
}

void CReverseWorker::CheckReversals() {
  if (inFlightIds_.empty()) return;
  std::vector<int> ids;
  for (const CInFlight& tracked : inFlightIds_) ids.push_back(tracked.SequenceId);
  inFlightRequests_.CopyOutByIds(ids, workList_);
  if (workList_.size() < inFlightIds_.size()) RequeueVanished();
  for (CRequest& copy : workList_) {
    const RequestState found = copy.State;
    if (!Judge(copy, JournalIdOf(copy.SequenceId))) continue;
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

bool CReverseWorker::Judge(CRequest& copy, uint64_t journalId) {
  if (kFailedAttempt.Contains(copy.State)) {
    if (static_cast<unsigned>(copy.ReversalAttempts) < static_cast<unsigned>(kMaxAttempts)) {
      CRequest next = copy;
      if (MakeTimeoutReversal(log_, next, std::string(ReversalReason::kPreviousReversalFailed))) {
        nextAttempts_.push_back(std::move(next));
      }
    }
    if (copy.State == RequestState::kNoValidReply) copy.ResultCode = ResultCode::kTimeout;
    if (copy.State == RequestState::kFailedBeforeSending) copy.ResultCode = ResultCode::kLinkError;
    // A refusal keeps its code, and its reason reaches the log as plain text too.
    copy.EnvelopeMode = CRequest::kModeAnswer;
    const std::string response = copy.BuildErrorResponse();
    LogLine(log_, "%s", response.c_str());
  } else if (kAnswered.Contains(copy.State)) {
    copy.ParseHostResponse();
  } else {
    return false;
  }
  // Owed until SettleJudged: the next attempt (if any) and the end of this
  // one reach the journal together.
  finished_.push_back(journalId);
  copy.State = RequestState::kDelivered;
  return true;
}

void CReverseWorker::SettleJudged() {
  if (nextAttempts_.empty() && finished_.empty()) return;
  reversalQueue_.Settle(nextAttempts_, finished_);
  nextAttempts_.clear();
  finished_.clear();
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

void CReverseWorker::RequeueVanished() {
  // Only this worker removes its reversals from InFlightRequests; one that is
  // gone was cleared with the queue, and its outcome is not known.
  std::erase_if(inFlightIds_, [this](const CInFlight& tracked) {
    const bool present = std::any_of(workList_.begin(), workList_.end(),
                                     [&](const CRequest& r) { return r.SequenceId == tracked.SequenceId; });
    if (!present) reversalQueue_.Requeue(tracked.JournalId);
    return !present;
  });
}

uint64_t CReverseWorker::JournalIdOf(int sequenceId) const {
  for (const CInFlight& tracked : inFlightIds_) {
    if (tracked.SequenceId == sequenceId) return tracked.JournalId;
  }
  return 0;
}
