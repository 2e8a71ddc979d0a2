#include "lanes/records/LedgerWriter.h"

#include <algorithm>
#include <cstdio>
#include <utility>

CLedgerWriter::CLedgerWriter(std::string path, uint32_t mode, platform::IFileSystem& files, CLogWriter* log,
                             CLedgerWriterSettings settings, LiveText liveText)
    : path_(std::move(path)),
      mode_(mode),
      files_(files),
      log_(log),
      settings_(std::move(settings)),
      liveText_(std::move(liveText)) {
  if (settings_.syncSoonMs != CLedgerWriterSettings::kNoSyncThread) {
    // Without its thread the writer still works: kSyncSoon lines then wait
    // for the next caller's sync.
    thread_.Start("ledger sync", [this] { SyncSoon(); }, 0);
  }
}

CLedgerWriter::~CLedgerWriter() { Shutdown(); }

void CLedgerWriter::Shutdown() {
  {
    platform::CLock lock(mutex_);
    stopping_ = true;
  }
  soonChanged_.NotifyAll();
  thread_.Join();
}

uint64_t CLedgerWriter::Queue(std::string lines, size_t liveBytes, Durability durability) {
  uint64_t ticket = 0;
  bool wake = false;
  {
    platform::CLock lock(mutex_);
    // The writer's thread is woken only when it waits for such lines.
    wake = durability == Durability::kSyncSoon && soonWait_ == SoonWait::kForLines;
    ticket = QueueLocked(std::move(lines), liveBytes, durability);
  }
  if (wake) soonChanged_.NotifyAll();
  return ticket;
}

uint64_t CLedgerWriter::QueueLocked(std::string lines, size_t liveBytes, Durability durability) {
  pending_ += lines;
  liveBytes_ = liveBytes;
  if (durability == Durability::kSyncSoon) {
    if (!SyncOwedLocked()) soonSince_ = NowLocked();
    soonTicket_ = queuedTicket_ + 1;
  }
  const uint64_t ticket = ++queuedTicket_;
  // Registered now: a turn that fails before the caller waits still tells it.
  waiters_[ticket].What = durability;
  return ticket;
}

bool CLedgerWriter::Append(std::string lines, Durability durability, size_t liveBytes) {
  return WaitFor(Queue(std::move(lines), liveBytes, durability));
}

bool CLedgerWriter::Rewrite() {
  uint64_t ticket = 0;
  {
    platform::CLock lock(mutex_);
    rewriteDue_ = true;
    ticket = QueueLocked("", liveBytes_, Durability::kSynced);
  }
  return WaitFor(ticket);
}

bool CLedgerWriter::Flush() {
  uint64_t ticket = 0;
  {
    platform::CLock lock(mutex_);
    ticket = QueueLocked("", liveBytes_, Durability::kSynced);
  }
  return WaitFor(ticket);
}

uint64_t CLedgerWriter::FileBytes() const {
  platform::CLock lock(mutex_);
  return dataBytes_;
}

bool CLedgerWriter::WaitFor(uint64_t ticket) { return Drive(ticket, true); }

void CLedgerWriter::Advance(uint64_t ticket) { Drive(ticket, false); }

bool CLedgerWriter::RewriteDueLocked() const {
  const uint64_t grown = dataBytes_ + pending_.size();
  const uint64_t longest = std::max<uint64_t>(settings_.compactBytes, 2 * static_cast<uint64_t>(liveBytes_));
  return rewriteDue_ || spoiled_ || (liveBytes_ == 0 && grown > settings_.compactIdleBytes) || grown > longest;
}

CLedgerWriter::Standing CLedgerWriter::StandingLocked(uint64_t ticket, const CWaiter& waiter) const {
  if (waiter.Failed) return Standing::kDone;
  if (writtenTicket_ < ticket) return Standing::kNeedsWrite;
  if (waiter.What == Durability::kSynced && durableTicket_ < ticket) {
    // A spoiled file is never synced again: only a rewrite makes it durable.
    return spoiled_ ? Standing::kNeedsWrite : Standing::kNeedsSync;
  }
  return Standing::kDone;
}

bool CLedgerWriter::WriteFreeLocked() const { return !writing_ && !(syncing_ && RewriteDueLocked()); }

bool CLedgerWriter::SyncFreeLocked() const { return !syncing_ && !rewriting_ && !spoiled_; }

bool CLedgerWriter::Drive(uint64_t ticket, bool wait, bool quiet) {
  platform::CCondition wake;  // this caller's own: notified only when it is done or may take a turn
  for (;;) {
    CTurn turn;
    {
      platform::CLock lock(mutex_);
      for (;;) {
        const auto waiter = waiters_.find(ticket);
        if (waiter == waiters_.end()) return false;  // not queued, or waited for already
        const Standing standing = StandingLocked(ticket, waiter->second);
        if (standing == Standing::kDone) {
          if (!wait) return false;
          const bool ok = !waiter->second.Failed;
          waiters_.erase(waiter);
          return ok;
        }
        if (standing == Standing::kNeedsWrite && WriteFreeLocked()) {
          TakeWriteTurnLocked(turn);
          break;
        }
        if (standing == Standing::kNeedsSync && SyncFreeLocked()) {
          TakeSyncTurnLocked(turn);
          break;
        }
        if (!wait) return false;
        sleepers_[ticket] = &wake;
        wake.Wait(mutex_);
        sleepers_.erase(ticket);
      }
    }
    if (turn.Kind == TurnKind::kSync) {
      RunSyncTurn(turn, quiet);
    } else {
      RunWriteTurn(turn, quiet);
    }
  }
}

