#include "lanes/records/RequestIdList.h"

#include <algorithm>

#include "lanes/records/SequenceIds.h"

CRequestIdList::CRequestIdList(const platform::CEvent& hostStopEvent) : hostStopEvent_(hostStopEvent) {}

CRequestIdList::~CRequestIdList() = default;

int CRequestIdList::NewId() {
  platform::CLock lock(mutex_);
  if (hostStopEvent_.IsSet()) return 0;
  // The lambda runs inside this call, under the lock.
  const std::vector<int>* held = &ids_;
  lastId_ = NextFreeId(lastId_, kMaxId,
                       [held](int id) { return std::find(held->begin(), held->end(), id) != held->end(); });
  ids_.push_back(lastId_);
  return lastId_;
}

bool CRequestIdList::RemoveId(int id) {
  platform::CLock lock(mutex_);
  const auto found = std::find(ids_.begin(), ids_.end(), id);
  if (found == ids_.end()) return false;
  ids_.erase(found);
  return true;
}

int CRequestIdList::GetCount() const {
  platform::CLock lock(mutex_);
  return static_cast<int>(ids_.size());
}

void CRequestIdList::RemoveAll() {
  platform::CLock lock(mutex_);
  ids_.clear();
}
