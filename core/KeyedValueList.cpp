#include "core/KeyedValueList.h"

#include <algorithm>

CKeyedValueList TheKeyedValueList;

CKeyedValueList::CKeyedValueList(size_t maxPairs) : maxPairs_(std::max<size_t>(maxPairs, 1)) {}

bool CKeyedValueList::SetOrAdd(const CKeyValuePair& pair) {
  platform::CLock lock(mutex_);
  const auto held = std::ranges::find(pairs_, pair.Key, &CKeyValuePair::Key);
  if (held != pairs_.end()) {
    held->Value = pair.Value;
    pairs_.splice(pairs_.end(), pairs_, held);
    return true;
  }
  if (pairs_.size() >= maxPairs_) pairs_.pop_front();
  pairs_.push_back(pair);
  return false;
}

CKeyValuePair CKeyedValueList::Find(const std::string& key) const {
  platform::CLock lock(mutex_);
  const auto held = std::ranges::find(pairs_, key, &CKeyValuePair::Key);
  return held != pairs_.end() ? *held : CKeyValuePair();
}

size_t CKeyedValueList::Count() const {
  platform::CLock lock(mutex_);
  return pairs_.size();
}
