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
    // The document echoes the lane's fields and trace: masked as they are.
    LogLine(services.log, "Response Built [%s] for %s", PeerTextForLog(xml).c_str(), request.ClientName.c_str());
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
