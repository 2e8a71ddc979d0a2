#include <gtest/gtest.h>

#include <iterator>

#include "support/RequestTestPeer.h"
#include "transaction/Request.h"

using requesttest::RequestParserTest;
using requesttest::Visible;
using requesttest::WithFS;

namespace {

#define COMMON "TStream=Transaction|MerchantID=1|ClientID=C1|"
#define CREDIT_SALE "TranType=Credit|TranCode=Sale|AcctNo=4111111111111111|ExpDate=1225|Purchase=10.00|"
#define DOCS "InvoiceNo=INV1|RefNo=77|"

// Parses a '|'-separated request text the way SetRequest does after a good
// decryption.
CRequest Parse(const std::string& text) {
  CRequest request;
  request.RequestText = WithFS(text);
  request.EnvelopeMode = CRequest::kModeProcess;
  ParseRequest(request, requesttest::StoredParameters(), TheCryptoService);
  return request;
}

// A request text and what its parse gives: a tran code (success, result code
// 1003) or a result code (failure, tran code kNone).
struct Case {
  std::string text;
  std::variant<TranCode, ResultCode> expected;
};

void ExpectOutcomes(const Case* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(Visible(c.text));
    const CRequest r = Parse(c.text);
    if (const TranCode* tranCode = std::get_if<TranCode>(&c.expected)) {
      EXPECT_EQ(r.TranCode, *tranCode);
      EXPECT_EQ(r.ResultCode, ResultCode::kInvalidCommandFormat);
    } else {
      EXPECT_EQ(r.TranCode, TranCode::kNone);
      EXPECT_EQ(r.ResultCode, std::get<ResultCode>(c.expected));
    }
  }
}

}  // namespace

using RequestParsingTest = RequestParserTest;

TEST_F(RequestParsingTest, CommonFieldsInCheckOrder) {
  const Case cases[] = {
      {"", ResultCode::kTStreamMissing},
      {"TStream|MerchantID|ClientID", ResultCode::kTStreamMissing},
      {"MerchantID=1|ClientID=C1|TranType=Credit", ResultCode::kTStreamMissing},
      {"TStream=transaction|MerchantID=1", ResultCode::kInvalidTStream},
      {"TStream=Transaction|ClientID=C1", ResultCode::kMerchantIdMissing},
      {"TStream=Transaction|MerchantID=1|TranType=Credit|" DOCS, ResultCode::kClientUpgradeRequired},
      {COMMON "InvoiceNo=1|RefNo=1", ResultCode::kInvalidTranType},
      {COMMON "TranType=Check|" DOCS, ResultCode::kInvalidTranType},
      {COMMON "TranType=credit|" DOCS, ResultCode::kInvalidTranType},
      {COMMON "TranType=Credit|RefNo=1", ResultCode::kInvoiceMissing},
      {COMMON "TranType=Credit|InvoiceNo=1", ResultCode::kReferenceMissing},
      {COMMON CREDIT_SALE DOCS, TranCode::kSale},
      {COMMON "TranType=Debit|" DOCS, ResultCode::kInvalidTranCode},
      {COMMON "TranType=EBT|" DOCS, ResultCode::kInvalidTranCode},
      {COMMON "TranType=EMVCredit|" DOCS, ResultCode::kInvalidEmvEntrySource},
      {COMMON "TranType=EMVCredit|EMVEntrySource=ChipRead|" DOCS, ResultCode::kInvalidTranCode},
      {"TStream=Admin|MerchantID=1|ClientID=C1", ResultCode::kInvalidTranCode},
      {"TStream=Admin|MerchantID=1|ClientID=C1|TranCode=ServerVersion", TranCode::kServerVersion},
      {"TStream=Admin|MerchantID=1|TranCode=ServerVersion", ResultCode::kClientUpgradeRequired},
      // key=value details
      {COMMON CREDIT_SALE DOCS "Memo=a=b", TranCode::kSale},
      {COMMON CREDIT_SALE DOCS "||noequals||", TranCode::kSale},
      {COMMON CREDIT_SALE DOCS "TranCode=Nope", ResultCode::kInvalidTranCode},
      {"=|" COMMON CREDIT_SALE DOCS, TranCode::kSale},
      // encrypted swipe fields, before any decryption
      {COMMON CREDIT_SALE DOCS "EncryptedFormat=UniMag", ResultCode::kInvalidEncryptedFormat},
      {COMMON CREDIT_SALE DOCS "EncryptedFormat=UniMagIIVyr|EncryptedKey=FFFF", ResultCode::kInvalidEncryptedBlock},
      {COMMON CREDIT_SALE DOCS "EncryptedFormat=UniMagSecureMagVyr|EncryptedBlock=00",
       ResultCode::kInvalidEncryptedKey},
  };
  ExpectOutcomes(cases, std::size(cases));
}

