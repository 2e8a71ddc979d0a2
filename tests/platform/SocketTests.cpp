#include "platform/Socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/BoundConnect.h"
#include "platform/Resolver.h"
#include "platform/SocketError.h"

namespace {

using namespace platform;

constexpr uint32_t kWaitMs = 5000;  // bounds a wait that should end at once

// A listener on 127.0.0.1 and an ephemeral port.
CSocket LoopbackListener(int backlog = 5) {
  CSocket listener;
  EXPECT_EQ(Listen({kLoopbackAddress, 0}, backlog, listener), ListenStep::kListening);
  return listener;
}

CSocketAddress AddressOf(const CSocket& listener) { return {kLoopbackAddress, listener.LocalAddress().port}; }

struct CPair {
  CSocket client;
  CSocket server;
};

CPair ConnectedPair() {
  CSocket listener = LoopbackListener();
  CPair pair;
  EXPECT_EQ(Connect(AddressOf(listener), kWaitMs, nullptr, pair.client), ConnectResult::kConnected);
  CSocketAddress peer;
  EXPECT_EQ(Accept(listener, nullptr, pair.server, peer), AcceptResult::kAccepted);
  EXPECT_EQ(peer.address, kLoopbackAddress);
  EXPECT_EQ(peer.port, pair.client.LocalAddress().port);
  return pair;
}

bool IsBlocking(const CSocket& socket) { return (::fcntl(socket.Fd(), F_GETFL) & O_NONBLOCK) == 0; }

bool IsCloseOnExec(const CSocket& socket) { return (::fcntl(socket.Fd(), F_GETFD) & FD_CLOEXEC) != 0; }

// Reads until the peer's end (true) or a failure (false).
bool ReadToEnd(CSocket& socket, std::string& into) {
  char buffer[8192];
  for (;;) {
    const int got = socket.Receive(buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) return false;
    into.append(buffer, static_cast<size_t>(got));
  }
}

void ResetBy(CSocket& socket) {
  const linger abort{1, 0};
  ASSERT_EQ(::setsockopt(socket.Fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
  socket.Close();
}

TEST(SocketErrorTest, ErrnoAndResolverCodesMapToTheNumbersTheTextsCarry) {
  const struct {
    int error;
    int number;
  } errnoRows[] = {
      {0, 0},
      {ECONNRESET, WSAECONNRESET},
      {EPIPE, WSAECONNRESET},
      {ETIMEDOUT, WSAETIMEDOUT},
      {ECONNREFUSED, WSAECONNREFUSED},
      {ENETUNREACH, WSAENETUNREACH},
      {EHOSTUNREACH, WSAEHOSTUNREACH},
      {EADDRINUSE, WSAEADDRINUSE},
      {EAGAIN, WSAEWOULDBLOCK},
      {EMFILE, WSAEMFILE},
      {ENFILE, WSAEMFILE},
      {ENOMEM, WSAENOBUFS},
      {ENOTCONN, WSAENOTCONN},
      {EDOM, WSASYSCALLFAILURE},  // no socket meaning
  };
  for (const auto& row : errnoRows) EXPECT_EQ(SocketErrorOfErrno(row.error), row.number) << row.error;

  const struct {
    int result;
    int savedErrno;
    int number;
  } resolverRows[] = {
      {0, 0, 0},
      {EAI_NONAME, 0, WSAHOST_NOT_FOUND},
      {EAI_AGAIN, 0, WSATRY_AGAIN},
      {EAI_FAIL, 0, WSANO_RECOVERY},
      {EAI_NODATA, 0, WSANO_DATA},
      {EAI_MEMORY, 0, WSAENOBUFS},
      {EAI_SYSTEM, ECONNREFUSED, WSAECONNREFUSED},
      {EAI_SYSTEM, 0, WSANO_RECOVERY},
  };
  for (const auto& row : resolverRows) {
    EXPECT_EQ(SocketErrorOfResolver(row.result, row.savedErrno), row.number) << row.result;
  }

  EXPECT_EQ(SocketErrorText(WSAECONNRESET), "Connection reset by peer");
  EXPECT_EQ(SocketErrorText(WSAHOST_NOT_FOUND), "Host not found");
  EXPECT_EQ(SocketErrorText(3006), "");
}

TEST(SocketTest, AddressTextIsDotted) {
  EXPECT_EQ((CSocketAddress{0x0A000102u, 0}).AddressText(), "10.0.1.2");
  EXPECT_EQ((CSocketAddress{kLoopbackAddress, 9000}).AddressText(), "127.0.0.1");
  EXPECT_EQ((CSocketAddress{0xFFFFFFFFu, 0}).AddressText(), "255.255.255.255");
}

TEST(SocketTest, ConnectedSocketsBlockAndAreNotInheritedByChildren) {
  CPair pair = ConnectedPair();
  for (const CSocket* socket : {&pair.client, &pair.server}) {
    EXPECT_TRUE(IsBlocking(*socket));
    EXPECT_TRUE(IsCloseOnExec(*socket));
  }
}

TEST(SocketTest, ConnectLeavesTheModeAndDelayItsOptionsAskFor) {
  CSocket listener = LoopbackListener();
  const struct {
    CConnectOptions options;
    bool blocking;
    int noDelay;
  } cases[] = {{{}, true, 0}, {{false, true}, false, 1}, {{true, true}, true, 1}};
  for (const auto& c : cases) {
    CSocket client;
    ASSERT_EQ(Connect(AddressOf(listener), kWaitMs, nullptr, client, c.options), ConnectResult::kConnected);
    EXPECT_EQ(IsBlocking(client), c.blocking);
    EXPECT_TRUE(IsCloseOnExec(client));
    int noDelay = -1;
    socklen_t length = sizeof noDelay;
    ASSERT_EQ(::getsockopt(client.Fd(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_EQ(noDelay != 0 ? 1 : 0, c.noDelay);
    CSocket accepted;
    CSocketAddress peer;
    ASSERT_EQ(Accept(listener, nullptr, accepted, peer), AcceptResult::kAccepted);
  }
}

TEST(BoundConnectTest, AConnectionComesFromTheAddressItIsBoundTo) {
  platform::CSocket listener;
  ASSERT_EQ(platform::Listen({platform::kLoopbackAddress, 0}, 5, listener), platform::ListenStep::kListening);
  const platform::CSocketAddress at = listener.LocalAddress();
  constexpr uint32_t kOther = 0x7F010203;  // 127.1.2.3
  platform::CSocket client;
  int error = -1;
  ASSERT_EQ(platform::ConnectFrom({kOther, 0}, at, 5000, nullptr, client, error), platform::ConnectResult::kConnected);
  EXPECT_EQ(error, 0);
  platform::CSocket accepted;
  platform::CSocketAddress peer;
  ASSERT_EQ(platform::Accept(listener, nullptr, accepted, peer), platform::AcceptResult::kAccepted);
  EXPECT_EQ(peer.AddressText(), "127.1.2.3");
  EXPECT_EQ(client.LocalAddress().address, kOther);
  EXPECT_TRUE(IsBlocking(client));

  // No such local address; nothing listening.
  EXPECT_EQ(platform::ConnectFrom({0x0A000001, 0}, at, 5000, nullptr, client, error), platform::ConnectResult::kFailed);
  EXPECT_EQ(error, platform::WSAEADDRNOTAVAIL);
  EXPECT_FALSE(client.IsOpen());
  listener.Close();
  EXPECT_EQ(platform::ConnectFrom({kOther, 0}, at, 5000, nullptr, client, error), platform::ConnectResult::kFailed);
  EXPECT_EQ(error, platform::WSAECONNREFUSED);
}

TEST(SocketTest, SendAllDeliversMoreThanTheSocketBuffersHold) {
  CPair pair = ConnectedPair();
  std::string sent(8 * 1024 * 1024, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 131 + i / 4096);
  int result = 0;
  std::thread sender([&] {
    result = pair.client.SendAll(sent.data(), sent.size());
    pair.client.ShutdownSend();
  });
  std::string received;
  EXPECT_TRUE(ReadToEnd(pair.server, received));
  sender.join();
  EXPECT_EQ(result, static_cast<int>(sent.size()));
  EXPECT_TRUE(received == sent);
  EXPECT_EQ(pair.client.SendAll("x", 0), 0);
}

TEST(SocketTest, SendAllToAPeerThatDoesNotReadEndsOnItsBoundOrStopAfterWhatFits) {
  const struct {
    const char* label;
    uint32_t timeoutMs;  // 0: the two-argument form, with SetSendTimeout(50)
    bool stop;
    int error;
  } cases[] = {
      {"time-out", 50, false, WSAETIMEDOUT},
      {"send time-out of the socket", 0, false, WSAETIMEDOUT},
      {"stop event", kInfinite, true, WSAEINTR},
  };
  const std::string big(64 * 1024 * 1024, 'x');  // far more than the socket buffers hold
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CPair pair = ConnectedPair();
    CEvent stop(true, false);
    std::thread stopper([&] {
      if (c.stop) stop.Set();
    });
    int result = 0;
    if (c.timeoutMs == 0) {
      ASSERT_TRUE(pair.client.SetSendTimeout(50));
      result = pair.client.SendAll(big.data(), big.size());
    } else {
      result = pair.client.SendAll(big.data(), big.size(), c.timeoutMs, &stop);
    }
    stopper.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(pair.client.LastError(), c.error);
    EXPECT_GT(pair.server.PendingBytes(), 0u);
    EXPECT_TRUE(IsBlocking(pair.client));  // the mode is left as it was
  }
  // Room that is there is used even with the stop event set.
  CPair pair = ConnectedPair();
  CEvent stopped(true, true);
  EXPECT_EQ(pair.client.SendAll("abc", 3, kInfinite, &stopped), 3);
}

TEST(SocketTest, SendToAResetPeerFailsWithoutEndingTheProcess) {
  CPair pair = ConnectedPair();
  ResetBy(pair.server);
  const std::string chunk(1024, 'x');
  int result = 0;
  for (int i = 0; i < 100 && result >= 0; ++i) result = pair.client.SendAll(chunk.data(), chunk.size());
  EXPECT_EQ(result, -1);
  EXPECT_EQ(pair.client.LastError(), WSAECONNRESET);  // ECONNRESET, then EPIPE
}

TEST(SocketTest, ReceiveTimeOutsAndEmptyReadsAreReported) {
  CPair pair = ConnectedPair();
  char byte = 0;
  EXPECT_EQ(pair.server.ReceiveNow(&byte, 1), -1);
  EXPECT_EQ(pair.server.LastError(), WSAEWOULDBLOCK);
  ASSERT_TRUE(pair.server.SetReceiveTimeout(20));
  EXPECT_EQ(pair.server.Receive(&byte, 1), -1);
  EXPECT_EQ(pair.server.LastError(), WSAETIMEDOUT);
  EXPECT_EQ(pair.server.WaitReadable(0), FdWait::kTimeout);
  CEvent stop(true, true);
  EXPECT_EQ(pair.server.WaitReadable(kInfinite, &stop), FdWait::kStopped);

  ASSERT_EQ(pair.client.SendAll("ab", 2), 2);
  EXPECT_EQ(pair.server.WaitReadable(kWaitMs), FdWait::kReady);
  EXPECT_EQ(pair.server.PendingBytes(), 2u);
  EXPECT_EQ(pair.server.Receive(&byte, 1), 1);
  EXPECT_EQ(pair.server.PendingBytes(), 1u);
}

TEST(SocketTest, IsAliveJudgesThePeerWithoutReadingOrChangingTheMode) {
  CPair pair = ConnectedPair();
  EXPECT_TRUE(pair.server.IsAlive());  // idle

  ASSERT_EQ(pair.client.SendAll("z", 1), 1);
  ASSERT_EQ(pair.server.WaitReadable(kWaitMs), FdWait::kReady);
  EXPECT_TRUE(pair.server.IsAlive());
  EXPECT_EQ(pair.server.PendingBytes(), 1u);  // nothing consumed

  pair.client.ShutdownSend();  // the peer's orderly end behind the byte
  EXPECT_TRUE(pair.server.IsAlive());  // a byte still waits
  char byte = 0;
  ASSERT_EQ(pair.server.Receive(&byte, 1), 1);
  EXPECT_FALSE(pair.server.IsAlive());
  EXPECT_TRUE(IsBlocking(pair.server));

  CPair reset = ConnectedPair();
  ResetBy(reset.client);
  ASSERT_EQ(reset.server.WaitReadable(kWaitMs), FdWait::kReady);
  EXPECT_FALSE(reset.server.IsAlive());
  EXPECT_EQ(reset.server.LastError(), WSAECONNRESET);
  EXPECT_TRUE(IsBlocking(reset.server));

  CSocket none;
  EXPECT_FALSE(none.IsAlive());
}

TEST(SocketTest, GracefulCloseDeliversTheLastReplyDespiteUnreadRequestBytes) {
  // The server has not read what the lane sent; a plain close would answer
  // with a reset that can destroy the reply in flight.
  CPair pair = ConnectedPair();
  const std::string request(3000, 'q');
  ASSERT_EQ(pair.client.SendAll(request.data(), request.size()), static_cast<int>(request.size()));
  ASSERT_EQ(pair.server.WaitReadable(kWaitMs), FdWait::kReady);
  const std::string reply(200 * 1024, 'r');
  std::thread server([&] {
    pair.server.SendAll(reply.data(), reply.size());
    pair.server.CloseGracefully(kWaitMs);
  });
  std::string received;
  EXPECT_TRUE(ReadToEnd(pair.client, received));  // the end, not a reset
  EXPECT_EQ(received.size(), reply.size());
  pair.client.Close();  // lets the server's drain see the lane's end
  server.join();
  EXPECT_FALSE(pair.server.IsOpen());
}

TEST(SocketTest, GracefulCloseGivesUpOnAPeerThatKeepsTheConnectionOpen) {
  CPair pair = ConnectedPair();
  pair.server.CloseGracefully(10);  // the client neither sends nor closes
  EXPECT_FALSE(pair.server.IsOpen());
  std::string received;
  EXPECT_TRUE(ReadToEnd(pair.client, received));
  EXPECT_TRUE(received.empty());
}

TEST(SocketTest, ASecondListenerOnAPortInUseIsRefused) {
  CSocket first = LoopbackListener();
  CSocket second;
  EXPECT_EQ(Listen(AddressOf(first), 5, second), ListenStep::kBindFailed);
  EXPECT_EQ(second.LastError(), WSAEADDRINUSE);
  EXPECT_FALSE(second.IsOpen());
}

TEST(SocketTest, ARestartedListenerBindsAtOnceDespiteTimeWait) {
  CSocket listener = LoopbackListener();
  const CSocketAddress at = AddressOf(listener);
  {
    CSocket client, accepted;
    CSocketAddress peer;
    ASSERT_EQ(Connect(at, kWaitMs, nullptr, client), ConnectResult::kConnected);
    ASSERT_EQ(Accept(listener, nullptr, accepted, peer), AcceptResult::kAccepted);
    accepted.Close();  // the server side closes first: its port enters TIME_WAIT
    std::string rest;
    EXPECT_TRUE(ReadToEnd(client, rest));
  }
  listener.Close();
  CSocket restarted;
  EXPECT_EQ(Listen(at, 5, restarted), ListenStep::kListening) << restarted.LastError();
}

TEST(SocketTest, AcceptEndsOnTheStopEventAndFailsOnAClosedListener) {
  CSocket listener = LoopbackListener();
  CEvent stop(true, false);
  std::thread setter([&] { stop.Set(); });
  CSocket accepted;
  CSocketAddress peer;
  EXPECT_EQ(Accept(listener, &stop, accepted, peer), AcceptResult::kStopped);
  setter.join();
  EXPECT_FALSE(accepted.IsOpen());

  listener.Close();
  EXPECT_EQ(Accept(listener, nullptr, accepted, peer), AcceptResult::kFailed);
  EXPECT_EQ(listener.LastError(), WSAEBADF);
}

TEST(SocketTest, AcceptOutOfDescriptorsAsksForALaterRetryAndThenSucceeds) {
  CSocket listener = LoopbackListener();
  CSocket client;
  ASSERT_EQ(Connect(AddressOf(listener), kWaitMs, nullptr, client), ConnectResult::kConnected);

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  lowered.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> filler;
  for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) filler.push_back(fd);

  CSocket accepted;
  CSocketAddress peer;
  const AcceptResult starved = Accept(listener, nullptr, accepted, peer);
  const int starvedError = listener.LastError();
  for (int fd : filler) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

  EXPECT_EQ(starved, AcceptResult::kRetryLater);
  EXPECT_EQ(starvedError, WSAEMFILE);
  EXPECT_EQ(Accept(listener, nullptr, accepted, peer), AcceptResult::kAccepted);
}

TEST(SocketTest, ConnectToAClosedPortIsRefused) {
  CSocketAddress at;
  {
    CSocket listener = LoopbackListener();
    at = AddressOf(listener);
  }
  CSocket client;
  EXPECT_EQ(Connect(at, kWaitMs, nullptr, client), ConnectResult::kFailed);
  EXPECT_EQ(client.LastError(), WSAECONNREFUSED);
  EXPECT_FALSE(client.IsOpen());
}

// A listener whose accept queue is full drops further connection requests, so
// their connect hangs until the caller gives up.
class HangingConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = LoopbackListener(0);
    ASSERT_EQ(Connect(AddressOf(listener_), kWaitMs, nullptr, filler_), ConnectResult::kConnected);
  }
  CSocket listener_;
  CSocket filler_;
};

TEST_F(HangingConnectTest, EndsOnTheTimeOut) {
  CSocket client;
  EXPECT_EQ(Connect(AddressOf(listener_), 50, nullptr, client), ConnectResult::kTimedOut);
  EXPECT_EQ(client.LastError(), WSAETIMEDOUT);
  EXPECT_FALSE(client.IsOpen());
}

TEST_F(HangingConnectTest, EndsOnTheStopEvent) {
  CEvent stop(true, false);
  std::thread setter([&] { stop.Set(); });
  CSocket client;
  EXPECT_EQ(Connect(AddressOf(listener_), kInfinite, &stop, client), ConnectResult::kStopped);
  setter.join();
  EXPECT_FALSE(client.IsOpen());
}

TEST(ResolverTest, DottedAddressesAndLocalNamesResolveAndAStopEndsTheWait) {
  uint32_t address = 0;
  int error = -1;
  EXPECT_EQ(ResolveIpv4("10.1.2.3", nullptr, address, error), ResolveResult::kResolved);
  EXPECT_EQ(address, 0x0A010203u);
  EXPECT_EQ(error, 0);

  address = 0;
  EXPECT_EQ(ResolveIpv4("localhost", nullptr, address, error), ResolveResult::kResolved);
  EXPECT_EQ(address, kLoopbackAddress);

  CEvent stop(true, true);
  EXPECT_EQ(ResolveIpv4("localhost", &stop, address, error), ResolveResult::kStopped);
}

}  // namespace
