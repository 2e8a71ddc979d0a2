#pragma once
// A process-wide list of key and value texts behind a lock, in which the
// transaction core remembers a short text per key from one request to the
// next (the EMV sale keeps its fallback state there under the merchant id).
//
// Threads: every method of CKeyedValueList is thread-safe; each holds the
// list's lock only for its own walk and calls nothing else meanwhile. A Find
// followed by a SetOrAdd is two separate steps.
// Keys compare exactly, byte for byte and case-sensitive. The list holds at
// most a fixed number of pairs (a constructor argument): a new key added to a
// full list first drops the pair set longest ago, so keys a lane makes up (a
// lane may choose its merchant id) cannot grow it without bound. Setting a key
// again replaces its value and makes it the most recently set. The search is
// linear from the head (one pair per merchant id seen).

#include <cstddef>
#include <list>
#include <string>
#include <utility>

#include "platform/Mutex.h"

// One key and its value; copies both texts.
class CKeyValuePair {
 public:
  CKeyValuePair() = default;
  CKeyValuePair(std::string key, std::string value) : Key(std::move(key)), Value(std::move(value)) {}
  virtual ~CKeyValuePair() = default;
  CKeyValuePair(const CKeyValuePair&) = default;
  CKeyValuePair& operator=(const CKeyValuePair&) = default;
  CKeyValuePair(CKeyValuePair&&) = default;
  CKeyValuePair& operator=(CKeyValuePair&&) = default;

  std::string Key;
  std::string Value;
};

class CKeyedValueList {
 public:
  // Enough for every merchant id a site uses, small enough to walk per request.
  static constexpr size_t kDefaultMaxPairs = 1000;

  // `maxPairs` of 0 counts as 1.
  explicit CKeyedValueList(size_t maxPairs = kDefaultMaxPairs);
  virtual ~CKeyedValueList() = default;
  CKeyedValueList(const CKeyedValueList&) = delete;
  CKeyedValueList& operator=(const CKeyedValueList&) = delete;

  // Stores a copy of `pair` at the tail: in place of the pair with an equal
  // key (returns true), or as a new pair (returns false), dropping the head
  // pair first when the list is full.
  bool SetOrAdd(const CKeyValuePair& pair) EXCLUDES(mutex_);

  // A copy of the first pair whose key equals `key`, or an empty pair (empty
  // key and value) when there is none. Later changes to the list do not touch
  // the copy.
  CKeyValuePair Find(const std::string& key) const EXCLUDES(mutex_);

  // The number of pairs held.
  size_t Count() const EXCLUDES(mutex_);

 private:
  const size_t maxPairs_;
  mutable platform::CMutex mutex_;
  std::list<CKeyValuePair> pairs_ GUARDED_BY(mutex_);  // the pair set longest ago first
};

// The one process-wide list; it lives until process exit.
extern CKeyedValueList TheKeyedValueList;
