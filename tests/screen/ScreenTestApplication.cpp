// One X server of its own (Xvfb with Openbox) and one QApplication on it,
// through the X platform, for the whole screen test program: made before the
// first test and destroyed after the last. Where no X server can be started
// the tests are skipped, and say why.

#include <gtest/gtest.h>

#include <memory>

#include <QApplication>

#include "screen/ScreenTestSupport.h"
#include "screen/VirtualScreen.h"
#include "support/TestApplication.h"

namespace screentest {
namespace {

// Large enough for the setup dialog with a box over it.
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;

std::string screenError = "the screen was not started";

class ScreenEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!screen_.Start(kScreenWidth, kScreenHeight)) {
      screenError = screen_.Error();
      return;
    }
    screenError.clear();
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // No desktop bus here: without an address the bus library would try to
    // start one through the display.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    application_ = testsupport::MakeTestApplication("screen_tests");
  }
  void TearDown() override { application_.reset(); }

 private:
  CVirtualScreen screen_;
  std::unique_ptr<QApplication> application_;
};

const ::testing::Environment* const kScreenEnvironment = ::testing::AddGlobalTestEnvironment(new ScreenEnvironment);

}  // namespace

const std::string& ScreenError() { return screenError; }

}  // namespace screentest
