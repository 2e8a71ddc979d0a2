#include <gtest/gtest.h>

#include <iterator>

#include "support/RequestTestPeer.h"
#include "transaction/Request.h"

using requesttest::ExpectParses;
using requesttest::Fields;
using requesttest::ParseCase;

namespace {

// The request parser runs the chip fields first and the rest only after them.
bool ParseEmv(CRequest& r, const RequestFieldMap& f) { return ParseEmvFields(r, f) && ParseEmvRequest(r, f); }
bool ParseAdmin(CRequest& r, const RequestFieldMap& f) { return ParseAdminRequest(r, f); }

#define CARD "AcctNo=4111111111111111|ExpDate=1225|"

}  // namespace

TEST(EmvRequestTest, TranCodesChecksAndTheirOrder) {
  const ParseCase cases[] = {
      {"TranCode=EMVSale|" CARD "Purchase=1.00", ResultCode::kInvalidEmvEntrySource},
      {"EMVEntrySource=ChipRead|" CARD "Purchase=1.00", ResultCode::kInvalidTranCode},
      {"EMVEntrySource=|TranCode=EMVSale|" CARD "Purchase=1.00", TranCode::kEmvSale},
      {"EMVEntrySource=ChipRead|TranCode=EMVReturn|" CARD "Purchase=1.00", TranCode::kEmvReturn},
      {"EMVEntrySource=ChipRead|TranCode=EMVVoidSale|" CARD "Purchase=1.00", TranCode::kEmvVoidSale},
      {"EMVEntrySource=ChipRead|TranCode=EMVVoidReturn|" CARD "Purchase=1.00", TranCode::kEmvVoidReturn},
      {"EMVEntrySource=ChipRead|TranCode=EMVVoiceAuth|" CARD "Purchase=1.00", TranCode::kEmvVoiceAuth},
      {"EMVEntrySource=ChipRead|TranCode=EMVZeroAuth|" CARD "Purchase=x", TranCode::kEmvZeroAuth},
      {"EMVEntrySource=ChipRead|TranCode=EMVZeroAuth|" CARD, ResultCode::kInvalidPurchase},
      {"EMVEntrySource=ChipRead|TranCode=EMVOfflineDeclinedSale|AcctNo=71111111|ExpDate=1225|Purchase=1.00",
       TranCode::kEmvOfflineDeclinedSale},
      {"EMVEntrySource=ChipRead|TranCode=EMVChipOverrideSale|" CARD "Purchase=1.00", TranCode::kEmvChipOverrideSale},
      {"EMVEntrySource=ChipRead|TranCode=EMVOfflineApprovedSale|" CARD "Purchase=1.00", ResultCode::kInvalidTranCode},
      {"EMVEntrySource=ChipRead|TranCode=EMVTimeoutReversal|OriginalTranCode=EMVOfflineApprovedSale|" CARD
       "Purchase=1.00",
       TranCode::kEmvTimeoutReversal},
      {"EMVEntrySource=ChipRead|TranCode=EMVTimeoutReversal|OriginalTranCode=EMVZeroAuth|" CARD "Purchase=1.00",
       ResultCode::kInvalidOriginalTranCode},
      {"EMVEntrySource=ChipRead|TranCode=EMVTimeoutReversal|" CARD "Purchase=1.00",
       ResultCode::kInvalidOriginalTranCode},
      {"EMVEntrySource=ChipRead|TranCode=EMVSale|Track2=4111111111111111=25121010000000000000000|Purchase=1.00",
       ResultCode::kInvalidMagStripe},
      {"EMVEntrySource=ChipRead|TranCode=EMVSale|Purchase=1.00", ResultCode::kInvalidAccountNumber},
      {"EMVEntrySource=ChipRead|TranCode=EMVSale|AcctNo=4111111111111111|Purchase=1.00", ResultCode::kInvalidExpDate},
      {"EMVEntrySource=ChipRead|TranCode=EMVSale|" CARD "Purchase=1.00|FSAPrescription=1",
       ResultCode::kInvalidPrescription},
      {"EMVEntrySource=ChipRead|TranCode=EMVSale|" CARD "Purchase=1.00|FSAClinical=1", ResultCode::kInvalidClinical},
      {"EMVEntrySource=ChipRead|TranCode=EMVSale|AcctNo=4111111|ExpDate=1225|Purchase=1.00|Tax=x",
       ResultCode::kInvalidAccountNumber},
      {"EMVEntrySource=ChipRead|TranCode=EMVSale|" CARD "Purchase=x|Tax=x|CashBack=x", ResultCode::kInvalidTax},
      {"EMVEntrySource=ChipRead|TranCode=EMVSale|" CARD "Purchase=x|CashBack=x", ResultCode::kInvalidCashBack},
      {"EMVEntrySource=ChipRead|TranCode=EMVSale|" CARD "Purchase=x|Gratuity=x|Authorize=x",
       ResultCode::kInvalidPurchase},
      {"EMVEntrySource=ChipRead|TranCode=EMVSale|" CARD "Purchase=1-0.00", ResultCode::kInvalidPurchase},
      {"EMVEntrySource=ChipRead|TranCode=EMVSale|" CARD "Purchase=1.00|Gratuity=x", ResultCode::kInvalidGratuity},
      {"EMVEntrySource=ChipRead|TranCode=EMVSale|" CARD "Purchase=0.00|Authorize=5.00", ResultCode::kInvalidAuthAmount},
      {"EMVEntrySource=ChipRead|TranCode=EMVSale|AcctNo=7111111111111111|ExpDate=1225|Purchase=1.00",
       ResultCode::kMajorCardsOnly},
      {"EMVEntrySource=ChipRead|TranCode=EMVSale|AcctNo=4111111111111112|ExpDate=1225|Purchase=1.00",
       ResultCode::kCheckDigit},
      {"EMVEntrySource=ChipRead|TranCode=EMVSale|" CARD "Purchase=1.00|PINBlock=0123456789ABCDE",
       ResultCode::kInvalidPinBlock},
      {"EMVEntrySource=ChipRead|TranCode=EMVSale|" CARD "Purchase=1.00|PINBlock=0123456789ABCDEF",
       ResultCode::kInvalidDervdKey},
      {"EMVEntrySource=ChipRead|TranCode=EMVSale|" CARD "Purchase=1.00|DervdKey=x", TranCode::kEmvSale},
  };
  ExpectParses(cases, std::size(cases), "", ParseEmv);
}

