// The program's downloader against the provisioning simulator on 127.0.0.1:
// every attempt and its outcome reach the log, with the servers tried and
// the error text, and nothing of the exchange itself (the two challenges,
// the parameter block, the password in it).

#include "app/ProvisioningDownloader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CryptoService.h"
#include "parameters/ParameterStore.h"
#include "platform/Event.h"
#include "provsim/ProvisioningSimulator.h"
#include "support/LogCapture.h"
#include "support/ProvisioningTestSupport.h"
#include "support/RequestCryptoSupport.h"
#include "support/TempDir.h"

namespace {

using provsim::CServiceBehaviour;
using provsim::ServiceFault;

constexpr uint32_t kWaitMs = 10000;
constexpr const char* kChallenge = "C0FFEE0123456789ABCDEF0123456789";
constexpr const char* kPassword = "pw7secret";

class ProvisioningDownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(requesttest::StartCryptoServiceOnce());
    ASSERT_TRUE(provider_.Load()) << provider_.LastErrorText();
    provisioningtest::WriteDeviceIdentity();
    ASSERT_TRUE(store_.LoadParameters(nullptr));
    ASSERT_TRUE(simulator_.Start()) << simulator_.LastErrorText();
  }

  CProvisioningSettings Settings() const {
    CProvisioningSettings settings = provisioningtest::SimulatorSettings(simulator_.Port(), kWaitMs);
    settings.messageBudgetMs = 300;
    return settings;
  }

  // The download's lines, as logged.
  std::vector<std::string> DownloadLines() const {
    std::vector<std::string> lines;
    for (std::string line : log_.LinesWith("Parameter download")) {
      lines.push_back(line.substr(line.find("Parameter download")));
    }
    return lines;
  }

  testsupport::TempDir dir_{true};
  platform::CEvent hostStop_{true, false};
  CSspiProvider provider_;
  CParameterStore store_;
  provsim::CProvisioningSimulator simulator_{provisioningtest::Authority()};
  testsupport::CLogCapture log_;
};

TEST_F(ProvisioningDownloaderTest, EachAttemptAndItsOutcomeAreLoggedWithoutTheExchangesBytes) {
  const auto behaviour = [](ServiceFault fault) {
    CServiceBehaviour made;
    made.fault = fault;
    made.challenge = kChallenge;
    made.values = {{paramnumbers::kUsePassword, "Y"}, {paramnumbers::kPassword, kPassword}};
    return made;
  };
  CServiceBehaviour unparsable = behaviour(ServiceFault::kNone);
  unparsable.rawChallengeMessage = std::string("\r\n") + kChallenge;
  CServiceBehaviour hostile = behaviour(ServiceFault::kServerError);
  hostile.serverError = "Merchant\r\n[10:00:00]Interfaces Stopped.\x1B[2J\x9B" "2J CVV=321";
  const struct {
    const char* name;
    CServiceBehaviour behaviour;
    std::string outcome;
  } kCases[] = {
      {"stored", behaviour(ServiceFault::kNone), "Parameter download succeeded: new parameters stored."},
      {"refused", behaviour(ServiceFault::kServerError),
       "Parameter download failed: Error(Kelvo): Merchant Not Found"},
      // The service's own text is a peer's: masked and escaped.
      {"refused with a hostile text", hostile,
       "Parameter download failed: Error(Kelvo): Merchant\\r\\n[10:00:00]Interfaces Stopped.\\x1B[2J\\x9B2J CVV=XXX"},
      {"wrong answer", behaviour(ServiceFault::kWrongChallengeAnswer),
       "Parameter download failed: Parms: Challenge Verification Failed!"},
      // The client's text quotes the service's message: the challenge, or
      // the whole parameter block with the password.
      {"challenge unparsable", unparsable, "Parameter download failed: Unable to Parse 1"},
      {"block too large", behaviour(ServiceFault::kOversizedBody), "Parameter download failed: Unable to Parse 2"},
  };
  const std::string started = "Parameter download from localhost:" + std::to_string(simulator_.Port()) + " started.";
  for (const auto& c : kCases) {
    log_.Clear();
    simulator_.SetBehaviour(c.behaviour);
    CProvisioningDownloader downloader(provider_, hostStop_, TheCryptoService, store_, Settings(), &log_);
    downloader.Download();
    downloader.Disconnect();
    EXPECT_EQ(DownloadLines(), (std::vector<std::string>{started, c.outcome})) << c.name;
    ASSERT_TRUE(simulator_.WaitForEndedConnections(simulator_.ConnectionCount(), kWaitMs));
    const std::string clientChallenge = simulator_.Connections().back().request["CC"];
    for (const std::string& secret : {std::string(kChallenge), std::string(kPassword), clientChallenge}) {
      EXPECT_FALSE(!secret.empty() && log_.Contains(secret)) << c.name << " logged " << secret;
    }
  }
}

TEST_F(ProvisioningDownloaderTest, AnUnreachableServiceNamesBothServersAndTheConnectionsError) {
  CProvisioningSettings settings = Settings();
  settings.primaryServer = "127.0.0.1";
  settings.primaryPort = 1;  // nothing listens there
  CProvisioningDownloader downloader(provider_, hostStop_, TheCryptoService, store_, settings, &log_);
  simulator_.Stop();
  EXPECT_FALSE(downloader.Download());
  const std::vector<std::string> lines = DownloadLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Parameter download from 127.0.0.1:1, else localhost:" + std::to_string(simulator_.Port()) +
                          " started.");
  EXPECT_EQ(lines[1], "Parameter download failed: " + downloader.LastErrorText());
  EXPECT_NE(downloader.LastErrorText(), "");
}

TEST(LoggableDownloadErrorTest, OnlyTheQuoteOfAParseFailureIsLeftOut) {
  const struct {
    std::string text;
    std::string logged;
  } kCases[] = {
      {"Unable to Parse 1 - %0d%0aABCD", "Unable to Parse 1"},
      {"Unable to Parse 2 - 500%3d... - more", "Unable to Parse 2"},
      {"Wait Message 2 Failed - Server Signaled End of Session. (ReceiveAndDecrypt)9999",
       "Wait Message 2 Failed - Server Signaled End of Session. (ReceiveAndDecrypt)9999"},
      {"Parm#: 6 failed to Validate (1) [6|x|A|0|8|****]", "Parm#: 6 failed to Validate (1) [6|x|A|0|8|****]"},
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(LoggableDownloadError(c.text), c.logged) << c.text;
}

}  // namespace
