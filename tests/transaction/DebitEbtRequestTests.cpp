#include <gtest/gtest.h>

#include <iterator>

#include "support/RequestTestPeer.h"
#include "transaction/Request.h"

using requesttest::ExpectParses;
using requesttest::Fields;
using requesttest::ParseCase;

namespace {

bool ParseDebit(CRequest& r, const RequestFieldMap& f) { return ParseDebitRequest(r, f); }
bool ParseEbt(CRequest& r, const RequestFieldMap& f) { return ParseEbtRequest(r, f); }

#define PIN "PINBlock=0123456789ABCDEF|DervdKey=FFFF9876543210E00001|"
#define TRACK "Track2=4111111111111111=2512|"

}  // namespace

TEST(DebitRequestTest, TranCodesChecksAndTheirOrder) {
  const ParseCase cases[] = {
      {TRACK PIN "Purchase=10.00", ResultCode::kInvalidTranCode},
      {"TranCode=Balance|" TRACK PIN "Purchase=10.00", ResultCode::kInvalidTranCode},
      {"TranCode=sale|" TRACK PIN "Purchase=10.00", ResultCode::kInvalidTranCode},
      {"TranCode=Sale|" TRACK PIN "Purchase=10.00", TranCode::kDebitSale},
      {"TranCode=Return|" TRACK PIN "Purchase=10.00", TranCode::kDebitReturn},
      {"TranCode=Sale|AcctNo=4111111111111111|ExpDate=1225|" PIN "Purchase=10.00", ResultCode::kInvalidMagStripe},
      {"TranCode=Sale|Track2=1234567|" PIN "Purchase=10.00", ResultCode::kInvalidMagStripe},
      {"TranCode=Sale|Track2=12345678|" PIN "Purchase=10.00", TranCode::kDebitSale},
      {"TranCode=Sale|Track2=4111111111111111=25121010000000000000|" PIN "Purchase=10.00", TranCode::kDebitSale},
      {"TranCode=Sale|Track2=4111111111111111=251210100000000000000|" PIN "Purchase=10.00",
       ResultCode::kInvalidMagStripe},
      {"TranCode=Sale|" TRACK PIN "Gratuity=bad", ResultCode::kInvalidPurchase},
      {"TranCode=Sale|" TRACK PIN "Purchase=10", ResultCode::kInvalidPurchase},
      {"TranCode=Sale|" TRACK PIN "Purchase=1-0.00", ResultCode::kInvalidPurchase},
      {"TranCode=Sale|" TRACK PIN "Purchase=10.00|Gratuity=1|CashBack=1", ResultCode::kInvalidGratuity},
      {"TranCode=Sale|" TRACK PIN "Purchase=10.00|CashBack=1", ResultCode::kInvalidCashBack},
      {"TranCode=Sale|" TRACK PIN "Purchase=0.00|CashBack=0.00", ResultCode::kInvalidAuthAmount},
      {"TranCode=Sale|" TRACK "Purchase=10.00|DervdKey=x", ResultCode::kInvalidPinBlock},
      {"TranCode=Sale|" TRACK "Purchase=10.00|PINBlock=0123456789ABCDE|DervdKey=x", ResultCode::kInvalidPinBlock},
      {"TranCode=Sale|" TRACK "Purchase=10.00|PINBlock=0123456789ABCDEF0", ResultCode::kInvalidPinBlock},
      {"TranCode=Sale|" TRACK "Purchase=10.00|PINBlock=0123456789ABCDEF", ResultCode::kInvalidDervdKey},
      {"TranCode=Sale|" TRACK "Purchase=10.00|PINBlock=0123456789ABCDEF|DervdKey=0123456789ABCDE",
       ResultCode::kInvalidDervdKey},
      {"TranCode=Sale|" TRACK "Purchase=10.00|PINBlock=0123456789ABCDEF|DervdKey=0123456789ABCDEF01234",
       ResultCode::kInvalidDervdKey},
      {"TranCode=Sale|" TRACK "Purchase=10.00|PINBlock=0123456789ABCDEF|DervdKey=0123456789ABCDEF",
       TranCode::kDebitSale},
  };
  ExpectParses(cases, std::size(cases), "", ParseDebit);
}

