#pragma once
// CAddressCache: the IPv4 addresses of host names looked up lately, for a
// client that connects afresh for every request (the gateway connection): it
// asks the resolver, and the name server behind it, once per name every
// maxAgeMs instead of once per request, as the system's own name cache does
// on platforms that keep one. Only a name that resolved is remembered; a
// failed or stopped lookup is tried afresh next time, and a dotted address is
// never looked up at all.
//
//   platform::CAddressCache& names = platform::SharedAddressCache();
//   switch (names.Resolve(host, &stop, address, error)) ...
//
// Threads: every method is thread-safe. The one lock is held only to read or
// write the table, never during a lookup; two callers that miss at once both
// look the name up.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "platform/Mutex.h"
#include "platform/Resolver.h"

namespace platform {

class CAddressCache {
 public:
  using Clock = std::chrono::steady_clock;
  // The lookup behind the cache (ResolveIpv4's shape); tests count the calls.
  using Lookup = std::function<ResolveResult(const std::string& host, CEvent* stop, uint32_t& address, int& error,
                                             uint32_t timeoutMs)>;

  static constexpr uint32_t kDefaultMaxAgeMs = 10000;
  // More names than any host uses; past it the table starts again empty.
  static constexpr size_t kMaxNames = 64;

  // `lookup` null: ResolveIpv4. `now` null: steady_clock.
  explicit CAddressCache(uint32_t maxAgeMs = kDefaultMaxAgeMs, Lookup lookup = nullptr,
                         std::function<Clock::time_point()> now = nullptr);

  // ResolveIpv4's results; a name that resolved within maxAgeMs is answered
  // from the table (still kStopped when `stop` is already set).
  ResolveResult Resolve(const std::string& host, CEvent* stop, uint32_t& address, int& error,
                        uint32_t timeoutMs = kDefaultResolveTimeoutMs) EXCLUDES(mutex_);

 private:
  struct CEntry {
    uint32_t address = 0;
    Clock::time_point resolvedAt;
  };
  bool Find(const std::string& host, uint32_t& address) EXCLUDES(mutex_);
  void Remember(const std::string& host, uint32_t address) EXCLUDES(mutex_);
  Clock::time_point Now() const { return now_ ? now_() : Clock::now(); }

  const std::chrono::milliseconds maxAge_;
  const Lookup lookup_;
  const std::function<Clock::time_point()> now_;
  CMutex mutex_;
  std::unordered_map<std::string, CEntry> entries_ GUARDED_BY(mutex_);
};

// The process's one cache for the gateway connections (default age); never
// destroyed, so a lookup still running as the process ends finds it there.
CAddressCache& SharedAddressCache();

}  // namespace platform