TEST(EmvRequestTest, StoredFields) {
  CRequest r;
  ASSERT_TRUE(ParseEmv(r, Fields("EMVEntrySource=ChipRead|EMVData=9F2701|EMVAppID=A0000000031010|EMVTSCounter=7|"
                                 "EMVPANSeqNo=01|PinPadSerialNo=PP9|TranCode=EMVTimeoutReversal|"
                                 "OriginalTranCode=EMVOfflineApprovedSale|Track2=4111111111111111=2512|"
                                 "Purchase=1.00|CashBack=2.00|Gratuity=0.50|Tax=1.00|AuthCode=123456|"
                                 "PINBlock=0123456789ABCDEF|DervdKey=FFFF9876543210E00001|CVVData=1")));
  EXPECT_EQ(r.OriginalTranCode, TranCode::kEmvOfflineApprovedSale);
  EXPECT_EQ(r.Amounts.EMVEntrySource, "ChipRead");
  EXPECT_EQ(r.Amounts.EMVData, "9F2701");
  EXPECT_EQ(r.EMVAppID, "A0000000031010");
  EXPECT_EQ(r.Amounts.EMVTSCounter, "7");
  EXPECT_EQ(r.EMVPANSeqNo, "01");
  EXPECT_EQ(r.PinPadSerialNo, "PP9");
  EXPECT_EQ(r.Amounts.Authorize, "350");
  EXPECT_EQ(r.Amounts.Tax, "100");
  EXPECT_FALSE(r.Amounts.Level2Present);
  EXPECT_EQ(r.AuthCode, "");
  EXPECT_EQ(r.ExpDate, "1225");
  EXPECT_EQ(r.CardType, "VISA");
  EXPECT_EQ(r.DervdKey, "9876543210E00001");
  EXPECT_TRUE(r.Amounts.CvvPresent);
  EXPECT_EQ(r.TranCodeText, "EMVTimeoutReversal");

  CRequest level2;
  ASSERT_TRUE(ParseEmv(level2, Fields("EMVEntrySource=ChipRead|TranCode=EMVSale|" CARD
                                      "Purchase=1.00|Tax=1.00|CustomerCode=0123456789ABCDEFGH")));
  EXPECT_TRUE(level2.Amounts.Level2Present);
  EXPECT_EQ(level2.CustomerCode, "23456789ABCDEFGH");
  CRequest noTax;
  ASSERT_TRUE(ParseEmv(noTax, Fields("EMVEntrySource=ChipRead|TranCode=EMVSale|" CARD "Purchase=1.00|CustomerCode=C")));
  EXPECT_FALSE(noTax.Amounts.Level2Present);
  EXPECT_EQ(noTax.CustomerCode, "");

  CRequest voice;
  ASSERT_TRUE(ParseEmv(voice, Fields("EMVEntrySource=ChipRead|TranCode=EMVVoiceAuth|" CARD "Purchase=1.00")));
  EXPECT_EQ(voice.TranCodeText, "INVALID");

  CRequest zero;
  ASSERT_TRUE(ParseEmv(zero, Fields("EMVEntrySource=ChipRead|TranCode=EMVZeroAuth|" CARD "Purchase=x|CashBack=1.00")));
  EXPECT_EQ(zero.Amounts.Authorize, "0");
  EXPECT_EQ(zero.Amounts.Purchase, "0");
  EXPECT_EQ(zero.Amounts.CashBack, "");

  CRequest declined;
  ASSERT_TRUE(ParseEmv(declined, Fields("EMVEntrySource=ChipRead|TranCode=EMVOfflineDeclinedSale|"
                                        "AcctNo=7111111111111112|ExpDate=1225|Purchase=1.00")));
  EXPECT_EQ(declined.CardType, "");
  EXPECT_EQ(declined.TranCodeText, "INVALID");
}