void CLedgerWriter::TakeWriteTurnLocked(CTurn& turn) {
  writing_ = true;
  turn.From = writtenTicket_;
  turn.Through = queuedTicket_;
  if (RewriteDueLocked()) {
    turn.Kind = TurnKind::kRewrite;
    rewriting_ = true;
    // The live text, taken after this, holds everything these lines say.
    pending_.clear();
  } else {
    turn.Kind = TurnKind::kWrite;
    turn.Text.swap(pending_);
    turn.At = dataBytes_;
    turn.Data = turn.Text.size();
    // Past the zero bytes: the next chunk of them goes with the text.
    const uint64_t end = turn.At + turn.Text.size();
    if (end > fileBytes_) turn.Text.resize(static_cast<size_t>(PaddedSize(end) - turn.At), '\0');
  }
}

void CLedgerWriter::TakeSyncTurnLocked(CTurn& turn) {
  syncing_ = true;
  turn.Kind = TurnKind::kSync;
  turn.From = durableTicket_;
  // What is written; a ticket whose write has not ended is not its to prove.
  turn.Through = writtenTicket_;
  syncThrough_ = turn.Through;
}

uint64_t CLedgerWriter::PaddedSize(uint64_t dataBytes) const {
  const uint64_t chunk = settings_.chunkBytes;
  return chunk == 0 ? dataBytes : (dataBytes + chunk - 1) / chunk * chunk;
}

void CLedgerWriter::RunWriteTurn(CTurn& turn, bool quiet) {
  platform::CFileResult result;
  uint64_t data = 0;  // the data the turn leaves in the file (a rewrite) or adds to it
  if (turn.Kind == TurnKind::kRewrite) {
    turn.Text = liveText_();
    data = turn.Text.size();
    turn.Text.resize(static_cast<size_t>(PaddedSize(data)), '\0');
    result = platform::WriteAtomically(files_, path_, turn.Text, mode_);
    if (result.Ok()) {
      file_.Reset();
      result = platform::OpenForUpdate(files_, path_, file_);
    }
  } else if (!turn.Text.empty()) {
    data = turn.Data;
    size_t written = 0;
    result = platform::WriteAllAt(files_, file_, turn.Text, turn.At, written);
    if (!result.Ok()) result.Path = path_;
  }
  bool wasFailing = false;
  {
    platform::CLock lock(mutex_);
    wasFailing = failing_;
    failing_ = !result.Ok();
    writing_ = false;
    rewriting_ = false;
    writtenTicket_ = std::max(writtenTicket_, turn.Through);
    if (!result.Ok()) {
      lastFailure_ = result.Text();
      FailWaitersLocked(turn.From, turn.Through, Durability::kWritten);
      SpoilLocked();
    } else if (turn.Kind == TurnKind::kRewrite) {
      // The new file and its name are durable, and it holds every change
      // queued before.
      dataBytes_ = data;
      fileBytes_ = turn.Text.size();
      rewriteDue_ = false;
      spoiled_ = false;
      durableTicket_ = std::max(durableTicket_, turn.Through);
    } else {
      dataBytes_ += data;
      fileBytes_ = std::max<uint64_t>(fileBytes_, turn.At + turn.Text.size());
    }
    WakeLocked();
  }
  Report(result, wasFailing, !result.Ok(), quiet);
}

void CLedgerWriter::RunSyncTurn(const CTurn& turn, bool quiet) {
  platform::CFileResult result;
  result.Code = files_.SyncData(file_);
  if (!result.Ok()) {
    result.FailedStep = platform::CFileResult::Step::kSync;
    result.Path = path_;
  }
  bool wasFailing = false;
  {
    platform::CLock lock(mutex_);
    wasFailing = failing_;
    syncing_ = false;
    if (result.Ok()) {
      // What was written before it began; a failure beside it took nothing
      // of that back.
      durableTicket_ = std::max(durableTicket_, turn.Through);
    } else {
      failing_ = true;
      lastFailure_ = result.Text();
      SpoilLocked();
    }
    WakeLocked();
  }
  Report(result, wasFailing, wasFailing || !result.Ok(), quiet);
}

void CLedgerWriter::SpoilLocked() {
  spoiled_ = true;
  FailWaitersLocked(durableTicket_, queuedTicket_, Durability::kSynced);
}

bool CLedgerWriter::SyncOwedLocked() const { return soonTicket_ > durableTicket_; }

CLedgerWriter::Clock::time_point CLedgerWriter::NowLocked() const {
  return settings_.now ? settings_.now() : Clock::now();
}

