// The gateway simulator's processor replies against the host's own message
// builders and reply reader: the simulator tells each processor message
// apart and finds its amount, and the host reads its approvals, declines and
// partial approvals as the processor's.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/TextRoutines.h"
#include "gatewaysim/GatewayFraming.h"
#include "gatewaysim/ProcessorReplies.h"
#include "platform/Clock.h"
#include "support/ControlText.h"
#include "support/RequestBuilder.h"
#include "support/RequestTestSupport.h"
#include "support/TempDir.h"
#include "transaction/Request.h"

namespace {

using testsupport::kFS;
using gatewaysim::CReplyChoice;
using gatewaysim::ReplyLayout;
using gatewaysim::ReplyOutcome;
using requesttest::Visible;

CRequest Record(TranCode tranCode) {
  return testsupport::Sale().Tran(tranCode).Sequence(42).Merchant("M1").Amount("", "1234").Swiped();
}

CRequest Keyed(CRequest r) {
  r.Track2 = r.AcctNo + kFS + "2512";
  r.Amounts.Swiped = false;
  return r;
}

CRequest Pin(TranCode tranCode, const std::string& cardType, const std::string& accountType) {
  CRequest r = Record(tranCode);
  r.CardType = cardType;
  r.Amounts.AccountType = accountType;
  r.AcctNo = "6008750000000000";
  r.Track2 = "6008750000000000=2512";
  r.PINBlock = "1234567890ABCDEF";
  r.DervdKey = "FFFF9876543210E0";
  return r;
}

CRequest ReversalOf(CRequest original) {
  original.OriginalTranCode = original.TranCode;
  original.TranCode = TranCode::kTimeoutReversal;
  original.TranCodeText = "TimeoutReversal";
  original.SequenceId = 43;
  return original;
}

struct Case {
  const char* label;
  std::function<CRequest()> record;
  ReplyLayout layout;
  const char* amount;
  CReplyChoice choice;
  bool approved;
  bool adminSuccess;
  const char* text;       // TextResponse (AdminText for a batch)
  const char* authorize;  // Amounts.Authorize afterwards
};

class GatewayRepliesTest : public ::testing::Test {
 protected:
  void SetUp() override { requesttest::StoreParameters({{1, "123456"}}); }
  testsupport::TempDir dir_{true};
};

TEST_F(GatewayRepliesTest, TheHostReadsTheSimulatorsRepliesAsTheProcessors) {
  const CReplyChoice approve;
  const CReplyChoice decline{ReplyOutcome::kDecline, "", ""};
  const Case cases[] = {
      {"swiped credit sale", [] { return Record(TranCode::kSale); }, ReplyLayout::kCredit, "1234", approve, true, false,
       "APPROVAL", "1234"},
      {"keyed credit sale declined", [] { return Keyed(Record(TranCode::kSale)); }, ReplyLayout::kCredit, "1234",
       decline, false, false, "DECLINE", "1234"},
      {"partial approval",
       [] {
         CRequest r = Record(TranCode::kSale);
         r.Amounts.PartialAuthAllowed = true;
         return r;
       },
       ReplyLayout::kCredit, "1234", CReplyChoice{ReplyOutcome::kPartialApproval, "500", ""}, true, false, "PARTIAL AP",
       "500"},
      {"debit sale", [] { return Pin(TranCode::kDebitSale, "DEBIT", "20"); }, ReplyLayout::kDebitEbt, "1234", approve,
       true, false, "APPROVAL", "1234"},
      {"EBT foodstamp sale declined", [] { return Pin(TranCode::kFoodstampSale, "Foodstamp", "98"); },
       ReplyLayout::kDebitEbt, "1234", decline, false, false, "DECLINE", "1234"},
      {"credit timeout reversal", [] { return ReversalOf(Keyed(Record(TranCode::kSale))); }, ReplyLayout::kReversal,
       "1234", approve, true, false, "APPROVAL", "1234"},
      {"debit timeout reversal", [] { return ReversalOf(Pin(TranCode::kDebitSale, "DEBIT", "10")); },
       ReplyLayout::kReversal, "1234", approve, true, false, "APPROVAL", "1234"},
      {"batch close", [] { return Record(TranCode::kBatchClose); }, ReplyLayout::kBatch, "", approve, false, true,
       "BATCH CLOSED", "1234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CRequest request = c.record();
    ASSERT_TRUE(request.BuildHostRequest(nullptr));

    gatewaysim::CProcessorRequestView view;
    ASSERT_TRUE(gatewaysim::ReadProcessorRequest(request.Reply.ProcessorRequest, view))
        << Visible(request.Reply.ProcessorRequest);
    EXPECT_EQ(view.layout, c.layout);
    EXPECT_EQ(view.amount, c.amount) << Visible(request.Reply.ProcessorRequest);
    EXPECT_EQ(view.sequence, LastChars("000000" + IntToText(request.SequenceId), 6));

    request.Reply.ProcessorReply = gatewaysim::BuildProcessorReply(view, c.choice, platform::SystemClock().Now());
    request.ParseHostResponse(nullptr);
    EXPECT_EQ(request.Reply.Approved, c.approved) << Visible(request.Reply.ProcessorReply);
    EXPECT_EQ(request.Reply.AdminSuccess, c.adminSuccess);
    EXPECT_EQ(c.layout == ReplyLayout::kBatch ? request.Reply.AdminText : request.Reply.TextResponse, c.text);
    EXPECT_EQ(request.Amounts.Authorize, c.authorize);
  }
}

TEST(GatewayFramingTest, EnvelopesAreReadByteForByteAndRepliesCarryTheirLength) {
  const std::string head =
      "<BinaryMsgReq>\r\n<Version>1.0</Version>\r\n<MsgSet>TEXT-EAST</MsgSet>\r\n"
      "<ProcessMode>PRODUCTION</ProcessMode>\r\n<ClientRefNumber>";
  const std::string envelope = std::string("\x00\x00", 2) + head + "000042</ClientRefNumber>\r\n<Payload>*02" + kFS +
                               "x</Payload></BinaryMsgReq>\r\n";
  const gatewaysim::CReceivedEnvelope read = gatewaysim::ReadEnvelope(envelope);
  EXPECT_TRUE(read.wellFormed);
  EXPECT_EQ(read.clientRef, "000042");
  EXPECT_EQ(Visible(read.payload), Visible(std::string("*02") + kFS + "x"));

  for (const std::string& broken :
       {envelope.substr(0, envelope.size() - 1), envelope.substr(0, 40),
        std::string("\x00\x00", 2) + head + "00004x" + envelope.substr(2 + head.size() + 6)}) {
    EXPECT_FALSE(gatewaysim::ReadEnvelope(broken).wellFormed) << Visible(broken);
  }

  const std::string reply = gatewaysim::BuildGatewayReply(0, "Success", "000042", "P");
  EXPECT_EQ(gatewaysim::DeclaredLength(reply), reply.size());
}

}  // namespace
