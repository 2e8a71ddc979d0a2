#include "lanes/records/ReversalLedger.h"

#include <algorithm>
#include <utility>

#include "lanes/records/KeptFields.h"
#include "lanes/records/LedgerEntries.h"
#include "lanes/records/OldReversalFiles.h"
#include "lanes/records/TimeoutReversal.h"
#include "platform/SystemError.h"
#include "transaction/ReversalVerdict.h"

namespace {

using ledger::EntryKind;

// A reversal record is the host's own: it is never opened or settled as a
// transaction of its own, it carries the transaction it reverses.
bool IsReversalRecord(const CRequest& request) {
  return request.TranCode == TranCode::kTimeoutReversal || request.ReversalAttempts > 0;
}

// An original whose outcome the host may have to reverse.
bool NeedsEntry(const CRequest& request) {
  return !IsReversalRecord(request) && TranCodeRow(request.TranCode).reversal != ReversalMessage::kNone;
}

// What an open transaction is owed once nothing more will be learnt of it:
// it may have been sent, its approval is known only when recorded, and its
// lane never had it.
ReversalVerdict VerdictOfOpen(TranCode code, bool approved) {
  return JudgeReversal(code, TransactionFacts{true, approved, approved, false});
}

const char* OutcomeName(CReversalLedger::LoadOutcome outcome) {
  switch (outcome) {
    case CReversalLedger::LoadOutcome::kDamaged: return "damaged";
    case CReversalLedger::LoadOutcome::kUnreadable: return "unreadable";
    default: return "read";
  }
}

}  // namespace

CReversalLedger::CReversalLedger(std::string workingFolder, std::string keyFolder, CLogWriter* log,
                                 platform::IFileSystem& files, CReversalLedgerSettings settings)
    : workingFolder_(std::move(workingFolder)),
      keyFolder_(std::move(keyFolder)),
      log_(log),
      files_(files),
      settings_(std::move(settings)),
      writer_(LedgerPath(workingFolder_), kFileMode, files_, log_, settings_.writer, [this] { return LiveText(); }),
      pacing_(settings_.unsentRetryPauseMs, settings_.unsentRetryPauseMaxMs) {}

CReversalLedger::~CReversalLedger() = default;

std::string CReversalLedger::LedgerPath(const std::string& workingFolder) {
  return FileInFolder(workingFolder, kFileName);
}

// ---- Start ----

