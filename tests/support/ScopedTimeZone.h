#pragma once
// Sets the process's time zone (TZ) for one test and puts the old one back when
// the object dies. Test-only, header-only; not for tests that run threads
// which read local time meanwhile.

#include <ctime>
#include <optional>

#include "support/ScopedVariable.h"

namespace testsupport {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    zone_.emplace("TZ", zone);
    tzset();
  }
  ~ScopedTimeZone() {
    zone_.reset();
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<CScopedVariable> zone_;
};

}  // namespace testsupport