// A control byte in any value would break the processor message and its dial
// framing: the whole request is refused as badly formed.
TEST_F(RequestParsingTest, ControlBytesInValuesAreRefused) {
  const std::string base = COMMON CREDIT_SALE DOCS;
  const Case cases[] = {
      {base + "Memo=a\tb", ResultCode::kInvalidCommandFormat},
      {base + "Memo=a\x7F", ResultCode::kInvalidCommandFormat},
      {base + "Memo=a\x02", ResultCode::kInvalidCommandFormat},
      {base + "Memo=a\r\n", ResultCode::kInvalidCommandFormat},
      {base + "Unknown=\x03", ResultCode::kInvalidCommandFormat},
      {"TStream=\x01|MerchantID=1", ResultCode::kInvalidCommandFormat},
      {base + "Memo=caf\xC3\xA9 ~", TranCode::kSale},
  };
  ExpectOutcomes(cases, std::size(cases));
}

// Amounts are kept as cents without a sign, so a negative one could only be
// charged as positive: every amount field a family reads refuses it with that
// field's code, also where the field is otherwise any text (a Balance's or a
// zero authorisation's Purchase) or ignored when it is no amount (the lane's
// Authorize). Each request parses as it stands; the field, given again with a
// negative value, replaces its good one.
TEST_F(RequestParsingTest, ANegativeAmountInAnyFieldIsRefusedWithThatFieldsCode) {
  const std::string credit = COMMON DOCS "TranType=Credit|AcctNo=4111111111111111|ExpDate=1225|";
  const std::string creditSale = credit + "TranCode=Sale|Purchase=5.00|Gratuity=1.00|CashBack=1.00|Tax=0.50|"
                                          "FSAPrescription=1.00|FSAVision=1.00|FSADental=1.00|FSAClinical=1.00|"
                                          "Authorize=8.00|";
  const std::string creditPreAuth = credit + "TranCode=PreAuth|Purchase=5.00|Gratuity=1.00|Authorize=6.00|";
  const std::string emv = COMMON DOCS "TranType=EMVCredit|EMVEntrySource=ChipRead|AcctNo=4111111111111111|"
                                      "ExpDate=1225|";
  const std::string emvSale = emv + "TranCode=EMVSale|Purchase=5.00|Gratuity=1.00|CashBack=1.00|Tax=0.50|"
                                    "FSAPrescription=1.00|FSAVision=1.00|FSADental=1.00|FSAClinical=1.00|"
                                    "Authorize=8.00|";
  const std::string debitSale = COMMON DOCS "TranType=Debit|TranCode=Sale|Track2=4111111111111111=2512|"
                                            "PINBlock=0123456789ABCDEF|DervdKey=FFFF9876543210E0|"
                                            "Purchase=5.00|Gratuity=1.00|CashBack=1.00|";
  const std::string ebtCashSale = COMMON DOCS "TranType=EBT|CardType=Cash|TranCode=Sale|"
                                              "Track2=4111111111111111=2512|PINBlock=0123456789ABCDEF|"
                                              "DervdKey=FFFF9876543210E0|Purchase=5.00|CashBack=1.00|";
  const struct {
    std::string request;
    const char* field;
    ResultCode code;
  } rows[] = {
      {creditSale, "Purchase", ResultCode::kInvalidPurchase},
      {creditSale, "Gratuity", ResultCode::kInvalidGratuity},
      {creditSale, "CashBack", ResultCode::kInvalidCashBack},
      {creditSale, "Tax", ResultCode::kInvalidTax},
      {creditSale, "FSAPrescription", ResultCode::kInvalidPrescription},
      {creditSale, "FSAVision", ResultCode::kInvalidVision},
      {creditSale, "FSADental", ResultCode::kInvalidDental},
      {creditSale, "FSAClinical", ResultCode::kInvalidClinical},
      {creditSale, "Authorize", ResultCode::kInvalidAuthAmount},
      {creditPreAuth, "Authorize", ResultCode::kInvalidAuthAmount},
      {creditPreAuth, "Purchase", ResultCode::kInvalidPurchase},
      {creditPreAuth, "Gratuity", ResultCode::kInvalidGratuity},
      {credit + "TranCode=Balance|Purchase=abc|", "Purchase", ResultCode::kInvalidPurchase},
      {credit + "TranCode=ZeroAuth|", "Authorize", ResultCode::kInvalidAuthAmount},
      {emvSale, "Purchase", ResultCode::kInvalidPurchase},
      {emvSale, "Gratuity", ResultCode::kInvalidGratuity},
      {emvSale, "CashBack", ResultCode::kInvalidCashBack},
      {emvSale, "Tax", ResultCode::kInvalidTax},
      {emvSale, "FSAPrescription", ResultCode::kInvalidPrescription},
      {emvSale, "FSAVision", ResultCode::kInvalidVision},
      {emvSale, "FSADental", ResultCode::kInvalidDental},
      {emvSale, "FSAClinical", ResultCode::kInvalidClinical},
      {emvSale, "Authorize", ResultCode::kInvalidAuthAmount},
      {emv + "TranCode=EMVZeroAuth|Purchase=x|", "Purchase", ResultCode::kInvalidPurchase},
      {debitSale, "Purchase", ResultCode::kInvalidPurchase},
      {debitSale, "Gratuity", ResultCode::kInvalidGratuity},
      {debitSale, "CashBack", ResultCode::kInvalidCashBack},
      {ebtCashSale, "Purchase", ResultCode::kInvalidPurchase},
      {ebtCashSale, "CashBack", ResultCode::kInvalidCashBack},
  };
  const char* const negatives[] = {"-1.00", "-0.00", "-123.45", "--1", " -1", "--1.00", " -1.00"};
  for (const auto& row : rows) {
    SCOPED_TRACE(Visible(row.request));
    ASSERT_NE(Parse(row.request).TranCode, TranCode::kNone) << ResultCodeNumber(Parse(row.request).ResultCode);
    for (const char* negative : negatives) {
      SCOPED_TRACE(std::string(row.field) + "=" + negative);
      const CRequest r = Parse(row.request + row.field + "=" + negative);
      EXPECT_EQ(r.TranCode, TranCode::kNone);
      EXPECT_EQ(ResultCodeNumber(r.ResultCode), ResultCodeNumber(row.code));
    }
  }
}

