#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/RequestTestSupport.h"
#include "transaction/Request.h"

namespace {

using requesttest::Visible;

// The error frame a mode-2 record sends: plain flag, the document, ETX.
std::string PlainFrame(int code, const std::string& text, const std::string& trace,
                       const std::string& extra = "") {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%06d", code);
  return std::string("\x1C" "000\x02") +
         "<?xml version=\"1.0\"?>\r\n<RStream>\r\n\t<CmdResponse>\r\n"
         "\t\t<ResponseOrigin>Server</ResponseOrigin>\r\n"
         "\t\t<VyrXReturnCode>" + digits + "</VyrXReturnCode>\r\n"
         "\t\t<CmdStatus>Error</CmdStatus>\r\n"
         "\t\t<TextResponse>" + text + "</TextResponse>\r\n"
         "\t\t<UserTraceData>" + trace + "</UserTraceData>\r\n" +
         extra + "\t</CmdResponse>\r\n</RStream>\r\n\x03";
}

TEST(ErrorResponseTest, AnswersTheCodeWithItsTextInAPlainFrame) {
  struct Case {
    ResultCode code;
    ResultCode answeredCode;
    const char* text;
  };
  const Case cases[] = {
      {ResultCode::kUnrecognizedFormat, ResultCode::kUnrecognizedFormat, "Unrecognized Request Format."},
      {ResultCode::kInsufficientFields, ResultCode::kInsufficientFields, "Insufficient Fields "},
      {ResultCode::kInvalidAccountNumber, ResultCode::kInvalidAccountNumber, "Invalid Field - Account Number"},
      {ResultCode::kInvalidTerminalId, ResultCode::kInvalidTerminalId, "Invalid Field - Invalid Field TerminalID"},
      {ResultCode::kInvalidSequenceNo, ResultCode::kInvalidSequenceNo, "Invalid Field - Sequence Number"},
      {ResultCode::kInvalidSequenceNoSecond, ResultCode::kInvalidSequenceNoSecond, "Invalid Field - Sequence Number"},
      {ResultCode::kNewRecord, ResultCode::kUndefined, "Error to be defined."},
      {static_cast<ResultCode>(100200), ResultCode::kUndefined, "Error to be defined."},
      {static_cast<ResultCode>(100227), ResultCode::kUndefined, "Error to be defined."},
      {static_cast<ResultCode>(100256), ResultCode::kUndefined, "Error to be defined."},
      {static_cast<ResultCode>(-1), ResultCode::kUndefined, "Error to be defined."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ResultCodeNumber(c.code));
    CRequest request;
    request.ResultCode = c.code;
    request.EnvelopeHeader = "LANE7";
    const std::string frame = request.BuildErrorResponse(nullptr);
    EXPECT_EQ(Visible(frame), Visible(PlainFrame(ResultCodeNumber(c.answeredCode), c.text, "LANE7")));
    EXPECT_EQ(request.ResponseText, frame);
    EXPECT_EQ(request.ResultCode, c.answeredCode);
    EXPECT_EQ(request.ResultText, c.text);
    EXPECT_EQ(request.EnvelopeMode, CRequest::kModeAnswer);
  }
}

TEST(ErrorResponseTest, LinkFailureShowsTheLinkErrorTextUnchanged) {
  CRequest request;
  request.ResultCode = ResultCode::kLinkError;
  request.Reply.LinkErrorText = "Connect failed: 111 (Connection refused)\r\n";
  EXPECT_EQ(Visible(request.BuildErrorResponse(nullptr)),
            Visible(PlainFrame(4003, "Connect failed: 111 (Connection refused)\r\n", "")));
  EXPECT_EQ(request.ResultCode, ResultCode::kLinkError);

  CRequest empty;
  empty.ResultCode = ResultCode::kLinkError;
  EXPECT_EQ(Visible(empty.BuildErrorResponse(nullptr)), Visible(PlainFrame(4003, "", "")));
}

TEST(ErrorResponseTest, EmvTimeoutTellsTheLaneToReverse) {
  struct Case {
    TranCode tranCode;
    ResultCode resultCode;
    const char* posDataCode;
    const char* cardFlags;
    const char* extra;
  };
  const Case cases[] = {
      {TranCode::kEmvSale, ResultCode::kTimeout, "", "",
       "\t\t<RevStatus>MustReverse</RevStatus>\r\n\t\t<AcqRefData>||||</AcqRefData>"},
      {TranCode::kEmvTimeoutReversal, ResultCode::kTimeout, "C10101654101", "00G011",
       "\t\t<RevStatus>MustReverse</RevStatus>\r\n\t\t<AcqRefData>|C10101654101|||00G011</AcqRefData>"},
      {TranCode::kEmvZeroAuth, ResultCode::kTimeout, "P", "F",
       "\t\t<RevStatus>MustReverse</RevStatus>\r\n\t\t<AcqRefData>|P|||F</AcqRefData>"},
      {TranCode::kSale, ResultCode::kTimeout, "P", "F", ""},
      {TranCode::kEmvOfflineApprovedSale, ResultCode::kTimeout, "P", "F", ""},
      {TranCode::kEmvOfflineDeclinedSale, ResultCode::kTimeout, "P", "F", ""},
      {TranCode::kEmvSale, ResultCode::kLinkError, "P", "F", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TranCodeNumber(c.tranCode));
    CRequest request;
    request.TranCode = c.tranCode;
    request.ResultCode = c.resultCode;
    request.Amounts.SentPosDataCode = c.posDataCode;
    request.Amounts.SentCardFlags = c.cardFlags;
    const std::string text = c.resultCode == ResultCode::kTimeout ? "Timeout on Response" : "";
    EXPECT_EQ(Visible(request.BuildErrorResponse(nullptr)),
              Visible(PlainFrame(ResultCodeNumber(c.resultCode), text, "", c.extra)));
  }
}

TEST(ErrorResponseTest, AbortMessageKeepsItsResponse) {
  CRequest request;
  request.EnvelopeMode = CRequest::kModeAbort;
  request.ResultCode = ResultCode::kUserAbort;
  request.ResponseText = "earlier";
  EXPECT_EQ(request.BuildErrorResponse(nullptr), "earlier");
  EXPECT_EQ(request.ResponseText, "earlier");
  EXPECT_EQ(request.ResultText, "User Abort.");
}

}  // namespace
