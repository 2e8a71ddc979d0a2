#include "response/LaneResponse.h"

#include "core/LogMask.h"
#include "core/LogWriter.h"
#include "core/TextRoutines.h"
#include "parameters/ParameterStore.h"
#include "reply/ProcessorReply.h"
#include "request/RequestEnvelope.h"
#include "response/AdminResponses.h"
#include "response/ResponseDocuments.h"
#include "transaction/CmdResponse.h"
#include "transaction/Request.h"

namespace {

// The address in a lane's client name ("address:handle", the lane session's):
// the key of its budget of the lines it can make the host write at will.
std::string LaneAddressOf(const std::string& clientName) { return clientName.substr(0, clientName.rfind(':')); }

// Logs the response built for the record: a reversal's is the operator's; an
// answer from the host's own tables (the EMV parameter download) one its lane
// can ask for at will (LogWriter.h).
void LogResponseBuilt(const CRequest& request, const std::string& xml, CLogWriter* log) {
  // The document echoes the lane's fields and trace: masked as they are.
  const std::string line = "Response Built [" + PeerTextForLog(xml) + "] for " + request.ClientName;
  if (request.TranCode == TranCode::kTimeoutReversal) {
    LogOperatorLine(log, "%s", line.c_str());
  } else if (request.ResponseKind == ResponseKind::kNoExchange) {
    LogPeerLine(log, LaneAddressOf(request.ClientName), "%s", line.c_str());
  } else {
    LogLine(log, "%s", line.c_str());
  }
}

}  // namespace

std::string EncryptFailedFrame(const CRequest& request) {
  std::string text;
  LookUpResultText(ResultCode::kEncryptFailed, text);
  CCmdResponse failure;
  return BuildLaneFrame(failure.BuildDocument(ResultCodeNumber(ResultCode::kEncryptFailed), "E", text,
                                              request.EnvelopeHeader, std::string()),
                        false);
}

std::string FinishLaneResponse(CRequest& request, const std::string& document,
                               const CLaneResponseServices& services) {
  if (request.EnvelopeMode == CRequest::kModeAnswer) {
    request.ResponseText = BuildLaneFrame(document, false);
  } else if (request.EnvelopeMode == CRequest::kModeProcess) {
    if (AnswersWithEmvParameters(request)) {
      LoadEmvParameterDownload(request, services.parameters.GetParameters().GetParamSet(), services.report);
    }
    const std::string xml = BuildResponseXml(request);
    LogResponseBuilt(request, xml, services.log);
    std::string encrypted;
    if (EncryptForLane(request, services.crypto, encrypted, xml)) {
      request.ResponseText = BuildLaneFrame(encrypted, true);
    } else {
      request.EnvelopeMode = CRequest::kModeAnswer;
      request.ResponseText = EncryptFailedFrame(request);
    }
  }
  return request.ResponseText;
}

void ParseHostResponseWith(CRequest& request, const CLaneResponseServices& services) {
  if (!ReadProcessorReply(request, services.log)) {
    // A reply we cannot tell how to read: the lane gets the error document
    // itself, whatever envelope mode the record was processed in.
    LogLine(services.log, "Reply of sequence %d has response kind %d, which cannot be read", request.SequenceId,
            ResponseKindNumber(request.ResponseKind));
    request.ResultCode = ResultCode::kUnreadableReply;
    request.EnvelopeMode = CRequest::kModeAnswer;
    AnswerWithError(request, services);
    return;
  }
  FinishLaneResponse(request, std::string(), services);
}
