#include "platform/AddressCache.h"

#include <utility>

namespace platform {

CAddressCache::CAddressCache(uint32_t maxAgeMs, Lookup lookup, std::function<Clock::time_point()> now)
    : maxAge_(maxAgeMs), lookup_(std::move(lookup)), now_(std::move(now)) {}

ResolveResult CAddressCache::Resolve(const std::string& host, CEvent* stop, uint32_t& address, int& error,
                                     uint32_t timeoutMs) {
  if (stop != nullptr && stop->IsSet()) {
    error = 0;
    return ResolveResult::kStopped;
  }
  if (Find(host, address)) {
    error = 0;
    return ResolveResult::kResolved;
  }
  const ResolveResult result =
      lookup_ ? lookup_(host, stop, address, error, timeoutMs) : ResolveIpv4(host, stop, address, error, timeoutMs);
  if (result == ResolveResult::kResolved) Remember(host, address);
  return result;
}

bool CAddressCache::Find(const std::string& host, uint32_t& address) {
  const Clock::time_point now = Now();
  CLock lock(mutex_);
  const auto found = entries_.find(host);
  if (found == entries_.end()) return false;
  if (now - found->second.resolvedAt >= maxAge_ || now < found->second.resolvedAt) {
    entries_.erase(found);
    return false;
  }
  address = found->second.address;
  return true;
}

void CAddressCache::Remember(const std::string& host, uint32_t address) {
  const Clock::time_point now = Now();
  CLock lock(mutex_);
  if (entries_.size() >= kMaxNames && !entries_.contains(host)) entries_.clear();
  entries_[host] = CEntry{address, now};
}

CAddressCache& SharedAddressCache() {
  static CAddressCache* const cache = new CAddressCache;
  return *cache;
}

}  // namespace platform
