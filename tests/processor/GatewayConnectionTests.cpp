// The gateway connection's connect steps against the gateway simulator:
// handshake, resumption, close_notify, the certificate rules and failover.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "GatewayTestFixture.h"
#include "platform/Socket.h"
#include "platform/SystemError.h"
#include "processor/GatewayTlsConnection.h"
#include "support/Watchdog.h"

namespace {

using gatewaysim::CConnectionRecord;
using gatewaytest::Authority;
using testca::TestCertificate;

class GatewayConnectionTest : public gatewaytest::GatewayTest {};

int Signed(uint32_t code) { return static_cast<int>(code); }

enum class Fault { kNone, kExpired, kSelfSigned, kClientUsageOnly };

// A certificate of the test CA for `name` (no IP address), with one fault.
testca::CIssuedCertificate NamedCertificate(const std::string& name, Fault fault = Fault::kNone) {
  testca::CCertificateRequest request;
  request.commonName = name;
  request.dnsNames = {name};
  request.ipAddresses = {};
  request.selfSigned = fault == Fault::kSelfSigned;
  request.serverAuthentication = fault != Fault::kClientUsageOnly;
  if (fault == Fault::kExpired) {
    request.validFromDays = -30;
    request.validToDays = -1;
  }
  testca::CIssuedCertificate issued;
  EXPECT_TRUE(Authority().Issue(request, issued));
  return issued;
}

// The connection the client ended: exactly one close_notify, then nothing.
::testing::AssertionResult ClosedCleanly(const gatewaysim::CGatewaySimulator& simulator, size_t connections) {
  if (!simulator.WaitForEndedConnections(connections, 10000)) return ::testing::AssertionFailure() << "not ended";
  const CConnectionRecord record = simulator.Connections().back();
  if (!record.closeNotifyReceived) return ::testing::AssertionFailure() << "no close_notify";
  if (record.bytesAfterCloseNotify != 0) {
    return ::testing::AssertionFailure() << record.bytesAfterCloseNotify << " bytes after the close_notify";
  }
  return ::testing::AssertionSuccess();
}

TEST_F(GatewayConnectionTest, ConnectsWithSniOverTls12ResumesAndClosesWithCloseNotify) {
  auto simulator = Simulator();
  CHostSelector selector(Endpoint(*simulator), Endpoint(*simulator));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto connection = Connection(selector);
    ASSERT_TRUE(connection->ConnectWithFailover(false)) << connection->GetLastErrorText();
    EXPECT_TRUE(connection->IsEstablished());
    EXPECT_EQ(connection->Host(), "localhost");
    EXPECT_EQ(connection->GetLastErrorCode(), CTcpClient::kNoFailure);
    EXPECT_EQ(connection->SessionResumed(), round == 1);
    EXPECT_TRUE(connection->Close());
    EXPECT_FALSE(connection->IsEstablished());
    ASSERT_TRUE(ClosedCleanly(*simulator, round + 1));
    const CConnectionRecord record = simulator->Connections().back();
    EXPECT_EQ(record.serverName, "localhost");
    EXPECT_EQ(record.protocol, "TLSv1.2");
    EXPECT_EQ(record.resumed, round == 1);
  }
  EXPECT_EQ(Log(), "");
}