CReversalLedger::LoadOutcome CReversalLedger::Load() {
  const std::string path = LedgerPath(workingFolder_);
  bool created = false;
  const uint32_t keyCode = platform::LoadOrCreateDataKey(files_, keyFolder_, kKeyFileName, key_, created);
  if (keyCode == platform::NTE_BAD_KEY_STATE) {
    // The sealed fields can no longer be opened: the ledger is kept aside as
    // damaged below, the damaged key beside it, and a new key made.
    std::string keptAs;
    std::string failure;
    const std::string keyPath = FileInFolder(keyFolder_, kKeyFileName);
    KeepDamagedFile(files_, keyPath, keptAs, failure);
    LogLine(log_, "Reversal ledger key %s is damaged; kept as %s%s%s", keyPath.c_str(),
            keptAs.empty() ? "(not kept)" : keptAs.c_str(), failure.empty() ? "" : " -- ", failure.c_str());
    if (platform::CreateDataKey(files_, keyFolder_, kKeyFileName, key_) != 0) key_ = {};
  } else if (keyCode != 0) {
    key_ = {};
    LogLine(log_, "Reversal ledger key could not be read from %s: %s. The ledger is left as it is; %s",
            keyFolder_.c_str(), platform::SystemErrorText(keyCode).c_str(), kNoKeyText);
    return LoadOutcome::kUnreadable;
  }
  if (key_.Empty()) {
    LogLine(log_, "Reversal ledger key could not be made in %s. %s", keyFolder_.c_str(), kNoKeyText);
    return LoadOutcome::kUnreadable;
  }

  // The ledger itself.
  platform::RemoveLeftoverTemporaries(files_, path);
  std::string text;
  const platform::CFileResult read = platform::ReadSmallFile(files_, path, kMaxFileBytes, text);
  LoadOutcome outcome = LoadOutcome::kMissing;
  ledger::CReplay replay;
  std::string keptAs;
  std::string failureText;
  if (read.Ok()) {
    replay = ledger::Replay(text, key_);
    outcome = replay.DamagedEntries == 0 ? LoadOutcome::kLoaded : LoadOutcome::kDamaged;
    if (outcome == LoadOutcome::kDamaged) KeepDamagedFile(files_, path, keptAs, failureText);
  } else if (!read.NotFound()) {
    outcome = LoadOutcome::kUnreadable;
    failureText = read.Text();
    std::string keepFailure;
    if (!KeepDamagedFile(files_, path, keptAs, keepFailure)) failureText += "; " + keepFailure;
  }
  platform::CSecretBytes::TakeFrom(text);
  if (outcome == LoadOutcome::kDamaged || outcome == LoadOutcome::kUnreadable) {
    LogLine(log_, "Reversal ledger %s is %s (%zu entries unreadable, %zu of them sealed under another key); kept as %s%s%s",
            path.c_str(), OutcomeName(outcome), replay.DamagedEntries, replay.SealFailures,
            keptAs.empty() ? "(not kept)" : keptAs.c_str(), failureText.empty() ? "" : " -- ", failureText.c_str());
  }
  if (replay.TornTail) {
    LogLine(log_, "Reversal ledger %s ends in an entry the host did not finish writing; it is left out", path.c_str());
  }
  uint64_t lastId = replay.LastId;

  // The files of the host before the ledger: what they owe joins it.
  struct COldFile {
    std::string Path;
    bool Read = false;
  };
  COldFile oldJournal{FileInFolder(workingFolder_, kOldJournalName)};
  COldFile oldInFlight{FileInFolder(workingFolder_, kOldInFlightName)};
  std::vector<CRequest> oldReversals;
  std::vector<CRequest> oldOpen;
  for (COldFile* old : {&oldJournal, &oldInFlight}) {
    platform::RemoveLeftoverTemporaries(files_, old->Path);
    std::string oldText;
    const platform::CFileResult oldRead = platform::ReadSmallFile(files_, old->Path, kMaxFileBytes, oldText);
    if (oldRead.NotFound()) continue;
    size_t damaged = 0;
    if (oldRead.Ok()) {
      if (old == &oldJournal) {
        DecodeOldJournal(oldText, oldReversals, damaged);
      } else {
        DecodeOldInFlightRecord(oldText, oldOpen, damaged);
      }
      old->Read = damaged == 0;
    }
    platform::CSecretBytes::TakeFrom(oldText);
    if (!oldRead.Ok() || damaged > 0) {
      std::string oldKept;
      std::string oldFailure = oldRead.Ok() ? "" : oldRead.Text();
      KeepDamagedFile(files_, old->Path, oldKept, oldFailure);
      LogLine(log_, "%s could not be read whole (%zu entries unreadable); kept as %s%s%s", old->Path.c_str(), damaged,
              oldKept.empty() ? "(not kept)" : oldKept.c_str(), oldFailure.empty() ? "" : " -- ", oldFailure.c_str());
    }
  }
  if (!oldReversals.empty() || !oldOpen.empty()) {
    LogLine(log_, "Carried %zu Reversal(s) owed and %zu request(s) with the processor into %s", oldReversals.size(),
            oldOpen.size(), path.c_str());
  }
  for (CRequest& record : oldReversals) {
    if (record.TranCode != TranCode::kTimeoutReversal) {
      // Written by the host before as a reversal record: made one again.
      if (!MakeTimeoutReversal(log_, record, std::string(ReversalReason::kNoValidReply))) continue;
    }
    record.ReversalAttempts = std::max(record.ReversalAttempts, 1);
    ledger::CTransactionFacts& facts = replay.Transactions[++lastId];
    facts.OwedAttempt = record.ReversalAttempts;
    record.LedgerId = lastId;
    facts.Owed = std::move(record);
  }
  for (CRequest& record : oldOpen) {
    ledger::CTransactionFacts& facts = replay.Transactions[++lastId];
    facts.Opened = true;
    record.LedgerId = lastId;
    facts.Open = std::move(record);
  }

  // What is owed, from the facts alone.
  size_t reloaded = 0;
  size_t wereOpen = 0;
  size_t orphans = 0;
  std::map<uint64_t, CLive> live;
  for (auto& [id, facts] : replay.Transactions) {
    CLive entry;
    switch (ledger::StandingOf(facts)) {
      case ledger::Standing::kOwed:
        facts.Owed.LedgerId = id;
        facts.Owed.State = RequestState::kQueued;
        if (ledger::AttemptMayBeOut(facts)) {
          // Its outcome was lost with the host: the attempt counts.
          if (NextAttempt(id, facts.Owed, entry)) live.emplace(id, std::move(entry));
        } else if (MakeOwed(id, facts.Owed, "", entry)) {
          ++reloaded;
          live.emplace(id, std::move(entry));
        }
        break;
      case ledger::Standing::kOpen:
        ++wereOpen;
        facts.Open.LedgerId = id;
        if (OweFromOpen(id, facts.Open, facts.Approved, entry)) live.emplace(id, std::move(entry));
        break;
      case ledger::Standing::kOrphan:
        ++orphans;
        break;
      case ledger::Standing::kClosed:
        break;
    }
  }
  if (reloaded > 0) LogLine(log_, "Reloaded %zu Reversal(s) owed from %s", reloaded, path.c_str());
  if (wereOpen > 0) {
    LogLine(log_, "%zu request(s) were with the processor when the host last ended (%s)", wereOpen, path.c_str());
  }
  if (orphans > 0) {
    LogLine(log_, "%zu transaction(s) in %s are named only by entries whose opening entry is unreadable", orphans,
            path.c_str());
  }
  {
    platform::CLock lock(mutex_);
    lastId_ = std::max(lastId_, lastId);
    for (auto& [id, entry] : live) AddLiveLocked(id, std::move(entry));
  }
  // The file afresh: exactly what is live. The old files go only once it holds them.
  if (writer_.Rewrite()) {
    for (const COldFile* old : {&oldJournal, &oldInFlight}) {
      if (old->Read) files_.Remove(old->Path);
    }
  }
  if (GetOwedCount() > 0) added_.Set();
  return outcome;
}

