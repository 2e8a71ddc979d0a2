#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "support/RequestCryptoSupport.h"
#include "support/RequestTestPeer.h"
#include "support/VisibleBytes.h"
#include "transaction/Request.h"

namespace {

using requesttest::Visible;

const std::string kHead = "<?xml version=\"1.0\"?>\r\n<RStream>\r\n";

std::string CmdResponse(const std::string& status, const std::string& text,
                        const std::string& trace) {
  return "\t<CmdResponse>\r\n"
         "\t\t<ResponseOrigin>Processor</ResponseOrigin>\r\n"
         "\t\t<VyrXReturnCode>000000</VyrXReturnCode>\r\n"
         "\t\t<CmdStatus>" + status + "</CmdStatus>\r\n"
         "\t\t<TextResponse>" + text + "</TextResponse>\r\n"
         "\t\t<UserTraceData>" + trace + "</UserTraceData>\r\n"
         "\t</CmdResponse>\r\n";
}

// An approved, captured credit sale as the reply parser leaves it.
CRequest CreditSale() {
  CRequest request;
  request.TStream = "Transaction";
  request.EnvelopeMode = CRequest::kModeProcess;
  request.EnvelopeHeader = "LANE1";
  request.TranCode = TranCode::kSale;
  request.TranCodeText = "Sale";
  request.ResponseKind = ResponseKind::kCredit;
  request.MerchantID = "123456789012";
  request.AcctNo = "4111111111111111";
  request.ExpDate = "1225";
  request.Track2 = "4111111111111111=2512101";
  request.CardType = "VISA";
  request.InvoiceNo = "INV1";
  request.OperatorID = "OP1";
  request.Memo = "memo";
  request.Amounts.Purchase = "1050";
  request.Amounts.Authorize = "1050";
  request.Amounts.Gratuity = "00";
  request.Amounts.CashBack = "00";
  HostReply& reply = request.Reply;
  reply.Approved = true;
  reply.Captured = true;
  reply.TextResponse = "APPROVED";
  reply.AuthCode = "AUTH01  ";
  reply.RefNo = "REF1";
  reply.TranDate = "031524";
  reply.TranTime = "143022";
  reply.AVSResult = "Y  ";
  reply.CVVResult = "M";
  reply.AcqRefData = "aY bc d";
  return request;
}

TEST(ResponseDocumentTest, ApprovedCreditSale) {
  CRequest request = CreditSale();
  const std::string expected =
      kHead + CmdResponse("Approved", "APPROVED", "LANE1") +
      "\t<TranResponse>\r\n"
      "\t\t<MerchantID>123456789012</MerchantID>\r\n"
      "\t\t<AcctNo>XXXXXXXXXXXX1111</AcctNo>\r\n"
      "\t\t<ExpDate>XXXX</ExpDate>\r\n"
      "\t\t<CardType>VISA</CardType>\r\n"
      "\t\t<TranCode>Sale</TranCode>\r\n"
      "\t\t<AuthCode>AUTH01</AuthCode>\r\n"
      "\t\t<CaptureStatus>Captured</CaptureStatus>\r\n"
      "\t\t<TranDate>031524</TranDate>\r\n"
      "\t\t<TranTime>143022</TranTime>\r\n"
      "\t\t<RefNo>REF1</RefNo>\r\n"
      "\t\t<InvoiceNo>INV1</InvoiceNo>\r\n"
      "\t\t<AVSResult>Y</AVSResult>\r\n"
      "\t\t<CVVResult>M</CVVResult>\r\n"
      "\t\t<OperatorID>OP1</OperatorID>\r\n"
      "\t\t<Memo>memo</Memo>\r\n"
      "\t\t<Amount>\r\n"
      "\t\t\t<Purchase>10.50</Purchase>\r\n"
      "\t\t\t<Authorize>10.50</Authorize>\r\n"
      "\t\t\t<Gratuity>0.00</Gratuity>\r\n"
      "\t\t\t<CashBack>0.00</CashBack>\r\n"
      "\t\t</Amount>\r\n"
      "\t\t<AcqRefData>aY_bc_d</AcqRefData>\r\n"
      "\t</TranResponse>\r\n"
      "</RStream>\r\n";
  EXPECT_EQ(Visible(BuildResponseXml(request)), Visible(expected));
  EXPECT_TRUE(request == CreditSale()) << "the document is built from the record, which stays as it was";
}

TEST(ResponseDocumentTest, PartialApprovalShowsTheApprovedAmount) {
  CRequest request = CreditSale();
  request.Reply.TextResponse = "PARTIAL AP";
  request.Reply.Captured = false;
  request.Amounts.Authorize = "500";
  request.Amounts.Gratuity = "150";
  request.Reply.Balance = "0.00";
  request.Reply.AcqRefData.clear();
  request.Memo.clear();
  request.InvoiceNo.clear();
  const std::string expected =
      kHead + CmdResponse("Approved", "PARTIAL AP", "LANE1") +
      "\t<TranResponse>\r\n"
      "\t\t<MerchantID>123456789012</MerchantID>\r\n"
      "\t\t<AcctNo>XXXXXXXXXXXX1111</AcctNo>\r\n"
      "\t\t<ExpDate>XXXX</ExpDate>\r\n"
      "\t\t<CardType>VISA</CardType>\r\n"
      "\t\t<TranCode>Sale</TranCode>\r\n"
      "\t\t<AuthCode>AUTH01</AuthCode>\r\n"
      "\t\t<CaptureStatus>NotCaptured</CaptureStatus>\r\n"
      "\t\t<TranDate>031524</TranDate>\r\n"
      "\t\t<TranTime>143022</TranTime>\r\n"
      "\t\t<RefNo>REF1</RefNo>\r\n"
      "\t\t<AVSResult>Y</AVSResult>\r\n"
      "\t\t<CVVResult>M</CVVResult>\r\n"
      "\t\t<OperatorID>OP1</OperatorID>\r\n"
      "\t\t<Amount>\r\n"
      "\t\t\t<Purchase>10.50</Purchase>\r\n"
      "\t\t\t<Authorize>5.00</Authorize>\r\n"
      "\t\t\t<Gratuity>1.50</Gratuity>\r\n"
      "\t\t\t<CashBack>0.00</CashBack>\r\n"
      "\t\t\t<Balance>0.00</Balance>\r\n"
      "\t\t</Amount>\r\n"
      "\t</TranResponse>\r\n"
      "</RStream>\r\n";
  EXPECT_EQ(Visible(BuildResponseXml(request)), Visible(expected));
}

TEST(ResponseDocumentTest, DeclinedDebitSale) {
  CRequest request;
  request.TStream = "Transaction";
  request.EnvelopeHeader = "";
  request.TranCode = TranCode::kDebitSale;
  request.TranCodeText = "Sale";
  request.ResponseKind = ResponseKind::kDebit;
  request.MerchantID = "123456789012";
  request.AcctNo = "12345";
  request.ExpDate = "0926";
  request.CardType = "DEBIT";
  request.PINBlock = "0123456789ABCDEF";
  request.Amounts.AccountType = "20";
  request.Amounts.Purchase = "2000";
  request.Amounts.Authorize = "2500";
  request.Amounts.Gratuity = "00";
  request.Amounts.CashBack = "500";
  request.Reply.TextResponse = "DECLINED";
  request.Reply.AuthCode = "      ";
  request.Reply.RefNo = "REF9";
  request.Reply.TranDate = "031524";
  request.Reply.TranTime = "143100";
  const std::string expected =
      kHead + CmdResponse("Declined", "DECLINED", "") +
      "\t<TranResponse>\r\n"
      "\t\t<MerchantID>123456789012</MerchantID>\r\n"
      "\t\t<AcctNo>X2345</AcctNo>\r\n"
      "\t\t<ExpDate>XXXX</ExpDate>\r\n"
      "\t\t<CardType>DEBIT</CardType>\r\n"
      "\t\t<Selection>Checking</Selection>\r\n"
      "\t\t<TranCode>Sale</TranCode>\r\n"
      "\t\t<TranDate>031524</TranDate>\r\n"
      "\t\t<TranTime>143100</TranTime>\r\n"
      "\t\t<RefNo>REF9</RefNo>\r\n"
      "\t\t<Amount>\r\n"
      "\t\t\t<Purchase>20.00</Purchase>\r\n"
      "\t\t\t<Authorize>25.00</Authorize>\r\n"
      "\t\t\t<Gratuity>0.00</Gratuity>\r\n"
      "\t\t\t<CashBack>5.00</CashBack>\r\n"
      "\t\t</Amount>\r\n"
      "\t</TranResponse>\r\n"
      "</RStream>\r\n";
  EXPECT_EQ(Visible(BuildResponseXml(request)), Visible(expected));
}

std::string ElementOf(const std::string& xml, const std::string& name) {
  const std::string open = "<" + name + ">";
  const size_t start = xml.find(open);
  if (start == std::string::npos) return "(absent)";
  const size_t end = xml.find("</" + name + ">", start);
  return xml.substr(start + open.size(), end - start - open.size());
}

TEST(ResponseDocumentTest, ReplyFieldFallbacksAndTranCodeRules) {
  struct Case {
    const char* name;
    TranCode tranCode;
    ResponseKind responseKind;
    bool approved;
    const char* replyAuth;
    const char* replyRef;
    const char* authCode;
    const char* refNo;
    const char* captureStatus;
    const char* voucherNo;
  };
  const Case cases[] = {
      {"voice auth takes the lane's code", TranCode::kVoiceAuth, ResponseKind::kCredit, true, "   ", "R", "LANE5", "R",
       "Captured", "(absent)"},
      {"capture takes the lane's code", TranCode::kPreAuthCapture, ResponseKind::kCredit, true, "", "R", "LANE5", "R",
       "Captured", "(absent)"},
      {"voucher", TranCode::kVoucher, ResponseKind::kEbt, true, " ", "R", "LANE5", "R", "Captured", "V123"},
      {"voucher return", TranCode::kVoucherReturn, ResponseKind::kEbt, false, "", "R", "LANE5", "R", "(absent)",
       "V123"},
      {"reverse FSA sale takes code and reference", TranCode::kReverseFsaSale, ResponseKind::kVoidOrReversal, true, " ",
       "  ", "LANE5", "LANE-R", "Captured", "(absent)"},
      {"pre-auth takes the reference only", TranCode::kPreAuth, ResponseKind::kCredit, true, "", "", "(absent)",
       "LANE-R", "(absent)", "(absent)"},
      {"auth only is not captured", TranCode::kAuthOnly, ResponseKind::kCredit, true, "A7", "R", "A7", "R", "(absent)",
       "(absent)"},
      {"zero auth is not captured", TranCode::kZeroAuth, ResponseKind::kCredit, true, "A7", "R", "A7", "R", "(absent)",
       "(absent)"},
      {"sale keeps the processor's code", TranCode::kSale, ResponseKind::kCredit, true, "A1 ", "", "A1", "(absent)",
       "Captured", "(absent)"},
      {"sale without code gets none", TranCode::kSale, ResponseKind::kCredit, false, "  ", "R", "(absent)", "R",
       "(absent)", "(absent)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRequest request = CreditSale();
    request.TranCode = c.tranCode;
    request.ResponseKind = c.responseKind;
    request.Reply.Approved = c.approved;
    request.Reply.AuthCode = c.replyAuth;
    request.Reply.RefNo = c.replyRef;
    request.AuthCode = "LANE5";
    request.RefNo = "LANE-R";
    request.VoucherNo = "V123";
    const std::string xml = BuildTranResponseXml(request);
    EXPECT_EQ(ElementOf(xml, "AuthCode"), c.authCode);
    EXPECT_EQ(ElementOf(xml, "RefNo"), c.refNo);
    EXPECT_EQ(ElementOf(xml, "CaptureStatus"), c.captureStatus);
    EXPECT_EQ(ElementOf(xml, "VoucherNo"), c.voucherNo);
  }
}

TEST(ResponseDocumentTest, CardDataIsMasked) {
  const std::pair<const char*, const char*> accounts[] = {
      {"4111111111111111", "XXXXXXXXXXXX1111"}, {"1234", "1234"}, {"123", "123"},
      {"12345", "X2345"}, {"", "(absent)"}};
  for (const auto& [account, shown] : accounts) {
    SCOPED_TRACE(account);
    CRequest request = CreditSale();
    request.AcctNo = account;
    request.ExpDate = "122";
    const std::string xml = BuildTranResponseXml(request);
    EXPECT_EQ(ElementOf(xml, "AcctNo"), shown);
    EXPECT_EQ(ElementOf(xml, "ExpDate"), "XXX");
    EXPECT_EQ(xml.find("4111111111111111"), std::string::npos);
  }
  CRequest request = CreditSale();
  request.ExpDate.clear();
  EXPECT_EQ(ElementOf(BuildTranResponseXml(request), "ExpDate"), "(absent)");
}

TEST(ResponseDocumentTest, AmountBlockByResponseKindAndTranCode) {
  // EBT: no gratuity.
  CRequest ebt = CreditSale();
  ebt.TranCode = TranCode::kFoodstampSale;
  ebt.ResponseKind = ResponseKind::kEbt;
  ebt.Amounts.AccountType = "98";
  ebt.Amounts.Gratuity = "300";
  std::string xml = BuildTranResponseXml(ebt);
  EXPECT_EQ(ElementOf(xml, "Gratuity"), "(absent)");
  EXPECT_EQ(ElementOf(xml, "Selection"), "(absent)");

  // Credit balance inquiry: the reply's balance as it came, then the normalised
  // additional balance.
  CRequest balance = CreditSale();
  balance.TranCode = TranCode::kBalance;
  balance.Reply.Balance = "000012345";
  balance.Reply.AdditionalBalance = "5025";
  xml = BuildTranResponseXml(balance);
  EXPECT_NE(xml.find("\t\t\t<Balance>000012345</Balance>\r\n\t\t\t<Balance>50.25</Balance>\r\n"
                     "\t\t</Amount>\r\n"),
            std::string::npos)
      << Visible(xml);

  // Savings selection, and an empty amount block still written.
  CRequest savings;
  savings.Amounts.AccountType = "10";
  savings.ResponseKind = ResponseKind::kVoidOrReversal;
  xml = BuildTranResponseXml(savings);
  EXPECT_EQ(Visible(xml),
            Visible("\t<TranResponse>\r\n"
                    "\t\t<Selection>Savings</Selection>\r\n"
                    "\t\t<TranCode>INVALID</TranCode>\r\n"
                    "\t\t<Amount>\r\n"
                    "\t\t\t<Purchase>0.00</Purchase>\r\n"
                    "\t\t\t<Authorize>0.00</Authorize>\r\n"
                    "\t\t\t<CashBack>0.00</CashBack>\r\n"
                    "\t\t</Amount>\r\n"
                    "\t</TranResponse>\r\n"));
  EXPECT_EQ(AccountSelectionText(savings), "Savings");
  savings.Amounts.AccountType = "00";
  EXPECT_EQ(AccountSelectionText(savings), "");
}

TEST(ResponseDocumentTest, AdminResponseCarriesTheAdminBody) {
  CRequest request;
  request.TStream = "Admin";
  request.EnvelopeHeader = "LANE2";
  request.TranCode = TranCode::kBatchSummary;
  request.ResponseKind = ResponseKind::kBatchSummary;
  request.MerchantID = "123456789012";
  request.Reply.AdminSuccess = true;
  request.Reply.AdminText = "BATCH OK";
  request.Reply.BatchNo = "0042";
  request.Reply.Approved = true;  // a transaction flag never decides an Admin answer
  const std::string expected =
      kHead + CmdResponse("Success", "BATCH OK", "LANE2") +
      "\t<BatchSummary>\r\n"
      "\t\t<MerchantID>123456789012</MerchantID>\r\n"
      "\t\t<BatchNo>0042</BatchNo>\r\n"
      "\t</BatchSummary>\r\n"
      "</RStream>\r\n";
  EXPECT_EQ(Visible(BuildResponseXml(request)), Visible(expected));

  request.Reply.AdminSuccess = false;
  request.Reply.AdminText = "BATCH FAILED";
  EXPECT_EQ(BuildResponseXml(request).find(CmdResponse("Error", "BATCH FAILED", "LANE2")),
            kHead.size());
}

TEST(ResponseDocumentTest, EnvelopeModeDecidesWhatGoesOnTheWire) {
  // Mode 2: the given document in a plain frame.
  CRequest answer;
  EXPECT_EQ(Visible(FinishLaneResponse(answer, "<doc/>", requesttest::ResponseServices())),
            Visible("\x1C" "000\x02<doc/>\x03"));
  EXPECT_EQ(answer.ResponseText, std::string("\x1C" "000\x02<doc/>\x03"));

  // Mode 1: the record keeps its response.
  CRequest abort;
  abort.EnvelopeMode = CRequest::kModeAbort;
  abort.ResponseText = "kept";
  EXPECT_EQ(FinishLaneResponse(abort, "<doc/>", requesttest::ResponseServices()), "kept");
  abort.EnvelopeMode = 9;
  EXPECT_EQ(FinishLaneResponse(abort, "<doc/>", requesttest::ResponseServices()), "kept");

  // Mode 0 whose session key cannot encrypt: the plain 4020 error frame, and
  // the record is left in mode 2.
  CRequest processed = CreditSale();
  processed.SessionKeyHex.clear();
  const std::string expected =
      std::string("\x1C" "000\x02") +
      "<?xml version=\"1.0\"?>\r\n<RStream>\r\n\t<CmdResponse>\r\n"
      "\t\t<ResponseOrigin>Server</ResponseOrigin>\r\n"
      "\t\t<VyrXReturnCode>004020</VyrXReturnCode>\r\n"
      "\t\t<CmdStatus>Error</CmdStatus>\r\n"
      "\t\t<TextResponse>Internal Server Error! Could Not Encrypt Response CALL "
      "PROVIDER.</TextResponse>\r\n"
      "\t\t<UserTraceData>LANE1</UserTraceData>\r\n"
      "\t</CmdResponse>\r\n</RStream>\r\n\x03";
  EXPECT_EQ(Visible(FinishLaneResponse(processed, "<ignored/>", requesttest::ResponseServices())), Visible(expected));
  EXPECT_EQ(processed.EnvelopeMode, CRequest::kModeAnswer);
  EXPECT_EQ(processed.ResponseText, expected);

  // An error answer of a processed record sends the processor document instead
  // (callers set mode 2 first when they want the error on the wire).
  CRequest processedError = CreditSale();
  processedError.ResultCode = ResultCode::kTimeout;
  processedError.BuildErrorResponse(nullptr);
  EXPECT_EQ(processedError.ResponseText, expected);
  EXPECT_EQ(processedError.ResultText, "Timeout on Response");
}

TEST(ResponseEncryptionTest, ProcessedRequestIsAnsweredEncryptedUnderTheLanesKeyAndLogged) {
  ASSERT_TRUE(requesttest::StartCryptoServiceOnce());
  requesttest::TestLane lane;
  ASSERT_TRUE(lane.Loaded());
  testsupport::TempDir dir(true);
  testsupport::CLogCapture log;

  CRequest request = CreditSale();
  request.SessionKeyHex = lane.KeyBlobHex();
  request.ClientName = "LANE-A";
  const std::string document = BuildResponseXml(CreditSale());

  const std::string frame = FinishLaneResponse(request, "<ignored/>", requesttest::ResponseServices(&log));
  ASSERT_GT(frame.size(), 6u);
  EXPECT_EQ(Visible(frame.substr(0, 5)), Visible("\x1C" "200\x02"));
  EXPECT_EQ(frame.back(), '\x03');
  std::string plain;
  ASSERT_TRUE(lane.DecryptHex(frame.substr(5, frame.size() - 6), plain));
  EXPECT_EQ(Visible(plain), Visible(document));
  EXPECT_EQ(request.ResponseText, frame);
  EXPECT_EQ(request.EnvelopeMode, CRequest::kModeProcess);

  EXPECT_EQ(log.Count("Response Built [" + testsupport::OnOneLine(document) + "] for LANE-A"), 1u)
      << Visible(log.Text());
  EXPECT_FALSE(log.Contains("4111111111111111"));
}

// What the document echoes of the lane (its memo, operator and trace) and of
// the gateway (its texts) reaches the log under the same mask as the lane's
// request, and can never make a log line of its own.
TEST(ResponseEncryptionTest, TheLoggedDocumentIsMaskedAndOneLineWhateverThePeersSent) {
  ASSERT_TRUE(requesttest::StartCryptoServiceOnce());
  requesttest::TestLane lane;
  ASSERT_TRUE(lane.Loaded());
  testsupport::CLogCapture log;
  CRequest request = CreditSale();
  request.SessionKeyHex = lane.KeyBlobHex();
  request.ClientName = "LANE-A";
  request.EnvelopeHeader = "CVVData=987 ExpDate=0931\r\n[10:00:00]Interfaces Stopped.\x1B[2J\x07";
  request.Memo = "cvv data: =321 Exp.Date=1130";
  request.OperatorID = "PIN Block=C0FFEE01";
  request.Reply.TextResponse = "APPROVED\r\n[10:00:01]Server Shutdown . . .";

  FinishLaneResponse(request, "", requesttest::ResponseServices(&log));
  const std::vector<std::string> lines = log.LinesWith("Response Built [");
  ASSERT_EQ(lines.size(), 1u) << Visible(log.Text());
  const std::string& line = lines[0];
  for (const char* shown : {"<UserTraceData>CVVData=XXX ExpDate=XXXX\\r\\n[10:00:00]Interfaces Stopped.\\x1B[2J\\x07"
                            "</UserTraceData>",
                            "<Memo>cvv data: =XXX Exp.Date=XXXX</Memo>", "<OperatorID>PIN Block=XXXXXXXX</OperatorID>",
                            "<TextResponse>APPROVED\\r\\n[10:00:01]Server Shutdown . . .</TextResponse>"}) {
    EXPECT_NE(line.find(shown), std::string::npos) << shown << "\n" << Visible(line);
  }
  EXPECT_EQ(line.find_first_of("\r\n\x1B\x07"), std::string::npos) << Visible(line);
}

}  // namespace
