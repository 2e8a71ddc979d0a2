// How the gateway simulator chooses its answer, seen through the host's
// gateway connection: a script first, then malformed requests, then the
// responder, the amount rules and the default. And a client whose last
// envelopes and close_notify arrive in one piece.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GatewayTestFixture.h"
#include "gatewaysim/GatewayFraming.h"
#include "platform/Socket.h"
#include "platform/TlsContext.h"
#include "platform/TlsEngine.h"
#include "support/ControlText.h"
#include "support/GatewayEnvelope.h"
#include "support/RequestBuilder.h"
#include "support/VisibleBytes.h"
#include "transaction/Request.h"

namespace {

using testsupport::kFS;
using gatewaysim::CGatewayAction;

CRequest SaleOf(const std::string& amount, int sequenceId) {
  return testsupport::Sale().Sequence(sequenceId).Sent(testsupport::SwipedSaleMessage(1, amount));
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

// A TLS client on the engine alone, so a test decides how its bytes are
// cut into sends.
class RawTlsClient {
 public:
  bool Connect(uint16_t port) {
    if (!context_.Load(gatewaytest::TrustTestCa()) || !engine_.StartClient(context_, "localhost", port)) return false;
    if (platform::Connect({platform::kLoopbackAddress, port}, kWaitMs, nullptr, socket_) !=
        platform::ConnectResult::kConnected) {
      return false;
    }
    socket_.SetReceiveTimeout(kWaitMs);
    std::string toSend;
    platform::TlsHandshakeResult step = engine_.Handshake(toSend);
    while (step == platform::TlsHandshakeResult::kContinue) {
      if (!Send(toSend) || !ReadMore()) return false;
      step = engine_.Handshake(toSend);
    }
    return step == platform::TlsHandshakeResult::kDone && Send(toSend);
  }

  // `plain` as records, then, when closing, the close_notify: one send.
  bool SendInOnePiece(const std::string& plain, bool closing) {
    std::string toSend;
    if (engine_.Encrypt(plain, toSend) != platform::TlsEncryptResult::kOk) return false;
    if (closing && !engine_.Shutdown(toSend)) return false;
    return Send(toSend);
  }

  void Close() { socket_.Close(); }

  // Everything the server sends until its close_notify (false without one).
  bool ReadUntilClosed(std::string& plain) {
    for (;;) {
      std::string toSend;
      const platform::TlsDecryptResult result = engine_.Decrypt(plain, toSend);
      if (result == platform::TlsDecryptResult::kClosed) return true;
      if (result == platform::TlsDecryptResult::kFailed || !ReadMore()) return false;
    }
  }

 private:
  static constexpr uint32_t kWaitMs = 10000;

  bool Send(std::string& bytes) {
    const bool sent = socket_.SendAll(bytes.data(), bytes.size()) == static_cast<int>(bytes.size());
    bytes.clear();
    return sent;
  }
  bool ReadMore() {
    char buffer[4096];
    const int got = socket_.Receive(buffer, sizeof buffer);
    return got > 0 && engine_.Feed(std::string_view(buffer, static_cast<size_t>(got)));
  }

  platform::CTlsClientContext context_;
  platform::CTlsEngine engine_;
  platform::CSocket socket_;
};

TEST_F(GatewaySimulatorTest, EnvelopesArrivingWithTheCloseNotifyAreRecordedAndAnsweredFirst) {
  simulator_->Script({CGatewayAction::Approve(), CGatewayAction::Decline("SECOND")});
  const std::string payloads[] = {SaleOf("1000", 1).Reply.ProcessorRequest, SaleOf("2000", 2).Reply.ProcessorRequest};
  RawTlsClient client;
  ASSERT_TRUE(client.Connect(simulator_->Port()));
  ASSERT_TRUE(client.SendInOnePiece(testsupport::GatewayEnvelope("000001", payloads[0]) +
                                        testsupport::GatewayEnvelope("000002", payloads[1]),
                                    true));
  std::string replies;
  ASSERT_TRUE(client.ReadUntilClosed(replies));
  client.Close();

  const std::vector<gatewaysim::CReceivedEnvelope> envelopes = simulator_->Envelopes();
  ASSERT_EQ(envelopes.size(), 2u);
  EXPECT_EQ(envelopes[0].payload, payloads[0]);
  EXPECT_EQ(envelopes[1].payload, payloads[1]);
  // Both replies whole, in order, ahead of the server's close_notify.
  std::vector<std::string> answers;
  for (size_t at = 0; replies.size() - at >= 2;) {
    const size_t length = gatewaysim::DeclaredLength(replies.substr(at));
    if (length < 2 || length > replies.size() - at) break;
    answers.push_back(replies.substr(at, length));
    at += length;
  }
  ASSERT_EQ(answers.size(), 2u) << testsupport::Visible(replies);
  EXPECT_NE(answers[0].find("<ClientRefNumber>000001</ClientRefNumber>"), std::string::npos) << answers[0];
  EXPECT_NE(answers[0].find("APPROVAL"), std::string::npos) << answers[0];
  EXPECT_NE(answers[1].find("<ClientRefNumber>000002</ClientRefNumber>"), std::string::npos) << answers[1];
  EXPECT_NE(answers[1].find("SECOND"), std::string::npos) << answers[1];
  ASSERT_TRUE(simulator_->WaitForEndedConnections(1, kWaitMs));
  const gatewaysim::CConnectionRecord connection = simulator_->Connections().at(0);
  EXPECT_EQ(connection.envelopes, 2u);
  EXPECT_TRUE(connection.closeNotifyReceived);
}

}  // namespace
