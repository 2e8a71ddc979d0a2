#pragma once
// The connections of a socket server that wait for their login (accepted,
// neither logged in nor ended), and the addresses lanes have logged in from
// since this object was made: whether a new connection may wait too, and
// which waiting one a full server closes to make room for it. The socket
// server (lanes/SocketServer.h) acts on the decisions.
//
// With `most` the server's maximum of logged-in connections, a new
// connection:
//  - is refused (kAddressFull) when its address already holds `most` waiting
//    connections: only a flood from one address comes to that, never the
//    lanes behind one address (a store controller, a NAT), which the server
//    could not serve beyond `most` anyway;
//  - from an address a lane has logged in from is sheltered while fewer than
//    `most` sheltered connections wait: it is admitted however many
//    connections the server holds, and it is never evicted, so a lane that
//    has logged in before comes back in under a flood of connections from
//    addresses without that history;
//  - any other one is refused (kFlooded) while the server holds twice `most`
//    connections, so a flood cannot exhaust threads;
//  - while `most` connections wait already, evicts one that may go: a silent
//    one (it has not begun its answer to the greeting) that is not
//    sheltered; the oldest of the address that holds the most such, so a
//    peer that keeps many waiting loses its own first, and among addresses
//    holding as many, the oldest of all. When none may go, it waits besides.
// A connection that has begun its answer is never evicted: its login time
// ends it. Ids are the server's numbers for its connections, rising with
// their age.
//
// Threads: none of its own, and no lock: the owner's lock guards every call.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "platform/Event.h"

namespace lanes {

class CWaitingConnections {
 public:
  enum class Outcome { kAdmitted, kFlooded, kAddressFull };

  struct CAdmission {
    Outcome outcome = Outcome::kAdmitted;
    int waiting = 0;          // connections waiting before this one (not evicted)
    bool sheltered = false;   // admitted as a connection from an address lanes logged in from
    bool firstRefusal = false;  // kAddressFull: the address's first since it last held none
    uint64_t evicted = 0;     // the connection evicted for this one; 0: none
    std::shared_ptr<platform::CEvent> wakeEvicted;  // its wake event, when it had one
  };

  // Decides for the new connection `id` from `address`, with `held` the
  // connections the server holds now (logged in, waiting, evicted and not
  // yet ended), and counts it as waiting unless it is refused.
  CAdmission Admit(uint64_t id, uint32_t address, int most, int held);
  // The event an eviction of `id` sets; nothing when it does not wait.
  void SetWake(uint64_t id, std::shared_ptr<platform::CEvent> wake);
  // The connection has begun its answer to the greeting: it is never evicted
  // from now on. False when it was evicted already or does not wait.
  bool Answered(uint64_t id);
  // Whether `id` waits and has not been evicted.
  bool Waits(uint64_t id) const;
  bool Evicted(uint64_t id) const;
  // `id` has logged in: it waits no longer, and lanes have logged in from
  // its address. False, and nothing changes, when it does not wait.
  bool LoggedIn(uint64_t id);
  // `id` has ended and is forgotten. False when it was not among the waiting
  // (or evicted) ones: it had logged in, or was never admitted.
  bool Ended(uint64_t id);
  // The connections waiting, evicted ones not counted.
  int Count() const { return waiting_; }
  // Those of them that have begun their answer.
  int AnsweringCount() const { return answering_; }

 private:
  struct CEntry {
    uint32_t address = 0;
    std::shared_ptr<platform::CEvent> wake;  // null until the connection has made it
    bool sheltered = false;
    bool answered = false;
    bool evicted = false;
  };
  struct CAddress {
    int waiting = 0;               // not evicted
    std::set<uint64_t> evictable;  // silent and not sheltered, oldest first
    bool refusalLogged = false;
  };
  // An address with evictable connections; the first in order loses one first.
  struct CRank {
    size_t evictable = 0;
    uint64_t oldest = 0;
    uint32_t address = 0;
    bool operator<(const CRank& other) const {
      return evictable != other.evictable ? evictable > other.evictable : oldest < other.oldest;
    }
  };

  static bool Evictable(const CEntry& entry) { return !entry.sheltered && !entry.answered && !entry.evicted; }
  // The address's evictable ones change: its rank follows.
  void AddEvictable(uint32_t address, CAddress& holder, uint64_t id);
  void RemoveEvictable(uint32_t address, CAddress& holder, uint64_t id);
  // `entry` (of `id`) waits no longer: the counts fall.
  void Leave(uint64_t id, const CEntry& entry);

  std::map<uint64_t, CEntry> entries_;  // waiting and evicted, until they end
  std::map<uint32_t, CAddress> addresses_;  // those with a waiting connection
  std::set<CRank> ranks_;
  std::set<uint32_t> loggedInFrom_;
  int waiting_ = 0;
  int sheltered_ = 0;
  int answering_ = 0;
};

}  // namespace lanes
