#include "core/LogWriter.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "core/LogMask.h"
#include "core/TextRoutines.h"
#include "platform/File.h"
#include "platform/Mutex.h"

// ---------------------------------------------------------------------------
// The queue and the writer's state, behind one lock and one condition

namespace {

// The limits of a day's file, in the order it reaches them: the bound (peer
// lines go in no more), then pastBoundBytes beyond it (host lines neither).
enum class DayFileLimit : uint8_t { kNone, kBound, kPastBound };

}  // namespace

struct CLogQueue::CShared {
  struct CLine {
    std::string text;
    LogLineClass lineClass;
  };

  CShared(size_t maxLines, size_t maxBytes)
      : maxPendingLines(maxLines > 0 ? maxLines : 1), maxPendingBytes(maxBytes) {}

  // Appends the line unless closed, pushing out the oldest pending lines
  // while the pending lines are full (by count or by bytes); *wasEmpty tells
  // whether it is the only pending line (only then does the writer need
  // waking).
  bool Add(std::string&& line, LogLineClass lineClass, bool* wasEmpty) EXCLUDES(mutex) {
    platform::CLock lock(mutex);
    if (closed) return false;
    while (!pending.empty() &&
           (pending.size() >= maxPendingLines || pendingBytes + line.size() > maxPendingBytes)) {
      pendingBytes -= pending.front().text.size();
      pending.pop_front();
      ++pushedOut;
    }
    *wasEmpty = pending.empty();
    pendingBytes += line.size();
    pending.push_back(CLine{std::move(line), lineClass});
    return true;
  }

  void TakeAll() EXCLUDES(mutex) {
    platform::CLock lock(mutex);
    TakeAllLocked();
  }

  void Close() EXCLUDES(mutex) {
    platform::CLock lock(mutex);
    closed = true;
  }

  // Refuses new lines and tells the writer to end after its next pass; with
  // `noThread`, there is no writer and the state says it has ended.
  void Stop(bool noThread) EXCLUDES(mutex) {
    {
      platform::CLock lock(mutex);
      closed = true;
      stopping = true;
      if (noThread) finished = true;
    }
    changed.NotifyAll();
  }

  // Writer thread: waits until there is something to do (pending lines, a
  // flush, the stop, `wakeAt`, or, while lines are kept, the retry time),
  // then begins a pass by taking the pending lines. Lines that arrive while
  // nothing else is asked for are gathered for up to batchWindowMs first, so
  // that a busy host writes a batch now and then rather than one line per
  // pass (and its callers do not wake the writer for each line). True when
  // this is the last pass.
  bool BeginPass(uint32_t retryIntervalMs, uint32_t batchWindowMs,
                 std::optional<std::chrono::steady_clock::time_point> wakeAt) EXCLUDES(mutex) {
    const bool keeping = !writeList.empty() || !unfinishedEntry.empty();
    const auto retryAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(retryIntervalMs);
    if (keeping && (!wakeAt || retryAt < *wakeAt)) wakeAt = retryAt;
    platform::CLock lock(mutex);
    while (pending.empty() && passesWanted <= passesStarted && !stopping) {
      if (!wakeAt) {
        changed.Wait(mutex);
      } else if (!changed.WaitUntil(mutex, *wakeAt)) {
        break;
      }
    }
    if (batchWindowMs > 0 && !pending.empty()) {
      const auto gathered = std::chrono::steady_clock::now() + std::chrono::milliseconds(batchWindowMs);
      while (passesWanted <= passesStarted && !stopping && changed.WaitUntil(mutex, gathered)) {
      }
    }
    ++passesStarted;
    TakeAllLocked();
    return stopping;
  }

  // Writer thread: the pass has ended with what it kept; `last`: the thread ends.
  void EndPass(bool last) EXCLUDES(mutex) {
    const size_t kept = writeList.size() + (unfinishedEntry.empty() ? 0 : 1);
    {
      platform::CLock lock(mutex);
      ++passesDone;
      keptAfterPass = kept;
      if (last) finished = true;
    }
    changed.NotifyAll();
  }

