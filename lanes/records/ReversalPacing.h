#pragma once
// CReversalPacing: when the reversals that could not go out are tried again.
//
// The road to the processor is one for every reversal, so a try that could
// not go out (no connection to the gateway, a dial call that failed, a dial
// link that does not run) makes every reversal wait a pause before the next
// try: firstPauseMs at first, doubled by each further round that fails, at
// most maxPauseMs. A round is what was tried after the last pause began: a
// try begun before it belongs to the round that began that pause and
// changes nothing, however late its failure is reported. The waiting ends as
// soon as the road carries anything again (a reversal's attempt, or any
// other request, reaches the processor); a try begun before that which fails
// after it says nothing new of the road and changes nothing either. The next
// outage starts again from firstPauseMs.
//
// A plain value: its owner (the reversal ledger) keeps it under its own lock
// and hands it the times. The results say when the waiting starts and ends,
// for the owner's log.

#include <chrono>
#include <cstdint>

class CReversalPacing {
 public:
  using Clock = std::chrono::steady_clock;

  CReversalPacing(uint32_t firstPauseMs, uint32_t maxPauseMs);

  // A try begun at `begun` could not go out, seen at `now`. True when the
  // reversals start waiting with it (they went out, or had not been tried,
  // until now).
  bool NotSent(Clock::time_point begun, Clock::time_point now);
  // Something reached the processor at `now`. True when the reversals had
  // been waiting.
  bool WentOut(Clock::time_point now);
  // Whether reversals wait at `now` (no try may begin).
  bool Waiting(Clock::time_point now) const { return waiting_ && now < resumeAt_; }
  // The pause the last failed round began (0 while nothing failed).
  uint32_t PauseMs() const { return waiting_ ? pauseMs_ : 0; }

 private:
  const uint32_t firstPauseMs_;
  const uint32_t maxPauseMs_;
  bool waiting_ = false;  // a try failed since the last attempt went out
  uint32_t pauseMs_ = 0;
  Clock::time_point pauseBegan_{};
  Clock::time_point resumeAt_{};
  Clock::time_point carriedAt_{};  // when something last reached the processor
};
