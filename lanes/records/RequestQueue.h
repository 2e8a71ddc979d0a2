#pragma once
// CRequestQueue: the ordered list of request records where every thread that
// works on a lane request meets. InFlightRequests (the requests being worked
// on) is one; the lane sessions add to it, the host interface dispatches from
// it, the request and dial workers write outcomes back, the reversal worker
// puts reversals at its head, and the sessions collect and remove what is
// finished.
//
// Records cross the queue as copies, or as shared handles to a record that
// never changes (FindByIds): an update puts a new record in its place, and
// nobody holds a reference into the queue itself. The copies are made outside
// the lock; the lock covers only the list and the handles in it. Every record
// in the queue has a sequence id (1..999999) that Add or AddFront writes into
// the caller's record; from then on it is found by that id. A new id is the
// last one plus one (after 999999: 1), skipping ids that are still in the
// queue, so two records never share an id. The queue never looks at a
// record's state except in the compare-and-update/remove calls, which act
// only while the queue's copy is in a state the caller expects.
//
// Notification: the optional observer given at construction is called after
// every Add, AddFront, successful update and removal by id (RemoveById,
// RemoveByIdIf; not PopFront or RemoveAll), with the record's id, client name
// and state (a removed record's last), AFTER the queue's lock is released and
// on the caller's thread. It may call the queue again; it must not block for
// long.
//
// Threads: every method is thread-safe. Each takes the one lock for its own
// run and nothing else, never while it copies a record; GetCount reads
// without it.
// Lifetime: the observer's target must outlive the queue.

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Mutex.h"
#include "transaction/Request.h"

// A small set of request states, for the compare-and-update calls.
class RequestStateSet {
 public:
  constexpr RequestStateSet(std::initializer_list<RequestState> states) {
    for (RequestState state : states) bits_ |= Bit(state);
  }
  constexpr bool Contains(RequestState state) const { return (bits_ & Bit(state)) != 0; }
  // Every state of RequestState that is not in this set.
  constexpr RequestStateSet Complement() const {
    RequestStateSet other{};
    for (int n = 0; n <= RequestStateNumber(RequestState::kDialFailedAfterSending); ++n) {
      const auto state = static_cast<RequestState>(n);
      if (!Contains(state)) other.bits_ |= Bit(state);
    }
    return other;
  }

 private:
  static constexpr uint32_t Bit(RequestState state) {
    const int n = RequestStateNumber(state);
    return n >= 0 && n < 32 ? (1u << n) : 0u;
  }
  uint32_t bits_ = 0;
};

// The states in which a request worker or the dial worker holds a record and
// will still write it back: only it may take the record out of
// InFlightRequests (RemoveByIdIf with kHeldByWorker.Complement()).
inline constexpr RequestStateSet kHeldByWorker{RequestState::kWithWorker, RequestState::kWaitingForDial,
                                               RequestState::kDialFailedBeforeSending, RequestState::kDialAnswered,
                                               RequestState::kDialFailedAfterSending};

// What the observer is told.
struct RequestQueueChange {
  enum class Kind { kAdded, kAddedFront, kUpdated, kRemoved };
  Kind What = Kind::kAdded;
  int SequenceId = -1;
  std::string ClientName;
  RequestState State = RequestState::kNew;
};
using RequestQueueObserver = std::function<void(const RequestQueueChange&)>;

// The outcome of a compare-and-update or compare-and-remove.
enum class QueueEditResult {
  kDone,          // updated or removed
  kNotFound,      // no record with that id
  kStateChanged,  // the queue's copy is in a state the caller did not expect: nothing changed
};

class CRequestQueue {
 public:
  static constexpr int kMaxSequenceId = 999999;

  explicit CRequestQueue(RequestQueueObserver observer = {});
  virtual ~CRequestQueue();
  CRequestQueue(const CRequestQueue&) = delete;
  CRequestQueue& operator=(const CRequestQueue&) = delete;

  // Gives the caller's record the next free sequence id and appends a copy at
  // the tail (AddFront: inserts it at the head).
  void Add(CRequest& request) EXCLUDES(mutex_);
  void AddFront(CRequest& request) EXCLUDES(mutex_);