  // Asks for a pass that begins after this call and waits up to timeoutMs for
  // its end. True when it ended with nothing kept.
  bool AwaitPass(uint32_t timeoutMs) EXCLUDES(mutex) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    platform::CLock lock(mutex);
    const uint64_t pass = passesStarted + 1;
    if (passesWanted < pass) passesWanted = pass;
    changed.NotifyAll();
    while (passesDone < pass && !finished) {
      if (timeoutMs == platform::kInfinite) {
        changed.Wait(mutex);
      } else if (!changed.WaitUntil(mutex, deadline)) {
        break;
      }
    }
    return passesDone >= pass && keptAfterPass == 0;
  }

  void TakeAllLocked() REQUIRES(mutex) {
    if (writeList.empty()) {
      writeList.swap(pending);
    } else {
      for (CLine& line : pending) writeList.push_back(std::move(line));
      pending.clear();
    }
    writeListBytes += pendingBytes;
    pendingBytes = 0;
    droppedLines += pushedOut;
    pushedOut = 0;
  }

  // Writer thread: drops the first `count` lines of the write list.
  void EraseWritten(size_t count) {
    for (size_t i = 0; i < count; ++i) writeListBytes -= writeList[i].text.size();
    writeList.erase(writeList.begin(), writeList.begin() + static_cast<std::ptrdiff_t>(count));
  }

  const size_t maxPendingLines;
  const size_t maxPendingBytes;
  platform::CMutex mutex;
  // Signalled when a line arrives while none was pending, when a flush asks
  // for a pass and on stop (the writer waits for these), and when a pass or
  // the thread ends (Flush waits for those).
  platform::CCondition changed;

  std::deque<CLine> pending GUARDED_BY(mutex);
  size_t pendingBytes GUARDED_BY(mutex) = 0;    // the text of the pending lines
  uint64_t pushedOut GUARDED_BY(mutex) = 0;     // pending lines dropped to make room
  bool closed GUARDED_BY(mutex) = false;        // AddLine refuses every line
  bool stopping GUARDED_BY(mutex) = false;      // the writer ends after its next pass
  uint64_t passesWanted GUARDED_BY(mutex) = 0;  // the pass number a Flush waits for
  uint64_t passesStarted GUARDED_BY(mutex) = 0;
  uint64_t passesDone GUARDED_BY(mutex) = 0;
  size_t keptAfterPass GUARDED_BY(mutex) = 0;   // lines the last pass kept
  bool finished GUARDED_BY(mutex) = false;      // the writer has ended (or never ran)

  // The writer thread's own.
  std::deque<CLine> writeList;        // lines taken and not yet written
  size_t writeListBytes = 0;          // their text
  uint64_t droppedLines = 0;          // to be told at the head of the next written batch
  std::string unfinishedEntry;        // what a write that stopped inside an entry left of it
  std::vector<std::string> owedNotices;  // the writer's own lines, stamped, for the head of the next batch
  // Below the disk's reserve: the lines left out since, and their text.
  bool lowSpace = false;
  uint64_t leftOutLines = 0;
  uint64_t leftOutBytes = 0;
  // The day's file, kept open from batch to batch (locked only while a batch
  // is written), with its name, which file it is and its size.
  platform::CFileDescriptor dayFile;
  std::string dayFilePath;
  uint64_t dayFileDevice = 0;
  uint64_t dayFileInode = 0;
  uint64_t dayFileSize = 0;
  // The last file that reached a limit (0, 0: none), and which.
  uint64_t limitFileDevice = 0;
  uint64_t limitFileInode = 0;
  DayFileLimit limitReached = DayFileLimit::kNone;
};

CLogQueue::CLogQueue(size_t maxPendingLines, size_t maxPendingBytes)
    : queue_(std::make_unique<CShared>(maxPendingLines, maxPendingBytes)) {}

CLogQueue::~CLogQueue() = default;

