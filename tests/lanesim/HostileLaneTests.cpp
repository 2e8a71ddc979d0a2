// The hostile lanes against the real lane listener on a free port of
// 127.0.0.1 (the test completer playing the processor link): each
// misbehaviour ends within what the host allows one peer, the host goes on
// serving, and the simulated fleets come from addresses of their own.

#include "lanesim/HostileLane.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/CryptoService.h"
#include "core/LogWriter.h"
#include "lanes/LaneListener.h"
#include "lanes/records/RequestQueue.h"
#include "lanes/records/RequestWakeups.h"
#include "lanes/records/ReversalLedger.h"
#include "lanes/SessionCrypto.h"
#include "lanesim/LaneFleet.h"
#include "parameters/ParameterStore.h"
#include "support/LogCapture.h"
#include "support/RequestCryptoSupport.h"
#include "support/RequestTestSupport.h"
#include "support/TempDir.h"
#include "support/TestCompleter.h"

namespace {

using namespace lanesim;
using testsupport::CompleterAnswer;

constexpr uint32_t kTestWaitMs = 10000;
constexpr uint32_t kLoginTimeoutMs = 2000;
constexpr size_t kMaxUnanswered = 4;

class HostileLaneTest : public ::testing::Test {
 protected:
  HostileLaneTest() : work_(true) {}
  ~HostileLaneTest() override {
    listener_.reset();
    completer_.Stop();
  }

  void SetUp() override {
    ASSERT_TRUE(requesttest::StartCryptoServiceOnce());
    requesttest::StoreParameters({{1, "123456"}, {2, "123456789012"}, {3, "N"}, {4, "0"}, {17, "0"}, {20, "N"}});
    ledger_.Load();
  }

  void StartListener(uint32_t loginTimeoutMs = kLoginTimeoutMs, int most = CLaneListener::kMaxLanes,
                     uint32_t answerGraceMs = lanes::CSocketServerSettings{}.answerGraceMs) {
    CLaneSessionSettings settings;
    settings.loginTimeoutMs = loginTimeoutMs;
    settings.receiveWaitMs = 50;
    settings.pendingPassMs = 10;
    settings.maxUnanswered = kMaxUnanswered;
    lanes::CSocketServerSettings server;
    server.listenAddress = platform::kLoopbackAddress;
    server.closeDrainMs = 50;
    server.answerGraceMs = answerGraceMs;
    listener_ = std::make_unique<CLaneListener>(services_, settings, server);
    ASSERT_EQ(listener_->SetMaxConnections(most), most);
    ASSERT_EQ(listener_->Start(0), 0);
  }

  CLaneOptions Lane() const {
    CLaneOptions options;
    options.port = static_cast<uint16_t>(listener_->ListeningPort());
    options.replyTimeoutMs = kTestWaitMs;
    return options;
  }

  // How many of `lanes` lanes, one after the other from `prefix` + 1, 2, ...,
  // log in and have their sale answered; each failure is reported.
  size_t Served(const std::string& prefix, size_t lanes) {
    size_t served = 0;
    for (size_t i = 1; i <= lanes; ++i) {
      CLaneOptions lane = Lane();
      lane.from = prefix + std::to_string(i);
      const CHostileReport report = CHostileLane(lane).Sessions(1, 1, "1.00");
      if (report.loggedIn == 1 && report.answered == 1) {
        ++served;
      } else {
        ADD_FAILURE() << lane.from << ": " << report.error;
      }
    }
    return served;
  }

  // A lane that behaves still logs in and gets its answer.
  void AnOrdinaryLaneIsServed() {
    ASSERT_TRUE(completer_.Start());
    CLaneClient lane(Lane());
    CLaneReply reply;
    ASSERT_EQ(lane.Login(reply), LoginOutcome::kVerified) << lane.LastError();
    ASSERT_TRUE(lane.RoundTrip(CHostileLane::Sale(1), reply)) << lane.LastError();
    EXPECT_EQ(reply.fields.status, "Approved") << reply.document;
  }

