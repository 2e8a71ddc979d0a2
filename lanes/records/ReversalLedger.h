#pragma once
// CReversalLedger: the one record of every transaction the host sends that it
// might have to reverse, and of every reversal it owes (ReversalQueue), kept
// in memory and in one append-only file in the working folder,
// "ReversalLedger.dat" (mode 0600; its entries are in LedgerEntries.h). A
// customer is never left charged for a sale the lane did not see approved
// because the host went down, and never reversed twice for one.
//
// A transaction is known by its ledger id (CRequest::LedgerId), given when it
// is about to go to the processor and kept by its reversal records:
//  - Open: before a request whose tran code has a reversal message goes out
//    (over the gateway or over dial), its kept fields are made durable (synced
//    with syncBeforeSend); if that fails, nothing may be sent. A reversal
//    record's Open marks that its attempt may be reaching the processor.
//  - RecordAnswer: the processor answered. A decline (nothing owed whatever
//    happens to it) settles at once; an approval whose reversal depends on
//    delivery (a tran code that is not reversible), and a partial approval
//    (whose reversal is for the amount approved), is recorded durably before
//    its lane can have it; an answer to a transaction owed its reversal
//    already is never delivered; a reversal's answer ends the reversal at
//    once.
//  - Settle: nothing is owed (the answer reached its lane, or nothing went
//    out, or no reversal is possible).
//  - OweReversal: the verdict (transaction/ReversalVerdict.h) is to reverse:
//    its reversal record is made (AddTimeoutReversal's line), made durable
//    and queued for the reversal worker. A transaction is owed one reversal
//    at most: a second call for it does nothing, and a transaction owed a
//    reversal is never settled.
//  - the reversal worker takes the reversals that are due (TakeReady) and
//    reports each attempt's outcome (Judge): answered, the reversal is done;
//    sent without a valid answer, the next attempt is owed after a pause that
//    grows (sentRetryPausesMs), or after the kMaxAttempts-th the reversal is
//    abandoned ("REVERSAL ABANDONED ..." in the log); not sent, it stays owed
//    with its attempt count, never counted and never abandoned for that: a
//    refusal (at a stop) is sent again after unsentRetryPauseMs; an attempt
//    the road could not carry (a local failure, a link not running, a failed
//    connect), or a dial call that failed (CallFailed), makes every reversal
//    wait for the link, for a pause that grows with each try that fails again
//    (ReversalPacing.h), until the road carries again: an attempt or any
//    other request reaches the processor (RoadCarries). The log says once
//    that reversals wait, and once that they go out again. An attempt counts
//    only when it may have reached the processor: its Open (the Sending mark)
//    comes once its connection to the gateway is open, or right before its
//    dial frame goes out.
// What ends something (a settle, a decline's answer, a reversal's Done,
// Unsent and Abandoned, an attempt's Sending) is written before the caller
// goes on and made durable by the next sync, which the writer takes within
// a few milliseconds when no caller does (LedgerWriter.h, kSyncSoon): the
// lane never waits for it.
//
// Start (Load) and service start (RecoverOpen): what is owed is rebuilt from
// the file alone. Every transaction still open when the host ended is judged
// as the live path would have judged it, knowing only what the file says
// (sent, approved, never delivered): a reversible one is owed "4021", one
// whose approval was recorded "4013", others nothing; a partial approval on
// record is reversed for the amount approved. A reversal attempt that may
// have reached the processor with its outcome lost counts as failed. A kill
// between any two writes of the file, or a power cut at any moment, thus
// neither loses a reversal nor owes one twice, but for what was said in the
// last few milliseconds before a power cut (a lane's settle, above).
//
// A ledger that cannot be used is never written over. Load refuses (Usable
// false, RefusalText says why; it is logged, and the host's services do not
// start) when the file, or an old file it is to carry (below), cannot be
// read, when its key cannot be read, when a folder of the key's path or of
// its own cannot be made to last a power cut (every start syncs each one into
// the folder above it, made now or by an earlier start, and the key's name
// into its folder, before a key or an entry is trusted to them), and when
// transactions still open or owed need card fields that the key does not
// open (the key file missing, not a key, or another key), listing each such
// transaction's plain fields in the log. A refused ledger writes nothing and
// sends nothing until a later start reads it. A file that is damaged in part
// (entries that fail their check, or card fields that do not open beside
// others that do) is first copied aside ("<file>.damaged", synced), or the
// start is refused; its good entries count and the transactions it cannot
// use are listed. When the key file is missing, or not a key file, and no
// transaction needs it, a new key is made (a file that was not a key kept
// aside first).
//
// Load also carries, once, the files of the host before this ledger
// ("ReversalJournal.dat", "InFlightRecord.dat"): their reversals and open
// requests join the ledger under new ids together with a Carried entry
// naming each file's text, the file afresh is made durable, and only then
// are the old files removed and their folder synced. A start that finds an
// old file its ledger already names as carried only removes it, so a kill,
// failure or power cut at any step owes each old reversal exactly once.
//
// Card fields are sealed under a data key kept in the key folder
// ("LedgerKey.dat", made at the first start, never in the working folder).
//
// Threads: every method is thread-safe; Load belongs to start-up, before the
// ledger is shared, and RecoverOpen to a service start, while no worker,
// session or link runs. No lock is held while a line is written or logged.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/LogWriter.h"
#include "lanes/records/LedgerEntries.h"
#include "lanes/records/LedgerWriter.h"
#include "lanes/records/ReversalPacing.h"
#include "platform/DataKey.h"
#include "platform/Event.h"
#include "platform/File.h"
#include "platform/Mutex.h"
#include "transaction/Request.h"