void CReversalLedger::RecoverOpen() {
  struct COpen {
    uint64_t Id;
    std::string Text;
    bool Approved;
  };
  std::vector<COpen> open;
  std::vector<CAttempt> lost;  // taken, and their attempt went out
  std::string untaken;
  {
    platform::CLock lock(mutex_);
    for (auto& [id, live] : live_) {
      if (!live.Owed) {
        if (VerdictOfOpen(live.Code, live.Approved) != ReversalVerdict::kNone) {
          open.push_back({id, live.Text, live.Approved});
        }
      } else if (live.Taken) {
        if (live.Sending) {
          lost.push_back({id, AttemptOutcome::kLost, ""});
        } else {
          live.Taken = false;
        }
      }
    }
  }
  if (!lost.empty()) Judge(lost);
  // An open transaction whose record went with the cleared queue is judged
  // as at a start; one owed nothing stays open (a worker that outlasted the
  // stop may still learn its outcome), and the next start closes it.
  CChange change;
  for (const COpen& entry : open) {
    const ledger::CReplay replay = ledger::Replay(entry.Text, key_);
    const auto facts = replay.Transactions.find(entry.Id);
    if (facts == replay.Transactions.end() || !facts->second.Opened) continue;
    CRequest record = facts->second.Open;
    record.LedgerId = entry.Id;
    CLive owed;
    if (!OweFromOpen(entry.Id, record, entry.Approved, owed)) continue;
    platform::CLock lock(mutex_);
    const auto at = live_.find(entry.Id);
    if (at == live_.end() || at->second.Owed) continue;
    change.Lines += owed.Text;
    change.Synced = true;
    EraseLiveLocked(at);
    AddLiveLocked(entry.Id, std::move(owed));
    change.LiveBytes = liveBytes_;
  }
  if (!change.Lines.empty()) {
    Write(change);
    added_.Set();
  }
}

// ---- Transactions ----

bool CReversalLedger::Open(CRequest& request, std::string& failureText) {
  COpening opening = BeginOpen(request);
  return FinishOpen(opening, failureText);
}

