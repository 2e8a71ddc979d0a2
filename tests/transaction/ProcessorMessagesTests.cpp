// Processor messages built through the dispatcher: the exact text for every
// tran code, the layout of segment 3, reversals and the void by reference.
//
// Expected texts are written with '|' in place of FS; failures show FS as <1C>.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "support/ControlText.h"
#include "support/RequestTestPeer.h"
#include "support/TempDir.h"
#include "transaction/Request.h"

namespace {

using testsupport::kFS;
using requesttest::Visible;
using requesttest::WithFS;

const char* const kSwipedVisa = "4111111111111111=2512101";
const char* const kPin = "1234567890ABCDEF";
const char* const kKey = "FFFF9876543210E0";

// The fields of a processor request text; a text ending in FS has no field
// after it.
std::vector<std::string> SplitFields(const std::string& text) { return ::SplitFields(text, kFS); }

// A credit record as the request parser leaves it (invoice upper-case, zips
// padded to 9): sequence 42, merchant M1.
CRequest CreditRecord(TranCode tranCode) {
  CRequest r;
  r.TranCode = tranCode;
  r.SequenceId = 42;
  r.MerchantID = "M1";
  r.State = RequestState::kQueued;
  r.EnvelopeMode = CRequest::kModeProcess;
  r.InvoiceNo = "INV42";
  r.RefNo = "77";
  return r;
}

void SwipeVisa(CRequest& r) {
  r.CardType = "VISA";
  r.AcctNo = "4111111111111111";
  r.ExpDate = "1225";
  r.Track2 = kSwipedVisa;
  r.Amounts.Swiped = true;
}

void KeyCard(CRequest& r, const std::string& brand, const std::string& acctNo) {
  r.CardType = brand;
  r.AcctNo = acctNo;
  r.ExpDate = "1225";
  r.Track2 = acctNo + kFS + "2512";
  r.Amounts.Swiped = false;
}

// A debit or EBT record: swiped, with PIN data.
CRequest PinRecord(TranCode tranCode, const std::string& cardType, const std::string& accountType) {
  CRequest r = CreditRecord(tranCode);
  r.CardType = cardType;
  r.Amounts.AccountType = accountType;
  r.AcctNo = "6008750000000000";
  r.ExpDate = "1225";
  r.Track2 = "6008750000000000=2512";
  r.Amounts.Swiped = true;
  r.PINBlock = kPin;
  r.DervdKey = kKey;
  return r;
}

class ProcessorMessageTest : public ::testing::Test {
 protected:
  void SetUp() override { requesttest::StoreParameters({{1, "123456"}}); }

