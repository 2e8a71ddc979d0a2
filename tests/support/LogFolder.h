#pragma once
// What the process-wide log writer has written into "VEMORAL_LOGS" of the
// working directory, for tests that work in a TempDir. Test-only, header-only.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/LogWriter.h"
#include "support/FileText.h"

namespace testsupport {

// Waits until every line logged so far is written, then returns all the log
// files of the working directory's log folder, one after the other in the
// order of their names, so that a test sees the same text on every run.
inline std::string FlushAndReadLogs(uint32_t flushTimeoutMs = 5000) {
  EXPECT_TRUE(GetLogWriter()->Flush(flushTimeoutMs));
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("VEMORAL_LOGS", error)) {
    files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  std::string all;
  for (const std::string& file : files) all += ReadWholeFile(file);
  return all;
}

}  // namespace testsupport
