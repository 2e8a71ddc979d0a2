#include "transaction/XmlElement.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/Clock.h"
#include "platform/File.h"
#include "support/CountOf.h"
#include "support/RequestTestPeer.h"
#include "transaction/Request.h"

namespace {

using requesttest::Visible;
using testsupport::CountOf;

TEST(FormatXmlElementTest, WritesDepthTabsAndOptionalLineEndAndLeavesEmptyValuesOut) {
  EXPECT_EQ(FormatXmlElement("PKeyINDEX1", "07", 2, true), "\t\t<PKeyINDEX1>07</PKeyINDEX1>\r\n");
  EXPECT_EQ(FormatXmlElement("PKeyINDEX1", "07", 1, false), "\t<PKeyINDEX1>07</PKeyINDEX1>");
  EXPECT_EQ(FormatXmlElement("A", "x<&>", 0, false), "<A>x<&></A>");
  EXPECT_EQ(FormatXmlElement("A", "", 2, true), "");
  EXPECT_EQ(FormatXmlElement("A", "", 0, false), "");
}

CRequest BatchRequest(TranCode tranCode) {
  CRequest request;
  request.TStream = "Admin";
  request.TranCode = tranCode;
  request.ResponseKind = tranCode == TranCode::kBatchSummary ? ResponseKind::kBatchSummary : ResponseKind::kBatchClose;
  request.MerchantID = "123456789012";
  request.OperatorID = "OP7";
  HostReply& reply = request.Reply;
  reply.TranDate = "NOT-IN-ADMIN";
  reply.TranTime = "NOT-IN-ADMIN";
  reply.AdminTranDate = "031524";
  reply.AdminTranTime = "143022";
  reply.BatchNo = "0042";
  reply.BatchItemCount = "5";
  reply.NetBatchTotal = "125.50";
  reply.CreditPurchaseCount = "4";
  reply.CreditPurchaseAmount = "150.50";
  reply.CreditReturnCount = "1";
  reply.CreditReturnAmount = "25.00";
  reply.ControlNo = "C0001";
  // The lane's own batch fields never reach the body.
  request.BatchNo = "LANE-BATCH";
  return request;
}

TEST(AdminResponseTest, BatchSummaryBody) {
  CRequest request = BatchRequest(TranCode::kBatchSummary);
  const std::string expected =
      "\t<BatchSummary>\r\n"
      "\t\t<MerchantID>123456789012</MerchantID>\r\n"
      "\t\t<OperatorID>OP7</OperatorID>\r\n"
      "\t\t<TranDate>031524</TranDate>\r\n"
      "\t\t<TranTime>143022</TranTime>\r\n"
      "\t\t<BatchNo>0042</BatchNo>\r\n"
      "\t\t<BatchItemCount>5</BatchItemCount>\r\n"
      "\t\t<NetBatchTotal>125.50</NetBatchTotal>\r\n"
      "\t\t<CreditPurchaseCount>4</CreditPurchaseCount>\r\n"
      "\t\t<CreditPurchaseAmount>150.50</CreditPurchaseAmount>\r\n"
      "\t\t<CreditReturnCount>1</CreditReturnCount>\r\n"
      "\t\t<CreditReturnAmount>25.00</CreditReturnAmount>\r\n"
      "\t</BatchSummary>\r\n";
  EXPECT_EQ(Visible(BuildAdminResponseXml(request)), Visible(expected));
}

TEST(AdminResponseTest, BatchCloseBodyKeepsAnEmptyMerchantIdAndAddsTheControlNumber) {
  CRequest request = BatchRequest(TranCode::kBatchClose);
  request.MerchantID.clear();
  request.OperatorID.clear();
  request.Reply.CreditPurchaseAmount.clear();
  request.Reply.DebitPurchaseCount = "2";
  request.Reply.DebitPurchaseAmount = "10.00";
  request.Reply.DebitReturnCount = "0";
  request.Reply.DebitReturnAmount = "0.00";
  const std::string expected =
      "\t<BatchClose>\r\n"
      "\t\t<MerchantID></MerchantID>\r\n"
      "\t\t<TranDate>031524</TranDate>\r\n"
      "\t\t<TranTime>143022</TranTime>\r\n"
      "\t\t<BatchNo>0042</BatchNo>\r\n"
      "\t\t<BatchItemCount>5</BatchItemCount>\r\n"
      "\t\t<NetBatchTotal>125.50</NetBatchTotal>\r\n"
      "\t\t<CreditPurchaseCount>4</CreditPurchaseCount>\r\n"
      "\t\t<CreditReturnCount>1</CreditReturnCount>\r\n"
      "\t\t<CreditReturnAmount>25.00</CreditReturnAmount>\r\n"
      "\t\t<DebitPurchaseCount>2</DebitPurchaseCount>\r\n"
      "\t\t<DebitPurchaseAmount>10.00</DebitPurchaseAmount>\r\n"
      "\t\t<DebitReturnCount>0</DebitReturnCount>\r\n"
      "\t\t<DebitReturnAmount>0.00</DebitReturnAmount>\r\n"
      "\t\t<ControlNo>C0001</ControlNo>\r\n"
      "\t</BatchClose>\r\n";
  EXPECT_EQ(Visible(BuildAdminResponseXml(request)), Visible(expected));
}

TEST(AdminResponseTest, OtherAdminRequestsGetTheirHeaderLinesOnly) {
  CRequest request;
  request.TranCode = TranCode::kServerVersion;
  request.ResponseKind = ResponseKind::kCredit;
  request.MerchantID = "M1";
  request.OperatorID = "OP";
  EXPECT_EQ(BuildAdminResponseXml(request),
            "\t\t<MerchantID>M1</MerchantID>\r\n\t\t<OperatorID>OP</OperatorID>\r\n");
  request.MerchantID.clear();
  request.OperatorID.clear();
  EXPECT_EQ(BuildAdminResponseXml(request), "");
}

TEST(AdminResponseTest, OnlyTheEmvParameterDownloadIsAnsweredWithTheLists) {
  const struct {
    const char* stream;
    TranCode tranCode;
    ResponseKind kind;
    bool lists;
  } cases[] = {
      {"Admin", TranCode::kEmvParamDownload, ResponseKind::kNoExchange, true},
      {"Admin", TranCode::kServerVersion, ResponseKind::kNoExchange, true},
      {"Admin", TranCode::kBatchSummary, ResponseKind::kNoExchange, false},
      {"Admin", TranCode::kBatchClose, ResponseKind::kNoExchange, false},
      {"Admin", TranCode::kEmvParamDownload, ResponseKind::kBatchSummary, false},
      {"Transaction", TranCode::kEmvParamDownload, ResponseKind::kNoExchange, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stream) + " " + std::to_string(TranCodeNumber(c.tranCode)));
    CRequest request;
    request.TStream = c.stream;
    request.TranCode = c.tranCode;
    request.ResponseKind = c.kind;
    EXPECT_EQ(AnswersWithEmvParameters(request), c.lists);
  }
}

