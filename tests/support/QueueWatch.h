#pragma once
// Watches a request queue's changes (lanes/records/RequestQueue.h), so that a
// test waits for what it expects instead of for time to pass: the queue is
// built with the watch's observer, which first hands each change to the
// observer the queue would have had (`next`), then keeps it and wakes the
// waiters. A removal is a change too. Any thread. Test-only, header-only.
//
//   testsupport::CQueueWatch watch_{wakeups_.Observer()};
//   CRequestQueue inFlight_{watch_.Observer()};
//   ...
//   ASSERT_TRUE(watch_.WaitFor([&] { return inFlight_.GetCount() == 0; }));

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "lanes/records/RequestQueue.h"
#include "platform/Mutex.h"

namespace testsupport {

class CQueueWatch {
 public:
  static constexpr uint32_t kDefaultWaitMs = 10000;

  explicit CQueueWatch(RequestQueueObserver next = {}) : next_(std::move(next)) {}
  CQueueWatch(const CQueueWatch&) = delete;
  CQueueWatch& operator=(const CQueueWatch&) = delete;

  // The queue's observer; the watch must outlive the queue.
  RequestQueueObserver Observer() {
    return [this](const RequestQueueChange& change) { OnChange(change); };
  }

  // Waits until `done` holds: it is looked at now and after each change to
  // the queue. False when it still does not hold after timeoutMs.
  bool WaitFor(const std::function<bool()>& done, uint32_t timeoutMs = kDefaultWaitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      size_t seen = 0;
      {
        platform::CLock lock(mutex_);
        seen = changes_.size();
      }
      if (done()) return true;
      platform::CLock lock(mutex_);
      while (changes_.size() == seen) {
        if (!changed_.WaitUntil(mutex_, deadline)) return false;
      }
    }
  }

  // How many changes of this kind left a record in `state`.
  size_t Count(RequestQueueChange::Kind what, RequestState state) const {
    platform::CLock lock(mutex_);
    size_t count = 0;
    for (const RequestQueueChange& change : changes_) count += change.What == what && change.State == state ? 1 : 0;
    return count;
  }
  // Waits until at least `count` such changes were seen in all.
  bool WaitForChanges(RequestQueueChange::Kind what, RequestState state, size_t count,
                      uint32_t timeoutMs = kDefaultWaitMs) {
    return WaitFor([&] { return Count(what, state) >= count; }, timeoutMs);
  }

 private:
  void OnChange(const RequestQueueChange& change) {
    if (next_) next_(change);
    {
      platform::CLock lock(mutex_);
      changes_.push_back(change);
    }
    changed_.NotifyAll();
  }

  const RequestQueueObserver next_;
  mutable platform::CMutex mutex_;
  platform::CCondition changed_;
  std::vector<RequestQueueChange> changes_ GUARDED_BY(mutex_);
};

}  // namespace testsupport
