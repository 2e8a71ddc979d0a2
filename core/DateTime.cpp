#include "core/DateTime.h"

#include <chrono>
#include <cstdio>

namespace {

using FileTicks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;

// From 1 January 1601 to 1 January 1970.
constexpr int64_t kSecondsFrom1601To1970 = 11'644'473'600;
constexpr int64_t kTicksFrom1601To1970 = kSecondsFrom1601To1970 * 10'000'000;

}  // namespace

CDateTime::CDateTime() : CDateTime(platform::SystemClock().Now()) {}

CDateTime::CDateTime(platform::TimePoint when) {
  using namespace std::chrono;
  const auto sinceUnixEpoch = floor<milliseconds>(when.time_since_epoch());
  const int64_t ticks = duration_cast<FileTicks>(sinceUnixEpoch).count() + kTicksFrom1601To1970;
  ticks_ = ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
}

std::string CDateTime::FormatCompact() const {
  using namespace std::chrono;
  const FileTicks sinceUnixEpoch(static_cast<int64_t>(ticks_) - kTicksFrom1601To1970);
  const sys_seconds instant(floor<seconds>(sinceUnixEpoch));
  const sys_days day = floor<days>(instant);
  const year_month_day date(day);
  const hh_mm_ss<seconds> time(instant - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02u%02d%02d%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}
