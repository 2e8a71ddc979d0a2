#pragma once
// CLedgerWriter: a file that grows by whole entries, with group commit,
// written afresh from its owner's live text when it grows long or after a
// failed write or sync. The reversal ledger (ReversalLedger.h) writes through it.
//
// The file: the entries written so far (its data), then zero bytes up to a
// multiple of chunkBytes. Entries are written in place at the end of the
// data, so a sync of them (fdatasync) has no file size or block to commit
// and costs the disk one flush; a write that does not fit writes the next
// chunk of zeros with it. A reader takes the zero bytes at the end as free
// space (LedgerEntries.h). The data only ever grows at its end, one write
// after the other, so a kill leaves at most the last write cut short.
//
// Lines are queued and given a ticket (Queue) with what they need:
//  - kWritten: in the file (they last through a kill of the process);
//  - kSynced: in the file and proven durable (they last through a power cut);
//  - kSyncSoon: in the file, and made durable soon without the caller
//    waiting for it: the next sync anyone takes carries them, and when none
//    has within syncSoonMs of their queueing, the writer's own thread takes
//    one. While they are not durable (that sync failed, or the write that
//    carried them), the thread keeps trying, with the sync or the rewrite a
//    failure calls for, at pauses that double up to retryPauseMaxMs; the log
//    says once that the ledger cannot be made durable, and once that it is
//    again (lines the operator must act on, LogWriter.h).
// The caller then waits until its ticket is done (WaitFor). Whoever waits
// takes the turn its ticket needs when none of that kind runs, on its own
// thread, so no thread is woken to do another's writing; one that finds the
// turn taken sleeps until that turn ends, and is woken only when its ticket
// is done or it may take the next turn. A caller with other work to do (a
// connection to make) queues its lines first and waits for them later. The
// turns:
//  - a write turn writes everything queued so far in one positioned write;
//  - a sync turn makes what is written so far durable with one fdatasync,
//    and nothing queued after it: a ticket still waiting for its write is
//    never counted as synced; a write turn may run beside it;
//  - a rewrite turn (a write turn that finds a rewrite due) replaces the file
//    with `LiveText()` and its zero bytes through WriteAtomically (the new
//    file synced, renamed, its folder synced) and drops the lines queued
//    before it: the owner's live text already holds what they say. It waits
//    until no sync runs, so it never replaces a descriptor a sync is using.
//
// A failed write or sync spoils the descriptor: nothing written to it since
// its last good sync counts as durable (the system may have dropped those
// pages, and a later fdatasync on it would not say so again). Every kSynced
// ticket not yet proven durable then fails, no sync is taken on that
// descriptor again, and the next write turn is a rewrite; only a rewrite
// that succeeds whole makes anything durable again. A rewrite is due too when
// one was asked for (Rewrite, or the first turn), when nothing is live and
// the data is longer than compactIdleBytes, and when it is longer than
// compactBytes and twice the live text. A rewrite that fails at any step
// (its file or folder could not be synced included) is a failed turn.
//
// The owner's contract: it changes its live state BEFORE it queues the lines
// that say so, and LiveText() returns the whole file as the live state stands
// (the header first). Then a rewrite never loses a change, and a line that
// reaches the file after a rewrite that already holds its change is said
// twice, which a replay must (and the ledger's does) take as once.
//
// Results: WaitFor is true once the ticket's lines are written (and, kSynced,
// proven durable); false when a turn that carried them failed, or a failure
// spoiled the file before a kSynced ticket was proven durable: they may not
// be in the file, or may not last a power cut. A kSyncSoon ticket is true
// once written; should it fail, or its sync, the writer's thread's rewrite
// holds what it says. A failed turn is logged, but for the thread's own tries
// (above).
//
// Threads: every method is thread-safe. The lock is held only to queue lines
// and to take or end a turn (waking the waiters that turn concerns), never
// during a write, a sync or LiveText (which takes the owner's own lock: the
// owner must not call the writer while it holds that lock). The writer's own
// thread (for kSyncSoon) runs from construction until Shutdown, which the
// owner calls before anything LiveText uses goes; the destructor calls it too.
// Its pauses between tries keep a failing disk from being hammered; new lines
// do not cut them short.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "core/LogWriter.h"
#include "platform/File.h"
#include "platform/Mutex.h"
#include "platform/Thread.h"

struct CLedgerWriterSettings {
  static constexpr size_t kDefaultCompactIdleBytes = 64u << 10;
  static constexpr size_t kDefaultCompactBytes = 4u << 20;
  static constexpr size_t kDefaultChunkBytes = 256u << 10;
  static constexpr uint32_t kDefaultSyncSoonMs = 5;
  static constexpr uint32_t kDefaultRetryPauseMaxMs = 1000;
  // syncSoonMs: no thread of the writer's own; kSyncSoon lines wait for the
  // next sync a caller takes (for tests that take every turn themselves).
  static constexpr uint32_t kNoSyncThread = UINT32_MAX;

