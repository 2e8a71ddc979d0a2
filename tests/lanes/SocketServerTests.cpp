#include "lanes/SocketServer.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/LogWriter.h"
#include "platform/BoundConnect.h"
#include "platform/SocketError.h"
#include "support/LogCapture.h"
#include "support/SettableClock.h"

namespace {

using lanes::CSocketConnection;
using lanes::CSocketServer;
using lanes::CSocketServerSettings;
using platform::CEvent;
using platform::CSocket;

constexpr uint32_t kClientTimeoutMs = 5000;  // bounds a read that should end at once

// Within capacity: greets with "RUN\n", echoes what it gets until "quit", the
// peer's end, or the server going off line ("OFFLINE\n"). "hello" tells the
// server its peer is answering ("HEARD\n"); "login" logs it in ("IN\n", or
// "FULL\n" when the server has no place for it); evicted before that, it
// says "EVICTED\n" and ends. Beyond capacity: says "BUSY\n" and
// stays until the peer goes (or it is evicted), so it keeps its place in the
// count while a test looks.
class CEchoConnection : public CSocketConnection {
 public:
  void Run() override {
    SendText("RUN\n");
    std::vector<char> buffer(1024);  // off the modest thread stack
    for (;;) {
      const int got = Receive(buffer.data(), buffer.size(), 10, WakeEvent().get());
      if (Evicted()) {
        SendText("EVICTED\n");
        return;
      }
      if (got > 0) {
        const std::string text(buffer.data(), static_cast<size_t>(got));
        if (text.find("quit") != std::string::npos) return;
        if (text.find("login") != std::string::npos) {
          SendText(MarkLoggedIn() ? "IN\n" : "FULL\n");
          continue;
        }
        if (text.find("hello") != std::string::npos) {
          SendText(MarkAnswered() ? "HEARD\n" : "EVICTED\n");
          continue;
        }
        SendText(text);
      } else if (got < 0 || !IsAlive()) {
        return;
      } else if (GoingOffline()) {
        SendText("OFFLINE\n");
        return;
      }
    }
  }

  void RefuseBusy() override {
    SendText("BUSY\n");
    char byte = 0;
    while (Receive(&byte, 1, 10, WakeEvent().get()) >= 0 && IsAlive() && !GoingOffline() && !Evicted()) {
    }
  }
};

enum class Make { kEcho, kNothing, kThrow };

// The server's log, made before the server and gone after it, on a clock of
// its own (the stamps, and the periods of the budget of repeated lines).
struct CServerLog {
  explicit CServerLog(CLogWriterOptions options)
      : log(logClock, testsupport::CLogCapture::Scan::kBeforeMasking, std::move(options)) {}
  testsupport::CSettableClock logClock;
  testsupport::CLogCapture log;
};

class CTestServer : public CServerLog, public CSocketServer {
 public:
  explicit CTestServer(CSocketServerSettings settings = Settings(), CLogWriterOptions logOptions = {})
      : CServerLog(std::move(logOptions)), CSocketServer(&log, settings) {}
  ~CTestServer() override { StopServing(); }

  static CSocketServerSettings Settings() {
    CSocketServerSettings settings;
    settings.listenAddress = platform::kLoopbackAddress;
    settings.closeDrainMs = 20;
    settings.retryPauseMs = 5;
    return settings;
  }

  // Listens on an ephemeral port of 127.0.0.1 and starts accepting.
  void Start() {
    ASSERT_EQ(Listen(0), kListenOk);
    ASSERT_EQ(StartAcceptThread(), 0);
  }

  std::atomic<Make> make{Make::kEcho};
  std::atomic<int> released{0};
  std::atomic<int> countWhenReleased{-1};
  // When set, the accept thread waits in OnConnectionAccepted until `gate` is
  // set (an event of the test's own, which outlives the server).
  std::atomic<bool> holdAccepts{false};
  CEvent* gate = nullptr;
  CEvent inHook{true, false};
  std::atomic<bool> hookReturned{false};