TEST(DebitRequestTest, StoredFields) {
  CRequest r;
  ASSERT_TRUE(ParseDebitRequest(r, Fields("TranCode=Sale|" TRACK PIN
                                         "Purchase=10.00|Gratuity=2.00|CashBack=20.00|Selection=Checking|"
                                         "RefNo=12345678901234567890|InvoiceNo=INV")));
  EXPECT_EQ(r.Amounts.Authorize, "3200");
  EXPECT_EQ(r.Amounts.AccountType, "20");
  EXPECT_EQ(r.DervdKey, "9876543210E00001");
  EXPECT_EQ(r.PINBlock, "0123456789ABCDEF");
  EXPECT_EQ(r.AcctNo, "4111111111111111");
  EXPECT_EQ(r.ExpDate, "");
  EXPECT_EQ(r.Track2, "4111111111111111=2512");
  EXPECT_EQ(r.CardType, "DEBIT");
  EXPECT_EQ(r.RefNo, "1234567890123456");
  EXPECT_EQ(r.InvoiceNo, "INV");
  EXPECT_TRUE(r.Amounts.Swiped);

  const struct {
    const char* selection;
    const char* accountType;
  } selections[] = {{"|Selection=Savings", "10"}, {"|Selection=savings", "00"}, {"", "00"}};
  for (const auto& s : selections) {
    SCOPED_TRACE(s.selection);
    CRequest d;
    ASSERT_TRUE(ParseDebitRequest(d, Fields(std::string("TranCode=Return|" TRACK PIN "Purchase=1.00") + s.selection)));
    EXPECT_EQ(d.Amounts.AccountType, s.accountType);
  }

  CRequest noEquals;
  ASSERT_TRUE(ParseDebitRequest(noEquals, Fields("TranCode=Sale|Track2=41111111111111112512|" PIN "Purchase=1.00")));
  EXPECT_EQ(noEquals.AcctNo, "");
  EXPECT_EQ(noEquals.ExpDate, "");
}

TEST(EbtRequestTest, TranCodesChecksAndTheirOrder) {
  const ParseCase cases[] = {
      {"CardType=Foodstamp|" TRACK PIN "Purchase=1.00", ResultCode::kInvalidTranCode},
      {"TranCode=Sale|" TRACK PIN "Purchase=1.00", ResultCode::kInvalidCardType},
      {"TranCode=Sale|CardType=Credit|" TRACK PIN "Purchase=1.00", ResultCode::kInvalidCardType},
      {"TranCode=Sale|CardType=foodstamp|" TRACK PIN "Purchase=1.00", ResultCode::kInvalidCardType},
      {"TranCode=Sale|CardType=Foodstamp|" TRACK PIN "Purchase=1.00", TranCode::kFoodstampSale},
      {"TranCode=Return|CardType=Foodstamp|" TRACK PIN "Purchase=1.00", TranCode::kFoodstampReturn},
      {"TranCode=Voucher|CardType=Foodstamp|" TRACK "Purchase=1.00|AuthCode=1|VoucherNo=V", TranCode::kVoucher},
      {"TranCode=VoucherReturn|CardType=Foodstamp|" TRACK "Purchase=1.00|AuthCode=1|VoucherNo=V",
       TranCode::kVoucherReturn},
      {"TranCode=Balance|CardType=Foodstamp|" TRACK PIN, TranCode::kEbtBalance},
      {"TranCode=Sale|CardType=Cash|" TRACK PIN "Purchase=1.00", TranCode::kCashSale},
      {"TranCode=Return|CardType=Cash|" TRACK PIN "Purchase=1.00", TranCode::kCashReturn},
      {"TranCode=Balance|CardType=Cash|" TRACK PIN, TranCode::kEbtBalance},
      {"TranCode=Voucher|CardType=Cash|" TRACK "Purchase=1.00|AuthCode=1|VoucherNo=V", ResultCode::kInvalidTranCode},
      {"TranCode=Sale|CardType=Cash|Track2=4111111111111111=25121010000000000000|" PIN "Purchase=1.00",
       TranCode::kCashSale},
      {"TranCode=Sale|CardType=Cash|Track2=4111111111111111=251210100000000000000|" PIN "Purchase=1.00",
       ResultCode::kInvalidMagStripe},
      {"TranCode=Sale|CardType=Cash|ExpDate=1225|" PIN "Purchase=1.00", ResultCode::kInvalidAccountNumber},
      {"TranCode=Sale|CardType=Cash|AcctNo=4111111111111111|ExpDate=125|" PIN "Purchase=1.00",
       ResultCode::kInvalidExpDate},
      {"TranCode=Sale|CardType=Cash|AcctNo=4111111111111111|" PIN "Purchase=1.00", TranCode::kCashSale},
      {"TranCode=Sale|CardType=Cash|AcctNo=1234567|" PIN "Purchase=1.00", ResultCode::kInvalidAccountNumber},
      {"TranCode=Sale|CardType=Cash|AcctNo=12345678|" PIN "Purchase=1.00", TranCode::kCashSale},
      {"TranCode=Sale|CardType=Cash|Track2=1234567|" PIN "Purchase=1.00", ResultCode::kInvalidAccountNumber},
      {"TranCode=Sale|CardType=Cash|" TRACK PIN "CashBack=1.00", ResultCode::kInvalidPurchase},
      {"TranCode=Sale|CardType=Cash|" TRACK PIN "Purchase=-1-.00", ResultCode::kInvalidPurchase},
      {"TranCode=Sale|CardType=Foodstamp|" TRACK PIN "Purchase=1.00|CashBack=1.00", ResultCode::kInvalidCashBack},
      {"TranCode=Sale|CardType=Cash|" TRACK PIN "Purchase=1.00|CashBack=1", ResultCode::kInvalidCashBack},
      {"TranCode=Sale|CardType=Cash|" TRACK PIN "Purchase=0.00|CashBack=0.00", ResultCode::kInvalidAuthAmount},
      {"TranCode=Voucher|CardType=Foodstamp|" TRACK PIN "Purchase=1.00|VoucherNo=V", ResultCode::kInvalidAuthCode},
      {"TranCode=Voucher|CardType=Foodstamp|" TRACK PIN "Purchase=1.00|AuthCode=1", ResultCode::kInvalidVoucherNo},
      {"TranCode=Sale|CardType=Foodstamp|" TRACK "Purchase=1.00", ResultCode::kInvalidPinBlock},
      {"TranCode=Sale|CardType=Foodstamp|" TRACK "Purchase=1.00|PINBlock=0123456789ABCDEF",
       ResultCode::kInvalidDervdKey},
      {"TranCode=Balance|CardType=Cash|" TRACK, ResultCode::kInvalidPinBlock},
  };
  ExpectParses(cases, std::size(cases), "", ParseEbt);
}