  testsupport::TempDir work_;
  testsupport::CLogCapture log_;
  CRequestWakeups wakeups_;
  CRequestQueue inFlight_{wakeups_.Observer()};
  CReversalLedger ledger_{work_.Path(), work_.Path() + "/keys", &log_};
  CSessionCryptoService crypto_{TheCryptoService};
  CLaneServices services_{inFlight_, wakeups_, ledger_, TheParameterStore, crypto_, &log_};
  testsupport::CTestCompleter completer_{inFlight_};
  std::unique_ptr<CLaneListener> listener_;
};

// A login answered a byte at a time runs out of its login time; a flood of
// NULs in place of the answer is cut off at the answer's cap; megabytes after
// the login that end no message are dropped as they come, and the ETX that
// ends them at last is answered once as over-long, the session going on;
// bare ETX bytes are answered one by one; wrong logins are refused one after
// the other.
TEST_F(HostileLaneTest, EachMisbehaviourEndsWithinWhatTheHostAllowsAndTheHostGoesOn) {
  StartListener();
  // Far more than the host takes in while it waits for a login: it stops at
  // the answer's cap, and the rest stays in the sockets' buffers (a few MB).
  constexpr size_t kFlood = 256u << 20;
  constexpr size_t kTakenAtMost = 32u << 20;
  constexpr size_t kNoEtx = 8u << 20;
  const struct {
    const char* what;
    std::function<CHostileReport(CHostileLane&)> run;
    int loginCode;
    bool hostClosed;
    size_t answered;
  } cases[] = {
      {"slow login", [](CHostileLane& lane) { return lane.SlowLogin(50); }, 2002, true, 0},
      {"NUL flood", [](CHostileLane& lane) { return lane.NulFlood(kFlood); }, 2002, true, 0},
      {"no ETX", [](CHostileLane& lane) { return lane.NoEtx(kNoEtx); }, 2000, false, 1},
      {"bare ETX bytes", [](CHostileLane& lane) { return lane.BareEtx(300); }, 2000, false, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CHostileLane lane(Lane());
    const CHostileReport report = c.run(lane);
    EXPECT_EQ(report.loginCode, c.loginCode) << report.error;
    EXPECT_EQ(report.hostClosed, c.hostClosed) << report.error;
    EXPECT_EQ(report.answered, c.answered) << report.error;
    EXPECT_TRUE(listener_->WaitForConnections(kTestWaitMs)) << "the session ended";
    if (c.hostClosed) {
      EXPECT_LT(report.sent, kTakenAtMost) << "the host stopped taking bytes";
    }
  }
  CHostileLane wrong(Lane());
  const CHostileReport refused = wrong.WrongLogins(200);
  EXPECT_GT(refused.sent, 0u) << refused.error;
  EXPECT_EQ(refused.answered, refused.sent) << refused.error;
  EXPECT_EQ(refused.loginCode, 2010) << refused.error;
  EXPECT_TRUE(listener_->WaitForConnections(kTestWaitMs));
  EXPECT_EQ(inFlight_.GetCount(), 0);
  AnOrdinaryLaneIsServed();
}

// Sales sent one after the other without waiting: past the lane's bound
// they are refused at once, the rest are queued and answered.
TEST_F(HostileLaneTest, APipeliningLaneHasOnlyItsBoundQueuedAndEverySaleAnswered) {
  StartListener();
  completer_.AnswerAll(CompleterAnswer::kHold);
  ASSERT_TRUE(completer_.Start());
  constexpr size_t kSales = 300;
  CHostileLane lane(Lane());
  std::atomic<int> heldAtAcknowledgement{-1};
  const CHostileReport report = lane.Pipeline(kSales, [&](const CHostileReport& acknowledged) {
    EXPECT_EQ(acknowledged.queued, kMaxUnanswered);
    EXPECT_EQ(acknowledged.refused, kSales - kMaxUnanswered);
    heldAtAcknowledgement = inFlight_.GetCount();
    completer_.AnswerAll(CompleterAnswer::kApprove);
    completer_.Release(CompleterAnswer::kApprove);
  });
  EXPECT_EQ(report.error, "");
  EXPECT_EQ(heldAtAcknowledgement.load(), static_cast<int>(kMaxUnanswered));
  EXPECT_EQ(report.sent, kSales);
  EXPECT_EQ(report.answered, kMaxUnanswered);
  EXPECT_EQ(report.refused, kSales - kMaxUnanswered);
  EXPECT_EQ(completer_.TakenCount(), kMaxUnanswered);
}

// Many connections from one address that never log in: the host keeps as
// many as it serves lanes and closes the rest at once; a lane from another
// address logs in.
TEST_F(HostileLaneTest, IdleConnectionsFromOneAddressHoldAtMostTheMaximum) {
  constexpr int kMost = 20;
  StartListener(kTestWaitMs, kMost);
  CIdleConnections idle;
  CLaneOptions from = Lane();
  from.from = "127.0.0.2";
  ASSERT_EQ(idle.Open(from, 60), 60u) << idle.LastError();
  AnOrdinaryLaneIsServed();  // accepted after every idle connection
  EXPECT_EQ(idle.ClosedAtOnce(), 60u - kMost);
  idle.CloseAll();
  EXPECT_TRUE(listener_->WaitForConnections(kTestWaitMs));
}

// Fifty lanes behind one address (a store controller, a NAT) connect
// together, and each logs in again after its sales: every one is greeted,
// logs in and has every sale answered.
TEST_F(HostileLaneTest, FiftyLanesFromOneAddressAreAllGreetedAndServed) {
  StartListener();
  ASSERT_TRUE(completer_.Start());
  constexpr size_t kLanes = 50;
  constexpr size_t kSessions = 2;
  constexpr size_t kSales = 2;
  CLaneOptions shared = Lane();
  shared.from = "127.0.0.1";
  std::atomic<size_t> loggedIn{0};
  std::atomic<size_t> answered{0};
  CLaneFleet fleet(kLanes, shared);
  ASSERT_TRUE(fleet.Run([&](size_t lane, CLaneClient& client) {
    const CHostileReport report = CHostileLane(client.Options(), &fleet.StopEvent()).Sessions(kSessions, kSales, "1.00");
    EXPECT_EQ(report.error, "") << "lane " << lane;
    loggedIn += report.loggedIn;
    answered += report.answered;
  }));
  EXPECT_EQ(loggedIn.load(), kLanes * kSessions);
  EXPECT_EQ(answered.load(), kLanes * kSessions * kSales);
  EXPECT_EQ(completer_.TakenCount(), kLanes * kSessions * kSales);
}

// Silent connections from many addresses, each opened again at once when the
// host closes it: a lane whose address has logged in before still gets in,
// each time, though it answers its greeting late.
TEST_F(HostileLaneTest, ALateLaneWhoseAddressHasLoggedInGetsInUnderAFloodFromManyAddresses) {
  StartListener(kTestWaitMs, 8);
  ASSERT_TRUE(completer_.Start());
  CLaneOptions lane = Lane();
  lane.from = "127.0.0.5";
  ASSERT_EQ(CHostileLane(lane).Sessions(1, 1, "1.00").loggedIn, 1u);

  CConnectionFlood flood(Lane(), 40);
  platform::CEvent holding(true, false);
  std::thread runner([&flood, &holding] { flood.Run([&holding] { holding.Set(); }); });
  CHostileReport late;
  if (holding.Wait(kTestWaitMs)) {
    lane.answerDelayMs = 300;
    late = CHostileLane(lane).Sessions(3, 1, "1.00");
  }
  flood.Stop();
  runner.join();
  EXPECT_EQ(late.loggedIn, 3u) << late.error;
  EXPECT_EQ(late.answered, 3u) << late.error;
  const CFloodReport report = flood.Report();
  EXPECT_GT(report.connections, 40u);
  EXPECT_GT(report.greeted, 0u) << "the flood's connections were closed for one another";
}

// `count` floods (HostileLane.h), each on a thread of its own until the
// object goes.
class CFloods {
 public:
  explicit CFloods(size_t count) : count_(count) {}
  ~CFloods() {
    for (auto& flood : floods_) flood->Stop();
    for (std::thread& runner : runners_) runner.join();
  }
  void Add(const CLaneOptions& options, size_t connections, size_t answerBytes) {
    floods_.push_back(std::make_unique<CConnectionFlood>(options, connections, answerBytes));
    CConnectionFlood& flood = *floods_.back();
    runners_.emplace_back([this, &flood] {
      flood.Run([this] {
        if (++holding_ == count_) allHolding_.Set();
      });
    });
  }
  // Whether every flood has made each of its connections once.
  bool Holding() { return allHolding_.Wait(kTestWaitMs); }

 private:
  const size_t count_;
  std::vector<std::unique_ptr<CConnectionFlood>> floods_;
  std::vector<std::thread> runners_;
  std::atomic<size_t> holding_{0};
  platform::CEvent allHolding_{true, false};
};

// A host where no lane has logged in yet: a few addresses each keep as many
// connections as it has places, each reading the greeting, sending one byte
// of its answer and stalling, and each opened again as soon as the host
// closes it. Lanes from fresh addresses still log in and sell, each at its
// first try. (The grace of an answer begun is 0 here: the stalled answers
// count as stalled from the start, as they do a second later in the host.)
TEST_F(HostileLaneTest, StalledAnswersFromAFewAddressesKeepNoFreshLaneOut) {
  constexpr int kMost = 8;
  constexpr size_t kLanes = 4;
  ASSERT_TRUE(completer_.Start());
  for (int attackers : {2, 3}) {
    SCOPED_TRACE(std::to_string(attackers) + " attacking addresses");
    StartListener(kTestWaitMs, kMost, 0);
    CFloods floods(static_cast<size_t>(attackers));
    for (int i = 0; i < attackers; ++i) {
      CLaneOptions from = Lane();
      from.from = "127.0.0." + std::to_string(20 + i);
      floods.Add(from, kMost, 1);
    }
    ASSERT_TRUE(floods.Holding());
    ASSERT_TRUE(listener_->WaitForAnswering(kMost, kTestWaitMs));
    EXPECT_EQ(Served("127.0.4.", kLanes), kLanes);
  }
}

// Login history poisoned: the attacker logs in once from its address (with
// the keys every lane carries), then keeps as many silent connections from
// it as the host has places, while three more addresses keep as many stalled
// answers each. A lane whose address has logged in before and lanes from
// fresh addresses log in and sell, each at its first try.
TEST_F(HostileLaneTest, PoisonedLoginHistoryKeepsNoLaneOut) {
  constexpr int kMost = 8;
  StartListener(kTestWaitMs, kMost, 0);
  ASSERT_TRUE(completer_.Start());
  ASSERT_EQ(Served("127.0.3.", 1), 1u);
  CLaneOptions attacker = Lane();
  attacker.from = "127.0.0.20";
  ASSERT_EQ(CHostileLane(attacker).Sessions(1, 1, "1.00").loggedIn, 1u);
  CFloods floods(4);
  floods.Add(attacker, kMost, 0);
  for (int i = 1; i <= 3; ++i) {
    CLaneOptions from = Lane();
    from.from = "127.0.0." + std::to_string(20 + i);
    floods.Add(from, kMost, 1);
  }
  ASSERT_TRUE(floods.Holding());
  ASSERT_TRUE(listener_->WaitForAnswering(kMost / 2, kTestWaitMs));
  EXPECT_EQ(Served("127.0.3.", 1), 1u) << "a lane with history";
  EXPECT_EQ(Served("127.0.4.", 3), 3u) << "lanes from fresh addresses";
}

// A fleet against this machine: every lane from an address of its own, so
// lanes that log in at once are not taken for one peer.
TEST_F(HostileLaneTest, FleetLanesComeFromAddressesOfTheirOwn) {
  EXPECT_EQ(LoopbackLaneAddress(0), "127.1.0.1");
  EXPECT_EQ(LoopbackLaneAddress(249), "127.1.0.250");
  EXPECT_EQ(LoopbackLaneAddress(250), "127.1.1.1");
  for (const char* host : {"localhost", "127.0.0.1", "127.9.9.9"}) EXPECT_TRUE(IsLoopbackHost(host)) << host;
  for (const char* host : {"10.0.0.7", "host.example", "1.127.0.0"}) EXPECT_FALSE(IsLoopbackHost(host)) << host;

  StartListener();
  constexpr size_t kLanes = 12;
  std::atomic<size_t> verified{0};
  CLaneFleet fleet(kLanes, Lane());
  ASSERT_TRUE(fleet.Run([&verified](size_t lane, CLaneClient& client) {
    CLaneReply reply;
    EXPECT_EQ(client.Options().from, LoopbackLaneAddress(lane));
    if (client.Login(reply) == LoginOutcome::kVerified) ++verified;
  }));
  EXPECT_EQ(verified.load(), kLanes);
  const std::string logs = log_.Text();
  for (size_t lane = 0; lane < kLanes; ++lane) {
    EXPECT_NE(logs.find("Socket Connect from " + LoopbackLaneAddress(lane) + ":"), std::string::npos) << lane;
  }
}

}  // namespace