void CLedgerWriter::SyncSoon() {
  bool failed = false;  // its last try failed, and the log said so
  uint32_t pauseMs = 0;
  Clock::time_point retryAt;
  for (;;) {
    SoonStep step = SoonStep::kStop;
    uint64_t ticket = 0;
    Clock::time_point triedAt;  // the pauses run from one try's start to the next's
    std::string failure;
    {
      platform::CLock lock(mutex_);
      step = AwaitSoonStepLocked(failed, retryAt);
      triedAt = NowLocked();
      if (step == SoonStep::kTry) ticket = QueueLocked("", liveBytes_, Durability::kSynced);
    }
    if (step == SoonStep::kStop) return;
    // A failing disk is tried quietly: the log says once that the ledger
    // cannot be made durable, and once that it is again.
    const bool durable = step == SoonStep::kDurable || Drive(ticket, true, true);
    if (durable) {
      if (failed) LogOperatorLine(log_, "Reversal ledger %s is durable again", path_.c_str());
      failed = false;
      pauseMs = 0;
      continue;
    }
    {
      platform::CLock lock(mutex_);
      pauseMs = std::min(settings_.retryPauseMaxMs,
                         std::max<uint32_t>(1, pauseMs == 0 ? 2 * settings_.syncSoonMs : 2 * pauseMs));
      retryAt = triedAt + std::chrono::milliseconds(pauseMs);
      if (!failed) failure = lastFailure_;
    }
    if (!failed) {
      LogOperatorLine(log_,
                      "Reversal ledger %s cannot be made durable (%s): what ended since its last sync may not last a "
                      "power cut; it is tried again until it is",
                      path_.c_str(), failure.c_str());
    }
    failed = true;
  }
}

CLedgerWriter::SoonStep CLedgerWriter::AwaitSoonStepLocked(bool failed, Clock::time_point retryAt) {
  for (;;) {
    soonWait_ = SoonWait::kForLines;
    while (!stopping_ && !SyncOwedLocked()) {
      // Made durable by another caller's turn meanwhile.
      if (failed) {
        soonWait_ = SoonWait::kNone;
        return SoonStep::kDurable;
      }
      soonChanged_.Wait(mutex_);
    }
    // Another caller's sync may carry the lines meanwhile (nothing wakes
    // this wait early: a busy writer's syncs would, for every line; nor do
    // new lines cut a pause after a failed try short).
    soonWait_ = SoonWait::kForDeadline;
    for (;;) {
      const Clock::time_point deadline =
          failed ? retryAt : soonSince_ + std::chrono::milliseconds(settings_.syncSoonMs);
      const Clock::time_point now = NowLocked();
      if (stopping_ || !SyncOwedLocked() || now >= deadline) break;
      soonChanged_.WaitUntil(mutex_, Clock::now() + (deadline - now));
    }
    // One running that carries them is waited for, not doubled.
    soonWait_ = SoonWait::kForSync;
    while (!stopping_ && SyncOwedLocked() && syncing_ && syncThrough_ >= soonTicket_) soonChanged_.Wait(mutex_);
    soonWait_ = SoonWait::kNone;
    if (stopping_) return SoonStep::kStop;
    if (SyncOwedLocked()) return SoonStep::kTry;
  }
}

void CLedgerWriter::WakeLocked() {
  if (soonWait_ == SoonWait::kForSync && !syncing_) soonChanged_.NotifyAll();
  bool writeFree = WriteFreeLocked();
  bool syncFree = SyncFreeLocked();
  for (const auto& [ticket, wake] : sleepers_) {
    const auto waiter = waiters_.find(ticket);
    if (waiter == waiters_.end()) continue;
    switch (StandingLocked(ticket, waiter->second)) {
      case Standing::kDone:
        wake->NotifyOne();
        break;
      case Standing::kNeedsWrite:
        if (writeFree) wake->NotifyOne();
        writeFree = false;
        break;
      case Standing::kNeedsSync:
        if (syncFree) wake->NotifyOne();
        syncFree = false;
        break;
    }
  }
}

void CLedgerWriter::Report(const platform::CFileResult& result, bool wasFailing, bool nowFailing, bool quiet) {
  if (!result.Ok() && !quiet) LogOperatorLine(log_, "Reversal ledger could not be written: %s", result.Text().c_str());
  if (wasFailing == nowFailing) return;
  const std::string text = nowFailing ? "Reversal ledger " + path_ + " cannot be written: " + result.Text() +
                                            "; nothing that might need a reversal is sent until it can"
                                      : "Reversal ledger " + path_ + " is written again";
  if (settings_.notice) {
    settings_.notice(text);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
  }
}

void CLedgerWriter::FailWaitersLocked(uint64_t from, uint64_t through, Durability durability) {
  for (auto waiter = waiters_.upper_bound(from); waiter != waiters_.end() && waiter->first <= through; ++waiter) {
    if (durability == Durability::kWritten || waiter->second.What == Durability::kSynced) waiter->second.Failed = true;
  }
}
