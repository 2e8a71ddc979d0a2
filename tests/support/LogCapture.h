#pragma once
// The log of a test: a log writer that keeps every line logged to it in
// memory, without its "[HH:MM:SS]" stamp, and the class it was logged as
// (LogWriter.h), for objects that take their log writer as an argument.
// Nothing reaches a file: the lines never enter the writer's own queue, so its
// thread only ever hands the capture the counts of the lines a peer repeated
// (LogPeerLine, by the clock and options given). A line is there as soon as
// LogLine returns; WaitForLine waits for one logged by another thread.
//
// When the capture dies every line is scanned (support/LogScan.h): a line
// that shows card data, a PIN block or key text fails the test. By default
// the line is scanned as the day's file would have it after the lane frames
// are cut out, but before the writer's last-defence masking, so the code that
// logs must hide card data itself; kAsWritten scans it after the masking
// too, for text whose hex the masking's shape rules would take for a card
// number (key moduli). Any thread. Test-only, header-only.
//
//   testsupport::CLogCapture log;
//   CThing thing(&log);
//   ...
//   EXPECT_EQ(log.Count("the line"), 1u);

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/LogMask.h"
#include "core/LogWriter.h"
#include "platform/Clock.h"
#include "platform/Mutex.h"
#include "support/CountOf.h"
#include "support/LogFolder.h"

namespace testsupport {

class CLogCapture : public CLogWriter {
 public:
  static constexpr uint32_t kDefaultWaitMs = 10000;
  static constexpr size_t kStampLength = 10;  // "[HH:MM:SS]"

  enum class Scan { kBeforeMasking, kAsWritten };

  explicit CLogCapture(const platform::IClock& clock = platform::SystemClock(), Scan scan = Scan::kBeforeMasking,
                       CLogWriterOptions options = {})
      : CLogWriter(clock, "/nonexistent", std::move(options)), scan_(scan) {}
  explicit CLogCapture(Scan scan) : CLogCapture(platform::SystemClock(), scan) {}
  ~CLogCapture() override {
    // The writer thread may hand this capture a line until it ends.
    Shutdown();
    for (std::string line : Lines()) {
      ScrubLogLine(line);
      StripAdminTranType(line);
      if (scan_ == Scan::kAsWritten) {
        MaskCardNumbers(line);
        MaskPinBlocks(line);
      }
      ExpectNothingForbidden(line);
    }
  }
  CLogCapture(const CLogCapture&) = delete;
  CLogCapture& operator=(const CLogCapture&) = delete;

  bool AddLine(std::string line, LogLineClass lineClass = LogLineClass::kHost) override {
    {
      platform::CLock lock(mutex_);
      classes_.push_back(lineClass);
      stamps_.push_back(line.substr(0, kStampLength));
      lines_.push_back(line.size() >= kStampLength ? line.substr(kStampLength) : line);
    }
    changed_.NotifyAll();
    // A line queued to the real writer starts a pass of its writer thread,
    // which then looks again at when the periods of repeated lines end: ask
    // for one, without waiting for it.
    Flush(0);
    return true;
  }

  // The lines logged so far, in order, without their stamps.
  std::vector<std::string> Lines() const {
    platform::CLock lock(mutex_);
    return lines_;
  }
  // Their stamps, in the same order.
  std::vector<std::string> Stamps() const {
    platform::CLock lock(mutex_);
    return stamps_;
  }
  // Every line logged so far, each followed by a line break.
  std::string Text() const {
    std::string text;
    for (const std::string& line : Lines()) text += line + "\n";
    return text;
  }
  // How often `text` occurs in the log.
  size_t Count(const std::string& text) const {
    return CountOf(Text(), text);
  }
  bool Contains(const std::string& text) const { return Count(text) > 0; }
  // The lines that hold `text`.
  std::vector<std::string> LinesWith(const std::string& text) const {
    std::vector<std::string> found;
    for (const std::string& line : Lines()) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }
  // The classes of the lines that hold `text`, in order.
  std::vector<LogLineClass> ClassesOf(const std::string& text) const {
    platform::CLock lock(mutex_);
    std::vector<LogLineClass> found;
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].find(text) != std::string::npos) found.push_back(classes_[i]);
    }
    return found;
  }
  // Forgets the lines logged so far (they are not scanned).
  void Clear() {
    platform::CLock lock(mutex_);
    lines_.clear();
    stamps_.clear();
    classes_.clear();
  }
  // Waits until a line holding `text` was logged; false after timeoutMs.
  bool WaitForLine(const std::string& text, uint32_t timeoutMs = kDefaultWaitMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    platform::CLock lock(mutex_);
    for (;;) {
      for (const std::string& line : lines_) {
        if (line.find(text) != std::string::npos) return true;
      }
      if (!changed_.WaitUntil(mutex_, deadline)) return false;
    }
  }

 private:
  const Scan scan_;
  mutable platform::CMutex mutex_;
  mutable platform::CCondition changed_;
  std::vector<std::string> lines_ GUARDED_BY(mutex_);
  std::vector<std::string> stamps_ GUARDED_BY(mutex_);
  std::vector<LogLineClass> classes_ GUARDED_BY(mutex_);
};

}  // namespace testsupport
