#include <gtest/gtest.h>

#include <iterator>

#include "support/RequestTestPeer.h"
#include "transaction/Request.h"

using requesttest::ExpectParses;
using requesttest::Fields;
using requesttest::ParseCase;
using requesttest::RequestParserTest;

namespace {

// The credit parser with the merchant parameters the fixture stored.
bool ParseCredit(CRequest& r, const RequestFieldMap& f) {
  return ParseCreditRequest(r, f, requesttest::StoredParameters());
}

const char* const kKeyed = "AcctNo=4111111111111111|ExpDate=1225|";
const std::string kTrack37 = "4111111111111111=25121010000000000000";  // 37 bytes

}  // namespace

using CreditRequestTest = RequestParserTest;

TEST_F(CreditRequestTest, TranCodesChecksAndTheirOrder) {
  const std::string keyed = kKeyed;
  const std::string track37 = "Track2=" + kTrack37 + "|";
  const std::string track38 = "Track2=" + kTrack37 + "0|";
  const struct {
    std::string first;  // the tran code, and card data when the row brings its own
    std::string rest;
    std::variant<TranCode, ResultCode> expected;
  } cases[] = {
      // tran codes
      {"", "Purchase=10.00", ResultCode::kInvalidTranCode},
      {"TranCode=sale|", "Purchase=10.00", ResultCode::kInvalidTranCode},
      {"TranCode=Sale|", "Purchase=10.00", TranCode::kSale},
      {"TranCode=Return|", "Purchase=10.00", TranCode::kReturn},
      {"TranCode=VoidSale|", "Purchase=10.00|AuthCode=123456|RefNo=77", TranCode::kVoidSale},
      {"TranCode=VoidReturn|", "Purchase=10.00|AuthCode=123456|RefNo=77", TranCode::kVoidReturn},
      {"TranCode=VoiceAuth|", "Purchase=10.00|AuthCode=123456", TranCode::kVoiceAuth},
      {"TranCode=PreAuth|", "Purchase=10.00|Authorize=12.00", TranCode::kPreAuth},
      {"TranCode=AuthOnly|", "Purchase=10.00|Authorize=12.00", TranCode::kAuthOnly},
      {"TranCode=PreAuthCapture|", "Purchase=10.00|AuthCode=123456", TranCode::kPreAuthCapture},
      {"TranCode=Adjust|", "Purchase=10.00|AuthCode=123456", TranCode::kAdjust},
      {"TranCode=Balance|", "Purchase=abc", TranCode::kBalance},
      {"TranCode=ZeroAuth|", "", TranCode::kZeroAuth},
      {"TranCode=FSASale|", "Purchase=10.00|FSAVision=5.00", TranCode::kFsaSale},
      {"TranCode=ReverseFSASale|", "Purchase=10.00|AuthCode=123456", TranCode::kReverseFsaSale},
      // card data
      {"TranCode=Sale|" + track37, "Purchase=10.00", TranCode::kSale},
      {"TranCode=Sale|" + track38, "Purchase=10.00|FSAVision=bad", ResultCode::kInvalidMagStripe},
      {"TranCode=Sale|Track2=4111111111111111|", "Purchase=10.00", ResultCode::kInvalidAccountNumber},
      {"TranCode=Sale|Track2=4111111111111111|", "Purchase=10.00|FSAVision=bad", ResultCode::kInvalidVision},
      {"TranCode=Sale|Track2=4111111111111111=2512|", "AcctNo=x|Purchase=10.00", TranCode::kSale},
      {"TranCode=Sale|ExpDate=1225|", "Purchase=10.00", ResultCode::kInvalidAccountNumber},
      {"TranCode=Sale|AcctNo=4111111111111111|", "Purchase=10.00", ResultCode::kInvalidExpDate},
      {"TranCode=Sale|AcctNo=4111111111111111|ExpDate=122|", "Purchase=10.00", ResultCode::kInvalidExpDate},
      {"TranCode=Sale|AcctNo=  1234567 |ExpDate=1225|", "Purchase=10.00", ResultCode::kInvalidAccountNumber},
      {"TranCode=Sale|AcctNo= 41111111 |ExpDate=1225|", "Purchase=10.00", TranCode::kSale},  // OTHER: no check digit
      // amounts, in check order
      {"TranCode=Sale|", "Purchase=10.00|FSAPrescription=1", ResultCode::kInvalidPrescription},
      {"TranCode=Sale|", "Purchase=10.00|FSAVision=1.0", ResultCode::kInvalidVision},
      {"TranCode=Sale|", "Purchase=10.00|FSADental=x.00", ResultCode::kInvalidDental},
      {"TranCode=Sale|", "Purchase=10.00|FSAClinical=", ResultCode::kInvalidClinical},
      {"TranCode=Sale|AcctNo=1234567|ExpDate=1225|", "Purchase=10.00|Tax=bad", ResultCode::kInvalidAccountNumber},
      {"TranCode=Sale|", "Purchase=bad|Tax=bad|CashBack=bad", ResultCode::kInvalidTax},
      {"TranCode=Sale|", "Purchase=bad|CashBack=bad", ResultCode::kInvalidCashBack},
      {"TranCode=Sale|", "Purchase=bad|Authorize=bad", ResultCode::kInvalidPurchase},
      {"TranCode=Sale|", "Gratuity=1.00", ResultCode::kInvalidPurchase},
      {"TranCode=Sale|", "Purchase=10.00|Gratuity=1", ResultCode::kInvalidGratuity},
      {"TranCode=Sale|", "Purchase=0.00", ResultCode::kInvalidAuthAmount},
      {"TranCode=Sale|", "Purchase=10.00|Authorize=12.5", TranCode::kSale},
      {"TranCode=PreAuth|", "Purchase=10.00|Authorize=12.5", ResultCode::kInvalidAuthAmount},
      {"TranCode=PreAuth|", "Purchase=10.00", ResultCode::kInvalidAuthAmount},
      {"TranCode=AuthOnly|", "Authorize=12.00", ResultCode::kInvalidPurchase},
      {"TranCode=AuthOnly|", "Authorize=12.00|Purchase=10.00|Gratuity=x", ResultCode::kInvalidGratuity},
      {"TranCode=AuthOnly|", "Authorize=0.00|Purchase=10.00", ResultCode::kInvalidAuthAmount},
      {"TranCode=Balance|", "", ResultCode::kInvalidPurchase},
      {"TranCode=Balance|", "Purchase=abc|Gratuity=bad", ResultCode::kInvalidGratuity},
      // a sign anywhere is refused, never dropped
      {"TranCode=Sale|", "Purchase=-5.00", ResultCode::kInvalidPurchase},
      {"TranCode=Sale|", "Purchase=1-2.00", ResultCode::kInvalidPurchase},
      {"TranCode=Sale|", "Purchase=--1.00", ResultCode::kInvalidPurchase},
      {"TranCode=Sale|", "Purchase=10.00|CashBack=5.0-0", ResultCode::kInvalidCashBack},
      {"TranCode=Sale|", "Purchase=10.00|FSADental=-1-.00", ResultCode::kInvalidDental},
      // check digit
      {"TranCode=Sale|AcctNo=4111111111111112|ExpDate=1225|", "Purchase=10.00", ResultCode::kCheckDigit},
      {"TranCode=Sale|AcctNo=411111111111111A|ExpDate=1225|", "Purchase=10.00", ResultCode::kCheckDigit},
      {"TranCode=Sale|AcctNo=411111111111111;|ExpDate=1225|", "Purchase=10.00", ResultCode::kCheckDigit},
      {"TranCode=Sale|AcctNo=7111111111111112|ExpDate=1225|", "Purchase=10.00", TranCode::kSale},
      // auth code and reference number
      {"TranCode=VoidSale|", "Purchase=10.00|RefNo=77", ResultCode::kInvalidAuthCode},
      {"TranCode=VoidSale|", "Purchase=10.00|AuthCode=1|RefNo=ABC", ResultCode::kInvalidRefNo},
      {"TranCode=VoidReturn|", "Purchase=10.00|AuthCode=1", ResultCode::kInvalidRefNo},
      {"TranCode=VoidSale|AcctNo=4111111111111112|ExpDate=1225|", "Purchase=10.00", ResultCode::kCheckDigit},
      {"TranCode=Adjust|", "Purchase=10.00", ResultCode::kInvalidAuthCode},
  };
  for (const auto& c : cases) {
    // Keyed card data unless the row brings its own.
    const bool ownCard = c.first.find("AcctNo") != std::string::npos || c.first.find("Track2") != std::string::npos ||
                         c.first.find("ExpDate") != std::string::npos;
    const ParseCase row{c.first + (ownCard ? "" : keyed) + c.rest, c.expected};
    ExpectParses(&row, 1, "", ParseCredit);
  }
}

