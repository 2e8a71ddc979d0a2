#pragma once
// CRequestIdList: the ids of the request worker threads that the host
// interface has started and that have not yet ended. The host interface takes
// an id before it starts a worker, the worker gives it back when it ends, and
// stopping the host interface waits until the list is empty.
//
// While the host-stop event is set, NewId hands out nothing (0), which is how
// new requests are refused during a stop; the event is tested under the list's
// lock, so once a stop has set it no further id goes out. Ids run 1..999999
// (then 1 again), skipping ids still in the list.
//
// Threads: every method is thread-safe.
// Lifetime: the host-stop event must outlive the list.

#include <vector>

#include "platform/Event.h"
#include "platform/Mutex.h"

class CRequestIdList {
 public:
  static constexpr int kMaxId = 999999;

  explicit CRequestIdList(const platform::CEvent& hostStopEvent);
  virtual ~CRequestIdList();
  CRequestIdList(const CRequestIdList&) = delete;
  CRequestIdList& operator=(const CRequestIdList&) = delete;

  // The next id, now in the list; 0 (and nothing changes) while the host-stop
  // event is set.
  int NewId() EXCLUDES(mutex_);
  // Removes the first occurrence of the id: true; none: false.
  bool RemoveId(int id) EXCLUDES(mutex_);
  int GetCount() const EXCLUDES(mutex_);
  // Empties the list; the next id follows the last one handed out.
  void RemoveAll() EXCLUDES(mutex_);

 private:
  const platform::CEvent& hostStopEvent_;
  mutable platform::CMutex mutex_;
  int lastId_ GUARDED_BY(mutex_) = 0;
  std::vector<int> ids_ GUARDED_BY(mutex_);
};
