// The computed fields of processor messages: POS data code, CVV, brand data,
// tip-or-tax, FSA amounts and category data.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "parameters/ParamSettings.h"
#include "support/RequestTestPeer.h"
#include "transaction/Request.h"

namespace {

// The default merchant parameters with the given values in place.
CParamSet ParamsWith(std::initializer_list<std::pair<int, std::string>> values) {
  CParamSettings settings;
  settings.BuildDefaults();
  CParamSet set = settings.GetParamSet();
  for (const auto& [number, value] : values) {
    EXPECT_TRUE(set.Entry(number).SetValue(value)) << "parameter " << number << " refused " << value;
  }
  return set;
}

struct PosCase {
  const char* label;
  bool swiped;
  bool contactless;
  const char* cardType;
  const char* acctNo;
  const char* category;
  const char* emvSupport;
  const char* expected;
};

TEST(PosDataCodeTest, FollowsEntryModeCategoryBrandAndEmvSupport) {
  const PosCase cases[] = {
      {"category 3 swiped", true, false, "VISA", "4111111111111111", "3", "0", "602110612000"},
      {"category 3 keyed with EMV", false, false, "M/C", "5500000000000004", "3", "1", "602110612000"},
      {"category 3 contactless", true, true, "VISA", "4111111111111111", "3", "1", "602110612000"},
      {"swiped", true, false, "VISA", "4111111111111111", "0", "0", "212100202000"},
      {"keyed VISA category 0", false, false, "VISA", "4111111111111111", "0", "0", "212100702000"},
      {"keyed VISA category 1", false, false, "VISA", "4111111111111111", "1", "0", "212100602000"},
      {"keyed M/C category 0", false, false, "M/C", "5500000000000004", "0", "0", "212100602000"},
      {"contactless swipe", true, true, "VISA", "4111111111111111", "0", "0", "412100902000"},
      {"contactless swipe, EMV on", true, true, "VISA", "4111111111111111", "0", "1", "412100902000"},
      {"EMV on, UnionPay low end", true, false, "DCVR", "6221260000000000", "0", "1", "212100202000"},
      {"EMV on, below UnionPay", true, false, "DCVR", "6221250000000000", "0", "1", "512100202000"},
      {"EMV on, Discover", true, false, "DCVR", "6011000000000004", "0", "1", "512100202000"},
      {"EMV on, keyed Foodstamp", false, false, "Foodstamp", "6011000000000004", "0", "1", "212100602000"},
      {"EMV on, keyed Cash", false, false, "Cash", "6011000000000004", "0", "1", "212100602000"},
  };
  for (const PosCase& c : cases) {
    SCOPED_TRACE(c.label);
    CRequest request;
    request.Amounts.Swiped = c.swiped;
    request.Amounts.Contactless = c.contactless;
    request.CardType = c.cardType;
    request.AcctNo = c.acctNo;
    EXPECT_EQ(BuildPosDataCode(request, ParamsWith({{4, c.category}, {17, c.emvSupport}})), c.expected);
  }
}

TEST(PosDataCodeTest, MissingParametersCountAsZero) {
  CRequest request;
  request.CardType = "VISA";
  EXPECT_EQ(BuildPosDataCode(request, CParamSet()), "212100702000");
}

TEST(UnionPayBinTest, ThreeRangesInclusive) {
  const std::pair<const char*, bool> cases[] = {
      {"622125", false}, {"622126", true},  {"622925", true},  {"622926", false}, {"623999", false},
      {"624000", true},  {"626999", true},  {"627000", false}, {"628199", false}, {"628200", true},
      {"628899", true},  {"628900", false}, {"62212", false},  {"", false},       {"6241231234", true},
  };
  for (const auto& [acctNo, expected] : cases) {
    SCOPED_TRACE(acctNo);
    EXPECT_EQ(IsUnionPayBin(acctNo), expected);
  }
}

struct CvvCase {
  const char* cardType;
  bool swiped;
  bool cvvPresent;
  const char* cvvData;
  const char* expected;
};

TEST(CvvFieldTest, FirstMatchingRowDecides) {
  const CvvCase cases[] = {
      {"VISA", false, true, "123", "11 123"},
      {"DCVR", false, true, "123", "1  123"},
      {"AMEX", false, true, "123", "   123"},
      {"M/C", false, true, "1234", "  1234"},
      {"VISA", false, true, "12345", "112345"},
      {"VISA", false, true, "", "11    "},
      {"JCB", false, true, "123", ""},
      {"VISA", true, true, "123", ""},
      {"DCVR", true, false, "", ""},
      {"VISA", false, false, "", "00"},
      {"DCVR", false, false, "", "0"},
      {"AMEX", false, false, "", ""},
      {"VISA", false, true, "None", "90"},
      {"DCVR", false, true, "None", "9"},
      {"VISA", false, true, "Illegible", "20"},
      {"DCVR", false, true, "Illegible", "2"},
      {"M/C", false, true, "Illegible", ""},
      {"VISA", false, true, "12a", "00"},
      {"DCVR", false, true, "12a", "0"},
      {"AMEX", false, true, "12a", ""},
  };
  for (const CvvCase& c : cases) {
    SCOPED_TRACE(std::string(c.cardType) + " [" + c.cvvData + "]");
    CRequest request;
    request.CardType = c.cardType;
    request.Amounts.Swiped = c.swiped;
    request.Amounts.CvvPresent = c.cvvPresent;
    request.CVVData = c.cvvData;
    EXPECT_EQ(BuildCvvField(request), c.expected);
  }
}

TEST(BrandDataFieldTest, ReferenceDataOrVisaDefault) {
  const struct {
    const char* cardType;
    const char* acqRefData;
    const char* expected;
  } cases[] = {
      {"VISA", "", "aY"},        {"VISA", "REF1|212100202000|Y|M|003000", "REF1"},
      {"VISA", "|P|||", "aY"},   {"M/C", "", ""},
      {"M/C", "REF2|x", "REF2"}, {"AMEX", "REF3", "REF3"},
      {"DCVR", "REF4|", "REF4"}, {"OTHER", "REF5", ""},
      {"DEBIT", "REF6", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cardType) + " " + c.acqRefData);
    CRequest request;
    request.CardType = c.cardType;
    request.AcqRefData = CAcqRefData::Parse(c.acqRefData);
    EXPECT_EQ(BuildBrandDataField(request), c.expected);
  }
}

