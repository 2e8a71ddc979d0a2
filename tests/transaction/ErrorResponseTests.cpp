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
    int code;
    int answeredCode;
    const char* text;
  };
  const Case cases[] = {
      {4010, 4010, "Unrecognized Request Format."},
      {1004, 1004, "Insufficient Fields "},
      {100204, 100204, "Invalid Field - Account Number"},
      {100242, 100242, "Invalid Field - Invalid Field TerminalID"},
      {100226, 100226, "Invalid Field - Sequence Number"},
      {100233, 100233, "Invalid Field - Sequence Number"},
      {1000, 8888, "Error to be defined."},
      {100200, 8888, "Error to be defined."},
      {100227, 8888, "Error to be defined."},
      {100256, 8888, "Error to be defined."},
      {-1, 8888, "Error to be defined."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    CRequest request;
    request.ResultCode = c.code;
    request.EnvelopeHeader = "LANE7";
    const std::string frame = request.BuildErrorResponse();
    EXPECT_EQ(Visible(frame), Visible(PlainFrame(c.answeredCode, c.text, "LANE7")));
    EXPECT_EQ(request.ResponseText, frame);
    EXPECT_EQ(request.ResultCode, c.answeredCode);
    EXPECT_EQ(request.ResultText, c.text);
    EXPECT_EQ(request.EnvelopeMode, CRequest::kModeAnswer);
  }
}

TEST(ErrorResponseTest, LinkFailureShowsTheLinkErrorTextUnchanged) {
  CRequest request;
  request.ResultCode = 4003;
  request.Reply.LinkErrorText = "Connect failed: 111 (Connection refused)\r\n";
  EXPECT_EQ(Visible(request.BuildErrorResponse()),
            Visible(PlainFrame(4003, "Connect failed: 111 (Connection refused)\r\n", "")));
  EXPECT_EQ(request.ResultCode, 4003);

  CRequest empty;
  empty.ResultCode = 4003;
  EXPECT_EQ(Visible(empty.BuildErrorResponse()), Visible(PlainFrame(4003, "", "")));
}

TEST(ErrorResponseTest, EmvTimeoutTellsTheLaneToReverse) {
  struct Case {
    int tranCode;
    int resultCode;
    const char* posDataCode;
    const char* cardFlags;
    const char* extra;
  };
  const Case cases[] = {
      {153, 1007, "", "", "\t\t<RevStatus>MustReverse</RevStatus>\r\n\t\t<AcqRefData>||||</AcqRefData>"},
      {162, 1007, "C10101654101", "00G011",
       "\t\t<RevStatus>MustReverse</RevStatus>\r\n\t\t<AcqRefData>|C10101654101|||00G011</AcqRefData>"},
      {158, 1007, "P", "F", "\t\t<RevStatus>MustReverse</RevStatus>\r\n\t\t<AcqRefData>|P|||F</AcqRefData>"},
      {1, 1007, "P", "F", ""},
      {159, 1007, "P", "F", ""},
      {160, 1007, "P", "F", ""},
      {153, 4003, "P", "F", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tranCode);
    CRequest request;
    request.TranCode = c.tranCode;
    request.ResultCode = c.resultCode;
    request.Amounts.SentPosDataCode = c.posDataCode;
    request.Amounts.SentCardFlags = c.cardFlags;
    const std::string text = c.resultCode == 1007 ? "Timeout on Response" : "";
    EXPECT_EQ(Visible(request.BuildErrorResponse()),
              Visible(PlainFrame(c.resultCode, text, "", c.extra)));
  }
}

TEST(ErrorResponseTest, AbortMessageKeepsItsResponse) {
  CRequest request;
  request.EnvelopeMode = CRequest::kModeAbort;
  request.ResultCode = 1010;
  request.ResponseText = "earlier";
  EXPECT_EQ(request.BuildErrorResponse(), "earlier");
  EXPECT_EQ(request.ResponseText, "earlier");
  EXPECT_EQ(request.ResultText, "User Abort.");
}

}  // namespace
