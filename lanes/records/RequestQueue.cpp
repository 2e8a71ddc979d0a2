#include "lanes/records/RequestQueue.h"

#include <algorithm>
#include <utility>

#include "lanes/records/SequenceIds.h"

CRequestQueue::CRequestQueue(RequestQueueObserver observer) : observer_(std::move(observer)) {}

CRequestQueue::~CRequestQueue() = default;

void CRequestQueue::Add(CRequest& request) { Insert(request, false); }

void CRequestQueue::AddFront(CRequest& request) { Insert(request, true); }

void CRequestQueue::Insert(CRequest& request, bool atFront) {
  {
    platform::CLock lock(mutex_);
    request.SequenceId = NextIdLocked();
    const int64_t order = atFront ? --frontOrder_ : ++backOrder_;
    const Entries::iterator where =
        entries_.insert(atFront ? entries_.begin() : entries_.end(), CEntry{order, request});
    byId_.emplace(request.SequenceId, where);
    count_.store(static_cast<int>(entries_.size()), std::memory_order_relaxed);
  }
  Notify(atFront ? RequestQueueChange::Kind::kAddedFront : RequestQueueChange::Kind::kAdded, request.SequenceId,
         request);
}

int CRequestQueue::NextIdLocked() {
  // The lambda runs inside this call, under the lock.
  const auto* inQueue = &byId_;
  lastId_ = NextFreeId(lastId_, kMaxSequenceId, [inQueue](int id) { return inQueue->contains(id); });
  return lastId_;
}

void CRequestQueue::EraseLocked(Entries::iterator where) {
  byId_.erase(where->Record.SequenceId);
  entries_.erase(where);
  count_.store(static_cast<int>(entries_.size()), std::memory_order_relaxed);
}

void CRequestQueue::Notify(RequestQueueChange::Kind what, int id, const CRequest& request) const {
  if (!observer_) return;
  observer_(RequestQueueChange{what, id, request.ClientName, request.State});
}

void CRequestQueue::Snapshot(std::vector<CRequest>& out) const {
  out.clear();
  platform::CLock lock(mutex_);
  out.reserve(entries_.size());
  for (const CEntry& entry : entries_) out.push_back(entry.Record);
}

void CRequestQueue::SnapshotIf(RequestStateSet states, std::vector<CRequest>& out) const {
  out.clear();
  platform::CLock lock(mutex_);
  for (const CEntry& entry : entries_) {
    if (states.Contains(entry.Record.State)) out.push_back(entry.Record);
  }
}

bool CRequestQueue::GetById(int id, CRequest& out) const {
  platform::CLock lock(mutex_);
  const auto found = byId_.find(id);
  if (found == byId_.end()) return false;
  out = found->second->Record;
  return true;
}

void CRequestQueue::CopyOutByIds(std::span<const int> ids, std::vector<CRequest>& out) const {
  out.clear();
  if (ids.empty()) return;
  platform::CLock lock(mutex_);
  // Each id found, as often as it is asked for, ordered by queue position.
  std::vector<std::pair<int64_t, const CRequest*>> picked;
  picked.reserve(ids.size());
  for (int id : ids) {
    const auto found = byId_.find(id);
    if (found != byId_.end()) picked.emplace_back(found->second->Order, &found->second->Record);
  }
  std::stable_sort(picked.begin(), picked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  out.reserve(picked.size());
  for (const auto& [order, record] : picked) out.push_back(*record);
}

bool CRequestQueue::RemoveById(int id) {
  RequestQueueChange removed{RequestQueueChange::Kind::kRemoved, id, std::string(), RequestState::kNew};
  {
    platform::CLock lock(mutex_);
    const auto found = byId_.find(id);
    if (found == byId_.end()) return false;
    removed.ClientName = std::move(found->second->Record.ClientName);
    removed.State = found->second->Record.State;
    EraseLocked(found->second);
  }
  if (observer_) observer_(removed);
  return true;
}

bool CRequestQueue::UpdateById(int id, const CRequest& request) {
  {
    platform::CLock lock(mutex_);
    const auto found = byId_.find(id);
    if (found == byId_.end()) return false;
    CRequest& record = found->second->Record;
    record = request;
    record.SequenceId = id;
  }
  Notify(RequestQueueChange::Kind::kUpdated, id, request);
  return true;
}

QueueEditResult CRequestQueue::UpdateByIdIf(int id, RequestStateSet expected, const CRequest& request) {
  {
    platform::CLock lock(mutex_);
    const auto found = byId_.find(id);
    if (found == byId_.end()) return QueueEditResult::kNotFound;
    CRequest& record = found->second->Record;
    if (!expected.Contains(record.State)) return QueueEditResult::kStateChanged;
    record = request;
    record.SequenceId = id;
  }
  Notify(RequestQueueChange::Kind::kUpdated, id, request);
  return QueueEditResult::kDone;
}

QueueEditResult CRequestQueue::RemoveByIdIf(int id, RequestStateSet allowed) {
  RequestQueueChange removed{RequestQueueChange::Kind::kRemoved, id, std::string(), RequestState::kNew};
  {
    platform::CLock lock(mutex_);
    const auto found = byId_.find(id);
    if (found == byId_.end()) return QueueEditResult::kNotFound;
    if (!allowed.Contains(found->second->Record.State)) return QueueEditResult::kStateChanged;
    removed.ClientName = std::move(found->second->Record.ClientName);
    removed.State = found->second->Record.State;
    EraseLocked(found->second);
  }
  if (observer_) observer_(removed);
  return QueueEditResult::kDone;
}

bool CRequestQueue::PopFront(CRequest& out) {
  platform::CLock lock(mutex_);
  if (entries_.empty()) return false;
  out = std::move(entries_.front().Record);
  // The moved-from record keeps its id until the index entry goes.
  byId_.erase(out.SequenceId);
  entries_.pop_front();
  count_.store(static_cast<int>(entries_.size()), std::memory_order_relaxed);
  return true;
}

void CRequestQueue::RemoveAll() {
  platform::CLock lock(mutex_);
  entries_.clear();
  byId_.clear();
  count_.store(0, std::memory_order_relaxed);
}
