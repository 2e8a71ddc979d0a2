#include "processor/dial/DialBackupLink.h"

#include <optional>
#include <utility>
#include <vector>

#include "lanes/records/TimeoutReversal.h"
#include "parameters/ParamSettings.h"
#include "platform/MessagePump.h"
#include "processor/RequestWorker.h"
#include "transaction/ReversalVerdict.h"

namespace {

// Keeps DialLineUpEvent reset from the worker's start to its end, whichever
// way it ends: no request worker may take a call for up that no longer is.
class CLineDownAtEnd {
 public:
  explicit CLineDownAtEnd(platform::CEvent& lineUp) : lineUp_(lineUp) { lineUp_.Reset(); }
  ~CLineDownAtEnd() { lineUp_.Reset(); }
  CLineDownAtEnd(const CLineDownAtEnd&) = delete;
  CLineDownAtEnd& operator=(const CLineDownAtEnd&) = delete;

 private:
  platform::CEvent& lineUp_;
};

// The final state of a link outcome, for a record no request worker waits for.
RequestState FinalStateOf(RequestState outcome) {
  switch (outcome) {
    case RequestState::kDialAnswered: return RequestState::kAnsweredOverDial;
    case RequestState::kDialFailedAfterSending: return RequestState::kNoValidReply;
    default: return RequestState::kFailedBeforeSending;
  }
}

platform::ISerialLines& LinesOf(const CDialBackupSettings& settings) {
  return settings.lines != nullptr ? *settings.lines : platform::DeviceSerialLines();
}

}  // namespace

CDialBackupLink::CDialBackupLink(CDialBackupServices services, CDialBackupSettings settings)
    : services_(services),
      times_(settings.times),
      port_(stopEvent_, services.log, settings.workingFolder, LinesOf(settings), settings.times.port),
      dialer_(port_, settings.times.initReplyMs, settings.times.dialReplyMs, settings.times.carrierAfterConnectMs),
      exchange_(port_, settings.times.exchange) {}

CDialBackupLink::~CDialBackupLink() { Stop(); }

bool CDialBackupLink::Start(int comNumber) {
  Stop();
  comNumber_ = comNumber;
  stopEvent_.Reset();
  SetLastError("");
  if (!worker_.StartPumping()) {
    if (!worker_.LastStartMadeThread()) SetLastError(kThreadFailedText);
    return false;
  }
  running_.store(true);
  return true;
}

bool CDialBackupLink::Stop() {
  running_.store(false);
  stopEvent_.Set();
  worker_.Stop();
  return true;
}

std::string CDialBackupLink::LastError() const {
  platform::CLock lock(mutex_);
  return lastError_;
}

void CDialBackupLink::SetLastError(std::string text) {
  platform::CLock lock(mutex_);
  lastError_ = std::move(text);
}

void CDialBackupLink::Run(platform::CWorkerContext& context) {
  CLineDownAtEnd lineDown(services_.dialLineUpEvent);
  if (!dialer_.OpenPort(comNumber_)) {
    SetLastError(dialer_.LastError());
    context.ReportFailed();
    return;
  }
  noRehang_ = false;
  lastGoodExchange_ = Clock::now();
  context.ReportStarted();
  for (;;) {
    Pass();
    if (platform::WaitForEvents({&stopEvent_, &context.StopEvent()}, times_.passMs) != platform::kWaitTimeout) break;
    if (!port_.IsCarrierOn() && services_.dialLineUpEvent.IsSet()) services_.dialLineUpEvent.Reset();
  }
  port_.Close();
}

bool CDialBackupLink::Stopping() const { return stopEvent_.IsSet() || services_.hostStopEvent.IsSet(); }

void CDialBackupLink::Pass() {
  std::vector<CRequest> records;
  services_.inFlightRequests.Snapshot(records);
  for (const CRequest& listed : records) {
    if (listed.State != RequestState::kWaitingForDial || listed.EnvelopeMode != CRequest::kModeProcess) continue;
    if (Stopping()) break;
    // Read again: an exchange before it may have taken long.
    CRequest copy;
    if (!services_.inFlightRequests.GetById(listed.SequenceId, copy) ||
        copy.State != RequestState::kWaitingForDial) {
      continue;
    }
    Serve(copy);
  }
  if (port_.IsCarrierOn() && Clock::now() - lastGoodExchange_ > std::chrono::milliseconds(times_.idleHangUpMs)) {
    HangUp();
  }
}