TEST_F(CreditRequestTest, RestaurantOnlyCodesNeedMerchantCategory) {
  requesttest::StoreParameters({{4, "0"}});
  const ParseCase cases[] = {
      {"TranCode=PreAuth", ResultCode::kRestaurantOnly},  // before any card field
      {"TranCode=PreAuthCapture", ResultCode::kRestaurantOnly},
      {"TranCode=Adjust", ResultCode::kRestaurantOnly},
      {"TranCode=AuthOnly|AcctNo=4111111111111111|ExpDate=1225|Purchase=10.00|Authorize=12.00", TranCode::kAuthOnly},
      {"TranCode=Sale|AcctNo=4111111111111111|ExpDate=1225|Purchase=10.00", TranCode::kSale},
  };
  ExpectParses(cases, std::size(cases), "", ParseCredit);
}

TEST_F(CreditRequestTest, SaleAuthorizesTheSumOrTheLaneAmountAtCategoryZero) {
  CRequest sum;
  ASSERT_TRUE(ParseCredit(sum,
      Fields(std::string(kKeyed) + "TranCode=Sale|Purchase=10.00|CashBack=5.00|Gratuity=1.00|Authorize=12.00")));
  EXPECT_EQ(sum.Amounts.Purchase, "1000");
  EXPECT_EQ(sum.Amounts.CashBack, "500");
  EXPECT_EQ(sum.Amounts.Gratuity, "100");
  EXPECT_EQ(sum.Amounts.Authorize, "1600");
  EXPECT_EQ(sum.Amounts.RequestedAuthorize, "1200");

  requesttest::StoreParameters({{4, "0"}});
  CRequest lane;
  ASSERT_TRUE(ParseCredit(lane, Fields(std::string(kKeyed) + "TranCode=Sale|Purchase=10.00|Authorize=12.00")));
  EXPECT_EQ(lane.Amounts.Authorize, "1200");
}

