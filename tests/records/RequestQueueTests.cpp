#include "lanes/records/RequestQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lanes/records/SequenceIds.h"
#include "support/RequestBuilder.h"
#include "support/TransactionPrinters.h"

namespace {

CRequest Record(const std::string& client, RequestState state = RequestState::kQueued) {
  return testsupport::Sale().Client(client).State(state);
}

// The client names of the records, in order: the queue's order made visible.
std::vector<std::string> Names(const std::vector<CRequest>& records) {
  std::vector<std::string> names;
  for (const CRequest& r : records) names.push_back(r.ClientName);
  return names;
}

std::vector<std::string> Names(const CRequestQueue& queue) {
  std::vector<CRequest> all;
  queue.Snapshot(all);
  return Names(all);
}

TEST(RequestQueueTest, AddAndAddFrontGiveIdsToTheCallersRecordAndKeepTheOrder) {
  CRequestQueue queue;
  CRequest a = Record("a");
  CRequest b = Record("b");
  CRequest c = Record("c");
  queue.Add(a);
  queue.Add(b);
  queue.AddFront(c);
  EXPECT_EQ(a.SequenceId, 1);
  EXPECT_EQ(b.SequenceId, 2);
  EXPECT_EQ(c.SequenceId, 3);
  EXPECT_EQ(queue.GetCount(), 3);
  EXPECT_EQ(Names(queue), (std::vector<std::string>{"c", "a", "b"}));

  // A snapshot replaces what the caller's list held.
  std::vector<CRequest> reused{Record("stale"), Record("stale")};
  queue.Snapshot(reused);
  EXPECT_EQ(Names(reused), (std::vector<std::string>{"c", "a", "b"}));

  CRequest head;
  ASSERT_TRUE(queue.PopFront(head));
  EXPECT_EQ(head.ClientName, "c");
  EXPECT_EQ(head.SequenceId, 3);
  EXPECT_EQ(queue.GetCount(), 2);
  CRequest gone;
  EXPECT_FALSE(queue.GetById(3, gone));

  // RemoveAll keeps the sequence where it stood.
  queue.RemoveAll();
  EXPECT_EQ(queue.GetCount(), 0);
  EXPECT_FALSE(queue.PopFront(head));
  CRequest d = Record("d");
  queue.Add(d);
  EXPECT_EQ(d.SequenceId, 4);
}

TEST(RequestQueueTest, IdsWrapAfterTheLastAndSkipIdsStillInUse) {
  const std::set<int> taken{1, 2, 5, 999999};
  auto isTaken = [&](int id) { return taken.contains(id); };
  const struct {
    int last;
    int next;
  } cases[] = {{0, 3}, {2, 3}, {3, 4}, {4, 6}, {999998, 3}, {999999, 3}, {6, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last);
    EXPECT_EQ(NextFreeId(c.last, CRequestQueue::kMaxSequenceId, isTaken), c.next);
  }
  // With every id taken the rule goes round once and ends where it began.
  EXPECT_EQ(NextFreeId(2, 3, [](int) { return true; }), 2);

  // The queue lives by it: the first id is 1, and it is written into the
  // caller's record.
  CRequestQueue queue;
  CRequest first = Record("first");
  queue.Add(first);
  EXPECT_EQ(first.SequenceId, 1);
}

TEST(RequestQueueTest, CopyOutByIdsFollowsTheQueueOrder) {
  CRequestQueue queue;
  for (const char* name : {"r1", "r2", "r3", "r4", "r5"}) {
    CRequest r = Record(name);
    queue.Add(r);
  }
  CRequest front = Record("f6");
  queue.AddFront(front);  // id 6, at the head
  ASSERT_TRUE(queue.RemoveById(1));
  ASSERT_TRUE(queue.RemoveById(2));  // the queue: 6, 3, 4, 5

  const struct {
    std::vector<int> ids;
    std::vector<std::string> names;
  } cases[] = {
      {{5, 3}, {"r3", "r5"}},
      {{}, {}},
      {{1, 2, 99}, {}},                     // not in the queue: skipped
      {{4, 6, 4}, {"f6", "r4", "r4"}},      // twice asked, twice given
      {{5, 6, 3, 4}, {"f6", "r3", "r4", "r5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.ids));
    std::vector<CRequest> out{Record("stale")};
    queue.CopyOutByIds(c.ids, out);
    EXPECT_EQ(Names(out), c.names);
    // The handles: the same records, none copied.
    std::vector<CRequestQueue::CRecordHandle> handles{nullptr};
    queue.FindByIds(c.ids, handles);
    std::vector<std::string> names;
    for (const CRequestQueue::CRecordHandle& handle : handles) names.push_back(handle->ClientName);
    EXPECT_EQ(names, c.names);
  }
}

TEST(RequestQueueTest, AHandleKeepsTheRecordAsItStoodWhenItWasHandedOut) {
  CRequestQueue queue;
  CRequest a = Record("a");
  queue.Add(a);
  std::vector<CRequestQueue::CRecordHandle> before;
  queue.FindByIds(std::vector<int>{a.SequenceId}, before);
  ASSERT_EQ(before.size(), 1u);

  CRequest changed = Record("a", RequestState::kAnsweredOverIp);
  ASSERT_TRUE(queue.UpdateById(a.SequenceId, changed));
  ASSERT_TRUE(queue.RemoveById(a.SequenceId));
  // The update put a new record in the queue; the one handed out is as it was.
  EXPECT_EQ(before[0]->State, RequestState::kQueued);
  EXPECT_EQ(before[0]->SequenceId, a.SequenceId);
}

TEST(RequestQueueTest, SnapshotIfCopiesOnlyTheRecordsInTheStatesAskedForInOrder) {
  CRequestQueue queue;
  for (const auto& [name, state] : {std::pair{"q1", RequestState::kQueued}, std::pair{"w2", RequestState::kWithWorker},
                                    std::pair{"q3", RequestState::kQueued}, std::pair{"d4", RequestState::kDelivered}}) {
    CRequest r = Record(name, state);
    queue.Add(r);
  }
  CRequest front = Record("q5");
  queue.AddFront(front);
  std::vector<CRequest> out{Record("stale")};
  queue.SnapshotIf({RequestState::kQueued}, out);
  EXPECT_EQ(Names(out), (std::vector<std::string>{"q5", "q1", "q3"}));
  queue.SnapshotIf({RequestState::kWithWorker, RequestState::kDelivered}, out);
  EXPECT_EQ(Names(out), (std::vector<std::string>{"w2", "d4"}));
  queue.SnapshotIf({RequestState::kRefused}, out);
  EXPECT_TRUE(out.empty());
}

TEST(RequestQueueTest, AnIdThatIsNotThereChangesNothing) {
  CRequestQueue queue;
  CRequest a = Record("a");
  queue.Add(a);

  CRequest out = Record("untouched");
  EXPECT_FALSE(queue.GetById(2, out));
  EXPECT_EQ(out.ClientName, "untouched");
  EXPECT_FALSE(queue.UpdateById(2, Record("x")));
  EXPECT_FALSE(queue.RemoveById(2));
  EXPECT_EQ(queue.UpdateByIdIf(2, {RequestState::kQueued}, Record("x")), QueueEditResult::kNotFound);
  EXPECT_EQ(queue.RemoveByIdIf(2, {RequestState::kQueued}), QueueEditResult::kNotFound);
  EXPECT_EQ(Names(queue), (std::vector<std::string>{"a"}));
}

TEST(RequestQueueTest, UpdateWritesEveryFieldButKeepsTheIdTheRecordIsFiledUnder) {
  CRequestQueue queue;
  CRequest a = Record("a");
  CRequest b = Record("b");
  queue.Add(a);
  queue.Add(b);

  CRequest changed = a;
  changed.State = RequestState::kAnsweredOverIp;
  changed.Reply.ProcessorReply = "reply";
  changed.SequenceId = b.SequenceId;  // a stale or wrong id in the copy
  ASSERT_TRUE(queue.UpdateById(a.SequenceId, changed));

  CRequest stored;
  ASSERT_TRUE(queue.GetById(a.SequenceId, stored));
  EXPECT_EQ(stored.State, RequestState::kAnsweredOverIp);
  EXPECT_EQ(stored.Reply.ProcessorReply, "reply");
  EXPECT_EQ(stored.SequenceId, a.SequenceId);
  ASSERT_TRUE(queue.GetById(b.SequenceId, stored));
  EXPECT_EQ(stored.ClientName, "b");  // b is still found under its own id
}

TEST(RequestQueueTest, CompareAndUpdateActsOnlyInTheExpectedStates) {
  const RequestStateSet held{RequestState::kWithWorker, RequestState::kWaitingForDial};
  const struct {
    RequestState inQueue;
    QueueEditResult expected;
  } cases[] = {
      {RequestState::kWithWorker, QueueEditResult::kDone},
      {RequestState::kWaitingForDial, QueueEditResult::kDone},
      {RequestState::kQueued, QueueEditResult::kStateChanged},
      {RequestState::kAbortedByLane, QueueEditResult::kStateChanged},
      {RequestState::kDelivered, QueueEditResult::kStateChanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inQueue);
    CRequestQueue queue;
    CRequest r = Record("lane", c.inQueue);
    queue.Add(r);
    CRequest outcome = r;
    outcome.State = RequestState::kAnsweredOverIp;
    EXPECT_EQ(queue.UpdateByIdIf(r.SequenceId, held, outcome), c.expected);
    CRequest stored;
    ASSERT_TRUE(queue.GetById(r.SequenceId, stored));
    EXPECT_EQ(stored.State, c.expected == QueueEditResult::kDone ? RequestState::kAnsweredOverIp : c.inQueue);

    CRequestQueue other;
    CRequest s = Record("lane", c.inQueue);
    other.Add(s);
    EXPECT_EQ(other.RemoveByIdIf(s.SequenceId, held), c.expected);
    EXPECT_EQ(other.GetCount(), c.expected == QueueEditResult::kDone ? 0 : 1);
  }
}

TEST(RequestQueueTest, OnlyRecordsNoWorkerHoldsCanBeTakenOutFromUnderIt) {
  // What a session may remove when it stops waiting for its lane's records.
  const RequestStateSet removable = kHeldByWorker.Complement();
  for (int n = 0; n <= RequestStateNumber(RequestState::kDialFailedAfterSending); ++n) {
    const auto state = static_cast<RequestState>(n);
    SCOPED_TRACE(state);
    const bool held = state == RequestState::kWithWorker || state == RequestState::kWaitingForDial ||
                      state == RequestState::kDialFailedBeforeSending || state == RequestState::kDialAnswered ||
                      state == RequestState::kDialFailedAfterSending;
    CRequestQueue queue;
    CRequest r = Record("lane", state);
    queue.Add(r);
    EXPECT_EQ(queue.RemoveByIdIf(r.SequenceId, removable),
              held ? QueueEditResult::kStateChanged : QueueEditResult::kDone);
  }
}

TEST(RequestQueueTest, ObserverHearsAddsUpdatesAndRemovalsAfterTheLockIsReleased) {
  std::vector<RequestQueueChange> heard;
  std::vector<int> countsSeen;
  CRequestQueue* self = nullptr;
  CRequestQueue queue([&](const RequestQueueChange& change) {
    heard.push_back(change);
    // Calling back into the queue would deadlock if the lock were held.
    std::vector<CRequest> all;
    self->Snapshot(all);
    countsSeen.push_back(static_cast<int>(all.size()));
  });
  self = &queue;

  CRequest a = Record("lane-1");
  queue.Add(a);
  CRequest rev = Record("lane-2");
  queue.AddFront(rev);
  a.State = RequestState::kAnsweredOverIp;
  ASSERT_TRUE(queue.UpdateById(a.SequenceId, a));
  EXPECT_FALSE(queue.UpdateById(77, a));  // nothing stored: nothing heard
  rev.State = RequestState::kNoValidReply;
  EXPECT_EQ(queue.UpdateByIdIf(rev.SequenceId, {RequestState::kQueued}, rev), QueueEditResult::kDone);
  EXPECT_EQ(queue.UpdateByIdIf(rev.SequenceId, {RequestState::kQueued}, rev), QueueEditResult::kStateChanged);
  ASSERT_TRUE(queue.RemoveById(a.SequenceId));
  EXPECT_FALSE(queue.RemoveById(a.SequenceId));  // nothing removed: nothing heard
  EXPECT_EQ(queue.RemoveByIdIf(rev.SequenceId, {RequestState::kQueued}), QueueEditResult::kStateChanged);
  EXPECT_EQ(queue.RemoveByIdIf(rev.SequenceId, {RequestState::kNoValidReply}), QueueEditResult::kDone);
  CRequest last = Record("lane-3");
  queue.Add(last);
  queue.RemoveAll();  // emptying the queue is not told record by record

  using Kind = RequestQueueChange::Kind;
  ASSERT_EQ(heard.size(), 7u);
  const struct {
    Kind what;
    int id;
    const char* client;
    RequestState state;
  } expected[] = {
      {Kind::kAdded, 1, "lane-1", RequestState::kQueued},
      {Kind::kAddedFront, 2, "lane-2", RequestState::kQueued},
      {Kind::kUpdated, 1, "lane-1", RequestState::kAnsweredOverIp},
      {Kind::kUpdated, 2, "lane-2", RequestState::kNoValidReply},
      {Kind::kRemoved, 1, "lane-1", RequestState::kAnsweredOverIp},
      {Kind::kRemoved, 2, "lane-2", RequestState::kNoValidReply},
      {Kind::kAdded, 3, "lane-3", RequestState::kQueued},
  };
  for (size_t i = 0; i < heard.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(heard[i].What, expected[i].what);
    EXPECT_EQ(heard[i].SequenceId, expected[i].id);
    EXPECT_EQ(heard[i].ClientName, expected[i].client);
    EXPECT_EQ(heard[i].State, expected[i].state);
  }
  EXPECT_EQ(countsSeen, (std::vector<int>{1, 2, 2, 2, 1, 0, 1}));  // each change already in place
}

TEST(RequestQueueTest, ConcurrentCallersNeverShareAnId) {
  CRequestQueue queue;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 500;
  std::vector<std::vector<int>> kept(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        CRequest r = Record("lane-" + std::to_string(t));
        if (i % 2 == 0) {
          queue.Add(r);
        } else {
          queue.AddFront(r);
        }
        if (i % 3 == 0) {
          EXPECT_TRUE(queue.RemoveById(r.SequenceId));
        } else {
          r.State = RequestState::kWithWorker;
          EXPECT_TRUE(queue.UpdateById(r.SequenceId, r));
          kept[t].push_back(r.SequenceId);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::vector<CRequest> all;
  queue.Snapshot(all);
  std::set<int> ids;
  for (const CRequest& r : all) {
    EXPECT_EQ(r.State, RequestState::kWithWorker);
    ids.insert(r.SequenceId);
  }
  size_t keptCount = 0;
  for (int t = 0; t < kThreads; ++t) {
    keptCount += kept[t].size();
    std::vector<CRequest> mine;
    queue.CopyOutByIds(kept[t], mine);
    ASSERT_EQ(mine.size(), kept[t].size());
    for (const CRequest& r : mine) EXPECT_EQ(r.ClientName, "lane-" + std::to_string(t));
  }
  EXPECT_EQ(ids.size(), all.size());
  EXPECT_EQ(all.size(), keptCount);
  EXPECT_EQ(queue.GetCount(), static_cast<int>(keptCount));
}

}  // namespace
