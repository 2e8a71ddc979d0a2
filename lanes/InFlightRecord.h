#pragma once
// CInFlightRecord: the write-ahead record of the requests that are with the
// processor, so that a kill of the host (SIGKILL, a power cut) while a request
// is out loses no approval. Before a request that could be reversed goes to
// the processor (over the gateway or over dial), an entry holding its kept
// fields (KeptFields.h: never a PIN block, track discretionary data, ...) is
// made durable; the entry is settled once the outcome is: the answer reached
// a connected lane, the answer needs no reversal, the timeout reversal is
// journalled, or nothing was sent after all. At the next start every entry
// still open becomes a timeout reversal ("4021"), exactly as if the request
// had gone out without a valid answer.
//
// Which requests get an entry (NeedsEntry): a first attempt (not a timeout
// reversal, which the reversal journal keeps) whose tran code has a reversal
// message -- the rule AddTimeoutReversal applies. The entry's id travels in
// the record (CRequest::InFlightEntryId), so whoever settles the outcome
// settles the entry; a retry of the same record keeps its one entry.
//
// The file ("InFlightRecord.dat", mode 0600) only grows while the host runs:
//   "InFlightRecord 1"                 the first line
//   "Open <id>", kept-field lines,     an entry opened
//   "Check=<hash>"
//   "Settled <id>", "Check=<hash>"     that entry settled
// ids count up from 1; every entry carries the check of KeptFields.h. The file
// is written afresh (WriteAtomically, with only the open entries) when no
// entry is open and it is longer than compactIdleBytes, when it is longer
// than compactBytes, and after a failed write.
//
// Writes (group commit): Open and Settle add their lines to a buffer and wait
// on a condition until a turn has covered them. Two kinds of turn, one of
// each at a time: a write turn writes everything buffered so far in one
// write(2); with syncBeforeSend, a sync turn (taken only by an open whose
// lines are written) makes everything written so far durable with one
// fdatasync. A write turn may run while a sync does. A settle writes its own
// line at once, beside any turn (each write(2) of an O_APPEND descriptor lands
// whole at the end), so it waits for no other thread. The file is written
// afresh only while no sync and no such settle runs. The lock is
// held only to queue lines and to take or end a turn, never during the write
// or the sync. A kill needs only the write to have happened; a power cut needs
// the sync as well.
//
// Results: Open returns true once the entry is durable (written, and synced
// when syncBeforeSend), or at once when the request needs no entry or already
// has one; false when its write or sync failed: then the request must not be
// sent, and `failureText` says why (the writer also logs the failed write
// once). Settle returns once its line is written (never waiting for a sync);
// a failed settle write leaves an entry that the next start reverses, so the
// failure is logged and the file written afresh at the next turn.
//
// Threads: every method is thread-safe; Load belongs to start-up, before the
// record is shared.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/LogWriter.h"
#include "lanes/ReversalJournal.h"
#include "lanes/ReversalQueue.h"
#include "platform/File.h"
#include "platform/Mutex.h"
#include "transaction/Request.h"

struct CInFlightRecordSettings {
  static constexpr size_t kDefaultCompactIdleBytes = 64u << 10;
  static constexpr size_t kDefaultCompactBytes = 4u << 20;

  // Sync each open before the request is sent (survives a power cut); without
  // it an open is durable against a kill of the process only.
  bool syncBeforeSend = true;
  size_t compactIdleBytes = kDefaultCompactIdleBytes;
  size_t compactBytes = kDefaultCompactBytes;
};

class CInFlightRecord {
 public:
  static constexpr const char* kFileName = "InFlightRecord.dat";
  static constexpr uint32_t kFileMode = 0600;
  static constexpr size_t kMaxFileBytes = 64u << 20;

  // What a file holds: the entries still open (by id, each a fresh record in
  // kQueued with its kept fields), the damaged entries, the highest id seen.
  struct CContent {
    std::map<uint64_t, CRequest> Open;
    size_t DamagedEntries = 0;
    uint64_t LastId = 0;
  };

  // `path`: RecordPath of the working folder. `log` may be null.
  CInFlightRecord(std::string path, CLogWriter* log, platform::IFileSystem& files = platform::DefaultFileSystem(),
                  CInFlightRecordSettings settings = {});
  ~CInFlightRecord();
  CInFlightRecord(const CInFlightRecord&) = delete;
  CInFlightRecord& operator=(const CInFlightRecord&) = delete;

  static std::string RecordPath(const std::string& workingFolder);
  static bool NeedsEntry(const CRequest& request);

