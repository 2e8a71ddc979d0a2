
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/ControlText.h"
#include "support/RequestTestPeer.h"
#include "support/VisibleBytes.h"
#include "transaction/Request.h"

namespace {

using testsupport::kETX;
using testsupport::kFS;
using testsupport::Visible;

// A reply whose field n is fields[n] (1-based); unset fields are empty; closed by ETX.
std::string Reply(const std::map<unsigned, std::string>& fields) {
  unsigned last = fields.empty() ? 0 : fields.rbegin()->first;
  std::string out;
  for (unsigned n = 1; n <= last; ++n) {
    auto it = fields.find(n);
    if (it != fields.end()) out += it->second;
    out += (n == last) ? kETX : kFS;
  }
  return out;
}

// 15 March 2024, 14:30:22, then the response code.
std::string DateTimeCode(const std::string& code) { return "240315143022" + code; }

std::string CreditReply(const std::string& code, const std::string& text = "APPROVED", const std::string& amount = "") {
  return Reply({{1, "H"}, {2, text}, {4, "REF1"}, {6, DateTimeCode(code)}, {8, "AUTH01"}, {9, amount}, {11, "aYabc"}});
}

std::string DebitReply(const std::string& code, const std::string& text = "APPROVED", const std::string& amount = "") {
  return Reply({{2, text}, {4, "REF2"}, {6, DateTimeCode(code)}, {7, amount}});
}

std::string ReversalReply(const std::string& code, const std::string& text = "REVERSED") {
  return Reply({{2, text}, {3, DateTimeCode(code)}});
}

std::string BatchReply(const std::string& code, const std::string& words = "Batch closed") {
  return Reply({{2, code + "240315143022" + words}, {3, "0042"}});
}

CRequest MakeRecord(ResponseKind kind, TranCode tranCode, const std::string& reply) {
  CRequest r;
  r.ResponseKind = kind;
  r.TranCode = tranCode;
  r.CardType = "VISA";
  r.Amounts.Authorize = "1000";
  r.Reply.ProcessorReply = reply;
  return r;
}

struct OutcomeCase {
  const char* name;
  ResponseKind kind;
  TranCode tranCode;
  bool partialAllowed;
  std::string reply;
  bool approved;
  bool captured;
  bool adminSuccess;
  std::string text;       // TextResponse, or AdminText for batch kinds
  std::string authorize;  // Amounts.Authorize afterwards (was "1000")
};

TEST(ProcessorReplyTest, OutcomeOfEveryResponseKind) {
  const OutcomeCase cases[] = {
      // Credit (kind 0).
      {"sale 000", ResponseKind::kCredit, TranCode::kSale, false, CreditReply("000"), true, true, false, "APPROVED",
       "1000"},
      {"authonly 0NC", ResponseKind::kCredit, TranCode::kAuthOnly, false, CreditReply("0NC"), true, false, false,
       "APPROVED", "1000"},
      {"preauth 0NE", ResponseKind::kCredit, TranCode::kPreAuth, false, CreditReply("0NE"), true, false, false,
       "APPROVED", "1000"},
      {"sale 0NC declined", ResponseKind::kCredit, TranCode::kSale, false, CreditReply("0NC", "CALL"), false, false,
       false, "CALL", "1000"},
      {"adjust 0NC declined", ResponseKind::kCredit, TranCode::kAdjust, false, CreditReply("0NC", "CALL"), false, false,
       false, "CALL", "1000"},
      {"fsa 0NC declined", ResponseKind::kCredit, TranCode::kFsaSale, false, CreditReply("0NC", "CALL"), false, false,
       false, "CALL", "1000"},
      {"authonly 0NC partial allowed", ResponseKind::kCredit, TranCode::kAuthOnly, true, CreditReply("0NC", "CALL"),
       false, false, false, "CALL", "1000"},
      {"sale 010 partial", ResponseKind::kCredit, TranCode::kSale, true, CreditReply("010", "APPROVAL", "500"), true,
       true, false, "PARTIAL AP", "500"},
      {"sale 010 full", ResponseKind::kCredit, TranCode::kSale, true, CreditReply("010", "APPROVAL", "1000"), true,
       true, false, "APPROVAL", "1000"},
      {"sale 010 padded full", ResponseKind::kCredit, TranCode::kSale, true,
       CreditReply("010", "APPROVAL", "000000001000"), true, true, false, "APPROVAL", "1000"},
      {"sale 010 padded partial", ResponseKind::kCredit, TranCode::kSale, true,
       CreditReply("010", "APPROVAL", "000000000750"), true, true, false, "PARTIAL AP", "750"},
      {"sale 010 no amount", ResponseKind::kCredit, TranCode::kSale, true, CreditReply("010", "APPROVAL", ""), true,
       true, false, "PARTIAL AP", "1000"},
      {"sale 010 bad amount", ResponseKind::kCredit, TranCode::kSale, true, CreditReply("010", "APPROVAL", "5.00"),
       true, true, false, "PARTIAL AP", "1000"},
      {"fsa 010 without flag", ResponseKind::kCredit, TranCode::kFsaSale, false, CreditReply("010", "APPROVAL", "400"),
       true, true, false, "PARTIAL AP", "400"},
      {"sale 010 without flag", ResponseKind::kCredit, TranCode::kSale, false, CreditReply("010", "APPROVAL", "400"),
       false, false, false, "APPROVAL", "1000"},
      {"sale 005 declined", ResponseKind::kCredit, TranCode::kSale, false, CreditReply("005", "DECLINE  "), false,
       false, false, "DECLINE", "1000"},
      {"credit empty reply", ResponseKind::kCredit, TranCode::kSale, false, "", false, false, false, "", "1000"},
      // Debit (1) and EBT (3).
      {"debit 000", ResponseKind::kDebit, TranCode::kDebitSale, false, DebitReply("000"), true, true, false, "APPROVED",
       "1000"},
      {"debit 0P1", ResponseKind::kDebit, TranCode::kDebitSale, false, DebitReply("0P1"), true, true, false, "APPROVED",
       "1000"},
      {"debit 010 partial", ResponseKind::kDebit, TranCode::kDebitSale, true, DebitReply("010", "APPROVAL", "600"),
       true, true, false, "PARTIAL AP", "600"},
      {"debit 010 no flag", ResponseKind::kDebit, TranCode::kDebitSale, false, DebitReply("010", "APPROVAL", "600"),
       false, false, false, "APPROVAL", "1000"},
      {"ebt 000", ResponseKind::kEbt, TranCode::kFoodstampSale, false, DebitReply("000"), true, true, false, "APPROVED",
       "1000"},
      {"ebt 051", ResponseKind::kEbt, TranCode::kFoodstampSale, false, DebitReply("051", "NSF"), false, false, false,
       "NSF", "1000"},
      {"debit empty reply", ResponseKind::kDebit, TranCode::kDebitSale, false, "", false, false, false, "", "1000"},
      // Batch (4, 5).
      {"summary 000", ResponseKind::kBatchSummary, TranCode::kBatchSummary, false, BatchReply("000"), false, false,
       true, "Batch closed", "1000"},
      {"close 000", ResponseKind::kBatchClose, TranCode::kBatchClose, false, BatchReply("000"), false, false, true,
       "Batch closed", "1000"},
      {"close out of balance", ResponseKind::kBatchClose, TranCode::kBatchClose, false,
       BatchReply("QE1", "OUT OF BAL "), false, false, false, "OUT OF BAL", "1000"},
      // Void or reversal (6).
      {"reversal 000", ResponseKind::kVoidOrReversal, TranCode::kTimeoutReversal, false, ReversalReply("000"), true,
       true, false, "REVERSED", "1000"},
      {"reversal 006", ResponseKind::kVoidOrReversal, TranCode::kTimeoutReversal, false, ReversalReply("006"), true,
       true, false, "REVERSED", "1000"},
      {"reversal 012", ResponseKind::kVoidOrReversal, TranCode::kTimeoutReversal, false,
       ReversalReply("012", "NO MATCH"), false, false, false, "NO MATCH", "1000"},
      {"reversal empty reply", ResponseKind::kVoidOrReversal, TranCode::kVoidSale, false, "", false, false, false, "",
       "1000"},
      // No processor exchange (7): the reply is not looked at.
      {"no exchange", ResponseKind::kNoExchange, TranCode::kEmvParamDownload, false, "garbage" + kFS, false, false, true,
       "SUCCESS", "1000"},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + Visible(c.reply));
    CRequest r = MakeRecord(c.kind, c.tranCode, c.reply);
    r.Amounts.PartialAuthAllowed = c.partialAllowed;
    r.Reply.Approved = r.Reply.Captured = r.Reply.AdminSuccess = true;  // cleared first
    ASSERT_TRUE(ReadProcessorReply(r, nullptr));
    EXPECT_EQ(r.Reply.Approved, c.approved);
    EXPECT_EQ(r.Reply.Captured, c.captured);
    EXPECT_EQ(r.Reply.AdminSuccess, c.adminSuccess);
    const bool batch = c.kind == ResponseKind::kBatchSummary || c.kind == ResponseKind::kBatchClose ||
                       c.kind == ResponseKind::kNoExchange;
    EXPECT_EQ(batch ? r.Reply.AdminText : r.Reply.TextResponse, c.text);
    EXPECT_EQ(r.Amounts.Authorize, c.authorize);
    EXPECT_FALSE(r.Amounts.Authorize.empty());
  }
}

