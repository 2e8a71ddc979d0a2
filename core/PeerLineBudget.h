#pragma once
// The budget of the log lines a peer can make the host write as often as it
// likes (a connection, its greeting and login, the answer to a message that
// is no request): within one period, the first linesPerPeriod of them about
// one peer are admitted and the rest are only counted. The log writer takes
// the count when the period ends and says in one line how many were left out
// (LogWriter.h, LogPeerLine).
//
// A peer's period starts with its first line and ends periodMs later; then
// the peer is forgotten (its count taken, when it left any line out) and its
// next line starts a new period. At most maxPeers peers are counted apart:
// lines about further peers share one budget, under kOtherPeers.
//
// Times are the caller's (the log writer's clock); a period ends once a time
// given is periodMs or more after its start.
// Threads: every method is thread-safe (one lock, held only inside the method).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Mutex.h"

class CPeerLineBudget {
 public:
  static constexpr const char kOtherPeers[] = "other addresses";

  // One period that left lines out.
  struct CLeftOut {
    std::string peer;
    platform::TimePoint from;  // the period's start
    platform::TimePoint to;    // its end (or the time of a TakeEnded that cut it short)
    uint64_t lines = 0;        // lines left out
  };

  // `linesPerPeriod` and `maxPeers` are at least 1.
  CPeerLineBudget(size_t linesPerPeriod, uint32_t periodMs, size_t maxPeers);

  // Whether a line about `peer` at `now` is to be logged; false: it is
  // counted instead. The first line of a period is always admitted.
  bool Admit(const std::string& peer, platform::TimePoint now) EXCLUDES(mutex_);
  // The periods that ended by `now` (every period with `all`), those that
  // left lines out in the order they started; the peers are forgotten.
  std::vector<CLeftOut> TakeEnded(platform::TimePoint now, bool all = false) EXCLUDES(mutex_);
  // When the first period that still runs ends; none when no period runs.
  std::optional<platform::TimePoint> NextEnd() const EXCLUDES(mutex_);

 private:
  struct CPeriod {
    platform::TimePoint start;
    size_t admitted = 0;
    uint64_t leftOut = 0;
  };

  const size_t linesPerPeriod_;
  const std::chrono::milliseconds period_;
  const size_t maxPeers_;
  mutable platform::CMutex mutex_;
  std::map<std::string, CPeriod> peers_ GUARDED_BY(mutex_);
  // Periods that ended while their peer's next line was being admitted.
  std::vector<CLeftOut> ended_ GUARDED_BY(mutex_);
  // No period of peers_ ends before it (the end of the earliest when known).
  std::optional<platform::TimePoint> nextEnd_ GUARDED_BY(mutex_);
};