class EmvDownloadBodyTest : public ::testing::Test {
 protected:
  void SetUp() override { requesttest::StoreParameters({}); }

  // An EMV parameter download as its answer is built: the lists loaded and
  // their report written to PARAM_LOADS of the test folder.
  CRequest LoadedDownload(const std::string& merchantId = "4455") {
    CRequest request;
    request.TStream = "Admin";
    request.TranCode = TranCode::kEmvParamDownload;
    request.ResponseKind = ResponseKind::kNoExchange;
    request.MerchantID = merchantId;
    Load(request);
    return request;
  }

  void Load(CRequest& request) {
    EXPECT_TRUE(AnswersWithEmvParameters(request));
    LoadEmvParameterDownload(request, requesttest::StoredParameters(), report_);
  }

  testsupport::TempDir dir_{true};
  CEmvReportPlace report_{platform::DefaultFileSystem(), platform::SystemClock()};
};

TEST_F(EmvDownloadBodyTest, ListsTheBuiltInTablesOnOneLineAndWritesTheReport) {
  CRequest request = LoadedDownload();
  const std::string body = BuildAdminResponseXml(request);

  const std::string start =
      "\t<EMVParamDownload>\r\n"
      "\t\t<MerchantID>4455</MerchantID>\r\n"
      "\t<PKeyRID1>A000000003</PKeyRID1>\t<PKeyINDEX1>07</PKeyINDEX1>"
      "\t<PKeyEXPONENT1>03</PKeyEXPONENT1>"
      "\t<PKeyCHECK1>B4BC56CC4E88324932CBC643D6898F6FE593B172</PKeyCHECK1>"
      "\t<PKeyEXPDATE1>311217</PKeyEXPDATE1>\t<PKeyMOD1>A89F25A56FA6DA25";
  EXPECT_EQ(Visible(body.substr(0, start.size())), Visible(start));
  const std::string end =
      "\t<CtlsAdditionalCapabilities5>F000F0A001</CtlsAdditionalCapabilities5>"
      "\t\t<SequenceNo></SequenceNo>\r\n"
      "\t</EMVParamDownload>\r\n";
  ASSERT_GE(body.size(), end.size());
  EXPECT_EQ(Visible(body.substr(body.size() - end.size())), Visible(end));

  // Fifteen keys of six elements each (90), then the AID run, whose numbering
  // starts again after the fifteenth key.
  EXPECT_NE(body.find("</PKeyMOD15>\t<EMVParamsRid1>A000000003</EMVParamsRid1>\t<AidList1>"), std::string::npos);
  EXPECT_EQ(CountOf(body, "\t<PKey"), 90u);
  for (const char* element : {"RID", "INDEX", "EXPONENT", "CHECK", "EXPDATE", "MOD"}) {
    SCOPED_TRACE(element);
    EXPECT_EQ(CountOf(body, std::string("\t<PKey") + element), 15u);
  }
  EXPECT_EQ(CountOf(body, "<PKeyMOD7>AA94A8C6DAD24F9B"), 1u) << "American Express key 0E carries its modulus";
  EXPECT_EQ(CountOf(body, "<PKeyMOD9>CF98DFEDB3D37279"), 1u) << "American Express key 10 carries its modulus";
  EXPECT_EQ(CountOf(body, "\t<EMVParamsRid"), 5u);
  EXPECT_EQ(CountOf(body, "\t<CtlsCVMLimit"), 5u);
  EXPECT_EQ(CountOf(body, "OperationalControl"), 0u);
  EXPECT_NE(body.find("\t<DefaultTDOL1>NotUsed</DefaultTDOL1>"), std::string::npos);
  EXPECT_NE(body.find("\t<CtlsTranLimit3>99999998</CtlsTranLimit3>"), std::string::npos);
  // Header, key and AID elements, SequenceNo, closing line: four line ends.
  EXPECT_EQ(CountOf(body, "\r\n"), 4u);

  EXPECT_EQ(request.Reply.EmvParameters.CaKeys.size(), 15u);
  EXPECT_EQ(request.Reply.EmvParameters.AidRecords.size(), 5u);
  EXPECT_TRUE(std::filesystem::exists("PARAM_LOADS/EMVParam_4455.log"));

  // Answering it again gives the same body, not a doubled list.
  Load(request);
  EXPECT_EQ(BuildAdminResponseXml(request), body);
}