TEST(ProcessorReplyTest, UnknownKindsWriteNothingButTheClearedFlags) {
  for (int number : {2, 8, -1, 100}) {
    SCOPED_TRACE(number);
    const auto kind = static_cast<ResponseKind>(number);
    CRequest r = MakeRecord(kind, TranCode::kSale, CreditReply("000"));
    r.Reply.Approved = r.Reply.AdminSuccess = true;
    CRequest before = r;
    EXPECT_FALSE(ReadProcessorReply(r, nullptr));
    before.Reply.Approved = before.Reply.AdminSuccess = false;
    EXPECT_TRUE(r == before);
  }
}

TEST(ProcessorReplyTest, CreditReplyFieldsAndAcqRefDataExtension) {
  CRequest r = MakeRecord(ResponseKind::kCredit, TranCode::kSale,
                          Reply({{1, "H"},
                                 {2, "APPROVED"},
                                 {4, "REF123"},
                                 {6, DateTimeCode("000")},
                                 {7, "Y"},
                                 {8, "AB1234"},
                                 {9, "1000"},
                                 {11, "aYref data"},
                                 {13, "M"},
                                 {15, "EMVOK"}}));
  r.Amounts.SentPosDataCode = "512100202000";
  r.Amounts.SentCardFlags = "003000";
  ASSERT_TRUE(ReadProcessorReply(r, nullptr));
  EXPECT_EQ(r.Reply.TextResponse, "APPROVED");
  EXPECT_EQ(r.Reply.RefNo, "REF123");
  EXPECT_EQ(r.Reply.TranDate, "03152024");
  EXPECT_EQ(r.Reply.TranTime, "143022");
  EXPECT_EQ(r.Reply.AVSResult, "Y");
  EXPECT_EQ(r.Reply.AuthCode, "AB1234");
  EXPECT_EQ(r.Reply.CVVResult, "M");
  EXPECT_EQ(r.Reply.EMVResult, "EMVOK");
  EXPECT_EQ(r.Reply.AcqRefData, "aYref data|512100202000|Y|M|003000");
}

