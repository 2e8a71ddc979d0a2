// The request/reply exchange over a gateway connection, against the gateway
// simulator: the envelope byte for byte, the reply's framing, and every way
// the reply can fail.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "GatewayTestFixture.h"
#include "processor/GatewayTlsConnection.h"
#include "support/ControlText.h"
#include "support/GatewayEnvelope.h"
#include "support/RequestBuilder.h"
#include "support/VisibleBytes.h"
#include "transaction/Request.h"

namespace {

using testsupport::kFS;
using gatewaysim::CGatewayAction;
using testsupport::GatewayEnvelope;
using testsupport::Visible;

// A swiped credit Sale of 10.00 as the message builder writes it.
CRequest Sale(int sequenceId) {
  return testsupport::Sale().Sequence(sequenceId).Amount("10.00", "1000").Swiped().Sent(
      testsupport::SwipedSaleMessage(sequenceId, "1000") + kFS + "aY" + kFS + kFS + "aR" + kFS + kFS + kFS + kFS + kFS);
}

class GatewayExchangeTest : public gatewaytest::GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    simulator_ = Simulator();
    selector_ = std::make_unique<CHostSelector>(Endpoint(*simulator_), Endpoint(*simulator_));
  }

  // A connected connection, or null.
  std::unique_ptr<CGatewayTlsConnection> Connected(CGatewayConnectionSettings settings = Settings()) {
    auto connection = Connection(*selector_, std::move(settings));
    EXPECT_TRUE(connection->ConnectWithFailover(false)) << connection->GetLastErrorText();
    return connection;
  }

  std::unique_ptr<gatewaysim::CGatewaySimulator> simulator_;
  std::unique_ptr<CHostSelector> selector_;
};

TEST_F(GatewayExchangeTest, EnvelopeGoesOutByteForByteAndTheReplyPayloadComesBack) {
  const struct {
    int sequenceId;
    const char* clientRef;
  } cases[] = {{42, "000042"}, {999999, "999999"}, {7, "000007"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sequenceId);
    const CRequest request = Sale(c.sequenceId);
    auto connection = Connected();
    ASSERT_TRUE(connection->BuildRequest(request));
    ASSERT_TRUE(connection->Exchange()) << connection->GetLastErrorText();
    EXPECT_FALSE(connection->Reply().RequestSent);
    EXPECT_EQ(connection->Reply().StatusCode, 0);

    const gatewaysim::CReceivedEnvelope received = simulator_->Envelopes().back();
    EXPECT_EQ(Visible(received.bytes), Visible(GatewayEnvelope(c.clientRef, request.Reply.ProcessorRequest)));
    gatewaysim::CProcessorRequestView view;
    ASSERT_TRUE(gatewaysim::ReadProcessorRequest(received.payload, view));
    EXPECT_EQ(view.amount, "1000");
    // The payload comes back exactly as the processor wrote it, control bytes
    // and all.
    const std::string& payload = connection->Reply().Payload;
    EXPECT_EQ(payload.substr(0, 7), c.clientRef + kFS);
    EXPECT_NE(payload.find("APPROVAL" + kFS), std::string::npos) << Visible(payload);
    EXPECT_EQ(payload.back(), '\x03');
  }
  EXPECT_EQ(simulator_->EnvelopeCount(), 3u);
}

TEST_F(GatewayExchangeTest, AnEnvelopeOf300BytesCarriesTheLengthBytes0x01And0x2C) {
  CRequest request = Sale(42);
  const size_t fixed = GatewayEnvelope("000042", "").size();
  request.Reply.ProcessorRequest += std::string(300 - fixed - request.Reply.ProcessorRequest.size(), 'x');
  auto connection = Connected();
  connection->BuildRequest(request);
  ASSERT_TRUE(connection->Exchange()) << connection->GetLastErrorText();
  const std::string bytes = simulator_->Envelopes().back().bytes;
  ASSERT_EQ(bytes.size(), 300u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x01);
  EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0x2C);
}