TEST(EbtRequestTest, AccountTextIsNeverCut) {
  const std::string account130(130, '1');
  for (const auto& [account, expected] :
       {std::pair{account130, TranCode::kCashSale}, std::pair{account130 + "1", TranCode::kNone}}) {
    SCOPED_TRACE(account.size());
    CRequest r;
    ParseEbtRequest(r, Fields("TranCode=Sale|CardType=Cash|AcctNo=" + account + "|" PIN "Purchase=1.00"));
    EXPECT_EQ(r.TranCode, expected);
    if (expected == TranCode::kNone) {
      EXPECT_EQ(r.ResultCode, ResultCode::kInvalidAccountNumber);
    }
  }
}

TEST(EbtRequestTest, StoredFields) {
  CRequest cash;
  ASSERT_TRUE(ParseEbtRequest(cash, Fields("TranCode=Sale|CardType=Cash|" TRACK PIN "Purchase=20.00|CashBack=5.00")));
  EXPECT_EQ(cash.Amounts.Authorize, "2500");
  EXPECT_EQ(cash.Amounts.AccountType, "96");
  EXPECT_EQ(cash.CardType, "Cash");
  EXPECT_EQ(cash.AcctNo, "4111111111111111");
  EXPECT_EQ(cash.ExpDate, "1225");
  EXPECT_EQ(cash.Track2, "4111111111111111=2512");
  EXPECT_EQ(cash.DervdKey, "9876543210E00001");

  CRequest balance;
  ASSERT_TRUE(ParseEbtRequest(balance, Fields("TranCode=Balance|CardType=Foodstamp|Track2=4111111111111111=251|" PIN)));
  EXPECT_EQ(balance.Amounts.Authorize, "");
  EXPECT_EQ(balance.Amounts.AccountType, "98");
  EXPECT_EQ(balance.ExpDate, "");
  EXPECT_EQ(balance.TranCodeText, "Balance");

  // A track without '=' is the account as a whole.
  CRequest noEquals;
  ASSERT_TRUE(ParseEbtRequest(noEquals, Fields("TranCode=Balance|CardType=Cash|Track2=41111111111111112512|" PIN)));
  EXPECT_EQ(noEquals.AcctNo, "41111111111111112512");
  EXPECT_EQ(noEquals.ExpDate, "");
  EXPECT_EQ(noEquals.Track2, "41111111111111112512");

  CRequest keyed;
  ASSERT_TRUE(ParseEbtRequest(keyed, Fields("TranCode=Return|CardType=Foodstamp|AcctNo=4111111111111111|" PIN
                                           "Purchase=1.00")));
  EXPECT_EQ(keyed.Track2, "4111111111111111\x1C");
  EXPECT_FALSE(keyed.Amounts.Swiped);

  CRequest voucher;
  ASSERT_TRUE(ParseEbtRequest(voucher, Fields("TranCode=Voucher|CardType=Foodstamp|AcctNo=4111111111111111|"
                                             "ExpDate=1225|Purchase=1.00|AuthCode=12345678|VoucherNo=V12|" PIN)));
  EXPECT_EQ(voucher.Track2, "4111111111111111\x1C" "2512");
  EXPECT_EQ(voucher.AuthCode, "123456");
  EXPECT_EQ(voucher.VoucherNo, "V12");
  EXPECT_EQ(voucher.PINBlock, "");
  EXPECT_EQ(voucher.DervdKey, "");
}
