#pragma once
// What the gateway connection tests share: a test CA whose name carries the
// certificate vendor's, a provider that trusts it, merchant parameters in a
// fresh working folder, gateway simulators on 127.0.0.1 and connections with
// short time-outs. Test-only, header-only.

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "gatewaysim/GatewaySimulator.h"
#include "platform/Event.h"
#include "processor/GatewayTlsConnection.h"
#include "support/LogCapture.h"
#include "support/RequestTestSupport.h"
#include "support/TempDir.h"
#include "testca/TestCertificateAuthority.h"

namespace gatewaytest {

// The gateway's certificate names as the tests play them.
inline CGatewayNameCheck TestNameCheck() {
  return {"gate", "primary.", "secondar", ".paygw-ca.test", "certificate vendor"};
}

inline const testca::CTestCertificateAuthority& Authority() {
  static const testca::CTestCertificateAuthority authority("Gateway Certificate Vendor Test CA");
  return authority;
}

inline platform::CTlsClientOptions TrustTestCa() {
  platform::CTlsClientOptions trust;
  trust.trustedCaPem = Authority().CertificatePem();
  return trust;
}

class GatewayTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kWaitMs = 10000;

  void SetUp() override {
    SetParameters({});
    ASSERT_TRUE(provider_.Load()) << provider_.LastErrorText();
  }

  // The defaults with certificate checks on, a 3 s connect time-out and the
  // given changes.
  static void SetParameters(std::initializer_list<std::pair<int, std::string>> changes) {
    CParamSettings settings;
    settings.BuildDefaults();
    CParamSet set = settings.GetParamSet();
    ASSERT_TRUE(set.Entry(paramnumbers::kVerifySslCertificate).SetValue("Y"));
    ASSERT_TRUE(set.Entry(paramnumbers::kIpConnectTimeout).SetValue("3"));
    for (const auto& [number, value] : changes) ASSERT_TRUE(set.Entry(number).SetValue(value));
    settings.SetParamSet(set);
    ASSERT_TRUE(TheParameterStore.StoreParameters(settings));
  }

  // A started simulator presenting `certificate` (a kind, or one made here).
  static std::unique_ptr<gatewaysim::CGatewaySimulator> Simulator(
      testca::TestCertificate certificate = testca::TestCertificate::kServer) {
    auto simulator = std::make_unique<gatewaysim::CGatewaySimulator>(Authority(), certificate);
    EXPECT_TRUE(simulator->Start()) << simulator->LastErrorText();
    return simulator;
  }
  static std::unique_ptr<gatewaysim::CGatewaySimulator> Simulator(testca::CIssuedCertificate identity) {
    auto simulator = std::make_unique<gatewaysim::CGatewaySimulator>(std::move(identity));
    EXPECT_TRUE(simulator->Start()) << simulator->LastErrorText();
    return simulator;
  }

  static CHostEndpoint Endpoint(const gatewaysim::CGatewaySimulator& simulator, std::string host = "localhost") {
    return {std::move(host), std::to_string(simulator.Port())};
  }

  static CGatewayConnectionSettings Settings() {
    CGatewayConnectionSettings settings;
    settings.handshakeReadTimeoutMs = 2000;
    settings.replyBudgetMs = 3000;
    settings.nameCheck = TestNameCheck();
    return settings;
  }

  std::unique_ptr<CGatewayTlsConnection> Connection(CHostSelector& selector,
                                                    CGatewayConnectionSettings settings = Settings()) {
    return std::make_unique<CGatewayTlsConnection>(provider_, selector, TheParameterStore, hostStop_, &log_,
                                                   std::move(settings));
  }

  // Everything the test logged so far, a line each.
  std::string Log() const { return log_.Text(); }

  testsupport::TempDir dir_{true};
  testsupport::CLogCapture log_;  // outlives every worker of the test
  platform::CEvent hostStop_{true, false};
  CSspiProvider provider_{TrustTestCa()};
};

}  // namespace gatewaytest
