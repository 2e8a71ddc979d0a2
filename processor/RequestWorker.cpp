#include "processor/RequestWorker.h"

#include <utility>

#include "core/LogMask.h"
#include "core/TextRoutines.h"
#include "lanes/records/TimeoutReversal.h"
#include "transaction/ReversalVerdict.h"
#include "processor/TransportMethod.h"

std::unique_ptr<CGatewayTlsConnection> CRequestWorkerServices::NewConnection() const {
  return NewConnection(hostStopEvent);
}

std::unique_ptr<CGatewayTlsConnection> CRequestWorkerServices::NewConnection(platform::CEvent& stop) const {
  return std::make_unique<CGatewayTlsConnection>(provider, hostSelector, parameters, stop, log, settings.connection);
}

void RequestWorker(const CRequestWorkerServices& services, CWorkerStartBlock block) {
  CRequestWorker worker(services, std::move(block.Request));
  worker.RouteRequest();
  worker.WriteBack();
  worker.SettleEntry();
  if (block.IdList != nullptr) block.IdList->RemoveId(block.WorkerId);
}

CRequestWorker::CRequestWorker(const CRequestWorkerServices& services, CRequest request)
    : services_(services), request_(std::move(request)) {}

bool CRequestWorker::RouteRequest() {
  // The EMV parameter download is answered from the lane's own tables.
  if (request_.TranCode == TranCode::kEmvParamDownload) {
    request_.State = RequestState::kAnsweredOverIp;
    return true;
  }

  const TransportMethod method = TransportMethodOf(services_.parameters.GetParameters().GetParamSet());
  const bool dialAllowed = method != TransportMethod::kIpOnly;
  const bool dialRuns = services_.dialBackup != nullptr && services_.dialBackup->IsRunning();

  if (method == TransportMethod::kDialOnly && !dialRuns) {
    request_.State = RequestState::kFailedBeforeSending;
    request_.Reply.LinkErrorText = kDialNotRunningText;
    LogLinkError(3);
    return false;
  }
  // Nothing that could be reversed goes out before the ledger holds it; its
  // entry goes to the disk while the gateway answers the first handshake
  // message. A reversal's attempt is marked as going out only once it may
  // reach the processor: below, once its connection is open; over dial, by
  // the link right before its frame goes out.
  const bool reversal = IsTimeoutReversal(request_);
  CReversalLedger::COpening opening;
  if (!reversal) opening = services_.ledger.BeginOpen(request_);
  if (dialAllowed && dialRuns && (method == TransportMethod::kDialOnly || services_.dialLineUpEvent.IsSet())) {
    return EntryDurable(opening) && HandToDial();
  }

  std::unique_ptr<CGatewayTlsConnection> connection;
  if (!opening.Failed) {
    connection = services_.NewConnection();
    connection->WhileServerAnswers([this, &opening] { services_.ledger.AdvanceOpen(opening); });
    if (!connection->ConnectWithFailover(false)) {
      const std::string connectFailure = connection->GetLastErrorText();
      connection.reset();
      if (dialAllowed && dialRuns) return EntryDurable(opening) && HandToDial();
      EntryDurable(opening);  // nothing goes out either way
      request_.State = RequestState::kFailedBeforeSending;
      request_.Reply.LinkErrorText = connectFailure;
      LogLinkError(3);
      return false;
    }
    // The road carries: reversals that waited for it go out now, ahead of
    // the lanes' next requests. A reversal's own connection does not say
    // so: its attempt's outcome does, once judged, and one of which nothing
    // then went out still makes them wait (else it would be taken again at
    // once, connection after connection).
    if (reversal) {
      opening = services_.ledger.BeginOpen(request_);
    } else {
      services_.ledger.RoadCarries();
    }
  }
  if (!EntryDurable(opening)) return false;

  if (SendViaIp(*connection)) {
    services_.trafficView.PostTraffic(TrafficMessage::kIpResponseReceived);
    request_.State = RequestState::kAnsweredOverIp;
    return true;
  }
  // A request that reached the gateway never falls back to the dial link.
  if (request_.State != RequestState::kNoValidReply) request_.State = RequestState::kFailedBeforeSending;
  request_.Reply.LinkErrorText = connection->GetLastErrorText();
  LogLinkError(4);
  return false;
}

