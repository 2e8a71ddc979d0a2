#pragma once
// An X server of a test program's own: Xvfb on a display number nobody
// uses, with Openbox managing its windows, so they are framed, focused and
// stacked as on a desktop, and what the server shows can be read back. Each
// start waits for its program's own word that it is ready (Xvfb writes its
// display number once it takes connections; Openbox runs a command once it
// manages the screen), within a bound; what Xvfb said before it failed is in
// the error text. Both programs end with the thread that starts them
// (support/ChildProcess.h), even when the test process is killed.
// Test-only, header-only.
//
// Threads: the owner's, which must live as long as the screen (the main
// thread). Start sets DISPLAY in the process's environment.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "support/ChildProcess.h"

namespace screentest {

class CVirtualScreen {
 public:
  static constexpr uint32_t kStartTimeoutMs = 20000;

  CVirtualScreen() = default;
  // Openbox goes first, then the server.
  ~CVirtualScreen() {
    windowManager_.Stop();
    server_.Stop();
  }
  CVirtualScreen(const CVirtualScreen&) = delete;
  CVirtualScreen& operator=(const CVirtualScreen&) = delete;

  // A `width` x `height` screen of 24-bit colour with Openbox on it; DISPLAY
  // names it. False, with Error() saying what failed, when either program
  // cannot be started or does not say it is ready within `timeoutMs`.
  bool Start(int width, int height, uint32_t timeoutMs = kStartTimeoutMs) {
    using Errors = testsupport::CChildProcess::Errors;
    const std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x24";
    if (!server_.Start({"Xvfb", "-displayfd", "1", "-screen", "0", geometry, "-nolisten", "tcp", "-noreset"},
                       Errors::kWithOutput)) {
      return Fail("Xvfb could not be started (the xvfb package is missing?)");
    }
    // Its complaints come before the number, on the same pipe.
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (std::string line;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const bool read = left.count() > 0 && server_.ReadLine(line, static_cast<int>(left.count()));
      if (read && IsDisplayNumber(line)) {
        display_ = ":" + line;
        break;
      }
      Keep(said, line);
      if (!read) {
        const std::string what = std::chrono::steady_clock::now() < deadline
                                     ? "Xvfb ended before it took connections"
                                     : "Xvfb did not take connections within " + std::to_string(timeoutMs) + " ms";
        return Fail(what + (said.empty() ? std::string(", and said nothing") : ", and said: " + said));
      }
    }
    server_.DrainOutput();
    ::setenv("DISPLAY", display_.c_str(), 1);
    if (!windowManager_.Start({"openbox", "--sm-disable", "--startup", "echo " + std::string(kReadyWord)},
                              Errors::kDiscarded)) {
      return Fail("openbox could not be started (the openbox package is missing?)");
    }
    for (std::string line;;) {
      if (!windowManager_.ReadLine(line, static_cast<int>(timeoutMs))) {
        return Fail("openbox did not manage " + display_ + " within " + std::to_string(timeoutMs) + " ms");
      }
      if (line == kReadyWord) break;
    }
    windowManager_.DrainOutput();
    return true;
  }

  const std::string& Display() const { return display_; }
  const std::string& Error() const { return error_; }

 private:
  static constexpr const char* kReadyWord = "window-manager-ready";

  // The most of what Xvfb said that an error text keeps (its end, where a
  // fatal error is).
  static constexpr size_t kMaxSaidChars = 1000;

  static bool IsDisplayNumber(const std::string& line) {
    return !line.empty() && line.find_first_not_of("0123456789") == std::string::npos;
  }
  // Adds `line` of Xvfb's to `said`, without its "(EE)" marks and blank lines.
  static void Keep(std::string& said, std::string line) {
    for (size_t mark; (mark = line.find("(EE)")) != std::string::npos;) line.erase(mark, 4);
    line.erase(0, line.find_first_not_of(' '));
    line.erase(line.find_last_not_of(' ') + 1);
    if (line.empty()) return;
    said += (said.empty() ? "" : " / ") + line;
    if (said.size() > kMaxSaidChars) said.erase(0, said.size() - kMaxSaidChars);
  }

  bool Fail(std::string error) {
    error_ = std::move(error);
    return false;
  }

  testsupport::CChildProcess server_;
  testsupport::CChildProcess windowManager_;
  std::string display_;
  std::string error_;
};

}  // namespace screentest