  testsupport::TempDir dir_{true};
};

struct GoldenCase {
  const char* label;
  std::function<CRequest()> record;
  const char* expected;  // '|' for FS
  ResponseKind responseKind;
  // What the record keeps of the message for a later void, capture or
  // reversal; only the authorisation bodies keep anything.
  const char* sentPosDataCode = "";
  const char* sentCardFlags = "";
};

TEST_F(ProcessorMessageTest, GoldenMessagePerTranCode) {
  const GoldenCase cases[] = {
      {"1 Sale keyed VISA, zip, CVV, partial auth, gratuity",
       [] {
         CRequest r = CreditRecord(TranCode::kSale);
         KeyCard(r, "VISA", "4111111111111111");
         r.Zip = "12345    ";
         r.Address = "1 Main St";
         r.Amounts.ZipPresent = true;
         r.CVVData = "123";
         r.Amounts.CvvPresent = true;
         r.Amounts.PartialAuthAllowed = true;
         r.Amounts.Gratuity = "100";
         r.Amounts.Authorize = "1334";
         return r;
       },
       "*02000042000042|123456M1|D1C173000|212100701000|4111111111111111|2512|1334|100|aY|12345    1 Main St|aR||||"
       "11 123|",
       ResponseKind::kCredit, "212100701000", "173000"},
      {"1 Sale swiped VISA",
       [] {
         CRequest r = CreditRecord(TranCode::kSale);
         SwipeVisa(r);
         r.Amounts.Authorize = "1234";
         return r;
       },
       "*02000042000042|123456M1|D1C003000|212100202000|4111111111111111=2512101|1234||aY||aR|||||",
       ResponseKind::kCredit, "212100202000", "003000"},
      {"2 Return with original date and time",
       [] {
         CRequest r = CreditRecord(TranCode::kReturn);
         SwipeVisa(r);
         r.Amounts.Authorize = "500";
         r.Amounts.OriginalDate = "0315241";
         r.Amounts.OriginalTime = "1430229";
         return r;
       },
       "*02000042000042|123456M1|D1C203000|212100200000|4111111111111111=2512101|500|||||031524143022||aR",
       ResponseKind::kCredit},
      {"3 VoidSale without AcqRefData",
       [] {
         CRequest r = CreditRecord(TranCode::kVoidSale);
         SwipeVisa(r);
         r.Amounts.Authorize = "1234";
         r.AuthCode = "ABC123";
         return r;
       },
       "*02000042000042|123456M1|D1CA43000|212100702000|4111111111111111|2512|1234|||77|||||", ResponseKind::kCredit},
      {"3 VoidSale by reference",
       [] {
         CRequest r = CreditRecord(TranCode::kVoidSale);
         SwipeVisa(r);
         r.Amounts.Authorize = "1234";
         r.AuthCode = "ABC123";
         r.AcqRefData = CAcqRefData::Parse("REF9|212100202000|Y|M|003000");
         return r;
       },
       "*02000042000042|123456M1|D1C003030|212100202000|4111111111111111|2512|1234||ABC123|REF9||aR|4000|||",
       ResponseKind::kVoidOrReversal},
      {"3 VoidSale whose AcqRefData lacks the card flags",
       [] {
         CRequest r = CreditRecord(TranCode::kVoidSale);
         SwipeVisa(r);
         r.Amounts.Authorize = "1234";
         r.Amounts.PartialAuthAllowed = true;
         r.AcqRefData = CAcqRefData::Parse("REF9|212100202000|Y|M|00");
         return r;
       },
       "*02000042000042|123456M1|D1CA43000|212100201000|4111111111111111|2512|1234|||77|||||", ResponseKind::kCredit},
      {"4 VoidReturn ignores AcqRefData",
       [] {
         CRequest r = CreditRecord(TranCode::kVoidReturn);
         KeyCard(r, "M/C", "5500000000000004");
         r.Amounts.Authorize = "900";
         r.AcqRefData = CAcqRefData::Parse("REF9|212100202000|Y|M|203000");
         return r;
       },
       "*02000042000042|123456M1|D1CA43000|212100602000|5500000000000004|2512|900|||77|||||", ResponseKind::kCredit},
      {"5 VoiceAuth keyed AMEX",
       [] {
         CRequest r = CreditRecord(TranCode::kVoiceAuth);
         KeyCard(r, "AMEX", "371449635398431");
         r.Amounts.Authorize = "2500";
         r.AuthCode = "V12345";
         return r;
       },
       "*02000042000042|123456M1|D1C183000|212100600000|371449635398431|2512|2500|||V12345|||||aRdINV42",
       ResponseKind::kCredit},
      {"6 PreAuth swiped Discover",
       [] {
         CRequest r = CreditRecord(TranCode::kPreAuth);
         r.CardType = "DCVR";
         r.AcctNo = "6011000000000004";
         r.ExpDate = "1225";
         r.Track2 = "6011000000000004=2512101";
         r.Amounts.Swiped = true;
         r.CVVData = "123";
         r.Amounts.CvvPresent = true;
         r.Amounts.Authorize = "5000";
         return r;
       },
       "*02000042000042|123456M1|D1C143000|212100202000|6011000000000004=2512101|5000||||aR|||||",
       ResponseKind::kCredit, "212100202000", "143000"},
      {"7 AuthOnly with level-2 tax and customer code",
       [] {
         CRequest r = CreditRecord(TranCode::kAuthOnly);
         SwipeVisa(r);
         r.Amounts.Tax = "125";
         r.CustomerCode = "CUST1";
         r.Amounts.Level2Present = true;
         r.Amounts.Authorize = "5125";
         return r;
       },
       "*02000042000042|123456M1|D1C144000|212100202000|4111111111111111=2512101|5125|125|aY||aRmCUST1|||||",
       ResponseKind::kCredit, "212100202000", "144000"},
      {"8 PreAuthCapture from AcqRefData",
       [] {
         CRequest r = CreditRecord(TranCode::kPreAuthCapture);
         KeyCard(r, "VISA", "4111111111111111");
         r.AcqRefData = CAcqRefData::Parse("REF7|212100201000|Y|M|143000");
         r.Amounts.Authorize = "5000";
         r.Amounts.RequestedAuthorize = "4500";
         r.AuthCode = "A1B2C3";
         r.Amounts.OriginalDate = "031524";
         r.Amounts.OriginalTime = "143022";
         return r;
       },
       "*02000042000042|123456M1|D1C153000|212100201000|4111111111111111|2512|5000|||031524143022|REF7|aR||||A1B2C3|Y|"
       "M||||",
       ResponseKind::kCredit},
      {"9 Adjust with the sent POS data code",
       [] {
         CRequest r = CreditRecord(TranCode::kAdjust);
         KeyCard(r, "M/C", "5500000000000004");
         r.AcqRefData = CAcqRefData::Parse("REF8|212100602000|||023000");
         r.Amounts.Authorize = "6000";
         r.Amounts.Gratuity = "1000";
         r.RefNo = "55";
         return r;
       },
       "*02000042000042|123456M1|D1C023000|212100602000|5500000000000004|2512|6000|1000|||55||REF8|aR||||",
       ResponseKind::kCredit},
      {"9 Adjust of a swiped card whose AcqRefData lacks the sent code: built as keyed",
       [] {
         CRequest r = CreditRecord(TranCode::kAdjust);
         SwipeVisa(r);
         r.AcqRefData = CAcqRefData::Parse("REF8");
         r.Amounts.Authorize = "6000";
         r.Amounts.PartialAuthAllowed = true;
         return r;
       },
       "*02000042000042|123456M1|D1C023000|212100702000|4111111111111111|2512|6000||||77||REF8|aR||||",
       ResponseKind::kCredit},
      {"10 Balance keeps qualifier 0",
       [] {
         CRequest r = CreditRecord(TranCode::kBalance);
         SwipeVisa(r);
         r.Amounts.DuplicateOverride = true;
         r.Amounts.Authorize = "0";
         r.Amounts.Gratuity = "0";
         return r;
       },
       "*02000042000042|123456M1|D1C313000|212100202000|4111111111111111=2512101|000|||||||", ResponseKind::kCredit},
      {"11 ZeroAuth with Duplicate=Override",
       [] {
         CRequest r = CreditRecord(TranCode::kZeroAuth);
         r.CardType = "M/C";
         r.AcctNo = "5500000000000004";
         r.ExpDate = "1225";
         r.Track2 = "5500000000000004=2512101";
         r.Amounts.Swiped = true;
         r.Amounts.DuplicateOverride = true;
         r.Amounts.Authorize = "0";
         r.Amounts.Gratuity = "0";
         return r;
       },
       "*02000042000042|123456M1|D1C383000|212100202000|5500000000000004=2512101|0|0|||aR|||||", ResponseKind::kCredit,
       "212100202000", "383000"},
      {"101 FSASale",
       [] {
         CRequest r = CreditRecord(TranCode::kFsaSale);
         SwipeVisa(r);
         r.Zip = "12345    ";
         r.Amounts.ZipPresent = true;
         r.Amounts.Authorize = "1000";
         r.Amounts.FSAPrescription = "400";
         return r;
       },
       "*02000042000042|123456M1|D1C173000|212100201000|4111111111111111=2512101|1000|"
       "004S840C000000001000004U840C000000000400|aYfM|12345    |aR|||||",
       ResponseKind::kCredit, "212100201000", "173000"},
      {"150 ReverseFSASale",
       [] {
         CRequest r = CreditRecord(TranCode::kReverseFsaSale);
         SwipeVisa(r);
         r.Amounts.Authorize = "1000";
         r.AuthCode = "AUTH01";
         r.AcqRefData = CAcqRefData::Parse("REF5|212100201000|Y|M|173000");
         return r;
       },
       "*02000042000042|123456M1|D1C173030|212100201000|4111111111111111|2512|1000||AUTH01|REF5||aR|4000|||",
       ResponseKind::kVoidOrReversal},
      {"12 debit Sale with cash back and partial auth",
       [] {
         CRequest r = PinRecord(TranCode::kDebitSale, "DEBIT", "20");
         r.Amounts.CashBack = "500";
         r.Amounts.Authorize = "2500";
         r.Amounts.PartialAuthAllowed = true;
         return r;
       },
       "*02000042000042|123456M1|D1C092000|212100201000|6008750000000000=2512|2500|500|||1234567890ABCDEF||aR|"
       "FFFF9876543210E0||",
       ResponseKind::kDebit},
      {"12 debit Sale, cash back 0",
       [] {
         CRequest r = PinRecord(TranCode::kDebitSale, "DEBIT", "00");
         r.Amounts.CashBack = "0";
         r.Amounts.Authorize = "2000";
         return r;
       },
       "*02000042000042|123456M1|D1C000000|212100200000|6008750000000000=2512|2000||||1234567890ABCDEF||aR|"
       "FFFF9876543210E0||",
       ResponseKind::kDebit},
      {"13 debit Return whose record holds cash back: none sent",
       [] {
         CRequest r = PinRecord(TranCode::kDebitReturn, "DEBIT", "20");
         r.Amounts.CashBack = "500";
         r.Amounts.Authorize = "2000";
         return r;
       },
       "*02000042000042|123456M1|D1C202000|212100200000|6008750000000000=2512|2000|||||||||1234567890ABCDEF||aR|"
       "FFFF9876543210E0||",
       ResponseKind::kDebit},
      {"13 debit Return",
       [] {
         CRequest r = PinRecord(TranCode::kDebitReturn, "DEBIT", "10");
         r.Amounts.Authorize = "2000";
         r.Amounts.PartialAuthAllowed = true;
         return r;
       },
       "*02000042000042|123456M1|D1C201000|212100200000|6008750000000000=2512|2000|||||||||1234567890ABCDEF||aR|"
       "FFFF9876543210E0||",
       ResponseKind::kDebit},
      {"14 BatchSummary",
       [] {
         CRequest r = CreditRecord(TranCode::kBatchSummary);
         return r;
       },
       "*02000042000042|123456M1|D1CA30001|||6R******|QUILLON |0BA0A00000000", ResponseKind::kBatchSummary},
      {"15 BatchClose",
       [] {
         CRequest r = CreditRecord(TranCode::kBatchClose);
         r.BatchNo = "7";
         r.BatchItemCount = "123";
         r.CreditPurchaseCount = "3";
         r.CreditPurchaseAmount = "1500";
         r.CreditReturnCount = "1";
         r.CreditReturnAmount = "200";
         r.DebitPurchaseCount = "0";
         r.DebitPurchaseAmount = "0";
         r.DebitReturnCount = "0";
         r.DebitReturnAmount = "0";
         return r;
       },
       "*02000042000042|123456M1|D1CA10001|||6R******|QUILLON |3|1500|1|200|0|0|0|0|0123|0007|",
       ResponseKind::kBatchClose},
      {"16 Foodstamp Sale",
       [] {
         CRequest r = PinRecord(TranCode::kFoodstampSale, "Foodstamp", "98");
         r.Amounts.Authorize = "2000";
         return r;
       },
       "*02000042000042|123456M1|D1C009800|212100200000|6008750000000000=2512|2000||||1234567890ABCDEF||aR|"
       "FFFF9876543210E0",
       ResponseKind::kEbt},
      {"17 Foodstamp Return",
       [] {
         CRequest r = PinRecord(TranCode::kFoodstampReturn, "Foodstamp", "98");
         r.Amounts.Authorize = "2000";
         return r;
       },
       "*02000042000042|123456M1|D1C209800|212100200000|6008750000000000=2512|2000|||||||||1234567890ABCDEF||aR|"
       "FFFF9876543210E0",
       ResponseKind::kEbt},
      {"18 Cash Sale with cash back",
       [] {
         CRequest r = PinRecord(TranCode::kCashSale, "Cash", "96");
         r.Amounts.CashBack = "500";
         r.Amounts.Authorize = "2500";
         return r;
       },
       "*02000042000042|123456M1|D1C099600|212100200000|6008750000000000=2512|2500|500|||1234567890ABCDEF||aR|"
       "FFFF9876543210E0",
       ResponseKind::kEbt},
      {"19 Cash Return with Duplicate=Override",
       [] {
         CRequest r = PinRecord(TranCode::kCashReturn, "Cash", "96");
         r.Amounts.DuplicateOverride = true;
         r.Amounts.Authorize = "700";
         return r;
       },
       "*02000042000042|123456M1|D1C209610|212100200000|6008750000000000=2512|700|||||||||1234567890ABCDEF||aR|"
       "FFFF9876543210E0",
       ResponseKind::kEbt},
      {"20 Voucher keyed",
       [] {
         CRequest r = PinRecord(TranCode::kVoucher, "Foodstamp", "98");
         r.Track2 = std::string("6008750000000000") + kFS + "2512";
         r.Amounts.Swiped = false;
         r.PINBlock = "";
         r.DervdKey = "";
         r.AuthCode = "VA1234";
         r.VoucherNo = "V0001";
         r.Amounts.Authorize = "1500";
         return r;
       },
       "*02000042000042|123456M1|D1C219800|212100600000|6008750000000000||1500||||VA1234||aRcV0001",
       ResponseKind::kEbt},
      {"21 VoucherReturn",
       [] {
         CRequest r = PinRecord(TranCode::kVoucherReturn, "Foodstamp", "98");
         r.PINBlock = "";
         r.DervdKey = "";
         r.AuthCode = "VA1234";
         r.VoucherNo = "V0002";
         r.Amounts.Authorize = "1500";
         return r;
       },
       "*02000042000042|123456M1|D1C229800|212100200000|6008750000000000||1500||||VA1234||aRcV0002",
       ResponseKind::kEbt},
      {"22 Cash Balance",
       [] {
         CRequest r = PinRecord(TranCode::kEbtBalance, "Cash", "96");
         r.Amounts.DuplicateOverride = true;
         return r;
       },
       "*02000042000042|123456M1|D1C319600|212100202000|6008750000000000=2512|000||||1234567890ABCDEF||aR|"
       "FFFF9876543210E0",
       ResponseKind::kEbt},
      {"25 reversal of a credit Sale with zip",
       [] {
         CRequest r = CreditRecord(TranCode::kTimeoutReversal);
         r.OriginalTranCode = TranCode::kSale;
         SwipeVisa(r);
         r.Zip = "12345    ";
         r.Amounts.ZipPresent = true;
         r.CVVData = "123";
         r.Amounts.CvvPresent = true;
         r.Amounts.Authorize = "1234";
         return r;
       },
       "*02000042000042|123456M1|D1C173030|212100202000|4111111111111111|2512|1234|||aY|||4021|||",
       ResponseKind::kVoidOrReversal},
      {"25 reversal of an FSASale",
       [] {
         CRequest r = CreditRecord(TranCode::kTimeoutReversal);
         r.OriginalTranCode = TranCode::kFsaSale;
         KeyCard(r, "M/C", "5500000000000004");
         r.Amounts.Authorize = "1000";
         r.Amounts.Gratuity = "100";
         return r;
       },
       "*02000042000042|123456M1|D1C003030|212100601000|5500000000000004|2512|1000|100||fM|||4021|||",
       ResponseKind::kVoidOrReversal},
      {"25 reversal of a debit Sale",
       [] {
         CRequest r = PinRecord(TranCode::kTimeoutReversal, "DEBIT", "20");
         r.OriginalTranCode = TranCode::kDebitSale;
         r.MerchantID = "12345";
         r.Track2 = "5413330000000000=2512101";
         r.Amounts.CashBack = "500";
         r.Amounts.Authorize = "2500";
         r.Amounts.PartialAuthAllowed = true;
         return r;
       },
       "*02000042000042|12345612345          |D1C092030000000000000|212100202000|5413330000000000|2500|500||4013",
       ResponseKind::kVoidOrReversal},
      {"25 reversal of a debit Sale without cash back",
       [] {
         CRequest r = PinRecord(TranCode::kTimeoutReversal, "DEBIT", "10");
         r.OriginalTranCode = TranCode::kDebitSale;
         r.Amounts.CashBack = "0";
         r.Amounts.Authorize = "2000";
         return r;
       },
       "*02000042000042|123456M1             |D1C001030000000000000|212100202000|6008750000000000|2000|||4013",
       ResponseKind::kVoidOrReversal},
      {"25 reversal of a debit Return: no cash back under type 20",
       [] {
         CRequest r = PinRecord(TranCode::kTimeoutReversal, "DEBIT", "00");
         r.OriginalTranCode = TranCode::kDebitReturn;
         r.Amounts.CashBack = "500";
         r.Amounts.Authorize = "2000";
         return r;
       },
       "*02000042000042|123456M1             |D1C200030000000000000|212100202000|6008750000000000|2000|||4013",
       ResponseKind::kVoidOrReversal},
      {"25 reversal of a keyed EBT Foodstamp Sale",
       [] {
         CRequest r = PinRecord(TranCode::kTimeoutReversal, "Foodstamp", "98");
         r.OriginalTranCode = TranCode::kFoodstampSale;
         r.MerchantID = "MERCHANT-ID-LONGER-THAN-15";
         r.Track2 = std::string("6008750000000000") + kFS + "2512";
         r.Amounts.Swiped = false;
         r.Amounts.Authorize = "2000";
         return r;
       },
       "*02000042000042|123456MERCHANT-ID-LON|D1C009830000000000000|212100600000|6008750000000000|2512|2000|||4013",
       ResponseKind::kVoidOrReversal},
      {"25 reversal of a Voucher",
       [] {
         CRequest r = PinRecord(TranCode::kTimeoutReversal, "Foodstamp", "98");
         r.OriginalTranCode = TranCode::kVoucher;
         r.Amounts.Authorize = "1500";
         return r;
       },
       "*02000042000042|123456M1             |D1C009830000000000000|212100200000|6008750000000000|1500|||4013",
       ResponseKind::kVoidOrReversal},
      {"151 EMVParamDownload: no processor exchange", [] { return CreditRecord(TranCode::kEmvParamDownload); }, "",
       ResponseKind::kNoExchange},
      {"153 EMVSale, contact chip read",
       [] {
         CRequest r = CreditRecord(TranCode::kEmvSale);
         SwipeVisa(r);
         r.Amounts.Authorize = "1000";
         r.Amounts.EMVEntrySource = "ChipRead";
         r.Amounts.EMVData = "9F02:000000001000|9F1A:0840|82:5C00";
         return r;
       },
       "*02000042000042|123456M1|D1C003000|512100502000|4111111111111111=2512101|1000||aY||aR||||||"
       "9F1A02084082025C009F0206000000001000|",
       ResponseKind::kCredit, "512100502000", "003000"},
      {"154 EMVReturn",
       [] {
         CRequest r = CreditRecord(TranCode::kEmvReturn);
         SwipeVisa(r);
         r.Amounts.Authorize = "500";
         return r;
       },
       "*02000042000042|123456M1|D1C203000|212100200000|4111111111111111=2512101|500|||||||aR", ResponseKind::kCredit},
      {"155 EMVVoidSale",
       [] {
         CRequest r = CreditRecord(TranCode::kEmvVoidSale);
         SwipeVisa(r);
         r.Amounts.Authorize = "1234";
         return r;
       },
       "*02000042000042|123456M1|D1CA43000|212100702000|4111111111111111|2512|1234|||77|||||", ResponseKind::kCredit},
      {"156 EMVVoidReturn",
       [] {
         CRequest r = CreditRecord(TranCode::kEmvVoidReturn);
         SwipeVisa(r);
         r.Amounts.Authorize = "900";
         return r;
       },
       "*02000042000042|123456M1|D1CA43000|212100702000|4111111111111111|2512|900|||77|||||", ResponseKind::kCredit},
      {"157 EMVVoiceAuth",
       [] {
         CRequest r = CreditRecord(TranCode::kEmvVoiceAuth);
         KeyCard(r, "VISA", "4111111111111111");
         r.Amounts.Authorize = "2500";
         return r;
       },
       "*02000042000042|123456M1|D1C023000|212100702000|4111111111111111|2512|2500||||77||aY|aR||||",
       ResponseKind::kCredit},
      {"158 EMVZeroAuth",
       [] {
         CRequest r = CreditRecord(TranCode::kEmvZeroAuth);
         SwipeVisa(r);
         r.Amounts.Authorize = "0";
         r.Amounts.Gratuity = "0";
         return r;
       },
       "*02000042000042|123456M1|D1C143000|212100202000|4111111111111111=2512101|0|0|aY||aR|||||",
       ResponseKind::kCredit, "212100202000", "143000"},
      {"161 EMVChipOverrideSale",
       [] {
         CRequest r = CreditRecord(TranCode::kEmvChipOverrideSale);
         SwipeVisa(r);
         r.Amounts.Authorize = "1000";
         r.AuthCode = "OVR123";
         r.AcqRefData = CAcqRefData::Parse("REF1|512100502000|Y|M|003000");
         r.Amounts.EMVData = "9F02:000000001000";
         return r;
       },
       "*02000042000042|123456M1|D1C003030|512100502000|4111111111111111|2512|1000||OVR123|REF1|||4002|"
       "9F0206000000001000||",
       ResponseKind::kVoidOrReversal},
      {"162 EMVTimeoutReversal",
       [] {
         CRequest r = CreditRecord(TranCode::kEmvTimeoutReversal);
         r.OriginalTranCode = TranCode::kEmvSale;
         SwipeVisa(r);
         r.Amounts.Authorize = "1000";
         r.AcqRefData = CAcqRefData::Parse("REF1|512100502000|Y|M|174000");
         return r;
       },
       "*02000042000042|123456M1|D1C174030|512100502000|4111111111111111|2512|1000|||aY|||4021|||",
       ResponseKind::kVoidOrReversal},
      {"162 EMVTimeoutReversal without AcqRefData",
       [] {
         CRequest r = CreditRecord(TranCode::kEmvTimeoutReversal);
         r.OriginalTranCode = TranCode::kEmvReturn;
         SwipeVisa(r);
         r.Amounts.Authorize = "1000";
         return r;
       },
       "*02000042000042|123456M1|D1C203030|212100202000|4111111111111111|2512|1000|||aY|||4021|||",
       ResponseKind::kVoidOrReversal},
  };
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.label);
    CRequest request = c.record();
    ASSERT_TRUE(request.BuildHostRequest(nullptr));
    EXPECT_EQ(Visible(request.Reply.ProcessorRequest), Visible(WithFS(c.expected)));
    EXPECT_EQ(request.ResponseKind, c.responseKind);
    EXPECT_EQ(request.Amounts.SentPosDataCode, c.sentPosDataCode);
    EXPECT_EQ(request.Amounts.SentCardFlags, c.sentCardFlags);
  }
}

