#pragma once
// A log writer of a test's own, writing into a temporary folder, for objects
// that take their log writer as an argument. When the object dies, the
// writer is shut down and everything it wrote is scanned: a line showing
// card data, a PIN block or key text fails the test (support/LogScan.h).
// Test-only, header-only.
//
//   testsupport::CCapturedLog log;
//   CThing thing(log.Writer());
//   ...
//   EXPECT_NE(log.Text().find("the line"), std::string::npos);

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/LogWriter.h"
#include "platform/Clock.h"
#include "support/LogFolder.h"
#include "support/TempDir.h"

namespace testsupport {

class CCapturedLog {
 public:
  CCapturedLog() {
    std::filesystem::create_directory(dir_ / kLogFolderName);
    writer_ = std::make_unique<CLogWriter>(platform::SystemClock(), dir_.Path());
  }
  ~CCapturedLog() {
    writer_->Shutdown();
    ExpectNothingForbidden(ReadLogFolder(dir_ / kLogFolderName));
  }
  CCapturedLog(const CCapturedLog&) = delete;
  CCapturedLog& operator=(const CCapturedLog&) = delete;

  CLogWriter* Writer() { return writer_.get(); }

  // Everything logged so far, once the writer has written it: every log file
  // in the order of their names.
  std::string Text() {
    EXPECT_TRUE(writer_->Flush(5000));
    return ReadLogFolder(dir_ / kLogFolderName);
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
