// Turns a record's result code into the lane's error document.

#include <string>

#include "response/LaneResponse.h"
#include "transaction/AcqRefData.h"
#include "transaction/CmdResponse.h"
#include "transaction/Request.h"
#include "transaction/ResultCodes.h"

std::string AnswerWithError(CRequest& request, const CLaneResponseServices& services) {
  std::string text;
  if (request.ResultCode == ResultCode::kLinkError) {
    text = request.Reply.LinkErrorText;
  } else if (!LookUpResultText(request.ResultCode, text)) {
    request.ResultCode = ResultCode::kUndefined;
    LookUpResultText(request.ResultCode, text);
  }
  request.ResultText = text;

  std::string extra;
  if (request.ResultCode == ResultCode::kTimeout && TranCodeRow(request.TranCode).laneReversesOnTimeout) {
    // What the lane needs to reverse the sale itself.
    const CAcqRefData sent{"", request.Amounts.SentPosDataCode, "", "", request.Amounts.SentCardFlags};
    extra = "\t\t<RevStatus>MustReverse</RevStatus>\r\n\t\t<AcqRefData>" + sent.Format() + "</AcqRefData>";
  }

  CCmdResponse response;
  const std::string document =
      response.BuildDocument(ResultCodeNumber(request.ResultCode), "E", text, request.EnvelopeHeader, extra);
  return FinishLaneResponse(request, document, services);
}