TEST(ProcessorReplyTest, ShortCreditReplyEmptiesWhatItMustAndKeepsTheRest) {
  CRequest r = MakeRecord(ResponseKind::kCredit, TranCode::kSale, Reply({{2, "DECLINED"}, {3, "x"}}));
  r.Reply.RefNo = "old";
  r.Reply.AVSResult = "old";
  r.Reply.CVVResult = "old";
  r.Reply.EMVResult = "old";
  r.Reply.AuthCode = "keep";
  r.Reply.TranDate = "old";
  ASSERT_TRUE(ReadProcessorReply(r, nullptr));
  EXPECT_FALSE(r.Reply.Approved);
  EXPECT_EQ(r.Reply.RefNo, "");
  EXPECT_EQ(r.Reply.AVSResult, "");
  EXPECT_EQ(r.Reply.CVVResult, "");
  EXPECT_EQ(r.Reply.EMVResult, "");
  EXPECT_EQ(r.Reply.AuthCode, "keep");
  EXPECT_EQ(r.Reply.AcqRefData, "||||");
  // No date-time-code field: no date, not a bare century.
  EXPECT_EQ(r.Reply.TranDate, "");
  EXPECT_EQ(r.Reply.TranTime, "");
}

// A field the reply does not reach leaves the record's value as it was; a field
// that is present, even empty, replaces it.
TEST(ProcessorReplyTest, AnAbsentFieldLeavesTheReplyFieldAsItWas) {
  const struct {
    const char* name;
    ResponseKind kind;
    TranCode tranCode;
    std::string reply;
    std::string text;  // TextResponse afterwards (was "kept")
  } texts[] = {
      {"credit, no field 2", ResponseKind::kCredit, TranCode::kSale, "H" + kETX, "kept"},
      {"credit, empty field 2", ResponseKind::kCredit, TranCode::kSale, "H" + kFS + kETX, "H__"},
      {"debit, no field 2", ResponseKind::kDebit, TranCode::kDebitSale, "H" + kETX, "kept"},
      {"debit, empty field 2", ResponseKind::kDebit, TranCode::kDebitSale, "H" + kFS + kETX, "H__"},
      {"EBT, no field 2", ResponseKind::kEbt, TranCode::kCashSale, "", "kept"},
      {"reversal, no field 2", ResponseKind::kVoidOrReversal, TranCode::kTimeoutReversal, "H" + kETX, "kept"},
      {"reversal, empty field 2", ResponseKind::kVoidOrReversal, TranCode::kTimeoutReversal, "H" + kFS + kETX, "H__"},
  };
  for (const auto& c : texts) {
    SCOPED_TRACE(c.name);
    CRequest r = MakeRecord(c.kind, c.tranCode, c.reply);
    r.Reply.TextResponse = "kept";
    ASSERT_TRUE(ReadProcessorReply(r, nullptr));
    EXPECT_FALSE(r.Reply.Approved);
    EXPECT_EQ(r.Reply.TextResponse, c.text);
  }

  const struct {
    const char* name;
    std::string reply;
    std::string batchNo;
    std::string controlNo;
  } batches[] = {
      {"no fields 3 and 14", Reply({{2, "000240315143022OK"}}), "kept", "kept"},
      {"empty fields 3 and 14", Reply({{2, "000240315143022OK"}, {3, ""}, {14, ""}}), "", ""},
  };
  for (const auto& c : batches) {
    SCOPED_TRACE(c.name);
    CRequest r = MakeRecord(ResponseKind::kBatchClose, TranCode::kBatchClose, c.reply);
    r.Reply.BatchNo = "kept";
    r.Reply.ControlNo = "kept";
    ASSERT_TRUE(ReadProcessorReply(r, nullptr));
    EXPECT_TRUE(r.Reply.AdminSuccess);
    EXPECT_EQ(r.Reply.BatchNo, c.batchNo);
    EXPECT_EQ(r.Reply.ControlNo, c.controlNo);
  }
}

