#include "lanes/LaneSession.h"

#include <algorithm>
#include <cstdio>

#include "core/HexText.h"
#include "core/LogMask.h"
#include "core/LogWriter.h"
#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "lanes/LocalResponders.h"
#include "lanes/ReceiveFramer.h"
#include "lanes/records/ReversalLedger.h"
#include "lanes/records/RequestQueue.h"
#include "lanes/records/RequestWakeups.h"
#include "lanes/SessionCrypto.h"
#include "lanes/SessionReplies.h"
#include "lanes/records/TimeoutReversal.h"
#include "parameters/ParamSettings.h"
#include "parameters/ParameterStore.h"
#include "platform/Clock.h"
#include "transaction/ReversalVerdict.h"
#include "transaction/TranCodes.h"

namespace {

// At the end of the wait for pending records, what may go unanswered: records
// no worker holds and that hold no answer yet (a record handed back in the
// meantime is delivered by the next pass instead, an approval never dropped).
constexpr RequestStateSet kUnanswered{RequestState::kNew, RequestState::kQueued, RequestState::kDelivered};

std::string FormatClientId(const std::string& address, int handle) {
  char text[64];
  std::snprintf(text, sizeof text, "%s:%04d", address.c_str(), handle);
  return text;
}

// A request of the maker's own stream ("TStream=Vemoral") never reaches the
// log. The host refuses it (100221), so leaving it out hides no transaction;
// it is known by the stream its parse read, never by a value that merely
// holds the text.
bool InTheMakersStream(const CRequest& request) {
  if (request.ResultCode != ResultCode::kInvalidTStream) return false;
  const KeyValueMap fields = SplitKeyValues(ControlChar::kFS, request.RequestText);
  return ValueOrEmpty(fields, StreamName::kTStream) == StreamName::kVemoral;
}

// Whether the host answers the request itself, without the processor, so
// that its lane can have it answered as often as it likes: a message refused
// at once, an abort notice, and a tran code with no processor exchange (the
// three local responders, the EMV parameter download).
bool AnsweredByTheHost(const CRequest& request) {
  const MessageFamily family = TranCodeRow(request.TranCode).family;
  return request.EnvelopeMode != CRequest::kModeProcess || family == MessageFamily::kNone ||
         family == MessageFamily::kNoExchange;
}

std::string ReplacedAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

CLaneSession::CLaneSession(const CLaneServices& services, CLaneSessionSettings settings)
    : services_(services),
      settings_(std::move(settings)) {}

CLaneSession::~CLaneSession() = default;

CLaneSession::TimePoint CLaneSession::Now() const {
  return settings_.now ? settings_.now() : CLaneSessionSettings::Clock::now();
}

// ---- Start and login ----

void CLaneSession::Run() {
  LoginResult result = LoginResult::kNoAnswer;
  std::string returnedBlock;
  if (!Greet(result, returnedBlock)) return;
  if (result != LoginResult::kVerified) {
    SendLoginRefusal(result);
    return;
  }
  // A place among the logged-in lanes; every one may have been taken since
  // the connection came.
  if (!MarkLoggedIn()) {
    SendFrame(BuildSessionReply(SessionReplyCode::kMaxConnections, false, SessionReplyText::kMaxConnections));
    return;
  }
  // The idle time counts from the login, before the lane hears of it.
  const TimePoint loggedIn = Now();
  const std::string verified = std::string(SessionReplyText::kLoginVerified) + ControlChar::kRS + returnedBlock +
                               ControlChar::kUS;
  SendFrame(BuildSessionReply(SessionReplyCode::kLoginVerified, true, verified));
  loggedIn_ = true;
  ReceiveLoop(loggedIn);
}

void CLaneSession::RefuseBusy() {
  LoginResult result = LoginResult::kNoAnswer;
  std::string returnedBlock;
  if (!Greet(result, returnedBlock)) return;
  if (result == LoginResult::kVerified) {
    SendFrame(BuildSessionReply(SessionReplyCode::kMaxConnections, false, SessionReplyText::kMaxConnections));
  } else {
    SendLoginRefusal(result);
  }
}

bool CLaneSession::Greet(LoginResult& result, std::string& returnedBlock) {
  address_ = PeerAddressText();
  clientId_ = FormatClientId(address_, SocketHandle());
  if (GoingOffline()) {
    SendGoingOffline();
    return false;
  }
  LogPeerLine(services_.log, address_, "Socket Connect from %s", clientId_.c_str());

  uint8_t challenge[kChallengeLength] = {};
  if (!services_.crypto.GenRandom(kChallengeLength, challenge)) {
    // A challenge that is not random would let a recorded login be replayed.
    LogLine(services_.log, "Random Buffer Generator Failed!!!");
    return false;
  }
  const std::string greeting = std::string(SessionReplyText::kGreeting) + services_.crypto.PublicKeyText() +
                               ControlChar::kRS + BytesToHex(kChallengeLength, challenge) + ControlChar::kUS;
  // The login time counts from the greeting, before the lane has it.
  const TimePoint greeted = Now();
  SendFrame(BuildSessionReply(SessionReplyCode::kAccepted, true, greeting));
  result = VerifyLogin(challenge, greeted, returnedBlock);
  return true;
}

LoginResult CLaneSession::VerifyLogin(const uint8_t (&challenge)[kChallengeLength], TimePoint start,
                                      std::string& returnedBlock) {
  const auto timeout = std::chrono::milliseconds(settings_.loginTimeoutMs);
  if (LaneGone()) return LoginResult::kNoAnswer;

  CLoginAnswer answer;
  bool answering = false;  // the server knows the lane has begun its answer
  char buffer[kReadSize];
  for (;;) {
    if (Now() - start >= timeout || Evicted()) return LoginResult::kNoAnswer;
    const int received = Receive(buffer, sizeof buffer, ReceiveWaitMs(), WakeEvent().get());
    if (received < 0) PauseAfterFailedReceive();
    if (received > 0) {
      // From its first byte the answer keeps its place for the server's grace; the login time bounds it.
      if (!answering && !MarkAnswered()) return LoginResult::kNoAnswer;
      answering = true;
      const CLoginAnswer::Progress progress = answer.Append(std::string_view(buffer, static_cast<size_t>(received)));
      if (progress == CLoginAnswer::Progress::kComplete) break;
      if (progress == CLoginAnswer::Progress::kTooLong) return LoginResult::kNoAnswer;
    }
    if (GoingOffline()) {
      SendGoingOffline();
      return LoginResult::kGoingOffline;
    }
    if (LaneGone()) return LoginResult::kNoAnswer;
  }

  std::optional<std::string> password;
  const CParamSet params = services_.parameters.GetParameters().GetParamSet();
  if (params.ValueOf(paramnumbers::kUsePassword) == "Y") password = params.ValueOf(paramnumbers::kPassword);
  const CLoginCheck check = CheckLoginAnswer(answer, challenge, services_.crypto, password);
  if (check.cipherFailed) LogPeerLine(services_.log, address_, "Encryption failed on Random Block!!!");
  returnedBlock = check.returnedBlockHex;
  return check.result;
}

void CLaneSession::SendLoginRefusal(LoginResult result) {
  switch (result) {
    case LoginResult::kNoAnswer:
      SendFrameLogWarning(BuildSessionReply(SessionReplyCode::kLoginFailed, false, SessionReplyText::kLoginFailed));
      break;
    case LoginResult::kClientPasswordFailed:
      SendFrame(BuildSessionReply(SessionReplyCode::kClientPasswordFailed, false,
                                  SessionReplyText::kClientPasswordFailed));
      break;
    case LoginResult::kChallengeFailed:
      SendFrame(BuildSessionReply(SessionReplyCode::kChallengeFailed, false, SessionReplyText::kChallengeFailed));
      break;
    case LoginResult::kUpgradeRequired:
      SendFrame(BuildSessionReply(SessionReplyCode::kUpgradeRequired, false, SessionReplyText::kUpgradeRequired));
      break;
    case LoginResult::kVerified:
    case LoginResult::kGoingOffline:
      break;
  }
}

// ---- The logged-in session ----

void CLaneSession::ReceiveLoop(TimePoint loggedIn) {
  const CRequestWakeups::CWatch watch = services_.wakeups.WatchClient(clientId_, WakeEvent());
  const auto idle = settings_.idleTimeout;
  const auto passInterval = std::chrono::milliseconds(settings_.receiveWaitMs);
  TimePoint deadline = loggedIn + idle;
  TimePoint lastPass = loggedIn;
  CReceiveFramer framer;
  std::vector<CReceiveFramer::CFrame> frames;
  char buffer[kReadSize];

  for (;;) {
    const int received = Receive(buffer, sizeof buffer, ReceiveWaitMs(), WakeEvent().get());
    if (received < 0) PauseAfterFailedReceive();
    bool passDue = received <= 0;
    if (received > 0) {
      frames.clear();
      framer.Feed(std::string_view(buffer, static_cast<size_t>(received)), frames);
      for (const CReceiveFramer::CFrame& frame : frames) {
        if (frame.overLong) {
          AnswerOverLong(frame.text);
        } else {
          HandleMessage(frame.text);
        }
        deadline = Now() + idle;
      }
      if (LaneGone()) break;
      // A lane that keeps sending still gets its answers: when one of its
      // records was handed back, or at least once per receive wait.
      passDue = WakeEvent()->TryConsume() || Now() - lastPass >= passInterval;
    }
    if (passDue) {
      DeliverCompleted();
      PurgeDelivered();
      lastPass = Now();
      if (LaneGone() || Now() > deadline) break;
    }
    // Whether the lane is gone was looked at above on every path.
    if (GoingOffline()) {
      // What is finished still reaches the lane before it is told.
      DeliverCompleted();
      PurgeDelivered();
      SendGoingOffline();
      if (!LaneGone()) SendDisconnecting();
      return;
    }
  }
  WaitForPending();
  if (!LaneGone()) SendDisconnecting();
}

void CLaneSession::HandleMessage(const std::string& message) {
  CRequest request;
  request.SetRequest(message, &lastKey_);
  request.ClientName = clientId_;
  // What the host answers itself costs its lane nothing to repeat, and nor
  // does a request for the processor refused for want of room, so their
  // lines go to the lane's budget; the lines of one that goes to the
  // processor are the host's own.
  const bool forProcessor = !AnsweredByTheHost(request);
  bool room = !forProcessor || HasRoomFor(request);
  const LineKind kind = forProcessor && room ? LineKind::kSession : LineKind::kRepeatable;
  if (!InTheMakersStream(request)) {
    const std::string masked = PeerTextForLog(request.RequestText);
    if (kind == LineKind::kRepeatable) {
      LogPeerLine(services_.log, address_, "Request ->[%s] from %s", masked.c_str(), clientId_.c_str());
    } else {
      LogLine(services_.log, "Request ->[%s] from %s", masked.c_str(), clientId_.c_str());
    }
  }

  if (request.EnvelopeMode == CRequest::kModeAnswer) {
    SendFrame(request.BuildErrorResponse(services_.log), LineKind::kRepeatable);
    return;
  }
  if (request.EnvelopeMode == CRequest::kModeProcess) {
    if (request.TranCode == TranCode::kNone) {
      SendFrame(BuildSessionReply(SessionReplyCode::kInvalidRequest, false, SessionReplyText::kInvalidRequest,
                                  request.EnvelopeHeader),
                LineKind::kRepeatable);
      return;
    }
  }
  request.State = RequestState::kQueued;
  // The interim reply counts the records before this one; a request that is
  // queued is in the queue before its lane hears of it.
  const std::string queued = BuildQueuedReply(services_.inFlight.GetCount(), request.EnvelopeHeader);
  const bool interim = request.EnvelopeMode == CRequest::kModeProcess;
  std::string localAnswer;
  switch (request.TranCode) {
    case TranCode::kServerVersion:
      localAnswer = BuildServerVersionResponse(request);
      break;
    case TranCode::kGetQuillonParms:
      localAnswer = BuildParamsResponse(request, services_.parameters.GetParameters().GetParamSet());
      break;
    case TranCode::kEmvOfflineDeclinedSale:
      localAnswer = BuildOfflineDeclineResponse(request);
      break;
    default:
      if (!forProcessor) room = HasRoomFor(request);
      if (!room && request.EnvelopeMode == CRequest::kModeAbort) {
        LogPeerLine(services_.log, address_, "Abort notice from %s dropped", clientId_.c_str());
        return;
      }
      if (!room) {
        // Never sent, so the lane may send it again once it has its answers.
        request.EnvelopeMode = CRequest::kModeAnswer;
        request.ResultCode = ResultCode::kWorkerStartFailed;
        SendFrame(request.BuildErrorResponse(services_.log), LineKind::kRepeatable);
        return;
      }
      services_.inFlight.Add(request);
      pendingIds_.push_back(request.SequenceId);
      break;
  }
  if (interim) SendFrame(queued, kind);
  if (!localAnswer.empty()) SendFrame(localAnswer, kind);
}

bool CLaneSession::HasRoomFor(const CRequest& request) {
  // One more for an abort notice, so a lane at its bound can still withdraw
  // what waits.
  const bool notice = request.EnvelopeMode == CRequest::kModeAbort;
  const size_t most = std::max<size_t>(settings_.maxUnanswered, 1) + (notice ? 1 : 0);
  if (pendingIds_.size() >= most) {
    // What is finished goes to the lane first: only the rest counts.
    DeliverCompleted();
    PurgeDelivered();
  }
  if (pendingIds_.size() < most) {
    refusing_ = false;
    return true;
  }
  if (!refusing_) {
    LogLine(services_.log, "%s has %zu requests unanswered: more are refused until it has fewer", clientId_.c_str(),
            pendingIds_.size());
    refusing_ = true;
  }
  return false;
}

uint32_t CLaneSession::ReceiveWaitMs() const {
  // To the next beat of the receive wait: the idle sessions wake together.
  return platform::MsToNextBeat(std::max<uint32_t>(settings_.receiveWaitMs, 1));
}

void CLaneSession::PauseAfterFailedReceive() { WakeEvent()->Wait(std::max<uint32_t>(settings_.receiveWaitMs, 1)); }

void CLaneSession::AnswerOverLong(const std::string& header) {
  CRequest request;
  request.ClientName = clientId_;
  request.EnvelopeHeader = header;
  request.EnvelopeMode = CRequest::kModeAnswer;
  request.ResultCode = ResultCode::kUnrecognizedFormat;
  SendFrame(request.BuildErrorResponse(services_.log), LineKind::kRepeatable);
}

// ---- Delivery ----

void CLaneSession::DeliverCompleted() {
  if (pendingIds_.empty()) return;
  for (const CRequestQueue::CRecordHandle& handed : FindPending()) {
    const RequestState found = handed->State;
    if (!CRequestWakeups::kHandedBackToLane.Contains(found)) continue;
    CRequest record = *handed;  // the session's own, to answer from
    switch (found) {
      // Every answer of the host's own is a plain error frame, so an abort
      // or a refusal never reaches a lane as a processor's decline. Their
      // transactions are settled (nothing went out, or what went out
      // unanswered is reversed already, which a settle leaves as it is).
      case RequestState::kAbortedByLane:
        SendPlainError(record, ResultCode::kUserAbort);
        break;
      case RequestState::kNoValidReply:
        SendPlainError(record, ResultCode::kTimeout);
        break;
      case RequestState::kFailedBeforeSending:
        SendPlainError(record, ResultCode::kLinkError);
        break;
      case RequestState::kRefused:
        SendPlainError(record, record.ResultCode);
        break;
      case RequestState::kAnsweredOverIp:
      case RequestState::kAnsweredOverDial:
        DeliverAnswer(record);
        break;
      default:
        continue;
    }
    if (found != RequestState::kAnsweredOverIp && found != RequestState::kAnsweredOverDial) {
      services_.ledger.Settle(record);
    }
    // Delivered: out of the queue at once, as it was handed back.
    if (services_.inFlight.RemoveByIdIf(record.SequenceId, {found}) != QueueEditResult::kStateChanged) {
      DropPending(record.SequenceId);
    }
  }
}

void CLaneSession::DeliverAnswer(CRequest& record) {
  // Known before the reading, which may turn it into an error answer.
  const LineKind kind = AnsweredByTheHost(record) ? LineKind::kRepeatable : LineKind::kSession;
  record.ParseHostResponse(services_.log);
  const bool approved = record.ReplyMayApprove();
  // The lane has the answer only as its response frame; the plain 4020 frame
  // (the answer could not be encrypted) or 4002 (it could not be read) is not it.
  const bool asItself = record.EnvelopeMode == CRequest::kModeProcess;
  const std::string response = record.GetResponse();
  const int result = SendOnly(response);
  const ReversalVerdict verdict =
      JudgeReversal(record.TranCode, TransactionFacts{true, true, approved, result >= 0 && asItself});
  // Settled at once, before the log line: a kill between the send and this
  // write leaves the transaction open, and the next start reverses an
  // approval its lane has seen. That is the only such window, as short as
  // one write.
  if (verdict == ReversalVerdict::kNone) services_.ledger.Settle(record);
  LogSent(response, result, kind);
  if (verdict != ReversalVerdict::kNone) ReverseUndelivered(record, std::string(ReversalReasonOf(verdict)));
}

void CLaneSession::SendPlainError(CRequest& record, ResultCode code) {
  record.ResultCode = code;
  record.EnvelopeMode = CRequest::kModeAnswer;
  SendFrame(record.BuildErrorResponse(services_.log));
}

void CLaneSession::PurgeDelivered() {
  if (pendingIds_.empty()) return;
  for (const CRequestQueue::CRecordHandle& record : FindPending()) {
    if (record->State != RequestState::kDelivered) continue;
    services_.inFlight.RemoveByIdIf(record->SequenceId, {RequestState::kDelivered});
    DropPending(record->SequenceId);
  }
}

bool CLaneSession::WaitForPending() {
  if (pendingIds_.empty()) return true;
  const TimePoint limit = Now() + settings_.pendingLimit;
  for (;;) {
    WakeEvent()->Wait(settings_.pendingPassMs);
    DeliverCompleted();
    PurgeDelivered();
    if (pendingIds_.empty() || GoingOffline()) return true;
    if (Now() < limit) continue;
    // Past the limit: what no worker holds goes unanswered; what a worker
    // holds is still waited for, and delivered (or reversed) when it ends.
    for (const CRequestQueue::CRecordHandle& record : FindPending()) {
      if (services_.inFlight.RemoveByIdIf(record->SequenceId, kUnanswered) != QueueEditResult::kStateChanged) {
        DropPending(record->SequenceId);
      }
    }
    if (pendingIds_.empty()) return true;
  }
}

bool CLaneSession::ReverseUndelivered(const CRequest& request, const std::string& reason) {
  return AddTimeoutReversal(services_.ledger, request, reason);
}

std::vector<CRequestQueue::CRecordHandle> CLaneSession::FindPending() {
  std::vector<CRequestQueue::CRecordHandle> records;
  services_.inFlight.FindByIds(pendingIds_, records);
  // An id whose record is gone (or, after the ids wrapped, is another lane's)
  // is no longer this session's.
  std::erase_if(records, [this](const CRequestQueue::CRecordHandle& record) { return record->ClientName != clientId_; });
  std::erase_if(pendingIds_, [&records](int id) {
    return std::ranges::none_of(records, [id](const CRequestQueue::CRecordHandle& record) {
      return record->SequenceId == id;
    });
  });
  return records;
}

void CLaneSession::DropPending(int id) {
  const auto at = std::ranges::find(pendingIds_, id);
  if (at != pendingIds_.end()) pendingIds_.erase(at);
}

// ---- Sending ----

bool CLaneSession::LaneGone() {
  if (!laneGone_ && !IsAlive()) laneGone_ = true;
  return laneGone_;
}

int CLaneSession::SendFrame(const std::string& frame, LineKind kind) { return SendAndLog(frame, frame, kind); }

int CLaneSession::SendFrameLogWarning(const std::string& frame) {
  return SendAndLog(frame, ReplacedAll(frame, "Error", "Warning"), LineKind::kSession);
}

int CLaneSession::SendAndLog(const std::string& frame, const std::string& logged, LineKind kind) {
  const int result = SendOnly(frame);
  LogSent(logged, result, kind);
  return result;
}

int CLaneSession::SendOnly(const std::string& frame) {
  int result = -1;
  if (!LaneGone()) {
    result = SendText(frame);
    // Part of a frame may have gone out: nothing sent after it could be read.
    if (result < 0) laneGone_ = true;
  }
  return result;
}

void CLaneSession::LogSent(const std::string& logged, int result, LineKind kind) {
  // The frame carries the lane's own text (its envelope header at least).
  const std::string shown = PeerTextForLog(logged);
  const char* const failed = result < 0 ? " ** FAILED ** " : "";
  if (kind == LineKind::kRepeatable || !loggedIn_) {
    LogPeerLine(services_.log, address_, "[%s] sent to %s%s", shown.c_str(), clientId_.c_str(), failed);
  } else {
    LogLine(services_.log, "[%s] sent to %s%s", shown.c_str(), clientId_.c_str(), failed);
  }
}

void CLaneSession::SendDisconnecting() {
  SendFrame(BuildSessionReply(SessionReplyCode::kDisconnecting, false, SessionReplyText::kDisconnecting));
}

void CLaneSession::SendGoingOffline() {
  SendFrame(BuildSessionReply(SessionReplyCode::kGoingOffline, false, SessionReplyText::kGoingOffline));
}
