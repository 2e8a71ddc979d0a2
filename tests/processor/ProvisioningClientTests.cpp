// The parameter download against the provisioning simulator on 127.0.0.1:
// the request and the status message byte for byte as the service receives
// them, the new parameters stored, every failure's text with nothing stored,
// failover between the two servers, and the client's safety when it is
// disconnected from another thread.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "core/CryptoService.h"
#include "parameters/ParamFile.h"
#include "parameters/ParamSettings.h"
#include "parameters/ParameterStore.h"
#include "platform/Event.h"
#include "platform/Socket.h"
#include "processor/provisioning/ProvisioningClient.h"
#include "provsim/ProvisioningSimulator.h"
#include "support/ControlText.h"
#include "support/FaultyFileSystem.h"
#include "support/FileText.h"
#include "support/ProvisioningTestSupport.h"
#include "support/RequestCryptoSupport.h"
#include "support/TempDir.h"
#include "support/VisibleBytes.h"
#include "support/Watchdog.h"
#include "testca/TestCertificateAuthority.h"

namespace {

using testsupport::kFS;
using provsim::CProvisioningSimulator;
using provsim::CServiceBehaviour;
using provsim::CServiceConnection;
using provsim::ServiceFault;
using testsupport::Visible;

constexpr uint32_t kWaitMs = 10000;
const std::string kTimeoutText = "Timeout Waiting for Verifiable Packet from server  (ReceiveAndDecrypt)";

using provisioningtest::Authority;

CServiceBehaviour With(ServiceFault fault, std::string challenge = "") {
  CServiceBehaviour behaviour;
  behaviour.fault = fault;
  behaviour.challenge = std::move(challenge);
  return behaviour;
}

class CFixedClock : public platform::IClock {
 public:
  platform::TimePoint Now() const override { return platform::FromUtcCalendarTime({2024, 3, 5, 6, 7, 8, 900}); }
};

class ProvisioningClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(requesttest::StartCryptoServiceOnce());
    ASSERT_TRUE(provider_.Load()) << provider_.LastErrorText();
    provisioningtest::WriteDeviceIdentity();
    ASSERT_TRUE(store_->LoadParameters(nullptr));
    ASSERT_TRUE(simulator_.Start()) << simulator_.LastErrorText();
  }

  CProvisioningSettings Settings() const {
    CProvisioningSettings settings = provisioningtest::SimulatorSettings(simulator_.Port(), kWaitMs);
    settings.messageBudgetMs = 300;
    settings.clock = &clock_;
    return settings;
  }

  std::unique_ptr<CProvisioningClient> Client(CProvisioningSettings settings) {
    return std::make_unique<CProvisioningClient>(provider_, hostStop_, TheCryptoService, *store_, std::move(settings));
  }
  std::unique_ptr<CProvisioningClient> Client() { return Client(Settings()); }

  // The simulator's record of the last connection, once it has ended.
  CServiceConnection LastConnection() {
    EXPECT_TRUE(simulator_.WaitForEndedConnections(simulator_.ConnectionCount(), kWaitMs));
    const std::vector<CServiceConnection> connections = simulator_.Connections();
    return connections.empty() ? CServiceConnection() : connections.back();
  }

  std::string StoredValue(int number) const { return store_->GetParameters().GetParamSet().ValueOf(number); }

  testsupport::TempDir dir_{true};
  CFixedClock clock_;
  platform::CEvent hostStop_{true, false};
  CSspiProvider provider_;  // the system store: the simulator's certificate is not trusted, nor checked
  std::unique_ptr<CParameterStore> store_ = std::make_unique<CParameterStore>();
  CProvisioningSimulator simulator_{Authority()};
};