bool CRequestWorker::SendViaIp(CGatewayTlsConnection& connection) {
  connection.BuildRequest(request_);
  services_.trafficView.PostTraffic(TrafficMessage::kIpRequestSending);
  LogAboutRecord("Sending Request IP");
  const std::string client = request_.GetClientName();

  if (connection.Exchange()) {
    request_.Reply.ProcessorReply = connection.Reply().Payload;
    LogAboutRecord(FormatText("RESPONSE from GLOBALADVANTAGE ->[%s] for %s", "{Truncated}", client.c_str()));
    request_.State = RequestState::kAnsweredOverIp;
    if (RecordAnswer()) return true;
    LogLinkError(1);
    return false;
  }
  request_.Reply.LinkErrorText = connection.GetLastErrorText();
  if (connection.Reply().RequestSent) {
    request_.State = RequestState::kNoValidReply;
    if (JudgeReversal(request_.TranCode, TransactionFacts{true}) != ReversalVerdict::kNone) {
      AddTimeoutReversal(services_.ledger, request_, std::string(ReversalReason::kNoValidReply));
    }
    LogLinkError(1);
    return false;
  }
  request_.State = RequestState::kFailedBeforeSending;
  LogLinkError(2);
  return false;
}

void CRequestWorker::LogLinkError(int step) const {
  LogAboutRecord(FormatText("RESPONSE from GLOBALADVANTAGE INTERFACE(%d) ->[%s] for %s", step,
                            PeerTextForLog(request_.Reply.LinkErrorText).c_str(), request_.GetClientName().c_str()));
}

void CRequestWorker::LogAboutRecord(const std::string& text) const {
  if (request_.TranCode == TranCode::kTimeoutReversal) {
    LogOperatorLine(services_.log, "%s", text.c_str());
  } else {
    LogLine(services_.log, "%s", text.c_str());
  }
}

bool CRequestWorker::EntryDurable(CReversalLedger::COpening& opening) {
  std::string entryFailure;
  if (services_.ledger.FinishOpen(opening, entryFailure)) return true;
  request_.State = RequestState::kFailedBeforeSending;
  request_.Reply.LinkErrorText = entryFailure;
  LogAboutRecord(FormatText("Request of %s not sent: %s", request_.GetClientName().c_str(), entryFailure.c_str()));
  return false;
}

bool CRequestWorker::RecordAnswer() {
  if (services_.ledger.RecordAnswer(request_)) return true;
  // An approval that cannot be put on record is not delivered: its lane is
  // told the outcome is unknown, and it is reversed as one it never had.
  request_.State = RequestState::kNoValidReply;
  request_.Reply.LinkErrorText = kAnswerNotRecordedText;
  AddTimeoutReversal(services_.ledger, request_, std::string(ReversalReason::kUndelivered));
  return false;
}

void CRequestWorker::WriteBack() {
  CRequestQueue& queue = services_.inFlightRequests;
  // Only a record left waiting for the dial link can meet a changed copy:
  // the link wrote its outcome after the last read, which is then finished.
  // A record left with the link is the link's to finish.
  for (int tries = 0; tries < 4; ++tries) {
    const QueueEditResult result = queue.UpdateByIdIf(request_.SequenceId, {queueState_}, request_);
    if (request_.State != RequestState::kWaitingForDial || result != QueueEditResult::kStateChanged) return;
    FinishAtStop();
  }
}

void CRequestWorker::SettleEntry() {
  // An answer is settled by the lane session once its lane has it; a record
  // left with the dial link by the link. Nothing went out, or what went out
  // unanswered is reversed (which a settle leaves as it is) or owed nothing.
  if (request_.State == RequestState::kNoValidReply || request_.State == RequestState::kFailedBeforeSending) {
    services_.ledger.Settle(request_);
  }
}
