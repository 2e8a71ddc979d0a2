// How the gateway simulator chooses its answer, seen through the host's
// gateway connection: a script first, then malformed requests, then the
// responder, the amount rules and the default.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GatewayTestFixture.h"
#include "transaction/Request.h"

namespace {

using gatewaysim::CGatewayAction;

const std::string kFS = "\x1C";

CRequest SaleOf(const std::string& amount, int sequenceId) {
  CRequest request;
  request.SequenceId = sequenceId;
  request.Reply.ProcessorRequest = "*02000001000001" + kFS + "123456M1" + kFS + "D1C003000" + kFS + "212100202000" +
                                   kFS + "4111111111111111=2512101" + kFS + amount + kFS;
  return request;
}

class GatewaySimulatorTest : public gatewaytest::GatewayTest {
 protected:
  // Exchanges one request; returns the decline/approval text of the payload,
  // or the connection's error text when the exchange failed.
  std::string Answer(const CRequest& request) {
    CHostSelector selector(Endpoint(*simulator_), Endpoint(*simulator_));
    auto connection = Connection(selector);
    if (!connection->ConnectWithFailover(false)) return "connect: " + connection->GetLastErrorText();
    connection->BuildRequest(request);
    if (!connection->Exchange()) return connection->GetLastErrorText();
    const std::string& payload = connection->Reply().Payload;
    const size_t first = payload.find(kFS);
    return payload.substr(first + 1, payload.find(kFS, first + 1) - first - 1);
  }

  std::unique_ptr<gatewaysim::CGatewaySimulator> simulator_ = Simulator();
};

TEST_F(GatewaySimulatorTest, ScriptThenMalformedThenResponderThenAmountThenDefault) {
  simulator_->SetAmountAction("1313", CGatewayAction::Decline("AMOUNT RULE"));
  EXPECT_EQ(Answer(SaleOf("1000", 1)), "APPROVAL");
  EXPECT_EQ(Answer(SaleOf("1313", 2)), "AMOUNT RULE");

  simulator_->SetDefaultAction(CGatewayAction::Decline("DEFAULT"));
  EXPECT_EQ(Answer(SaleOf("1000", 3)), "DEFAULT");

  CRequest notAMessage;
  notAMessage.SequenceId = 4;
  notAMessage.Reply.ProcessorRequest = "hello";
  EXPECT_EQ(Answer(notAMessage), "GA:5-INVALID REQUEST");

  simulator_->Script({CGatewayAction::Decline("FIRST"), CGatewayAction::Approve()});
  EXPECT_EQ(Answer(notAMessage), "FIRST");
  EXPECT_EQ(Answer(SaleOf("1313", 5)), "APPROVAL");

  std::vector<std::string> seen;
  simulator_->SetResponder(
      [&seen](const gatewaysim::CReceivedEnvelope& envelope, const gatewaysim::CProcessorRequestView& request) {
        seen.push_back(envelope.clientRef + " " + request.amount);
        return CGatewayAction::Decline("RESPONDER");
      });
  EXPECT_EQ(Answer(SaleOf("1313", 6)), "RESPONDER");
  EXPECT_EQ(seen, std::vector<std::string>{"000006 1313"});

  const std::vector<gatewaysim::CReceivedEnvelope> envelopes = simulator_->Envelopes();
  ASSERT_EQ(envelopes.size(), 7u);
  const std::vector<std::string> refs = {"000001", "000002", "000003", "000004", "000004", "000005", "000006"};
  for (size_t i = 0; i < envelopes.size(); ++i) {
    EXPECT_EQ(envelopes[i].clientRef, refs[i]) << i;
    EXPECT_TRUE(envelopes[i].wellFormed) << i;
  }
}

}  // namespace