TEST(TipOrTaxFieldTest, GratuityElseLevel2TaxOutsideCategoryOne) {
  const struct {
    const char* gratuity;
    const char* tax;
    bool level2;
    const char* category;
    const char* expected;
  } cases[] = {
      {"500", "125", true, "1", "500"}, {"500", "", false, "0", "500"}, {"", "125", true, "0", "125"},
      {"", "125", true, "3", "125"},    {"", "125", true, "1", ""},     {"", "125", false, "0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("gratuity ") + c.gratuity + " category " + c.category);
    CRequest request;
    request.Amounts.Gratuity = c.gratuity;
    request.Amounts.Tax = c.tax;
    request.Amounts.Level2Present = c.level2;
    EXPECT_EQ(BuildTipOrTaxField(request, ParamsWith({{4, c.category}})), c.expected);
  }
}

TEST(FsaAmountsFieldTest, ElementsByBrand) {
  CRequest request;
  request.CardType = "VISA";
  request.Amounts.Authorize = "1000";
  request.Amounts.FSAPrescription = "400";
  EXPECT_EQ(BuildFsaAmountsField(request), "004S840C000000001000004U840C000000000400");

  request.CardType = "M/C";
  EXPECT_EQ(BuildFsaAmountsField(request), "0010840C0000000010000011840C000000000400");

  request.Amounts.FSAPrescription = "";
  EXPECT_EQ(BuildFsaAmountsField(request), "0010840C000000001000");

  request.CardType = "AMEX";
  EXPECT_EQ(BuildFsaAmountsField(request), "");
}

TEST(ZeroPadTest, RightAlignedKeepingTheLastDigits) {
  EXPECT_EQ(ZeroPadDecimal(1234, 12), "000000001234");
  EXPECT_EQ(ZeroPadDecimal(0, 12), "000000000000");
  EXPECT_EQ(ZeroPadDigits("", 4), "0000");
  EXPECT_EQ(ZeroPadDigits("abc", 4), "0000");
  EXPECT_EQ(ZeroPadDigits("123456", 4), "3456");
  EXPECT_EQ(ZeroPadDigits("7", 1), "7");
}

struct CategoryCase {
  const char* category;
  const char* cardType;
  bool level2;
  const char* customerCode;
  const char* expected;
};

TEST(CategoryDataFieldTest, TaggedElementsByCategoryAndBrand) {
  // InvoiceNo "INV0012345" as the parser stores it, Authorize 1000.
  const CategoryCase cases[] = {
      {"0", "AMEX", false, "", "aRd012345"},
      {"0", "VISA", false, "", "aR"},
      {"0", "VISA", true, "CUST9", "aRmCUST9"},
      {"0", "VISA", false, "CUST9", "aR"},
      {"0", "DEBIT", true, "C1", "aRmC1"},
      {"0", "Foodstamp", false, "", "aR"},
      {"0", "Cash", false, "", "aR"},
      {"0", "OTHER", false, "", ""},
      {"1", "AMEX", false, "", "aFd012345"},
      {"1", "M/C", true, "C1", "aFmC1"},
      {"1", "DCVR", false, "", "aF"},
      {"1", "Foodstamp", false, "", ""},
      {"3", "AMEX", false, "", "aDd012345"},
      {"3", "VISA", false, "", "aDcINV0012345k1000"},
      {"3", "DCVR", true, "C1", "aDcINV0012345k1000mC1"},
      {"3", "M/C", false, "", "aDk1000"},
      {"3", "DEBIT", false, "", ""},
      {"2", "VISA", false, "", ""},
      {"2", "AMEX", false, "", ""},
  };
  for (const CategoryCase& c : cases) {
    SCOPED_TRACE(std::string("category ") + c.category + " " + c.cardType);
    CRequest request;
    request.CardType = c.cardType;
    request.InvoiceNo = "INV0012345";
    request.CustomerCode = c.customerCode;
    request.Amounts.Level2Present = c.level2;
    request.Amounts.Authorize = "1000";
    EXPECT_EQ(BuildCategoryDataField(request, ParamsWith({{4, c.category}})), c.expected);
  }
}

TEST(CategoryDataFieldTest, InvoiceKeepsItsLast25Characters) {
  CRequest request;
  request.CardType = "VISA";
  request.InvoiceNo = "AB12";
  request.Amounts.Authorize = "1000";
  EXPECT_EQ(BuildCategoryDataField(request, ParamsWith({{4, "3"}})), "aDcAB12k1000");

  request.InvoiceNo = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0";  // 27 characters
  EXPECT_EQ(BuildCategoryDataField(request, ParamsWith({{4, "3"}})), "aDcCDEFGHIJKLMNOPQRSTUVWXYZ0k1000");
}

}  // namespace
