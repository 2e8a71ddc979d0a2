// The lane listener: its port, its maximum, a restart that binds at once, and
// a stop that waits for every session.

#include "lanes/LaneListener.h"

#include <gtest/gtest.h>

#include <memory>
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

// Connections that never log in cannot keep a lane out: one address holds
// only four of them (the rest are closed at once), and a full listener
// closes one of them, telling it its login failed, for each new connection.
// A lane that has logged in is never closed for room.
TEST(LaneListenerTest, ConnectionsThatNeverLogInCannotKeepALaneOut) {
  constexpr uint32_t kOne = platform::kLoopbackAddress;
  lanetest::CLaneWorld world;
  CLaneListener listener(world.Services(), world.Settings(), lanetest::CLaneWorld::ServerSettings());
  ASSERT_EQ(listener.SetMaxConnections(6), 6);
  ASSERT_EQ(listener.Start(0), 0);
  const int port = listener.ListeningPort();

  std::vector<std::unique_ptr<CTestLane>> idle;
  for (int i = 0; i < 10; ++i) {
    idle.push_back(std::make_unique<CTestLane>());
    ASSERT_TRUE(idle.back()->Connect(port, kOne + 1));
    if (i < 4) {
      ASSERT_TRUE(idle.back()->ReadGreeting()) << i;
    } else {
      EXPECT_TRUE(idle.back()->Closed()) << i << " is one too many from its address";
    }
  }
  for (int i = 0; i < 2; ++i) {
    idle.push_back(std::make_unique<CTestLane>());
    ASSERT_TRUE(idle.back()->Connect(port, kOne + 2));
    ASSERT_TRUE(idle.back()->ReadGreeting());
  }
  EXPECT_EQ(listener.GetConnectionCount(), 6);

  // Full: each lane that comes makes room by a waiting login.
  CTestLane lane;
  ASSERT_TRUE(lane.Connect(port, kOne));
  ASSERT_TRUE(lane.AnswerGreeting());
  EXPECT_EQ(Element(lane.ReadFrame().body, "VyrXReturnCode"), "002000");
  EXPECT_EQ(Element(idle[0]->ReadFrame().body, "VyrXReturnCode"), "002002");
  EXPECT_TRUE(idle[0]->Closed());
  std::vector<std::unique_ptr<CTestLane>> more;
  for (int i = 0; i < 5; ++i) {
    more.push_back(std::make_unique<CTestLane>());
    ASSERT_TRUE(more.back()->LogIn(port)) << i;
  }
  EXPECT_EQ(listener.GetLoggedInCount(), 6);
  for (int i : {1, 2, 3, 10, 11}) {
    EXPECT_EQ(Element(idle[i]->ReadFrame().body, "VyrXReturnCode"), "002002") << i;
    EXPECT_TRUE(idle[i]->Closed()) << i;
  }
  ASSERT_TRUE(lane.Send(lane.Request(lanetest::kServerVersion, "T1")));
  EXPECT_EQ(Element(lane.ReadFrame().body, "TextResponse"), "Queued:045:000");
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