bool CLogQueue::AddLine(std::string line, LogLineClass lineClass) {
  bool wasEmpty = false;
  return queue_->Add(std::move(line), lineClass, &wasEmpty);
}

void CLogQueue::TakeAll() { queue_->TakeAll(); }

void CLogQueue::Close() { queue_->Close(); }

// ---------------------------------------------------------------------------
// Writing one batch (writer thread only)

namespace {

constexpr const char kFilePrefix[] = "VYR";
constexpr const char kSeparator[] = "----------";
// What an entry adds to its text (CR LF, the separator line), and room for
// the notice of dropped lines: the batch's buffer is sized once.
constexpr size_t kEntryOverhead = sizeof kSeparator - 1 + 4;
constexpr size_t kNoticeRoom = 96;

// "[HH:MM:SS]" of t, 10 bytes and the NUL.
void WriteClockStamp(const platform::CCalendarTime& t, char (&stamp)[16]) {
  std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d]", t.hour, t.minute, t.second);
}

// "HH:MM:SS" of t.
std::string TimeOfDay(const platform::CCalendarTime& t) {
  return FormatText("%02d:%02d:%02d", t.hour, t.minute, t.second);
}

std::string StampOf(const platform::CCalendarTime& t) {
  char stamp[16];
  WriteClockStamp(t, stamp);
  return stamp;
}

// "N MB", or "N bytes" below a megabyte.
std::string Megabytes(uint64_t bytes) {
  return bytes < (uint64_t{1} << 20) ? std::to_string(bytes) + " bytes" : std::to_string(bytes >> 20) + " MB";
}

std::string FileName(const std::string& base, const platform::CCalendarTime& day, const char* suffix) {
  char name[64];
  std::snprintf(name, sizeof name, "%s%02d%02d%04d%s", kFilePrefix, day.month, day.day, day.year, suffix);
  return base + "/" + kLogFolderName + "/" + name;
}

// The open day's file at `path`: which file it is and its size (all 0 when
// that cannot be told). A file of ours open to more than kLogFileMode (an
// earlier version made them 0666) is narrowed to it.
platform::CFileInfo DayFileInfo(platform::IFileSystem& files, const std::string& path,
                                const platform::CFileDescriptor& file) {
  platform::CFileInfo info;
  if (files.Status(file, info) != 0) return platform::CFileInfo{};
  if (info.OwnedByUs && (info.Mode & ~kLogFileMode) != 0) files.SetMode(path, info.Mode & kLogFileMode);
  return info;
}

// Opens the file for appending, creating it when missing. Refused without
// waiting: anything but a regular file (a FIFO, a device, a folder, a symbolic
// link) and a file that another process holds locked. Not Ok when refused;
// otherwise `info` is DayFileInfo's.
platform::CFileResult OpenExclusive(platform::IFileSystem& files, const std::string& path,
                                    platform::CFileDescriptor& file, platform::CFileInfo& info) {
  platform::CFileResult result = platform::OpenForAppend(files, path, kLogFileMode, file);
  if (!result.Ok()) return result;
  info = DayFileInfo(files, path, file);
  result.Code = files.TryLockExclusive(file);
  if (result.Code == 0) return result;
  result.FailedStep = platform::CFileResult::Step::kOpen;
  result.Path = path;
  file.Reset();
  return result;
}

void WriteToStandardError(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

// Makes the line what the file has: the cutting rules, then the masks.
void CleanLine(std::string& line) {
  ScrubLogLine(line);
  StripAdminTranType(line);
  MaskCardNumbers(line);
  MaskPinBlocks(line);
}

// The text with each line break as a blank, for the notice.
std::string OnOneLine(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

// The line saying that `file` has reached `limit` (kBound or kPastBound).
std::string LimitText(const CLogWriterOptions& options, DayFileLimit limit, const std::string& file) {
  const std::string bound = Megabytes(options.maxDayFileBytes);
  const std::string more = Megabytes(options.pastBoundBytes);
  if (limit == DayFileLimit::kBound) {
    return "The daily log " + file + " has reached its bound of " + bound +
           ": it takes no more lines that peers make the host write today, and the host's own lines for " + more +
           " more.";
  }
  return "The daily log " + file + " is " + more + " past its bound of " + bound +
         ": today it takes only the lines the operator must act on (reversals, starts, stops, faults).";
}

// Appends text, one entry of the file, with every line break (LF, or CR LF)
// as one CR LF.
void AppendEntry(std::string& out, const std::string& text) {
  size_t from = 0;
  for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', from)) {
    const size_t lineEnd = nl > from && text[nl - 1] == '\r' ? nl - 1 : nl;
    out.append(text, from, lineEnd - from);
    out += "\r\n";
    from = nl + 1;
  }
  out.append(text, from, std::string::npos);
  out += "\r\n";
  out += kSeparator;
  out += "\r\n";
}

}  // namespace

