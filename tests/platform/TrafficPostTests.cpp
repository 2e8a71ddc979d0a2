#include "platform/TrafficPost.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using platform::PostToTrafficView;
using platform::SetTrafficViewPoster;
using platform::TrafficMessage;

class TrafficPostTest : public ::testing::Test {
 protected:
  ~TrafficPostTest() override { SetTrafficViewPoster(nullptr); }
};

TEST_F(TrafficPostTest, WithoutPosterEveryPostIsDropped) {
  EXPECT_FALSE(PostToTrafficView(TrafficMessage::kIpRequestSending));
}

TEST_F(TrafficPostTest, PostsFromWorkerThreadsReachThePosterUntilItIsRemoved) {
  std::vector<TrafficMessage> seen;  // the poster below runs on the workers, one at a time
  SetTrafficViewPoster([&seen](TrafficMessage m) {
    seen.push_back(m);
    return true;
  });
  std::thread([] { EXPECT_TRUE(PostToTrafficView(TrafficMessage::kDialRequestSending)); }).join();
  std::thread([] { EXPECT_TRUE(PostToTrafficView(TrafficMessage::kDialResponseReceived)); }).join();
  EXPECT_EQ(seen, (std::vector{TrafficMessage::kDialRequestSending,
                               TrafficMessage::kDialResponseReceived}));

  SetTrafficViewPoster(nullptr);
  EXPECT_FALSE(PostToTrafficView(TrafficMessage::kIpResponseReceived));
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(TrafficPostTest, APosterThatDropsReportsIt) {
  SetTrafficViewPoster([](TrafficMessage) { return false; });
  EXPECT_FALSE(PostToTrafficView(TrafficMessage::kIpRequestSending));
}

}  // namespace