struct CReversalLedgerSettings {
  // Open and the recorded approval are synced before the request or the
  // answer goes on (they then survive a power cut); false: written only (they
  // survive a kill of the process).
  bool syncBeforeSend = true;
  CLedgerWriterSettings writer;
  // The pause before attempt n + 1 of a reversal whose attempt n went out
  // without an answer (element n - 1; the last one for later attempts).
  std::vector<uint32_t> sentRetryPausesMs = {5000, 30000};
  // The pause before an attempt that did not go out is tried again: the
  // first; while the road to the processor stays down it doubles with each
  // try, up to the most.
  uint32_t unsentRetryPauseMs = 2000;
  uint32_t unsentRetryPauseMaxMs = 300000;
  // The steady clock the pauses are measured on (null: the system's); tests
  // set one of their own. Every time the ledger is given is read from it
  // (CReversalLedger::Now).
  std::function<std::chrono::steady_clock::time_point()> now;
};

class CReversalLedger {
 public:
  static constexpr const char* kFileName = "ReversalLedger.dat";
  static constexpr const char* kKeyFileName = "LedgerKey.dat";
  // The files of the host before this ledger, read once and removed.
  static constexpr const char* kOldJournalName = "ReversalJournal.dat";
  static constexpr const char* kOldInFlightName = "InFlightRecord.dat";
  static constexpr uint32_t kFileMode = 0600;
  // The working folder's and the key folder's, when a start makes them.
  static constexpr uint32_t kFolderMode = 0700;
  static constexpr uint32_t kKeyFolderMode = 0700;
  static constexpr size_t kMaxFileBytes = 256u << 20;
  static constexpr int kMaxAttempts = 3;
  static constexpr const char* kUnusableText = "The reversal ledger cannot be used; nothing can be sent.";

  enum class LoadOutcome {
    kLoaded,      // the file was read and every entry in it counted
    kMissing,     // there is no file
    kDamaged,     // parts of it did not count; a copy was kept aside, the good entries counted
    // Refused (see above), the file left as it is:
    kUnreadable,  // the file (or an old one to carry) cannot be read, or a damaged one kept aside,
                  // or its folder made to last a power cut
    kNoKey,       // the key cannot be read, or does not open what open transactions need, or its
                  // folder cannot be made to last a power cut
  };
  enum class OweResult {
    kOwed,           // owed and durable
    kAlreadyOwed,    // the transaction was owed (or had) its reversal already
    kNotReversible,  // its tran code has no reversal message: nothing owed
    kNotDurable,     // owed in memory; the write failed (the file still holds the open
                     // transaction, so the next start owes it as well)
  };
  enum class AttemptOutcome {
    kAnswered,      // the processor answered the reversal
    kFailedSent,    // it went out without a valid answer
    kFailedUnsent,  // the road could not carry it: it did not go out
    kRefused,       // it was refused before it was tried (the host stopping): it did not go out
    kLost,          // its record vanished: sent or not, as its Open said
  };
  struct CAttempt {
    uint64_t Id = 0;
    AttemptOutcome Outcome = AttemptOutcome::kLost;
    std::string Why;  // the failure of one not sent, for the log line that says reversals wait
  };

  // `keyFolder`: where the data key lives (the crypto service's key folder).
  // `log` may be null.
  CReversalLedger(std::string workingFolder, std::string keyFolder, CLogWriter* log,
                  platform::IFileSystem& files = platform::DefaultFileSystem(), CReversalLedgerSettings settings = {});
  ~CReversalLedger();
  CReversalLedger(const CReversalLedger&) = delete;
  CReversalLedger& operator=(const CReversalLedger&) = delete;

  static std::string LedgerPath(const std::string& workingFolder);

