// One QApplication for the whole app test program, made before the first test
// and destroyed after the last (tests run under QT_QPA_PLATFORM=offscreen).
#include <gtest/gtest.h>

#include <memory>

#include <QApplication>

#include "support/TestApplication.h"

namespace {

class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { application_ = testsupport::MakeTestApplication("app_tests"); }
  void TearDown() override { application_.reset(); }

 private:
  std::unique_ptr<QApplication> application_;
};

const ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace
