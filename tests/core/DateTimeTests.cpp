#include "core/DateTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/ScopedTimeZone.h"

namespace {

using namespace std::chrono;

platform::TimePoint Utc(year_month_day date, hours h, minutes m, seconds s, milliseconds ms) {
  return time_point_cast<platform::TimePoint::duration>(sys_days(date) + h + m + s + ms);
}

TEST(DateTimeTest, FormatsUtcDigitsAndDropsMilliseconds) {
  struct Case {
    platform::TimePoint when;
    std::string expected;
  };
  const Case cases[] = {
      {Utc(2024y / March / 5, 14h, 3min, 7s, 999ms), "20240305140307"},
      {Utc(2024y / February / 29, 23h, 59min, 59s, 500ms), "20240229235959"},
      {Utc(1999y / December / 31, 0h, 0min, 0s, 0ms), "19991231000000"},
      {Utc(1970y / January / 1, 0h, 0min, 0s, 0ms), "19700101000000"},
      {Utc(1969y / July / 20, 20h, 17min, 40s, 1ms), "19690720201740"},
      {Utc(2199y / December / 31, 23h, 59min, 59s, 999ms), "21991231235959"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(CDateTime(c.when).FormatCompact(), c.expected);
  }
}

TEST(DateTimeTest, TicksCountHundredNanosecondsSince1601AtMillisecondResolution) {
  EXPECT_EQ(CDateTime(platform::TimePoint()).Ticks(), 116444736000000000ull);
  const auto when = platform::TimePoint() + microseconds(1'999);
  EXPECT_EQ(CDateTime(when).Ticks(), 116444736000000000ull + 10'000);
  EXPECT_EQ(CDateTime(Utc(2024y / March / 5, 14h, 3min, 7s, 999ms)).Ticks(), 133541209879990000ull);
}

TEST(DateTimeTest, TextDoesNotDependOnTheTimeZone) {
  const auto when = Utc(2024y / July / 1, 23h, 30min, 0s, 0ms);
  for (const char* zone : {"UTC0", "XST-10", "EST5EDT,M3.2.0,M11.1.0", "NZST-12NZDT,M9.5.0,M4.1.0/3"}) {
    SCOPED_TRACE(zone);
    testsupport::ScopedTimeZone tz(zone);
    EXPECT_EQ(CDateTime(when).FormatCompact(), "20240701233000");
  }
}

TEST(DateTimeTest, DefaultIsTheCurrentInstant) {
  const std::string before = CDateTime(system_clock::now()).FormatCompact();
  const std::string now = CDateTime().FormatCompact();
  const std::string after = CDateTime(system_clock::now()).FormatCompact();
  ASSERT_EQ(now.size(), 14u);
  EXPECT_TRUE(now == before || now == after) << before << " " << now << " " << after;
}

TEST(DateTimeTest, CopiesCarryTheInstant) {
  CDateTime a(Utc(2024y / March / 5, 14h, 3min, 7s, 0ms));
  CDateTime b;
  b = a;
  EXPECT_EQ(b.Ticks(), a.Ticks());
  EXPECT_EQ(CDateTime(a).FormatCompact(), "20240305140307");
}

}  // namespace
