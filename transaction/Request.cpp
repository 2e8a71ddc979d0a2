// The entry points of the request record. Each fetches the services it needs
// once and hands them to the steps of this library, which read nothing else.

#include "transaction/Request.h"

#include "core/CryptoService.h"
#include "core/KeyedValueList.h"
#include "emv/EmvTables.h"
#include "message/ProcessorMessage.h"
#include "parameters/ParameterStore.h"
#include "platform/Clock.h"
#include "platform/File.h"
#include "request/RequestEnvelope.h"
#include "reply/ProcessorReply.h"
#include "request/RequestParser.h"
#include "response/LaneResponse.h"

namespace {

// The merchant parameters as they stand: one snapshot per entry point.
CParamSet CurrentParameters() { return TheParameterStore.GetParameters().GetParamSet(); }

CLaneResponseServices LaneResponseServices(CLogWriter* log) {
  return {TheCryptoService, TheParameterStore,
          {platform::DefaultFileSystem(), platform::SystemClock(), kEmvParamReportFolder, log}, log};
}

}  // namespace

CRequest::CRequest() : TranCodeText(TranCodeName(::TranCode::kNone)) {}

std::string CRequest::TranCodeName(::TranCode tranCode) { return std::string(TranCodeRow(tranCode).name); }

CRequest& CRequest::SetRequest(const std::string& message, CPeerKeyCache* lastKey) {
  CCryptoService& crypto = TheCryptoService;
  // The lane's frame is a zero-terminated text: nothing after a NUL counts.
  RequestText = message.substr(0, message.find('\0'));
  ReadEnvelope(*this, crypto, lastKey);
  if (EnvelopeMode == kModeProcess) {
    ParseRequest(*this, CurrentParameters(), crypto);
    if (TranCode == ::TranCode::kNone) EnvelopeMode = kModeAnswer;
  }
  return *this;
}

std::string CRequest::GetRequestText() const { return RequestText; }

std::string CRequest::GetClientName() const { return ClientName; }

bool CRequest::BuildHostRequest(CLogWriter* log) {
  // One snapshot of the merchant parameters for the whole message, so a
  // download that lands meanwhile never mixes two configurations in it.
  return BuildHostRequestWith(*this, CurrentParameters(), TheKeyedValueList, log);
}

void CRequest::ParseHostResponse(CLogWriter* log) { ParseHostResponseWith(*this, LaneResponseServices(log)); }

bool CRequest::ReplyMayApprove(std::string* approvedAuthorize) const {
  CRequest copy = *this;
  // A look at the reply, not its reading for the lane: it logs nothing.
  const bool read = ReadProcessorReply(copy, nullptr);
  if (approvedAuthorize != nullptr) *approvedAuthorize = copy.Amounts.Authorize;
  return !read || copy.Reply.Approved;
}

std::string CRequest::GetResponse() const { return ResponseText; }

std::string CRequest::BuildErrorResponse(CLogWriter* log) { return AnswerWithError(*this, LaneResponseServices(log)); }

bool CRequest::EncryptResponse(std::string& encryptedHex, const std::string& plain) const {
  return EncryptForLane(*this, TheCryptoService, encryptedHex, plain);
}

std::string CRequest::BuildEncryptFailedFrame() const { return EncryptFailedFrame(*this); }

bool CRequest::LoadEmvAidParameters(CAidParameterRecord& record, const std::string& rid) {
  FillBuiltInAidParameters(record, rid, TerminalCapabilitiesFor(CurrentParameters().ValueOf(paramnumbers::kEmvCvm)));
  return true;
}
