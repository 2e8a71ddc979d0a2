#include "lanes/records/RequestIdList.h"

#include <gtest/gtest.h>

namespace {

TEST(RequestIdListTest, HandsOutNoIdWhileTheHostIsStopped) {
  platform::CEvent hostStop(true, false);
  CRequestIdList ids(hostStop);
  EXPECT_EQ(ids.NewId(), 1);
  EXPECT_EQ(ids.NewId(), 2);

  hostStop.Set();
  EXPECT_EQ(ids.NewId(), 0);
  EXPECT_EQ(ids.NewId(), 0);
  EXPECT_EQ(ids.GetCount(), 2);

  hostStop.Reset();
  EXPECT_EQ(ids.NewId(), 3);  // the refused calls used up nothing
  EXPECT_TRUE(ids.RemoveId(2));
  EXPECT_FALSE(ids.RemoveId(2));
  EXPECT_FALSE(ids.RemoveId(42));
  EXPECT_EQ(ids.GetCount(), 2);

  ids.RemoveAll();
  EXPECT_EQ(ids.GetCount(), 0);
  EXPECT_EQ(ids.NewId(), 4);  // the sequence goes on
}

TEST(RequestIdListTest, IdsWrapAfterTheLastAndSkipIdsStillHeld) {
  platform::CEvent hostStop(true, false);
  CRequestIdList ids(hostStop);
  ASSERT_EQ(ids.NewId(), 1);  // a worker that runs on and on
  for (int i = 2; i <= CRequestIdList::kMaxId; ++i) {
    ASSERT_EQ(ids.NewId(), i);
    ASSERT_TRUE(ids.RemoveId(i));
  }
  EXPECT_EQ(ids.NewId(), 2);
  EXPECT_TRUE(ids.RemoveId(1));
}

}  // namespace