platform::CFileResult CLogWriter::LockDayFile(const std::string& path) {
  CShared& q = *queue_;
  if (q.dayFile.IsOpen()) {
    // The file stays only while the name (in the working directory as it is
    // now) still holds it: another day's name, a file moved away, removed or
    // replaced, a folder removed or another working directory let it go.
    platform::CFileInfo named;
    const bool same = q.dayFilePath == path && files_.PathStatus(path, named) == 0 &&
                      named.Kind == platform::FileKind::kRegular && named.Device == q.dayFileDevice &&
                      named.Inode == q.dayFileInode;
    if (!same) files_.Close(q.dayFile);
  }
  if (!q.dayFile.IsOpen()) {
    const platform::CFileResult opened = platform::OpenForAppend(files_, path, kLogFileMode, q.dayFile);
    if (!opened.Ok()) return opened;
    // Unknown (0) when it cannot be told: the next batch then opens afresh.
    const platform::CFileInfo open = DayFileInfo(files_, path, q.dayFile);
    q.dayFilePath = path;
    q.dayFileDevice = open.Device;
    q.dayFileInode = open.Inode;
    q.dayFileSize = open.Size;
  }
  platform::CFileResult result;
  result.Code = files_.TryLockExclusive(q.dayFile);
  if (result.Code != 0) {
    // Another process writes it now: it is opened afresh for a later batch.
    result.FailedStep = platform::CFileResult::Step::kOpen;
    result.Path = path;
    files_.Close(q.dayFile);
  }
  return result;
}

