#include "lanes/LocalResponders.h"

#include <gtest/gtest.h>

#include <string>

#include "parameters/ParamSettings.h"
#include "support/RequestCryptoSupport.h"
#include "support/RequestTestSupport.h"
#include "support/TempDir.h"
#include "transaction/Request.h"

namespace {

using testsupport::Visible;

const std::string kCmdResponseStart =
    "<?xml version=\"1.0\"?>\r\n"
    "<RStream>\r\n"
    "\t<CmdResponse>\r\n"
    "\t\t<ResponseOrigin>Server</ResponseOrigin>\r\n";

std::string CmdResponse(const std::string& code, const std::string& text, const std::string& trace) {
  return kCmdResponseStart + "\t\t<VyrXReturnCode>" + code + "</VyrXReturnCode>\r\n\t\t<CmdStatus>Success</CmdStatus>\r\n" +
         "\t\t<TextResponse>" + text + "</TextResponse>\r\n\t\t<UserTraceData>" + trace +
         "</UserTraceData>\r\n\t</CmdResponse>\r\n";
}

class LocalRespondersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lane_.Loaded());
    requesttest::StoreParameters({});
    request_.EnvelopeHeader = "LANE7";
    request_.SessionKeyHex = lane_.KeyBlobHex();
  }

  // The plain document inside an encrypted frame: FS "2" "00" STX hex ETX.
  std::string Opened(const std::string& frame) {
    const std::string head = std::string("\x1C" "200\x02");
    EXPECT_EQ(frame.substr(0, head.size()), head) << Visible(frame.substr(0, 8));
    EXPECT_EQ(frame.back(), '\x03');
    std::string plain;
    EXPECT_TRUE(lane_.DecryptHex(frame.substr(head.size(), frame.size() - head.size() - 1), plain));
    return plain;
  }

  testsupport::TempDir folder_{true};
  requesttest::TestLane lane_;
  CRequest request_;
};

TEST_F(LocalRespondersTest, ServerVersionByteForByte) {
  const std::string expected = CmdResponse("500000", "RZ 5.10", "LANE7") +
                               "\t<ServerVersion>\r\n"
                               "\t\t<ProductName>Quillon</ProductName>\r\n"
                               "\t\t<ProductClass>Host Based</ProductClass>\r\n"
                               "\t\t<Provider>GPS GlobalAdvantage</Provider>\r\n"
                               "\t\t<ProductVersion>RZ 5.10</ProductVersion>\r\n"
                               "\t</ServerVersion>\r\n"
                               "</RStream>\r\n";
  EXPECT_EQ(Visible(Opened(BuildServerVersionResponse(request_))), Visible(expected));
}

TEST_F(LocalRespondersTest, ParamsResponseNamesThePaymentTypesOfParameter17) {
  struct Case {
    const char* value;  // nullptr: the set has no parameter 17
    const char* types;
  };
  const Case cases[] = {{"1", "Credit"}, {"2", "Credit,Debit"}, {"0", "None"}, {"3", "None"}, {nullptr, "None"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "absent");
    CParamSet params;
    if (c.value) {
      CParamSettings settings;
      settings.BuildDefaults();
      params = settings.GetParamSet();
      ASSERT_TRUE(params.Entry(paramnumbers::kEmvSupport).SetValue(c.value));
    }
    const std::string expected = CmdResponse("500001", "Success", "LANE7") +
                                 "\t<GetQuillonParams>\r\n"
                                 "\t<PaymentTypes>" +
                                 c.types +
                                 "</PaymentTypes>\r\n"
                                 "\t</GetQuillonParams>\r\n"
                                 "</RStream>\r\n";
    EXPECT_EQ(Visible(Opened(BuildParamsResponse(request_, params))), Visible(expected));
  }
}