CReversalLedger::COpening CReversalLedger::BeginOpen(CRequest& request) {
  COpening opening;
  if (IsReversalRecord(request)) {
    // The attempt may reach the processor from now on: it counts unless it
    // is reported not sent.
    CChange change;
    {
      platform::CLock lock(mutex_);
      const auto at = live_.find(request.LedgerId);
      if (at == live_.end() || !at->second.Owed || at->second.Sending) return opening;
      change.Lines = ledger::MarkEntry(EntryKind::kSending, request.LedgerId, at->second.Reversal.ReversalAttempts);
      SetMarkLocked(at->first, at->second, true);
      change.LiveBytes = liveBytes_;
    }
    Write(change);  // a lost mark costs at most one attempt more
    return opening;
  }
  if (!NeedsEntry(request)) return opening;
  {
    platform::CLock lock(mutex_);
    // A record handed over again with nothing sent keeps its transaction.
    const auto at = live_.find(request.LedgerId);
    if (request.LedgerId != 0 && at != live_.end() && !at->second.Owed) return opening;
    opening.Id = ++lastId_;
  }
  CLive open;
  open.Code = request.TranCode;
  if (!ledger::RecordEntry(EntryKind::kOpen, opening.Id, 0, request, key_, open.Text)) {
    opening.Failed = true;
    opening.FailureText = key_.Empty() ? kNoKeyText : "The reversal ledger could not seal the card fields.";
    return opening;
  }
  const std::string lines = open.Text;
  size_t liveBytes = 0;
  {
    platform::CLock lock(mutex_);
    AddLiveLocked(opening.Id, std::move(open));
    liveBytes = liveBytes_;
  }
  request.LedgerId = opening.Id;
  // Written and synced by FinishOpen, unless another caller's turn takes it first.
  opening.Ticket = writer_.Queue(
      lines, liveBytes, settings_.syncBeforeSend ? CLedgerWriter::Durability::kSynced : CLedgerWriter::Durability::kWritten);
  return opening;
}

void CReversalLedger::AdvanceOpen(const COpening& opening) {
  if (opening.Ticket != 0) writer_.Advance(opening.Ticket);
}

bool CReversalLedger::FinishOpen(COpening& opening, std::string& failureText) {
  if (opening.Ticket != 0) {
    const uint64_t ticket = opening.Ticket;
    opening.Ticket = 0;
    if (!writer_.WaitFor(ticket)) FailOpen(opening);
  }
  failureText = opening.FailureText;
  return !opening.Failed;
}

void CReversalLedger::FailOpen(COpening& opening) {
  opening.Failed = true;
  opening.FailureText = "The reversal ledger could not be written.";
  // Not sent, so nothing is owed; a rewrite that took the entry meanwhile
  // is told so too.
  CChange change{ledger::MarkEntry(EntryKind::kSettled, opening.Id), false};
  {
    platform::CLock lock(mutex_);
    const auto at = live_.find(opening.Id);
    if (at == live_.end() || at->second.Owed) return;
    EraseLiveLocked(at);
    change.LiveBytes = liveBytes_;
  }
  Write(change);
}

bool CReversalLedger::RecordAnswer(const CRequest& request) {
  if (request.LedgerId == 0) return true;
  if (IsReversalRecord(request)) {
    // A reversal answered is done at once, whatever the answer: a kill before
    // the reversal worker's next pass no longer sends it again.
    CChange change;
    {
      platform::CLock lock(mutex_);
      const auto at = live_.find(request.LedgerId);
      if (at == live_.end() || !at->second.Owed ||
          at->second.Reversal.ReversalAttempts != request.ReversalAttempts) {
        return true;
      }
      EraseLiveLocked(at);
      change.Lines = ledger::MarkEntry(EntryKind::kDone, request.LedgerId);
      change.LiveBytes = liveBytes_;
    }
    Write(change);
    return true;
  }
  const bool approved = request.ReplyMayApprove();
  if (JudgeReversal(request.TranCode, TransactionFacts{true, true, approved, false}) == ReversalVerdict::kNone) {
    // Nothing is owed, whatever happens to the answer now.
    Settle(request);
    return true;
  }
  CChange change;
  {
    platform::CLock lock(mutex_);
    const auto at = live_.find(request.LedgerId);
    // An answer to a transaction owed its reversal already is not delivered.
    if (at != live_.end() && at->second.Owed) return false;
    if (at == live_.end() || at->second.Approved) return true;
    // A reversible transaction open at a start is reversed anyway; the
    // others only once their approval is on record.
    if (VerdictOfOpen(at->second.Code, false) != ReversalVerdict::kNone) return true;
    change.Lines = ledger::MarkEntry(EntryKind::kApproved, request.LedgerId);
    change.Synced = settings_.syncBeforeSend;
    SetMarkLocked(at->first, at->second, true);
    change.LiveBytes = liveBytes_;
  }
  return Write(change);
}

