// The lane listener: its port, its maximum, a restart that binds at once, and
// a stop that waits for every session.

#include "lanes/LaneListener.h"

#include <gtest/gtest.h>

#include <memory>

#include "LaneTestHarness.h"

namespace {

using lanetest::CTestLane;
using lanetest::Element;

TEST(LaneListenerTest, ServesTwoHundredLanesOnPort9000ByDefault) {
  lanetest::CLaneWorld world;
  CLaneListener listener(world.Services());
  EXPECT_EQ(CLaneListener::kLanePort, 9000);
  EXPECT_EQ(listener.GetMaxConnections(), 200);
  EXPECT_EQ(listener.ListeningPort(), -1);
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

}  // namespace
