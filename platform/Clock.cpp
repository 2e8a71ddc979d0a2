#include "platform/Clock.h"

#include <ctime>

namespace platform {

uint32_t GetTickCount() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<uint32_t>(static_cast<uint64_t>(ms.count()));
}

uint32_t MsToNextBeat(uint32_t periodMs) {
  if (periodMs == 0) return 0;
  const int64_t periodUs = static_cast<int64_t>(periodMs) * 1000;
  const int64_t nowUs = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
  const int64_t leftUs = periodUs - nowUs % periodUs;  // 1 to periodUs
  return static_cast<uint32_t>((leftUs + 999) / 1000);
}

uint32_t MsUntil(std::chrono::steady_clock::time_point deadline) {
  return MsUntil(deadline, std::chrono::steady_clock::now());
}

uint32_t MsUntil(std::chrono::steady_clock::time_point deadline, std::chrono::steady_clock::time_point now) {
  constexpr int64_t kLongest = 0xFFFFFFFE;
  if (deadline <= now) return 0;
  const int64_t left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<uint32_t>(left < kLongest ? left : kLongest);
}

namespace {

CCalendarTime FromTm(const std::tm& tm, int millisecond) {
  CCalendarTime c;
  c.year = tm.tm_year + 1900;
  c.month = tm.tm_mon + 1;
  c.day = tm.tm_mday;
  c.hour = tm.tm_hour;
  c.minute = tm.tm_min;
  c.second = tm.tm_sec;
  c.millisecond = millisecond;
  return c;
}

std::tm ToTm(const CCalendarTime& c) {
  std::tm tm{};
  tm.tm_year = c.year - 1900;
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  tm.tm_isdst = -1;
  return tm;
}

void Split(TimePoint when, std::time_t* seconds, int* millisecond) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  long long s = ms / 1000;
  long long rest = ms % 1000;
  if (rest < 0) {
    rest += 1000;
    --s;
  }
  *seconds = static_cast<std::time_t>(s);
  *millisecond = static_cast<int>(rest);
}

}  // namespace

CCalendarTime ToLocalCalendarTime(TimePoint when) {
  std::time_t t;
  int ms;
  Split(when, &t, &ms);
  std::tm tm{};
  localtime_r(&t, &tm);
  return FromTm(tm, ms);
}

CCalendarTime ToUtcCalendarTime(TimePoint when) {
  std::time_t t;
  int ms;
  Split(when, &t, &ms);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return FromTm(tm, ms);
}

TimePoint FromLocalCalendarTime(const CCalendarTime& local) {
  std::tm tm = ToTm(local);
  std::time_t t = std::mktime(&tm);
  return std::chrono::system_clock::from_time_t(t) + std::chrono::milliseconds(local.millisecond);
}

TimePoint FromUtcCalendarTime(const CCalendarTime& utc) {
  std::tm tm = ToTm(utc);
  tm.tm_isdst = 0;
  std::time_t t = timegm(&tm);
  return std::chrono::system_clock::from_time_t(t) + std::chrono::milliseconds(utc.millisecond);
}

const IClock& SystemClock() {
  static const CSystemClock* clock = new CSystemClock();  // lives until exit
  return *clock;
}

}  // namespace platform
