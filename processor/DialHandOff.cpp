// The request worker's dial hand-off: the record goes to the dial backup link
// through InFlightRequests, and the worker polls it until the link's outcome
// is there (RequestWorker.h).

#include <chrono>
#include <optional>
#include <utility>

#include "lanes/TimeoutReversal.h"
#include "platform/TrafficPost.h"
#include "processor/RequestWorker.h"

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
      request_.State = RequestState::kAnsweredOverDial;
      break;
    }
    if (!RetryAfterFailure()) break;
  }
  platform::PostToTrafficView(platform::TrafficMessage::kDialResponseReceived);
  return true;
}

bool CRequestWorker::HandOver(RequestState expected, const char* logLine) {
  if (services_.inFlightRequests.UpdateByIdIf(request_.SequenceId, {expected}, request_) != QueueEditResult::kDone) {
    return false;
  }
  queueState_ = RequestState::kWaitingForDial;
  handedToDial_ = true;
  platform::PostToTrafficView(platform::TrafficMessage::kDialRequestSending);
  LogLine(services_.log, "%s", logLine);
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
  if (request_.State == RequestState::kDialFailedAfterSending) sentWithoutAnswer_ = true;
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
  if (!HandOver(failed, "Sending Request Dial (retry)")) {
    FinishGone();
    return false;
  }
  return true;
}

void CRequestWorker::FinishFailed() {
  if (request_.State == RequestState::kDialFailedAfterSending) sentWithoutAnswer_ = true;
  request_.State = sentWithoutAnswer_ ? RequestState::kNoValidReply : RequestState::kFailedBeforeSending;
  if (sentWithoutAnswer_) QueueReversal();
}

void CRequestWorker::FinishAtStop() {
  CRequest latest;
  if (ReadOwnRecord(latest) && latest.State != queueState_) {
    request_ = std::move(latest);
    queueState_ = request_.State;
  }
  switch (request_.State) {
    case RequestState::kDialAnswered:
      request_.State = RequestState::kAnsweredOverDial;
      break;
    case RequestState::kDialFailedBeforeSending:
    case RequestState::kDialFailedAfterSending:
      FinishFailed();
      break;
    default:
      // Still with the link: it stays so (WriteBack reverses an earlier
      // attempt that went out unanswered once the record is left that way).
      break;
  }
}

void CRequestWorker::FinishGone() {
  // Given to the link and then lost: it may have gone out.
  if (queueState_ == RequestState::kWaitingForDial && handedToDial_) sentWithoutAnswer_ = true;
  request_.State = sentWithoutAnswer_ ? RequestState::kNoValidReply : RequestState::kFailedBeforeSending;
  request_.Reply.LinkErrorText = kRecordGoneText;
  if (sentWithoutAnswer_) QueueReversal();
}

void CRequestWorker::QueueReversal() {
  if (reversalQueued_ || !IsReversible(request_.TranCode)) return;
  reversalQueued_ = true;
  if (AddTimeoutReversal(services_.reversalQueue, request_, std::string(ReversalReason::kNoValidReply))) {
    services_.inFlightRecord.Settle(request_);
  }
  LogLine(services_.log, "RESPONSE (reverse handler)from GLOBALADVANTAGE INTERFACE ->[%s] for %s",
          request_.Reply.LinkErrorText.c_str(), request_.GetClientName().c_str());
}