// Writes what is owed to the day's file (or its fallback): the rest of an
// unfinished entry, the writer's own lines (dropped lines, the disk's
// reserve, a limit the file is found past), then the write list. Lines that
// reached the file, even in part, or were left out by the bounds, leave the
// list; the rest stay for the next pass, within the kept bounds.
void CLogWriter::WriteBatch(platform::TimePoint now) {
  using Limit = DayFileLimit;
  CShared& q = *queue_;
  const platform::CCalendarTime local = platform::ToLocalCalendarTime(now);
  const std::string stamp = StampOf(local);

  // Below the disk's reserve the lines are left out, and counted for the
  // line that tells of them once the space is back; the operator's are told
  // to the notice instead.
  if (!DiskHasRoom(stamp)) {
    TellOperatorLines(q.writeList.size());
    q.leftOutLines += q.writeList.size();
    q.leftOutBytes += q.writeListBytes;
    q.EraseWritten(q.writeList.size());
  }
  if (q.writeList.empty() && q.unfinishedEntry.empty() && q.droppedLines == 0 && q.owedNotices.empty()) return;

  size_t done = 0;  // lines at the head of the list that are finished with
  const std::string mainName = FileName(baseDirectory_, local, ".log");
  platform::CFileResult outcome = LockDayFile(mainName);
  // The fallback is opened for the one batch; the main file is tried again
  // for the next.
  platform::CFileDescriptor fallback;
  platform::CFileInfo fallbackInfo;
  std::string target = mainName;  // the file the batch goes to
  if (!outcome.Ok()) {
    const std::string altName = FileName(baseDirectory_, local, "_ALT.log");
    if (OpenExclusive(files_, altName, fallback, fallbackInfo).Ok()) target = altName;
  }
  platform::CFileDescriptor* const file = outcome.Ok() ? &q.dayFile : fallback.IsOpen() ? &fallback : nullptr;
  if (file != nullptr) {
    const bool main = file == &q.dayFile;
    const uint64_t size = main ? q.dayFileSize : fallbackInfo.Size;
    const uint64_t device = main ? q.dayFileDevice : fallbackInfo.Device;
    const uint64_t inode = main ? q.dayFileInode : fallbackInfo.Inode;
    const uint64_t bound = options_.maxDayFileBytes;
    const uint64_t hostLimit = bound + std::min(options_.pastBoundBytes, UINT64_MAX - bound);
    // The limit this writer saw the file reach, and the one it has reached
    // with this batch.
    const Limit known =
        inode != 0 && device == q.limitFileDevice && inode == q.limitFileInode ? q.limitReached : Limit::kNone;
    Limit limit = known;
    std::string out;
    out.reserve(q.unfinishedEntry.size() + q.writeListBytes + q.writeList.size() * kEntryOverhead + kNoticeRoom);
    out = q.unfinishedEntry;
    const size_t restEnd = out.size();
    // The lines saying that a limit is reached, each after the line of the
    // list that reached it (kAtHead: one the file was found past).
    constexpr size_t kAtHead = std::string::npos;
    struct CReached {
      Limit limit;
      size_t afterLine;
    };
    std::vector<CReached> reached;
    const auto reach = [&](Limit to, size_t afterLine) {
      if (to <= limit) return;
      limit = to;
      AppendEntry(out, stamp + LimitText(options_, to, target));
      reached.push_back({to, afterLine});
    };
    if (q.droppedLines > 0) {
      AppendEntry(out, stamp + std::to_string(q.droppedLines) + " log lines could not be written and were dropped.");
    }
    for (const std::string& notice : q.owedNotices) AppendEntry(out, notice);
    const auto limitAt = [&](uint64_t bytes) {
      return bytes >= hostLimit ? Limit::kPastBound : bytes >= bound ? Limit::kBound : Limit::kNone;
    };
    reach(limitAt(size), kAtHead);
    const size_t noticeEnd = out.size();
    // Line i is bytes [ends[i-1], ends[i]) of `out` (no entry of its own when
    // it is left out).
    std::vector<size_t> ends;
    ends.reserve(q.writeList.size());
    std::string text;
    for (size_t i = 0; i < q.writeList.size(); ++i) {
      const CShared::CLine& line = q.writeList[i];
      const bool limited = line.lineClass != LogLineClass::kOperator;
      const Limit closing = line.lineClass == LogLineClass::kPeer ? Limit::kBound : Limit::kPastBound;
      if (!limited || limit < closing) {
        text = line.text;
        CleanLine(text);
        const size_t entryStart = out.size();
        AppendEntry(out, text);
        if (limited && size + out.size() > (closing == Limit::kBound ? bound : hostLimit)) {
          out.resize(entryStart);
          reach(closing, i);
        }
      }
      // Lines a limit does not hold take the file to it too.
      reach(limitAt(size + out.size()), i);
      ends.push_back(out.size());
    }
    // A failed write is told once (NoteOutcome), a failed close not at all:
    // what reached the file counts, the rest is kept.
    size_t reachedBytes = 0;
    if (!out.empty()) outcome = platform::WriteAll(files_, *file, out, reachedBytes);
    if (main) q.dayFileSize += reachedBytes;
    // The day's file stays open for the next batch, unlocked; after a failed
    // write it is opened afresh.
    if (file == &fallback || !outcome.Ok() || files_.Unlock(*file) != 0) files_.Close(*file);

    // An entry is finished with once the write reached it, even in part: the
    // bytes of the one it stopped inside are written first next time, so no
    // byte reaches the file twice.
    bool headDone = false;
    if (reachedBytes < restEnd) {
      q.unfinishedEntry.erase(0, reachedBytes);
    } else {
      q.unfinishedEntry.clear();
      auto finished = [&](size_t start, size_t end) {
        if (start >= reachedBytes && end > reachedBytes) return false;
        if (end > reachedBytes) q.unfinishedEntry = out.substr(reachedBytes, end - reachedBytes);
        return true;
      };
      headDone = finished(restEnd, noticeEnd);
      if (headDone) {
        q.droppedLines = 0;
        q.owedNotices.clear();
      }
      size_t start = noticeEnd;
      while (done < ends.size() && finished(start, ends[done])) start = ends[done++];
    }
    // A limit counts, and is told, once the line saying so is in the file.
    for (const CReached& r : reached) {
      if (r.afterLine == kAtHead ? !headDone : r.afterLine >= done) break;
      q.limitFileDevice = device;
      q.limitFileInode = inode;
      q.limitReached = r.limit;
      Tell(LimitText(options_, r.limit, target));
    }
  }

  q.EraseWritten(done);
  size_t excess = 0;
  while (excess < q.writeList.size() &&
         (q.writeList.size() - excess > options_.maxKeptLines || q.writeListBytes > options_.maxKeptBytes)) {
    q.writeListBytes -= q.writeList[excess].text.size();
    ++excess;
  }
  TellOperatorLines(excess);
  q.writeList.erase(q.writeList.begin(), q.writeList.begin() + static_cast<std::ptrdiff_t>(excess));
  q.droppedLines += excess;

  NoteOutcome(outcome.Ok(), outcome.Ok() ? target : outcome.Text());
}

