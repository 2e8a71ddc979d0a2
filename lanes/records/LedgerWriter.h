#pragma once
// CLedgerWriter: an append-only file with group commit, written afresh from
// its owner's live text when it grows long or after a failed write. The
// reversal ledger (ReversalLedger.h) writes through it.
//
// Lines are queued and given a ticket (Queue); a caller then waits until its
// ticket is written, or written and synced (WaitFor). Whoever waits takes a
// turn when none of that kind runs, so no thread is woken to do another's
// writing. A caller with other work to do meanwhile (a connection to make)
// starts its ticket instead (Start): its lines are written at once, and with
// backgroundSync the writer's own sync thread makes them durable beside it,
// so that its later WaitFor usually finds them synced. The turns:
//  - a write turn writes everything queued so far in one write(2) on the
//    O_APPEND descriptor;
//  - a sync turn makes everything written so far durable with one fdatasync;
//    a write turn may run beside it;
//  - a rewrite turn (a write turn that finds a rewrite due) replaces the file
//    with `LiveText()` through WriteAtomically (synced) and drops the lines
//    queued before it: the owner's live text already holds what they say. It
//    waits until no sync runs, so the descriptor it replaces is free.
// A rewrite is due when one was asked for (Rewrite, or the first turn),
// after a failed write or sync (a short write may have left part of an entry,
// which the new file does not have), when nothing is live and the file is
// longer than compactIdleBytes, and when it is longer than compactBytes and
// twice the live text.
//
// The owner's contract: it changes its live state BEFORE it queues the lines
// that say so, and LiveText() returns the whole file as the live state stands
// (the header first). Then a rewrite never loses a change, and a line that
// reaches the file after a rewrite that already holds its change is said
// twice, which a replay must (and the ledger's does) take as once.
//
// Results: WaitFor is true once the ticket's lines are written (and synced
// when asked), false when the turn that carried them failed: they may not be
// in the file. The failure is logged once per turn; the next turn writes the
// file afresh.
//
// Threads: every method is thread-safe. The lock is held only to queue lines
// and to take or end a turn, never during a write, a sync or LiveText (which
// takes the owner's own lock: the owner must not call the writer while it
// holds that lock).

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

  size_t compactIdleBytes = kDefaultCompactIdleBytes;
  size_t compactBytes = kDefaultCompactBytes;
  // A thread of the writer's own syncs the tickets callers Start. False:
  // they are synced by their WaitFor (tests that want every file call in
  // one thread's order).
  bool backgroundSync = true;
  // Told, in one line, when the file cannot be written and when it is
  // written again, once each time that changes (the log may be on the same
  // full disk). Called on a turn's thread with no lock held. Empty: standard
  // error (the system journal when the host runs as a service).
  std::function<void(const std::string&)> notice;
};

class CLedgerWriter {
 public:
  enum class Durability { kWritten, kSynced };
  static constexpr size_t kSyncThreadStackBytes = 64u << 10;
  using LiveText = std::function<std::string()>;

  // `log` may be null. `liveText` is called on a turn's thread.
  CLedgerWriter(std::string path, uint32_t mode, platform::IFileSystem& files, CLogWriter* log,
                CLedgerWriterSettings settings, LiveText liveText);
  // Ends and joins the sync thread.
  ~CLedgerWriter();
  CLedgerWriter(const CLedgerWriter&) = delete;
  CLedgerWriter& operator=(const CLedgerWriter&) = delete;

  // Queues `lines` (whole entries); `liveBytes`: the size of the owner's live
  // text once this change is made (0: nothing live). The ticket to wait for,
  // once, with WaitFor, which then waits for `durability`.
  uint64_t Queue(std::string lines, size_t liveBytes, Durability durability) EXCLUDES(mutex_);
  // Waits for a ticket Queue gave (see above); true when it made it.
  bool WaitFor(uint64_t ticket) EXCLUDES(mutex_);
  // Writes the ticket's lines now (taking a write turn, or waiting for the
  // one that carries them) and has them synced beside the caller; false when
  // their write failed. The caller still calls WaitFor for the ticket.
  bool Start(uint64_t ticket) EXCLUDES(mutex_);
  // Queue and WaitFor.
  bool Append(std::string lines, Durability durability, size_t liveBytes) EXCLUDES(mutex_);
  // Writes the file afresh from LiveText now; true once the new file is in
  // place and synced.
  bool Rewrite() EXCLUDES(mutex_);
  // Makes the file hold everything queued so far, synced: written afresh
  // when a failed write left it behind. True once it does.
  bool Flush() EXCLUDES(mutex_);

  const std::string& Path() const { return path_; }
  uint64_t FileBytes() const EXCLUDES(mutex_);

 private:
  struct CTurn {
    std::string Text;
    uint64_t From = 0;      // the tickets after it...
    uint64_t Through = 0;   // ... up to this one are carried
    bool Rewrite = false;
  };

  bool RewriteDueLocked() const REQUIRES(mutex_);
  // Takes turns until `ticket` is written (and synced, with `synced`);
  // false when the turn that carried it failed.
  // `forget`: the ticket is done with (its waiter entry goes).
  bool Drive(uint64_t ticket, bool synced, bool forget) EXCLUDES(mutex_);
  // The sync thread: syncs what callers started, until stopSyncing_.
  void SyncLoop() EXCLUDES(mutex_);
  void TakeWriteTurnLocked(CTurn& turn) REQUIRES(mutex_);
  void RunWriteTurn(CTurn& turn) EXCLUDES(mutex_);
  void RunSyncTurn(uint64_t from, uint64_t through) EXCLUDES(mutex_);
  // The waiters of tickets in (from, through] that asked for `durability`
  // (or more) learn that their turn failed.
  void FailWaitersLocked(uint64_t from, uint64_t through, Durability durability) REQUIRES(mutex_);
  // Logs a failed turn, and tells the notice when the file starts or stops
  // failing.
  void Report(const platform::CFileResult& result, bool wasFailing, bool nowFailing);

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
  platform::CCondition turnEnded_;
  platform::CCondition syncerWake_;  // the sync thread's: something to sync, or stop
  std::string pending_ GUARDED_BY(mutex_);
  // Tickets someone waits for, with what they wait for; false once failed.
  struct CWaiter {
    Durability What = Durability::kWritten;
    bool Failed = false;
  };
  std::map<uint64_t, CWaiter> waiters_ GUARDED_BY(mutex_);
  uint64_t queuedTicket_ GUARDED_BY(mutex_) = 0;
  uint64_t writtenTicket_ GUARDED_BY(mutex_) = 0;  // every ticket up to it is written (or failed)
  uint64_t syncedTicket_ GUARDED_BY(mutex_) = 0;   // every ticket up to it is synced (or failed)
  uint64_t fileBytes_ GUARDED_BY(mutex_) = 0;
  size_t liveBytes_ GUARDED_BY(mutex_) = 0;
  bool writing_ GUARDED_BY(mutex_) = false;
  bool rewriting_ GUARDED_BY(mutex_) = false;
  bool syncing_ GUARDED_BY(mutex_) = false;
  bool rewriteDue_ GUARDED_BY(mutex_) = true;
  bool failing_ GUARDED_BY(mutex_) = false;  // the last turn failed
  uint64_t syncWanted_ GUARDED_BY(mutex_) = 0;  // the last ticket started for the sync thread
  bool stopSyncing_ GUARDED_BY(mutex_) = false;
  // Last: started once everything it uses is made, joined first.
  platform::CThread syncThread_;
};
