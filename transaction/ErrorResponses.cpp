// Turns a record's result code into the lane's error document.

#include <string>

#include "transaction/CmdResponse.h"
#include "transaction/Request.h"
#include "transaction/ResultCodes.h"

namespace {

constexpr int kLinkErrorCode = 4003;
constexpr int kTimeoutCode = 1007;

// EMV tran codes whose time-out the lane must reverse on its side.
bool IsLaneReversedEmvTranCode(int tranCode) {
  switch (tranCode) {
    case 153: case 154: case 155: case 156: case 157: case 158: case 161: case 162:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string CRequest::BuildErrorResponse() {
  std::string text;
  if (ResultCode == kLinkErrorCode) {
    text = Reply.LinkErrorText;
  } else if (!LookUpResultText(ResultCode, text)) {
    ResultCode = kUndefinedResultCode;
    LookUpResultText(ResultCode, text);
  }
  ResultText = text;

  std::string extra;
  if (ResultCode == kTimeoutCode && IsLaneReversedEmvTranCode(TranCode)) {
    extra = "\t\t<RevStatus>MustReverse</RevStatus>\r\n\t\t<AcqRefData>|" +
            Amounts.SentPosDataCode + "|||" + Amounts.SentCardFlags + "</AcqRefData>";
  }

  CCmdResponse response;
  return BuildResponse(response.BuildDocument(ResultCode, "E", text, EnvelopeHeader, extra));
}
