#pragma once
// The daily log: LogLine stamps a line with the local time and queues it; one
// writer thread appends the queued lines to the day's file in batches, so that
// no caller ever waits for the disk.
//
// The file: <base>/VEMORAL_LOGS/VYRmmddyyyy.log (the local date when a batch is
// written), or VYRmmddyyyy_ALT.log when the main file cannot be opened or
// another process holds a lock on it. The writer never creates the folder
// (the programs do, with MakeLogFolder); it creates the files with mode 0640,
// as they hold merchant ids, amounts and invoice numbers, and narrows a day's
// file it finds open to more (one an earlier version made 0666) to 0640.
// Each entry is "[HH:MM:SS]" (local time of the call) and the text, then a
// line of ten hyphens; every line break (LF, or CR LF) reaches the disk as one
// CR LF. On the way the writer cuts lane-link material out of each line
// (ScrubLogLine, StripAdminTranType) and masks any card number, track or PIN
// block a caller let through, as a last defence (MaskCardNumbers,
// MaskPinBlocks in LogMask.h). Text that came from a peer reaches LogLine
// masked and escaped by its caller (LogMask.h), never as it arrived.
//
// Lines a peer can make the host write as often as it likes (a connection,
// its greeting and login, the answer to a message that is no request) go
// through LogPeerLine: within each period of peerPeriodMs, the first
// peerLinesPerPeriod of them about one address are written, the rest only
// counted, and when the period ends one line says how many were left out
// (PeerLineBudget.h); lines still counted when the writer stops are told in
// its last batch.
//
// Each line has a class, chosen by the call that logs it, and the bounds of
// the disk (CLogWriterOptions) hold the classes apart:
//  - a peer line (LogPeerLine, above): what a peer can make the host write at
//    will. The day's file takes it only below maxDayFileBytes, the bound.
//  - a host line (LogLine): the host's own, such as a transaction sent to the
//    processor and its answer. Taken past the bound too, for pastBoundBytes
//    more: a lane whose requests keep the processor busy fills no more.
//  - an operator line (LogOperatorLine): what the operator must find or act
//    on whatever peers did: reversals owed, sent, answered or abandoned,
//    starts and stops, faults of the start and of the reversal ledger. Taken
//    past both.
// The first entry of a class that would take the file past its limit is left
// out, and every later one of that class with it; in its place one line says
// what the file takes no more of today, and the notice is told the same. The
// writer says that too in its first batch into a file it finds past a limit
// (a start on such a day). The writer's own lines (lines dropped, the disk's
// reserve, these) go in past every limit. The next day's file, or a new file
// under the name, starts empty.
// And the log never takes the last of the disk from the host's other files
// (the reversal ledger): while the free space of the base folder's file
// system is below reservedDiskBytes the writer leaves every line out, after
// one line saying so, and tells each operator line it leaves out to the
// notice (below) instead; once the space is back (an eighth of the reserve
// above it, so that a disk that hovers at the reserve does not turn the log
// on and off by turns) it writes first one line saying how many lines it left
// out.
// Each of those turns is also told once to the notice (below). So is any
// other operator line the file never takes: one dropped beyond the bounds of
// the lines kept while the file cannot be written (below), or still kept
// when the writer stops.
//
// The day's file is opened without waiting: anything in its place that is not
// a regular file (a FIFO, a device, a folder, a symbolic link) counts as a
// file that cannot be opened, as does one another process holds locked.
// The writer keeps the day's file open from batch to batch and holds its
// lock only while it writes a batch. Before each batch it looks whether the
// file's name still holds the file it has open (one status call, no open); it
// opens the file again when the date changes, when the file was moved away,
// removed or replaced (or the working directory changed), and after a write
// to it failed. The fallback file is opened for one batch at a time, and the
// main file tried again for the next.
// A batch that cannot be written (no folder, both files refused, a write
// error) is kept and written first in a later batch; the writer retries on its
// own while lines are kept. Bytes that reached the file are never written
// again: when a write stops inside an entry, the rest of that entry is what
// the next batch writes first. The lines kept, and the lines waiting for the
// writer while it is busy (a hung disk), are bounded by count and by bytes
// (CLogWriterOptions): beyond either bound the oldest are dropped, and the
// next written batch starts with one line saying how many. The log cannot
// tell its own failure in the log, so the writer says it elsewhere (standard
// error, which the system journal keeps for a service): once when the log
// stops being written, and once when it is written again.
//
// Threads: LogLine, LogPeerLine, LogOperatorLine, GetLogWriter, Flush and
// CLogQueue's AddLine and Close are thread-safe. Only the writer thread
// touches the file and the write list (TakeAll is its own), and only it calls
// the notice; it hands the count of the lines a peer repeated to AddLine like
// any caller.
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
// outlive the object. A class derived from CLogWriter that overrides AddLine
// calls Shutdown in its own destructor, as the writer thread may call AddLine
// until it ends.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/PeerLineBudget.h"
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

