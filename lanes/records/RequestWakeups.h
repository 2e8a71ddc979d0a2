#pragma once
// CRequestWakeups: who is woken when InFlightRequests changes, so that nobody
// has to wait out a polling interval for work that is already there.
//  - Watchers of new work (the host interface) are woken whenever a record is
//    added in state kQueued (a lane's request, an abort notice, a reversal),
//    and may be told its id (CPostedIds), so that they need not look through
//    the queue for it. A watcher may instead be called on the adding thread
//    (its handler), to act on the new work there rather than wake a thread.
//  - A lane session watches its own client name and is woken when one of its
//    records is written back in a state in which the session answers its lane
//    (kHandedBackToLane), and only then: the other sessions sleep on.
// The watchers' own waits keep their time-outs as the upper bound; a wake-up
// only makes them look sooner.
//
//   CRequestWakeups wakeups;
//   CRequestQueue inFlight(wakeups.Observer());
//   auto event = std::make_shared<platform::CEvent>(false, false);
//   CRequestWakeups::CWatch watch = wakeups.WatchClient("LANE-7", event);
//   ... wait on event->Fd() with the socket; the watch ends with its object.
//
// Threads: every method is thread-safe. The one lock is held only to copy the
// matching events out; they are set after it is released. Events are held
// shared, so one set just after its watch ended is harmless.
// Lifetime: the wakeups must outlive the queue whose observer they are, and
// every CWatch.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lanes/records/RequestQueue.h"
#include "platform/Event.h"
#include "platform/Mutex.h"

class CRequestWakeups {
 public:
  // The states in which the host hands a record back to its lane session.
  static constexpr RequestStateSet kHandedBackToLane{
      RequestState::kAbortedByLane,   RequestState::kNoValidReply,    RequestState::kFailedBeforeSending,
      RequestState::kRefused,         RequestState::kAnsweredOverIp, RequestState::kAnsweredOverDial};

  // Ends its watch when it dies (or at End). Move-only.
  class CWatch {
   public:
    CWatch() = default;
    CWatch(CWatch&& other) noexcept : owner_(other.owner_), id_(other.id_) { other.owner_ = nullptr; }
    CWatch& operator=(CWatch&& other) noexcept;
    CWatch(const CWatch&) = delete;
    CWatch& operator=(const CWatch&) = delete;
    ~CWatch() { End(); }
    void End();
    bool IsActive() const { return owner_ != nullptr; }

   private:
    friend class CRequestWakeups;
    CWatch(CRequestWakeups* owner, uint64_t id) : owner_(owner), id_(id) {}
    CRequestWakeups* owner_ = nullptr;
    uint64_t id_ = 0;
  };

  CRequestWakeups();
  ~CRequestWakeups();
  CRequestWakeups(const CRequestWakeups&) = delete;
  CRequestWakeups& operator=(const CRequestWakeups&) = delete;

  // The ids of the records a watcher was woken for, oldest first; posted
  // before its event is set. Thread-safe; one lock of its own, held only to
  // add or take ids.
  class CPostedIds {
   public:
    void Post(int sequenceId) EXCLUDES(mutex_);
    // Moves every id posted so far into `out` (emptied first).
    void Take(std::vector<int>& out) EXCLUDES(mutex_);

   private:
    platform::CMutex mutex_;
    std::vector<int> posted_ GUARDED_BY(mutex_);
  };

  // The observer to construct the queue with.
  RequestQueueObserver Observer();

  // Whenever a record is added in state kQueued: posts its id to `ids` (may
  // be null), then calls `handler` when there is one (`event` may then be
  // null), else sets `event`. The handler runs on the adding thread with no
  // lock held, and may still be called once just after its watch has ended:
  // what it uses must be shared with it or outlive the wakeups.
  using NewWorkHandler = std::function<void()>;
  [[nodiscard]] CWatch WatchNewWork(std::shared_ptr<platform::CEvent> event, std::shared_ptr<CPostedIds> ids = {},
                                    NewWorkHandler handler = {}) EXCLUDES(mutex_);
  // Sets `event` whenever a record of `clientName` is written back in one of
  // kHandedBackToLane.
  [[nodiscard]] CWatch WatchClient(std::string clientName, std::shared_ptr<platform::CEvent> event)
      EXCLUDES(mutex_);

  void OnChange(const RequestQueueChange& change) EXCLUDES(mutex_);

 private:
  void Unwatch(uint64_t id) EXCLUDES(mutex_);

  struct CClientWatch {
    std::string ClientName;
    std::shared_ptr<platform::CEvent> Event;
  };

  platform::CMutex mutex_;
  uint64_t lastId_ GUARDED_BY(mutex_) = 0;
  struct CWorkWatch {
    std::shared_ptr<platform::CEvent> Event;
    std::shared_ptr<CPostedIds> Ids;
    NewWorkHandler Handler;
  };
  std::map<uint64_t, CWorkWatch> newWork_ GUARDED_BY(mutex_);
  std::map<uint64_t, CClientWatch> clients_ GUARDED_BY(mutex_);
  std::multimap<std::string, uint64_t> byClient_ GUARDED_BY(mutex_);
};