TEST(ProcessorReplyTest, DateTimeCodeOfEveryLength) {
  // Each piece takes the characters the field has at its places; the response
  // code is the last three characters, whatever the length.
  struct Case {
    std::string field;
    std::string date;
    std::string time;
    bool approved;
  } cases[] = {
      {"240315143022000", "03152024", "143022", true},
      {"24031514302299000", "03152024", "143022", true},
      {"2403151430000", "03152024", "143000", true},
      {"2403", "032024", "", false},
      {"000", "02000", "", true},
      {"00", "2000", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    CRequest r = MakeRecord(ResponseKind::kCredit, TranCode::kSale, Reply({{2, "T"}, {6, c.field}}));
    ASSERT_TRUE(ReadProcessorReply(r, nullptr));
    EXPECT_EQ(r.Reply.TranDate, c.date);
    EXPECT_EQ(r.Reply.TranTime, c.time);
    EXPECT_EQ(r.Reply.Approved, c.approved);
  }
}

TEST(ProcessorReplyTest, ReversalReplyKeepsTheDateAsItStands) {
  CRequest r = MakeRecord(ResponseKind::kVoidOrReversal, TranCode::kTimeoutReversal, ReversalReply("000"));
  ASSERT_TRUE(ReadProcessorReply(r, nullptr));
  EXPECT_EQ(r.Reply.TranDate, "240315");
  EXPECT_EQ(r.Reply.TranTime, "143022");
  EXPECT_EQ(r.Reply.AcqRefData, "");
}

TEST(ProcessorReplyTest, DebitAndEbtBalances) {
  std::map<unsigned, std::string> fields = {{2, "APPROVED"}, {6, DateTimeCode("000")}, {20, "00001234"},
                                            {21, "000000056789"}};
  CRequest foodstamp = MakeRecord(ResponseKind::kEbt, TranCode::kFoodstampSale, Reply(fields));
  foodstamp.CardType = "Foodstamp";
  ASSERT_TRUE(ReadProcessorReply(foodstamp, nullptr));
  EXPECT_EQ(foodstamp.Reply.Balance, "12.34");

  CRequest cash = MakeRecord(ResponseKind::kEbt, TranCode::kCashSale, Reply(fields));
  cash.CardType = "Cash";
  ASSERT_TRUE(ReadProcessorReply(cash, nullptr));
  EXPECT_EQ(cash.Reply.Balance, "567.89");

  fields[21] = "000000000000";
  CRequest zero = MakeRecord(ResponseKind::kDebit, TranCode::kDebitSale, Reply(fields));
  zero.CardType = "DEBIT";
  ASSERT_TRUE(ReadProcessorReply(zero, nullptr));
  EXPECT_EQ(zero.Reply.Balance, "0.00");

  fields.erase(21);
  CRequest none = MakeRecord(ResponseKind::kDebit, TranCode::kDebitSale, Reply(fields));
  none.CardType = "DEBIT";
  none.Reply.Balance = "kept";
  ASSERT_TRUE(ReadProcessorReply(none, nullptr));
  EXPECT_EQ(none.Reply.Balance, "kept");
  EXPECT_EQ(none.Reply.AcqRefData, "");
  EXPECT_EQ(none.Reply.AuthCode, "");
}

TEST(ProcessorReplyTest, BatchReplyFields) {
  CRequest r = MakeRecord(ResponseKind::kBatchClose, TranCode::kBatchClose,
                          Reply({{2, "000240315143022Batch closed  "},
                                 {3, "0042"},
                                 {4, ""},
                                 {5, "12345"},
                                 {6, "12abc"},
                                 {7, "5000"},
                                 {8, ""},
                                 {9, ""},
                                 {10, "x"},
                                 {11, "250"},
                                 {12, "3"},
                                 {14, "CTRL9 \r\n"}}));
  ASSERT_TRUE(ReadProcessorReply(r, nullptr));
  const HostReply& h = r.Reply;
  EXPECT_TRUE(h.AdminSuccess);
  EXPECT_FALSE(h.Approved);
  EXPECT_EQ(h.AdminTranDate, "240315");
  EXPECT_EQ(h.AdminTranTime, "143022");
  EXPECT_EQ(h.AdminText, "Batch closed");
  EXPECT_EQ(h.BatchNo, "0042");
  EXPECT_EQ(h.BatchItemCount, "0");
  EXPECT_EQ(h.NetBatchTotal, "123.45");
  EXPECT_EQ(h.CreditPurchaseCount, "12");
  EXPECT_EQ(h.CreditPurchaseAmount, "50.00");
  EXPECT_EQ(h.CreditReturnCount, "0");
  EXPECT_EQ(h.CreditReturnAmount, "0.00");
  EXPECT_EQ(h.DebitPurchaseCount, "0");
  EXPECT_EQ(h.DebitPurchaseAmount, "2.50");
  EXPECT_EQ(h.DebitReturnCount, "3");
  EXPECT_EQ(h.DebitReturnAmount, "0.00");  // absent field 13
  EXPECT_EQ(h.ControlNo, "CTRL9");
}

TEST(ProcessorReplyTest, ShortBatchStatusGivesNoMisplacedDateOrText) {
  CRequest r = MakeRecord(ResponseKind::kBatchSummary, TranCode::kBatchSummary, Reply({{2, "E01"}}));
  ASSERT_TRUE(ReadProcessorReply(r, nullptr));
  EXPECT_FALSE(r.Reply.AdminSuccess);
  EXPECT_EQ(r.Reply.AdminTranDate, "");
  EXPECT_EQ(r.Reply.AdminTranTime, "");
  // The declined batch had no text of its own: the whole reply, control bytes shown as '_'.
  EXPECT_EQ(r.Reply.AdminText, "_E01_");
  EXPECT_EQ(r.Reply.NetBatchTotal, "");
  EXPECT_EQ(r.Reply.BatchItemCount, "0");
}

TEST(ProcessorReplyTest, DeclineWithoutTextShowsTheWholeReplyMasked) {
  std::string reply = "H" + kFS + kFS + "x\x80\xFF" + kFS + kFS + kFS + DateTimeCode("051") + kETX;
  CRequest r = MakeRecord(ResponseKind::kCredit, TranCode::kSale, reply);
  ASSERT_TRUE(ReadProcessorReply(r, nullptr));
  EXPECT_FALSE(r.Reply.Approved);
  EXPECT_EQ(r.Reply.TextResponse, "H__x_____240315143022051_");
}

TEST(ProcessorReplyTest, BalanceInquirySection) {
  // Piece layout: account type (2), amount type (2), currency (3), sign (1), amount (12).
  const std::string available = "0002840C000000012345";
  const std::string ledger = "0001840C000000099999";
  const std::string amexAvailable = "0005840C000000000777";
  const std::string filler(40, '9');
  struct Case {
    const char* name;
    std::string cardType;
    std::string acqRef;  // field 11; a lower-case letter ends the section
    std::string balance;
  } cases[] = {
      {"one piece", "VISA", "aYk" + available + "z", "12345"},
      {"two pieces, ledger last", "VISA", "k" + available + ledger + "z", "12345"},
      {"two pieces, available last", "VISA", "k" + ledger + "0002840C000000000042z", "42"},
      {"60 characters read from the last 20", "VISA", "k" + available + ledger + ledger + "z", ""},
      {"60 characters, last counts", "VISA", "k" + filler + available + "z", "12345"},
      {"41 characters leave one", "VISA", "k" + filler + "5z", ""},
      {"amex type 05", "AMEX", "k" + amexAvailable + "z", "777"},
      {"type 05 not amex", "VISA", "k" + amexAvailable + "z", ""},
      {"debit sign", "VISA", "k0002840D000000012345z", ""},
      {"no k", "VISA", "aY" + available, ""},
      {"empty section", "VISA", "aYkz", ""},
      // Without a closing letter the section runs on into the extension
      // ("|" and the sent codes), which here makes a second piece.
      {"section runs into the extension", "VISA", "k" + available, "12345"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRequest r = MakeRecord(ResponseKind::kCredit, TranCode::kBalance,
                            Reply({{2, "APPROVED"}, {6, DateTimeCode("000")}, {11, c.acqRef}}));
    r.CardType = c.cardType;
    ASSERT_TRUE(ReadProcessorReply(r, nullptr));
    EXPECT_TRUE(r.Reply.Approved);
    EXPECT_FALSE(r.Reply.Captured);
    EXPECT_EQ(r.Reply.AdditionalBalance, c.balance);
  }
}

TEST(ProcessorReplyTest, BalanceSectionRunsOnlyForAnApprovedBalanceInquiry) {
  const std::string acqRef = "k0002840C000000012345";
  CRequest sale = MakeRecord(ResponseKind::kCredit, TranCode::kSale, Reply({{6, DateTimeCode("000")}, {11, acqRef}}));
  ASSERT_TRUE(ReadProcessorReply(sale, nullptr));
  EXPECT_EQ(sale.Reply.AdditionalBalance, "");
  CRequest declined =
      MakeRecord(ResponseKind::kCredit, TranCode::kBalance, Reply({{6, DateTimeCode("005")}, {11, acqRef}}));
  ASSERT_TRUE(ReadProcessorReply(declined, nullptr));
  EXPECT_EQ(declined.Reply.AdditionalBalance, "");
}

std::vector<std::string> AllFields(const CProcessorReplyFields& f) {
  std::vector<std::string> out;
  for (unsigned n = 1; f.Has(n); ++n) out.push_back(f.At(n));
  return out;
}

TEST(ProcessorReplyFieldsTest, SplitsOnFsAndEtxKeepingEmptyFieldsAndDroppingEmptyTail) {
  struct Case {
    std::string reply;
    std::vector<std::string> fields;
  } cases[] = {
      {"a" + kFS + kFS + "b" + kETX, {"a", "", "b"}},
      {"a" + kFS + "b", {"a", "b"}},
      {"a" + kFS, {"a"}},
      {"", {}},
      {kFS, {""}},
      {kFS + kFS + kETX, {"", "", ""}},
      {"a" + kETX + "b" + kFS + "c", {"a", "b", "c"}},
      {"only", {"only"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Visible(c.reply));
    CProcessorReplyFields fields(c.reply);
    EXPECT_EQ(AllFields(fields), c.fields);
    EXPECT_EQ(fields.Count(), c.fields.size());
    EXPECT_FALSE(fields.Has(0));
    EXPECT_FALSE(fields.Has(static_cast<unsigned>(c.fields.size()) + 1));
    EXPECT_EQ(fields.At(static_cast<unsigned>(c.fields.size()) + 1), "");
  }
}

TEST(ProcessorReplyFieldsTest, ReplaceControlCharsCoversLowAndHighBytes) {
  std::string in = std::string("A") + '\x00' + "B" + kFS + "C" + '\x7F' + '\x80' + '\xFF' + " ~";
  EXPECT_EQ(Visible(ReplaceControlChars(in, '_')), Visible("A_B_C\x7F__ ~"));
  EXPECT_EQ(ReplaceControlChars("", '_'), "");
}

TEST(ProcessorReplyFieldsTest, SameCentsAmountComparesByValue) {
  EXPECT_TRUE(SameCentsAmount("1000", "1000"));
  EXPECT_TRUE(SameCentsAmount("1000", "000000001000"));
  EXPECT_TRUE(SameCentsAmount("0", "000"));
  EXPECT_FALSE(SameCentsAmount("1000", "500"));
  EXPECT_FALSE(SameCentsAmount("1000", "100"));
  EXPECT_TRUE(SameCentsAmount("123456789012345678901234567890", "0123456789012345678901234567890"));
  EXPECT_FALSE(SameCentsAmount("1000", ""));
  EXPECT_FALSE(SameCentsAmount("10.00", "1000"));
  EXPECT_TRUE(SameCentsAmount("", ""));
}

}  // namespace
