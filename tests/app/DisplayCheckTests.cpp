// Without a display the windowed program says so, and what to do, before the
// toolkit aborts the process: the judgement from the environment, and the
// real program started with none.

#include "app/DisplayCheck.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/ChildProcess.h"
#include "support/ScopedVariable.h"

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

TEST(DisplayCheckTest, TheProgramWithoutADisplaySaysWhatToDoAndFails) {
  testsupport::CScopedVariable platform("QT_QPA_PLATFORM", std::nullopt);
  testsupport::CScopedVariable display("DISPLAY", std::nullopt);
  testsupport::CScopedVariable wayland("WAYLAND_DISPLAY", std::nullopt);
  testsupport::CChildProcess program;
  ASSERT_TRUE(program.Start({PELLMOOR_PATH}, testsupport::CChildProcess::Errors::kWithOutput));
  std::string output;
  for (std::string line; program.ReadLine(line, 10000);) output += line + "\n";
  EXPECT_EQ(program.Stop(0), 1) << output;
  EXPECT_NE(output.find("no display to show the window on"), std::string::npos) << output;
  EXPECT_NE(output.find("tools/headless_host"), std::string::npos) << output;
}

}  // namespace