void CReversalLedger::Settle(const CRequest& request) {
  if (IsReversalRecord(request) || request.LedgerId == 0) return;
  CChange change{ledger::MarkEntry(EntryKind::kSettled, request.LedgerId), false};
  {
    platform::CLock lock(mutex_);
    const auto at = live_.find(request.LedgerId);
    if (at == live_.end() || at->second.Owed) return;
    EraseLiveLocked(at);
    change.LiveBytes = liveBytes_;
  }
  Write(change);
}

CReversalLedger::OweResult CReversalLedger::OweReversal(const CRequest& request, const std::string& reason) {
  if (IsReversalRecord(request)) return OweResult::kNotReversible;
  uint64_t id = request.LedgerId;
  {
    platform::CLock lock(mutex_);
    if (id == 0) {
      id = ++lastId_;
    } else {
      // Judged already: owed, reversed, or closed at a start.
      const auto at = live_.find(id);
      if (at == live_.end() || at->second.Owed) return OweResult::kAlreadyOwed;
    }
  }
  CRequest record = request;
  record.LedgerId = id;
  CLive owed;
  if (!MakeOwed(id, std::move(record), reason, owed)) return OweResult::kNotReversible;
  CChange change{owed.Text, true};
  {
    platform::CLock lock(mutex_);
    const auto at = live_.find(id);
    if (at != live_.end()) {
      if (at->second.Owed) return OweResult::kAlreadyOwed;  // another hand was first
      EraseLiveLocked(at);
    }
    AddLiveLocked(id, std::move(owed));
    change.LiveBytes = liveBytes_;
  }
  added_.Set();
  return Write(change) ? OweResult::kOwed : OweResult::kNotDurable;
}

// ---- The reversal worker ----

void CReversalLedger::TakeReady(std::vector<CRequest>& out) {
  out.clear();
  const Clock::time_point now = Clock::now();
  std::vector<std::pair<uint64_t, CLive*>> ready;
  platform::CLock lock(mutex_);
  if (pacing_.Waiting(now)) return;
  for (auto& [id, live] : live_) {
    if (live.Owed && !live.Taken && live.Due <= now) ready.emplace_back(live.Order, &live);
  }
  std::sort(ready.begin(), ready.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [order, live] : ready) {
    live->Taken = true;
    live->TakenAt = now;
    out.push_back(live->Reversal);
  }
}

void CReversalLedger::Requeue(uint64_t id) {
  {
    platform::CLock lock(mutex_);
    const auto at = live_.find(id);
    if (at == live_.end() || !at->second.Owed || !at->second.Taken) return;
    at->second.Taken = false;
  }
  added_.Set();
}