TEST_F(LocalRespondersTest, OfflineDeclineSendsTheSchemeParametersOfTheRidByteForByte) {
  request_.EMVAppID = "A0000000031010";
  const std::string expected =
      CmdResponse("500000", "RZ 5.10", "LANE7") +
      "\t<OfflineDecline>\r\n"
      "<EMVParamsRid1>A000000003</EMVParamsRid1>"
      "<AidList1>A0000000031010.2.008C.0096.VISA,A0000000032010.2.008C.0096.VISA ELECTRON</AidList1>"
      "<FloorLimit1>0</FloorLimit1><RSThreshold1>0</RSThreshold1><TargetRSPercent1>20</TargetRSPercent1>"
      "<MaxTargetRSPercent1>60</MaxTargetRSPercent1><FallBackIndicator1>Y</FallBackIndicator1>"
      "<TACDefault1>DC4000A800</TACDefault1><TACDenial1>0010000000</TACDenial1><TACOnline1>DC4004F800</TACOnline1>"
      "<DefaultDDOL1>9F3704</DefaultDDOL1><DefaultTDOL1>NotUsed</DefaultTDOL1>"
      "<TerminalCapabilities1>E0F8C8</TerminalCapabilities1><AdditionalCapabilities1>F000F0A001</AdditionalCapabilities1>"
      "<CtlsAidList1>A0000000031010.6.192,A0000000032010.6.192</CtlsAidList1><CtlsFloorLimit1>000</CtlsFloorLimit1>"
      "<CtlsTranLimit1>99999998</CtlsTranLimit1><CtlsCVMLimit1>99999998</CtlsCVMLimit1>"
      "<CtlsTACDefault1>DC4000A800</CtlsTACDefault1><CtlsTACDenial1>0010000000</CtlsTACDenial1>"
      "<CtlsTACOnline1>DC4004F800</CtlsTACOnline1><CtlsTerminalCapabilities1>E0F8C8</CtlsTerminalCapabilities1>"
      "<CtlsAdditionalCapabilities1>F000F0A001</CtlsAdditionalCapabilities1>"
      "\t</OfflineDecline>\r\n"
      "</RStream>\r\n";
  EXPECT_EQ(Visible(Opened(BuildOfflineDeclineResponse(request_))), Visible(expected));

  const std::string empty = CmdResponse("500000", "RZ 5.10", "LANE7") +
                            "\t<OfflineDecline>\r\n\t</OfflineDecline>\r\n</RStream>\r\n";
  for (const char* appId : {"A000000003", "A0000", "", "B0000000031010"}) {
    request_.EMVAppID = appId;
    const std::string body = Opened(BuildOfflineDeclineResponse(request_));
    if (std::string(appId) == "A000000003") {
      EXPECT_NE(body.find("<EMVParamsRid1>A000000003</EMVParamsRid1>"), std::string::npos);
    } else {
      EXPECT_EQ(Visible(body), Visible(empty)) << appId;
    }
  }
}

TEST_F(LocalRespondersTest, WithoutAUsableSessionKeyEachAnswersThePlain4020Frame) {
  const std::string expected =
      std::string("\x1C" "000\x02") + kCmdResponseStart +
      "\t\t<VyrXReturnCode>004020</VyrXReturnCode>\r\n"
      "\t\t<CmdStatus>Error</CmdStatus>\r\n"
      "\t\t<TextResponse>Internal Server Error! Could Not Encrypt Response CALL PROVIDER.</TextResponse>\r\n"
      "\t\t<UserTraceData>LANE7</UserTraceData>\r\n"
      "\t</CmdResponse>\r\n"
      "</RStream>\r\n\x03";
  CParamSettings settings;
  settings.BuildDefaults();
  for (const std::string& key : {std::string(), std::string("ABC")}) {
    request_.SessionKeyHex = key;
    EXPECT_EQ(Visible(BuildServerVersionResponse(request_)), Visible(expected));
    EXPECT_EQ(Visible(BuildParamsResponse(request_, settings.GetParamSet())), Visible(expected));
    EXPECT_EQ(Visible(BuildOfflineDeclineResponse(request_)), Visible(expected));
  }
}

}  // namespace