 protected:
  std::unique_ptr<CSocketConnection> CreateConnection() override {
    switch (make.load()) {
      case Make::kNothing:
        return nullptr;
      case Make::kThrow:
        throw std::bad_alloc();
      case Make::kEcho:
        break;
    }
    return std::make_unique<CEchoConnection>();
  }

  void ReleaseConnection(std::unique_ptr<CSocketConnection> connection) override {
    countWhenReleased = GetConnectionCount();
    ++released;
    connection.reset();
  }

  bool OnConnectionAccepted(const platform::CSocketAddress& peer) override {
    EXPECT_EQ(peer.address >> 24, 127u) << peer.AddressText();
    if (holdAccepts) {
      inHook.Set();
      gate->Wait();
      EXPECT_EQ(GoingOffline.load(), 1);  // the server is still whole
      hookReturned = true;
    }
    return true;
  }
};

// A client from `from` (any loopback address: a machine of its own).
CSocket ConnectTo(const CSocketServer& server, uint32_t from = platform::kLoopbackAddress) {
  CSocket client;
  const platform::CSocketAddress at{platform::kLoopbackAddress, static_cast<uint16_t>(server.ListeningPort())};
  int error = 0;
  EXPECT_EQ(platform::ConnectFrom({from, 0}, at, kClientTimeoutMs, nullptr, client, error),
            platform::ConnectResult::kConnected)
      << error;
  EXPECT_TRUE(client.SetReceiveTimeout(kClientTimeoutMs));
  return client;
}

// Sends `line` and reads the one-line answer.
std::string Say(CSocket& client, const std::string& line);

// One line with its "\n", or what came before the end ("" when nothing came).
std::string ReadLine(CSocket& client) {
  std::string line;
  char byte = 0;
  while (line.empty() || line.back() != '\n') {
    if (client.Receive(&byte, 1) != 1) break;
    line += byte;
  }
  return line;
}

bool SeesEnd(CSocket& client) {
  char byte = 0;
  return client.Receive(&byte, 1) == 0;
}

std::string Say(CSocket& client, const std::string& line) {
  EXPECT_EQ(client.SendAll(line.data(), line.size()), static_cast<int>(line.size()));
  return ReadLine(client);
}

TEST(SocketServerTest, ServesEachConnectionOnItsOwnThreadAndCountsItUntilItsSocketIsClosed) {
  CTestServer server;
  server.Start();
  CSocket first = ConnectTo(server);
  CSocket second = ConnectTo(server);
  EXPECT_EQ(ReadLine(first), "RUN\n");
  EXPECT_EQ(ReadLine(second), "RUN\n");
  EXPECT_EQ(server.GetConnectionCount(), 2);
  ASSERT_EQ(second.SendAll("two\n", 4), 4);
  ASSERT_EQ(first.SendAll("one\n", 4), 4);
  EXPECT_EQ(ReadLine(first), "one\n");
  EXPECT_EQ(ReadLine(second), "two\n");

  ASSERT_EQ(first.SendAll("quit", 4), 4);
  EXPECT_TRUE(SeesEnd(first));
  second.Close();
  EXPECT_TRUE(server.WaitForConnections(kClientTimeoutMs));
  EXPECT_EQ(server.GetConnectionCount(), 0);
  EXPECT_EQ(server.released, 2);
  EXPECT_GE(server.countWhenReleased, 1);  // released before the count fell
}

TEST(SocketServerTest, BeyondTheMaximumRefusesAndBeyondTwiceItClosesAtOnce) {
  CTestServer server;
  ASSERT_EQ(server.SetMaxConnections(1), 1);
  server.Start();

  CSocket served = ConnectTo(server);
  EXPECT_EQ(ReadLine(served), "RUN\n");
  EXPECT_EQ(Say(served, "login"), "IN\n");
  CSocket refused = ConnectTo(server);
  EXPECT_EQ(ReadLine(refused), "BUSY\n");
  CSocket flooded = ConnectTo(server);
  EXPECT_EQ(ReadLine(flooded), "");  // no greeting, only the end
  EXPECT_EQ(server.GetConnectionCount(), 2);

  flooded.Close();
  refused.Close();
  served.Close();
  EXPECT_TRUE(server.WaitForConnections(kClientTimeoutMs));
  CSocket next = ConnectTo(server);
  EXPECT_EQ(ReadLine(next), "RUN\n");
}

// Connections that never log in: one address that holds the maximum of them
// is a flood, its further ones closed at once; when the maximum wait, each
// new connection closes a silent one (the oldest of the address that holds
// the most), never one logged in or answering.
TEST(SocketServerTest, ConnectionsThatNeverLogInMakeRoomAndOneAddressHoldsNoMoreThanTheMaximum) {
  constexpr uint32_t kOne = platform::kLoopbackAddress;
  CTestServer server;
  ASSERT_EQ(server.SetMaxConnections(3), 3);
  server.Start();

  std::vector<CSocket> flood;
  for (int i = 0; i < 5; ++i) {
    flood.push_back(ConnectTo(server, kOne + 1));
    EXPECT_EQ(ReadLine(flood.back()), i < 3 ? "RUN\n" : "") << i << ": beyond the maximum, closed at once";
  }
  // Full: each new connection evicts a silent one; the flood's address holds
  // the most, and loses its oldest first.
  CSocket lane = ConnectTo(server, kOne);
  EXPECT_EQ(ReadLine(lane), "RUN\n");
  EXPECT_EQ(ReadLine(flood[0]), "EVICTED\n");
  EXPECT_TRUE(SeesEnd(flood[0]));
  EXPECT_EQ(Say(lane, "login"), "IN\n");
  CSocket answering = ConnectTo(server, kOne + 2);
  EXPECT_EQ(ReadLine(answering), "RUN\n");
  EXPECT_EQ(Say(answering, "hello"), "HEARD\n");
  CSocket next = ConnectTo(server, kOne + 3);
  EXPECT_EQ(ReadLine(next), "RUN\n");
  EXPECT_EQ(ReadLine(flood[1]), "EVICTED\n");
  // Each address holds one that may go now: the oldest goes.
  CSocket after = ConnectTo(server, kOne + 4);
  EXPECT_EQ(ReadLine(after), "RUN\n");
  EXPECT_EQ(ReadLine(flood[2]), "EVICTED\n");
  CSocket again = ConnectTo(server, kOne + 5);
  EXPECT_EQ(ReadLine(again), "RUN\n");
  EXPECT_EQ(ReadLine(next), "EVICTED\n");

  EXPECT_EQ(Say(lane, "still here\n"), "still here\n");
  EXPECT_EQ(Say(answering, "still here\n"), "still here\n");
  EXPECT_EQ(server.GetLoggedInCount(), 1);
  // The last places go to whoever logs in first; then a login finds none.
  ASSERT_EQ(server.SetMaxConnections(2), 2);
  EXPECT_EQ(Say(after, "login"), "IN\n");
  EXPECT_EQ(Say(again, "login"), "FULL\n");

  const std::string logs = server.log.Text();
  const std::string refused =
      "127.0.0.2 holds 3 of the 3 connections that wait for their login, and none gives way to one more from it: "
      "further ones from it are closed at once";
  const std::string evicting = "connections on port " + std::to_string(server.ListeningPort()) +
                               " wait for their login: a silent one is closed for each new one";
  for (const std::string& line : {refused, evicting}) {
    const size_t at = logs.find(line);
    EXPECT_NE(at, std::string::npos) << line << "\n" << logs;
    EXPECT_EQ(logs.find(line, at + 1), std::string::npos) << "logged once: " << line;
  }
}

// A flood can fill the places, and let them empty, as often as it likes:
// the server's lines about new connections stay within the log's budget for
// lines peers make it write at will, under a key of their own, as does a
// refused address's line under its own.
TEST(SocketServerTest, TheLinesAboutNewConnectionsStayWithinTheLogBudget) {
  constexpr uint32_t kOne = platform::kLoopbackAddress;
  constexpr int kSpells = 6;
  CLogWriterOptions logOptions;
  logOptions.peerLinesPerPeriod = 2;
  CSocketServerSettings settings = CTestServer::Settings();
  const auto start = std::chrono::steady_clock::now();
  settings.now = [start] { return start; };  // a begun answer keeps its grace
  CTestServer server(settings, logOptions);
  ASSERT_EQ(server.SetMaxConnections(1), 1);
  server.Start();
  for (int i = 0; i < kSpells; ++i) {
    SCOPED_TRACE(i);
    CSocket silent = ConnectTo(server, kOne + 1);
    EXPECT_EQ(ReadLine(silent), "RUN\n");
    CSocket answering = ConnectTo(server, kOne + 2);
    EXPECT_EQ(ReadLine(answering), "RUN\n");
    EXPECT_EQ(ReadLine(silent), "EVICTED\n");
    EXPECT_EQ(Say(answering, "hello"), "HEARD\n");
    CSocket other = ConnectTo(server, kOne + 3);
    EXPECT_EQ(ReadLine(other), "") << "none gives way to it";
    CSocket again = ConnectTo(server, kOne + 2);
    EXPECT_EQ(ReadLine(again), "") << "its address holds every place";
    answering.Close();
    ASSERT_TRUE(server.WaitForConnections(kClientTimeoutMs));
  }

  const std::string port = std::to_string(server.ListeningPort());
  const size_t evictions = server.log.Count("wait for their login: a silent one is closed for each new one");
  const size_t noRoom = server.log.Count("wait for their login, and none gives way to a new one");
  EXPECT_GE(evictions, 1u);
  EXPECT_EQ(evictions + noRoom, 2u) << server.log.Text();
  EXPECT_EQ(server.log.Count("127.0.0.3 holds 1 of the 1 connections that wait for their login"), 2u);
  server.logClock.Advance(std::chrono::milliseconds(logOptions.peerPeriodMs));
  EXPECT_TRUE(server.log.Flush(kClientTimeoutMs));
  EXPECT_TRUE(server.log.WaitForLine("Lines about new connections on port " + port + " that it repeats at will: " +
                                     std::to_string(2 * kSpells - 2) + " left out"))
      << server.log.Text();
  EXPECT_TRUE(server.log.WaitForLine("Lines about 127.0.0.3 that it repeats at will: " + std::to_string(kSpells - 2) +
                                     " left out"))
      << server.log.Text();
}

TEST(SocketServerTest, MaximumConnectionsStaysWithinItsRange) {
  CTestServer server;
  EXPECT_EQ(server.GetMaxConnections(), CSocketServer::kDefaultMaxConnections);
  const struct {
    int asked;
    int result;
    int kept;
  } rows[] = {{0, -1, 20}, {32001, -1, 20}, {-5, -1, 20}, {32000, 32000, 32000}, {1, 1, 1}};
  for (const auto& row : rows) {
    EXPECT_EQ(server.SetMaxConnections(row.asked), row.result) << row.asked;
    EXPECT_EQ(server.GetMaxConnections(), row.kept) << row.asked;
  }
}

TEST(SocketServerTest, AcceptThreadStartsOnceAndCanBeStartedAgainAfterItsStop) {
  CTestServer server;
  EXPECT_EQ(server.StopAcceptThread(), 0);   // never started
  EXPECT_EQ(server.StartAcceptThread(), 1);  // nothing listens
  EXPECT_EQ(server.ListeningPort(), -1);
  server.Start();
  EXPECT_GT(server.ListeningPort(), 0);
  EXPECT_EQ(server.StartAcceptThread(), 1);
  EXPECT_EQ(server.StopAcceptThread(), 0);
  EXPECT_EQ(server.StopAcceptThread(), 0);

  EXPECT_EQ(server.StartAcceptThread(), 0);
  CSocket client = ConnectTo(server);
  EXPECT_EQ(ReadLine(client), "RUN\n");
}

TEST(SocketServerTest, ListenReportsAPortInUseAndAnImpossiblePort) {
  CTestServer first;
  first.Start();
  CTestServer second;
  EXPECT_EQ(second.Listen(first.ListeningPort()), CSocketServer::kListenBindFailed);
  EXPECT_EQ(second.LastListenError(), platform::WSAEADDRINUSE);
  EXPECT_EQ(second.ListeningPort(), -1);
  EXPECT_EQ(second.Listen(70000), CSocketServer::kListenBindFailed);
  EXPECT_EQ(first.BindAndListen(0, 5, platform::kLoopbackAddress), CSocketServer::kListenFailed);  // accepting
}

TEST(SocketServerTest, ARestartedServerBindsItsPortAtOnce) {
  int port = 0;
  {
    CTestServer before;
    before.Start();
    port = before.ListeningPort();
    CSocket client = ConnectTo(before);
    EXPECT_EQ(ReadLine(client), "RUN\n");
    ASSERT_EQ(client.SendAll("quit", 4), 4);  // the server closes first
    EXPECT_TRUE(SeesEnd(client));
    client.Close();
    EXPECT_TRUE(before.WaitForConnections(kClientTimeoutMs));
  }
  CTestServer after;
  EXPECT_EQ(after.Listen(port), CSocketServer::kListenOk) << after.LastListenError();
}

TEST(SocketServerTest, AConnectionThatCannotBeMadeIsClosedAndTheServerGoesOn) {
  for (Make make : {Make::kNothing, Make::kThrow}) {
    CTestServer server;
    server.Start();
    server.make = make;
    CSocket client = ConnectTo(server);
    EXPECT_EQ(ReadLine(client), "");
    EXPECT_TRUE(server.WaitForConnections(kClientTimeoutMs));
    EXPECT_EQ(server.released, 0);

    server.make = Make::kEcho;
    CSocket next = ConnectTo(server);
    EXPECT_EQ(ReadLine(next), "RUN\n");
  }
}

TEST(SocketServerTest, StopServingEndsRunningConnectionsThroughGoingOffline) {
  CTestServer server;
  server.Start();
  CSocket client = ConnectTo(server);
  EXPECT_EQ(ReadLine(client), "RUN\n");
  server.StopServing();
  EXPECT_EQ(server.GoingOffline.load(), 1);
  EXPECT_EQ(server.GetConnectionCount(), 0);
  EXPECT_EQ(ReadLine(client), "OFFLINE\n");
  EXPECT_TRUE(SeesEnd(client));
  server.StopServing();  // again: nothing left to do
}

TEST(SocketServerTest, AnAcceptThreadThatOverrunsItsStopIsWaitedForBeforeTheServerGoes) {
  CSocketServerSettings settings = CTestServer::Settings();
  settings.acceptStopTimeoutMs = 20;
  // The opener may still be inside Set when the server is gone, so the gate
  // is not the server's.
  CEvent gate(true, false);
  auto server = std::make_unique<CTestServer>(settings);
  server->gate = &gate;
  server->Start();
  server->holdAccepts = true;
  CSocket client = ConnectTo(*server);
  ASSERT_TRUE(server->inHook.Wait(kClientTimeoutMs));

  server->GoingOffline = 1;
  EXPECT_EQ(server->StopAcceptThread(), 1);
  // The gate opens only once the destruction has begun (give or take the
  // pause); a server freed without waiting would be touched after it.
  std::thread opener([&gate] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    gate.Set();
  });
  server.reset();  // waits for the accept thread and the connection it starts
  opener.join();
  EXPECT_EQ(ReadLine(client), "RUN\n");
  EXPECT_EQ(ReadLine(client), "OFFLINE\n");
}

