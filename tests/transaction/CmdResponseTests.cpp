#include "transaction/CmdResponse.h"

#include <gtest/gtest.h>

#include "support/RequestTestSupport.h"

namespace {

using requesttest::Visible;

TEST(CmdResponseTest, DefaultResponseFormatsTheWholeDocument) {
  CCmdResponse response;
  const std::string document = response.BuildDocument(
      4020, "E", "Internal Server Error! Could Not Encrypt Response CALL PROVIDER.", "", "");
  const std::string expected =
      "<?xml version=\"1.0\"?>\r\n"
      "<RStream>\r\n"
      "\t<CmdResponse>\r\n"
      "\t\t<ResponseOrigin>Server</ResponseOrigin>\r\n"
      "\t\t<VyrXReturnCode>004020</VyrXReturnCode>\r\n"
      "\t\t<CmdStatus>Error</CmdStatus>\r\n"
      "\t\t<TextResponse>Internal Server Error! Could Not Encrypt Response CALL "
      "PROVIDER.</TextResponse>\r\n"
      "\t\t<UserTraceData></UserTraceData>\r\n"
      "\t</CmdResponse>\r\n"
      "</RStream>\r\n";
  EXPECT_EQ(Visible(document), Visible(expected));
}

TEST(CmdResponseTest, FragmentKeepsTheOriginAndPlacesTheExtraTextBeforeTheClosingTag) {
  CCmdResponse response;
  response.ResponseOrigin = "Processor";
  const std::string fragment =
      response.BuildFragment(0, "A", "APPROVED", "T1<&>", "\t\t<Extra>1</Extra>");
  const std::string expected =
      "\t<CmdResponse>\r\n"
      "\t\t<ResponseOrigin>Processor</ResponseOrigin>\r\n"
      "\t\t<VyrXReturnCode>000000</VyrXReturnCode>\r\n"
      "\t\t<CmdStatus>Approved</CmdStatus>\r\n"
      "\t\t<TextResponse>APPROVED</TextResponse>\r\n"
      "\t\t<UserTraceData>T1<&></UserTraceData>\r\n"
      "\t\t<Extra>1</Extra>\t</CmdResponse>\r\n";
  EXPECT_EQ(Visible(fragment), Visible(expected));

  CCmdResponse copy(response);
  EXPECT_EQ(copy.ResponseOrigin, "Processor");
  EXPECT_EQ(copy.ReturnCode, "000000");
  EXPECT_EQ(copy.CmdStatus, "Approved");
  EXPECT_EQ(copy.TextResponse, "APPROVED");
  EXPECT_EQ(copy.UserTraceData, "T1<&>");
}

TEST(CmdResponseTest, ReturnCodesAndStatusLetters) {
  struct Case {
    int code;
    const char* status;
    const char* returnCode;
    const char* word;
  };
  const Case cases[] = {
      {0, "A", "000000", "Approved"},      {4020, "D", "004020", "Declined"},
      {500000, "S", "500000", "Success"},  {1234567, "E", "1234567", "Error"},
      {100204, "X", "100204", "Error"},    {8888, "", "008888", "Error"},
      {-5, "a", "-00005", "Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    CCmdResponse response;
    response.BuildFragment(c.code, c.status, "t", "", "");
    EXPECT_EQ(response.ReturnCode, c.returnCode);
    EXPECT_EQ(response.CmdStatus, c.word);
    EXPECT_EQ(response.ResponseOrigin, "Server");
  }
}

}  // namespace