  size_t compactIdleBytes = kDefaultCompactIdleBytes;
  size_t compactBytes = kDefaultCompactBytes;
  // The file is kept a multiple of this long, zero bytes after the data (0:
  // exactly as long as its data, every write growing it).
  size_t chunkBytes = kDefaultChunkBytes;
  // How long kSyncSoon lines wait for another caller's sync before the
  // writer's own thread takes one.
  uint32_t syncSoonMs = kDefaultSyncSoonMs;
  // The longest pause from the start of one of the thread's tries to the
  // next while kSyncSoon lines cannot be made durable (the first is twice
  // syncSoonMs, each next one twice the last).
  uint32_t retryPauseMaxMs = kDefaultRetryPauseMaxMs;
  // The steady clock the thread's waits are measured on (empty: the real
  // one); a test steps its own. Called with the writer's lock held.
  std::function<std::chrono::steady_clock::time_point()> now;
  // Told, in one line, when the file cannot be written and when it is
  // written again, once each time that changes (the log may be on the same
  // full disk). Called on a turn's thread with no lock held. Empty: standard
  // error (the system journal when the host runs as a service).
  std::function<void(const std::string&)> notice;
};

class CLedgerWriter {
 public:
  enum class Durability { kWritten, kSyncSoon, kSynced };
  using LiveText = std::function<std::string()>;

  // `log` may be null. `liveText` is called on a turn's thread.
  CLedgerWriter(std::string path, uint32_t mode, platform::IFileSystem& files, CLogWriter* log,
                CLedgerWriterSettings settings, LiveText liveText);
  ~CLedgerWriter();
  CLedgerWriter(const CLedgerWriter&) = delete;
  CLedgerWriter& operator=(const CLedgerWriter&) = delete;

  // Queues `lines` (whole entries); `liveBytes`: the size of the owner's live
  // text once this change is made (0: nothing live). The ticket to wait for,
  // once, with WaitFor, which then waits for `durability` (kSyncSoon: for the
  // write). Nothing is written before someone waits.
  uint64_t Queue(std::string lines, size_t liveBytes, Durability durability) EXCLUDES(mutex_);
  // Waits for a ticket Queue gave (see above); true when it made it.
  bool WaitFor(uint64_t ticket) EXCLUDES(mutex_);
  // Takes the turns the ticket still needs while they are free, and returns
  // as soon as it is done or one it needs is another caller's, never
  // waiting: for a caller with something else to wait for meanwhile. Its
  // WaitFor follows.
  void Advance(uint64_t ticket) EXCLUDES(mutex_);
  // Queue and WaitFor.
  bool Append(std::string lines, Durability durability, size_t liveBytes) EXCLUDES(mutex_);
  // Writes the file afresh from LiveText now; true once the new file is in
  // place and durable.
  bool Rewrite() EXCLUDES(mutex_);
  // Makes everything queued so far durable: written afresh when a failure
  // spoiled the file. True once it is.
  bool Flush() EXCLUDES(mutex_);
  // Ends the writer's own thread (after the turn it may be taking); kSyncSoon
  // lines then wait for the next caller's sync. Harmless when called again.
  void Shutdown() EXCLUDES(mutex_);

  const std::string& Path() const { return path_; }
  // The bytes of data in the file (its zero bytes left out).
  uint64_t FileBytes() const EXCLUDES(mutex_);

 private:
  using Clock = std::chrono::steady_clock;
  enum class TurnKind { kNone, kWrite, kRewrite, kSync };
  struct CTurn {
    TurnKind Kind = TurnKind::kNone;
    std::string Text;
    uint64_t From = 0;     // the tickets after it...
    uint64_t Through = 0;  // ... up to this one are carried
    uint64_t At = 0;       // a write: where its text goes
    uint64_t Data = 0;     // ... and how much of it is data (the rest zero bytes)
  };
  struct CWaiter {
    Durability What = Durability::kWritten;
    bool Failed = false;
  };
  enum class Standing { kDone, kNeedsWrite, kNeedsSync };

