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
// StripAdminTranType) and drops lines that carry "TStream=Vemoral".
//
// A batch that cannot be written (no folder, both files locked, a write error)
// is kept and written first in a later batch; the writer retries on its own
// while lines are kept. At most kMaxKeptLines are kept: beyond that the oldest
// are dropped, and the next written batch starts with one line saying how many.
//
// Threads: LogLine, GetLogWriter, Flush and CLogQueue's AddLine and Close are
// thread-safe. Only the writer thread touches the file and the write list
// (TakeAll, ScrubLogLine and StripAdminTranType are its own).
// Shutdown belongs to the owner (the process-wide writer: the exit hook or the
// application's own exit path) and is not called concurrently with itself.
// Lifetime: GetLogWriter's writer is never destroyed; it is shut down at
// process exit (or earlier by an explicit Shutdown), after which LogLine
// returns false from any thread. A writer built for a test is shut down by its
// destructor; the clock it was given must outlive the object.

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"

class CLogWriter;

// The process-wide writer (base directory "." and the system clock); the first
// call creates it and starts its thread. Never null; never destroyed.
CLogWriter* GetLogWriter();

// Queues one formatted line stamped with the local time. The format is a
// literal; text from a lane or a file only ever travels as an argument.
// False (line dropped) when the writer is null, stopping or stopped.
bool LogLine(CLogWriter* writer, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The lines between the callers and the writer thread. The lines and their
// lock sit in a block that a writer thread co-owns, so a thread that outlives
// its queue object never touches freed memory.
class CLogQueue {
 public:
  CLogQueue();
  // Appends a copy of the line to the pending lines. False (and the line is
  // dropped) once the queue is closed.
  virtual bool AddLine(std::string line);
  virtual ~CLogQueue();
  CLogQueue(const CLogQueue&) = delete;
  CLogQueue& operator=(const CLogQueue&) = delete;

  // Moves every pending line, in order, to the end of the write list (after
  // any lines still kept there). Writer thread only.
  void TakeAll();
  // From now on AddLine refuses every line.
  void Close();

 protected:
  struct CShared;
  std::shared_ptr<CShared> queue_;
};

class CLogWriter : public CLogQueue {
 public:
  static constexpr uint32_t kShutdownTimeoutMs = 10000;
  static constexpr uint32_t kRetryIntervalMs = 1000;
  static constexpr size_t kMaxKeptLines = 10000;

  // Starts the writer thread. `clock` stamps lines and dates the files (it
  // must outlive this object); `baseDirectory` holds VEMORAL_LOGS ("." is the
  // working directory at the time of each batch). `retryIntervalMs`: how soon
  // kept lines are retried without new traffic. If the thread cannot be
  // started, logging is off for the life of the object (LogLine is false).
  CLogWriter(const platform::IClock& clock, std::string baseDirectory,
             uint32_t retryIntervalMs = kRetryIntervalMs);
  ~CLogWriter() override;  // Shutdown()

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
  // timeoutMs for it to end. True when the thread ended; false on time-out:
  // the thread is then left to finish on its own (the lines it had not
  // written are lost) and never touches this object or the clock again.
  // Later calls only refuse lines.
  bool Shutdown(uint32_t timeoutMs = kShutdownTimeoutMs);

 private:
  struct CState;
  static void Run(std::shared_ptr<CShared> queue, std::shared_ptr<CState> state);
  friend bool LogLine(CLogWriter* writer, const char* format, ...);

  const platform::IClock& clock_;
  std::shared_ptr<CState> state_;
  std::thread thread_;
};

// The cutting rules, applied by the writer thread to each line before it is
// written; exposed for tests. ScrubLogLine replaces an encrypted lane frame
// (FS "1" or FS "2" up to the "sent to" / "received from" that follows it) by
// " Encrypted Msg ] "; in lines without a frame it removes the first
// DC1..DC2 span and then the first RS..US span. StripAdminTranType removes the
// first "TranType=Administrative" and the one character after it.
void ScrubLogLine(std::string& line);
void StripAdminTranType(std::string& line);