bool CLogWriter::DiskHasRoom(const std::string& stamp) {
  CShared& q = *queue_;
  if (options_.reservedDiskBytes == 0) return true;
  // Once below the reserve, the log waits for an eighth of it more, so that
  // a disk that hovers at the reserve does not turn it on and off by turns.
  const uint64_t wanted = options_.reservedDiskBytes + (q.lowSpace ? options_.reservedDiskBytes / 8 : 0);
  uint64_t free = 0;
  // Free space that cannot be told counts as room: a write then says whether
  // there was any.
  const bool room = files_.FreeSpace(baseDirectory_, free) != 0 || free >= wanted;
  if (room != q.lowSpace) return room;
  q.lowSpace = !room;
  const std::string where =
      "Free space in " + (baseDirectory_ == "." ? std::string("the working folder") : baseDirectory_);
  std::string text;
  if (!room) {
    text = where + " is down to " + Megabytes(free) + ", below the " + Megabytes(options_.reservedDiskBytes) +
           " kept for the host's other files: log lines are left out until there is more.";
  } else {
    text = where + " is back to " + Megabytes(free) + ": " + std::to_string(q.leftOutLines) + " log lines (" +
           std::to_string(q.leftOutBytes) + " bytes) were left out while it was below " +
           Megabytes(options_.reservedDiskBytes) + ".";
    q.leftOutLines = 0;
    q.leftOutBytes = 0;
  }
  q.owedNotices.push_back(stamp + text);
  Tell(text);
  return room;
}

void CLogWriter::NoteOutcome(bool written, const std::string& what) {
  if (written == !failing_) return;
  failing_ = !written;
  const std::string text =
      written ? "The daily log is written again (" + what + ")."
              : "The daily log cannot be written (" + what + "); its lines are kept until it can be, " +
                    "the oldest dropped beyond " + std::to_string(options_.maxKeptLines) + " lines or " +
                    std::to_string(options_.maxKeptBytes / 1024) + " KB.";
  Tell(text);
}

void CLogWriter::TellOperatorLines(size_t count) {
  const std::deque<CShared::CLine>& lines = queue_->writeList;
  for (size_t i = 0; i < count && i < lines.size(); ++i) {
    if (lines[i].lineClass != LogLineClass::kOperator) continue;
    std::string told = lines[i].text;
    CleanLine(told);
    Tell(OnOneLine(std::move(told)));
  }
}

void CLogWriter::Tell(const std::string& text) const {
  if (options_.notice) {
    options_.notice(text);
  } else {
    WriteToStandardError(text);
  }
}

