#include "lanes/records/ReversalPacing.h"

#include <algorithm>

CReversalPacing::CReversalPacing(uint32_t firstPauseMs, uint32_t maxPauseMs)
    : firstPauseMs_(firstPauseMs), maxPauseMs_(std::max(firstPauseMs, maxPauseMs)) {}

bool CReversalPacing::NotSent(Clock::time_point begun, Clock::time_point now) {
  if (begun < carriedAt_) return false;                // the road has carried since it began
  if (waiting_ && begun <= pauseBegan_) return false;  // its round has its pause already
  const bool started = !waiting_;
  pauseMs_ = started ? firstPauseMs_ : (pauseMs_ > maxPauseMs_ / 2 ? maxPauseMs_ : 2 * pauseMs_);
  waiting_ = true;
  pauseBegan_ = now;
  resumeAt_ = now + std::chrono::milliseconds(pauseMs_);
  return started;
}

bool CReversalPacing::WentOut(Clock::time_point now) {
  carriedAt_ = std::max(carriedAt_, now);
  const bool wasWaiting = waiting_;
  waiting_ = false;
  pauseMs_ = 0;
  return wasWaiting;
}
