#include "processor/PassTurn.h"

CPassTurn::Outcome CPassTurn::Take(Taker taker) {
  uint32_t state = state_.load();
  for (;;) {
    if (taker == Taker::kAdder && (state & kOpen) == 0) return Outcome::kClosed;
    if ((state & kHeld) != 0) {
      if ((state & kWanted) != 0 || state_.compare_exchange_weak(state, state | kWanted)) return Outcome::kBusy;
      continue;
    }
    if (state_.compare_exchange_weak(state, state | kHeld)) return Outcome::kTaken;
  }
}

bool CPassTurn::Release() {
  const uint32_t before = state_.fetch_and(~(kHeld | kWanted));
  if ((before & kOpen) == 0) released_.Set();
  return (before & kWanted) != 0;
}

void CPassTurn::Open() { state_.fetch_or(kOpen); }

void CPassTurn::Close() {
  state_.fetch_and(~kOpen);
  // A Release from here on sets the event, so the look and the wait cannot
  // miss one.
  while ((state_.load() & kHeld) != 0) released_.Wait();
}
