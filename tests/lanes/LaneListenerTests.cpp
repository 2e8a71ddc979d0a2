// The lane listener: its port, its maximum, a restart that binds at once, and
// a stop that waits for every session.

#include "lanes/LaneListener.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LaneTestHarness.h"

namespace {

using lanetest::CTestLane;
using lanetest::Element;

// As made, the listener serves two hundred lanes at once: each logs in and
// is answered; the 201st is greeted, logs in and is refused.
TEST(LaneListenerTest, TwoHundredLanesAreServedByDefaultAndThe201stIsRefused) {
  constexpr int kLanes = CLaneListener::kMaxLanes;
  lanetest::CLaneWorld world;
  CLaneListener listener(world.Services(), world.Settings(), lanetest::CLaneWorld::ServerSettings());
  ASSERT_EQ(listener.Start(0), 0);
  const int port = listener.ListeningPort();

  std::vector<std::unique_ptr<CTestLane>> lanes;
  for (int i = 0; i < kLanes; ++i) {
    lanes.push_back(std::make_unique<CTestLane>());
    ASSERT_TRUE(lanes.back()->LogIn(port)) << i;
  }
  EXPECT_EQ(listener.GetLoggedInCount(), kLanes);

  CTestLane over;
  ASSERT_TRUE(over.Connect(port));
  ASSERT_TRUE(over.AnswerGreeting());
  EXPECT_EQ(Element(over.ReadFrame().body, "VyrXReturnCode"), "002006");
  EXPECT_TRUE(over.Closed());

  for (int i : {0, kLanes - 1}) {
    ASSERT_TRUE(lanes[i]->Send(lanes[i]->Request(lanetest::kServerVersion, "T1"))) << i;
    EXPECT_EQ(Element(lanes[i]->ReadFrame().body, "TextResponse"), "Queued:045:000") << i;
  }
}

TEST(LaneListenerTest, APortInUseFailsTheBindAndARestartBindsAtOnce) {
  lanetest::CLaneWorld world;
  auto first = std::make_unique<CLaneListener>(world.Services(), world.Settings(), lanetest::CLaneWorld::ServerSettings());
  ASSERT_EQ(first->Start(0), 0);
  const int port = first->ListeningPort();
  {
    CLaneListener second(world.Services(), world.Settings(), lanetest::CLaneWorld::ServerSettings());
    EXPECT_EQ(second.Start(port), CLaneListener::kListenBindFailed);
  }

  // A logged-in lane; the stop tells it and waits for its session to end.
  CTestLane lane;
  ASSERT_TRUE(lane.LogIn(port));
  first.reset();
  EXPECT_EQ(Element(lane.ReadFrame().body, "VyrXReturnCode"), "002003");
  EXPECT_EQ(Element(lane.ReadFrame().body, "VyrXReturnCode"), "002004");
  EXPECT_TRUE(lane.Closed());

  // The host closed first, so its side of the connection waits in TIME_WAIT.
  CLaneListener restarted(world.Services(), world.Settings(), lanetest::CLaneWorld::ServerSettings());
  EXPECT_EQ(restarted.Start(port), 0);
  CTestLane again;
  EXPECT_TRUE(again.LogIn(port));
}

// A listener with a small maximum on a free port of 127.0.0.1, its
// sessions waiting long for a login.
struct CSmallListener {
  explicit CSmallListener(int most) {
    EXPECT_EQ(listener.SetMaxConnections(most), most);
    EXPECT_EQ(listener.Start(0), 0);
  }
  int Port() const { return listener.ListeningPort(); }

