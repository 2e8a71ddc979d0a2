#pragma once
// A process-wide list of key and value texts behind a lock, in which the
// transaction core remembers a short text per key from one request to the
// next (the EMV sale keeps its fallback state there under the merchant id).
//
// Threads: every method of CKeyedValueList is thread-safe; each holds the
// list's lock only for its own walk and calls nothing else meanwhile. A Find
// followed by a SetOrAdd is two separate steps.
// Keys compare exactly, byte for byte and case-sensitive. The list never
// shrinks: there is no removal, and setting a key again replaces its pair in
// place. The search is linear from the head (one pair per merchant id seen).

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
  CKeyedValueList() = default;
  virtual ~CKeyedValueList() = default;
  CKeyedValueList(const CKeyedValueList&) = delete;
  CKeyedValueList& operator=(const CKeyedValueList&) = delete;

  // Stores a copy of `pair`: in place of the first pair with an equal key
  // (returns true), or at the tail when no key is equal (returns false).
  bool SetOrAdd(const CKeyValuePair& pair) EXCLUDES(mutex_);

  // A copy of the first pair whose key equals `key`, or an empty pair (empty
  // key and value) when there is none. Later changes to the list do not touch
  // the copy.
  CKeyValuePair Find(const std::string& key) const EXCLUDES(mutex_);

  // The number of pairs held.
  size_t Count() const EXCLUDES(mutex_);

 private:
  mutable platform::CMutex mutex_;
  std::list<CKeyValuePair> pairs_ GUARDED_BY(mutex_);  // in insertion order
};

// The one process-wide list; it lives until process exit.
extern CKeyedValueList TheKeyedValueList;