  // Start-up, after the reversal queue has loaded: every entry still open
  // becomes a timeout reversal in `reversals` (one "Adding Reversal" line
  // each); once the reversal journal holds them all, the file starts afresh
  // (while it does not, the entries stay open in it). A damaged or unreadable
  // file is kept aside as the reversal journal's is, the good entries used,
  // and logged.
  CReversalJournal::LoadOutcome Load(CReversalQueue& reversals) EXCLUDES(mutex_);

  // Opens the request's entry and writes its id into the record (see above).
  bool Open(CRequest& request, std::string& failureText) EXCLUDES(mutex_);
  // Settles the record's entry (nothing when it has none, or it is settled)
  // and clears the id in the record.
  void Settle(CRequest& request) EXCLUDES(mutex_);

  // The entries open now.
  size_t OpenCount() const EXCLUDES(mutex_);
  const std::string& Path() const { return path_; }

  // The text of an open entry and of a settle line; what a file holds.
  static std::string OpenEntryText(uint64_t id, const CRequest& request);
  static std::string SettledEntryText(uint64_t id);
  // False when the text does not start as the record's file does (then all of
  // it counts as one damaged entry).
  static bool Decode(std::string_view text, CContent& content);

 private:
  // One write turn: what it writes and whose lines it carries.
  struct CTurn {
    std::string Text;
    std::vector<uint64_t> Opens;  // the entries first written in this turn
    uint64_t Through = 0;         // the last ticket it carries
    bool Rewrite = false;         // the whole file written afresh (and synced)
  };

  // Queues `lines` (an open of `openId`, or a settle when 0); its ticket.
  uint64_t QueueLines(std::string lines, uint64_t openId) EXCLUDES(mutex_);
  // Waits until `ticket` is written (and, with `synced`, synced), taking
  // write and sync turns while none of that kind runs. `openId`: the open
  // the ticket carries (0: none), whose failure also ends the wait.
  void WaitFor(uint64_t ticket, bool synced, uint64_t openId) EXCLUDES(mutex_);
  bool RewriteDueLocked() const REQUIRES(mutex_);
  void TakeTurn(CTurn& turn) REQUIRES(mutex_);
  void RunTurn(CTurn& turn) EXCLUDES(mutex_);
  // Syncs everything written through `through`; `covered`: the opens that
  // sync makes durable (or fails).
  void RunSync(uint64_t through, const std::vector<uint64_t>& covered) EXCLUDES(mutex_);
  // The opens fail (they must not be sent); the file is written afresh next.
  void FailOpensLocked(const std::vector<uint64_t>& opens, const std::string& text) REQUIRES(mutex_);

  const std::string path_;
  CLogWriter* const log_;
  platform::IFileSystem& files_;
  const CInFlightRecordSettings settings_;
  // The append descriptor: written and synced in write and sync turns and by
  // settles, and replaced only in a rewrite, which runs while none of them
  // does.
  platform::CFileDescriptor file_;

  mutable platform::CMutex mutex_;
  platform::CCondition turnEnded_;
  std::map<uint64_t, std::string> open_ GUARDED_BY(mutex_);  // open entries' texts by id
  std::map<uint64_t, std::string> failed_ GUARDED_BY(mutex_);  // opens whose turn failed, with why
  std::string pending_ GUARDED_BY(mutex_);                   // lines queued for the next turn
  std::vector<uint64_t> pendingOpens_ GUARDED_BY(mutex_);
  std::vector<uint64_t> unsyncedOpens_ GUARDED_BY(mutex_);  // written, waiting for a sync
  uint64_t lastId_ GUARDED_BY(mutex_) = 0;
  uint64_t queuedTicket_ GUARDED_BY(mutex_) = 0;   // the last ticket handed out
  uint64_t writtenTicket_ GUARDED_BY(mutex_) = 0;  // every ticket up to it is written (or failed)
  uint64_t syncedTicket_ GUARDED_BY(mutex_) = 0;   // every ticket up to it is synced (or failed)
  uint64_t fileBytes_ GUARDED_BY(mutex_) = 0;
  bool writing_ GUARDED_BY(mutex_) = false;    // a thread holds the write turn
  bool rewriting_ GUARDED_BY(mutex_) = false;  // ... to write the file afresh
  bool syncing_ GUARDED_BY(mutex_) = false;    // a thread holds the sync turn
  int directWriters_ GUARDED_BY(mutex_) = 0;   // settles writing their own line now
  bool rewrite_ GUARDED_BY(mutex_) = true;     // the next write turn writes the file afresh
};