bool CReversalLedger::Judge(const std::vector<CAttempt>& attempts) {
  // The records as they stand, then the next attempts made without the lock.
  struct CJudged {
    CAttempt Attempt;
    CRequest Record;
    bool WentOut = false;  // failed after it may have reached the processor
    int AttemptNumber = 0;
    bool HasNext = false;
    CLive Next;
  };
  std::vector<CJudged> judged;
  bool goingOutAgain = false;
  {
    platform::CLock lock(mutex_);
    for (const CAttempt& attempt : attempts) {
      // The road carried it, whatever became of it since.
      if (attempt.Outcome == AttemptOutcome::kAnswered || attempt.Outcome == AttemptOutcome::kFailedSent) {
        goingOutAgain = pacing_.WentOut() || goingOutAgain;
      }
      const auto at = live_.find(attempt.Id);
      if (at == live_.end() || !at->second.Owed) continue;
      CJudged entry;
      entry.Attempt = attempt;
      entry.Record = at->second.Reversal;
      entry.WentOut = attempt.Outcome == AttemptOutcome::kFailedSent ||
                      (attempt.Outcome == AttemptOutcome::kLost && at->second.Sending);
      entry.AttemptNumber = at->second.Reversal.ReversalAttempts;
      judged.push_back(std::move(entry));
    }
  }
  for (CJudged& j : judged) {
    if (j.WentOut) j.HasNext = NextAttempt(j.Attempt.Id, j.Record, j.Next);
  }
  CChange change;
  bool requeued = false;
  const std::string* startedWaiting = nullptr;  // the failure that makes reversals wait
  {
    platform::CLock lock(mutex_);
    const Clock::time_point now = Clock::now();
    for (CJudged& j : judged) {
      const auto at = live_.find(j.Attempt.Id);
      if (at == live_.end() || !at->second.Owed || at->second.Reversal.ReversalAttempts != j.AttemptNumber) continue;
      const uint64_t id = j.Attempt.Id;
      if (j.Attempt.Outcome == AttemptOutcome::kAnswered) {
        change.Lines += ledger::MarkEntry(EntryKind::kDone, id);
        EraseLiveLocked(at);
      } else if (!j.WentOut) {
        // Never went out: still owed as it was, tried again after a pause
        // (every reversal's, when the road could not carry it).
        if (at->second.Sending) {
          change.Lines += ledger::MarkEntry(EntryKind::kUnsent, id, j.AttemptNumber);
          SetMarkLocked(id, at->second, false);
        }
        at->second.Taken = false;
        if (j.Attempt.Outcome == AttemptOutcome::kFailedUnsent) {
          if (pacing_.NotSent(at->second.TakenAt, now)) startedWaiting = &j.Attempt.Why;
        } else {
          at->second.Due = now + std::chrono::milliseconds(settings_.unsentRetryPauseMs);
        }
        requeued = true;
      } else if (j.HasNext) {
        change.Lines += j.Next.Text;
        change.Synced = true;
        j.Next.Due = now + std::chrono::milliseconds(SentRetryPauseMs(j.AttemptNumber));
        EraseLiveLocked(at);
        AddLiveLocked(id, std::move(j.Next));
        requeued = true;
      } else {
        change.Lines += ledger::MarkEntry(EntryKind::kAbandoned, id, j.AttemptNumber);
        EraseLiveLocked(at);
      }
    }
    change.LiveBytes = liveBytes_;
  }
  if (goingOutAgain) LogGoingOutAgain();
  if (startedWaiting != nullptr) LogWaiting(*startedWaiting);
  if (requeued) added_.Set();
  return change.Lines.empty() || Write(change);
}

void CReversalLedger::CallFailed(Clock::time_point begun, const std::string& why) {
  bool started = false;
  {
    platform::CLock lock(mutex_);
    const bool owed = std::any_of(live_.begin(), live_.end(), [](const auto& entry) { return entry.second.Owed; });
    if (owed) started = pacing_.NotSent(begun, Clock::now());
  }
  if (started) LogWaiting(why);
}

bool CReversalLedger::ReversalsWait() const {
  platform::CLock lock(mutex_);
  return pacing_.Waiting(Clock::now());
}

bool CReversalLedger::Flush() { return writer_.Flush(); }

// ---- Views ----

void CReversalLedger::Snapshot(std::vector<CRequest>& out) const {
  out.clear();
  std::vector<std::pair<uint64_t, const CRequest*>> queued;
  platform::CLock lock(mutex_);
  for (const auto& [id, live] : live_) {
    if (live.Owed && !live.Taken) queued.emplace_back(live.Order, &live.Reversal);
  }
  std::sort(queued.begin(), queued.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [order, record] : queued) out.push_back(*record);
}

int CReversalLedger::GetCount() const {
  platform::CLock lock(mutex_);
  return static_cast<int>(std::count_if(live_.begin(), live_.end(),
                                        [](const auto& entry) { return entry.second.Owed && !entry.second.Taken; }));
}

int CReversalLedger::GetOwedCount() const {
  platform::CLock lock(mutex_);
  return static_cast<int>(
      std::count_if(live_.begin(), live_.end(), [](const auto& entry) { return entry.second.Owed; }));
}

size_t CReversalLedger::OpenCount() const {
  platform::CLock lock(mutex_);
  return static_cast<size_t>(
      std::count_if(live_.begin(), live_.end(), [](const auto& entry) { return !entry.second.Owed; }));
}

// ---- Inside ----

std::string CReversalLedger::LiveText() const {
  platform::CLock lock(mutex_);
  std::string text = ledger::HeaderEntry(lastId_);
  text.reserve(liveBytes_ + text.size());
  for (const auto& [id, live] : live_) {
    text += live.Text;
    text += MarksOf(id, live);
  }
  return text;
}

bool CReversalLedger::Write(const CChange& change) {
  return writer_.Append(change.Lines,
                        change.Synced ? CLedgerWriter::Durability::kSynced : CLedgerWriter::Durability::kWritten,
                        change.LiveBytes);
}

