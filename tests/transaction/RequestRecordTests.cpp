#include "transaction/Request.h"

#include <gtest/gtest.h>

#include <cstring>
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
  r.TStream = "Transaction";
  r.EnvelopeHeader = "T1";
  r.RequestText = "TStream=Transaction";
  r.ResponseText = "response";
  r.ResultCode = 1003;
  r.ResultText = "text";
  r.TranCode = 1;
  r.OriginalTranCode = 153;
  r.TranCodeText = "Sale";
  r.ResponseKind = 0;
  r.State = 8;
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
  EXPECT_EQ(r.ResultCode, 1000);
  EXPECT_EQ(r.EnvelopeMode, CRequest::kModeAnswer);
  EXPECT_EQ(r.State, 0);
  EXPECT_EQ(r.TranCode, 0);
  EXPECT_EQ(r.OriginalTranCode, 0);
  EXPECT_EQ(r.SequenceId, -1);
  EXPECT_EQ(r.TranCodeText, "INVALID");
  EXPECT_EQ(r.ResponseKind, CRequest::kResponseKindNotSet);
  EXPECT_EQ(r.SendTime, CRequest::kSendTimeNotSet);
  EXPECT_EQ(r.ReversalAttempts, 0);
  EXPECT_EQ(r.DialRetry, 0);
  EXPECT_TRUE(r.Amounts == RequestAmounts());
  EXPECT_FALSE(r.Amounts.Swiped || r.Amounts.ZipPresent || r.Amounts.DuplicateOverride ||
               r.Amounts.CvvPresent || r.Amounts.Level2Present || r.Amounts.Contactless ||
               r.Amounts.PartialAuthAllowed);
  EXPECT_FALSE(r.Reply.Approved || r.Reply.Captured || r.Reply.AdminSuccess);
  EXPECT_TRUE(r.Reply.EmvParameters.CaKeys.empty());
  EXPECT_TRUE(r.Reply.EmvParameters.AidRecords.empty());
  EXPECT_TRUE(r.RequestText.empty() && r.AcctNo.empty() && r.ClientID.empty());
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
    int code;
    const char* name;
  } cases[] = {
      {0, "INVALID"},        {1, "Sale"},           {2, "Return"},
      {3, "VoidSale"},       {4, "VoidReturn"},     {5, "VoiceAuth"},
      {6, "PreAuth"},        {7, "AuthOnly"},       {8, "PreAuthCapture"},
      {9, "Sale"},           {10, "Balance"},       {11, "ZeroAuth"},
      {12, "Sale"},          {13, "Return"},        {14, "BatchSummary"},
      {15, "BatchClose"},    {16, "Sale"},          {17, "Return"},
      {18, "Sale"},          {19, "Return"},        {20, "Voucher"},
      {21, "VoucherReturn"}, {22, "Balance"},       {23, "INVALID"},
      {25, "INVALID"},       {101, "FSASale"},      {150, "ReverseFSASale"},
      {151, "EMVParamDownload"}, {152, "INVALID"},  {153, "EMVSale"},
      {154, "EMVReturn"},    {155, "EMVVoidSale"},  {156, "EMVVoidReturn"},
      {157, "INVALID"},      {158, "EMVZeroAuth"},  {159, "INVALID"},
      {160, "INVALID"},      {161, "EMVChipOverrideSale"},
      {162, "EMVTimeoutReversal"}, {900, "ServerVersion"},
      {901, "GetQuillonParms"}, {-1, "INVALID"},   {1000, "INVALID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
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
  EXPECT_TRUE(CCaPublicKeyRecord() == CCaPublicKeyRecord{});
}
