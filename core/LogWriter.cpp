#include "core/LogWriter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include "platform/Event.h"

// ---------------------------------------------------------------------------
// The queue

struct CLogQueue::CShared {
  // Appends the line unless closed; *wasEmpty tells whether it is the first
  // pending line (only then does the writer need waking).
  bool Add(std::string&& line, bool* wasEmpty) {
    std::lock_guard<std::mutex> guard(lock);
    if (closed) return false;
    *wasEmpty = pending.empty();
    pending.push_back(std::move(line));
    return true;
  }

  void TakeAll() {
    std::lock_guard<std::mutex> guard(lock);
    if (writeList.empty()) {
      writeList.swap(pending);  // pending keeps the write list's spent capacity
    } else {
      for (std::string& line : pending) writeList.push_back(std::move(line));
      pending.clear();
    }
  }

  void Close() {
    std::lock_guard<std::mutex> guard(lock);
    closed = true;
  }

  std::mutex lock;
  std::vector<std::string> pending;     // guarded by lock
  bool closed = false;                  // guarded by lock
  std::vector<std::string> writeList;   // writer thread only (TakeAll appends under lock)
};

CLogQueue::CLogQueue() : queue_(std::make_shared<CShared>()) {}

CLogQueue::~CLogQueue() = default;

bool CLogQueue::AddLine(std::string line) {
  bool wasEmpty = false;
  return queue_->Add(std::move(line), &wasEmpty);
}

void CLogQueue::TakeAll() { queue_->TakeAll(); }

void CLogQueue::Close() { queue_->Close(); }

// ---------------------------------------------------------------------------
// The writer's shared state

namespace {

// The clock as the writer thread sees it: once abandoned (the owner gave up
// waiting for the thread), the thread gets no more readings and ends. The lock
// is held across the reading so the owner's clock cannot go away during one.
class CThreadClock {
 public:
  explicit CThreadClock(const platform::IClock& clock) : clock_(&clock) {}

  bool Now(platform::TimePoint* now) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!clock_) return false;
    *now = clock_->Now();
    return true;
  }

  void Abandon() {
    std::lock_guard<std::mutex> guard(lock_);
    clock_ = nullptr;
  }

 private:
  std::mutex lock_;
  const platform::IClock* clock_;  // guarded by lock_
};

// Counts the writer's passes so that Flush can wait for one that began after
// it was called.
class CPassProgress {
 public:
  uint64_t Started() {
    std::lock_guard<std::mutex> guard(lock_);
    return started_;
  }

  void BeginPass() {
    std::lock_guard<std::mutex> guard(lock_);
    ++started_;
  }

  void EndPass(size_t keptLines) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      ++done_;
      keptLines_ = keptLines;
    }
    changed_.notify_all();
  }

  void Finish() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      finished_ = true;
    }
    changed_.notify_all();
  }

  // True when pass number `pass` has ended within timeoutMs and left nothing kept.
  bool WaitForPass(uint64_t pass, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> guard(lock_);
    auto ready = [&] { return done_ >= pass || finished_; };
    if (timeoutMs == platform::kInfinite) {
      changed_.wait(guard, ready);
    } else if (!changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), ready)) {
      return false;
    }
    return done_ >= pass && keptLines_ == 0;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  uint64_t started_ = 0;    // guarded by lock_
  uint64_t done_ = 0;       // guarded by lock_
  size_t keptLines_ = 0;    // guarded by lock_
  bool finished_ = false;   // guarded by lock_
};

}  // namespace

struct CLogWriter::CState {
  CState(const platform::IClock& clock, std::string base, uint32_t retryMs)
      : threadClock(clock), baseDirectory(std::move(base)), retryIntervalMs(retryMs) {}

  platform::CEvent dataReady{false, false};
  platform::CEvent stop{true, false};
  platform::CEvent finished{true, false};
  CThreadClock threadClock;
  CPassProgress progress;
  const std::string baseDirectory;
  const uint32_t retryIntervalMs;
  uint64_t droppedLines = 0;  // writer thread only
};

// ---------------------------------------------------------------------------
// Writing one batch (writer thread only)

