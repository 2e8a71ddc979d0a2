#pragma once
// What the tests of the real services share: a working folder of their own
// with merchant parameters that let the services start, the gateway
// simulator on 127.0.0.1 with a test CA, the service options shortened for
// tests, and simulated lanes that log in and send a keyed sale.

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "gatewaysim/GatewaySimulator.h"
#include "lanesim/LaneClient.h"
#include "parameters/ParameterStore.h"
#include "platform/Socket.h"
#include "services/HostServiceSet.h"
#include "services/ProgramObjects.h"
#include "support/RequestTestSupport.h"
#include "support/TempDir.h"
#include "testca/TestCertificateAuthority.h"

namespace apptest {

inline constexpr uint32_t kRoadWaitMs = 10000;

inline const testca::CTestCertificateAuthority& GatewayAuthority() {
  static const testca::CTestCertificateAuthority authority("Gateway Certificate Vendor Test CA");
  return authority;
}

// Works in a fresh folder (the current directory) that holds the log folder
// and merchant parameters that let the services start over IP.
class CServiceFolder {
 public:
  CServiceFolder() { std::filesystem::create_directory("VEMORAL_LOGS"); }
  // The parameters that let the services start, with `changes` made.
  static void StoreParameters(std::initializer_list<std::pair<int, std::string>> changes = {}) {
    requesttest::StoreParameters({{1, "123456"}, {2, "123456789012"}, {3, "N"}, {4, "0"}, {9, "Y"},
                                  {16, "3"}, {17, "0"}, {20, "N"}});
    if (changes.size() == 0) return;
    CParamSettings settings = TheParameterStore.GetParameters();
    CParamSet set = settings.GetParamSet();
    for (const auto& [number, value] : changes) {
      ASSERT_TRUE(set.Entry(number).SetValue(value)) << "parameter " << number << " refused " << value;
    }
    settings.SetParamSet(set);
    ASSERT_TRUE(TheParameterStore.StoreParameters(settings));
  }
  testsupport::TempDir work{true};
};

// The program objects of a host that reaches `gateway` on both endpoints.
inline CProgramSettings GatewaySettings(uint16_t gatewayPort, CLogWriter* log = nullptr) {
  CProgramSettings settings;
  settings.Trust.trustedCaPem = GatewayAuthority().CertificatePem();
  const CHostEndpoint endpoint{"localhost", std::to_string(gatewayPort)};
  settings.Gateways = std::make_pair(endpoint, endpoint);
  settings.Log = log;
  return settings;
}

// Lanes on a free port of 127.0.0.1; waits shortened.
inline CHostServiceSetOptions ShortServiceOptions() {
  CHostServiceSetOptions options;
  options.lanePort = 0;
  options.laneServer.listenAddress = platform::kLoopbackAddress;
  options.worker.connection.handshakeReadTimeoutMs = kRoadWaitMs;
  options.worker.connection.replyBudgetMs = kRoadWaitMs;
  options.session.loginTimeoutMs = kRoadWaitMs;
  options.session.receiveWaitMs = 50;
  options.session.pendingPassMs = 10;
  options.reversalPassMs = 10;
  return options;
}

// A lane logged in to the host on `port`.
inline std::unique_ptr<lanesim::CLaneClient> LoggedInLane(int port) {
  lanesim::CLaneOptions options;
  options.port = static_cast<uint16_t>(port);
  options.replyTimeoutMs = kRoadWaitMs;
  auto lane = std::make_unique<lanesim::CLaneClient>(options);
  lanesim::CLaneReply reply;
  EXPECT_EQ(lane->Login(reply), lanesim::LoginOutcome::kVerified) << lane->LastError();
  return lane;
}

// A keyed credit sale as a lane writes it.
inline std::string Sale(const std::string& invoice) {
  return lanesim::WithFieldSeparators(
      "TStream=Transaction|MerchantID=1|ClientID=C1|TranType=Credit|TranCode=Sale|InvoiceNo=" + invoice +
      "|RefNo=17|OperatorID=OP7|Purchase=12.34|AcctNo=4111111111111111|ExpDate=1225");
}

// The lane's final reply to a sale carries the processor's approval.
inline bool SaleApproved(lanesim::CLaneClient& lane, const std::string& invoice) {
  lanesim::CLaneReply reply;
  if (!lane.RoundTrip(Sale(invoice), reply)) {
    ADD_FAILURE() << lane.LastError();
    return false;
  }
  EXPECT_EQ(reply.fields.status, "Approved") << reply.document;
  return reply.fields.status == "Approved";
}

}  // namespace apptest
