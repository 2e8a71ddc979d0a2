#include <gtest/gtest.h>

#include <iterator>

#include "support/RequestTestSupport.h"
#include "transaction/Request.h"

using requesttest::ExpectParses;
using requesttest::Fields;
using requesttest::ParseCase;

namespace {

bool ParseDebit(CRequest& r, const RequestFieldMap& f) { return r.ParseDebitRequest(f); }
bool ParseEbt(CRequest& r, const RequestFieldMap& f) { return r.ParseEbtRequest(f); }

#define PIN "PINBlock=0123456789ABCDEF|DervdKey=FFFF9876543210E00001|"
#define TRACK "Track2=4111111111111111=2512|"

}  // namespace

TEST(DebitRequestTest, TranCodesChecksAndTheirOrder) {
  const ParseCase cases[] = {
      {TRACK PIN "Purchase=10.00", 0, 100219},
      {"TranCode=Balance|" TRACK PIN "Purchase=10.00", 0, 100219},
      {"TranCode=sale|" TRACK PIN "Purchase=10.00", 0, 100219},
      {"TranCode=Sale|" TRACK PIN "Purchase=10.00", 12, 0},
      {"TranCode=Return|" TRACK PIN "Purchase=10.00", 13, 0},
      {"TranCode=Sale|AcctNo=4111111111111111|ExpDate=1225|" PIN "Purchase=10.00", 0, 100212},
      {"TranCode=Sale|Track2=1234567|" PIN "Purchase=10.00", 0, 100212},
      {"TranCode=Sale|Track2=12345678|" PIN "Purchase=10.00", 12, 0},
      {"TranCode=Sale|Track2=4111111111111111=25121010000000000000|" PIN "Purchase=10.00", 12, 0},
      {"TranCode=Sale|Track2=4111111111111111=251210100000000000000|" PIN "Purchase=10.00", 0, 100212},
      {"TranCode=Sale|" TRACK PIN "Gratuity=bad", 0, 100211},
      {"TranCode=Sale|" TRACK PIN "Purchase=10", 0, 100211},
      {"TranCode=Sale|" TRACK PIN "Purchase=1-0.00", 0, 100211},
      {"TranCode=Sale|" TRACK PIN "Purchase=10.00|Gratuity=1|CashBack=1", 0, 100210},
      {"TranCode=Sale|" TRACK PIN "Purchase=10.00|CashBack=1", 0, 100209},
      {"TranCode=Sale|" TRACK PIN "Purchase=0.00|CashBack=0.00", 0, 100208},
      {"TranCode=Sale|" TRACK "Purchase=10.00|DervdKey=x", 0, 100213},
      {"TranCode=Sale|" TRACK "Purchase=10.00|PINBlock=0123456789ABCDE|DervdKey=x", 0, 100213},
      {"TranCode=Sale|" TRACK "Purchase=10.00|PINBlock=0123456789ABCDEF0", 0, 100213},
      {"TranCode=Sale|" TRACK "Purchase=10.00|PINBlock=0123456789ABCDEF", 0, 100214},
      {"TranCode=Sale|" TRACK "Purchase=10.00|PINBlock=0123456789ABCDEF|DervdKey=0123456789ABCDE", 0, 100214},
      {"TranCode=Sale|" TRACK "Purchase=10.00|PINBlock=0123456789ABCDEF|DervdKey=0123456789ABCDEF01234", 0, 100214},
      {"TranCode=Sale|" TRACK "Purchase=10.00|PINBlock=0123456789ABCDEF|DervdKey=0123456789ABCDEF", 12, 0},
  };
  ExpectParses(cases, std::size(cases), "", ParseDebit);
}

