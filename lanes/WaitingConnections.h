#pragma once
// The connections of a socket server that wait for their login (accepted,
// neither logged in nor ended), and the addresses lanes have logged in from:
// whether a new connection may wait too, and which waiting one makes room
// for it. The socket server (lanes/SocketServer.h) acts on the decisions.
//
// With `most` the server's maximum of logged-in connections, at most `most`
// connections wait. While fewer wait, a new connection is admitted. Once
// `most` wait (the places are full), the places are shared fairly between
// addresses, an address's share being the places its connections hold:
//  - a new connection takes the place of a waiting one of the address that
//    holds the most, never of an address holding fewer than the newcomer's
//    would once it is in (its share + 1). So an address holding every place
//    has its further connections refused, and another address always gets
//    in while one holds more than it;
//  - only a connection that may go is taken: a silent one (it has not begun
//    its answer to the greeting), or one that began its answer answerGrace
//    ago or more (a real lane's whole answer comes at once; one that stops
//    in the middle counts as silent from then on);
//  - the standing of a connection: its address's login history first (lanes
//    have logged in from the address), then whether it has begun its answer.
//    Among the addresses holding the most, the connection of the lowest
//    standing goes first, the oldest among equals (the silent before those
//    whose answer stopped). Against an address whose share would equal the
//    newcomer's, the newcomer wins only over a lower standing than its own,
//    a newcomer standing as one that answers and one whose answer stopped as
//    a silent one (a queue among them by age): so the history decides only
//    between equal shares and never shelters more than an address's share;
//  - none may go: the new connection is refused (kNoRoom). The connections
//    taken for room end at once, but not in no time: while `most` of them
//    have not yet ended, the turn of the silent among equals waits (the
//    churn of a flood from many addresses), and while twice `most` have
//    not, every new one (kFlooded), so the threads of those ending stay
//    bounded, and a newcomer that wins by its share or its history still
//    comes in while a flood churns.
// The addresses with login history are the `remembered` most recent ones.
// Ids are the server's numbers for its connections, rising with their age.
// Times are the caller's (steady clock); one a little earlier than a time
// given before (two threads that read the clock before the owner's lock)
// only ends a grace a little later.
//
// Threads: none of its own, and no lock: the owner's lock guards every call.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "platform/Event.h"

namespace lanes {

class CWaitingConnections {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::milliseconds kDefaultAnswerGrace{1000};
  static constexpr size_t kDefaultRememberedAddresses = 1024;

  enum class Outcome { kAdmitted, kNoRoom, kFlooded };

  struct CAdmission {
    Outcome outcome = Outcome::kAdmitted;
    int waiting = 0;    // connections waiting before this one (not evicted)
    int share = 0;      // of them, those of its address
    bool firstRefusal = false;  // kNoRoom with a share: the address's first since it last held none
    uint64_t evicted = 0;       // the connection evicted for this one; 0: none
    std::shared_ptr<platform::CEvent> wakeEvicted;  // its wake event, when it had one
  };

  // `remembered` is at least 1.
  explicit CWaitingConnections(std::chrono::milliseconds answerGrace = kDefaultAnswerGrace,
                               size_t remembered = kDefaultRememberedAddresses);

  // Decides for the new connection `id` from `address` at `now`, and counts
  // it as waiting unless it is refused.
  CAdmission Admit(uint64_t id, uint32_t address, int most, Clock::time_point now);
  // The event an eviction of `id` sets; nothing when it does not wait.
  void SetWake(uint64_t id, std::shared_ptr<platform::CEvent> wake);
  // The connection has begun its answer to the greeting at `now`: it may not
  // go for answerGrace. False when it was evicted already or does not wait.
  bool Answered(uint64_t id, Clock::time_point now);
  // Whether `id` waits and has not been evicted.
  bool Waits(uint64_t id) const;
  bool Evicted(uint64_t id) const;
  // `id` has logged in: it waits no longer, and its address is the most
  // recent with login history. False, and nothing changes, when it does not
  // wait.
  bool LoggedIn(uint64_t id);
  // `id` has ended and is forgotten. False when it was not among the waiting
  // (or evicted) ones: it had logged in, or was never admitted.
  bool Ended(uint64_t id);
  // The connections waiting, evicted ones not counted.
  int Count() const { return waiting_; }
  // Those of them that have begun their answer.
  int AnsweringCount() const { return answering_; }
  // Whether lanes have logged in from `address` (among the remembered).
  bool HasHistory(uint32_t address) const { return history_.contains(address); }
  size_t RememberedCount() const { return history_.size(); }

 private:
  // What a waiting connection may be taken for room: kSilent and kAnswered
  // (its grace over) may go; kInGrace may not.
  enum class State { kSilent, kInGrace, kAnswered };

  struct CEntry {
    uint32_t address = 0;
    std::shared_ptr<platform::CEvent> wake;  // null until the connection has made it
    State state = State::kSilent;
    Clock::time_point answeredAt;
    bool evicted = false;
  };
  // One kind of connection that may go (silent, answered) of one address:
  // the first in order gives a place first.
  struct CRank {
    int share = 0;
    int standing = 0;
    uint64_t oldest = 0;
    uint32_t address = 0;
    bool operator<(const CRank& other) const {
      if (share != other.share) return share > other.share;
      if (standing != other.standing) return standing < other.standing;
      return oldest < other.oldest;
    }
  };
  struct CAddress {
    int waiting = 0;             // not evicted
    std::set<uint64_t> silent;   // may go, oldest first
    std::set<uint64_t> answered; // their grace over: may go, oldest first
    std::optional<CRank> silentRank;
    std::optional<CRank> answeredRank;
    bool refusalLogged = false;
  };

  static int Standing(bool history, bool answering) { return (history ? 2 : 0) + (answering ? 1 : 0); }
  // Those connections whose grace is over by `now` may go from now on.
  void EndGraces(Clock::time_point now);
  // The address's ranks leave the order (before a change) and come back
  // (after it; none for an address that no longer waits).
  void Unrank(CAddress& holder);
  void Rank(uint32_t address, CAddress& holder);
  // `entry` (of `id`) waits no longer: the counts fall.
  void Leave(uint64_t id, const CEntry& entry);
  // Lanes have logged in from `address` now.
  void Remember(uint32_t address);
  // The address's standing changed: its ranks follow.
  void Rerank(uint32_t address);

  const std::chrono::milliseconds answerGrace_;
  const size_t remembered_;
  std::map<uint64_t, CEntry> entries_;      // waiting and evicted, until they end
  std::map<uint32_t, CAddress> addresses_;  // those with a waiting connection
  std::set<CRank> ranks_;
  std::set<std::pair<Clock::time_point, uint64_t>> inGrace_;
  // The addresses lanes logged in from, with the number of their last login;
  // and the same by that number, the oldest first.
  std::map<uint32_t, uint64_t> history_;
  std::map<uint64_t, uint32_t> historyByLogin_;
  uint64_t logins_ = 0;
  int waiting_ = 0;
  int answering_ = 0;
};

}  // namespace lanes