TEST_F(RequestParsingTest, StoredCommonFields) {
  const CRequest r = Parse(COMMON CREDIT_SALE "InvoiceNo=ABCDEFGHIJKL|RefNo=1|RefNo=12345678901234567890|"
                                              "OperatorID=123456789012345678901234567890|OriginalDate=010203|"
                                              "OriginalTime=0405|Memo=m=1234567890123456789012345678901234567890|"
                                              "Duplicate=Override|AcqRefData=a_b__c|AccountSource=Contactless|"
                                              "PartialAuth=Allow");
  ASSERT_EQ(r.TranCode, TranCode::kSale);
  EXPECT_EQ(r.TStream, "Transaction");
  EXPECT_EQ(r.MerchantID, "123456789012");
  EXPECT_EQ(r.ClientID, "C1");
  EXPECT_EQ(r.OperatorID, "12345678901234567890");
  EXPECT_EQ(r.Amounts.OriginalDate, "010203");
  EXPECT_EQ(r.Amounts.OriginalTime, "0405");
  EXPECT_EQ(r.Memo, "m=12345678901234567890123456789012345678");
  EXPECT_EQ(r.AcqRefData.ProcessorData, "a b  c") << "blanks come as '_'";
  EXPECT_TRUE(r.Amounts.DuplicateOverride);
  EXPECT_TRUE(r.Amounts.Contactless);
  EXPECT_TRUE(r.Amounts.PartialAuthAllowed);
  // The credit parser replaces the common cuts with the first 16 characters.
  EXPECT_EQ(r.InvoiceNo, "ABCDEFGHIJKL");
  EXPECT_EQ(r.RefNo, "1234567890123456");

  // Before the family parser runs, the common cuts stand: last 10 and last 16.
  const CRequest early = Parse(COMMON "TranType=Credit|InvoiceNo=ABCDEFGHIJKL|RefNo=12345678901234567890");
  EXPECT_EQ(early.InvoiceNo, "CDEFGHIJKL");
  EXPECT_EQ(early.RefNo, "5678901234567890");
}

