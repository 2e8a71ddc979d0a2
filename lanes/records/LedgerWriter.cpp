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
  // Without its thread a started ticket is synced by its own WaitFor.
  if (settings_.backgroundSync) syncThread_.Start("ledger sync", [this] { SyncLoop(); }, kSyncThreadStackBytes);
}

CLedgerWriter::~CLedgerWriter() {
  {
    platform::CLock lock(mutex_);
    stopSyncing_ = true;
  }
  syncerWake_.NotifyAll();
  syncThread_.Join();
}

uint64_t CLedgerWriter::Queue(std::string lines, size_t liveBytes, Durability durability) {
  platform::CLock lock(mutex_);
  pending_ += lines;
  liveBytes_ = liveBytes;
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
    ticket = ++queuedTicket_;
    waiters_[ticket].What = Durability::kSynced;
  }
  return WaitFor(ticket);
}

bool CLedgerWriter::Flush() {
  uint64_t ticket = 0;
  {
    platform::CLock lock(mutex_);
    ticket = ++queuedTicket_;
    waiters_[ticket].What = Durability::kSynced;
  }
  return WaitFor(ticket);
}

uint64_t CLedgerWriter::FileBytes() const {
  platform::CLock lock(mutex_);
  return fileBytes_;
}

bool CLedgerWriter::RewriteDueLocked() const {
  const uint64_t grown = fileBytes_ + pending_.size();
  const uint64_t longest = std::max<uint64_t>(settings_.compactBytes, 2 * static_cast<uint64_t>(liveBytes_));
  return rewriteDue_ || (liveBytes_ == 0 && grown > settings_.compactIdleBytes) || grown > longest;
}

bool CLedgerWriter::WaitFor(uint64_t ticket) {
  Durability durability = Durability::kWritten;
  {
    platform::CLock lock(mutex_);
    const auto waiter = waiters_.find(ticket);
    if (waiter != waiters_.end()) durability = waiter->second.What;
  }
  return Drive(ticket, durability == Durability::kSynced, true);
}

bool CLedgerWriter::Start(uint64_t ticket) {
  const bool written = Drive(ticket, false, false);
  if (written && settings_.backgroundSync) {
    {
      platform::CLock lock(mutex_);
      syncWanted_ = std::max(syncWanted_, ticket);
    }
    syncerWake_.NotifyAll();
  }
  return written;
}

bool CLedgerWriter::Drive(uint64_t ticket, bool synced, bool forget) {
  for (;;) {
    CTurn turn;
    bool sync = false;
    uint64_t syncFrom = 0;
    uint64_t syncThrough = 0;
    {
      platform::CLock lock(mutex_);
      for (;;) {
        const auto waiter = waiters_.find(ticket);
        const bool failed = waiter != waiters_.end() && waiter->second.Failed;
        const bool written = writtenTicket_ >= ticket;
        if (failed || (written && (!synced || syncedTicket_ >= ticket))) {
          if (forget) waiters_.erase(ticket);
          return !failed;
        }
        if (written) {
          // Written, not yet synced: one sync covers it and all written before.
          if (!syncing_ && !rewriting_) {
            syncing_ = true;
            sync = true;
            syncFrom = syncedTicket_;
            syncThrough = writtenTicket_;
            break;
          }
        } else if (!writing_ && !(syncing_ && RewriteDueLocked())) {
          TakeWriteTurnLocked(turn);
          break;
        }
        turnEnded_.Wait(mutex_);
      }
    }
    if (sync) {
      RunSyncTurn(syncFrom, syncThrough);
    } else {
      RunWriteTurn(turn);
    }
  }
}

void CLedgerWriter::SyncLoop() {
  for (;;) {
    uint64_t from = 0;
    uint64_t through = 0;
    {
      platform::CLock lock(mutex_);
      for (;;) {
        if (stopSyncing_) return;
        // Something started is written and not yet synced, and no sync (or
        // fresh write, which syncs itself) runs.
        if (syncWanted_ > syncedTicket_ && writtenTicket_ > syncedTicket_ && !syncing_ && !rewriting_) break;
        syncerWake_.Wait(mutex_);
      }
      syncing_ = true;
      from = syncedTicket_;
      through = writtenTicket_;
    }
    RunSyncTurn(from, through);
  }
}

void CLedgerWriter::TakeWriteTurnLocked(CTurn& turn) {
  writing_ = true;
  turn.From = writtenTicket_;
  turn.Through = queuedTicket_;
  turn.Rewrite = RewriteDueLocked();
  rewriting_ = turn.Rewrite;
  if (turn.Rewrite) {
    // The live text, taken after this, holds everything these lines say.
    pending_.clear();
  } else {
    turn.Text.swap(pending_);
  }
}

void CLedgerWriter::RunWriteTurn(CTurn& turn) {
  platform::CFileResult result;
  if (turn.Rewrite) {
    turn.Text = liveText_();
    result = platform::WriteAtomically(files_, path_, turn.Text, mode_);
    if (result.Ok()) {
      file_.Reset();
      result = platform::OpenForAppend(files_, path_, mode_, file_);
    }
  } else if (!turn.Text.empty()) {
    size_t written = 0;
    result = platform::WriteAll(files_, file_, turn.Text, written);
    if (!result.Ok()) result.Path = path_;
  }
  bool wasFailing = false;
  bool syncerDue = false;
  {
    platform::CLock lock(mutex_);
    wasFailing = failing_;
    failing_ = !result.Ok();
    writing_ = false;
    rewriting_ = false;
    writtenTicket_ = std::max(writtenTicket_, turn.Through);
    if (!result.Ok()) {
      FailWaitersLocked(turn.From, turn.Through, Durability::kWritten);
      rewriteDue_ = true;
    } else if (turn.Rewrite) {
      // The new file is synced, and it holds every change queued before.
      fileBytes_ = turn.Text.size();
      rewriteDue_ = false;
      syncedTicket_ = std::max(syncedTicket_, turn.Through);
    } else {
      fileBytes_ += turn.Text.size();
    }
    syncerDue = syncWanted_ > syncedTicket_;
  }
  turnEnded_.NotifyAll();
  if (syncerDue) syncerWake_.NotifyAll();
  Report(result, wasFailing, !result.Ok());
}

void CLedgerWriter::RunSyncTurn(uint64_t from, uint64_t through) {
  platform::CFileResult result;
  result.Code = files_.SyncData(file_);
  if (!result.Ok()) {
    result.FailedStep = platform::CFileResult::Step::kSync;
    result.Path = path_;
  }
  bool wasFailing = false;
  bool syncerDue = false;
  {
    platform::CLock lock(mutex_);
    wasFailing = failing_;
    syncing_ = false;
    if (!result.Ok()) {
      FailWaitersLocked(from, through, Durability::kSynced);
      rewriteDue_ = true;
      failing_ = true;
    }
    syncedTicket_ = std::max(syncedTicket_, through);
    syncerDue = syncWanted_ > syncedTicket_;
  }
  turnEnded_.NotifyAll();
  if (syncerDue) syncerWake_.NotifyAll();
  Report(result, wasFailing, wasFailing || !result.Ok());
}

void CLedgerWriter::Report(const platform::CFileResult& result, bool wasFailing, bool nowFailing) {
  if (!result.Ok()) LogLine(log_, "Reversal ledger could not be written: %s", result.Text().c_str());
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