void CDialBackupLink::Serve(CRequest& copy) {
  // A reversal makes no call while reversals wait for the link: every one
  // handed over meanwhile goes back, not sent, without a call.
  if (copy.ReversalAttempts > 0 && services_.ledger.ReversalsWait()) {
    copy.State = RequestState::kDialFailedBeforeSending;
    copy.Reply.LinkErrorText = kReversalsWaitText;
    WriteBack(copy);
    return;
  }
  // A reversal goes out on a call of its own.
  if (port_.IsCarrierOn() && !noRehang_ && copy.ReversalAttempts > 0 && !HangUp() && !HangUp()) {
    copy.State = RequestState::kDialFailedBeforeSending;
    copy.Reply.LinkErrorText = kHangUpFailedText;
    WriteBack(copy);
    return;
  }
  // When this record's own call began, on the reversal ledger's clock (none:
  // it joins the call that is up).
  std::optional<Clock::time_point> callBegun;
  if (!port_.IsCarrierOn()) {
    noRehang_ = false;
    callBegun = services_.ledger.Now();
    const CParamSet params = services_.parameters.GetParameters().GetParamSet();
    if (!dialer_.InitModem() ||
        !dialer_.Dial(params.ValueOf(paramnumbers::kDialPrefix), params.ValueOf(paramnumbers::kAuthorizationPhone))) {
      SetLastError(dialer_.LastError());
      // Whosever call it was, the line is down for the reversals too.
      services_.ledger.CallFailed(*callBegun, dialer_.LastError());
      copy.State = RequestState::kDialFailedBeforeSending;
      copy.Reply.LinkErrorText = dialer_.LastError();
      WriteBack(copy);
      return;
    }
  }
  if (!port_.IsCarrierOn()) {
    // Connected and dropped at once: a call that failed, as a busy line's.
    if (callBegun) services_.ledger.CallFailed(*callBegun, CModemDialer::kFailedToConnectText);
    return;  // the next pass dials again
  }

  // The request worker opened a lane's request before the hand-off; one that
  // came without gets it now, before anything goes out. A reversal's attempt
  // is marked as going out right before its frame does: until then nothing
  // of it can have reached the processor.
  const bool reversal = IsTimeoutReversal(copy);
  std::string entryFailure;
  if (!reversal && !services_.ledger.Open(copy, entryFailure)) {
    copy.State = RequestState::kDialFailedBeforeSending;
    copy.Reply.LinkErrorText = entryFailure;
    WriteBack(copy);
    return;
  }
  services_.dialLineUpEvent.Set();
  std::string reply;
  const auto markSending = [&] {
    if (reversal) services_.ledger.Open(copy, entryFailure);
  };
  if (exchange_.Exchange(copy.Reply.ProcessorRequest, reply, markSending)) {
    copy.State = RequestState::kDialAnswered;
    copy.Reply.ProcessorReply = std::move(reply);
    lastGoodExchange_ = Clock::now();
    services_.ledger.RoadCarries();
  } else {
    // A call gone before the dial-in said anything carried nothing: a
    // reversal on it did not go out, and when the call was made for this
    // record it failed as a busy line's does (told once it is hung up, so
    // the reversals' pause is not spent on the hang-up). A lane's request
    // stays sent without an answer (and is reversed), as after every failed
    // exchange. A stop that came before the frame's first byte sent nothing
    // of any record, and says nothing of the road.
    const bool carriedNothing = exchange_.CarriedNothing();
    const bool stoppedFirst = exchange_.StoppedBeforeSending();
    const bool unsent = stoppedFirst || (carriedNothing && copy.ReversalAttempts > 0);
    copy.State = unsent ? RequestState::kDialFailedBeforeSending : RequestState::kDialFailedAfterSending;
    noRehang_ = copy.ReversalAttempts == 0;
    SetLastError(exchange_.LastError());
    copy.Reply.LinkErrorText = exchange_.LastError();
    HangUp();
    if (!carriedNothing && !stoppedFirst) services_.ledger.RoadCarries();
    if (carriedNothing && callBegun) services_.ledger.CallFailed(*callBegun, exchange_.LastError());
  }
  WriteBack(copy);
}

bool CDialBackupLink::HangUp() {
  services_.dialLineUpEvent.Reset();
  return port_.HangUp();
}

void CDialBackupLink::WriteBack(CRequest& copy) {
  const RequestState outcome = copy.State;
  const QueueEditResult written =
      services_.inFlightRequests.UpdateByIdIf(copy.SequenceId, {RequestState::kWaitingForDial}, copy);
  if (written != QueueEditResult::kDone) {
    // The record left the queue meanwhile: nobody waits for this outcome.
    FinishUnattended(copy, outcome, false);
    return;
  }
  // Judged after the write-back, so a stop set in between is seen: at a stop
  // the worker may no longer wait, and whichever of the two finishes the
  // record first (a compare-and-update from the outcome) decides for it.
  if (!services_.hostStopEvent.IsSet()) return;
  CRequest finished = copy;
  finished.State = FinalStateOf(outcome);
  // An answer is on record before the lane can have it; one that cannot be
  // is not delivered, and is reversed as one its lane never had.
  const bool answered = outcome == RequestState::kDialAnswered;
  const bool recorded = !answered || services_.ledger.RecordAnswer(copy);
  if (!recorded) {
    finished.State = RequestState::kNoValidReply;
    finished.Reply.LinkErrorText = CRequestWorker::kAnswerNotRecordedText;
  }
  // What reaches no lane as an answer is judged before its final state is
  // written: the worker and the lane session settle a record they find
  // finished, which must then be owed its reversal already. Should the
  // worker finish it first, its judgement is the same (an answer whose
  // transaction is owed a reversal is not delivered), and the ledger owes the
  // reversal once. A recorded answer is its lane session's to deliver.
  if (!recorded || !answered) FinishUnattended(finished, outcome, recorded);
  services_.inFlightRequests.UpdateByIdIf(copy.SequenceId, {outcome}, finished);
}

void CDialBackupLink::FinishUnattended(const CRequest& copy, RequestState outcome, bool inQueue) {
  TransactionFacts facts;
  facts.Sent = outcome != RequestState::kDialFailedBeforeSending;
  facts.Answered = outcome == RequestState::kDialAnswered;
  facts.Approved = facts.Answered && copy.ReplyMayApprove();
  // An answer whose record is in the queue is the lane session's to deliver
  // (and settle, or reverse); one whose record is gone never reaches a lane.
  if (facts.Answered && inQueue) return;
  const ReversalVerdict verdict = JudgeReversal(copy.TranCode, facts);
  if (verdict == ReversalVerdict::kNone) {
    services_.ledger.Settle(copy);
  } else {
    CRequest record = copy;
    record.State = FinalStateOf(outcome);
    AddTimeoutReversal(services_.ledger, record, std::string(ReversalReasonOf(verdict)));
  }
}