// What the processor messages send is normalised once, here: the invoice and
// customer code upper-case, the zip blank-padded to 9.
TEST_F(RequestParsingTest, InvoiceCustomerCodeAndZipAreStoredAsTheProcessorGetsThem) {
  const struct {
    const char* text;
    const char* invoice;
    const char* customerCode;
    const char* zip;
  } cases[] = {
      {COMMON CREDIT_SALE "InvoiceNo=inv-7a|RefNo=1|Tax=1.00|CustomerCode=cust9x|Zip=123", "INV-7A", "CUST9X",
       "123      "},
      {COMMON CREDIT_SALE "InvoiceNo=Ab|RefNo=1|Zip=123456789012", "AB", "", "123456789"},
      {COMMON "TranType=EMVCredit|TranCode=EMVSale|EMVEntrySource=ChipRead|AcctNo=4111111111111111|ExpDate=1225|"
              "Purchase=1.00|InvoiceNo=e1|RefNo=1|Zip=9",
       "E1", "", "9        "},
      {COMMON "TranType=Debit|TranCode=Sale|Track2=4111111111111111=2512|Purchase=1.00|"
              "PINBlock=0123456789ABCDEF|DervdKey=FFFF9876543210E0|InvoiceNo=d1|RefNo=1",
       "D1", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const CRequest r = Parse(c.text);
    ASSERT_NE(r.TranCode, TranCode::kNone) << ResultCodeNumber(r.ResultCode);
    EXPECT_EQ(r.InvoiceNo, c.invoice);
    EXPECT_EQ(r.CustomerCode, c.customerCode);
    EXPECT_EQ(r.Zip, c.zip);
  }
}

TEST_F(RequestParsingTest, FlagsAreClearedBeforeEachParse) {
  CRequest r;
  r.Amounts.Swiped = r.Amounts.ZipPresent = r.Amounts.DuplicateOverride = r.Amounts.CvvPresent = true;
  r.Amounts.Level2Present = r.Amounts.Contactless = r.Amounts.PartialAuthAllowed = true;
  r.RequestText = WithFS(COMMON CREDIT_SALE DOCS "Duplicate=override|AccountSource=Reader|PartialAuth=allow");
  ParseRequest(r, requesttest::StoredParameters(), TheCryptoService);
  ASSERT_EQ(r.TranCode, TranCode::kSale);
  EXPECT_FALSE(r.Amounts.Swiped || r.Amounts.ZipPresent || r.Amounts.DuplicateOverride || r.Amounts.CvvPresent ||
               r.Amounts.Level2Present || r.Amounts.Contactless || r.Amounts.PartialAuthAllowed);
}

TEST_F(RequestParsingTest, MerchantIdComesFromTheParametersUnlessMultipleIdsAreOn) {
  const std::string rest = "|ClientID=C1|TranType=Credit|TranCode=ZeroAuth|AcctNo=4111111111111111|ExpDate=1225|" DOCS;
  EXPECT_EQ(Parse("TStream=Transaction|MerchantID=" + rest).MerchantID, "123456789012");
  EXPECT_EQ(Parse("TStream=Transaction|MerchantID=99999999999999999999999" + rest).MerchantID, "123456789012");

  requesttest::StoreParameters({{20, "Y"}, {2, "123456789012"}});
  const Case cases[] = {
      {"TStream=Transaction|MerchantID=" + rest, ResultCode::kInvalidMerchantId},
      {"TStream=Transaction|MerchantID=" + std::string(23, '9') + rest, ResultCode::kInvalidMerchantId},
      {"TStream=Transaction|MerchantID=" + std::string(22, '9') + rest, TranCode::kZeroAuth},
  };
  ExpectOutcomes(cases, std::size(cases));
  EXPECT_EQ(Parse("TStream=Transaction|MerchantID=LANE7" + rest).MerchantID, "LANE7");
}