TEST_F(CreditRequestTest, ZeroAuthAndBalanceCarryZeroAmounts) {
  for (const char* text : {"TranCode=ZeroAuth|CashBack=1.00", "TranCode=Balance|Purchase=abc|CashBack=1.00"}) {
    SCOPED_TRACE(text);
    CRequest r;
    ASSERT_TRUE(ParseCredit(r, Fields(std::string(kKeyed) + text)));
    EXPECT_EQ(r.Amounts.Authorize, "0");
    EXPECT_EQ(r.Amounts.Purchase, "0");
    EXPECT_EQ(r.Amounts.Gratuity, "0");
    EXPECT_EQ(r.Amounts.CashBack, "");
  }
}

TEST_F(CreditRequestTest, KeyedAndSwipedCardData) {
  CRequest keyed;
  ASSERT_TRUE(ParseCredit(keyed,
      Fields("TranCode=Sale|AcctNo= 4111111111111111 |ExpDate=1225|Purchase=10.00|Zip=123456789012|CVVData=999")));
  EXPECT_EQ(keyed.AcctNo, "4111111111111111");
  EXPECT_EQ(keyed.ExpDate, "1225");
  EXPECT_EQ(keyed.Track2, "4111111111111111\x1C" "2512");
  EXPECT_FALSE(keyed.Amounts.Swiped);
  EXPECT_EQ(keyed.CardType, "VISA");
  EXPECT_EQ(keyed.Zip, "123456789");
  EXPECT_TRUE(keyed.Amounts.ZipPresent);
  EXPECT_EQ(keyed.Address, "");
  EXPECT_EQ(keyed.CVVData, "999");
  EXPECT_TRUE(keyed.Amounts.CvvPresent);

  CRequest swiped;
  ASSERT_TRUE(ParseCredit(swiped,
      Fields("TranCode=Sale|Track2=5555555555554444=2512101|AcctNo=1|Purchase=10.00|Zip=|Address=1 Main Street")));
  EXPECT_EQ(swiped.AcctNo, "5555555555554444");
  EXPECT_EQ(swiped.ExpDate, "1225");
  EXPECT_EQ(swiped.Track2, "5555555555554444=2512101");
  EXPECT_TRUE(swiped.Amounts.Swiped);
  EXPECT_EQ(swiped.CardType, "M/C");
  EXPECT_FALSE(swiped.Amounts.ZipPresent);
  EXPECT_EQ(swiped.Address, "1 Main Street");
}

