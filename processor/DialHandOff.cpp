// The request worker's dial hand-off: the record goes to the dial backup link
// through InFlightRequests, and the worker polls it until the link's outcome
// is there (RequestWorker.h).

#include <chrono>
#include <optional>
#include <utility>

#include "core/LogMask.h"
#include "core/TextRoutines.h"
#include "lanes/records/TimeoutReversal.h"
#include "processor/RequestWorker.h"
#include "transaction/ReversalVerdict.h"

namespace {

bool IsDialOutcome(RequestState state) {
  return state == RequestState::kDialAnswered || state == RequestState::kDialFailedBeforeSending ||
         state == RequestState::kDialFailedAfterSending;
}

}  // namespace

bool CRequestWorker::HandToDial() {
  request_.State = RequestState::kWaitingForDial;
  if (services_.dialLineUpEvent.IsSet()) request_.DialRetry = 1;
  if (!HandOver(RequestState::kWithWorker, "Sending Request Dial")) {
    FinishGone();
    return true;
  }

  using Clock = std::chrono::steady_clock;
  const auto goneLimit = std::chrono::milliseconds(services_.settings.dialExchangeMaxMs);
  std::optional<Clock::time_point> goneSince;
  for (;;) {
    if (services_.hostStopEvent.Wait(services_.settings.dialPollMs)) {
      FinishAtStop();
      break;
    }
    CRequest latest;
    if (!ReadOwnRecord(latest)) {
      const Clock::time_point now = Clock::now();
      if (!goneSince) goneSince = now;
      if (now - *goneSince > goneLimit) {
        FinishGone();
        break;
      }
      continue;
    }
    goneSince.reset();
    if (!IsDialOutcome(latest.State)) continue;  // the link is still at work

    request_ = std::move(latest);
    queueState_ = request_.State;
    if (request_.State == RequestState::kDialAnswered) {
      FinishAnswered();
      break;
    }
    if (!RetryAfterFailure()) break;
  }
  services_.trafficView.PostTraffic(TrafficMessage::kDialResponseReceived);
  return true;
}

bool CRequestWorker::HandOver(RequestState expected, const char* logLine) {
  if (services_.inFlightRequests.UpdateByIdIf(request_.SequenceId, {expected}, request_) != QueueEditResult::kDone) {
    return false;
  }
  queueState_ = RequestState::kWaitingForDial;
  handedToDial_ = true;
  services_.trafficView.PostTraffic(TrafficMessage::kDialRequestSending);
  LogAboutRecord(logLine);
  return true;
}

bool CRequestWorker::ReadOwnRecord(CRequest& out) const {
  if (!services_.inFlightRequests.GetById(request_.SequenceId, out)) return false;
  // An id is given again only long after its record left, but a record found
  // under it must still be this request.
  return out.GetClientName() == request_.GetClientName() && out.SendTime == request_.SendTime &&
         out.Reply.ProcessorRequest == request_.Reply.ProcessorRequest;
}

bool CRequestWorker::RetryAfterFailure() {
  // An attempt that went out without an answer is reversed now, also when a
  // retry follows: the retry is another transaction for the processor. A
  // reversal's retry is the same attempt of it, which then went out whatever
  // becomes of the retry.
  if (request_.State == RequestState::kDialFailedAfterSending) {
    QueueReversal();
    reversalWentOut_ = IsTimeoutReversal(request_);
  }
  // A request the link took while its call was already up gets one more
  // attempt; the flag is cleared now, so never a second.
  if (request_.DialRetry == 0) {
    FinishFailed();
    return false;
  }
  request_.DialRetry = 0;
  if (services_.hostStopEvent.Wait(services_.settings.dialRetryPauseMs)) {
    FinishAtStop();
    return false;
  }
  const RequestState failed = request_.State;
  request_.State = RequestState::kWaitingForDial;
  // The same message goes again; only the reply part of the failed attempt
  // is cleared.
  std::string processorRequest = std::move(request_.Reply.ProcessorRequest);
  request_.Reply = HostReply{};
  request_.Reply.ProcessorRequest = std::move(processorRequest);
  // After an attempt that was reversed, the retry is opened afresh (a new
  // ledger id); otherwise it keeps its transaction. A reversal's attempt is
  // marked by the link right before its frame goes out.
  std::string entryFailure;
  if (!IsTimeoutReversal(request_) && !services_.ledger.Open(request_, entryFailure)) {
    request_.State = failed;
    request_.Reply.LinkErrorText = entryFailure;
    LogAboutRecord(FormatText("Request of %s not sent: %s", request_.GetClientName().c_str(), entryFailure.c_str()));
    FinishFailed();
    return false;
  }
  if (!HandOver(failed, "Sending Request Dial (retry)")) {
    FinishGone();
    return false;
  }
  return true;
}

void CRequestWorker::FinishFailed() {
  // The last attempt decides: 13 becomes 4 (its reversal is owed), 11 becomes
  // 5; a reversal that went out before its retry is 4 in any case (its
  // attempt counts).
  if (request_.State == RequestState::kDialFailedAfterSending) {
    QueueReversal();
    request_.State = RequestState::kNoValidReply;
  } else if (reversalWentOut_) {
    request_.State = RequestState::kNoValidReply;
  } else {
    request_.State = RequestState::kFailedBeforeSending;
  }
}

void CRequestWorker::FinishAnswered() {
  // On record before the lane can have it.
  if (RecordAnswer()) request_.State = RequestState::kAnsweredOverDial;
}

void CRequestWorker::FinishAtStop() {
  CRequest latest;
  if (ReadOwnRecord(latest) && latest.State != queueState_) {
    request_ = std::move(latest);
    queueState_ = request_.State;
  }
  switch (request_.State) {
    case RequestState::kDialAnswered:
      FinishAnswered();
      break;
    case RequestState::kDialFailedBeforeSending:
    case RequestState::kDialFailedAfterSending:
      FinishFailed();
      break;
    default:
      // Still with the link, which finishes it; or finished already.
      break;
  }
}

void CRequestWorker::FinishGone() {
  // Given to the link and then lost: it may have gone out.
  const bool mayBeOut = queueState_ == RequestState::kWaitingForDial && handedToDial_;
  request_.State = mayBeOut ? RequestState::kNoValidReply : RequestState::kFailedBeforeSending;
  request_.Reply.LinkErrorText = kRecordGoneText;
  if (mayBeOut) QueueReversal();
}

void CRequestWorker::QueueReversal() {
  // Once per attempt: the stop may finish an attempt already reversed.
  if (request_.LedgerId != 0 && request_.LedgerId == reversedId_) return;
  if (JudgeReversal(request_.TranCode, TransactionFacts{true}) == ReversalVerdict::kNone) return;
  reversedId_ = request_.LedgerId;
  AddTimeoutReversal(services_.ledger, request_, std::string(ReversalReason::kNoValidReply));
  LogOperatorLine(services_.log, "RESPONSE (reverse handler)from GLOBALADVANTAGE INTERFACE ->[%s] for %s",
                  PeerTextForLog(request_.Reply.LinkErrorText).c_str(), request_.GetClientName().c_str());
}
