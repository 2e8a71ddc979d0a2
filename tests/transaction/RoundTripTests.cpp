// One request along the whole road through the transaction core, as a lane and
// the card processor see it: the lane's encrypted message -> SetRequest ->
// BuildHostRequest (the processor's message) -> the processor's reply ->
// ParseHostResponse -> the frame the lane decrypts. Every part has tests of its
// own; these catch faults where the parts meet (a field one part writes and the
// next reads, a text that has to survive the trip back to the lane).

#include <gtest/gtest.h>

#include <string>

#include "support/ControlText.h"
#include "support/FileText.h"
#include "support/LogCapture.h"
#include "support/RequestCryptoSupport.h"
#include "support/RequestTestSupport.h"
#include "support/TempDir.h"
#include "transaction/Request.h"

namespace {

using testsupport::kETX;
using testsupport::kFS;
using requesttest::Visible;
using requesttest::WithFS;

// The merchant: acquirer BIN 123456, merchant id 123456789012, retail
// (category 0), host duplicate check on, no EMV, one merchant id.
class RoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    requesttest::StoreParameters({{1, "123456"}, {2, "123456789012"}, {3, "N"}, {4, "0"}, {17, "0"}, {20, "N"}});
    ASSERT_TRUE(requesttest::StartCryptoServiceOnce());
    ASSERT_TRUE(lane_.Loaded());
  }

  // What the lane server does with a received frame: a fresh record, filled
  // from the message; an accepted request is queued with the next sequence id.
  CRequest Received(const std::string& plainRequest, int sequenceId) const {
    CRequest request;
    request.SetRequest(lane_.Message(plainRequest));
    request.ClientName = "LANE-1";
    if (request.EnvelopeMode == CRequest::kModeProcess) {
      request.State = RequestState::kQueued;
      request.SequenceId = sequenceId;
    }
    return request;
  }

  // What the processor link and then the lane server do with an answered
  // record.
  void Answer(CRequest& request, const std::string& processorReply) {
    request.Reply.ProcessorReply = processorReply;
    request.State = RequestState::kAnsweredOverIp;
    request.ParseHostResponse(&log_);
  }

  // The document inside an encrypted response frame, as the lane reads it.
  std::string LaneReads(const std::string& frame) const {
    if (frame.size() < 6 || frame.compare(0, 5, kFS + "200\x02") != 0 || frame.back() != '\x03') {
      ADD_FAILURE() << "not an encrypted lane frame: " << Visible(frame);
      return "";
    }
    std::string document;
    EXPECT_TRUE(lane_.DecryptHex(frame.substr(5, frame.size() - 6), document));
    return document;
  }

  testsupport::TempDir dir_{true};
  // The EMV parameter download logs the CA keys' moduli, whose hex the
  // writer's masking takes in part for track data.
  testsupport::CLogCapture log_{testsupport::CLogCapture::Scan::kAsWritten};
  requesttest::TestLane lane_;
};

const std::string kDocumentStart = "<?xml version=\"1.0\"?>\r\n<RStream>\r\n";

std::string ProcessorCmdResponse(const std::string& status, const std::string& text) {
  return "\t<CmdResponse>\r\n"
         "\t\t<ResponseOrigin>Processor</ResponseOrigin>\r\n"
         "\t\t<VyrXReturnCode>000000</VyrXReturnCode>\r\n"
         "\t\t<CmdStatus>" + status + "</CmdStatus>\r\n"
         "\t\t<TextResponse>" + text + "</TextResponse>\r\n"
         "\t\t<UserTraceData>T1</UserTraceData>\r\n"
         "\t</CmdResponse>\r\n";
}

// The lane's Sale of 12.34 with the given card fields.
std::string SaleRequest(const std::string& cardFields) {
  return WithFS("TStream=Transaction|MerchantID=1|ClientID=C1|TranType=Credit|TranCode=Sale|InvoiceNo=inv001|"
                "RefNo=17|OperatorID=OP7|Memo=Table 4|Purchase=12.34|" + cardFields);
}

const std::string kKeyedCard = "AcctNo=4111111111111111|ExpDate=1225|CVVData=123";
const std::string kKeyedSaleMessage = "*02000042000042" + kFS + "123456123456789012" + kFS + "D1C003000" + kFS +
                                      "212100702000" + kFS + "4111111111111111" + kFS + "2512" + kFS + "1234" + kFS +
                                      kFS + "aY" + kFS + kFS + "aR" + kFS + kFS + kFS + kFS + "11 123" + kFS;