TEST_F(CreditRequestTest, CutsAndFlags) {
  CRequest r;
  ASSERT_TRUE(ParseCredit(r, Fields(std::string(kKeyed) +
                                          "TranCode=VoiceAuth|Purchase=10.00|AuthCode=12345678|"
                                          "RefNo=12345678901234567890|InvoiceNo=ABCDEFGHIJKLMNOPQRST|"
                                          "CustomerCode=0123456789ABCDEFGHIJ|Address=ignored without zip|"
                                          "Tax=1.00|FSAClinical=2.50")));
  EXPECT_EQ(r.AuthCode, "123456");
  EXPECT_EQ(r.RefNo, "1234567890123456");
  EXPECT_EQ(r.InvoiceNo, "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(r.CustomerCode, "456789ABCDEFGHIJ");
  EXPECT_EQ(r.Address, "");
  EXPECT_EQ(r.Amounts.Tax, "100");
  EXPECT_EQ(r.Amounts.FSAClinical, "250");
  EXPECT_TRUE(r.Amounts.Level2Present);
  EXPECT_EQ(r.TranCodeText, "VoiceAuth");

  CRequest adjust;
  ASSERT_TRUE(ParseCredit(adjust, Fields(std::string(kKeyed) + "TranCode=Adjust|Purchase=5.00|AuthCode=1")));
  EXPECT_EQ(adjust.TranCodeText, "Sale");
  EXPECT_EQ(adjust.Amounts.Purchase, "500");
  EXPECT_FALSE(adjust.Amounts.Level2Present);
}

TEST(CreditRulesTest, CardTypeFromPan) {
  const struct {
    const char* pan;
    const char* brand;
  } cases[] = {
      {"", "OTHER"},
      {"2221000000000009", "M/C"},
      {"2720990000000000", "M/C"},
      {"2721000000000000", "OTHER"},
      {"2221000000000", "OTHER"},
      {"341111111111111", "AMEX"},
      {"371111111111111", "AMEX"},
      {"351111111111111", "OTHER"},
      {"36111111111111", "DCVR"},
      {"3011111111111111", "DCVR"},
      {"3528000000000000", "DCVR"},
      {"3589000000000000", "DCVR"},
      {"3590000000000000", "OTHER"},
      {"3800000000000000", "DCVR"},
      {"4111111111111", "VISA"},
      {"4111111111111111", "VISA"},
      {"4111111111111111111", "VISA"},
      {"41111111111111", "OTHER"},
      {"5111111111111111", "M/C"},
      {"511111111111111", "OTHER"},
      {"6011000000000000", "DCVR"},
      {"601100000000000", "OTHER"},
      {"6011000000000000000", "DCVR"},
      {"6221260000000000", "DCVR"},
      {"6221250000000000", "OTHER"},
      {"6500000000000000", "DCVR"},
      {"6600000000000000", "OTHER"},
      {"60110A0000000000", "OTHER"},
      {"7111111111111111", "OTHER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pan);
    EXPECT_EQ(requestrules::CardTypeFromPan(c.pan), c.brand);
  }
}

TEST(CreditRulesTest, LuhnCheckDigit) {
  const struct {
    const char* pan;
    bool valid;
  } cases[] = {
      {"", false},          {"0", true},          {"4111111111111111", true}, {"4111111111111112", false},
      {"79927398713", true}, {"79927398710", false}, {"4111 1111 1111 1111", false},
      // ';' read as the digit 11 would make the sum a multiple of ten.
      {"411111111111111;", false},
      {"41111111111111-1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pan);
    EXPECT_EQ(requestrules::IsLuhnValid(c.pan), c.valid);
  }
}

TEST(CreditRulesTest, AmountToCentsText) {
  const struct {
    const char* amount;
    const char* cents;
  } cases[] = {
      {"", "00"}, {"12.34", "1234"}, {"-5.00", "500"}, {"+1.00", "100"}, {"1,234.50", "1,23450"}, {"0.00", "000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amount);
    EXPECT_EQ(requestrules::AmountToCentsText(c.amount), c.cents);
  }
}