  lanetest::CLaneWorld world;
  CLaneListener listener{world.Services(), world.Settings(), lanetest::CLaneWorld::ServerSettings()};
};

std::string LoginReply(CTestLane& lane) { return Element(lane.ReadFrame().body, "VyrXReturnCode"); }

// Connections from `count` addresses of their own from `first` on that never
// answer: each is greeted, or closed at once while the listener holds twice
// its maximum.
std::vector<std::unique_ptr<CTestLane>> Flood(int port, uint32_t first, int count) {
  std::vector<std::unique_ptr<CTestLane>> flood;
  for (int i = 0; i < count; ++i) {
    flood.push_back(std::make_unique<CTestLane>());
    EXPECT_TRUE(flood.back()->Connect(port, first + static_cast<uint32_t>(i))) << i;
    flood.back()->ReadGreeting();
  }
  return flood;
}

constexpr uint32_t kFloodAddresses = 0x7F020001;  // 127.2.0.1 on

// Lanes behind one address (a store controller, a NAT) are lanes like any
// other: beyond the maximum each is greeted, logs in and is refused with
// 2006, however many wait for their login together.
TEST(LaneListenerTest, LanesBeyondTheMaximumFromOneAddressAreEachGreetedAndRefusedWith2006) {
  constexpr int kMost = 6;
  constexpr int kBeyond = 5;
  CSmallListener small(kMost);
  std::vector<std::unique_ptr<CTestLane>> lanes;
  for (int i = 0; i < kMost; ++i) {
    lanes.push_back(std::make_unique<CTestLane>());
    ASSERT_TRUE(lanes.back()->LogIn(small.Port())) << i;
  }
  std::vector<std::unique_ptr<CTestLane>> over;
  for (int i = 0; i < kBeyond; ++i) {
    over.push_back(std::make_unique<CTestLane>());
    ASSERT_TRUE(over.back()->Connect(small.Port()));
    ASSERT_TRUE(over.back()->ReadGreeting()) << i;
  }
  for (int i = 0; i < kBeyond; ++i) {
    ASSERT_TRUE(over[i]->Send(over[i]->LoginAnswer())) << i;
    EXPECT_EQ(LoginReply(*over[i]), "002006") << i;
    EXPECT_TRUE(over[i]->Closed()) << i;
  }
  EXPECT_EQ(small.listener.GetLoggedInCount(), kMost);
}

// Under a flood of silent connections from many addresses, a lane whose
// address lanes have logged in from keeps its connection waiting for as
// long as it takes to answer, while the flood's are closed for each other.
TEST(LaneListenerTest, ALaneWhoseAddressHasLoggedInBeforeKeepsItsPlaceAgainstAFloodFromManyAddresses) {
  constexpr uint32_t kLaneAddress = platform::kLoopbackAddress + 4;
  CSmallListener small(4);
  {
    CTestLane earlier;
    ASSERT_TRUE(earlier.LogIn(small.Port(), kLaneAddress));
  }
  CTestLane lane;
  ASSERT_TRUE(lane.Connect(small.Port(), kLaneAddress));
  ASSERT_TRUE(lane.ReadGreeting());
  const std::vector<std::unique_ptr<CTestLane>> flood = Flood(small.Port(), kFloodAddresses, 40);

  ASSERT_TRUE(lane.Send(lane.LoginAnswer()));
  EXPECT_EQ(LoginReply(lane), "002000");
  EXPECT_EQ(LoginReply(*flood[0]), "002002") << "the flood's first was closed for a later one";
  EXPECT_TRUE(flood[0]->Closed());
  ASSERT_TRUE(lane.Send(lane.Request(lanetest::kServerVersion, "T1")));
  EXPECT_EQ(Element(lane.ReadFrame().body, "TextResponse"), "Queued:045:000");
}

// A connection whose lane has begun its answer keeps its place against a
// flood from many addresses, each of which would hold as many as its own.
TEST(LaneListenerTest, AConnectionThatHasBegunItsLoginAnswerKeepsItsPlaceAgainstAFloodFromManyAddresses) {
  CSmallListener small(4);
  CTestLane lane;
  ASSERT_TRUE(lane.Connect(small.Port(), platform::kLoopbackAddress + 5));
  ASSERT_TRUE(lane.ReadGreeting());
  const std::string answer = lane.LoginAnswer();
  ASSERT_TRUE(lane.Send(answer.substr(0, 10)));
  ASSERT_TRUE(small.listener.WaitForAnswering(1, CTestLane::kReadTimeoutMs)) << "the session took the first bytes";
  const std::vector<std::unique_ptr<CTestLane>> flood = Flood(small.Port(), kFloodAddresses, 40);

  ASSERT_TRUE(lane.Send(answer.substr(10)));
  EXPECT_EQ(LoginReply(lane), "002000");
  EXPECT_EQ(LoginReply(*flood[0]), "002002");
}

// Lanes that have begun their answers keep their places against any other
// for the grace, however many come; an answer stalled past the grace counts
// as silent, and gives its place to an address that holds fewer.
TEST(LaneListenerTest, AnAnswerThatHasBegunKeepsItsPlaceForTheGraceOnly) {
  constexpr uint32_t kLanesAddress = platform::kLoopbackAddress + 6;
  lanetest::CLaneWorld world;
  lanes::CSocketServerSettings server = lanetest::CLaneWorld::ServerSettings();
  server.now = [&world] { return world.clock.Now(); };
  CLaneListener listener(world.Services(), world.Settings(), server);
  ASSERT_EQ(listener.SetMaxConnections(2), 2);
  ASSERT_EQ(listener.Start(0), 0);
  const int port = listener.ListeningPort();
  CTestLane lanes[2];
  std::string answers[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(lanes[i].Connect(port, kLanesAddress));
    ASSERT_TRUE(lanes[i].ReadGreeting());
    answers[i] = lanes[i].LoginAnswer();
    ASSERT_TRUE(lanes[i].Send(answers[i].substr(0, 10)));
  }
  ASSERT_TRUE(listener.WaitForAnswering(2, CTestLane::kReadTimeoutMs));

  for (uint32_t i = 0; i < 5; ++i) {
    CTestLane other;
    ASSERT_TRUE(other.Connect(port, kFloodAddresses + i));
    EXPECT_FALSE(other.ReadGreeting()) << i << ": within the grace, closed at once";
  }
  world.clock.Advance(lanes::CWaitingConnections::kDefaultAnswerGrace);
  CTestLane next;
  ASSERT_TRUE(next.Connect(port, kFloodAddresses + 5));
  EXPECT_TRUE(next.ReadGreeting()) << "past the grace, the oldest stalled answer made room";
  EXPECT_EQ(LoginReply(lanes[0]), "002002");
  EXPECT_TRUE(lanes[0].Closed());
  ASSERT_TRUE(lanes[1].Send(answers[1].substr(10)));
  EXPECT_EQ(LoginReply(lanes[1]), "002000");
}

// A connection closed to make room is woken at once: it does not hold its
// thread, nor its place in the count the flood bound reads, until its
// session's wait for data runs out (a second in the host, an hour here).
TEST(LaneListenerTest, AConnectionClosedForAnotherEndsAtOnceThoughItsSessionWaitsLongForData) {
  constexpr uint32_t kLongReceiveWaitMs = 3600 * 1000;
  constexpr uint32_t kEndsWithinMs = 2000;
  lanetest::CLaneWorld world;
  CLaneSessionSettings settings = world.Settings();
  settings.receiveWaitMs = kLongReceiveWaitMs;
  CLaneListener listener(world.Services(), settings, lanetest::CLaneWorld::ServerSettings());
  ASSERT_EQ(listener.SetMaxConnections(1), 1);
  ASSERT_EQ(listener.Start(0), 0);
  CTestLane silent;
  ASSERT_TRUE(silent.Connect(listener.ListeningPort(), kFloodAddresses));
  ASSERT_TRUE(silent.ReadGreeting());

  CTestLane next;
  ASSERT_TRUE(next.Connect(listener.ListeningPort(), kFloodAddresses + 1));
  ASSERT_TRUE(next.ReadGreeting());
  ASSERT_EQ(silent.Socket().WaitReadable(kEndsWithinMs), platform::FdWait::kReady) << "the closed one lingers";
  EXPECT_EQ(LoginReply(silent), "002002");
  EXPECT_TRUE(silent.Closed());
}

// One address holding many connections that never say a word holds at most
// the maximum (the rest are closed at once), and the lanes of another
// address, greeted together, each make room and log in; a lane that has
// logged in is never closed for room.
TEST(LaneListenerTest, AnAddressHoldingManyIdleConnectionsDoesNotKeepTheLanesOfAnotherOut) {
  constexpr int kMost = 12;
  constexpr int kIdle = 30;
  constexpr int kLanes = 6;
  CSmallListener small(kMost);
  std::vector<std::unique_ptr<CTestLane>> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<CTestLane>());
    ASSERT_TRUE(idle.back()->Connect(small.Port(), platform::kLoopbackAddress + 1));
    if (i < kMost) {
      ASSERT_TRUE(idle.back()->ReadGreeting()) << i;
    } else {
      EXPECT_TRUE(idle.back()->Closed()) << i << " is beyond the maximum from its address";
    }
  }
  EXPECT_EQ(small.listener.GetConnectionCount(), kMost);

  std::vector<std::unique_ptr<CTestLane>> lanes;
  for (int i = 0; i < kLanes; ++i) {
    lanes.push_back(std::make_unique<CTestLane>());
    ASSERT_TRUE(lanes.back()->Connect(small.Port(), platform::kLoopbackAddress + 2));
    ASSERT_TRUE(lanes.back()->ReadGreeting()) << i;
  }
  for (int i = 0; i < kLanes; ++i) {
    ASSERT_TRUE(lanes[i]->Send(lanes[i]->LoginAnswer()));
    EXPECT_EQ(LoginReply(*lanes[i]), "002000") << i;
    EXPECT_EQ(LoginReply(*idle[i]), "002002") << i << ": the oldest idle ones made room";
    EXPECT_TRUE(idle[i]->Closed()) << i;
  }
  EXPECT_EQ(small.listener.GetLoggedInCount(), kLanes);
  ASSERT_TRUE(lanes[0]->Send(lanes[0]->Request(lanetest::kServerVersion, "T1")));
  EXPECT_EQ(Element(lanes[0]->ReadFrame().body, "TextResponse"), "Queued:045:000");
}