namespace {

constexpr const char kLogFolder[] = "VEMORAL_LOGS";
constexpr const char kFilePrefix[] = "VYR";
constexpr const char kSeparator[] = "----------";
constexpr const char kDroppedStream[] = "TStream=Vemoral";

// "[HH:MM:SS]" of t, 10 bytes and the NUL.
void WriteClockStamp(const platform::CCalendarTime& t, char (&stamp)[16]) {
  std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d]", t.hour, t.minute, t.second);
}

std::string StampOf(const platform::CCalendarTime& t) {
  char stamp[16];
  WriteClockStamp(t, stamp);
  return stamp;
}


std::string FileName(const std::string& base, const platform::CCalendarTime& day, const char* suffix) {
  char name[64];
  std::snprintf(name, sizeof name, "%s%02d%02d%04d%s", kFilePrefix, day.month, day.day, day.year, suffix);
  return base + "/" + kLogFolder + "/" + name;
}

// Opens for appending, creating the file when missing, and takes an exclusive
// lock without waiting: a file that another process holds locked counts as one
// that cannot be opened. -1 on failure.
int OpenExclusive(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Appends text, one entry of the file, with every line break as CR LF.
void AppendEntry(std::string& out, const std::string& text) {
  auto appendConverted = [&out](const std::string& part) {
    size_t from = 0;
    for (size_t nl = part.find('\n'); nl != std::string::npos; nl = part.find('\n', from)) {
      out.append(part, from, nl - from);
      out += "\r\n";
      from = nl + 1;
    }
    out.append(part, from, std::string::npos);
  };
  appendConverted(text);
  out += "\r\n";
  out += kSeparator;
  out += "\r\n";
}

// Writes all of data; returns how many bytes reached the file.
size_t WriteAll(int fd, const std::string& data) {
  size_t written = 0;
  while (written < data.size()) {
    ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    written += static_cast<size_t>(n);
  }
  return written;
}

// Writes the write list to the day's file (or its fallback). Lines that reached
// the file, or were dropped by the cutting rules, leave the list; the rest stay
// for the next pass, at most kMaxKeptLines of them.
void WriteBatch(std::vector<std::string>& lines, uint64_t& droppedLines, const std::string& base,
                platform::TimePoint now) {
  const platform::CCalendarTime local = platform::ToLocalCalendarTime(now);

  size_t done = 0;  // lines at the head of the list that are finished with
  int fd = OpenExclusive(FileName(base, local, ".log"));
  if (fd < 0) fd = OpenExclusive(FileName(base, local, "_ALT.log"));
  if (fd >= 0) {
    std::string out;
    size_t noticeEnd = 0;
    if (droppedLines > 0) {
      AppendEntry(out, StampOf(local) + std::to_string(droppedLines) +
                           " log lines could not be written and were dropped.");
      noticeEnd = out.size();
    }
    // ends[i]: bytes of `out` once line i is through.
    std::vector<size_t> ends;
    ends.reserve(lines.size());
    std::string text;
    for (const std::string& line : lines) {
      if (line.find(kDroppedStream) == std::string::npos) {
        text = line;
        ScrubLogLine(text);
        StripAdminTranType(text);
        AppendEntry(out, text);
      }
      ends.push_back(out.size());
    }
    const size_t written = WriteAll(fd, out);
    ::close(fd);
    if (written >= noticeEnd) droppedLines = 0;
    while (done < ends.size() && ends[done] <= written) ++done;
  }

  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(done));
  if (lines.size() > CLogWriter::kMaxKeptLines) {
    const size_t excess = lines.size() - CLogWriter::kMaxKeptLines;
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(excess));
    droppedLines += excess;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The writer

CLogWriter::CLogWriter(const platform::IClock& clock, std::string baseDirectory, uint32_t retryIntervalMs)
    : clock_(clock), state_(std::make_shared<CState>(clock, std::move(baseDirectory), retryIntervalMs)) {
  try {
    thread_ = std::thread(&CLogWriter::Run, queue_, state_);
  } catch (const std::system_error&) {
    // No thread: logging stays off for the life of this writer.
    queue_->Close();
    state_->stop.Set();
    state_->progress.Finish();
    state_->finished.Set();
  }
}

CLogWriter::~CLogWriter() { Shutdown(); }

bool CLogWriter::AddLine(std::string line) {
  bool wasEmpty = false;
  if (!queue_->Add(std::move(line), &wasEmpty)) return false;
  // A line behind others needs no wake-up: the first one's wake-up is still
  // to be consumed, or the pass it caused has yet to take the pending lines.
  if (wasEmpty) state_->dataReady.Set();
  return true;
}

bool CLogWriter::Flush(uint32_t timeoutMs) {
  const uint64_t pass = state_->progress.Started() + 1;
  state_->dataReady.Set();
  return state_->progress.WaitForPass(pass, timeoutMs);
}

bool CLogWriter::Shutdown(uint32_t timeoutMs) {
  queue_->Close();
  state_->stop.Set();
  if (!thread_.joinable()) return state_->finished.IsSet();
  if (state_->finished.Wait(timeoutMs)) {
    thread_.join();
    return true;
  }
  // The thread co-owns the queue and the state; it only has to be kept off
  // the clock, which belongs to our owner.
  state_->threadClock.Abandon();
  thread_.detach();
  return false;
}

void CLogWriter::Run(std::shared_ptr<CShared> queue, std::shared_ptr<CState> state) {
  std::vector<std::string>& lines = queue->writeList;
  bool stopSeen = false;
  for (;;) {
    // While lines are kept the wait has a limit, so they are retried without
    // new traffic.
    const uint32_t waitMs = lines.empty() ? platform::kInfinite : state->retryIntervalMs;
    if (platform::WaitForEvents({&state->dataReady, &state->stop}, waitMs) == 1) stopSeen = true;

    state->progress.BeginPass();
    queue->TakeAll();
    if (!lines.empty()) {
      platform::TimePoint now;
      if (!state->threadClock.Now(&now)) break;  // abandoned by the owner
      WriteBatch(lines, state->droppedLines, state->baseDirectory, now);
    }
    state->progress.EndPass(lines.size());
    if (stopSeen) break;
  }
  state->progress.Finish();
  state->finished.Set();
}

// ---------------------------------------------------------------------------
// The process-wide writer and LogLine

CLogWriter* GetLogWriter() {
  // Never deleted: threads may still call LogLine while the process exits.
  static CLogWriter* const writer = [] {
    auto* created = new CLogWriter(platform::SystemClock(), ".");
    std::atexit([] { GetLogWriter()->Shutdown(); });
    return created;
  }();
  return writer;
}

namespace {

// Writes "[HH:MM:SS]" for `now` into stamp (11 bytes with the NUL). Each thread
// keeps the last second it formatted, as turning a time into local time takes
// a process-wide lock.
void FormatStamp(platform::TimePoint now, char (&stamp)[16]) {
  struct CCache {
    int64_t second = INT64_MIN;
    char stamp[16] = {};
  };
  thread_local CCache cache;
  const int64_t second = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  if (second != cache.second) {
    WriteClockStamp(platform::ToLocalCalendarTime(now), cache.stamp);
    cache.second = second;
  }
  std::memcpy(stamp, cache.stamp, sizeof stamp);
}

}  // namespace

bool LogLine(CLogWriter* writer, const char* format, ...) {
  if (writer == nullptr || format == nullptr) return false;

  char stamp[16];
  FormatStamp(writer->clock_.Now(), stamp);
  const size_t stampLength = std::strlen(stamp);

  char buffer[256];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int formatted = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (formatted < 0) {
    va_end(again);
    return false;
  }
  const size_t length = static_cast<size_t>(formatted);

  std::string line;
  line.reserve(stampLength + length);
  line.append(stamp, stampLength);
  if (length < sizeof buffer) {
    line.append(buffer, length);
  } else {
    line.resize(stampLength + length);
    std::vsnprintf(line.data() + stampLength, length + 1, format, again);
  }
  va_end(again);
  return writer->AddLine(std::move(line));
}