TEST_F(GatewayExchangeTest, RepliesTheSimulatorFramesInEveryWay) {
  const std::string approval = "APPROVAL" + kFS;
  auto big = [] {
    CGatewayAction action;
    action.reply.text = std::string(40000, 'T');  // several TLS records
    return action;
  };
  auto trailing = [] {
    CGatewayAction action;
    action.trailing = "<Payload>not this</Payload>";
    return action;
  };
  auto inSmallRecords = [] {
    CGatewayAction action;
    action.recordSize = 7;
    return action;
  };
  auto declaring = [](size_t declared) {
    CGatewayAction action;
    action.declaredLength = declared;
    return action;
  };
  auto oversized = [] {
    // 70000 bytes whose prefix declares the most it can: the first 65535
    // bytes are the reply, and its Payload is not closed within them.
    CGatewayAction action;
    action.rawReply = "XX<StatusCode>0</StatusCode><Payload>" + std::string(70000, 'p') + "</Payload>";
    action.rawReply[0] = '\xFF';
    action.rawReply[1] = '\xFF';
    return action;
  };
  auto status = [](int code, std::string message, bool withPayload) {
    CGatewayAction action;
    action.statusCode = code;
    action.statusMsg = std::move(message);
    action.withPayload = withPayload;
    return action;
  };
  const struct {
    const char* label;
    CGatewayAction action;
    bool ok;
    size_t incoming;  // bytes kept as the reply; 0: not checked
    std::string text;
  } cases[] = {
      {"decline", CGatewayAction::Decline(), true, 0, ""},
      {"reply over several records", big(), true, 0, ""},
      {"records of 7 bytes", inSmallRecords(), true, 0, ""},
      {"trailing bytes", trailing(), true, 0, ""},
      {"status 5", status(5, "Bad merchant", true), false, 0, "GA:5-Bad merchant"},
      {"status 0 without payload", status(0, "Nothing", false), false, 0, "GA:0-Nothing"},
      {"prefix declares 10 bytes", declaring(10), false, 10, "GA:0-"},
      {"prefix declares 1 byte", declaring(1), false, 2, "GA:0-NO PAYLOAD"},
      {"longer than a prefix can declare", oversized(), false, 65535, "GA:0-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    simulator_->Script({c.action});
    auto connection = Connected();
    connection->BuildRequest(Sale(42));
    EXPECT_EQ(connection->Exchange(), c.ok) << connection->GetLastErrorText();
    EXPECT_EQ(connection->Reply().RequestSent, !c.ok);
    EXPECT_EQ(connection->GetLastErrorText(), c.text);
    EXPECT_EQ(connection->GetLastErrorCode(), CTcpClient::kNoFailure);
    if (c.incoming != 0) {
      EXPECT_EQ(connection->Incoming().size(), c.incoming);
    }
    if (c.ok) {
      EXPECT_NE(connection->Reply().Payload.find(kFS), std::string::npos);
    }
  }
}

TEST_F(GatewayExchangeTest, RepliesThatNeverComplete) {
  const std::string timeout = "Timeout Waiting for Verifiable Packet from Host (ReceiveAndDecrypt)";
  auto declaringMore = [] {
    CGatewayAction action;
    action.declaredLength = 0xFFFF;
    return action;
  };
  auto cut = [] {
    CGatewayAction action;
    action.sendOnlyBytes = 20;
    return action;
  };
  auto corrupt = [] {
    CGatewayAction action;
    action.corruptRecord = true;
    return action;
  };
  const struct {
    const char* label;
    CGatewayAction action;
    int code;
    std::string text;
  } cases[] = {
      {"lost inside a record", cut(), CGatewayTlsConnection::kReceiveFailed,
       "Host unexpectedly disconnected.(ReceiveAndDecrypt)"},
      {"record that does not decrypt", corrupt(), CTcpClient::kNoFailure,
       "Error 0x80090330 returned by DecryptMessage."},
      {"stall", CGatewayAction::Stall(), CGatewayTlsConnection::kReceiveTimeout, timeout},
      {"prefix promises more", declaringMore(), CGatewayTlsConnection::kReceiveTimeout, timeout},
      {"close after receiving", CGatewayAction::CloseAfterReceive(), CTcpClient::kNoFailure,
       "Host Signaled End of Session. (ReceiveAndDecrypt)"},
      {"drop after receiving", CGatewayAction::DropAfterReceive(), CGatewayTlsConnection::kReceiveTimeout, timeout},
  };
  CGatewayConnectionSettings settings = Settings();
  settings.replyBudgetMs = 200;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    simulator_->Script({c.action});
    auto connection = Connected(settings);
    connection->BuildRequest(Sale(42));
    EXPECT_FALSE(connection->Exchange());
    EXPECT_TRUE(connection->Reply().RequestSent);
    EXPECT_EQ(connection->GetLastErrorCode(), c.code);
    EXPECT_EQ(connection->GetLastErrorText(), c.text);
  }
}