TEST(AdminRequestTest, TranCodesChecksAndTheirOrder) {
  const ParseCase cases[] = {
      {"", ResultCode::kInvalidTranCode},
      {"TranCode=batchclose|BatchNo=1|BatchItemCount=2", ResultCode::kInvalidTranCode},
      {"TranCode=BatchSummary|BatchNo=", TranCode::kBatchSummary},
      {"TranCode=BatchClose|BatchNo=1|BatchItemCount=2", TranCode::kBatchClose},
      {"TranCode=BatchClose|BatchNo=|BatchItemCount=2", ResultCode::kInvalidBatchNo},
      {"TranCode=BatchClose|BatchItemCount=2", ResultCode::kInvalidBatchNo},
      {"TranCode=BatchClose|BatchNo=1", ResultCode::kInvalidBatchItemCount},
      {"TranCode=BatchClose|BatchNo=1|BatchItemCount=", ResultCode::kInvalidBatchItemCount},
      {"TranCode=EMVParamDownload", TranCode::kEmvParamDownload},
      {"TranCode=GetQuillonParms", TranCode::kGetQuillonParms},
      {"TranCode=ServerVersion", TranCode::kServerVersion},
  };
  ExpectParses(cases, std::size(cases), "", ParseAdmin);
}

TEST(AdminRequestTest, BatchCloseTotals) {
  CRequest r;
  ASSERT_TRUE(ParseAdminRequest(r, Fields("TranCode=BatchClose|BatchNo=12|BatchItemCount=3|CreditPurchaseCount=2|"
                                         "CreditPurchaseAmount=1,234.50|CreditReturnAmount=|DebitReturnCount=x|"
                                         "DebitReturnAmount=-1.00")));
  EXPECT_EQ(r.BatchNo, "12");
  EXPECT_EQ(r.BatchItemCount, "3");
  EXPECT_EQ(r.CreditPurchaseCount, "2");
  EXPECT_EQ(r.CreditPurchaseAmount, "1,23450");
  EXPECT_EQ(r.CreditReturnAmount, "00");
  EXPECT_EQ(r.CreditReturnCount, "");
  EXPECT_EQ(r.DebitReturnCount, "x");
  EXPECT_EQ(r.DebitReturnAmount, "100");
  EXPECT_EQ(r.TranCodeText, "BatchClose");

  CRequest failed;
  EXPECT_FALSE(ParseAdminRequest(failed, Fields("TranCode=BatchClose|BatchNo=12")));
  EXPECT_EQ(failed.BatchNo, "12");

  CRequest summary;
  ASSERT_TRUE(ParseAdminRequest(summary, Fields("TranCode=BatchSummary|BatchNo=12|CreditPurchaseCount=2")));
  EXPECT_EQ(summary.BatchNo, "");
  EXPECT_EQ(summary.CreditPurchaseCount, "");
}