bool CLogWriter::TellLeftOutPeerLines(bool all) {
  if (!peerLines_.NextEnd()) return false;  // no period runs
  const platform::TimePoint now = clock_.Now();
  const std::vector<CPeerLineBudget::CLeftOut> periods = peerLines_.TakeEnded(now, all);
  if (periods.empty()) return false;
  const std::string stamp = StampOf(platform::ToLocalCalendarTime(now));
  for (const CPeerLineBudget::CLeftOut& period : periods) {
    std::string line = stamp + FormatText("Lines about %s that it repeats at will: %llu left out between %s and %s "
                                          "(the first %zu of each %u s are written)",
                                          period.peer.c_str(), static_cast<unsigned long long>(period.lines),
                                          TimeOfDay(platform::ToLocalCalendarTime(period.from)).c_str(),
                                          TimeOfDay(platform::ToLocalCalendarTime(period.to)).c_str(),
                                          options_.peerLinesPerPeriod, options_.peerPeriodMs / 1000);
    // Once the queue is closed (the last pass) the line goes straight to the
    // write list.
    if (!AddLine(line, LogLineClass::kPeer)) {
      queue_->writeListBytes += line.size();
      queue_->writeList.push_back(CShared::CLine{std::move(line), LogLineClass::kPeer});
    }
  }
  return true;
}

std::optional<std::chrono::steady_clock::time_point> CLogWriter::NextPeerPeriodEnd() const {
  const std::optional<platform::TimePoint> end = peerLines_.NextEnd();
  if (!end) return std::nullopt;
  const auto period = std::chrono::milliseconds(options_.peerPeriodMs);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*end - clock_.Now());
  return std::chrono::steady_clock::now() + std::clamp(left, std::chrono::milliseconds::zero(), period);
}

// ---------------------------------------------------------------------------
// The writer

CLogWriter::CLogWriter(const platform::IClock& clock, std::string baseDirectory, CLogWriterOptions options,
                       platform::IFileSystem& files)
    : CLogQueue(options.maxPendingLines, options.maxPendingBytes),
      clock_(clock),
      files_(files),
      baseDirectory_(std::move(baseDirectory)),
      options_(std::move(options)),
      peerLines_(options_.peerLinesPerPeriod, options_.peerPeriodMs, options_.maxCountedPeers),
      worker_("log writer", [this](platform::CWorkerContext& context) { Run(context); }) {
  // No thread: logging stays off for the life of this writer.
  if (!worker_.Start()) queue_->Stop(true);
}

CLogWriter::~CLogWriter() {
  if (!Shutdown()) worker_.Stop(platform::kInfinite);
}

bool CLogWriter::AddLine(std::string line, LogLineClass lineClass) {
  bool wasEmpty = false;
  if (!queue_->Add(std::move(line), lineClass, &wasEmpty)) return false;
  // A line behind others needs no wake-up: the writer has yet to take the
  // first one, and takes them all together.
  if (wasEmpty) queue_->changed.NotifyAll();
  return true;
}

bool CLogWriter::Flush(uint32_t timeoutMs) { return queue_->AwaitPass(timeoutMs); }

bool CLogWriter::Shutdown(uint32_t timeoutMs) {
  // The writer's stop is its own flag, under its lock, so that the pass after
  // it takes every line accepted before it; the worker's Stop then waits.
  queue_->Stop(false);
  return worker_.Stop(timeoutMs);
}

void CLogWriter::Run(platform::CWorkerContext& context) {
  CShared& q = *queue_;
  context.ReportStarted();
  for (;;) {
    const bool last = q.BeginPass(options_.retryIntervalMs, options_.batchWindowMs, NextPeerPeriodEnd());
    // The lines a peer repeated in the periods that ended (in all, at the
    // end) are told in this pass.
    if (TellLeftOutPeerLines(last)) q.TakeAll();
    if (!q.writeList.empty() || !q.unfinishedEntry.empty() || q.droppedLines > 0) WriteBatch(clock_.Now());
    // What the last pass could not write is lost with the writer.
    if (last) TellOperatorLines(q.writeList.size());
    if (last && q.dayFile.IsOpen()) files_.Close(q.dayFile);
    q.EndPass(last);
    if (last) return;
  }
}