TEST(DebitRequestTest, StoredFields) {
  CRequest r;
  ASSERT_TRUE(r.ParseDebitRequest(Fields("TranCode=Sale|" TRACK PIN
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
    ASSERT_TRUE(d.ParseDebitRequest(Fields(std::string("TranCode=Return|" TRACK PIN "Purchase=1.00") + s.selection)));
    EXPECT_EQ(d.Amounts.AccountType, s.accountType);
  }

  CRequest noEquals;
  ASSERT_TRUE(noEquals.ParseDebitRequest(Fields("TranCode=Sale|Track2=41111111111111112512|" PIN "Purchase=1.00")));
  EXPECT_EQ(noEquals.AcctNo, "");
  EXPECT_EQ(noEquals.ExpDate, "");
}

TEST(EbtRequestTest, TranCodesChecksAndTheirOrder) {
  const ParseCase cases[] = {
      {"CardType=Foodstamp|" TRACK PIN "Purchase=1.00", 0, 100219},
      {"TranCode=Sale|" TRACK PIN "Purchase=1.00", 0, 100228},
      {"TranCode=Sale|CardType=Credit|" TRACK PIN "Purchase=1.00", 0, 100228},
      {"TranCode=Sale|CardType=foodstamp|" TRACK PIN "Purchase=1.00", 0, 100228},
      {"TranCode=Sale|CardType=Foodstamp|" TRACK PIN "Purchase=1.00", 16, 0},
      {"TranCode=Return|CardType=Foodstamp|" TRACK PIN "Purchase=1.00", 17, 0},
      {"TranCode=Voucher|CardType=Foodstamp|" TRACK "Purchase=1.00|AuthCode=1|VoucherNo=V", 20, 0},
      {"TranCode=VoucherReturn|CardType=Foodstamp|" TRACK "Purchase=1.00|AuthCode=1|VoucherNo=V", 21, 0},
      {"TranCode=Balance|CardType=Foodstamp|" TRACK PIN, 22, 0},
      {"TranCode=Sale|CardType=Cash|" TRACK PIN "Purchase=1.00", 18, 0},
      {"TranCode=Return|CardType=Cash|" TRACK PIN "Purchase=1.00", 19, 0},
      {"TranCode=Balance|CardType=Cash|" TRACK PIN, 22, 0},
      {"TranCode=Voucher|CardType=Cash|" TRACK "Purchase=1.00|AuthCode=1|VoucherNo=V", 0, 100219},
      {"TranCode=Sale|CardType=Cash|Track2=4111111111111111=25121010000000000000|" PIN "Purchase=1.00", 18, 0},
      {"TranCode=Sale|CardType=Cash|Track2=4111111111111111=251210100000000000000|" PIN "Purchase=1.00", 0, 100212},
      {"TranCode=Sale|CardType=Cash|ExpDate=1225|" PIN "Purchase=1.00", 0, 100204},
      {"TranCode=Sale|CardType=Cash|AcctNo=4111111111111111|ExpDate=125|" PIN "Purchase=1.00", 0, 100205},
      {"TranCode=Sale|CardType=Cash|AcctNo=4111111111111111|" PIN "Purchase=1.00", 18, 0},
      {"TranCode=Sale|CardType=Cash|AcctNo=1234567|" PIN "Purchase=1.00", 0, 100204},
      {"TranCode=Sale|CardType=Cash|AcctNo=12345678|" PIN "Purchase=1.00", 18, 0},
      {"TranCode=Sale|CardType=Cash|Track2=1234567|" PIN "Purchase=1.00", 0, 100204},
      {"TranCode=Sale|CardType=Cash|" TRACK PIN "CashBack=1.00", 0, 100211},
      {"TranCode=Sale|CardType=Cash|" TRACK PIN "Purchase=-1-.00", 0, 100211},
      {"TranCode=Sale|CardType=Foodstamp|" TRACK PIN "Purchase=1.00|CashBack=1.00", 0, 100209},
      {"TranCode=Sale|CardType=Cash|" TRACK PIN "Purchase=1.00|CashBack=1", 0, 100209},
      {"TranCode=Sale|CardType=Cash|" TRACK PIN "Purchase=0.00|CashBack=0.00", 0, 100208},
      {"TranCode=Voucher|CardType=Foodstamp|" TRACK PIN "Purchase=1.00|VoucherNo=V", 0, 100206},
      {"TranCode=Voucher|CardType=Foodstamp|" TRACK PIN "Purchase=1.00|AuthCode=1", 0, 100229},
      {"TranCode=Sale|CardType=Foodstamp|" TRACK "Purchase=1.00", 0, 100213},
      {"TranCode=Sale|CardType=Foodstamp|" TRACK "Purchase=1.00|PINBlock=0123456789ABCDEF", 0, 100214},
      {"TranCode=Balance|CardType=Cash|" TRACK, 0, 100213},
  };
  ExpectParses(cases, std::size(cases), "", ParseEbt);
}

TEST(EbtRequestTest, AccountTextIsNeverCut) {
  const std::string account130(130, '1');
  for (const auto& [account, expected] : {std::pair{account130, 18}, std::pair{account130 + "1", 0}}) {
    SCOPED_TRACE(account.size());
    CRequest r;
    r.ParseEbtRequest(Fields("TranCode=Sale|CardType=Cash|AcctNo=" + account + "|" PIN "Purchase=1.00"));
    EXPECT_EQ(r.TranCode, expected);
    if (expected == 0) {
      EXPECT_EQ(r.ResultCode, 100204);
    }
  }
}

TEST(EbtRequestTest, StoredFields) {
  CRequest cash;
  ASSERT_TRUE(cash.ParseEbtRequest(Fields("TranCode=Sale|CardType=Cash|" TRACK PIN "Purchase=20.00|CashBack=5.00")));
  EXPECT_EQ(cash.Amounts.Authorize, "2500");
  EXPECT_EQ(cash.Amounts.AccountType, "96");
  EXPECT_EQ(cash.CardType, "Cash");
  EXPECT_EQ(cash.AcctNo, "4111111111111111");
  EXPECT_EQ(cash.ExpDate, "1225");
  EXPECT_EQ(cash.Track2, "4111111111111111=2512");
  EXPECT_EQ(cash.DervdKey, "9876543210E00001");

  CRequest balance;
  ASSERT_TRUE(balance.ParseEbtRequest(Fields("TranCode=Balance|CardType=Foodstamp|Track2=4111111111111111=251|" PIN)));
  EXPECT_EQ(balance.Amounts.Authorize, "");
  EXPECT_EQ(balance.Amounts.AccountType, "98");
  EXPECT_EQ(balance.ExpDate, "");
  EXPECT_EQ(balance.TranCodeText, "Balance");

  // A track without '=' is the account as a whole.
  CRequest noEquals;
  ASSERT_TRUE(noEquals.ParseEbtRequest(Fields("TranCode=Balance|CardType=Cash|Track2=41111111111111112512|" PIN)));
  EXPECT_EQ(noEquals.AcctNo, "41111111111111112512");
  EXPECT_EQ(noEquals.ExpDate, "");
  EXPECT_EQ(noEquals.Track2, "41111111111111112512");

  CRequest keyed;
  ASSERT_TRUE(keyed.ParseEbtRequest(Fields("TranCode=Return|CardType=Foodstamp|AcctNo=4111111111111111|" PIN
                                           "Purchase=1.00")));
  EXPECT_EQ(keyed.Track2, "4111111111111111\x1C");
  EXPECT_FALSE(keyed.Amounts.Swiped);

  CRequest voucher;
  ASSERT_TRUE(voucher.ParseEbtRequest(Fields("TranCode=Voucher|CardType=Foodstamp|AcctNo=4111111111111111|"
                                             "ExpDate=1225|Purchase=1.00|AuthCode=12345678|VoucherNo=V12|" PIN)));
  EXPECT_EQ(voucher.Track2, "4111111111111111\x1C" "2512");
  EXPECT_EQ(voucher.AuthCode, "123456");
  EXPECT_EQ(voucher.VoucherNo, "V12");
  EXPECT_EQ(voucher.PINBlock, "");
  EXPECT_EQ(voucher.DervdKey, "");
}
