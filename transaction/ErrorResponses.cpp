// Turns a record's result code into the lane's error document.

#include <string>

#include "transaction/CmdResponse.h"
#include "transaction/Request.h"
#include "transaction/ResultCodes.h"

std::string CRequest::BuildErrorResponse() {
  std::string text;
  if (ResultCode == ResultCode::kLinkError) {
    text = Reply.LinkErrorText;
  } else if (!LookUpResultText(ResultCode, text)) {
    ResultCode = ResultCode::kUndefined;
    LookUpResultText(ResultCode, text);
  }
  ResultText = text;

  std::string extra;
  if (ResultCode == ResultCode::kTimeout && TranCodeRow(TranCode).laneReversesOnTimeout) {
    extra = "\t\t<RevStatus>MustReverse</RevStatus>\r\n\t\t<AcqRefData>|" +
            Amounts.SentPosDataCode + "|||" + Amounts.SentCardFlags + "</AcqRefData>";
  }

  CCmdResponse response;
  return BuildResponse(response.BuildDocument(ResultCodeNumber(ResultCode), "E", text, EnvelopeHeader, extra));
}