TEST_F(EmvDownloadBodyTest, KeyAndAidRunsCarryEveryElementByItsLaneName) {
  const CRequest request = LoadedDownload();
  const std::string body = BuildAdminResponseXml(request);

  // The first key's run ends with its whole modulus; the second run follows.
  const CCaPublicKeyRecord first = BuiltInCaKeys().front();
  EXPECT_NE(body.find("\t<PKeyMOD1>" + first.Modulus + "</PKeyMOD1>\t<PKeyRID2>A000000003</PKeyRID2>"
                      "\t<PKeyINDEX2>08</PKeyINDEX2>\t<PKeyEXPONENT2>03</PKeyEXPONENT2>"
                      "\t<PKeyCHECK2>20D213126955DE205ADC2FD2822BD22DE21CF9A8</PKeyCHECK2>"
                      "\t<PKeyEXPDATE2>311223</PKeyEXPDATE2>\t<PKeyMOD2>D9FD6ED7"),
            std::string::npos);

  // The VISA record: 23 elements in record order, OperationalControl left out.
  const std::string visa =
      "\t<EMVParamsRid1>A000000003</EMVParamsRid1>"
      "\t<AidList1>A0000000031010.2.008C.0096.VISA,A0000000032010.2.008C.0096.VISA ELECTRON"
      "</AidList1>"
      "\t<FloorLimit1>0</FloorLimit1>"
      "\t<RSThreshold1>0</RSThreshold1>"
      "\t<TargetRSPercent1>20</TargetRSPercent1>"
      "\t<MaxTargetRSPercent1>60</MaxTargetRSPercent1>"
      "\t<FallBackIndicator1>Y</FallBackIndicator1>"
      "\t<TACDefault1>DC4000A800</TACDefault1>"
      "\t<TACDenial1>0010000000</TACDenial1>"
      "\t<TACOnline1>DC4004F800</TACOnline1>"
      "\t<DefaultDDOL1>9F3704</DefaultDDOL1>"
      "\t<DefaultTDOL1>NotUsed</DefaultTDOL1>"
      "\t<TerminalCapabilities1>E0F8C8</TerminalCapabilities1>"
      "\t<AdditionalCapabilities1>F000F0A001</AdditionalCapabilities1>"
      "\t<CtlsAidList1>A0000000031010.6.192,A0000000032010.6.192</CtlsAidList1>"
      "\t<CtlsFloorLimit1>000</CtlsFloorLimit1>"
      "\t<CtlsTranLimit1>99999998</CtlsTranLimit1>"
      "\t<CtlsCVMLimit1>99999998</CtlsCVMLimit1>"
      "\t<CtlsTACDefault1>DC4000A800</CtlsTACDefault1>"
      "\t<CtlsTACDenial1>0010000000</CtlsTACDenial1>"
      "\t<CtlsTACOnline1>DC4004F800</CtlsTACOnline1>"
      "\t<CtlsTerminalCapabilities1>E0F8C8</CtlsTerminalCapabilities1>"
      "\t<CtlsAdditionalCapabilities1>F000F0A001</CtlsAdditionalCapabilities1>"
      "\t<EMVParamsRid2>A000000004</EMVParamsRid2>";
  const size_t at = body.find("\t<EMVParamsRid1>");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(Visible(body.substr(at, visa.size())), Visible(visa));
}

TEST_F(EmvDownloadBodyTest, EmptyMerchantIdGivesNoMerchantLine) {
  CRequest request = LoadedDownload("");
  request.OperatorID = "OP";
  const std::string body = BuildAdminResponseXml(request);
  EXPECT_EQ(body.rfind("\t<EMVParamDownload>\r\n\t\t<OperatorID>OP</OperatorID>\r\n\t<PKeyRID1>", 0),
            0u);
  EXPECT_TRUE(std::filesystem::exists("PARAM_LOADS/EMVParam_.log"));
}

}  // namespace
