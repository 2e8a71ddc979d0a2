#include "lanes/WaitingConnections.h"

#include <utility>

namespace lanes {

CWaitingConnections::CAdmission CWaitingConnections::Admit(uint64_t id, uint32_t address, int most, int held) {
  CAdmission admission;
  admission.waiting = waiting_;
  const auto found = addresses_.find(address);
  if (found != addresses_.end() && found->second.waiting >= most) {
    admission.outcome = Outcome::kAddressFull;
    admission.firstRefusal = !std::exchange(found->second.refusalLogged, true);
    return admission;
  }
  admission.sheltered = loggedInFrom_.contains(address) && sheltered_ < most;
  if (!admission.sheltered && held >= 2 * most) {
    admission.outcome = Outcome::kFlooded;
    return admission;
  }
  if (waiting_ >= most && !ranks_.empty()) {
    const CAddress& loser = addresses_.at(ranks_.begin()->address);
    const auto victim = entries_.find(*loser.evictable.begin());
    admission.evicted = victim->first;
    admission.wakeEvicted = victim->second.wake;
    Leave(victim->first, victim->second);
    victim->second.evicted = true;
  }
  CEntry& entry = entries_[id];
  entry.address = address;
  entry.sheltered = admission.sheltered;
  CAddress& holder = addresses_[address];
  ++holder.waiting;
  ++waiting_;
  if (entry.sheltered) {
    ++sheltered_;
  } else {
    AddEvictable(address, holder, id);
  }
  return admission;
}

void CWaitingConnections::SetWake(uint64_t id, std::shared_ptr<platform::CEvent> wake) {
  const auto entry = entries_.find(id);
  if (entry != entries_.end()) entry->second.wake = std::move(wake);
}

bool CWaitingConnections::Answered(uint64_t id) {
  const auto entry = entries_.find(id);
  if (entry == entries_.end() || entry->second.evicted) return false;
  if (entry->second.answered) return true;
  if (Evictable(entry->second)) RemoveEvictable(entry->second.address, addresses_.at(entry->second.address), id);
  entry->second.answered = true;
  ++answering_;
  return true;
}

bool CWaitingConnections::Waits(uint64_t id) const {
  const auto entry = entries_.find(id);
  return entry != entries_.end() && !entry->second.evicted;
}

bool CWaitingConnections::Evicted(uint64_t id) const {
  const auto entry = entries_.find(id);
  return entry != entries_.end() && entry->second.evicted;
}

bool CWaitingConnections::LoggedIn(uint64_t id) {
  const auto entry = entries_.find(id);
  if (entry == entries_.end() || entry->second.evicted) return false;
  loggedInFrom_.insert(entry->second.address);
  Leave(id, entry->second);
  entries_.erase(entry);
  return true;
}

bool CWaitingConnections::Ended(uint64_t id) {
  const auto entry = entries_.find(id);
  if (entry == entries_.end()) return false;
  if (!entry->second.evicted) Leave(id, entry->second);
  entries_.erase(entry);
  return true;
}

void CWaitingConnections::AddEvictable(uint32_t address, CAddress& holder, uint64_t id) {
  if (!holder.evictable.empty()) ranks_.erase({holder.evictable.size(), *holder.evictable.begin(), address});
  holder.evictable.insert(id);
  ranks_.insert({holder.evictable.size(), *holder.evictable.begin(), address});
}

void CWaitingConnections::RemoveEvictable(uint32_t address, CAddress& holder, uint64_t id) {
  ranks_.erase({holder.evictable.size(), *holder.evictable.begin(), address});
  holder.evictable.erase(id);
  if (!holder.evictable.empty()) ranks_.insert({holder.evictable.size(), *holder.evictable.begin(), address});
}

void CWaitingConnections::Leave(uint64_t id, const CEntry& entry) {
  const auto holder = addresses_.find(entry.address);
  if (Evictable(entry)) RemoveEvictable(entry.address, holder->second, id);
  --waiting_;
  if (entry.sheltered) --sheltered_;
  if (entry.answered) --answering_;
  if (--holder->second.waiting == 0) addresses_.erase(holder);
}

}  // namespace lanes