// Every descriptor of the process but `spare`, taken under a limit lowered
// to 256, until Release (or the end of the scope) closes them and restores
// the limit. Ok: the limit could be lowered; Release: it was restored.
class CDescriptorsTaken {
 public:
  explicit CDescriptorsTaken(int spare) {
    ok_ = ::getrlimit(RLIMIT_NOFILE, &saved_) == 0;
    rlimit lowered = saved_;
    lowered.rlim_cur = 256;
    ok_ = ok_ && ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    if (!ok_) return;
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) filler_.push_back(fd);
    for (int i = 0; i < spare && !filler_.empty(); ++i) {
      ::close(filler_.back());
      filler_.pop_back();
    }
  }
  ~CDescriptorsTaken() { Release(); }
  CDescriptorsTaken(const CDescriptorsTaken&) = delete;
  CDescriptorsTaken& operator=(const CDescriptorsTaken&) = delete;

  bool Ok() const { return ok_; }
  bool Release() {
    for (int fd : filler_) ::close(fd);
    filler_.clear();
    if (!ok_ || restored_) return restored_;
    restored_ = ::setrlimit(RLIMIT_NOFILE, &saved_) == 0;
    return restored_;
  }

 private:
  rlimit saved_{};
  std::vector<int> filler_;
  bool ok_ = false;
  bool restored_ = false;
};