TEST_F(GatewayExchangeTest, TheBudgetEndsTheExchangeWhateverTheGatewayKeepsSending) {
  const struct {
    const char* label;
    CGatewayAction action;
    int32_t budgetMs;
    int code;
    std::string text;
    size_t incoming;
  } cases[] = {
      // A reply record of some hundred bytes, one byte each 50 ms: far longer
      // than the budget, though no read ever waits long.
      {"trickled byte by byte", CGatewayAction::Trickle(50), 300, CGatewayTlsConnection::kReceiveTimeout,
       "Timeout Waiting for Verifiable Packet from Host (ReceiveAndDecrypt)", 0},
      // Records as fast as they are read: the reply stops at the most a prefix
      // can declare, long before the budget.
      {"streamed without end", CGatewayAction::StreamWithoutEnd(), kWaitMs, CTcpClient::kNoFailure, "GA:0-",
       CGatewayTlsConnection::kMaxReplyLength},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    simulator_->Script({c.action});
    CGatewayConnectionSettings settings = Settings();
    settings.replyBudgetMs = c.budgetMs;
    auto connection = Connected(settings);
    connection->BuildRequest(Sale(42));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(connection->Exchange());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kWaitMs / 2));
    EXPECT_TRUE(connection->Reply().RequestSent);
    EXPECT_EQ(connection->GetLastErrorCode(), c.code);
    EXPECT_EQ(connection->GetLastErrorText(), c.text);
    EXPECT_EQ(connection->Incoming().size(), c.incoming);
  }
}

TEST_F(GatewayExchangeTest, ASendToAGatewayThatStoppedReadingEndsAtTheBudgetOrOnHostStopEvent) {
  // One exchange sends one record, which the socket buffers always take;
  // records sent one after another fill them once the gateway reads no more.
  const struct {
    const char* label;
    int32_t budgetMs;
    bool stop;
    std::string text;
  } cases[] = {
      {"budget", 200, false, "Socket Error 10060 sending to Host"},
      {"stop event", 24 * 3600 * 1000, true, "Socket Error 10004 sending to Host"},
  };
  const std::string record(16000, 'r');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    hostStop_.Reset();
    simulator_->Script({CGatewayAction::StopReading()});
    CGatewayConnectionSettings settings = Settings();
    settings.replyBudgetMs = c.budgetMs;
    auto connection = Connected(settings);
    // The first record is the connection's one envelope; the simulator reads
    // nothing after it.
    const size_t envelope = simulator_->EnvelopeCount() + 1;
    std::thread stopper([this, &c, envelope] {
      if (c.stop && simulator_->WaitForEnvelopes(envelope, kWaitMs)) hostStop_.Set();
    });
    bool sent = true;
    for (int i = 0; i < 10000 && sent; ++i) sent = connection->EncryptSend(record);
    stopper.join();
    EXPECT_FALSE(sent);
    EXPECT_EQ(connection->GetLastErrorCode(), CTcpClient::kSendFailed);
    EXPECT_EQ(connection->GetLastErrorText(), c.text);
    connection->Close();  // no close_notify behind a record cut short
  }
}

