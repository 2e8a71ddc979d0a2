#pragma once
// Sets or removes an environment variable of the process for the life of the
// object and puts the old value back when it dies. Test-only, header-only;
// not for tests that run threads which read the environment meanwhile.

#include <cstdlib>
#include <optional>
#include <string>

namespace testsupport {

class CScopedVariable {
 public:
  // `value` nullopt: the variable is removed.
  CScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~CScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  CScopedVariable(const CScopedVariable&) = delete;
  CScopedVariable& operator=(const CScopedVariable&) = delete;

 private:
  const char* const name_;
  std::optional<std::string> old_;
};

}  // namespace testsupport
