#pragma once
// CDateTime: one instant in UTC, held as a count of 100-nanosecond ticks since
// 1 January 1601 00:00 UTC, with millisecond resolution. It stamps the request
// the provisioning client sends (its compact text follows "SDT=").
//
// Threads: a plain value; distinct objects may be used from any thread. No
// time zone is stored and nothing here reads one.

#include <cstdint>
#include <string>

#include "platform/Clock.h"

class CDateTime {
 public:
  // The current instant, read from the system clock.
  CDateTime();
  // The given instant, truncated to whole milliseconds. An instant before 1601
  // is held as 1 January 1601 00:00.
  explicit CDateTime(platform::TimePoint when);
  virtual ~CDateTime() = default;

  CDateTime(const CDateTime&) = default;
  CDateTime& operator=(const CDateTime&) = default;

  // 14 digits, YYYYMMDDhhmmss, of the instant in UTC; milliseconds are
  // dropped, not rounded.
  std::string FormatCompact() const;

  // 100-nanosecond ticks since 1 January 1601 00:00 UTC.
  uint64_t Ticks() const { return ticks_; }

 private:
  uint64_t ticks_ = 0;
};