  uint64_t QueueLocked(std::string lines, size_t liveBytes, Durability durability) REQUIRES(mutex_);
  bool RewriteDueLocked() const REQUIRES(mutex_);
  Standing StandingLocked(uint64_t ticket, const CWaiter& waiter) const REQUIRES(mutex_);
  // The turn of that kind may be taken now.
  bool WriteFreeLocked() const REQUIRES(mutex_);
  bool SyncFreeLocked() const REQUIRES(mutex_);
  // Takes turns until `ticket` is done; false when the turn that carried it
  // failed. Its waiter entry goes. Without `wait`: returns (false, the entry
  // kept) instead of waiting for another caller's turn, or once done.
  // `quiet`: the turns it takes log no failure (the thread's tries).
  bool Drive(uint64_t ticket, bool wait, bool quiet = false) EXCLUDES(mutex_);
  void TakeWriteTurnLocked(CTurn& turn) REQUIRES(mutex_);
  void TakeSyncTurnLocked(CTurn& turn) REQUIRES(mutex_);
  void RunWriteTurn(CTurn& turn, bool quiet) EXCLUDES(mutex_);
  void RunSyncTurn(const CTurn& turn, bool quiet) EXCLUDES(mutex_);
  // A write or sync failed: the descriptor is spoiled (see above).
  void SpoilLocked() REQUIRES(mutex_);
  // Wakes the sleeping waiters whose tickets are done, and the first one
  // that needs a turn that is free now; and the writer's own thread.
  void WakeLocked() REQUIRES(mutex_);
  // The waiters of tickets in (from, through] that asked for `durability`
  // (or more) learn that their turn failed.
  void FailWaitersLocked(uint64_t from, uint64_t through, Durability durability) REQUIRES(mutex_);
  // kSyncSoon lines are not yet durable.
  bool SyncOwedLocked() const REQUIRES(mutex_);
  // The writer's own thread: takes the sync kSyncSoon lines wait for, and
  // tries again while they cannot be made durable.
  void SyncSoon() EXCLUDES(mutex_);
  enum class SoonStep { kStop, kTry, kDurable };
  // The thread waits until it is to try (at `retryAt` after a failed try,
  // else syncSoonMs after the lines were queued), or until the lines are
  // durable without it after a failed try, or it stops.
  SoonStep AwaitSoonStepLocked(bool failed, Clock::time_point retryAt) REQUIRES(mutex_);
  Clock::time_point NowLocked() const REQUIRES(mutex_);
  // The data padded with zero bytes to the next multiple of chunkBytes.
  uint64_t PaddedSize(uint64_t dataBytes) const;
  // Logs a failed turn (unless `quiet`), and tells the notice when the file
  // starts or stops failing.
  void Report(const platform::CFileResult& result, bool wasFailing, bool nowFailing, bool quiet);

  const std::string path_;
  const uint32_t mode_;
  platform::IFileSystem& files_;
  CLogWriter* const log_;
  const CLedgerWriterSettings settings_;
  const LiveText liveText_;
  // Written in write turns, synced in sync turns, replaced in rewrite turns
  // (which run while no other turn does).
  platform::CFileDescriptor file_;

  mutable platform::CMutex mutex_;
  std::string pending_ GUARDED_BY(mutex_);
  // Tickets someone will wait for, with what they wait for.
  std::map<uint64_t, CWaiter> waiters_ GUARDED_BY(mutex_);
  // The tickets whose callers sleep in Drive, each with the caller's own
  // condition, notified with the lock held (so never after it has gone on).
  std::map<uint64_t, platform::CCondition*> sleepers_ GUARDED_BY(mutex_);
  uint64_t queuedTicket_ GUARDED_BY(mutex_) = 0;
  uint64_t writtenTicket_ GUARDED_BY(mutex_) = 0;  // every ticket up to it is written (or failed)
  uint64_t durableTicket_ GUARDED_BY(mutex_) = 0;  // every ticket up to it is proven durable
  uint64_t syncThrough_ GUARDED_BY(mutex_) = 0;    // the sync running carries the tickets up to it
  uint64_t dataBytes_ GUARDED_BY(mutex_) = 0;      // where the next write goes
  uint64_t fileBytes_ GUARDED_BY(mutex_) = 0;      // the data and its zero bytes
  size_t liveBytes_ GUARDED_BY(mutex_) = 0;
  bool writing_ GUARDED_BY(mutex_) = false;
  bool rewriting_ GUARDED_BY(mutex_) = false;
  bool syncing_ GUARDED_BY(mutex_) = false;
  bool rewriteDue_ GUARDED_BY(mutex_) = true;
  bool spoiled_ GUARDED_BY(mutex_) = false;  // a failure since the file was last written afresh
  bool failing_ GUARDED_BY(mutex_) = false;  // the last turn failed
  std::string lastFailure_ GUARDED_BY(mutex_);  // ... why the last that failed did
  // The writer's own thread, and what it waits for.
  enum class SoonWait { kNone, kForLines, kForDeadline, kForSync };
  SoonWait soonWait_ GUARDED_BY(mutex_) = SoonWait::kNone;
  uint64_t soonTicket_ GUARDED_BY(mutex_) = 0;     // the last kSyncSoon ticket
  Clock::time_point soonSince_ GUARDED_BY(mutex_);  // when the first of them not yet durable was queued
  bool stopping_ GUARDED_BY(mutex_) = false;
  platform::CCondition soonChanged_;
  platform::CThread thread_;
};