// The transaction qualifier, segment 3's eighth character: "5" when parameter 3
// is "Y", else "1" with Duplicate=Override, else "0" -- in every body that
// takes it by the rule. Balance and ZeroAuth always send "0".
TEST_F(ProcessorMessageTest, QualifierFollowsTheRuleInEveryBodyThatTakesIt) {
  const struct {
    const char* label;
    std::function<CRequest()> record;
    bool byRule;
  } cases[] = {
      {"Sale", [] { CRequest r = CreditRecord(TranCode::kSale); SwipeVisa(r); return r; }, true},
      {"Return", [] { CRequest r = CreditRecord(TranCode::kReturn); SwipeVisa(r); return r; }, true},
      {"VoidSale", [] { CRequest r = CreditRecord(TranCode::kVoidSale); SwipeVisa(r); return r; }, true},
      {"VoidReturn", [] { CRequest r = CreditRecord(TranCode::kVoidReturn); SwipeVisa(r); return r; }, true},
      {"VoiceAuth", [] { CRequest r = CreditRecord(TranCode::kVoiceAuth); SwipeVisa(r); return r; }, true},
      {"PreAuth", [] { CRequest r = CreditRecord(TranCode::kPreAuth); SwipeVisa(r); return r; }, true},
      {"AuthOnly", [] { CRequest r = CreditRecord(TranCode::kAuthOnly); SwipeVisa(r); return r; }, true},
      {"PreAuthCapture", [] { CRequest r = CreditRecord(TranCode::kPreAuthCapture); SwipeVisa(r); return r; }, true},
      {"Adjust", [] { CRequest r = CreditRecord(TranCode::kAdjust); SwipeVisa(r); return r; }, true},
      {"FSASale", [] { CRequest r = CreditRecord(TranCode::kFsaSale); SwipeVisa(r); return r; }, true},
      {"debit Sale", [] { return PinRecord(TranCode::kDebitSale, "DEBIT", "20"); }, true},
      {"debit Return", [] { return PinRecord(TranCode::kDebitReturn, "DEBIT", "20"); }, true},
      {"Foodstamp Sale", [] { return PinRecord(TranCode::kFoodstampSale, "Foodstamp", "98"); }, true},
      {"Cash Return", [] { return PinRecord(TranCode::kCashReturn, "Cash", "96"); }, true},
      {"Voucher", [] { return PinRecord(TranCode::kVoucher, "Foodstamp", "98"); }, true},
      {"EMVSale", [] { CRequest r = CreditRecord(TranCode::kEmvSale); SwipeVisa(r); return r; }, true},
      {"EMVReturn", [] { CRequest r = CreditRecord(TranCode::kEmvReturn); SwipeVisa(r); return r; }, true},
      {"Balance", [] { CRequest r = CreditRecord(TranCode::kBalance); SwipeVisa(r); return r; }, false},
      {"ZeroAuth", [] { CRequest r = CreditRecord(TranCode::kZeroAuth); SwipeVisa(r); return r; }, false},
      {"EBT Balance", [] { return PinRecord(TranCode::kEbtBalance, "Cash", "96"); }, false},
  };
  const struct {
    const char* parameter3;
    bool override;
    char byRule;
  } settings[] = {{"N", false, '0'}, {"N", true, '1'}, {"Y", false, '5'}, {"Y", true, '5'}};
  for (const auto& setting : settings) {
    requesttest::StoreParameters({{1, "123456"}, {3, setting.parameter3}});
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.label) + ", parameter 3 " + setting.parameter3 +
                   (setting.override ? ", Duplicate=Override" : ""));
      CRequest request = c.record();
      request.Amounts.DuplicateOverride = setting.override;
      ASSERT_TRUE(request.BuildHostRequest(nullptr));
      const std::string segment3 = SplitFields(request.Reply.ProcessorRequest)[2];
      ASSERT_GE(segment3.size(), 9u);
      EXPECT_EQ(segment3[7], c.byRule ? setting.byRule : '0');
    }
  }
}

