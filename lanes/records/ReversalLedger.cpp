#include "lanes/records/ReversalLedger.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/LogMask.h"
#include "lanes/records/KeptFields.h"
#include "lanes/records/LedgerEntries.h"
#include "lanes/records/OldReversalFiles.h"
#include "lanes/records/TimeoutReversal.h"
#include "platform/Clock.h"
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

// The local time as the ledger's entries stamp it.
std::string TimeText() {
  const platform::CCalendarTime t = platform::ToLocalCalendarTime(platform::SystemClock().Now());
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

// A transaction that needs card fields the key did not open: still open
// (its Open's) or owed (its reversal record's).
bool MissesCards(const ledger::CTransactionFacts& facts) {
  switch (ledger::StandingOf(facts)) {
    case ledger::Standing::kOwed:
      return facts.OwedCardsMissing;
    case ledger::Standing::kOpen:
      return facts.OpenCardsMissing;
    default:
      return false;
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

// The writer's thread reads the live state: it ends before that goes.
CReversalLedger::~CReversalLedger() { writer_.Shutdown(); }

std::string CReversalLedger::LedgerPath(const std::string& workingFolder) {
  return FileInFolder(workingFolder, kFileName);
}

// ---- Start ----

CReversalLedger::LoadOutcome CReversalLedger::Load() {
  const std::string path = LedgerPath(workingFolder_);
  const std::string keyPath = FileInFolder(keyFolder_, kKeyFileName);

  // Everything is read and judged before anything is written: the key as it
  // is (made only once no open transaction needs an older one), the ledger,
  // the old files.
  const uint32_t keyCode = platform::LoadDataKey(files_, keyFolder_, kKeyFileName, key_);
  platform::RemoveLeftoverTemporaries(files_, path);
  std::string text;
  const platform::CFileResult read = platform::ReadSmallFile(files_, path, kMaxFileBytes, text);
  if (!read.Ok() && !read.NotFound()) {
    return Refuse(LoadOutcome::kUnreadable,
                  "The reversal ledger cannot be read (" + read.Text() +
                      "). It may hold reversals owed: the host does not start, and writes nothing to it, until it "
                      "can be read.");
  }
  ledger::CReplay replay = ledger::Replay(text, key_);
  const bool keyMissing = keyCode == ENOENT;
  const bool keyDamaged = keyCode == platform::NTE_BAD_KEY_STATE;
  const bool keyUnreadable = keyCode != 0 && !keyMissing && !keyDamaged;
  const bool noneOpened = replay.SealedEntries > 0 && replay.SealFailures == replay.SealedEntries;
  const bool cardsMissing =
      std::any_of(replay.Transactions.begin(), replay.Transactions.end(), [](const auto& t) { return MissesCards(t.second); });
  if (keyUnreadable || (cardsMissing && (keyMissing || keyDamaged || noneOpened))) {
    size_t owed = 0;
    const size_t unusable = ListUnusable(replay.Transactions, owed);
    const std::string why = keyUnreadable ? "cannot be read (" + platform::SystemErrorText(keyCode) + ")"
                            : keyMissing  ? "is missing"
                            : keyDamaged  ? "is not a key file"
                                          : "is not the key the ledger's card fields were sealed under";
    std::string held = "";
    if (unusable > 0) {
      held = ", and " + path + " holds " + std::to_string(unusable) + " transaction(s) that need it (" +
             std::to_string(owed) + " owed a reversal; each is listed in the log)";
    }
    return Refuse(LoadOutcome::kNoKey,
                  "The reversal ledger's key " + keyPath + " " + why + held +
                      ". Restore the key file; or reverse the listed transactions with the processor by hand and move " +
                      path + " aside, and the next start begins a new ledger. The host does not start until then.");
  }
  std::vector<COldFile> old(2);
  old[0].Path = FileInFolder(workingFolder_, kOldJournalName);
  old[0].Name = kOldJournalName;
  old[1].Path = FileInFolder(workingFolder_, kOldInFlightName);
  old[1].Name = kOldInFlightName;
  std::string oldFailure;
  if (!ReadOldFiles(old, replay, oldFailure)) {
    return Refuse(LoadOutcome::kUnreadable, oldFailure + ". It may hold reversals owed from before this ledger: the "
                                                         "host does not start until it can be read.");
  }

  // Every folder of the key's path and of the ledger's lasts a power cut
  // before a key or an entry is trusted to it, whether this start makes it
  // or an earlier one did (whose sync may have failed, or which ended before
  // it), and so does the name of a key found. (The folders above a relative
  // path's start are the operator's, never the host's to make.)
  platform::CFileResult lasting =
      platform::EnsureFolder(files_, keyFolder_, kKeyFolderMode, platform::FolderSync::kEvery);
  if (lasting.Ok() && keyCode == 0) lasting = platform::SyncFolderOf(files_, keyPath);
  if (!lasting.Ok()) {
    return Refuse(LoadOutcome::kNoKey, "The reversal ledger's key folder " + keyFolder_ +
                                           " cannot be made to last a power cut (" + lasting.Text() +
                                           "). The host does not start until it can.");
  }
  lasting = platform::EnsureFolder(files_, workingFolder_.empty() ? "." : workingFolder_, kFolderMode,
                                   platform::FolderSync::kEvery);
  if (!lasting.Ok()) {
    return Refuse(LoadOutcome::kUnreadable, "The reversal ledger's folder " + platform::FolderOf(path) +
                                                " cannot be made to last a power cut (" + lasting.Text() +
                                                "). The host does not start until it can.");
  }

  // The key, when none (or a damaged one) is there and nothing needs an older one.
  if (keyMissing || keyDamaged) {
    std::string keptAs;
    std::string failure;
    if (keyDamaged) {
      std::string damagedKey;
      const platform::CFileResult keyRead = platform::ReadSmallFile(files_, keyPath, kMaxFileBytes, damagedKey);
      bool kept = false;
      if (keyRead.Ok()) {
        kept = KeepDamagedCopy(files_, keyPath, damagedKey, keptAs, failure);
      } else {
        failure = keyRead.Text();
      }
      platform::CSecretBytes::TakeFrom(damagedKey);
      if (!kept) {
        return Refuse(LoadOutcome::kNoKey, "The reversal ledger's key " + keyPath +
                                               " is not a key file and could not be kept aside (" + failure +
                                               "). The host does not start until it can.");
      }
      LogOperatorLine(log_, "Reversal ledger key %s is not a key file; kept as %s, and a new key made", keyPath.c_str(),
                      keptAs.c_str());
    }
    bool created = false;
    const uint32_t made = keyDamaged ? platform::CreateDataKey(files_, keyFolder_, kKeyFileName, key_)
                                     : platform::LoadOrCreateDataKey(files_, keyFolder_, kKeyFileName, key_, created);
    if (made != 0 || key_.Empty()) {
      return Refuse(LoadOutcome::kNoKey, "The reversal ledger's key could not be made in " + keyFolder_ + " (" +
                                             platform::SystemErrorText(made) +
                                             "). The host does not start until it can.");
    }
  }

  // A damaged file is copied aside before anything is written over it.
  LoadOutcome outcome = read.NotFound() ? LoadOutcome::kMissing : LoadOutcome::kLoaded;
  if (replay.DamagedEntries > 0 || replay.SealFailures > 0) {
    outcome = LoadOutcome::kDamaged;
    std::string keptAs;
    std::string failure;
    if (!KeepDamagedCopy(files_, path, text, keptAs, failure)) {
      platform::CSecretBytes::TakeFrom(text);
      return Refuse(LoadOutcome::kUnreadable, "The reversal ledger " + path +
                                                  " is damaged and could not be kept aside (" + failure +
                                                  "). The host does not start, and writes nothing to it, until it can.");
    }
    LogOperatorLine(log_,
                    "Reversal ledger %s is damaged (%zu entries unreadable, %zu whose card fields did not open); kept "
                    "as %s",
                    path.c_str(), replay.DamagedEntries, replay.SealFailures, keptAs.c_str());
    size_t owed = 0;
    ListUnusable(replay.Transactions, owed);
  }
  platform::CSecretBytes::TakeFrom(text);
  if (replay.TornTail) {
    LogOperatorLine(log_, "Reversal ledger %s ends in an entry the host did not finish writing; it is left out",
                    path.c_str());
  }

  // What is owed, from the facts alone.
  size_t reloaded = 0;
  size_t wereOpen = 0;
  size_t orphans = 0;
  std::map<uint64_t, CLive> live;
  for (auto& [id, facts] : replay.Transactions) {
    if (MissesCards(facts)) continue;  // listed above
    CLive entry;
    switch (ledger::StandingOf(facts)) {
      case ledger::Standing::kOwed:
        facts.Owed.LedgerId = id;
        facts.Owed.State = RequestState::kQueued;
        if (ledger::AttemptMayBeOut(facts)) {
          // Its outcome was lost with the host: the attempt counts.
          if (NextAttempt(id, facts.Owed, entry)) live.emplace(id, std::move(entry));
        } else if (MakeOwed(id, facts.Owed, "", entry, facts.Time)) {
          ++reloaded;
          live.emplace(id, std::move(entry));
        }
        break;
      case ledger::Standing::kOpen:
        ++wereOpen;
        facts.Open.LedgerId = id;
        if (OweFromOpen(id, facts.Open, facts.Approved, facts.ApprovedAmount, entry, facts.Time)) {
          live.emplace(id, std::move(entry));
        }
        break;
      case ledger::Standing::kOrphan:
        ++orphans;
        break;
      case ledger::Standing::kClosed:
        break;
    }
  }
  if (reloaded > 0) LogOperatorLine(log_, "Reloaded %zu Reversal(s) owed from %s", reloaded, path.c_str());
  if (wereOpen > 0) {
    LogOperatorLine(log_, "%zu request(s) were with the processor when the host last ended (%s)", wereOpen,
                    path.c_str());
  }
  if (orphans > 0) {
    LogOperatorLine(log_, "%zu transaction(s) in %s are named only by entries whose opening entry is unreadable",
                    orphans, path.c_str());
  }
  {
    platform::CLock lock(mutex_);
    lastId_ = std::max(lastId_, replay.LastId);
    for (auto& [id, entry] : live) AddLiveLocked(id, std::move(entry));
    for (const COldFile& file : old) {
      if (file.Present) carried_.push_back(ledger::CarriedEntry(file.Name, file.Hash));
    }
    usable_ = true;
  }
  // The file afresh: exactly what is live. The old files go only once it
  // holds them, durably.
  if (writer_.Rewrite()) RemoveOldFiles(old);
  if (GetOwedCount() > 0) added_.Set();
  return outcome;
}

bool CReversalLedger::Usable() const {
  platform::CLock lock(mutex_);
  return usable_;
}

std::string CReversalLedger::RefusalText() const {
  platform::CLock lock(mutex_);
  return refusal_;
}

CReversalLedger::LoadOutcome CReversalLedger::Refuse(LoadOutcome outcome, const std::string& text) {
  key_ = {};
  {
    platform::CLock lock(mutex_);
    usable_ = false;
    refusal_ = text;
  }
  LogOperatorLine(log_, "%s", text.c_str());
  return outcome;
}

size_t CReversalLedger::ListUnusable(const std::map<uint64_t, ledger::CTransactionFacts>& transactions, size_t& owed) {
  size_t unusable = 0;
  owed = 0;
  for (const auto& [id, facts] : transactions) {
    if (!MissesCards(facts)) continue;
    ++unusable;
    const bool isOwed = ledger::StandingOf(facts) == ledger::Standing::kOwed;
    const CRequest& record = isOwed ? facts.Owed : facts.Open;
    const TranCode code = isOwed ? record.OriginalTranCode : record.TranCode;
    const bool reversalOwed = isOwed || VerdictOfOpen(code, facts.Approved) != ReversalVerdict::kNone;
    if (reversalOwed) ++owed;
    const std::string amount = facts.ApprovedAmount.empty() ? "" : " Approved:" + facts.ApprovedAmount;
    LogOperatorLine(
        log_,
        "Reversal ledger transaction %llu cannot be used, its card fields are missing: Acct:XXX...%s PurchAmt:%s%s "
        "Invoice:%s TranCode:%d Time:%s -- %s",
        static_cast<unsigned long long>(id), facts.Last4.empty() ? "????" : facts.Last4.c_str(),
        record.Amounts.Purchase.c_str(), amount.c_str(), PeerTextForLog(record.InvoiceNo).c_str(), TranCodeNumber(code),
        facts.Time.empty() ? "unknown" : facts.Time.c_str(),
        reversalOwed ? "a reversal is owed: reverse it with the processor by hand" : "no reversal is owed");
  }
  return unusable;
}

bool CReversalLedger::ReadOldFiles(std::vector<COldFile>& old, ledger::CReplay& replay, std::string& failure) {
  uint64_t lastId = replay.LastId;
  for (COldFile& file : old) {
    platform::RemoveLeftoverTemporaries(files_, file.Path);
    std::string oldText;
    const platform::CFileResult oldRead = platform::ReadSmallFile(files_, file.Path, kMaxFileBytes, oldText);
    if (oldRead.NotFound()) continue;
    if (!oldRead.Ok()) {
      failure = oldRead.Text();
      return false;
    }
    file.Present = true;
    file.Hash = EntryCheckText(oldText);
    std::vector<CRequest> reversals;
    std::vector<CRequest> open;
    size_t damaged = 0;
    if (file.Name == std::string(kOldJournalName)) {
      DecodeOldJournal(oldText, reversals, damaged);
    } else {
      DecodeOldInFlightRecord(oldText, open, damaged);
    }
    if (damaged > 0) {
      std::string keptAs;
      std::string keepFailure;
      // What could not be kept aside stays where it is (its Carried entry
      // keeps it from being carried twice).
      file.Remove = KeepDamagedCopy(files_, file.Path, oldText, keptAs, keepFailure);
      LogOperatorLine(log_, "%s could not be read whole (%zu entries unreadable); kept as %s%s%s", file.Path.c_str(),
                      damaged, file.Remove ? keptAs.c_str() : "(not kept)", file.Remove ? "" : " -- ",
                      keepFailure.c_str());
    }
    platform::CSecretBytes::TakeFrom(oldText);
    if (replay.Carried.count(std::string(file.Name) + " " + file.Hash) != 0) {
      // Carried by a start that ended before the file was gone for good.
      LogOperatorLine(log_, "%s was carried into the ledger already", file.Path.c_str());
      continue;
    }
    // The old files' own reversal records, made ours; each under a new id.
    for (CRequest& record : reversals) {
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
    for (CRequest& record : open) {
      ledger::CTransactionFacts& facts = replay.Transactions[++lastId];
      facts.Opened = true;
      record.LedgerId = lastId;
      facts.Open = std::move(record);
    }
    LogOperatorLine(log_, "Carried %zu Reversal(s) owed and %zu request(s) with the processor from %s into the ledger",
                    reversals.size(), open.size(), file.Path.c_str());
  }
  replay.LastId = lastId;
  return true;
}

void CReversalLedger::RemoveOldFiles(const std::vector<COldFile>& old) {
  bool gone = true;
  bool any = false;
  std::vector<std::string> staying;
  for (const COldFile& file : old) {
    if (!file.Present) continue;
    if (!file.Remove) {
      staying.push_back(ledger::CarriedEntry(file.Name, file.Hash));
      continue;
    }
    any = true;
    const uint32_t code = files_.Remove(file.Path);
    if (code != 0 && code != ENOENT) {
      gone = false;
      LogOperatorLine(log_, "%s could not be removed (%s); the ledger holds what it owed, and a later start removes it",
                      file.Path.c_str(), platform::SystemErrorText(code).c_str());
    }
  }
  if (!any) return;
  // Gone for good once their folder is synced; until then their Carried
  // entries stay in every file written afresh.
  const platform::CFileResult synced = platform::SyncFolderOf(files_, LedgerPath(workingFolder_));
  if (!synced.Ok()) {
    gone = false;
    LogOperatorLine(log_, "The removal of the old reversal files in %s is not yet durable (%s)", synced.Path.c_str(),
                    platform::SystemErrorText(synced.Code).c_str());
  }
  if (!gone) return;
  platform::CLock lock(mutex_);
  carried_ = staying;
}

void CReversalLedger::RecoverOpen() {
  struct COpen {
    uint64_t Id;
    std::string Text;
    bool Approved;
    std::string ApprovedAmount;
  };
  std::vector<COpen> open;
  std::vector<CAttempt> lost;  // taken, and their attempt went out
  {
    platform::CLock lock(mutex_);
    if (!usable_) return;
    for (auto& [id, live] : live_) {
      if (!live.Owed) {
        if (VerdictOfOpen(live.Code, live.Approved) != ReversalVerdict::kNone) {
          open.push_back({id, live.Text, live.Approved, live.ApprovedAmount});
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
    if (!OweFromOpen(entry.Id, record, entry.Approved, entry.ApprovedAmount, owed, facts->second.Time)) continue;
    platform::CLock lock(mutex_);
    const auto at = live_.find(entry.Id);
    if (at == live_.end() || at->second.Owed) continue;
    change.Lines += owed.Text;
    change.Durability = CLedgerWriter::Durability::kSynced;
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
      // One Sending line per attempt, however many hands open it.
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
    if (!usable_) {
      opening.Failed = true;
      opening.FailureText = kUnusableText;
      return opening;
    }
    // A record handed over again with nothing sent keeps its transaction.
    const auto at = live_.find(request.LedgerId);
    if (request.LedgerId != 0 && at != live_.end() && !at->second.Owed) return opening;
    opening.Id = ++lastId_;
  }
  CLive open;
  open.Code = request.TranCode;
  open.Authorize = request.Amounts.Authorize;
  if (!ledger::RecordEntry(EntryKind::kOpen, opening.Id, 0, request, TimeText(), key_, open.Text)) {
    opening.Failed = true;
    opening.FailureText = "The reversal ledger could not seal the card fields.";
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
  CChange change{ledger::MarkEntry(EntryKind::kSettled, opening.Id)};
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
  std::string authorize;  // the amount approved
  const bool approved = request.ReplyMayApprove(&authorize);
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
    if (at == live_.end()) return true;
    CLive& live = at->second;
    // A partial approval is reversed for the amount approved.
    const std::string partial = authorize != live.Authorize ? authorize : "";
    if (live.Approved && live.ApprovedAmount == partial) return true;
    // A reversible transaction open at a start is reversed anyway; the
    // others only once their approval is on record.
    if (partial.empty() && VerdictOfOpen(live.Code, false) != ReversalVerdict::kNone) return true;
    change.Lines = ledger::ApprovedEntry(request.LedgerId, partial);
    change.Durability =
        settings_.syncBeforeSend ? CLedgerWriter::Durability::kSynced : CLedgerWriter::Durability::kWritten;
    liveBytes_ -= MarksOf(at->first, live).size();
    live.Approved = true;
    live.ApprovedAmount = partial;
    liveBytes_ += MarksOf(at->first, live).size();
    change.LiveBytes = liveBytes_;
  }
  return Write(change);
}

void CReversalLedger::Settle(const CRequest& request) {
  if (IsReversalRecord(request) || request.LedgerId == 0) return;
  CChange change{ledger::MarkEntry(EntryKind::kSettled, request.LedgerId)};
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
    if (!usable_) return OweResult::kNotDurable;  // nothing was sent through it, nor is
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
  CChange change{owed.Text, CLedgerWriter::Durability::kSynced};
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
  const Clock::time_point now = Now();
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
    const Clock::time_point now = Now();
    platform::CLock lock(mutex_);
    for (const CAttempt& attempt : attempts) {
      // The road carried it, whatever became of it since.
      if (attempt.Outcome == AttemptOutcome::kAnswered || attempt.Outcome == AttemptOutcome::kFailedSent) {
        goingOutAgain = pacing_.WentOut(now) || goingOutAgain;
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
    const Clock::time_point now = Now();
    platform::CLock lock(mutex_);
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
        change.Durability = CLedgerWriter::Durability::kSynced;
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

void CReversalLedger::RoadCarries() {
  const Clock::time_point now = Now();
  {
    platform::CLock lock(mutex_);
    if (!pacing_.WentOut(now)) return;
  }
  LogGoingOutAgain();
  added_.Set();
}

void CReversalLedger::CallFailed(Clock::time_point begun, const std::string& why) {
  bool started = false;
  {
    const Clock::time_point now = Now();
    platform::CLock lock(mutex_);
    const bool owed = std::any_of(live_.begin(), live_.end(), [](const auto& entry) { return entry.second.Owed; });
    if (owed) started = pacing_.NotSent(begun, now);
  }
  if (started) LogWaiting(why);
}

bool CReversalLedger::ReversalsWait() const {
  const Clock::time_point now = Now();
  platform::CLock lock(mutex_);
  return pacing_.Waiting(now);
}

bool CReversalLedger::Flush() { return Usable() && writer_.Flush(); }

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
  for (const std::string& carried : carried_) text += carried;
  text.reserve(liveBytes_ + text.size());
  for (const auto& [id, live] : live_) {
    text += live.Text;
    text += MarksOf(id, live);
  }
  return text;
}

bool CReversalLedger::Write(const CChange& change) {
  // A refused ledger is never written over.
  if (!Usable()) return false;
  return writer_.Append(change.Lines, change.Durability, change.LiveBytes);
}

bool CReversalLedger::MakeOwed(uint64_t id, CRequest record, const std::string& reason, CLive& owed,
                               const std::string& time) {
  // A record reloaded as owed is already the reversal; anything else becomes
  // one now (and says so in the log).
  if (record.TranCode != TranCode::kTimeoutReversal && !MakeTimeoutReversal(log_, record, reason)) return false;
  record.LedgerId = id;
  record.State = RequestState::kQueued;
  owed = CLive{};
  owed.Owed = true;
  owed.Code = record.OriginalTranCode;
  if (!ledger::RecordEntry(EntryKind::kOwed, id, record.ReversalAttempts, record, time.empty() ? TimeText() : time,
                           key_, owed.Text)) {
    LogOperatorLine(log_, "Reversal of ledger transaction %llu could not be sealed: it is owed in memory only",
                    static_cast<unsigned long long>(id));
  }
  owed.Reversal = std::move(record);
  return true;
}

bool CReversalLedger::OweFromOpen(uint64_t id, CRequest open, bool approved, const std::string& approvedAmount,
                                  CLive& owed, const std::string& time) {
  const ReversalVerdict verdict = VerdictOfOpen(open.TranCode, approved);
  if (verdict == ReversalVerdict::kNone) return false;
  if (approved && !approvedAmount.empty()) open.Amounts.Authorize = approvedAmount;
  return MakeOwed(id, std::move(open), std::string(ReversalReasonOf(verdict)), owed, time);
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
  LogOperatorLine(
      log_,
      "REVERSAL ABANDONED after Attempt# %d for this Transaction Acct:XXX...%s PurchAmt:%s Invoice:%s TranCode:%d "
      "-- no attempt was answered; it must be reversed with the processor by hand",
      reversal.ReversalAttempts, PeerTextForLog(AccountLastFour(reversal.AcctNo)).c_str(), reversal.Amounts.Purchase.c_str(),
      PeerTextForLog(reversal.InvoiceNo).c_str(), TranCodeNumber(reversal.OriginalTranCode));
}

void CReversalLedger::LogWaiting(const std::string& why) {
  LogOperatorLine(
      log_,
      "Reversals wait for the link to the processor -- %s; they are tried again after a pause of %g s, doubled "
      "while the link stays down, up to %g s",
      why.empty() ? "an attempt could not go out" : PeerTextForLog(why).c_str(), settings_.unsentRetryPauseMs / 1000.0,
      std::max(settings_.unsentRetryPauseMs, settings_.unsentRetryPauseMaxMs) / 1000.0);
}

void CReversalLedger::LogGoingOutAgain() { LogOperatorLine(log_, "Reversals go out to the processor again"); }

uint32_t CReversalLedger::SentRetryPauseMs(int failedAttempt) const {
  const std::vector<uint32_t>& pauses = settings_.sentRetryPausesMs;
  if (pauses.empty()) return 0;
  const size_t at = static_cast<size_t>(std::max(failedAttempt, 1) - 1);
  return pauses[std::min(at, pauses.size() - 1)];
}

std::string CReversalLedger::MarksOf(uint64_t id, const CLive& live) {
  if (live.Owed) return live.Sending ? ledger::MarkEntry(EntryKind::kSending, id, live.Reversal.ReversalAttempts) : "";
  return live.Approved ? ledger::ApprovedEntry(id, live.ApprovedAmount) : "";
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