// A listener whose accept thread waits at the first connection until the
// test lets it go on, as a busy or slow accept thread does.
class CHeldListener : public CLaneListener {
 public:
  using CLaneListener::CLaneListener;
  ~CHeldListener() override {
    gate.Set();
    StopServing();
  }

  platform::CEvent gate{true, false};

 protected:
  bool OnConnectionAccepted(const platform::CSocketAddress& peer) override {
    gate.Wait();
    return CLaneListener::OnConnectionAccepted(peer);
  }
};

// Lanes come back together after the host restarts, faster than the accept
// thread takes them. Linux drops a handshake its listen queue has no room for
// (with SYN cookies it forgets it altogether), and the lane, connected as far
// as it knows, waits for a greeting that never comes. So the listener queues
// as many connections as it serves lanes: every lane of a burst far beyond
// five is greeted once the accept thread goes on. (Each lane comes from an
// address of its own, as the lanes of a store do.)
TEST(LaneListenerTest, ABurstOfLanesWhileTheAcceptThreadIsBusyIsGreetedEveryOne) {
  constexpr int kLanes = 60;
  lanetest::CLaneWorld world;
  CHeldListener listener(world.Services(), world.Settings(), lanetest::CLaneWorld::ServerSettings());
  ASSERT_EQ(listener.Start(0), 0);
  std::vector<std::unique_ptr<CTestLane>> lanes;
  for (int i = 0; i < kLanes; ++i) {
    lanes.push_back(std::make_unique<CTestLane>());
    ASSERT_TRUE(lanes.back()->Connect(listener.ListeningPort(), platform::kLoopbackAddress + 1 + i)) << "lane " << i;
  }
  listener.gate.Set();
  for (int i = 0; i < kLanes; ++i) {
    ASSERT_EQ(Element(lanes[i]->ReadFrame().body, "VyrXReturnCode"), "000000") << "lane " << i << " has no greeting";
  }
}

}  // namespace