// A timeout-reversal copy of a built record, made the way the reversal queue
// makes it: original tran code kept, reply cleared, tran code 25.
CRequest ReversalCopy(const CRequest& original) {
  CRequest copy = original;
  copy.OriginalTranCode = original.TranCode;
  copy.Reply = HostReply();
  copy.TranCode = TranCode::kTimeoutReversal;
  copy.TranCodeText = "TimeoutReversal";
  copy.SequenceId = 7;
  return copy;
}

bool IsDebitOrEbt(TranCode tranCode) {
  using enum TranCode;
  const TranCode pinCodes[] = {kDebitSale, kDebitReturn, kFoodstampSale, kFoodstampReturn, kCashSale,
                               kCashReturn, kVoucher,    kVoucherReturn, kEbtBalance};
  return std::ranges::find(pinCodes, tranCode) != std::end(pinCodes);
}

// Records that exercise the layout: a full credit card, a keyed card with
// short AcqRefData tokens and no account type, and a PIN card.
std::vector<CRequest> LayoutVariants(TranCode tranCode) {
  std::vector<CRequest> variants;
  CRequest full = CreditRecord(tranCode);
  SwipeVisa(full);
  full.Amounts.Authorize = "1000";
  full.Amounts.AccountType = "20";
  full.AcqRefData = CAcqRefData::Parse("REF|212100202000|Y|M|003000");
  variants.push_back(full);

  CRequest sparse = CreditRecord(tranCode);
  KeyCard(sparse, "JCB", "3530111333300000");
  sparse.Amounts.Authorize = "1";
  sparse.AcqRefData = CAcqRefData::Parse("x|21210|||0");
  variants.push_back(sparse);

  CRequest pin = PinRecord(tranCode, "Foodstamp", "");
  pin.Amounts.Authorize = "2000";
  variants.push_back(pin);
  return variants;
}