TEST_F(ProvisioningClientTest, DownloadStoresTheParametersAndEveryByteIsAsTheServiceExpects) {
  CServiceBehaviour behaviour;
  behaviour.values = {{paramnumbers::kMerchantId, "987654321"}, {paramnumbers::kLaneIds, "101$102"}};
  behaviour.recordSize = 7;  // every server message over many records
  simulator_.SetBehaviour(behaviour);
  auto client = Client();
  ASSERT_TRUE(client->DownloadParameters()) << client->GetLastErrorText();
  EXPECT_EQ(client->GetLastErrorText(), "");
  EXPECT_EQ(client->GetLastErrorCode(), CTcpClient::kNoFailure);
  EXPECT_EQ(StoredValue(paramnumbers::kMerchantId), "987654321");
  EXPECT_EQ(StoredValue(paramnumbers::kLaneIds), "101$102");
  EXPECT_NE(testsupport::ReadWholeFile("MerchantParams.dat").find(";987654321;"), std::string::npos);

  const CServiceConnection connection = LastConnection();
  EXPECT_EQ(connection.serverName, "localhost");
  EXPECT_EQ(connection.protocol, "TLSv1.2");
  ASSERT_EQ(connection.messages.size(), 2u);
  const std::string clientChallenge = connection.request.at("CC");
  EXPECT_TRUE(std::regex_match(clientChallenge, std::regex("[0-9A-F]{32}"))) << clientChallenge;
  const std::string body = "REQ=TEVU_PARAMETERS" + kFS + "AVER=5.10" + kFS + "CC=" + clientChallenge + kFS +
                           "CR=" + CProvisioningSimulator::Answer(connection.challenge) + kFS + "DEVID=dev-1" + kFS +
                           "MACHINE_ID=machine-1" + kFS + "PVER=3" + kFS + "PHVER=1" + kFS + "SDT=20240305060708" +
                           kFS;
  EXPECT_EQ(Visible(connection.messages[0].frame),
            Visible("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
  EXPECT_EQ(Visible(connection.messages[1].frame), "Content-Length: 2<0D><0A><0D><0A>OK");
  EXPECT_TRUE(connection.clientAnswerRight);
  EXPECT_TRUE(connection.closeNotifyReceived);

  // The same client downloads again (a new connection, a new challenge).
  behaviour.values[paramnumbers::kMerchantId] = "5550001";
  simulator_.SetBehaviour(behaviour);
  ASSERT_TRUE(client->DownloadParameters()) << client->GetLastErrorText();
  EXPECT_EQ(StoredValue(paramnumbers::kMerchantId), "5550001");
  EXPECT_NE(LastConnection().request.at("CC"), clientChallenge);
}

TEST_F(ProvisioningClientTest, FailuresLeaveTheirTextTellTheServiceAndStoreNothing) {
  auto raw = [](std::string challenge, std::string parameters) {
    CServiceBehaviour behaviour;
    behaviour.rawChallengeMessage = std::move(challenge);
    behaviour.rawParameterMessage = std::move(parameters);
    return behaviour;
  };
  CServiceBehaviour invalid;
  invalid.values = {{paramnumbers::kMerchantCategory, "ZZ"}};
  CServiceBehaviour trickling = With(ServiceFault::kShortBody);
  trickling.trickleMs = 20;

  const std::string wait2 = "Wait Message 2 Failed - " + kTimeoutText + "9999";
  const struct {
    const char* label;
    CServiceBehaviour behaviour;
    std::string text;
    bool requestSent;
    bool statusSent;  // the text reaches the service as the last message
    bool emptyAnswer = false;  // the request's "CR=" is empty
  } cases[] = {
      {"no challenge", With(ServiceFault::kStallBeforeChallenge), "Wait Message 1 Failed - " + kTimeoutText + "9999",
       false, true},
      {"challenge without a header line", raw("\r\nABCD", ""), "Unable to Parse 1 - %0d%0aABCD", false, true},
      {"no parameters", With(ServiceFault::kStall), wait2, true, true},
      {"parameters without a header line", raw("", "\nno headers"), "Unable to Parse 2 - %0ano+headers", true,
       true},
      {"parameters without a body", raw("", "Content-Length: 0\r\n\r\n"), "Unable to Parse 2 - Content%2dLength%3a+0%0d%0a%0d%0a",
       true, true},
      {"wrong answer to our challenge", With(ServiceFault::kWrongChallengeAnswer),
       "Parms: Challenge Verification Failed!", true, true},
      {"no answer to our challenge, a server error", raw("", CProvisioningSimulator::Frame("510=E|AN2|0|9|Refused")),
       "Parms: Challenge Verification Failed!", true, true},
      {"server error", With(ServiceFault::kServerError), "Error(Kelvo): Merchant Not Found", true, true},
      {"odd-length challenge: empty answer, refused", With(ServiceFault::kNone, "ABC"),
       "Error(Kelvo): Challenge Response Invalid", true, true, true},
      {"lower-case challenge: its letters count 0, refused", With(ServiceFault::kNone, "0a1b2c3d"),
       "Error(Kelvo): Challenge Response Invalid", true, true},
      {"invalid block", invalid,
       "Parameter Parsing Error: Parm#: 4 failed to Validate (1) [MERCHANT CATEGORY|NS1|1|2|ZZ]", true, true},
      {"body short, nothing more", With(ServiceFault::kShortBody), wait2, true, true},
      {"body short while bytes still come at the budget's end", trickling, wait2, true, false},
      {"closed in the middle of the block", With(ServiceFault::kCloseMidMessage),
       "Wait Message 2 Failed - Server Signaled End of Session. (ReceiveAndDecrypt)9999", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    simulator_.SetBehaviour(c.behaviour);
    const std::string before = store_->GetParameters().Serialise();
    auto client = Client();
    EXPECT_FALSE(client->DownloadParameters());
    EXPECT_EQ(Visible(client->GetLastErrorText()), Visible(c.text));
    EXPECT_EQ(store_->GetParameters().Serialise(), before);

    const CServiceConnection connection = LastConnection();
    EXPECT_EQ(connection.requestSeen, c.requestSent);
    if (c.statusSent) {
      ASSERT_FALSE(connection.messages.empty());
      EXPECT_EQ(Visible(connection.messages.back().frame),
                Visible(CProvisioningSimulator::Frame(c.text)));
    }
    if (c.requestSent) {
      EXPECT_EQ(connection.request.at("CR").empty(), c.emptyAnswer);
    }
  }
}

TEST_F(ProvisioningClientTest, AMissingFirstMessageIsReportedTwice) {
  simulator_.SetBehaviour(With(ServiceFault::kStallBeforeChallenge));
  auto client = Client();
  EXPECT_FALSE(client->DownloadParameters());
  const CServiceConnection connection = LastConnection();
  ASSERT_EQ(connection.messages.size(), 2u);
  EXPECT_EQ(connection.messages[0].frame, connection.messages[1].frame);
  EXPECT_EQ(connection.messages[0].body, client->GetLastErrorText());
}

TEST_F(ProvisioningClientTest, AnOversizedMessageIsRefusedAndItsTextSurvivesTheFailedStatusSend) {
  simulator_.SetBehaviour(With(ServiceFault::kOversizedBody));
  auto client = Client();
  EXPECT_FALSE(client->DownloadParameters());
  const CServiceConnection connection = LastConnection();
  // What the client kept of the message: its first 256 KiB.
  const std::string answer =
      "500=CHALLENGE|AN2|0|999|" + CProvisioningSimulator::Answer(connection.request.at("CC")) + kFS;
  const std::string body = answer + std::string(CServiceBehaviour::kDefaultOversizedBytes - answer.size(), 'x');
  const std::string kept = CProvisioningSimulator::Frame(body).substr(0, CProvisioningClient::kMaxReceivedBytes);
  EXPECT_EQ(client->GetLastErrorText(), "Unable to Parse 2 - " + FormEncode(kept));
  // The text is far larger than one record, so the status never went out
  // (3107); the exchange's text and code are what the caller sees.
  EXPECT_EQ(client->GetLastErrorCode(), CTcpClient::kNoFailure);
  EXPECT_EQ(connection.messages.size(), 1u);
}

TEST_F(ProvisioningClientTest, ParametersTheStoreRefusesAreNotInstalled) {
  testsupport::CFaultyFileSystem files;
  store_ = std::make_unique<CParameterStore>(std::make_unique<CParamFile>(CParamFile::kDefaultFileName, files));
  ASSERT_TRUE(store_->LoadParameters(nullptr));
  const std::string before = store_->GetParameters().Serialise();
  files.FailOn(testsupport::FileCall::kWrite, ENOSPC);
  CServiceBehaviour behaviour;
  behaviour.values = {{paramnumbers::kMerchantId, "987654321"}};
  simulator_.SetBehaviour(behaviour);
  auto client = Client();
  EXPECT_FALSE(client->DownloadParameters());
  EXPECT_EQ(client->GetLastErrorText(), "Unable to Store Param Settings!");
  EXPECT_EQ(store_->GetParameters().Serialise(), before);
  EXPECT_EQ(LastConnection().messages.back().body, "Unable to Store Param Settings!");
}

TEST_F(ProvisioningClientTest, TheSecondaryServesWhenThePrimaryRefusesAndNothingIsSentWhenBothDo) {
  platform::CSocket listener;
  ASSERT_EQ(platform::Listen({platform::kLoopbackAddress, 0}, 5, listener), platform::ListenStep::kListening);
  const int refusing = listener.LocalAddress().port;
  listener.Close();

  CProvisioningSettings settings = Settings();
  settings.primaryPort = refusing;
  auto client = Client(settings);
  EXPECT_TRUE(client->DownloadParameters()) << client->GetLastErrorText();
  EXPECT_EQ(simulator_.ConnectionCount(), 1u);

  settings.secondaryPort = refusing;
  auto neither = Client(settings);
  EXPECT_FALSE(neither->DownloadParameters());
  EXPECT_EQ(neither->GetLastErrorText(), "Socket Error Trying to Connect Error 3006");
  EXPECT_EQ(simulator_.ConnectionCount(), 1u);
}

TEST_F(ProvisioningClientTest, OnlyBodiesOfTwoBytesOrMoreAreFramed) {
  auto client = Client();
  EXPECT_TRUE(client->FrameMessage("OK"));
  EXPECT_EQ(client->OutgoingFrame(), "Content-Length: 2\r\n\r\nOK");
  EXPECT_FALSE(client->FrameMessage("x"));
  EXPECT_FALSE(client->FrameMessage(""));
  EXPECT_EQ(client->OutgoingFrame(), "Content-Length: 2\r\n\r\nOK");
}

// A server whose parameter records arrive a byte at a time: no record is
// ever whole within the budget, and the wait ends with it, not with the
// last byte (a wait per read would go on as long as bytes keep coming).
TEST_F(ProvisioningClientTest, ARecordTrickledByteByByteEndsTheWaitAtItsBudget) {
  CServiceBehaviour splitting;
  splitting.splitRecordsMs = 20;  // far past the budget for the whole message
  simulator_.SetBehaviour(splitting);
  auto client = Client(Settings());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(client->DownloadParameters());
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(client->GetLastErrorText(), "Wait Message 2 Failed - " + kTimeoutText + "9999");
  // The budget is 300 ms; the message would take several seconds.
  EXPECT_LT(took, std::chrono::seconds(3));
}

// A server that sends its handshake a byte at a time, each well within the
// read time-out, is given up at the opening's deadline, the secondary too:
// nothing is sent, and the download ends within the two deadlines.
TEST_F(ProvisioningClientTest, AServerThatTricklesItsHandshakeIsGivenUpAtTheOpeningDeadline) {
  CServiceBehaviour trickling;
  trickling.handshakeTrickleMs = 20;  // a whole handshake would take half a minute
  simulator_.SetBehaviour(trickling);
  CProvisioningSettings settings = Settings();
  settings.openDeadlineMs = 300;
  auto client = Client(settings);
  testsupport::CWatchdog watchdog(kWaitMs, [this] { simulator_.Stop(); });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(client->DownloadParameters());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2 * 300 + 3000));
  EXPECT_FALSE(watchdog.Fired());
  EXPECT_EQ(client->GetLastErrorText(), "Server disconnected unexpectedly.");
  EXPECT_EQ(simulator_.ConnectionCount(), 2u);
  for (const CServiceConnection& connection : simulator_.Connections()) EXPECT_FALSE(connection.handshakeDone);
}

TEST_F(ProvisioningClientTest, DisconnectFromAnotherThreadWaitsForTheRunningDownload) {
  simulator_.SetBehaviour(With(ServiceFault::kStall));
  CProvisioningSettings settings = Settings();
  settings.messageBudgetMs = 1000;
  auto client = Client(settings);
  bool ok = true;
  std::thread download([&] { ok = client->DownloadParameters(); });
  ASSERT_TRUE(simulator_.WaitForMessages(1, kWaitMs));  // the request is out; the download waits
  client->Disconnect();
  // The download ended on its own: its status went out on its connection
  // (which the simulator's own thread may still be reading).
  ASSERT_TRUE(simulator_.WaitForMessages(2, kWaitMs));
  const CServiceConnection connection = LastConnection();
  ASSERT_EQ(connection.messages.size(), 2u);
  EXPECT_EQ(connection.messages[1].body, "Wait Message 2 Failed - " + kTimeoutText + "9999");
  download.join();
  EXPECT_FALSE(ok);
  client.reset();  // and a destroyed client waits the same way
}

}  // namespace
