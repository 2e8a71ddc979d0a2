#pragma once
// Reading a whole file in a test. Test-only, header-only.

#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// The bytes of a file; "" when it cannot be read.
inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace testsupport
