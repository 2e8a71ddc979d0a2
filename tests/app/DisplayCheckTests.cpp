// Without a display the windowed program says so, and what to do, before the
// toolkit aborts the process: the judgement from the environment, and the
// real program started with none.

#include "app/DisplayCheck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/ChildProcess.h"

namespace {

TEST(DisplayCheckTest, EachPlatformNeedsItsOwnDisplayAndOthersNone) {
  const struct {
    CDisplayEnvironment environment;
    const char* missing;  // nullptr: a display is there
  } kCases[] = {
      {{"", ":0", ""}, nullptr},
      {{"", "", "wayland-0"}, nullptr},
      {{"", "", ""}, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {{"xcb", ":5", ""}, nullptr},
      {{"xcb", "", "wayland-0"}, "DISPLAY is not set"},
      {{"wayland", "", "wayland-1"}, nullptr},
      {{"wayland", ":0", ""}, "WAYLAND_DISPLAY is not set"},
      {{"offscreen", "", ""}, nullptr},
      {{"vnc", "", ""}, nullptr},
  };
  for (const auto& c : kCases) {
    const std::string text = MissingDisplayText(c.environment);
    const std::string platform = "platform \"" + c.environment.platform + "\"";
    if (c.missing == nullptr) {
      EXPECT_EQ(text, "") << platform;
      continue;
    }
    EXPECT_NE(text.find(c.missing), std::string::npos) << platform << ": " << text;
    for (const char* advice : {"xvfb-run", "tools/headless_host"}) {
      EXPECT_NE(text.find(advice), std::string::npos) << platform << ": " << text;
    }
  }
}

// Sets or removes an environment variable for the life of the object.
class CScopedVariable {
 public:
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

 private:
  const char* const name_;
  std::optional<std::string> old_;
};

TEST(DisplayCheckTest, TheProgramWithoutADisplaySaysWhatToDoAndFails) {
  CScopedVariable platform("QT_QPA_PLATFORM", std::nullopt);
  CScopedVariable display("DISPLAY", std::nullopt);
  CScopedVariable wayland("WAYLAND_DISPLAY", std::nullopt);
  testsupport::CChildProcess program;
  ASSERT_TRUE(program.Start({PELLMOOR_PATH}, testsupport::CChildProcess::Errors::kWithOutput));
  std::string output;
  for (std::string line; program.ReadLine(line, 10000);) output += line + "\n";
  EXPECT_EQ(program.Stop(0), 1) << output;
  EXPECT_NE(output.find("no display to show the window on"), std::string::npos) << output;
  EXPECT_NE(output.find("tools/headless_host"), std::string::npos) << output;
}

}  // namespace