// Segment 1 is 15 characters; segment 3 is "D1C" and six characters (the debit
// and EBT reversal adds twelve '0').
void ExpectFullLayout(const CRequest& request) {
  const std::vector<std::string> fields = SplitFields(request.Reply.ProcessorRequest);
  ASSERT_GE(fields.size(), 4u) << Visible(request.Reply.ProcessorRequest);
  EXPECT_EQ(fields[0].size(), 15u) << Visible(request.Reply.ProcessorRequest);
  const bool paddedReversal = request.TranCode == TranCode::kTimeoutReversal && IsDebitOrEbt(request.OriginalTranCode);
  EXPECT_EQ(fields[2].size(), paddedReversal ? 21u : 9u) << Visible(request.Reply.ProcessorRequest);
  EXPECT_EQ(fields[2].substr(0, 3), "D1C");
  if (paddedReversal) {
    EXPECT_EQ(fields[2].substr(9), "000000000000");
  }
}

TEST_F(ProcessorMessageTest, SegmentThreeHasItsFullLengthForEveryTranCode) {
  int built = 0;
  for (int number = -1; number <= 1000; ++number) {
    for (const CRequest& variant : LayoutVariants(static_cast<TranCode>(number))) {
      SCOPED_TRACE("tran code " + std::to_string(number) + " card " + variant.CardType);
      CRequest request = variant;
      if (!request.BuildHostRequest(nullptr) || request.ResponseKind == ResponseKind::kNoExchange) continue;
      ++built;
      ExpectFullLayout(request);
    }
  }
  EXPECT_GE(built, 3 * 32);
}

