#pragma once
// Clocks: a millisecond tick count that wraps at 32 bits, and calendar time.
//
// IClock is the seam through which code that stamps or names things by time
// (the daily log, for one) reads "now"; tests install a fixed or stepping clock.
// All functions are thread-safe.

#include <chrono>
#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start, truncated to 32 bits: it wraps after
// about 49.7 days. Compare ticks only through TickElapsed.
uint32_t GetTickCount();

// Milliseconds from `since` to `now`, correct across one wrap-around.
inline uint32_t TickElapsed(uint32_t since, uint32_t now) { return now - since; }

// Milliseconds from now to the next whole multiple of `periodMs` on the
// steady clock: 1 to periodMs (0 for a period of 0). A periodic wait that ends
// there rather than a full period after its own start still waits at most a
// period, and every thread that waits so wakes at the same beat: a machine
// with many idle threads then wakes once per period for all of them, not once
// for each at a moment of its own, which costs far more.
uint32_t MsToNextBeat(uint32_t periodMs);

// Milliseconds from now until `deadline` on the steady clock, rounded up so a
// wait for them does not end before it; 0 once it has passed. At most
// 0xFFFFFFFE, so the result is never read as a wait without a limit (a
// deadline of time_point::max() gives that much).
uint32_t MsUntil(std::chrono::steady_clock::time_point deadline);
// The same from `now`, for a caller whose deadline runs on a clock of its
// own (a test's, for one).
uint32_t MsUntil(std::chrono::steady_clock::time_point deadline, std::chrono::steady_clock::time_point now);

using TimePoint = std::chrono::system_clock::time_point;

struct CCalendarTime {
  int year = 0;         // four digits
  int month = 0;        // 1..12
  int day = 0;          // 1..31
  int hour = 0;         // 0..23
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

CCalendarTime ToLocalCalendarTime(TimePoint when);
CCalendarTime ToUtcCalendarTime(TimePoint when);
// Inverse of ToLocalCalendarTime (milliseconds included); for tests and tools.
TimePoint FromLocalCalendarTime(const CCalendarTime& local);
TimePoint FromUtcCalendarTime(const CCalendarTime& utc);

class IClock {
 public:
  virtual ~IClock() = default;
  virtual TimePoint Now() const = 0;
};

// The real system clock.
class CSystemClock : public IClock {
 public:
  TimePoint Now() const override { return std::chrono::system_clock::now(); }
};

// The process-wide real clock (never destroyed before exit).
const IClock& SystemClock();

}  // namespace platform
