#include "transaction/Request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

namespace {

CCaPublicKeyRecord MakeKey(int n) {
  CCaPublicKeyRecord key;
  key.Rid = "A00000000" + std::to_string(n);
  key.KeyIndex = "0" + std::to_string(n);
  key.Modulus = std::string(288, 'A' + n);
  key.Exponent = "03";
  key.CheckValue = std::string(40, '0' + n);
  key.ExpiryDate = "311217";
  return key;
}

CAidParameterRecord MakeAid(int n) {
  CAidParameterRecord aid;
  aid.EMVParamsRid = "A00000000" + std::to_string(n);
  aid.AidList = "A0000000041010.2.0002.0002.SCHEME" + std::to_string(n);
  aid.FloorLimit = std::to_string(n * 100);
  aid.OperationalControl = "Merchant";
  aid.CtlsAdditionalCapabilities = "F000F0A001";
  return aid;
}

// A record with something in every kind of member, so a comparison shows a
// field that a copy missed.
CRequest MakeFilledRequest() {
  CRequest r;
  r.SessionKeyHex = "00112233445566778899AABBCCDDEEFF";
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  r.SessionKey = platform::CSessionKey(key, sizeof key);
  r.TStream = "Transaction";
  r.EnvelopeHeader = "T1";
  r.RequestText = "TStream=Transaction";
  r.ResponseText = "response";
  r.ResultCode = ResultCode::kInvalidCommandFormat;
  r.ResultText = "text";
  r.TranCode = TranCode::kSale;
  r.OriginalTranCode = TranCode::kEmvSale;
  r.TranCodeText = "Sale";
  r.ResponseKind = ResponseKind::kCredit;
  r.State = RequestState::kAnsweredOverIp;
  r.EnvelopeMode = 0;
  r.AcctNo = "4111111111111111";
  r.Track2 = "4111111111111111=2512";
  r.ClientName = "lane 7";
  r.MerchantID = "123456789012";
  r.Amounts.Authorize = "1234";
  r.Amounts.Swiped = true;
  r.Amounts.PartialAuthAllowed = true;
  r.Reply.Approved = true;
  r.Reply.ProcessorReply = "reply";
  r.Reply.ControlNo = "77";
  for (int i = 1; i <= 5; ++i) r.Reply.EmvParameters.CaKeys.push_back(MakeKey(i));
  for (int i = 1; i <= 3; ++i) r.Reply.EmvParameters.AidRecords.push_back(MakeAid(i));
  r.BatchNo = "12";
  r.DebitReturnAmount = "500";
  r.SendTime = 1700000000;
  r.SequenceId = 42;
  r.ReversalAttempts = 2;
  r.DialRetry = 1;
  r.ClientID = "client";
  return r;
}

}  // namespace

TEST(RequestRecordTest, NewRecordHasDocumentedDefaults) {
  CRequest r;
  EXPECT_EQ(r.ResultCode, ResultCode::kNewRecord);
  EXPECT_EQ(r.EnvelopeMode, CRequest::kModeAnswer);
  EXPECT_EQ(r.State, RequestState::kNew);
  EXPECT_EQ(r.TranCode, TranCode::kNone);
  EXPECT_EQ(r.OriginalTranCode, TranCode::kNone);
  EXPECT_EQ(r.SequenceId, -1);
  EXPECT_EQ(r.TranCodeText, "INVALID");
  EXPECT_EQ(r.ResponseKind, ResponseKind::kNotSet);
  EXPECT_EQ(r.SendTime, CRequest::kSendTimeNotSet);
  EXPECT_EQ(r.ReversalAttempts, 0);
  EXPECT_EQ(r.DialRetry, 0);
  EXPECT_TRUE(r.Amounts.Authorize.empty() && r.Amounts.Purchase.empty() && r.Amounts.SentPosDataCode.empty());
  EXPECT_FALSE(r.Amounts.Swiped || r.Amounts.ZipPresent || r.Amounts.DuplicateOverride ||
               r.Amounts.CvvPresent || r.Amounts.Level2Present || r.Amounts.Contactless ||
               r.Amounts.PartialAuthAllowed);
  EXPECT_FALSE(r.Reply.Approved || r.Reply.Captured || r.Reply.AdminSuccess);
  EXPECT_TRUE(r.Reply.EmvParameters.CaKeys.empty());
  EXPECT_TRUE(r.Reply.EmvParameters.AidRecords.empty());
  EXPECT_TRUE(r.RequestText.empty() && r.AcctNo.empty() && r.ClientID.empty());
  EXPECT_TRUE(r.SessionKey.Empty());
}

