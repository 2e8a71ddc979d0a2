#pragma once
// What the process-wide log writer has written into "VEMORAL_LOGS" of the
// working directory, for tests that work in a TempDir, and the check that a
// log shows nothing it must not (support/LogScan.h). Test-only, header-only.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/LogWriter.h"
#include "support/FileText.h"
#include "support/LogScan.h"
#include "support/VisibleBytes.h"

namespace testsupport {

// Fails the running test once for each line of `log` that shows card data,
// a PIN block, key text or one of `secrets`.
inline void ExpectNothingForbidden(const std::string& log, const std::vector<std::string>& secrets = {}) {
  for (const std::string& finding : ForbiddenInLog(log, secrets)) ADD_FAILURE() << "in the log: " << Visible(finding);
}

// The log files of `folder`, one after the other in the order of their names.
inline std::string ReadLogFolder(const std::filesystem::path& folder) {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  std::string all;
  for (const std::string& file : files) all += ReadWholeFile(file);
  return all;
}

// Waits until every line logged so far is written, then returns all the log
// files of the working directory's log folder, one after the other in the
// order of their names, so that a test sees the same text on every run. What
// it returns is scanned with ExpectNothingForbidden, so every test that reads
// its log this way also proves that the log shows nothing it must not.
inline std::string FlushAndReadLogs(uint32_t flushTimeoutMs = 5000) {
  EXPECT_TRUE(GetLogWriter()->Flush(flushTimeoutMs));
  std::string all = ReadLogFolder(kLogFolderName);
  ExpectNothingForbidden(all);
  return all;
}

// FlushAndReadLogs for its scan alone: a fixture's last word on the logs its
// test wrote.
inline void ExpectCleanLogs() { FlushAndReadLogs(); }

}  // namespace testsupport
