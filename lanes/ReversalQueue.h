#pragma once
// CReversalQueue (ReversalQueue): the timeout reversals the host owes the
// processor and that are not yet finished, in the order they were queued,
// kept in memory and in the reversal journal (ReversalJournal.h).
//
// A reversal is queued by AddTimeoutReversal (TimeoutReversal.h) and stays
// owed until the reversal worker reports it finished (answered by the
// processor, or failed with its next attempt already queued, or failed for the
// last time). Between the two it is either queued here, waiting to be moved
// into InFlightRequests, or taken by the worker. The journal holds every owed
// reversal, queued or taken; at start-up Load brings them all back as queued,
// with their attempt counts, so a stop, a crash or a power cut loses none.
//
// Each queued reversal carries a sequence id of this queue (1..999999, the
// rule of CRequestQueue, separate from InFlightRequests' ids) and, for the
// worker, a journal id that stays with it until it is finished.
//
// Journal writes: Add and Finish return once the journal on disk holds the
// change (true) or its write failed (false; the change stands in memory all
// the same, and the failure goes to the log). Writes happen outside the lock,
// one at a time (a writer's turn); a write always stores the latest set, so
// several callers' changes may reach the disk in one write.
//
// Threads: every method is thread-safe; Load belongs to start-up, before the
// queue is shared.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/LogWriter.h"
#include "lanes/ReversalJournal.h"
#include "platform/Event.h"
#include "platform/File.h"
#include "platform/Mutex.h"
#include "transaction/Request.h"

class CReversalQueue {
 public:
  static constexpr int kMaxSequenceId = 999999;

  // A reversal the worker took: its journal id and the record.
  struct CTaken {
    uint64_t JournalId = 0;
    CRequest Record;
  };

  // `journalPath`: CReversalJournal::JournalPath of the working folder. `log`
  // may be null (nothing is logged).
  CReversalQueue(std::string journalPath, CLogWriter* log,
                 platform::IFileSystem& files = platform::DefaultFileSystem());
  virtual ~CReversalQueue();
  CReversalQueue(const CReversalQueue&) = delete;
  CReversalQueue& operator=(const CReversalQueue&) = delete;

  // Start-up: queues every reversal the journal holds, in its order, and logs
  // what it found. A damaged journal is kept aside (logged with its new name)
  // and the entries that could be read are journalled afresh.
  CReversalJournal::LoadOutcome Load() EXCLUDES(mutex_);

  // Queues a copy of the reversal at the tail; writes its sequence id into the
  // caller's record. True once the journal holds it.
  bool Add(CRequest& reversal) EXCLUDES(mutex_);

  // Copies of the queued (not taken) reversals, in order.
  void Snapshot(std::vector<CRequest>& out) const EXCLUDES(mutex_);
  // The number of queued (not taken) reversals.
  int GetCount() const EXCLUDES(mutex_);
  // The number of reversals owed: queued and taken.
  int GetOwedCount() const EXCLUDES(mutex_);

  // The worker takes every queued reversal, in order; they stay owed.
  void TakeAll(std::vector<CTaken>& out) EXCLUDES(mutex_);
  // A taken reversal goes back to the queue, at its old place in the order
  // (its sending never began, or its outcome was lost).
  void Requeue(uint64_t journalId) EXCLUDES(mutex_);
  // The reversal is no longer owed: it leaves the journal. True once the
  // journal no longer holds it (also when it was not owed).
  bool Finish(uint64_t journalId) EXCLUDES(mutex_);
  // The reversal worker's judgements of one pass as one change: each record
  // of `next` (a failed attempt's successor) is queued at the tail, in order,
  // with its sequence id written into it, and each reversal of `finished` is
  // no longer owed. One journal write carries it all, so a crash never leaves
  // a failed attempt owed beside its successor (the next start would send
  // both, and the second after the first was answered). True once the
  // journal holds the change (also when there was nothing to change).
  bool Settle(std::vector<CRequest>& next, const std::vector<uint64_t>& finished) EXCLUDES(mutex_);

  // True once the journal on disk holds every change made so far; false when
  // the write that was to carry the latest one failed (it is not tried again
  // here).
  bool Flush() EXCLUDES(mutex_);

  // Set on every Add (auto reset), so the worker moves a new reversal at once.
  platform::CEvent& AddedEvent() { return added_; }

  CLogWriter* Log() const { return log_; }

 private:
  struct CEntry {
    CRequest Record;
    bool Taken = false;
  };

  // Writes the journal until it holds at least `version`; false when the
  // write that was to carry it failed.
  bool PersistThrough(uint64_t version) EXCLUDES(mutex_);
  // The next sequence id, skipping those of queued reversals.
  int NextSequenceIdLocked() REQUIRES(mutex_);

  CLogWriter* const log_;
  CReversalJournal journal_;  // used only in the writer's turn (and by Load)
  platform::CEvent added_{false, false};

  mutable platform::CMutex mutex_;
  platform::CCondition turnEnded_;
  // Owed reversals by journal id; the id order is the queue order.
  std::map<uint64_t, CEntry> entries_ GUARDED_BY(mutex_);
  uint64_t lastJournalId_ GUARDED_BY(mutex_) = 0;
  int lastSequenceId_ GUARDED_BY(mutex_) = 0;
  uint64_t version_ GUARDED_BY(mutex_) = 0;          // counts changes to the owed set
  uint64_t durableVersion_ GUARDED_BY(mutex_) = 0;   // the journal on disk holds this one
  uint64_t failedVersion_ GUARDED_BY(mutex_) = 0;    // the last write that failed was to hold this
  bool writing_ GUARDED_BY(mutex_) = false;          // a thread holds the writer's turn
};