TEST(SocketServerTest, AcceptOutOfDescriptorsIsLoggedOnceAndRetriedUntilItSucceeds) {
  CTestServer server;
  // A line has been through LogLine before the descriptors run out: the
  // sanitizers' first check of a virtual call reads memory through a pipe,
  // which an exhausted process cannot make.
  LogLine(&server.log, "Descriptors are about to run out");
  server.Start();

  CDescriptorsTaken taken(1);  // the last free descriptor, for the client's socket
  ASSERT_TRUE(taken.Ok());
  CSocket client = ConnectTo(server);  // waits in the backlog until accept gets a descriptor
  // Several retries fail meanwhile (the pause is 5 ms); none may end the thread.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(taken.Release());

  EXPECT_EQ(ReadLine(client), "RUN\n");
  const std::string logs = server.log.Text();
  const std::string line = "Accept on port " + std::to_string(server.ListeningPort()) +
                           " failed with error 10024 (Too many open files); accepting again";
  const size_t first = logs.find(line);
  EXPECT_NE(first, std::string::npos) << logs;
  EXPECT_EQ(logs.find(line, first + 1), std::string::npos) << logs;
}

// Out of descriptors at the accept: the socket was taken, but the
// connection's wake event cannot be made. The connection is closed and
// logged, never run without it.
TEST(SocketServerTest, AConnectionWithoutAWakeEventIsClosedAndLogged) {
  CTestServer server;
  LogLine(&server.log, "Descriptors are about to run out");  // see the accept test above
  server.Start();
  {
    // One connection first, for the same reason: the sanitizers check every
    // kind of object on its path once, while they still can.
    CSocket first = ConnectTo(server);
    EXPECT_EQ(ReadLine(first), "RUN\n");
  }
  ASSERT_TRUE(server.WaitForConnections(kClientTimeoutMs));

  // Two free: the client's socket and the accepted one; none for the event.
  CDescriptorsTaken taken(2);
  ASSERT_TRUE(taken.Ok());
  CSocket client = ConnectTo(server);
  const std::string seen = ReadLine(client);
  ASSERT_TRUE(taken.Release());
  EXPECT_EQ(seen, "") << "closed without a word";
  EXPECT_TRUE(server.WaitForConnections(kClientTimeoutMs));

  CSocket next = ConnectTo(server);
  EXPECT_EQ(ReadLine(next), "RUN\n");
  const std::string logs = server.log.Text();
  EXPECT_NE(logs.find("No wake event for the connection from 127.0.0.1; it is closed, as are further ones until an "
                      "event can be made"),
            std::string::npos)
      << logs;
}

}  // namespace
