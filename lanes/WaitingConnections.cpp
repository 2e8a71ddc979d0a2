#include "lanes/WaitingConnections.h"

#include <algorithm>
#include <utility>

namespace lanes {

CWaitingConnections::CWaitingConnections(std::chrono::milliseconds answerGrace, size_t remembered)
    : answerGrace_(answerGrace), remembered_(std::max<size_t>(remembered, 1)) {}

CWaitingConnections::CAdmission CWaitingConnections::Admit(uint64_t id, uint32_t address, int most,
                                                           Clock::time_point now) {
  EndGraces(now);
  CAdmission admission;
  admission.waiting = waiting_;
  const auto found = addresses_.find(address);
  admission.share = found == addresses_.end() ? 0 : found->second.waiting;
  if (waiting_ >= most) {
    // The first in order would give its place: to an address that would
    // still hold fewer, or as many by a higher standing; against a newcomer
    // one whose answer stopped in the middle stands as a silent one.
    const CRank* first = ranks_.empty() ? nullptr : &*ranks_.begin();
    const bool richer = first != nullptr && first->share >= admission.share + 2;
    const bool equal = first != nullptr && first->share == admission.share + 1;
    const int firstStanding = first == nullptr ? 0 : Standing(first->standing >= 2, false);
    if (!richer && !(equal && Standing(HasHistory(address), true) > firstStanding)) {
      admission.outcome = Outcome::kNoRoom;
      if (found != addresses_.end()) admission.firstRefusal = !std::exchange(found->second.refusalLogged, true);
      return admission;
    }
    // Those taken for room and still ending: the turn of the silent among
    // equals (the same history on both sides) waits for them at `most`, an
    // eviction by share or by history at twice that.
    const bool turn = equal && HasHistory(address) == (first->standing >= 2);
    if (static_cast<int>(entries_.size()) - waiting_ >= (turn ? most : 2 * most)) {
      admission.outcome = Outcome::kFlooded;
      return admission;
    }
    const CAddress& loser = addresses_.at(first->address);
    const uint64_t victimId = first->standing % 2 == 0 ? *loser.silent.begin() : *loser.answered.begin();
    CEntry& victim = entries_.at(victimId);
    admission.evicted = victimId;
    admission.wakeEvicted = victim.wake;
    Leave(victimId, victim);
    victim.evicted = true;
  }
  CEntry& entry = entries_[id];
  entry.address = address;
  CAddress& holder = addresses_[address];
  Unrank(holder);
  ++holder.waiting;
  holder.silent.insert(id);
  Rank(address, holder);
  ++waiting_;
  return admission;
}

void CWaitingConnections::SetWake(uint64_t id, std::shared_ptr<platform::CEvent> wake) {
  const auto entry = entries_.find(id);
  if (entry != entries_.end()) entry->second.wake = std::move(wake);
}

bool CWaitingConnections::Answered(uint64_t id, Clock::time_point now) {
  const auto found = entries_.find(id);
  if (found == entries_.end() || found->second.evicted) return false;
  CEntry& entry = found->second;
  if (entry.state != State::kSilent) return true;
  CAddress& holder = addresses_.at(entry.address);
  Unrank(holder);
  holder.silent.erase(id);
  Rank(entry.address, holder);
  entry.state = State::kInGrace;
  entry.answeredAt = now;
  inGrace_.emplace(now, id);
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
  const uint32_t address = entry->second.address;
  Leave(id, entry->second);
  entries_.erase(entry);
  Remember(address);
  return true;
}

bool CWaitingConnections::Ended(uint64_t id) {
  const auto entry = entries_.find(id);
  if (entry == entries_.end()) return false;
  if (!entry->second.evicted) Leave(id, entry->second);
  entries_.erase(entry);
  return true;
}

void CWaitingConnections::EndGraces(Clock::time_point now) {
  while (!inGrace_.empty() && now - inGrace_.begin()->first >= answerGrace_) {
    const uint64_t id = inGrace_.begin()->second;
    inGrace_.erase(inGrace_.begin());
    CEntry& entry = entries_.at(id);
    CAddress& holder = addresses_.at(entry.address);
    Unrank(holder);
    holder.answered.insert(id);
    Rank(entry.address, holder);
    entry.state = State::kAnswered;
  }
}

void CWaitingConnections::Unrank(CAddress& holder) {
  if (holder.silentRank) ranks_.erase(*std::exchange(holder.silentRank, std::nullopt));
  if (holder.answeredRank) ranks_.erase(*std::exchange(holder.answeredRank, std::nullopt));
}

void CWaitingConnections::Rank(uint32_t address, CAddress& holder) {
  const bool history = HasHistory(address);
  if (!holder.silent.empty()) {
    holder.silentRank = CRank{holder.waiting, Standing(history, false), *holder.silent.begin(), address};
    ranks_.insert(*holder.silentRank);
  }
  if (!holder.answered.empty()) {
    holder.answeredRank = CRank{holder.waiting, Standing(history, true), *holder.answered.begin(), address};
    ranks_.insert(*holder.answeredRank);
  }
}

void CWaitingConnections::Leave(uint64_t id, const CEntry& entry) {
  const auto holder = addresses_.find(entry.address);
  Unrank(holder->second);
  switch (entry.state) {
    case State::kSilent:
      holder->second.silent.erase(id);
      break;
    case State::kInGrace:
      inGrace_.erase({entry.answeredAt, id});
      break;
    case State::kAnswered:
      holder->second.answered.erase(id);
      break;
  }
  if (entry.state != State::kSilent) --answering_;
  --waiting_;
  if (--holder->second.waiting == 0) {
    addresses_.erase(holder);
  } else {
    Rank(entry.address, holder->second);
  }
}

void CWaitingConnections::Remember(uint32_t address) {
  const auto known = history_.find(address);
  if (known != history_.end()) {
    historyByLogin_.erase(known->second);
    known->second = ++logins_;
    historyByLogin_.emplace(logins_, address);
    return;
  }
  history_.emplace(address, ++logins_);
  historyByLogin_.emplace(logins_, address);
  Rerank(address);
  if (history_.size() > remembered_) {
    const uint32_t forgotten = historyByLogin_.begin()->second;
    historyByLogin_.erase(historyByLogin_.begin());
    history_.erase(forgotten);
    Rerank(forgotten);
  }
}

void CWaitingConnections::Rerank(uint32_t address) {
  const auto holder = addresses_.find(address);
  if (holder == addresses_.end()) return;
  Unrank(holder->second);
  Rank(address, holder->second);
}

}  // namespace lanes