// A constructor that left any number or flag to whatever the memory held would
// make two records built over different garbage compare unequal.
TEST(RequestRecordTest, ConstructorInitialisesEveryMemberWhateverTheMemoryHeld) {
  alignas(CRequest) unsigned char a[sizeof(CRequest)];
  alignas(CRequest) unsigned char b[sizeof(CRequest)];
  std::memset(a, 0x00, sizeof a);
  std::memset(b, 0x01, sizeof b);  // 0x01 keeps stray bools valid for UBSan
  CRequest* ra = new (a) CRequest();
  CRequest* rb = new (b) CRequest();
  EXPECT_TRUE(*ra == *rb);
  EXPECT_TRUE(*ra == CRequest());
  ra->~CRequest();
  rb->~CRequest();
}

TEST(RequestRecordTest, TranCodeNames) {
  const struct {
    TranCode code;
    const char* name;
  } cases[] = {
      {TranCode::kNone, "INVALID"},
      {TranCode::kSale, "Sale"},
      {TranCode::kReturn, "Return"},
      {TranCode::kVoidSale, "VoidSale"},
      {TranCode::kVoidReturn, "VoidReturn"},
      {TranCode::kVoiceAuth, "VoiceAuth"},
      {TranCode::kPreAuth, "PreAuth"},
      {TranCode::kAuthOnly, "AuthOnly"},
      {TranCode::kPreAuthCapture, "PreAuthCapture"},
      {TranCode::kAdjust, "Sale"},
      {TranCode::kBalance, "Balance"},
      {TranCode::kZeroAuth, "ZeroAuth"},
      {TranCode::kDebitSale, "Sale"},
      {TranCode::kDebitReturn, "Return"},
      {TranCode::kBatchSummary, "BatchSummary"},
      {TranCode::kBatchClose, "BatchClose"},
      {TranCode::kFoodstampSale, "Sale"},
      {TranCode::kFoodstampReturn, "Return"},
      {TranCode::kCashSale, "Sale"},
      {TranCode::kCashReturn, "Return"},
      {TranCode::kVoucher, "Voucher"},
      {TranCode::kVoucherReturn, "VoucherReturn"},
      {TranCode::kEbtBalance, "Balance"},
      {static_cast<TranCode>(23), "INVALID"},
      {TranCode::kTimeoutReversal, "INVALID"},
      {TranCode::kFsaSale, "FSASale"},
      {TranCode::kReverseFsaSale, "ReverseFSASale"},
      {TranCode::kEmvParamDownload, "EMVParamDownload"},
      {static_cast<TranCode>(152), "INVALID"},
      {TranCode::kEmvSale, "EMVSale"},
      {TranCode::kEmvReturn, "EMVReturn"},
      {TranCode::kEmvVoidSale, "EMVVoidSale"},
      {TranCode::kEmvVoidReturn, "EMVVoidReturn"},
      {TranCode::kEmvVoiceAuth, "INVALID"},
      {TranCode::kEmvZeroAuth, "EMVZeroAuth"},
      {TranCode::kEmvOfflineApprovedSale, "INVALID"},
      {TranCode::kEmvOfflineDeclinedSale, "INVALID"},
      {TranCode::kEmvChipOverrideSale, "EMVChipOverrideSale"},
      {TranCode::kEmvTimeoutReversal, "EMVTimeoutReversal"},
      {TranCode::kServerVersion, "ServerVersion"},
      {TranCode::kGetQuillonParms, "GetQuillonParms"},
      {static_cast<TranCode>(-1), "INVALID"},
      {static_cast<TranCode>(1000), "INVALID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(TranCodeNumber(c.code));
    EXPECT_EQ(CRequest::TranCodeName(c.code), c.name);
  }
}

TEST(RequestRecordTest, CopyHoldsEveryFieldAndSharesNothing) {
  CRequest source = MakeFilledRequest();
  CRequest copy(source);
  EXPECT_TRUE(copy == source);

  copy.AcctNo[0] = '5';
  copy.Amounts.Authorize += "0";
  copy.Reply.EmvParameters.CaKeys[2].Modulus[0] = 'Z';
  copy.Reply.EmvParameters.AidRecords[1].Clear();
  EXPECT_EQ(source.AcctNo, "4111111111111111");
  EXPECT_EQ(source.Amounts.Authorize, "1234");
  EXPECT_EQ(source.Reply.EmvParameters.CaKeys[2], MakeKey(3));
  EXPECT_EQ(source.Reply.EmvParameters.AidRecords[1], MakeAid(2));
}

TEST(RequestRecordTest, CopyOutlivesItsSource) {
  auto source = std::make_unique<CRequest>(MakeFilledRequest());
  CRequest copy;
  copy = *source;
  source.reset();
  EXPECT_TRUE(copy == MakeFilledRequest());
  EXPECT_EQ(copy.GetClientName(), "lane 7");
  EXPECT_EQ(copy.GetResponse(), "response");
}

TEST(RequestRecordTest, AssignmentReplacesTheEmvListsElementByElement) {
  CRequest target;
  for (int i = 6; i <= 9; ++i) target.Reply.EmvParameters.AidRecords.push_back(MakeAid(i));
  target.Reply.EmvParameters.CaKeys.push_back(MakeKey(9));
  const CRequest source = MakeFilledRequest();

  target = source;
  ASSERT_EQ(target.Reply.EmvParameters.CaKeys.size(), 5u);
  ASSERT_EQ(target.Reply.EmvParameters.AidRecords.size(), 3u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(target.Reply.EmvParameters.CaKeys[i], MakeKey(i + 1));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(target.Reply.EmvParameters.AidRecords[i], MakeAid(i + 1));
  EXPECT_TRUE(target == source);
}

TEST(RequestRecordTest, SelfAssignmentChangesNothing) {
  CRequest r = MakeFilledRequest();
  CRequest& alias = r;
  r = alias;
  EXPECT_TRUE(r == MakeFilledRequest());
  r.Reply.EmvParameters = r.Reply.EmvParameters;
  EXPECT_EQ(r.Reply.EmvParameters.CaKeys.size(), 5u);
  EXPECT_EQ(r.Reply.EmvParameters.AidRecords.size(), 3u);
}

TEST(EmvParameterRecordsTest, NewAndClearedAidRecordsAreEmpty) {
  CAidParameterRecord filled = MakeAid(4);
  filled.TACDefault = "DC4000A800";
  filled.CtlsTACOnline = "DC4004F800";
  filled.Clear();
  EXPECT_EQ(filled, CAidParameterRecord());
  EXPECT_TRUE(filled.OperationalControl.empty());
}

TEST(TranCodeTableTest, OnlySalesAndTheVoucherAreReversedWhenTheirOutcomeIsLost) {
  const int reversible[] = {1, 12, 16, 18, 20, 101};
  for (int number = -1; number <= 1000; ++number) {
    SCOPED_TRACE(number);
    const bool expected = std::find(std::begin(reversible), std::end(reversible), number) != std::end(reversible);
    EXPECT_EQ(IsReversible(static_cast<TranCode>(number)), expected);
  }
}