  // A record as it stood when it was handed out; the queue's own may have
  // been replaced since.
  using CRecordHandle = std::shared_ptr<const CRequest>;

  // Replaces `out` with copies of all records, head to tail.
  void Snapshot(std::vector<CRequest>& out) const EXCLUDES(mutex_);
  // The same for the records in one of `states` only.
  void SnapshotIf(RequestStateSet states, std::vector<CRequest>& out) const EXCLUDES(mutex_);

  // The number of records, read without the lock: it may be one operation
  // behind. For displays and the interim reply's count.
  int GetCount() const { return count_.load(std::memory_order_relaxed); }

  // Copies the record with that id into `out`: true. None: `out` unchanged, false.
  bool GetById(int id, CRequest& out) const EXCLUDES(mutex_);

  // Replaces `out` with copies of the records whose ids are in `ids`, in the
  // queue's order (not the array's). An id that is not in the queue is
  // skipped; an id that stands twice in `ids` gives two copies.
  void CopyOutByIds(std::span<const int> ids, std::vector<CRequest>& out) const EXCLUDES(mutex_);
  // The same as handles, copying nothing: for a reader that looks at a few
  // fields (a state, a client name) before it copies the records it needs.
  void FindByIds(std::span<const int> ids, std::vector<CRecordHandle>& out) const EXCLUDES(mutex_);

  // Removes the record with that id: true; none: false.
  bool RemoveById(int id) EXCLUDES(mutex_);

  // Replaces the record with that id by a copy of `request`, every field, except
  // that the record keeps the id it is filed under: true. None: false.
  bool UpdateById(int id, const CRequest& request) EXCLUDES(mutex_);

  // As UpdateById, but only while the queue's copy is in one of `expected`;
  // for write-backs that must not overwrite a change made meanwhile.
  QueueEditResult UpdateByIdIf(int id, RequestStateSet expected, const CRequest& request) EXCLUDES(mutex_);

  // Removes the record with that id only while it is in one of `allowed`.
  QueueEditResult RemoveByIdIf(int id, RequestStateSet allowed) EXCLUDES(mutex_);

  // Empty queue: false. Otherwise moves the head record into `out`: true.
  bool PopFront(CRequest& out) EXCLUDES(mutex_);

  // Removes every record; the next id follows the last one handed out.
  void RemoveAll() EXCLUDES(mutex_);

 private:
  struct CEntry {
    int64_t Order;  // position key: smaller is nearer the head
    CRecordHandle Record;
  };
  using Entries = std::list<CEntry>;

  void Insert(CRequest& request, bool atFront) EXCLUDES(mutex_);
  int NextIdLocked() REQUIRES(mutex_);
  // Takes the entry out; its record is handed back, to be let go after the lock.
  CRecordHandle EraseLocked(Entries::iterator where) REQUIRES(mutex_);
  // The entries of these ids, ordered by queue position.
  void PickLocked(std::span<const int> ids, std::vector<std::pair<int64_t, CRecordHandle>>& picked) const
      REQUIRES(mutex_);
  // Puts `fresh` in place of the record filed under `id` while it is in one
  // of `expected`; the record it replaces goes to `replaced`.
  QueueEditResult ReplaceIf(int id, RequestStateSet expected, CRecordHandle fresh, CRecordHandle& replaced)
      EXCLUDES(mutex_);
  // The caller's record, filed under `id`; called without the lock.
  void Notify(RequestQueueChange::Kind what, int id, const CRequest& request) const;

  const RequestQueueObserver observer_;
  mutable platform::CMutex mutex_;
  Entries entries_ GUARDED_BY(mutex_);
  std::unordered_map<int, Entries::iterator> byId_ GUARDED_BY(mutex_);
  int lastId_ GUARDED_BY(mutex_) = 0;
  int64_t frontOrder_ GUARDED_BY(mutex_) = 0;  // the next AddFront gets frontOrder_ - 1
  int64_t backOrder_ GUARDED_BY(mutex_) = 0;   // the next Add gets backOrder_ + 1
  std::atomic<int> count_{0};
};
