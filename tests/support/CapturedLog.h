#pragma once
// A log writer of a test's own, writing into a temporary folder, for objects
// that take their log writer as an argument. Test-only, header-only.
//
//   testsupport::CCapturedLog log;
//   CThing thing(log.Writer());
//   ...
//   EXPECT_NE(log.Text().find("the line"), std::string::npos);

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/LogWriter.h"
#include "platform/Clock.h"
#include "support/FileText.h"
#include "support/TempDir.h"

namespace testsupport {

class CCapturedLog {
 public:
  CCapturedLog() {
    std::filesystem::create_directory(dir_ / "VEMORAL_LOGS");
    writer_ = std::make_unique<CLogWriter>(platform::SystemClock(), dir_.Path());
  }

  CLogWriter* Writer() { return writer_.get(); }

  // Everything logged so far, once the writer has written it: every log file
  // in the order of their names.
  std::string Text() {
    EXPECT_TRUE(writer_->Flush(5000));
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "VEMORAL_LOGS", error))
      files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    std::string all;
    for (const std::string& file : files) all += ReadWholeFile(file);
    return all;
  }

  // How often `text` occurs in the log.
  size_t Count(const std::string& text) {
    const std::string all = Text();
    size_t count = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
    return count;
  }

 private:
  TempDir dir_;
  std::unique_ptr<CLogWriter> writer_;
};

}  // namespace testsupport
