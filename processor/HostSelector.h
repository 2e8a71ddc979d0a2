#pragma once
// CHostSelector: which of the gateway's two endpoints the next connection
// tries first. A connection asks Current, and when connecting there fails it
// calls ReportFailed with that endpoint and tries the endpoint returned. All
// request workers share the one selector, so a failure seen by one sends
// every later connection to the other endpoint until a failure there sends
// them back. Reset (at each start of services) undoes any failover.
//
// Two states: the primary in use (after construction and every Reset) and
// the secondary in use. Only a ReportFailed that names the endpoint in use
// (host and port texts equal byte for byte) switches; any other report
// changes nothing, so two workers reporting the same failure at once cause a
// single switch.
//
// Threads: every method is thread-safe; each takes the selector's one lock
// for its whole (short) work and returns copies.

#include "platform/Mutex.h"
#include "processor/GatewayEndpoints.h"

class CHostSelector {
 public:
  // The processor's production endpoints (GatewayEndpoints.h).
  CHostSelector();
  // Other endpoints (tests, the headless runner): `first` plays the first
  // production endpoint, `second` the second.
  CHostSelector(CHostEndpoint first, CHostEndpoint second);
  virtual ~CHostSelector() = default;
  CHostSelector(const CHostSelector&) = delete;
  CHostSelector& operator=(const CHostSelector&) = delete;

  // primaryFirst: the first endpoint is the primary, else the second is;
  // the primary is then in use.
  void Reset(bool primaryFirst) EXCLUDES(lock_);

  // The two endpoints as constructed (`first` plays the first production
  // endpoint); they never change, so no lock is taken.
  const CHostEndpoint& First() const { return first_; }
  const CHostEndpoint& Second() const { return second_; }

  // A copy of the endpoint in use.
  CHostEndpoint Current() const EXCLUDES(lock_);

  // `failed` could not be connected: when it is the endpoint in use the
  // other one becomes the endpoint in use. Returns (a copy of) the endpoint
  // in use afterwards.
  CHostEndpoint ReportFailed(const CHostEndpoint& failed) EXCLUDES(lock_);

 private:
  const CHostEndpoint first_;
  const CHostEndpoint second_;

  mutable platform::CMutex lock_;
  CHostEndpoint primary_ GUARDED_BY(lock_);
  CHostEndpoint secondary_ GUARDED_BY(lock_);
  bool usingPrimary_ GUARDED_BY(lock_) = true;  // else the secondary is in use
};