TEST_F(GatewayExchangeTest, ARenegotiationTheGatewayAsksForAmidTheExchangeIsPerformedWhenSecure) {
  auto amid = [] {
    CGatewayAction action = CGatewayAction::Renegotiate(CGatewayAction::Renegotiation::kAmidReply);
    action.recordSize = 40;  // part of the reply before the renegotiation, the rest after it
    return action;
  };
  CSspiProvider refusing([] {
    platform::CTlsClientOptions options = gatewaytest::TrustTestCa();
    options.acceptRenegotiation = false;  // as a connection without secure renegotiation is treated
    return options;
  }());
  ASSERT_TRUE(refusing.Load());
  const std::string failed = "Error occured during Renegotiate attempt requested by Host.";
  const struct {
    const char* label;
    CGatewayAction action;
    const CSspiProvider* provider;  // null: the fixture's
    bool ok;
    std::string text;
    size_t renegotiations;
  } cases[] = {
      {"before the reply", CGatewayAction::Renegotiate(CGatewayAction::Renegotiation::kBeforeReply), nullptr, true,
       "", 1},
      {"amid the reply", amid(), nullptr, true, "", 1},
      {"failed", CGatewayAction::Renegotiate(CGatewayAction::Renegotiation::kDamaged), nullptr, false, failed, 0},
      {"refused", CGatewayAction::Renegotiate(CGatewayAction::Renegotiation::kBeforeReply), &refusing, false, failed,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    simulator_->Script({c.action});
    const size_t connectionsBefore = simulator_->ConnectionCount();
    CGatewayTlsConnection connection(c.provider ? *c.provider : provider_, *selector_, TheParameterStore, hostStop_,
                                     &log_, Settings());
    ASSERT_TRUE(connection.ConnectWithFailover(false)) << connection.GetLastErrorText();
    connection.BuildRequest(Sale(42));
    EXPECT_EQ(connection.Exchange(), c.ok) << connection.GetLastErrorText();
    EXPECT_EQ(connection.Reply().RequestSent, !c.ok);
    EXPECT_EQ(connection.GetLastErrorText(), c.text);
    if (c.ok) {
      EXPECT_NE(connection.Reply().Payload.find("APPROVAL" + kFS), std::string::npos);
    } else {
      EXPECT_EQ(connection.GetLastErrorCode(), CGatewayTlsConnection::kHandshakeFailed);
    }
    connection.Close();
    ASSERT_TRUE(simulator_->WaitForEndedConnections(connectionsBefore + 1, kWaitMs));
    EXPECT_EQ(simulator_->Connections().back().renegotiations, c.renegotiations);
  }
}

TEST_F(GatewayExchangeTest, HostStopEventEndsTheWaitForTheReply) {
  simulator_->Script({CGatewayAction::Stall()});
  CGatewayConnectionSettings settings = Settings();
  settings.replyBudgetMs = 24 * 3600 * 1000;
  auto connection = Connected(settings);
  connection->BuildRequest(Sale(42));
  std::thread stopper([this] {
    EXPECT_TRUE(simulator_->WaitForEnvelopes(1, kWaitMs));
    hostStop_.Set();
  });
  EXPECT_FALSE(connection->Exchange());
  stopper.join();
  EXPECT_TRUE(connection->Reply().RequestSent);
  EXPECT_EQ(connection->GetLastErrorCode(), CGatewayTlsConnection::kReceiveTimeout);
}

TEST_F(GatewayExchangeTest, AnEnvelopeLargerThanOneRecordIsNotSent) {
  CRequest request = Sale(42);
  request.Reply.ProcessorRequest = std::string(16384, 'x');
  auto connection = Connected();
  connection->BuildRequest(request);
  EXPECT_FALSE(connection->Exchange());
  EXPECT_FALSE(connection->Reply().RequestSent);
  EXPECT_EQ(connection->GetLastErrorCode(), CGatewayTlsConnection::kMessageTooLarge);
  EXPECT_EQ(connection->GetLastErrorText(), "Message too large to Send!.");
  connection->Close();
  EXPECT_TRUE(simulator_->WaitForEndedConnections(1, kWaitMs));
  EXPECT_EQ(simulator_->EnvelopeCount(), 0u);
}

}  // namespace