TEST_F(GatewayConnectionTest, CertificateRules) {
  const std::string failedName = "Check for 'gate/primary./secondar' failed.";
  const char* const kVendor = "CERTIFICATE vendor";  // found in any letter case
  const std::string chainFailed = "VerifyCertificateChain Failed (F) - Error = ";
  const struct {
    const char* label;
    testca::CIssuedCertificate certificate;
    const char* verify;  // merchant parameter 9
    const char* vendor;  // the certificate vendor's name the check looks for
    bool connects;
    int code;
    std::string text;
  } cases[] = {
      {"trusted", NamedCertificate("localhost"), "Y", kVendor, true, CTcpClient::kNoFailure, ""},
      {"self-signed", NamedCertificate("localhost", Fault::kSelfSigned), "Y", kVendor, false,
       Signed(platform::CERT_E_UNTRUSTEDROOT), chainFailed + "-2146762487 more: SSL Certificate - Untrusted Root"},
      {"expired", NamedCertificate("localhost", Fault::kExpired), "Y", kVendor, false, Signed(platform::CERT_E_EXPIRED),
       chainFailed + "-2146762495 more: SSL Certificate is Expired."},
      {"wrong name", NamedCertificate("wrong-host.test"), "Y", kVendor, false, Signed(platform::CERT_E_CN_NO_MATCH),
       failedName},
      // The gateway's own names stand in for the host name...
      {"gateway name", NamedCertificate("primary.paygw-ca.test"), "Y", kVendor, true,
       Signed(platform::CERT_E_CN_NO_MATCH),
       chainFailed + "-2146762481 more: SSL Certificate Common Name Does Not Match."},
      {"19 characters", NamedCertificate("gate1.paygw-ca.test"), "Y", kVendor, true,
       Signed(platform::CERT_E_CN_NO_MATCH),
       chainFailed + "-2146762481 more: SSL Certificate Common Name Does Not Match."},
      {"18 characters", NamedCertificate("gate.paygw-ca.test"), "Y", kVendor, false,
       Signed(platform::CERT_E_CN_NO_MATCH), failedName},
      {"other letter case", NamedCertificate("Primary.paygw-ca.test"), "Y", kVendor, false,
       Signed(platform::CERT_E_CN_NO_MATCH), failedName},
      {"issuer without the vendor", NamedCertificate("primary.paygw-ca.test"), "Y", "other vendor", false,
       Signed(platform::CERT_E_CN_NO_MATCH), "Check for Cert Issuer Failed."},
      // ...but never for a certificate with another fault.
      {"gateway name, expired", NamedCertificate("primary.paygw-ca.test", Fault::kExpired), "Y", kVendor, false,
       Signed(platform::CERT_E_EXPIRED), chainFailed + "-2146762495 more: SSL Certificate is Expired."},
      {"gateway name, self-signed", NamedCertificate("primary.paygw-ca.test", Fault::kSelfSigned), "Y", kVendor, false,
       Signed(platform::CERT_E_UNTRUSTEDROOT), chainFailed + "-2146762487 more: SSL Certificate - Untrusted Root"},
      {"wrong usage", NamedCertificate("localhost", Fault::kClientUsageOnly), "Y", kVendor, false,
       Signed(platform::CERT_E_WRONG_USAGE), chainFailed + "-2146762480 more: CERT_E_WRONG_USAGE"},
      {"gateway name, wrong usage", NamedCertificate("primary.paygw-ca.test", Fault::kClientUsageOnly), "Y", kVendor,
       false, Signed(platform::CERT_E_WRONG_USAGE), chainFailed + "-2146762480 more: CERT_E_WRONG_USAGE"},
      {"self-signed, not checked", NamedCertificate("localhost", Fault::kSelfSigned), "N", kVendor, true,
       CTcpClient::kNoFailure, ""},
      {"expired, not checked", NamedCertificate("localhost", Fault::kExpired), "N", kVendor, true,
       CTcpClient::kNoFailure, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SetParameters({{paramnumbers::kVerifySslCertificate, c.verify}});
    auto simulator = Simulator(c.certificate);
    CHostSelector selector(Endpoint(*simulator), Endpoint(*simulator));
    CGatewayConnectionSettings settings = Settings();
    settings.nameCheck.vendorName = c.vendor;
    auto connection = Connection(selector, settings);
    EXPECT_EQ(connection->ConnectHost("localhost", simulator->Port(), kWaitMs), c.connects);
    EXPECT_EQ(connection->IsEstablished(), c.connects);
    EXPECT_EQ(connection->GetLastErrorCode(), c.code);
    EXPECT_EQ(connection->GetLastErrorText(), c.text);
    connection->Close();
    EXPECT_TRUE(ClosedCleanly(*simulator, 1));
  }
  const std::string log = Log();
  EXPECT_NE(log.find("PerformCertVerification - Faied - [-2146762495]" + chainFailed +
                     "-2146762495 more: SSL Certificate is Expired. "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("PerformCertVerification - Faied - [-2146762481]" + failedName + " "), std::string::npos) << log;
  EXPECT_NE(log.find("refused by the verifier: certificate has expired"), std::string::npos) << log;
}

TEST_F(GatewayConnectionTest, FailsOverToTheOtherEndpointAndStaysThere) {
  auto primary = Simulator();
  auto secondary = Simulator();
  CHostSelector selector(Endpoint(*primary), Endpoint(*secondary));
  primary->Stop();  // the port stays known and refuses

  auto first = Connection(selector);
  ASSERT_TRUE(first->ConnectWithFailover(false)) << first->GetLastErrorText();
  first->Close();
  EXPECT_EQ(selector.Current().port, std::to_string(secondary->Port()));
  auto second = Connection(selector);
  ASSERT_TRUE(second->ConnectWithFailover(false));
  second->Close();
  EXPECT_TRUE(secondary->WaitForEndedConnections(2, kWaitMs));
  EXPECT_EQ(secondary->ConnectionCount(), 2u);

  const std::string log = Log();
  EXPECT_NE(log.find("ConnectToServerByHostName - Failed - [3006]Socket Error Trying to Connect Error 3006 "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Connect Failed Primary  - Socket Error Trying to Connect Error 3006"), std::string::npos) << log;
  EXPECT_EQ(log.find("Connect Failed Secondary"), std::string::npos) << log;
}

TEST_F(GatewayConnectionTest, BothEndpointsFailingLeaveTheSelectionWhereItBegan) {
  auto primary = Simulator(TestCertificate::kSelfSigned);
  auto secondary = Simulator();
  CHostSelector selector(Endpoint(*primary), Endpoint(*secondary));
  secondary->Stop();
  const std::string untrusted =
      "VerifyCertificateChain Failed (F) - Error = -2146762487 more: SSL Certificate - "
      "Untrusted Root";
  const std::string refused = "Socket Error Trying to Connect Error 3006";

  for (bool combine : {false, true}) {
    SCOPED_TRACE(combine);
    auto connection = Connection(selector);
    EXPECT_FALSE(connection->ConnectWithFailover(combine));
    EXPECT_EQ(connection->GetLastErrorCode(), CTcpClient::kConnectFailed);
    EXPECT_EQ(connection->GetLastErrorText(),
              combine ? "Primary  - " + untrusted + "\r\nSecondary - " + refused : refused);
    EXPECT_EQ(selector.Current().port, std::to_string(primary->Port()));
  }
  const std::string log = Log();
  EXPECT_NE(log.find("Connect Failed Primary  - " + untrusted), std::string::npos) << log;
  EXPECT_NE(log.find("Connect Failed Secondary - " + refused), std::string::npos) << log;
}

TEST_F(GatewayConnectionTest, AServerThatNeverAnswersTheHandshakeIsGivenUp) {
  platform::CSocket silent;
  ASSERT_EQ(platform::Listen({platform::kLoopbackAddress, 0}, 5, silent), platform::ListenStep::kListening);
  CHostSelector selector({"localhost", "1"}, {"localhost", "2"});
  CGatewayConnectionSettings settings = Settings();
  settings.handshakeReadTimeoutMs = 100;
  auto connection = Connection(selector, settings);
  EXPECT_FALSE(connection->ConnectHost("localhost", silent.LocalAddress().port, kWaitMs));
  EXPECT_EQ(connection->GetLastErrorCode(), CGatewayTlsConnection::kHandshakeIoFailed);
  EXPECT_EQ(connection->GetLastErrorText(), "Server disconnected unexpectedly.");
  EXPECT_NE(Log().find("PerformClientHandshake - Faied - [3103]Server disconnected unexpectedly. "), std::string::npos);

  // A stopping host interface ends the handshake's wait the same way.
  hostStop_.Set();
  settings.handshakeReadTimeoutMs = platform::kInfinite - 1;
  auto stopped = Connection(selector, settings);
  EXPECT_FALSE(stopped->ConnectHost("127.0.0.1", silent.LocalAddress().port, kWaitMs));
}

// A gateway that sends its handshake a byte at a time, each well within the
// read time-out, is given up at the opening's deadline; the other endpoint
// is then tried with a deadline of its own.
TEST_F(GatewayConnectionTest, AGatewayThatTricklesItsHandshakeIsGivenUpAtTheOpeningDeadline) {
  constexpr uint32_t kDeadlineMs = 400;
  const std::string gone = "Server disconnected unexpectedly.";
  const struct {
    bool secondaryTrickles;
    bool connects;
    int trickledOpenings;
  } cases[] = {{false, true, 1}, {true, false, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secondaryTrickles ? "both trickle" : "the primary trickles");
    auto primary = Simulator();
    auto secondary = Simulator();
    primary->SetHandshakeTrickle(20);  // a whole handshake would take half a minute
    if (c.secondaryTrickles) secondary->SetHandshakeTrickle(20);
    CHostSelector selector(Endpoint(*primary), Endpoint(*secondary));
    CGatewayConnectionSettings settings = Settings();
    settings.openDeadlineMs = kDeadlineMs;
    auto connection = Connection(selector, settings);
    testsupport::CWatchdog watchdog(kWaitMs, [&] {
      primary->Stop();
      secondary->Stop();
    });

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(connection->ConnectWithFailover(true), c.connects) << connection->GetLastErrorText();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(watchdog.Fired());
    EXPECT_GE(took, std::chrono::milliseconds(c.trickledOpenings * kDeadlineMs - 50));
    EXPECT_LT(took, std::chrono::milliseconds(c.trickledOpenings * kDeadlineMs + 3000));
    if (c.connects) {
      EXPECT_EQ(selector.Current().port, std::to_string(secondary->Port()));
    } else {
      EXPECT_EQ(connection->GetLastErrorCode(), CGatewayTlsConnection::kHandshakeIoFailed);
      EXPECT_EQ(connection->GetLastErrorText(), "Primary  - " + gone + "\r\nSecondary - " + gone);
    }
    connection->Close();
  }
  EXPECT_NE(Log().find("PerformClientHandshake - Faied - [3103]" + gone + " "), std::string::npos) << Log();
}

TEST_F(GatewayConnectionTest, ConnectTimeOutComesFromParameter16) {
  // A listener with a full accept queue leaves further connects hanging.
  platform::CSocket full;
  ASSERT_EQ(platform::Listen({platform::kLoopbackAddress, 0}, 0, full), platform::ListenStep::kListening);
  platform::CSocket filler;
  ASSERT_EQ(platform::Connect({platform::kLoopbackAddress, full.LocalAddress().port}, kWaitMs, nullptr, filler),
            platform::ConnectResult::kConnected);
  const CHostEndpoint hanging{"127.0.0.1", std::to_string(full.LocalAddress().port)};
  CHostEndpoint closed;
  {
    platform::CSocket listener;
    ASSERT_EQ(platform::Listen({platform::kLoopbackAddress, 0}, 5, listener), platform::ListenStep::kListening);
    closed = {"127.0.0.1", std::to_string(listener.LocalAddress().port)};
  }
  SetParameters({{paramnumbers::kIpConnectTimeout, "1"}});
  CHostSelector selector(hanging, closed);
  auto connection = Connection(selector);
  EXPECT_FALSE(connection->ConnectWithFailover(true));
  EXPECT_EQ(connection->GetLastErrorText(),
            "Primary  - Socket Error Trying to Connect Error 3006\r\nSecondary - Socket Error Trying to Connect Error "
            "3006");

}

// A gateway connection on a network slower than the machine's: each connect
// takes connectMs on the connection's own clock, which runs with the real
// one and is moved on by what the connect takes (by its whole time-out when
// that is shorter: the connect then times out), so a 20 s connect is played
// at once.
class CSlowNetworkConnection : public CGatewayTlsConnection {
 public:
  template <typename... Args>
  explicit CSlowNetworkConnection(uint32_t connectMs, Args&&... args)
      : CGatewayTlsConnection(std::forward<Args>(args)...), connectMs_(connectMs) {}

  // The time-out each connect was given.
  const std::vector<uint32_t>& ConnectTimeouts() const { return connectTimeouts_; }

 protected:
  Clock::time_point Now() const override { return Clock::now() + skipped_; }
  platform::ConnectResult ConnectSocket(const platform::CSocketAddress& to, uint32_t timeoutMs,
                                        platform::CSocket& socket) override {
    connectTimeouts_.push_back(timeoutMs);
    if (timeoutMs < connectMs_) {
      skipped_ += std::chrono::milliseconds(timeoutMs);
      return platform::ConnectResult::kTimedOut;
    }
    skipped_ += std::chrono::milliseconds(connectMs_);
    return CGatewayTlsConnection::ConnectSocket(to, timeoutMs, socket);
  }

 private:
  const uint32_t connectMs_;
  Clock::duration skipped_{};
  std::vector<uint32_t> connectTimeouts_;
};

// The connect has parameter 16's whole time-out, however long the opening's
// deadline; the deadline bounds the look-up and the handshake around it, so
// a gateway that trickles its handshake after a slow connect is still given
// up when the deadline's time has run (the connect's not counted).
TEST_F(GatewayConnectionTest, TheConnectHasParameter16AndTheDeadlineBoundsTheHandshake) {
  constexpr uint32_t kShortDeadlineMs = 400;
  const std::string timedOut = "Socket Error Trying to Connect Error 3006";
  const std::string gone = "Server disconnected unexpectedly.";
  const struct {
    const char* label;
    const char* parameter16;
    uint32_t connectMs;
    uint32_t openDeadlineMs;
    uint32_t trickleMs;
    bool connects;
    std::string text;
  } cases[] = {
      {"a 20 s connect, parameter 16 of 40", "40", 20000, CGatewayConnectionSettings::kDefaultOpenDeadlineMs, 0, true,
       ""},
      {"a 45 s connect, parameter 16 of 40", "40", 45000, CGatewayConnectionSettings::kDefaultOpenDeadlineMs, 0, false,
       "Primary  - " + timedOut + "\r\nSecondary - " + timedOut},
      {"a trickled handshake after a slow connect", "3", 1000, kShortDeadlineMs, 20, false,
       "Primary  - " + gone + "\r\nSecondary - " + gone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SetParameters({{paramnumbers::kIpConnectTimeout, c.parameter16}});
    auto simulator = Simulator();
    simulator->SetHandshakeTrickle(c.trickleMs);  // 20 ms a byte: a whole handshake would take half a minute
    CHostSelector selector(Endpoint(*simulator), Endpoint(*simulator));
    CGatewayConnectionSettings settings = Settings();
    settings.openDeadlineMs = c.openDeadlineMs;
    CSlowNetworkConnection connection(c.connectMs, provider_, selector, TheParameterStore, hostStop_, &log_, settings);
    testsupport::CWatchdog watchdog(kWaitMs, [&] { simulator->Stop(); });

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(connection.ConnectWithFailover(true), c.connects) << connection.GetLastErrorText();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(watchdog.Fired());
    const uint32_t parameter16Ms = static_cast<uint32_t>(std::stoi(c.parameter16)) * 1000;
    const std::vector<uint32_t> expected(c.connects ? 1 : 2, parameter16Ms);
    EXPECT_EQ(connection.ConnectTimeouts(), expected);
    if (c.connects) {
      EXPECT_TRUE(connection.IsEstablished());
    } else {
      EXPECT_EQ(connection.GetLastErrorText(), c.text);
    }
    if (c.trickleMs != 0) {
      // Each endpoint's handshake had the deadline's time, and no more.
      EXPECT_GE(took, std::chrono::milliseconds(2 * kShortDeadlineMs - 50));
      EXPECT_LT(took, std::chrono::milliseconds(2 * kShortDeadlineMs + 3000));
    }
    connection.Close();
  }
}

}  // namespace