// LogLine for a line about the peer at `peer` (its address) that the peer can
// make the host write at will: queued within the peer's budget, otherwise only
// counted (see above). True when queued or counted; false as for LogLine.
bool LogPeerLine(CLogWriter* writer, const std::string& peer, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// LogLine for a line the operator must find or act on (see above): written
// past the day's bounds while the disk's reserve allows, and told to the
// notice while it does not.
bool LogOperatorLine(CLogWriter* writer, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The class of a queued line (see above).
enum class LogLineClass : uint8_t { kPeer, kHost, kOperator };

// The log folder under a program's working folder, and the modes of the
// folder and of the day's files: the owner and the host's group only.
inline constexpr const char kLogFolderName[] = "VEMORAL_LOGS";
inline constexpr uint32_t kLogFolderMode = 0750;
inline constexpr uint32_t kLogFileMode = 0640;

// Makes <baseDirectory>/VEMORAL_LOGS with kLogFolderMode when it is missing.
// A folder already there that is ours and open to more than kLogFolderMode
// (an earlier version made it 0755) is narrowed to it. Not Ok when the folder
// cannot be made or narrowed; the result's text says why. Any thread.
platform::CFileResult MakeLogFolder(const std::string& baseDirectory,
                                    platform::IFileSystem& files = platform::DefaultFileSystem());

// The lines between the callers and the writer thread, behind the one lock
// that the writer's own state shares.
class CLogQueue {
 public:
  // Far above any burst a healthy disk lets pile up during one batch; they
  // only bound the memory while the writer is stuck in a hung disk.
  static constexpr size_t kMaxPendingLines = 100000;
  static constexpr size_t kMaxPendingBytes = size_t{4} << 20;

  // A line that would take the pending lines beyond maxPendingLines lines or
  // maxPendingBytes bytes of text pushes out the oldest ones, which are
  // counted as dropped (a single line is always taken).
  explicit CLogQueue(size_t maxPendingLines = kMaxPendingLines, size_t maxPendingBytes = kMaxPendingBytes);
  // Appends a copy of the line, of its class, to the pending lines. False
  // (and the line is dropped) once the queue is closed.
  virtual bool AddLine(std::string line, LogLineClass lineClass = LogLineClass::kHost);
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

// How a writer bounds its memory and paces itself; every field has the value
// the program runs with, and tests shorten or shrink them.
struct CLogWriterOptions {
  static constexpr uint32_t kRetryIntervalMs = 1000;
  static constexpr size_t kMaxKeptLines = 10000;
  static constexpr size_t kMaxKeptBytes = size_t{1} << 20;
  static constexpr uint32_t kBatchWindowMs = 5;
  static constexpr size_t kPeerLinesPerPeriod = 100;
  static constexpr uint32_t kPeerPeriodMs = 60000;
  static constexpr size_t kMaxCountedPeers = 1024;
  static constexpr uint64_t kMaxDayFileBytes = uint64_t{256} << 20;
  static constexpr uint64_t kPastBoundBytes = uint64_t{64} << 20;
  static constexpr uint64_t kReservedDiskBytes = uint64_t{64} << 20;

  // How soon kept lines are retried without new traffic.
  uint32_t retryIntervalMs = kRetryIntervalMs;
  // The bounds of the lines waiting for the writer (see CLogQueue).
  size_t maxPendingLines = CLogQueue::kMaxPendingLines;
  size_t maxPendingBytes = CLogQueue::kMaxPendingBytes;
  // The bounds of the lines kept while the file cannot be written (a full
  // disk, a missing folder): beyond either, the oldest are dropped.
  size_t maxKeptLines = kMaxKeptLines;
  size_t maxKeptBytes = kMaxKeptBytes;
  // How long the writer gathers lines after the first one of a batch arrives
  // (a Flush or Shutdown cuts it short; 0: none).
  uint32_t batchWindowMs = kBatchWindowMs;
  // LogPeerLine's budget: the lines about one peer written in each period,
  // the period, and how many peers are counted apart (PeerLineBudget.h).
  size_t peerLinesPerPeriod = kPeerLinesPerPeriod;
  uint32_t peerPeriodMs = kPeerPeriodMs;
  size_t maxCountedPeers = kMaxCountedPeers;
  // The bound: the most bytes a day's file grows to with peer lines, and
  // how many more it takes of host lines (operator lines have no limit but
  // the reserve).
  uint64_t maxDayFileBytes = kMaxDayFileBytes;
  uint64_t pastBoundBytes = kPastBoundBytes;
  // The free space the log leaves to the host's other files in the file
  // system of the base directory (0: none is kept).
  uint64_t reservedDiskBytes = kReservedDiskBytes;
  // Told, in one line without a line break, when the log cannot be written
  // and when it is written again, once each time that changes, when a day's
  // file reaches a limit, when the disk is below the reserve and when it is
  // above it again, and each operator line the file never takes (below the
  // reserve, dropped from the lines kept, or kept when the writer stops): its
  // stamp, its text masked as the file would have it. Called on the writer
  // thread with no lock held. Empty: standard error.
  std::function<void(const std::string&)> notice;
};

class CLogWriter : public CLogQueue {
 public:
  static constexpr uint32_t kShutdownTimeoutMs = 10000;

  // Starts the writer thread. `clock` stamps lines and dates the files (it
  // must outlive this object); `baseDirectory` holds VEMORAL_LOGS ("." is the
  // working directory at the time of each batch). `files` (it must outlive
  // this object) writes the files. If the thread cannot be started, logging
  // is off for the life of the object (LogLine is false).
  CLogWriter(const platform::IClock& clock, std::string baseDirectory, CLogWriterOptions options = {},
             platform::IFileSystem& files = platform::DefaultFileSystem());
  // Shutdown(), then, if the thread has not ended, waits for it without limit.
  ~CLogWriter() override;

  bool AddLine(std::string line, LogLineClass lineClass = LogLineClass::kHost) override;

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
  // The day's file at `path`, open and locked for one batch (writer thread
  // only). Not Ok when it cannot be opened or another process holds its lock.
  platform::CFileResult LockDayFile(const std::string& path);
  // Tells the notice when the log stops or starts being written (writer
  // thread only).
  void NoteOutcome(bool written, const std::string& what);
  // Writer thread: whether the base folder's disk has room for the log
  // beyond the reserve; each turn is owed to the log and told to the notice.
  bool DiskHasRoom(const std::string& stamp);
  // Writer thread: the lines LogPeerLine left out in the periods that ended
  // (in all of them with `all`), one line each through AddLine, or straight
  // into the write list once the queue is closed. True when it told any.
  bool TellLeftOutPeerLines(bool all);
  // Writer thread: when the next period of LogPeerLine's budget ends, on the
  // steady clock; none while no period runs.
  std::optional<std::chrono::steady_clock::time_point> NextPeerPeriodEnd() const;
  void Tell(const std::string& text) const;
  // Writer thread: tells the notice each operator line among the first
  // `count` of the write list, as the file would have it, on one line: lines
  // the file will never take.
  void TellOperatorLines(size_t count);
  friend bool LogLine(CLogWriter* writer, const char* format, ...);
  friend bool LogPeerLine(CLogWriter* writer, const std::string& peer, const char* format, ...);
  friend bool LogOperatorLine(CLogWriter* writer, const char* format, ...);

  const platform::IClock& clock_;
  platform::IFileSystem& files_;
  const std::string baseDirectory_;
  const CLogWriterOptions options_;
  CPeerLineBudget peerLines_;
  bool failing_ = false;  // the writer thread's: the last batch could not be written
  // Last, so that it is stopped before anything its body uses goes away.
  platform::CWorker worker_;
};

// The cutting rules, applied by the writer thread to each line before it is
// written, in this order, before the masks of LogMask.h; exposed for tests.
// ScrubLogLine replaces an encrypted lane frame (FS "1" or FS "2" up to the
// "sent to" / "received from" that follows it) by " Encrypted Msg ] "; in
// lines without a frame it removes the first DC1..DC2 span and then the first
// RS..US span. StripAdminTranType removes the first "TranType=Administrative"
// and the one character after it. Stateless; any thread.
void ScrubLogLine(std::string& line);
void StripAdminTranType(std::string& line);