TEST_F(ProcessorMessageTest, EveryReversalHasItsFullLayout) {
  int built = 0;
  for (int number = 0; number <= 200; ++number) {
    for (const CRequest& variant : LayoutVariants(static_cast<TranCode>(number))) {
      SCOPED_TRACE("original tran code " + std::to_string(number) + " card " + variant.CardType);
      CRequest request = ReversalCopy(variant);
      if (!request.BuildHostRequest(nullptr)) continue;
      ++built;
      ExpectFullLayout(request);
      EXPECT_EQ(request.ResponseKind, ResponseKind::kVoidOrReversal);
    }
  }
  // Credit and EMV originals 1..9, 101, 153..158; debit and EBT 12, 13, 16..22.
  EXPECT_EQ(built, 3 * 25);
}

TEST_F(ProcessorMessageTest, ReversalRepeatsTheTypeAndClassItsOriginalWasSentWith) {
  const struct {
    const char* label;
    std::function<CRequest()> original;
  } cases[] = {
      {"Sale",
       [] {
         CRequest r = CreditRecord(TranCode::kSale);
         SwipeVisa(r);
         r.Amounts.Authorize = "100";
         return r;
       }},
      {"Sale with zip",
       [] {
         CRequest r = CreditRecord(TranCode::kSale);
         SwipeVisa(r);
         r.Zip = "1        ";
         r.Amounts.ZipPresent = true;
         r.Amounts.Authorize = "100";
         return r;
       }},
      {"Return",
       [] {
         CRequest r = CreditRecord(TranCode::kReturn);
         SwipeVisa(r);
         return r;
       }},
      {"VoidSale",
       [] {
         CRequest r = CreditRecord(TranCode::kVoidSale);
         SwipeVisa(r);
         return r;
       }},
      {"VoidSale by reference",
       [] {
         CRequest r = CreditRecord(TranCode::kVoidSale);
         SwipeVisa(r);
         r.AcqRefData = CAcqRefData::Parse("REF|212100202000|||174000");
         return r;
       }},
      {"VoidReturn",
       [] {
         CRequest r = CreditRecord(TranCode::kVoidReturn);
         SwipeVisa(r);
         return r;
       }},
      {"VoiceAuth",
       [] {
         CRequest r = CreditRecord(TranCode::kVoiceAuth);
         KeyCard(r, "AMEX", "371449635398431");
         return r;
       }},
      {"PreAuth",
       [] {
         CRequest r = CreditRecord(TranCode::kPreAuth);
         SwipeVisa(r);
         r.Amounts.Level2Present = true;
         return r;
       }},
      {"AuthOnly",
       [] {
         CRequest r = CreditRecord(TranCode::kAuthOnly);
         KeyCard(r, "JCB", "3530111333300000");
         return r;
       }},
      {"PreAuthCapture",
       [] {
         CRequest r = CreditRecord(TranCode::kPreAuthCapture);
         SwipeVisa(r);
         return r;
       }},
      {"Adjust",
       [] {
         CRequest r = CreditRecord(TranCode::kAdjust);
         SwipeVisa(r);
         return r;
       }},
      {"FSASale",
       [] {
         CRequest r = CreditRecord(TranCode::kFsaSale);
         SwipeVisa(r);
         return r;
       }},
      {"debit Sale", [] { return PinRecord(TranCode::kDebitSale, "DEBIT", "20"); }},
      {"debit Sale with cash back",
       [] {
         CRequest r = PinRecord(TranCode::kDebitSale, "DEBIT", "10");
         r.Amounts.CashBack = "500";
         return r;
       }},
      {"debit Return", [] { return PinRecord(TranCode::kDebitReturn, "DEBIT", "00"); }},
      {"Foodstamp Sale", [] { return PinRecord(TranCode::kFoodstampSale, "Foodstamp", "98"); }},
      {"Foodstamp Return", [] { return PinRecord(TranCode::kFoodstampReturn, "Foodstamp", "98"); }},
      {"Cash Sale with cash back",
       [] {
         CRequest r = PinRecord(TranCode::kCashSale, "Cash", "96");
         r.Amounts.CashBack = "1";
         return r;
       }},
      {"Cash Return", [] { return PinRecord(TranCode::kCashReturn, "Cash", "96"); }},
      {"EMVSale",
       [] {
         CRequest r = CreditRecord(TranCode::kEmvSale);
         SwipeVisa(r);
         r.Amounts.EMVEntrySource = "MagStripe";
         r.Amounts.ZipPresent = true;
         return r;
       }},
      {"EMVReturn",
       [] {
         CRequest r = CreditRecord(TranCode::kEmvReturn);
         SwipeVisa(r);
         return r;
       }},
      {"EMVVoidSale",
       [] {
         CRequest r = CreditRecord(TranCode::kEmvVoidSale);
         SwipeVisa(r);
         return r;
       }},
      {"EMVVoidReturn",
       [] {
         CRequest r = CreditRecord(TranCode::kEmvVoidReturn);
         SwipeVisa(r);
         return r;
       }},
      {"EMVVoiceAuth",
       [] {
         CRequest r = CreditRecord(TranCode::kEmvVoiceAuth);
         SwipeVisa(r);
         return r;
       }},
      {"EMVZeroAuth",
       [] {
         CRequest r = CreditRecord(TranCode::kEmvZeroAuth);
         KeyCard(r, "JCB", "3530111333300000");
         return r;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CRequest original = c.original();
    ASSERT_TRUE(original.BuildHostRequest(nullptr));
    const std::string sent = SplitFields(original.Reply.ProcessorRequest)[2];

    CRequest reversal = ReversalCopy(original);
    ASSERT_TRUE(reversal.BuildHostRequest(nullptr));
    const std::string reversed = SplitFields(reversal.Reply.ProcessorRequest)[2];
    EXPECT_EQ(reversed.substr(3, 4), sent.substr(3, 4)) << "type and card class";
    EXPECT_EQ(reversed.substr(7, 2), "30") << "qualifier and route";
  }
}

TEST_F(ProcessorMessageTest, VoucherAndBalanceReversalsAreSentUnderTypeZeroZero) {
  const struct {
    const char* label;
    TranCode tranCode;
    const char* cardType;
    const char* accountType;
    const char* sentType;
  } cases[] = {
      {"Voucher", TranCode::kVoucher, "Foodstamp", "98", "21"},
      {"VoucherReturn", TranCode::kVoucherReturn, "Foodstamp", "98", "22"},
      {"Foodstamp Balance", TranCode::kEbtBalance, "Foodstamp", "98", "31"},
      {"Cash Balance", TranCode::kEbtBalance, "Cash", "96", "31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CRequest original = PinRecord(c.tranCode, c.cardType, c.accountType);
    ASSERT_TRUE(original.BuildHostRequest(nullptr));
    EXPECT_EQ(SplitFields(original.Reply.ProcessorRequest)[2].substr(3, 2), c.sentType);

    CRequest reversal = ReversalCopy(original);
    ASSERT_TRUE(reversal.BuildHostRequest(nullptr));
    EXPECT_EQ(SplitFields(reversal.Reply.ProcessorRequest)[2], std::string("D1C00") + c.accountType + "30" +
                                                                     "000000000000");
  }
}

TEST_F(ProcessorMessageTest, SaleReplyAndVoidByReferenceRoundTrip) {
  const struct {
    const char* label;
    bool zip;
    bool partial;
    bool level2;
    const char* expectedFlags;
    const char* expectedCode;
  } cases[] = {
      {"plain swipe", false, false, false, "003000", "212100202000"},
      {"zip, partial auth, level 2", true, true, true, "174000", "212100201000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CRequest sale = CreditRecord(TranCode::kSale);
    SwipeVisa(sale);
    sale.Amounts.Authorize = "1234";
    sale.Zip = c.zip ? "12345    " : "";
    sale.Amounts.ZipPresent = c.zip;
    sale.Amounts.PartialAuthAllowed = c.partial;
    sale.Amounts.Level2Present = c.level2;
    ASSERT_TRUE(sale.BuildHostRequest(nullptr));
    EXPECT_EQ(sale.Amounts.SentCardFlags, c.expectedFlags);
    EXPECT_EQ(sale.Amounts.SentPosDataCode, c.expectedCode);

    // The processor approves: field 6 date, time and code, 7 AVS, 8 approval
    // code, 11 its reference data, 13 CVV result.
    sale.Reply.ProcessorReply =
        WithFS("H|APPROVED||RN1||240315143022000|Y|AUTH01|||ref data 1||M") + std::string(1, '\x03');
    ASSERT_TRUE(ReadProcessorReply(sale, nullptr));
    ASSERT_TRUE(sale.Reply.Approved);
    EXPECT_EQ(sale.Reply.AcqRefData, std::string("ref data 1|") + c.expectedCode + "|Y|M|" + c.expectedFlags);

    // The lane voids the sale with the AcqRefData it was given.
    CRequest voidSale = CreditRecord(TranCode::kVoidSale);
    SwipeVisa(voidSale);
    voidSale.SequenceId = 43;
    voidSale.Amounts.Authorize = "1234";
    voidSale.AuthCode = "AUTH01";
    voidSale.AcqRefData = CAcqRefData::Parse(sale.Reply.AcqRefData);
    ASSERT_TRUE(voidSale.BuildHostRequest(nullptr));
    const std::vector<std::string> fields = SplitFields(voidSale.Reply.ProcessorRequest);
    ASSERT_EQ(fields.size(), 15u) << Visible(voidSale.Reply.ProcessorRequest);
    EXPECT_EQ(fields[2], "D1C" + std::string(c.expectedFlags).substr(0, 4) + "30");
    EXPECT_EQ(fields[3], c.expectedCode);
    EXPECT_EQ(fields[8], "AUTH01");
    EXPECT_EQ(fields[9], "ref data 1");
    EXPECT_EQ(fields[12], "4000");
    EXPECT_EQ(voidSale.ResponseKind, ResponseKind::kVoidOrReversal);
  }
}

TEST_F(ProcessorMessageTest, TranCodeWithoutBuilderLeavesRecordUnchanged) {
  const int noBuilder[] = {0, 23, 24, 26, 100, 102, 149, 152, 159, 160, 163, -1, 900, 901};
  for (int number : noBuilder) {
    SCOPED_TRACE(number);
    CRequest request = CreditRecord(static_cast<TranCode>(number));
    SwipeVisa(request);
    request.Reply.ProcessorRequest = "earlier";
    request.ResponseKind = ResponseKind::kCredit;
    const CRequest before = request;
    EXPECT_FALSE(request.BuildHostRequest(nullptr));
    EXPECT_TRUE(request == before);
  }
  const int noReversal[] = {0, 10, 11, 14, 15, 25, 150, 151, 159, 160, 161, 162, 900};
  for (int number : noReversal) {
    SCOPED_TRACE("reversal of " + std::to_string(number));
    CRequest request = CreditRecord(TranCode::kTimeoutReversal);
    SwipeVisa(request);
    request.OriginalTranCode = static_cast<TranCode>(number);
    request.ResponseKind = ResponseKind::kCredit;
    const CRequest before = request;
    EXPECT_FALSE(request.BuildHostRequest(nullptr));
    EXPECT_TRUE(request == before);
  }
}

TEST_F(ProcessorMessageTest, BuildersReadOnlyTheSnapshotTheyAreGiven) {
  // The store holds BIN 123456 and category 0; the snapshot says otherwise.
  CParamSettings settings;
  settings.BuildDefaults();
  CParamSet snapshot = settings.GetParamSet();
  ASSERT_TRUE(snapshot.Entry(1).SetValue("654321"));
  ASSERT_TRUE(snapshot.Entry(3).SetValue("Y"));
  ASSERT_TRUE(snapshot.Entry(4).SetValue("3"));

  CRequest sale = CreditRecord(TranCode::kSale);
  SwipeVisa(sale);
  sale.Amounts.Authorize = "100";
  ASSERT_TRUE(requesttest::BuildWith(sale, snapshot));
  const std::vector<std::string> fields = SplitFields(sale.Reply.ProcessorRequest);
  EXPECT_EQ(fields[1], "654321M1");
  EXPECT_EQ(fields[2], "D1C003050");
  EXPECT_EQ(fields[3], "602110612000");
  EXPECT_EQ(fields[9], "aDcINV42k100");
}

TEST_F(ProcessorMessageTest, AcquirerBinIsRightAlignedInSixDigits) {
  const std::pair<const char*, const char*> cases[] = {{"1234567", "234567"}, {"12", "000012"}, {"", "000000"}};
  for (const auto& [bin, expected] : cases) {
    SCOPED_TRACE(bin);
    CParamSet snapshot;
    snapshot.Entry(1) = CParamEntry(CParamType("AN2", 0, 12), "ACQUIRER BIN", bin);
    CRequest summary = CreditRecord(TranCode::kBatchSummary);
    ASSERT_TRUE(requesttest::BuildWith(summary, snapshot));
    EXPECT_EQ(SplitFields(summary.Reply.ProcessorRequest)[1], std::string(expected) + "M1");
  }
}

TEST_F(ProcessorMessageTest, BatchCategoryLetterAndCountsKeepTheirLastFourDigits) {
  const std::pair<const char*, const char*> letters[] = {{"0", "6R******"}, {"1", "6F******"}, {"2", "6R******"},
                                                         {"3", "6D******"}};
  for (const auto& [category, field] : letters) {
    SCOPED_TRACE(category);
    requesttest::StoreParameters({{1, "123456"}, {4, category}});
    CRequest summary = CreditRecord(TranCode::kBatchSummary);
    ASSERT_TRUE(summary.BuildHostRequest(nullptr));
    EXPECT_EQ(SplitFields(summary.Reply.ProcessorRequest)[5], field);
  }
  CRequest close = CreditRecord(TranCode::kBatchClose);
  close.BatchNo = "123456";
  close.BatchItemCount = "7";
  ASSERT_TRUE(close.BuildHostRequest(nullptr));
  EXPECT_EQ(Visible(close.Reply.ProcessorRequest.substr(close.Reply.ProcessorRequest.size() - 10)),
            Visible(WithFS("0007|3456|")));
}

TEST_F(ProcessorMessageTest, CaptureAndAdjustSendTheRequestedAmountOnlyInCategoryOne) {
  const struct {
    const char* category;
    const char* requested;
    const char* field6;
  } cases[] = {
      {"1", "2500", "2500"}, {"0", "2500", ""}, {"3", "2500", ""}, {"1", "0", ""}, {"1", "", ""},
  };
  for (TranCode tranCode : {TranCode::kPreAuthCapture, TranCode::kAdjust}) {
    for (const auto& c : cases) {
      SCOPED_TRACE("tran code " + std::to_string(TranCodeNumber(tranCode)) + " category " + c.category +
                   " requested [" + c.requested + "]");
      requesttest::StoreParameters({{1, "123456"}, {4, c.category}});
      CRequest request = CreditRecord(tranCode);
      KeyCard(request, "VISA", "4111111111111111");
      request.Amounts.Authorize = "3000";
      request.Amounts.RequestedAuthorize = c.requested;
      ASSERT_TRUE(request.BuildHostRequest(nullptr));
      // Segments 1 to 3, then body fields 1 to 5 (PAN and expiry take two).
      const std::vector<std::string> fields = SplitFields(request.Reply.ProcessorRequest);
      ASSERT_GT(fields.size(), 8u) << Visible(request.Reply.ProcessorRequest);
      EXPECT_EQ(fields[6], "3000");
      EXPECT_EQ(fields[8], c.field6);
    }
  }
}

// A message is built from the record and changes nothing in it but what the
// entry point sets: the text, the response kind and what an authorisation
// sent. A void or an adjustment is sent as keyed; the record stays swiped.
TEST_F(ProcessorMessageTest, BuildingLeavesTheRecordAsItWas) {
  for (TranCode tranCode : {TranCode::kVoidSale, TranCode::kAdjust, TranCode::kEmvVoiceAuth, TranCode::kSale,
                            TranCode::kFsaSale, TranCode::kEmvSale, TranCode::kReturn}) {
    SCOPED_TRACE(TranCodeNumber(tranCode));
    CRequest request = CreditRecord(tranCode);
    SwipeVisa(request);
    request.Zip = "123      ";
    request.Amounts.ZipPresent = true;
    request.Amounts.Authorize = "100";
    const CRequest before = request;
    ASSERT_TRUE(request.BuildHostRequest(nullptr));

    CRequest expected = before;
    expected.Reply.ProcessorRequest = request.Reply.ProcessorRequest;
    expected.ResponseKind = request.ResponseKind;
    expected.Amounts.SentPosDataCode = request.Amounts.SentPosDataCode;
    expected.Amounts.SentCardFlags = request.Amounts.SentCardFlags;
    EXPECT_TRUE(request == expected);
    EXPECT_TRUE(request.Amounts.Swiped);
  }

  // A second build starts afresh and carries the new sequence id.
  CRequest sale = CreditRecord(TranCode::kSale);
  SwipeVisa(sale);
  ASSERT_TRUE(sale.BuildHostRequest(nullptr));
  sale.SequenceId = 999999;
  ASSERT_TRUE(sale.BuildHostRequest(nullptr));
  EXPECT_EQ(sale.Reply.ProcessorRequest.substr(0, 15), "*02999999999999");
  EXPECT_EQ(sale.Reply.ProcessorRequest.find("*02", 1), std::string::npos);
}

}  // namespace
