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
    // What the lane needs to reverse the sale itself.
    const CAcqRefData sent{"", Amounts.SentPosDataCode, "", "", Amounts.SentCardFlags};
    extra = "\t\t<RevStatus>MustReverse</RevStatus>\r\n\t\t<AcqRefData>" + sent.Format() + "</AcqRefData>";
  }

  CCmdResponse response;
  return BuildResponse(response.BuildDocument(ResultCodeNumber(ResultCode), "E", text, EnvelopeHeader, extra));
}