// ---------------------------------------------------------------------------
// The folder

platform::CFileResult MakeLogFolder(const std::string& baseDirectory, platform::IFileSystem& files) {
  const std::string path = baseDirectory + "/" + kLogFolderName;
  platform::CFileResult result = platform::EnsureFolder(files, path, kLogFolderMode);
  if (!result.Ok()) return result;
  platform::CFileInfo info;
  const uint32_t code = files.PathStatus(path, info);
  const bool tooOpen = code == 0 && info.Kind == platform::FileKind::kFolder && info.OwnedByUs &&
                       (info.Mode & ~kLogFolderMode) != 0;
  if (!tooOpen) return result;
  result.Code = files.SetMode(path, info.Mode & kLogFolderMode);
  if (result.Code != 0) {
    result.FailedStep = platform::CFileResult::Step::kMakeFolder;
    result.Path = path;
  }
  return result;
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

// Formats the line for `now` and hands it to the writer, of its class. The
// text is formatted once into a buffer of the thread's that has grown to its
// longest line (up to kMostScratchBytes), then copied into a line of its
// exact length: a line never carries spare room into the queue.
__attribute__((format(printf, 4, 0))) bool QueueLine(CLogWriter& writer, platform::TimePoint now,
                                                     LogLineClass lineClass, const char* format, va_list args) {
  char stamp[16];
  FormatStamp(now, stamp);
  const size_t stampLength = std::strlen(stamp);

  constexpr size_t kFirstScratchBytes = 512;
  constexpr size_t kMostScratchBytes = 16 * 1024;
  thread_local std::string scratch(kFirstScratchBytes, '\0');
  va_list again;
  va_copy(again, args);
  const int formatted = std::vsnprintf(scratch.data(), scratch.size(), format, args);
  if (formatted < 0) {
    va_end(again);
    return false;
  }
  const size_t length = static_cast<size_t>(formatted);

  std::string line;
  if (length >= scratch.size() && length < kMostScratchBytes) {
    scratch.resize(length + 1);
    std::vsnprintf(scratch.data(), scratch.size(), format, again);
  }
  if (length < scratch.size()) {
    line.reserve(stampLength + length);
    line.append(stamp, stampLength);
    line.append(scratch.data(), length);
  } else {
    line.resize(stampLength + length);
    std::memcpy(line.data(), stamp, stampLength);
    std::vsnprintf(line.data() + stampLength, length + 1, format, again);
  }
  va_end(again);
  return writer.AddLine(std::move(line), lineClass);
}

}  // namespace

bool LogLine(CLogWriter* writer, const char* format, ...) {
  if (writer == nullptr || format == nullptr) return false;
  va_list args;
  va_start(args, format);
  const bool queued = QueueLine(*writer, writer->clock_.Now(), LogLineClass::kHost, format, args);
  va_end(args);
  return queued;
}

bool LogOperatorLine(CLogWriter* writer, const char* format, ...) {
  if (writer == nullptr || format == nullptr) return false;
  va_list args;
  va_start(args, format);
  const bool queued = QueueLine(*writer, writer->clock_.Now(), LogLineClass::kOperator, format, args);
  va_end(args);
  return queued;
}

bool LogPeerLine(CLogWriter* writer, const std::string& peer, const char* format, ...) {
  if (writer == nullptr || format == nullptr) return false;
  const platform::TimePoint now = writer->clock_.Now();
  // Past the peer's budget the line is only counted. The line that starts a
  // period is admitted, and queuing it makes the writer look again at when
  // the periods end.
  if (!writer->peerLines_.Admit(peer, now)) return true;
  va_list args;
  va_start(args, format);
  const bool queued = QueueLine(*writer, now, LogLineClass::kPeer, format, args);
  va_end(args);
  return queued;
}
