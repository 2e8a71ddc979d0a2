#include "lanes/records/RequestWakeups.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/RequestBuilder.h"
#include "support/TransactionPrinters.h"

namespace {

using platform::CEvent;

std::shared_ptr<CEvent> NewEvent() { return std::make_shared<CEvent>(false, false); }

CRequest Record(const std::string& client, RequestState state) {
  return testsupport::Sale().Client(client).State(state);
}

class RequestWakeupsTest : public ::testing::Test {
 protected:
  CRequestWakeups wakeups_;
  CRequestQueue queue_{wakeups_.Observer()};
};

TEST_F(RequestWakeupsTest, NewWorkWakesTheDispatcherAndOnlyNewWork) {
  auto dispatcher = NewEvent();
  auto posted = std::make_shared<CRequestWakeups::CPostedIds>();
  CRequestWakeups::CWatch watch = wakeups_.WatchNewWork(dispatcher, posted);
  auto another = NewEvent();  // a watcher that wants no ids
  CRequestWakeups::CWatch other = wakeups_.WatchNewWork(another);
  // A watcher called on the adding thread instead of woken, its ids posted
  // before the call.
  auto handled = NewEvent();
  auto handledIds = std::make_shared<CRequestWakeups::CPostedIds>();
  std::vector<int> seenInHandler;
  CRequestWakeups::CWatch handler = wakeups_.WatchNewWork(handled, handledIds, [&] {
    std::vector<int> ids;
    handledIds->Take(ids);
    seenInHandler.insert(seenInHandler.end(), ids.begin(), ids.end());
  });

  CRequest request = Record("LANE-1", RequestState::kQueued);
  queue_.Add(request);
  EXPECT_TRUE(dispatcher->TryConsume());
  EXPECT_TRUE(another->TryConsume());
  CRequest reversal = Record("LANE-2", RequestState::kQueued);
  queue_.AddFront(reversal);
  EXPECT_TRUE(dispatcher->TryConsume());

  request.State = RequestState::kQueued;  // written back unchanged: not new
  queue_.UpdateById(request.SequenceId, request);
  CRequest answered = Record("LANE-1", RequestState::kAnsweredOverIp);
  queue_.Add(answered);  // added in another state: not work to dispatch
  EXPECT_FALSE(dispatcher->IsSet());
  EXPECT_EQ(seenInHandler, (std::vector<int>{request.SequenceId, reversal.SequenceId}));
  EXPECT_FALSE(handled->IsSet());

  // The ids of the new work, in the order it came, and only once.
  std::vector<int> ids{99};
  posted->Take(ids);
  EXPECT_EQ(ids, (std::vector<int>{request.SequenceId, reversal.SequenceId}));
  posted->Take(ids);
  EXPECT_TRUE(ids.empty());

  watch.End();
  CRequest later = Record("LANE-1", RequestState::kQueued);
  queue_.Add(later);
  EXPECT_FALSE(dispatcher->IsSet());
  posted->Take(ids);
  EXPECT_TRUE(ids.empty());
}

TEST_F(RequestWakeupsTest, ASessionIsWokenOnlyWhenOneOfItsOwnRecordsIsHandedBack) {
  auto lane1 = NewEvent();
  auto lane2 = NewEvent();
  auto lane1Again = NewEvent();  // a second connection under the same name
  CRequestWakeups::CWatch w1 = wakeups_.WatchClient("LANE-1", lane1);
  CRequestWakeups::CWatch w2 = wakeups_.WatchClient("LANE-2", lane2);
  CRequestWakeups::CWatch w3 = wakeups_.WatchClient("LANE-1", lane1Again);

  CRequest mine = Record("LANE-1", RequestState::kQueued);
  queue_.Add(mine);
  EXPECT_FALSE(lane1->IsSet());  // queued: nothing to answer yet

  const struct {
    RequestState state;
    bool wakes;
  } cases[] = {
      {RequestState::kWithWorker, false},        {RequestState::kAbortedByLane, true},
      {RequestState::kNoValidReply, true},       {RequestState::kFailedBeforeSending, true},
      {RequestState::kRefused, true},            {RequestState::kDelivered, false},
      {RequestState::kAnsweredOverIp, true},     {RequestState::kWaitingForDial, false},
      {RequestState::kAnsweredOverDial, true},   {RequestState::kDialFailedBeforeSending, false},
      {RequestState::kDialAnswered, false},      {RequestState::kDialFailedAfterSending, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    mine.State = c.state;
    ASSERT_TRUE(queue_.UpdateById(mine.SequenceId, mine));
    EXPECT_EQ(lane1->TryConsume(), c.wakes);
    EXPECT_EQ(lane1Again->TryConsume(), c.wakes);
    EXPECT_FALSE(lane2->IsSet());
  }

  // A watch moved elsewhere stays one watch; it ends with its last owner.
  CRequestWakeups::CWatch moved = std::move(w2);
  CRequest theirs = Record("LANE-2", RequestState::kQueued);
  queue_.Add(theirs);
  theirs.State = RequestState::kAnsweredOverIp;
  queue_.UpdateById(theirs.SequenceId, theirs);
  EXPECT_TRUE(lane2->TryConsume());
  moved = CRequestWakeups::CWatch();
  queue_.UpdateById(theirs.SequenceId, theirs);
  EXPECT_FALSE(lane2->IsSet());
}

}  // namespace
