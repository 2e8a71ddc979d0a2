#pragma once
// What the process-wide log writer has written into "VEMORAL_LOGS" of the
// working directory, for tests that work in a TempDir. Test-only, header-only.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/LogWriter.h"

namespace testsupport {

// The bytes of a file; "" when it cannot be read.
inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits until every line logged so far is written, then returns all the log
// files of the working directory's log folder, one after the other.
inline std::string FlushAndReadLogs() {
  EXPECT_TRUE(GetLogWriter()->Flush(5000));
  std::string all;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("VEMORAL_LOGS", error)) {
    all += ReadWholeFile(entry.path().string());
  }
  return all;
}

}  // namespace testsupport
