#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/Event.h"
#include "platform/Socket.h"
#include "platform/SocketError.h"
#include "processor/TcpClient.h"

namespace {

using platform::CSocket;

constexpr uint32_t kWaitMs = 10000;
const std::string kConnectFailedText = "Socket Error Trying to Connect Error 3006";

CSocket Listener(int backlog = 5) {
  CSocket listener;
  EXPECT_EQ(platform::Listen({platform::kLoopbackAddress, 0}, backlog, listener), platform::ListenStep::kListening);
  return listener;
}

int PortOf(const CSocket& listener) { return listener.LocalAddress().port; }

CSocket Accepted(CSocket& listener) {
  CSocket accepted;
  platform::CSocketAddress peer;
  EXPECT_EQ(platform::Accept(listener, nullptr, accepted, peer), platform::AcceptResult::kAccepted);
  return accepted;
}

class TcpClientTest : public ::testing::Test {
 protected:
  platform::CEvent hostStop_{true, false};
  CTcpClient client_{hostStop_};
};

TEST_F(TcpClientTest, ConnectsByNameSendsAllAndReceivesWhatWaits) {
  EXPECT_EQ(client_.GetLastErrorCode(), CTcpClient::kNoFailure);
  EXPECT_TRUE(client_.Close());  // never connected
  char buffer[64];
  EXPECT_EQ(client_.Receive(buffer, sizeof buffer, 0), 0);

  CSocket listener = Listener();
  ASSERT_TRUE(client_.ConnectToServerByHostName("localhost", PortOf(listener), kWaitMs)) << client_.GetLastErrorText();
  CSocket server = Accepted(listener);

  EXPECT_EQ(client_.Send("", 0, kWaitMs), 0);
  const std::string big(300000, 'x');  // more than the socket buffers hold
  std::thread reader([&server, &big] {
    std::string got;
    char chunk[65536];
    while (got.size() < big.size()) {
      const int n = server.Receive(chunk, sizeof chunk);
      if (n <= 0) break;
      got.append(chunk, static_cast<size_t>(n));
    }
    EXPECT_EQ(got.size(), big.size());
  });
  EXPECT_EQ(client_.Send(big.data(), big.size(), kWaitMs), static_cast<int>(big.size()));
  reader.join();

  // A time-out of 0 returns at once: nothing, then the bytes that wait.
  EXPECT_EQ(client_.Receive(buffer, sizeof buffer, 0), 0);
  ASSERT_EQ(server.SendAll("abc", 3), 3);
  EXPECT_EQ(client_.Receive(buffer, sizeof buffer, kWaitMs), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");

  // The peer closes: 0 without waiting for the time-out.
  server.Close();
  EXPECT_EQ(client_.Receive(buffer, sizeof buffer, 24 * 3600 * 1000), 0);
  EXPECT_EQ(client_.GetLastErrorCode(), CTcpClient::kNoFailure);

  // Closed, it connects again.
  EXPECT_TRUE(client_.Close());
  ASSERT_TRUE(client_.ConnectAddress(platform::kLoopbackAddress, PortOf(listener), kWaitMs));
}

TEST_F(TcpClientTest, HostStopEventEndsAWaitingReceive) {
  CSocket listener = Listener();
  ASSERT_TRUE(client_.ConnectToServerByHostName("127.0.0.1", PortOf(listener), kWaitMs));
  CSocket server = Accepted(listener);
  std::thread stopper([this] { hostStop_.Set(); });
  char buffer[16];
  EXPECT_EQ(client_.Receive(buffer, sizeof buffer, 24 * 3600 * 1000), 0);
  stopper.join();
}

TEST_F(TcpClientTest, ASendToAServerThatStoppedReadingEndsOnItsTimeOutOrOnHostStopEvent) {
  // The socket's number says which ended it.
  struct CClient : CTcpClient {
    using CTcpClient::CTcpClient;
    using CTcpClient::LastSocketError;
  };
  const struct {
    const char* label;
    uint32_t timeoutMs;
    bool stop;
    int socketError;
  } cases[] = {
      {"time-out", 50, false, platform::WSAETIMEDOUT},
      {"stop event", platform::kInfinite, true, platform::WSAEINTR},
  };
  const std::string big(64 * 1024 * 1024, 'x');  // far more than the socket buffers hold
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    hostStop_.Reset();
    CClient client(hostStop_);
    CSocket listener = Listener();
    ASSERT_TRUE(client.ConnectAddress(platform::kLoopbackAddress, PortOf(listener), kWaitMs));
    CSocket server = Accepted(listener);  // never reads
    std::thread stopper([this, &c] {
      if (c.stop) hostStop_.Set();
    });
    EXPECT_EQ(client.Send(big.data(), big.size(), c.timeoutMs), -1);
    stopper.join();
    EXPECT_EQ(client.GetLastErrorCode(), CTcpClient::kSendFailed);
    EXPECT_EQ(client.GetLastErrorText(), "Socket Error Sending 3003");
    EXPECT_EQ(client.LastSocketError(), c.socketError);
    EXPECT_GT(server.PendingBytes(), 0u);  // what fitted went out
  }
}

TEST_F(TcpClientTest, ConnectFailuresKeepTheirCodeAndText) {
  int closedPort = 0;
  {
    CSocket listener = Listener();
    closedPort = PortOf(listener);
  }
  EXPECT_FALSE(client_.ConnectToServerByHostName("127.0.0.1", closedPort, kWaitMs));
  EXPECT_EQ(client_.GetLastErrorCode(), CTcpClient::kConnectFailed);
  EXPECT_EQ(client_.GetLastErrorText(), kConnectFailedText);
  char buffer[4];
  EXPECT_EQ(client_.Receive(buffer, sizeof buffer, 0), 0);  // no socket was left open

  // A label longer than 63 characters is refused by the resolver itself.
  const std::string unknown = std::string(70, 'a') + ".invalid";
  EXPECT_FALSE(client_.ConnectToServerByHostName(unknown, 443, kWaitMs));
  EXPECT_EQ(client_.GetLastErrorCode(), 11001);
  EXPECT_EQ(client_.GetLastErrorText(), "DNS Lookup of '" + unknown + "' Failed with Error 11001.");

  // A listener with a full accept queue leaves the next connect hanging: it
  // ends on the time-out, or at once when the host interface is stopping.
  CSocket full = Listener(0);
  CTcpClient filler(hostStop_);
  ASSERT_TRUE(filler.ConnectAddress(platform::kLoopbackAddress, PortOf(full), kWaitMs));
  EXPECT_FALSE(client_.ConnectAddress(platform::kLoopbackAddress, PortOf(full), 50));
  EXPECT_EQ(client_.GetLastErrorCode(), CTcpClient::kConnectFailed);
  EXPECT_EQ(client_.GetLastErrorText(), kConnectFailedText);

  hostStop_.Set();
  EXPECT_FALSE(client_.ConnectToServerByHostName("127.0.0.1", PortOf(full), kWaitMs));
  EXPECT_EQ(client_.GetLastErrorText(), kConnectFailedText);
  EXPECT_FALSE(client_.ConnectToServerByHostName("localhost", PortOf(full), kWaitMs));
  EXPECT_EQ(client_.GetLastErrorCode(), CTcpClient::kConnectFailed);
}

}  // namespace
