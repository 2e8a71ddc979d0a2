#include "core/KeyedValueList.h"

CKeyedValueList TheKeyedValueList;

bool CKeyedValueList::SetOrAdd(const CKeyValuePair& pair) {
  platform::CLock lock(mutex_);
  for (CKeyValuePair& held : pairs_) {
    if (held.Key == pair.Key) {
      held = pair;
      return true;
    }
  }
  pairs_.push_back(pair);
  return false;
}

CKeyValuePair CKeyedValueList::Find(const std::string& key) const {
  platform::CLock lock(mutex_);
  for (const CKeyValuePair& held : pairs_) {
    if (held.Key == key) return held;
  }
  return CKeyValuePair();
}

size_t CKeyedValueList::Count() const {
  platform::CLock lock(mutex_);
  return pairs_.size();
}