  // Start-up (see above).
  LoadOutcome Load() EXCLUDES(mutex_);
  // Load read the ledger and it may be used; otherwise RefusalText says why
  // not (and what the operator does), in one paragraph.
  bool Usable() const EXCLUDES(mutex_);
  std::string RefusalText() const EXCLUDES(mutex_);
  // Service start, once every worker, session and link of the last run has
  // ended and InFlightRequests was cleared (see above).
  void RecoverOpen() EXCLUDES(mutex_);

  // True when the request may go out: its entry is durable, or it needs
  // none. False, with `failureText`, when it must not be sent.
  bool Open(CRequest& request, std::string& failureText) EXCLUDES(mutex_);
  // Open in parts, so that the entry reaches the disk while the request's
  // connection is being made: BeginOpen gives the request its id and queues
  // the entry, without waiting for anything; AdvanceOpen (optional, while the
  // caller would wait anyway: its server is answering) writes and syncs it on
  // the caller's thread as far as no other caller's turn is running, never
  // waiting for one; FinishOpen waits until the entry is durable (writing and
  // syncing what is left), and says as Open does whether the request may go
  // out. Every BeginOpen is followed by its FinishOpen, on any path; a second
  // FinishOpen only repeats the first one's answer.
  struct COpening {
    uint64_t Id = 0;      // the transaction opened (0: none was needed)
    uint64_t Ticket = 0;  // its entry with the writer, still to wait for
    bool Failed = false;
    std::string FailureText;
  };
  COpening BeginOpen(CRequest& request) EXCLUDES(mutex_);
  void AdvanceOpen(const COpening& opening) EXCLUDES(mutex_);
  bool FinishOpen(COpening& opening, std::string& failureText) EXCLUDES(mutex_);
  // The processor's answer is in `request` (Reply.ProcessorReply). False when
  // an approval that must be on record before its lane may have it could not
  // be made durable, and when the transaction is owed its reversal already
  // (another hand judged it lost): the caller must not deliver it, and
  // reverses it.
  bool RecordAnswer(const CRequest& request) EXCLUDES(mutex_);
  // Nothing is owed for the request's transaction (see above).
  void Settle(const CRequest& request) EXCLUDES(mutex_);
  // Owes the reversal of the request's transaction for `reason` (one of
  // ReversalReason). A request without a ledger id is given one.
  OweResult OweReversal(const CRequest& request, const std::string& reason) EXCLUDES(mutex_);

  // The reversal worker: copies of the reversals owed, due and not taken, in
  // the order they were owed (each with its LedgerId); they are taken.
  void TakeReady(std::vector<CRequest>& out) EXCLUDES(mutex_);
  // A taken reversal goes back, still owed, as it was.
  void Requeue(uint64_t id) EXCLUDES(mutex_);
  // The outcomes of taken reversals, in one write; true once it is written.
  bool Judge(const std::vector<CAttempt>& attempts) EXCLUDES(mutex_);
  // A request reached the processor (a connection to the gateway opened, a
  // dial call carried it): the road carries, so reversals that wait for the
  // link wait no more, due at once (AddedEvent is set).
  void RoadCarries() EXCLUDES(mutex_);
  // The dial link: a call it began at `begun` (read from Now) failed (`why`:
  // busy, no carrier, no answer...). While reversals are owed, it counts as
  // an attempt the road could not carry.
  void CallFailed(std::chrono::steady_clock::time_point begun, const std::string& why) EXCLUDES(mutex_);
  // Now on the clock the pauses are measured on (the settings' `now`, else
  // the steady clock). Thread-safe.
  std::chrono::steady_clock::time_point Now() const {
    return settings_.now ? settings_.now() : std::chrono::steady_clock::now();
  }
  // True while reversals wait for the link (TakeReady gives none): the dial
  // link makes no call for one.
  bool ReversalsWait() const EXCLUDES(mutex_);

  // At an orderly stop: the file holds everything decided so far, synced
  // (written afresh when a failure spoiled it). True once it does; false,
  // writing nothing, for a refused ledger.
  bool Flush() EXCLUDES(mutex_);

  // Copies of the reversals owed and not taken, in order.
  void Snapshot(std::vector<CRequest>& out) const EXCLUDES(mutex_);
  int GetCount() const EXCLUDES(mutex_);      // owed, not taken
  int GetOwedCount() const EXCLUDES(mutex_);  // owed
  size_t OpenCount() const EXCLUDES(mutex_);  // transactions open
  // Set when a reversal is owed, requeued or its next attempt set (auto reset).
  platform::CEvent& AddedEvent() { return added_; }
  const std::string& Path() const { return writer_.Path(); }

 private:
  using Clock = std::chrono::steady_clock;

