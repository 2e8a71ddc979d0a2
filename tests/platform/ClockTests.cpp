#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/ScopedTimeZone.h"

namespace {

using namespace std::chrono;
using platform::CCalendarTime;
using platform::TimePoint;

CCalendarTime Calendar(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  CCalendarTime c;
  c.year = year;
  c.month = month;
  c.day = day;
  c.hour = hour;
  c.minute = minute;
  c.second = second;
  c.millisecond = millisecond;
  return c;
}

TimePoint EpochMs(long long ms) { return TimePoint(milliseconds(ms)); }

void ExpectCalendar(const CCalendarTime& expected, const CCalendarTime& actual) {
  EXPECT_EQ(expected.year, actual.year);
  EXPECT_EQ(expected.month, actual.month);
  EXPECT_EQ(expected.day, actual.day);
  EXPECT_EQ(expected.hour, actual.hour);
  EXPECT_EQ(expected.minute, actual.minute);
  EXPECT_EQ(expected.second, actual.second);
  EXPECT_EQ(expected.millisecond, actual.millisecond);
}

TEST(ClockTest, UtcCalendarTimeBothWaysWithMilliseconds) {
  const struct {
    long long epochMs;
    CCalendarTime utc;
  } cases[] = {
      {0, Calendar(1970, 1, 1, 0, 0, 0, 0)},
      {1709647387999, Calendar(2024, 3, 5, 14, 3, 7, 999)},
      {1709251199500, Calendar(2024, 2, 29, 23, 59, 59, 500)},
      // Before 1970 the milliseconds still count forward within their second.
      {-750, Calendar(1969, 12, 31, 23, 59, 59, 250)},
      {-1000, Calendar(1969, 12, 31, 23, 59, 59, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.epochMs);
    ExpectCalendar(c.utc, platform::ToUtcCalendarTime(EpochMs(c.epochMs)));
    EXPECT_EQ(platform::FromUtcCalendarTime(c.utc), EpochMs(c.epochMs));
  }
}

TEST(ClockTest, LocalCalendarTimeFollowsTheTimeZoneAndDaylightSaving) {
  testsupport::ScopedTimeZone tz("EST5EDT,M3.2.0,M11.1.0");
  const struct {
    CCalendarTime local;
    long long epochMs;
  } cases[] = {
      {Calendar(2024, 3, 5, 14, 3, 7, 123), 1709665387123},   // standard time, UTC-5
      {Calendar(2024, 7, 1, 12, 0, 0, 0), 1719849600000},     // daylight saving, UTC-4
      {Calendar(2024, 12, 31, 23, 59, 59, 999), 1735707599999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.epochMs);
    EXPECT_EQ(platform::FromLocalCalendarTime(c.local), EpochMs(c.epochMs));
    ExpectCalendar(c.local, platform::ToLocalCalendarTime(EpochMs(c.epochMs)));
  }
}

TEST(ClockTest, TickCountAdvancesAndElapsedSurvivesTheWrap) {
  EXPECT_EQ(platform::TickElapsed(0xFFFFFFF0u, 0x10u), 0x20u);
  EXPECT_EQ(platform::TickElapsed(5u, 5u), 0u);
  const uint32_t before = platform::GetTickCount();
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_GE(platform::TickElapsed(before, platform::GetTickCount()), 20u);
}

TEST(ClockTest, SystemClockReadsNow) {
  const TimePoint before = system_clock::now();
  const TimePoint now = platform::SystemClock().Now();
  EXPECT_LE(before, now);
  EXPECT_LE(now, system_clock::now());
}

TEST(ClockTest, WaitsToTheNextBeatEndTogetherAndWithinOnePeriod) {
  EXPECT_EQ(platform::MsToNextBeat(0), 0u);
  auto nowUs = [] { return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count(); };
  for (uint32_t period : {1u, 20u, 1000u}) {
    SCOPED_TRACE(period);
    const int64_t periodUs = int64_t{period} * 1000;
    for (int i = 0; i < 5; ++i) {
      const int64_t before = nowUs();
      const uint32_t wait = platform::MsToNextBeat(period);
      const int64_t after = nowUs();
      EXPECT_GE(wait, 1u);
      EXPECT_LE(wait, period);
      // The wait ends at the first whole multiple of the period after the
      // call, or up to a millisecond later (rounded up to whole ones). The
      // call itself may have crossed one beat.
      const int64_t beat = (before / periodUs + 1) * periodUs;
      const int64_t endFrom = before + int64_t{wait} * 1000;
      const int64_t endTo = after + int64_t{wait} * 1000;
      const bool onABeat = (endTo >= beat && endFrom <= beat + 1000) ||
                           (endTo >= beat + periodUs && endFrom <= beat + periodUs + 1000);
      EXPECT_TRUE(onABeat) << "wait " << wait << " ms from " << before % periodUs << " us into a period";
      std::this_thread::sleep_for(microseconds(137 * (i + 1)));
    }
  }
}

}  // namespace

TEST(ClockTest, MillisecondsUntilADeadlineRoundUpAndNeverReadAsNoLimit) {
  const auto now = steady_clock::now();
  const struct {
    const char* what;
    steady_clock::time_point deadline;
    uint32_t least;
    uint32_t most;
  } cases[] = {
      {"passed", now - milliseconds(5), 0, 0},
      {"a second ahead", now + seconds(1), 990, 1000},
      {"without an end", steady_clock::time_point::max(), 0xFFFFFFFEu, 0xFFFFFFFEu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t left = platform::MsUntil(c.deadline);
    EXPECT_GE(left, c.least);
    EXPECT_LE(left, c.most);
  }
}
