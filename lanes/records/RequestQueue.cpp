#include "lanes/records/RequestQueue.h"

#include <algorithm>
#include <utility>

#include "lanes/records/SequenceIds.h"

namespace {

constexpr RequestStateSet kAnyState = RequestStateSet{}.Complement();

}  // namespace

CRequestQueue::CRequestQueue(RequestQueueObserver observer) : observer_(std::move(observer)) {}

CRequestQueue::~CRequestQueue() = default;

void CRequestQueue::Add(CRequest& request) { Insert(request, false); }

void CRequestQueue::AddFront(CRequest& request) { Insert(request, true); }

void CRequestQueue::Insert(CRequest& request, bool atFront) {
  // The copy and the list node are made before the lock; only the id and
  // the links are set under it.
  auto record = std::make_shared<CRequest>(request);
  Entries node;
  node.push_back(CEntry{0, nullptr});
  int id = 0;
  {
    platform::CLock lock(mutex_);
    id = NextIdLocked();
    record->SequenceId = id;  // nobody else has it yet
    node.front().Order = atFront ? --frontOrder_ : ++backOrder_;
    node.front().Record = std::move(record);
    const Entries::iterator where = node.begin();
    entries_.splice(atFront ? entries_.begin() : entries_.end(), node);
    byId_.emplace(id, where);
    count_.store(static_cast<int>(entries_.size()), std::memory_order_relaxed);
  }
  request.SequenceId = id;
  Notify(atFront ? RequestQueueChange::Kind::kAddedFront : RequestQueueChange::Kind::kAdded, id, request);
}

int CRequestQueue::NextIdLocked() {
  // The lambda runs inside this call, under the lock.
  const auto* inQueue = &byId_;
  lastId_ = NextFreeId(lastId_, kMaxSequenceId, [inQueue](int id) { return inQueue->contains(id); });
  return lastId_;
}

CRequestQueue::CRecordHandle CRequestQueue::EraseLocked(Entries::iterator where) {
  CRecordHandle record = std::move(where->Record);
  byId_.erase(record->SequenceId);
  entries_.erase(where);
  count_.store(static_cast<int>(entries_.size()), std::memory_order_relaxed);
  return record;
}

void CRequestQueue::Notify(RequestQueueChange::Kind what, int id, const CRequest& request) const {
  if (!observer_) return;
  observer_(RequestQueueChange{what, id, request.ClientName, request.State});
}

void CRequestQueue::Snapshot(std::vector<CRequest>& out) const {
  SnapshotIf(kAnyState, out);
}

void CRequestQueue::SnapshotIf(RequestStateSet states, std::vector<CRequest>& out) const {
  std::vector<CRecordHandle> picked;
  {
    platform::CLock lock(mutex_);
    picked.reserve(entries_.size());
    for (const CEntry& entry : entries_) {
      if (states.Contains(entry.Record->State)) picked.push_back(entry.Record);
    }
  }
  out.clear();
  out.reserve(picked.size());
  for (const CRecordHandle& record : picked) out.push_back(*record);
}

bool CRequestQueue::GetById(int id, CRequest& out) const {
  CRecordHandle record;
  {
    platform::CLock lock(mutex_);
    const auto found = byId_.find(id);
    if (found == byId_.end()) return false;
    record = found->second->Record;
  }
  out = *record;
  return true;
}

void CRequestQueue::PickLocked(std::span<const int> ids,
                               std::vector<std::pair<int64_t, CRecordHandle>>& picked) const {
  picked.reserve(ids.size());
  for (int id : ids) {
    const auto found = byId_.find(id);
    if (found != byId_.end()) picked.emplace_back(found->second->Order, found->second->Record);
  }
}

void CRequestQueue::CopyOutByIds(std::span<const int> ids, std::vector<CRequest>& out) const {
  std::vector<CRecordHandle> records;
  FindByIds(ids, records);
  out.clear();
  out.reserve(records.size());
  for (const CRecordHandle& record : records) out.push_back(*record);
}

void CRequestQueue::FindByIds(std::span<const int> ids, std::vector<CRecordHandle>& out) const {
  out.clear();
  if (ids.empty()) return;
  // Each id found, as often as it is asked for, ordered by queue position.
  std::vector<std::pair<int64_t, CRecordHandle>> picked;
  {
    platform::CLock lock(mutex_);
    PickLocked(ids, picked);
  }
  std::stable_sort(picked.begin(), picked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  out.reserve(picked.size());
  for (auto& [order, record] : picked) out.push_back(std::move(record));
}

bool CRequestQueue::RemoveById(int id) {
  CRecordHandle removed;  // let go after the lock
  {
    platform::CLock lock(mutex_);
    const auto found = byId_.find(id);
    if (found == byId_.end()) return false;
    removed = EraseLocked(found->second);
  }
  Notify(RequestQueueChange::Kind::kRemoved, id, *removed);
  return true;
}

QueueEditResult CRequestQueue::ReplaceIf(int id, RequestStateSet expected, CRecordHandle fresh,
                                         CRecordHandle& replaced) {
  platform::CLock lock(mutex_);
  const auto found = byId_.find(id);
  if (found == byId_.end()) return QueueEditResult::kNotFound;
  CRecordHandle& record = found->second->Record;
  if (!expected.Contains(record->State)) return QueueEditResult::kStateChanged;
  replaced = std::move(record);
  record = std::move(fresh);
  return QueueEditResult::kDone;
}

bool CRequestQueue::UpdateById(int id, const CRequest& request) {
  return UpdateByIdIf(id, kAnyState, request) == QueueEditResult::kDone;
}

QueueEditResult CRequestQueue::UpdateByIdIf(int id, RequestStateSet expected, const CRequest& request) {
  auto fresh = std::make_shared<CRequest>(request);
  fresh->SequenceId = id;
  CRecordHandle replaced;  // let go after the lock
  const QueueEditResult result = ReplaceIf(id, expected, std::move(fresh), replaced);
  if (result == QueueEditResult::kDone) Notify(RequestQueueChange::Kind::kUpdated, id, request);
  return result;
}

QueueEditResult CRequestQueue::RemoveByIdIf(int id, RequestStateSet allowed) {
  CRecordHandle removed;  // let go after the lock
  {
    platform::CLock lock(mutex_);
    const auto found = byId_.find(id);
    if (found == byId_.end()) return QueueEditResult::kNotFound;
    if (!allowed.Contains(found->second->Record->State)) return QueueEditResult::kStateChanged;
    removed = EraseLocked(found->second);
  }
  Notify(RequestQueueChange::Kind::kRemoved, id, *removed);
  return QueueEditResult::kDone;
}

bool CRequestQueue::PopFront(CRequest& out) {
  CRecordHandle record;
  {
    platform::CLock lock(mutex_);
    if (entries_.empty()) return false;
    record = EraseLocked(entries_.begin());
  }
  out = *record;
  return true;
}

void CRequestQueue::RemoveAll() {
  Entries removed;  // let go after the lock
  {
    platform::CLock lock(mutex_);
    removed.swap(entries_);
    byId_.clear();
    count_.store(0, std::memory_order_relaxed);
  }
}