bool CReversalLedger::MakeOwed(uint64_t id, CRequest record, const std::string& reason, CLive& owed) {
  // A record reloaded as owed is already the reversal; anything else becomes
  // one now (and says so in the log).
  if (record.TranCode != TranCode::kTimeoutReversal && !MakeTimeoutReversal(log_, record, reason)) return false;
  record.LedgerId = id;
  record.State = RequestState::kQueued;
  owed = CLive{};
  owed.Owed = true;
  owed.Code = record.OriginalTranCode;
  if (!ledger::RecordEntry(EntryKind::kOwed, id, record.ReversalAttempts, record, key_, owed.Text)) {
    LogLine(log_, "Reversal of ledger transaction %llu could not be sealed: it is owed in memory only",
            static_cast<unsigned long long>(id));
  }
  owed.Reversal = std::move(record);
  return true;
}

bool CReversalLedger::OweFromOpen(uint64_t id, const CRequest& open, bool approved, CLive& owed) {
  const ReversalVerdict verdict = VerdictOfOpen(open.TranCode, approved);
  if (verdict == ReversalVerdict::kNone) return false;
  return MakeOwed(id, open, std::string(ReversalReasonOf(verdict)), owed);
}

bool CReversalLedger::NextAttempt(uint64_t id, const CRequest& failed, CLive& next) {
  if (failed.ReversalAttempts >= kMaxAttempts) {
    LogAbandoned(failed);
    return false;
  }
  CRequest record = failed;
  if (!MakeTimeoutReversal(log_, record, std::string(ReversalReason::kPreviousReversalFailed))) return false;
  return MakeOwed(id, std::move(record), "", next);
}

void CReversalLedger::LogAbandoned(const CRequest& reversal) {
  LogLine(log_,
          "REVERSAL ABANDONED after Attempt# %d for this Transaction Acct:XXX...%s PurchAmt:%s Invoice:%s TranCode:%d "
          "-- no attempt was answered; it must be reversed with the processor by hand",
          reversal.ReversalAttempts, AccountLastFour(reversal.AcctNo).c_str(), reversal.Amounts.Purchase.c_str(),
          reversal.InvoiceNo.c_str(), TranCodeNumber(reversal.OriginalTranCode));
}

void CReversalLedger::LogWaiting(const std::string& why) {
  LogLine(log_,
          "Reversals wait for the link to the processor -- %s; they are tried again after a pause of %g s, doubled "
          "while the link stays down, up to %g s",
          why.empty() ? "an attempt could not go out" : why.c_str(), settings_.unsentRetryPauseMs / 1000.0,
          std::max(settings_.unsentRetryPauseMs, settings_.unsentRetryPauseMaxMs) / 1000.0);
}

void CReversalLedger::LogGoingOutAgain() { LogLine(log_, "Reversals go out to the processor again"); }

uint32_t CReversalLedger::SentRetryPauseMs(int failedAttempt) const {
  const std::vector<uint32_t>& pauses = settings_.sentRetryPausesMs;
  if (pauses.empty()) return 0;
  const size_t at = static_cast<size_t>(std::max(failedAttempt, 1) - 1);
  return pauses[std::min(at, pauses.size() - 1)];
}

std::string CReversalLedger::MarksOf(uint64_t id, const CLive& live) {
  if (live.Owed) return live.Sending ? ledger::MarkEntry(EntryKind::kSending, id, live.Reversal.ReversalAttempts) : "";
  return live.Approved ? ledger::MarkEntry(EntryKind::kApproved, id) : "";
}

void CReversalLedger::AddLiveLocked(uint64_t id, CLive live) {
  if (live.Owed) live.Order = ++lastOrder_;
  liveBytes_ += live.Text.size() + MarksOf(id, live).size();
  if (id > lastId_) lastId_ = id;
  live_[id] = std::move(live);
}

void CReversalLedger::EraseLiveLocked(std::map<uint64_t, CLive>::iterator at) {
  liveBytes_ -= at->second.Text.size() + MarksOf(at->first, at->second).size();
  live_.erase(at);
}

void CReversalLedger::SetMarkLocked(uint64_t id, CLive& live, bool set) {
  liveBytes_ -= MarksOf(id, live).size();
  (live.Owed ? live.Sending : live.Approved) = set;
  liveBytes_ += MarksOf(id, live).size();
}
