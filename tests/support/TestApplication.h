#pragma once
// The one QApplication of a Qt test program: made before its first test with
// the program's name as its only argument, and kept running when its last
// window closes (the tests open and close many). Test-only, header-only.

#include <memory>
#include <string>

#include <QApplication>

namespace testsupport {

// Call once per program; the arguments live as long as the program.
inline std::unique_ptr<QApplication> MakeTestApplication(const char* programName) {
  static std::string name;
  static int argc = 1;
  static char* argv[] = {nullptr, nullptr};
  name = programName;
  argv[0] = name.data();
  auto application = std::make_unique<QApplication>(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  return application;
}

}  // namespace testsupport
