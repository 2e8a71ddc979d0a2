#pragma once
// The daily log: LogLine stamps a line with the local time and queues it; one
// writer thread appends the queued lines to the day's file in batches, so that
// no caller ever waits for the disk.
//
// The file: <base>/VEMORAL_LOGS/VYRmmddyyyy.log (the local date when a batch is
// written), or VYRmmddyyyy_ALT.log when the main file cannot be opened or
// another process holds a lock on it. The writer never creates the folder.
// Each entry is "[HH:MM:SS]" (local time of the call) and the text, then a
// line of ten hyphens; every line break reaches the disk as CR LF. On the way
// the writer cuts lane-link material out of each line (ScrubLogLine,
// StripAdminTranType), masks any card number a caller let through, as a last
// defence (MaskCardNumbers), and drops lines that carry "TStream=Vemoral".
//
// The day's file is opened without waiting: anything in its place that is not
// a regular file (a FIFO, a device, a folder, a symbolic link) counts as a
// file that cannot be opened, as does one another process holds locked.
// A batch that cannot be written (no folder, both files refused, a write
// error) is kept and written first in a later batch; the writer retries on its
// own while lines are kept. Bytes that reached the file are never written
// again: when a write stops inside an entry, the rest of that entry is what
// the next batch writes first. At most kMaxKeptLines are kept, and at most
// maxPendingLines wait for the writer while it is busy (a hung disk): beyond
// either the oldest are dropped, and the next written batch starts with one
// line saying how many.
//
// Threads: LogLine, GetLogWriter, Flush and CLogQueue's AddLine and Close are
// thread-safe. Only the writer thread touches the file and the write list
// (TakeAll, ScrubLogLine, StripAdminTranType and MaskCardNumbers are its own).
// Shutdown belongs to the owner (the process-wide writer: the exit hook or the
// application's own exit path) and is not called concurrently with itself.
// Lifetime: GetLogWriter's writer is never destroyed; it is shut down at
// process exit (or earlier by an explicit Shutdown), after which LogLine
// returns false from any thread. Should its thread be stuck in the disk past
// the exit hook's wait, it is ended with the process; it only ever touches the
// writer, the system clock and the default file system, none of which is ever
// freed. A writer built for a
// test is shut down by its destructor, which waits for the thread without
// limit, so the thread never outlives the object; the clock it was given must
// outlive the object.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Clock.h"
#include "platform/File.h"
#include "platform/Worker.h"

class CLogWriter;

// The process-wide writer (base directory "." and the system clock); the first
// call creates it and starts its thread. Never null; never destroyed.
CLogWriter* GetLogWriter();

// Queues one formatted line stamped with the local time. The format is a
// literal; text from a lane or a file only ever travels as an argument.
// False (line dropped) when the writer is null, stopping or stopped.
bool LogLine(CLogWriter* writer, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The lines between the callers and the writer thread, behind the one lock
// that the writer's own state shares.
class CLogQueue {
 public:
  // Far above any burst a healthy disk lets pile up during one batch; it
  // only bounds the memory while the writer is stuck in a hung disk.
  static constexpr size_t kMaxPendingLines = 100000;

  // maxPendingLines: how many lines may wait for the writer; a line beyond
  // that pushes out the oldest one, which is counted as dropped.
  explicit CLogQueue(size_t maxPendingLines = kMaxPendingLines);
  // Appends a copy of the line to the pending lines. False (and the line is
  // dropped) once the queue is closed.
  virtual bool AddLine(std::string line);
  virtual ~CLogQueue();
  CLogQueue(const CLogQueue&) = delete;
  CLogQueue& operator=(const CLogQueue&) = delete;

  // Moves every pending line, in order, to the end of the write list (after
  // any lines still kept there), and adds the lines pushed out of the pending
  // lines to the count of dropped ones. Writer thread only.
  void TakeAll();
  // From now on AddLine refuses every line.
  void Close();

 protected:
  struct CShared;
  const std::unique_ptr<CShared> queue_;
};

class CLogWriter : public CLogQueue {
 public:
  static constexpr uint32_t kShutdownTimeoutMs = 10000;
  static constexpr uint32_t kRetryIntervalMs = 1000;
  static constexpr size_t kMaxKeptLines = 10000;
  static constexpr uint32_t kBatchWindowMs = 5;

  // Starts the writer thread. `clock` stamps lines and dates the files (it
  // must outlive this object); `baseDirectory` holds VEMORAL_LOGS ("." is the
  // working directory at the time of each batch). `retryIntervalMs`: how soon
  // kept lines are retried without new traffic. `maxPendingLines`: see
  // CLogQueue. `files` (it must outlive this object) writes the files.
  // `batchWindowMs`: how long the writer gathers lines after the first one
  // of a batch arrives (a Flush or Shutdown cuts it short; 0: none). If the
  // thread cannot be started, logging is off for the life of the object
  // (LogLine is false).
  CLogWriter(const platform::IClock& clock, std::string baseDirectory,
             uint32_t retryIntervalMs = kRetryIntervalMs, size_t maxPendingLines = kMaxPendingLines,
             platform::IFileSystem& files = platform::DefaultFileSystem(), uint32_t batchWindowMs = kBatchWindowMs);
  // Shutdown(), then, if the thread has not ended, waits for it without limit.
  ~CLogWriter() override;

  bool AddLine(std::string line) override;

  // Returns once every line queued before the call has been through the
  // writer: written, dropped by the cutting rules, or kept because the file
  // could not be written (a pass is made even when nothing new is queued, so
  // kept lines are retried). True when that pass left no line kept; false when
  // lines are kept, on time-out, or once the writer has stopped.
  // Lines kept from earlier (logged while the folder was missing) are written
  // first, so a test that reads the file back should look for its own lines
  // rather than expect the file to hold nothing else.
  bool Flush(uint32_t timeoutMs);

  // Refuses new lines, lets the thread write what was queued, and waits up to
  // timeoutMs for it to end. True when the thread ended (it is joined); false
  // on time-out: the thread, stuck in the disk, ends once the disk lets it
  // finish its pass, and a later Shutdown or the destructor joins it.
  bool Shutdown(uint32_t timeoutMs = kShutdownTimeoutMs);

 private:
  void Run(platform::CWorkerContext& context);
  void WriteBatch(platform::TimePoint now);
  friend bool LogLine(CLogWriter* writer, const char* format, ...);

  const platform::IClock& clock_;
  platform::IFileSystem& files_;
  const std::string baseDirectory_;
  const uint32_t retryIntervalMs_;
  const uint32_t batchWindowMs_;
  // Last, so that it is stopped before anything its body uses goes away.
  platform::CWorker worker_;
};

// The cutting rules, applied by the writer thread to each line before it is
// written, in this order; exposed for tests. ScrubLogLine replaces an encrypted lane frame
// (FS "1" or FS "2" up to the "sent to" / "received from" that follows it) by
// " Encrypted Msg ] "; in lines without a frame it removes the first
// DC1..DC2 span and then the first RS..US span. StripAdminTranType removes the
// first "TranType=Administrative" and the one character after it.
// MaskCardNumbers replaces by 'X' every digit but the last four of each run of
// 13 to 19 digits (no digit right before or after it) whose last digit is the
// Luhn check digit of the others, as a card number's is; the run keeps its
// length, and 'X' is the mask the callers' own masking writes.
void ScrubLogLine(std::string& line);
void StripAdminTranType(std::string& line);
void MaskCardNumbers(std::string& line);