  struct CLive {
    bool Owed = false;       // false: open
    std::string Text;        // its Open or Owed entry (MarksOf adds its marks)
    TranCode Code = TranCode::kNone;
    std::string Authorize;   // open: the amount asked
    bool Approved = false;   // open: its approval is recorded
    std::string ApprovedAmount;  // ... with the amount approved, when not the amount asked
    CRequest Reversal;       // owed: the record of the attempt owed
    bool Taken = false;      // owed: with the reversal worker
    bool Sending = false;    // owed: the attempt may be reaching the processor
    Clock::time_point Due{};
    Clock::time_point TakenAt{};  // owed, taken: when
    uint64_t Order = 0;      // owed: the queue's order
  };
  // A change to make: the lines that say it, how durable, and the live
  // text's size once it is made (read under the lock that made it).
  struct CChange {
    std::string Lines;
    CLedgerWriter::Durability Durability = CLedgerWriter::Durability::kSyncSoon;
    size_t LiveBytes = 0;
  };
  // An old file of the host before the ledger, as Load finds it.
  struct COldFile {
    std::string Path;
    const char* Name = "";
    bool Present = false;
    std::string Hash;     // the check of its text, for its Carried entry
    bool Remove = true;   // once the ledger holding it is durable (not when damaged and not kept aside)
  };

  std::string LiveText() const EXCLUDES(mutex_);
  // Load: refuses the ledger for `text` (logged); nothing is written.
  LoadOutcome Refuse(LoadOutcome outcome, const std::string& text) EXCLUDES(mutex_);
  // Load: the transactions still open or owed whose card fields are missing,
  // each logged with its plain fields; how many of them are owed a reversal.
  size_t ListUnusable(const std::map<uint64_t, ledger::CTransactionFacts>& transactions, size_t& owed);
  // Load: reads the old files into `replay` under new ids (those the ledger
  // names as carried already only marked for removal); false, with
  // `failure`, when one cannot be read.
  bool ReadOldFiles(std::vector<COldFile>& old, ledger::CReplay& replay, std::string& failure);
  // Load: the old files go, once the ledger holding them is durable.
  void RemoveOldFiles(const std::vector<COldFile>& old);
  // An entry that could not be made durable: nothing was sent, nothing owed.
  void FailOpen(COpening& opening) EXCLUDES(mutex_);
  bool Write(const CChange& change) EXCLUDES(mutex_);
  // The reversal record and entry of `request`'s transaction `id`.
  // `time`: when this entry's attempt was owed ("": now; at a start, the
  // time of the transaction's Open).
  bool MakeOwed(uint64_t id, CRequest record, const std::string& reason, CLive& owed, const std::string& time = "");
  // What an open transaction is owed when nothing more will be learnt of it
  // (a partial approval on record: the amount approved).
  bool OweFromOpen(uint64_t id, CRequest open, bool approved, const std::string& approvedAmount, CLive& owed,
                   const std::string& time = "");
  // The next attempt of a reversal whose attempt went out and was lost or
  // failed; false when that was the last (then abandoned, logged).
  bool NextAttempt(uint64_t id, const CRequest& failed, CLive& next);
  void AddLiveLocked(uint64_t id, CLive live) REQUIRES(mutex_);
  void EraseLiveLocked(std::map<uint64_t, CLive>::iterator at) REQUIRES(mutex_);
  // The mark lines a fresh file holds after a live transaction's entry:
  // Approved (open), Sending (owed).
  static std::string MarksOf(uint64_t id, const CLive& live);
  // Sets or clears that mark, keeping the live size.
  void SetMarkLocked(uint64_t id, CLive& live, bool set) REQUIRES(mutex_);
  uint32_t SentRetryPauseMs(int failedAttempt) const;
  void LogAbandoned(const CRequest& reversal);
  // The log lines of the reversals' waiting for the link: it starts (`why`),
  // it ends.
  void LogWaiting(const std::string& why);
  void LogGoingOutAgain();

  const std::string workingFolder_;
  const std::string keyFolder_;
  CLogWriter* const log_;
  platform::IFileSystem& files_;
  const CReversalLedgerSettings settings_;
  platform::CDataKey key_;  // set by Load, before the ledger is shared
  CLedgerWriter writer_;
  platform::CEvent added_{false, false};

  mutable platform::CMutex mutex_;
  bool usable_ GUARDED_BY(mutex_) = false;  // set by Load
  std::string refusal_ GUARDED_BY(mutex_);
  // The Carried entries of old files not yet known to be gone for good.
  std::vector<std::string> carried_ GUARDED_BY(mutex_);
  std::map<uint64_t, CLive> live_ GUARDED_BY(mutex_);
  uint64_t lastId_ GUARDED_BY(mutex_) = 0;
  uint64_t lastOrder_ GUARDED_BY(mutex_) = 0;
  size_t liveBytes_ GUARDED_BY(mutex_) = 0;
  CReversalPacing pacing_ GUARDED_BY(mutex_);
};