// A processor approval: text with trailing blanks, reference number, 15 March
// 2024 14:30:22 with response code 000, AVS Y, auth code, approved amount,
// reference data holding a blank, CVV match; ETX closes it.
const std::string kApproval = "HDR" + kFS + "APPROVED  " + kFS + kFS + "240315000123" + kFS + kFS + "240315143022000" +
                              kFS + "Y" + kFS + "A1B2C3" + kFS + "1234" + kFS + kFS + "aY12345 6789" + kFS + kFS + "M" +
                              kFS + kFS + kETX;

// The TranResponse the lane gets for the 12.34 sale of the Visa card.
std::string SaleTranResponse(const std::string& authCodeAndCapture, const std::string& refNo,
                             const std::string& avsAndCvv, const std::string& acqRefData) {
  return "\t<TranResponse>\r\n"
         "\t\t<MerchantID>123456789012</MerchantID>\r\n"
         "\t\t<AcctNo>XXXXXXXXXXXX1111</AcctNo>\r\n"
         "\t\t<ExpDate>XXXX</ExpDate>\r\n"
         "\t\t<CardType>VISA</CardType>\r\n"
         "\t\t<TranCode>Sale</TranCode>\r\n" +
         authCodeAndCapture +
         "\t\t<TranDate>03152024</TranDate>\r\n"
         "\t\t<TranTime>143022</TranTime>\r\n"
         "\t\t<RefNo>" + refNo + "</RefNo>\r\n"
         "\t\t<InvoiceNo>INV001</InvoiceNo>\r\n" +
         avsAndCvv +
         "\t\t<OperatorID>OP7</OperatorID>\r\n"
         "\t\t<Memo>Table 4</Memo>\r\n"
         "\t\t<Amount>\r\n"
         "\t\t\t<Purchase>12.34</Purchase>\r\n"
         "\t\t\t<Authorize>12.34</Authorize>\r\n"
         "\t\t\t<Gratuity>0.00</Gratuity>\r\n"
         "\t\t\t<CashBack>0.00</CashBack>\r\n"
         "\t\t</Amount>\r\n"
         "\t\t<AcqRefData>" + acqRefData + "</AcqRefData>\r\n"
         "\t</TranResponse>\r\n";
}

std::string ElementValue(const std::string& document, const std::string& name) {
  const std::string open = "<" + name + ">";
  const size_t start = document.find(open);
  if (start == std::string::npos) return "";
  const size_t end = document.find("</" + name + ">", start);
  return end == std::string::npos ? "" : document.substr(start + open.size(), end - start - open.size());
}

TEST_F(RoundTripTest, ApprovedCreditSaleReachesTheLaneMaskedWithItsReferenceData) {
  const struct {
    const char* name;
    std::string cardFields;
    std::string message;
    std::string posDataCode;
  } cases[] = {
      {"keyed", kKeyedCard, kKeyedSaleMessage, "212100702000"},
      {"swiped", "Track2=4111111111111111=25121010000000000",
       "*02000042000042" + kFS + "123456123456789012" + kFS + "D1C003000" + kFS + "212100202000" + kFS +
           "4111111111111111=25121010000000000" + kFS + "1234" + kFS + kFS + "aY" + kFS + kFS + "aR" + kFS + kFS + kFS +
           kFS + kFS,
       "212100202000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CRequest request = Received(SaleRequest(c.cardFields), 42);
    ASSERT_EQ(request.EnvelopeMode, CRequest::kModeProcess) << request.ResultCode;
    ASSERT_EQ(request.TranCode, TranCode::kSale);

    ASSERT_TRUE(request.BuildHostRequest(&log_));
    EXPECT_EQ(Visible(request.Reply.ProcessorRequest), Visible(c.message));
    EXPECT_EQ(request.ResponseKind, ResponseKind::kCredit);

    Answer(request, kApproval);
    EXPECT_TRUE(request.Reply.Approved);
    EXPECT_TRUE(request.Reply.Captured);
    EXPECT_EQ(request.EnvelopeMode, CRequest::kModeProcess);
    EXPECT_EQ(request.GetResponse(), request.ResponseText);
    const std::string expected =
        kDocumentStart + ProcessorCmdResponse("Approved", "APPROVED") +
        SaleTranResponse("\t\t<AuthCode>A1B2C3</AuthCode>\r\n\t\t<CaptureStatus>Captured</CaptureStatus>\r\n",
                         "240315000123", "\t\t<AVSResult>Y</AVSResult>\r\n\t\t<CVVResult>M</CVVResult>\r\n",
                         "aY12345_6789|" + c.posDataCode + "|Y|M|003000") +
        "</RStream>\r\n";
    EXPECT_EQ(Visible(LaneReads(request.ResponseText)), Visible(expected));
  }
  // The response is logged, the card number never.
  const std::string log = log_.Text();
  EXPECT_NE(log.find("Response Built ["), std::string::npos);
  EXPECT_EQ(log.find("4111111111111111"), std::string::npos);
  EXPECT_EQ(log.find("11111111"), std::string::npos);
}

TEST_F(RoundTripTest, VoidSaleSendsTheReferenceDataOfTheSaleItVoids) {
  CRequest sale = Received(SaleRequest(kKeyedCard), 42);
  ASSERT_TRUE(sale.BuildHostRequest(&log_));
  Answer(sale, kApproval);
  const std::string acqRefData = ElementValue(LaneReads(sale.ResponseText), "AcqRefData");
  ASSERT_EQ(acqRefData, "aY12345_6789|212100702000|Y|M|003000");

  CRequest voidSale = Received(WithFS("TStream=Transaction|MerchantID=1|ClientID=C1|TranType=Credit|"
                                      "TranCode=VoidSale|InvoiceNo=inv001|RefNo=240315000123|"
                                      "AcctNo=4111111111111111|ExpDate=1225|Purchase=12.34|AuthCode=A1B2C3|") +
                                   "AcqRefData=" + acqRefData,
                               43);
  ASSERT_EQ(voidSale.EnvelopeMode, CRequest::kModeProcess) << voidSale.ResultCode;
  ASSERT_EQ(voidSale.TranCode, TranCode::kVoidSale);

  ASSERT_TRUE(voidSale.BuildHostRequest(&log_));
  // The sale's type and card class with qualifier 3; its POS data code, the
  // processor's reference data with its blank back, and the sale's auth code.
  const std::string expected = "*02000043000043" + kFS + "123456123456789012" + kFS + "D1C003030" + kFS +
                               "212100702000" + kFS + "4111111111111111" + kFS + "2512" + kFS + "1234" + kFS + kFS +
                               "A1B2C3" + kFS + "aY12345 6789" + kFS + kFS + "aR" + kFS + "4000" + kFS + kFS + kFS;
  EXPECT_EQ(Visible(voidSale.Reply.ProcessorRequest), Visible(expected));
  EXPECT_EQ(voidSale.ResponseKind, ResponseKind::kVoidOrReversal);

  Answer(voidSale, "HDR" + kFS + "VOIDED" + kFS + "240315143500000" + kETX);
  EXPECT_TRUE(voidSale.Reply.Approved);
  const std::string document = LaneReads(voidSale.ResponseText);
  EXPECT_EQ(ElementValue(document, "CmdStatus"), "Approved");
  EXPECT_EQ(ElementValue(document, "TextResponse"), "VOIDED");
  EXPECT_EQ(ElementValue(document, "TranCode"), "VoidSale");
}

TEST_F(RoundTripTest, DeclineAndUnreadableReply) {
  CRequest declined = Received(SaleRequest(kKeyedCard), 42);
  ASSERT_TRUE(declined.BuildHostRequest(&log_));
  Answer(declined, "HDR" + kFS + "DECLINED" + kFS + kFS + "240315000124" + kFS + kFS + "240315143022005" + kETX);
  EXPECT_FALSE(declined.Reply.Approved);
  EXPECT_FALSE(declined.Reply.Captured);
  const std::string expected = kDocumentStart + ProcessorCmdResponse("Declined", "DECLINED") +
                               SaleTranResponse("", "240315000124", "", "|212100702000|||003000") + "</RStream>\r\n";
  EXPECT_EQ(Visible(LaneReads(declined.ResponseText)), Visible(expected));

  // A record delivered with a reply although no processor message (and so no
  // way to read its reply) was built for it.
  CRequest unreadable = Received(SaleRequest(kKeyedCard), 44);
  Answer(unreadable, kApproval);
  EXPECT_FALSE(unreadable.Reply.Approved);
  EXPECT_EQ(unreadable.ResultCode, ResultCode::kUnreadableReply);
  EXPECT_EQ(unreadable.EnvelopeMode, CRequest::kModeAnswer);
  EXPECT_EQ(Visible(unreadable.ResponseText),
            Visible(kFS + "000\x02" + kDocumentStart +
                    "\t<CmdResponse>\r\n"
                    "\t\t<ResponseOrigin>Server</ResponseOrigin>\r\n"
                    "\t\t<VyrXReturnCode>004002</VyrXReturnCode>\r\n"
                    "\t\t<CmdStatus>Error</CmdStatus>\r\n"
                    "\t\t<TextResponse>Unable to parse response from GlobalAdvantage(Tran Type not distinguishable)."
                    "</TextResponse>\r\n"
                    "\t\t<UserTraceData>T1</UserTraceData>\r\n"
                    "\t</CmdResponse>\r\n"
                    "</RStream>\r\n" + kETX));
}

TEST_F(RoundTripTest, EmvParamDownloadIsAnsweredFromTheBuiltInTablesWithoutAProcessorExchange) {
  CRequest request =
      Received(WithFS("TStream=Admin|MerchantID=1|ClientID=C1|TranCode=EMVParamDownload|OperatorID=OP7"), 45);
  ASSERT_EQ(request.EnvelopeMode, CRequest::kModeProcess) << request.ResultCode;
  ASSERT_EQ(request.TranCode, TranCode::kEmvParamDownload);

  ASSERT_TRUE(request.BuildHostRequest(&log_));
  EXPECT_EQ(request.ResponseKind, ResponseKind::kNoExchange);
  EXPECT_EQ(request.Reply.ProcessorRequest, "");

  Answer(request, "");
  EXPECT_TRUE(request.Reply.AdminSuccess);
  // An answer from the host's own tables, which its lane may ask for at will.
  EXPECT_EQ(log_.ClassesOf("Response Built ["), std::vector<LogLineClass>{LogLineClass::kPeer});
  const std::string document = LaneReads(request.ResponseText);
  const std::string head = kDocumentStart + ProcessorCmdResponse("Success", "SUCCESS") +
                           "\t<EMVParamDownload>\r\n"
                           "\t\t<MerchantID>123456789012</MerchantID>\r\n"
                           "\t\t<OperatorID>OP7</OperatorID>\r\n"
                           "\t<PKeyRID1>A000000003</PKeyRID1>\t<PKeyINDEX1>07</PKeyINDEX1>";
  const std::string tail =
      "\t<CtlsAdditionalCapabilities5>F000F0A001</CtlsAdditionalCapabilities5>"
      "\t\t<SequenceNo></SequenceNo>\r\n"
      "\t</EMVParamDownload>\r\n"
      "</RStream>\r\n";
  EXPECT_EQ(Visible(document.substr(0, head.size())), Visible(head));
  ASSERT_GE(document.size(), tail.size());
  EXPECT_EQ(Visible(document.substr(document.size() - tail.size())), Visible(tail));

  // Every key and AID record loaded into the record is listed, numbered from 1.
  const CEmvParameterLists& lists = request.Reply.EmvParameters;
  ASSERT_FALSE(lists.CaKeys.empty());
  ASSERT_EQ(lists.AidRecords.size(), 5u);
  for (size_t i = 0; i < lists.CaKeys.size(); ++i) {
    const CCaPublicKeyRecord& key = lists.CaKeys[i];
    const std::string n = std::to_string(i + 1);
    SCOPED_TRACE("key " + n);
    EXPECT_FALSE(key.Modulus.empty());
    EXPECT_NE(document.find("\t<PKeyRID" + n + ">" + key.Rid + "</PKeyRID" + n + ">\t<PKeyINDEX" + n + ">" +
                            key.KeyIndex + "</PKeyINDEX" + n + ">\t<PKeyEXPONENT" + n + ">" + key.Exponent +
                            "</PKeyEXPONENT" + n + ">\t<PKeyCHECK" + n + ">" + key.CheckValue + "</PKeyCHECK" + n +
                            ">\t<PKeyEXPDATE" + n + ">" + key.ExpiryDate + "</PKeyEXPDATE" + n + ">\t<PKeyMOD" +
                            n + ">" + key.Modulus + "</PKeyMOD" + n + ">"),
              std::string::npos);
  }
  const std::string afterLastKey = "</PKeyMOD" + std::to_string(lists.CaKeys.size()) + ">";
  EXPECT_NE(document.find(afterLastKey + "\t<EMVParamsRid1>"), std::string::npos);
  EXPECT_EQ(document.find("<PKeyRID" + std::to_string(lists.CaKeys.size() + 1) + ">"), std::string::npos);
  for (size_t i = 0; i < lists.AidRecords.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    EXPECT_NE(document.find("\t<EMVParamsRid" + n + ">" + lists.AidRecords[i].EMVParamsRid + "</EMVParamsRid" +
                            n + ">\t<AidList" + n + ">" + lists.AidRecords[i].AidList + "</AidList" + n + ">"),
              std::string::npos)
        << "AID record " << n;
  }

  // The report of what was sent, one key block per key listed.
  const std::string report = testsupport::ReadWholeFile("PARAM_LOADS/EMVParam_123456789012.log");
  size_t keyBlocks = 0;
  for (size_t at = report.find("\r\nRID: "); at != std::string::npos; at = report.find("\r\nRID: ", at + 1)) {
    ++keyBlocks;
  }
  EXPECT_EQ(keyBlocks, lists.CaKeys.size());
  EXPECT_NE(report.find("CARD ASSOCIATION: MASTERCARD"), std::string::npos);
}

}  // namespace
