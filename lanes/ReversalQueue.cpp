#include "lanes/ReversalQueue.h"

#include <utility>

#include "lanes/SequenceIds.h"

CReversalQueue::CReversalQueue(std::string journalPath, CLogWriter* log, platform::IFileSystem& files)
    : log_(log), journal_(std::move(journalPath), files) {}

CReversalQueue::~CReversalQueue() = default;

CReversalJournal::LoadOutcome CReversalQueue::Load() {
  CReversalJournal::CLoadResult loaded = journal_.Load();
  uint64_t version = 0;
  {
    platform::CLock lock(mutex_);
    for (CRequest& record : loaded.Records) {
      record.SequenceId = NextSequenceIdLocked();
      entries_.emplace(++lastJournalId_, CEntry{std::move(record), false});
    }
    version = ++version_;
  }

  const std::string path = journal_.Path();
  const size_t count = loaded.Records.size();
  switch (loaded.Outcome) {
    case CReversalJournal::LoadOutcome::kMissing:
      break;
    case CReversalJournal::LoadOutcome::kLoaded:
      if (count > 0) LogLine(log_, "Reloaded %zu Reversal(s) owed from %s", count, path.c_str());
      break;
    case CReversalJournal::LoadOutcome::kDamaged:
      LogLine(log_, "Reversal journal %s is damaged (%zu entries unreadable); kept as %s; reloaded %zu Reversal(s)%s%s",
              path.c_str(), loaded.DamagedEntries, loaded.KeptAs.empty() ? "(not kept)" : loaded.KeptAs.c_str(),
              count, loaded.FailureText.empty() ? "" : " -- ", loaded.FailureText.c_str());
      break;
    case CReversalJournal::LoadOutcome::kUnreadable:
      LogLine(log_, "Reversal journal %s could not be read: %s; kept as %s", path.c_str(),
              loaded.FailureText.c_str(), loaded.KeptAs.empty() ? "(not kept)" : loaded.KeptAs.c_str());
      break;
  }
  // A journal kept aside is replaced by one of what could be read.
  if (loaded.Outcome == CReversalJournal::LoadOutcome::kDamaged ||
      loaded.Outcome == CReversalJournal::LoadOutcome::kUnreadable) {
    PersistThrough(version);
  }
  if (count > 0) added_.Set();
  return loaded.Outcome;
}

int CReversalQueue::NextSequenceIdLocked() {
  const auto* owed = &entries_;  // the lambda runs inside this call, under the lock
  lastSequenceId_ = NextFreeId(lastSequenceId_, kMaxSequenceId, [owed](int id) {
    for (const auto& [journalId, entry] : *owed) {
      if (!entry.Taken && entry.Record.SequenceId == id) return true;
    }
    return false;
  });
  return lastSequenceId_;
}

bool CReversalQueue::Add(CRequest& reversal) {
  uint64_t version = 0;
  {
    platform::CLock lock(mutex_);
    reversal.SequenceId = NextSequenceIdLocked();
    entries_.emplace(++lastJournalId_, CEntry{reversal, false});
    version = ++version_;
  }
  added_.Set();
  return PersistThrough(version);
}

void CReversalQueue::Snapshot(std::vector<CRequest>& out) const {
  out.clear();
  platform::CLock lock(mutex_);
  for (const auto& [journalId, entry] : entries_) {
    if (!entry.Taken) out.push_back(entry.Record);
  }
}

int CReversalQueue::GetCount() const {
  platform::CLock lock(mutex_);
  int count = 0;
  for (const auto& [journalId, entry] : entries_) count += entry.Taken ? 0 : 1;
  return count;
}

int CReversalQueue::GetOwedCount() const {
  platform::CLock lock(mutex_);
  return static_cast<int>(entries_.size());
}

void CReversalQueue::TakeAll(std::vector<CTaken>& out) {
  out.clear();
  platform::CLock lock(mutex_);
  for (auto& [journalId, entry] : entries_) {
    if (entry.Taken) continue;
    entry.Taken = true;
    out.push_back(CTaken{journalId, entry.Record});
  }
}

void CReversalQueue::Requeue(uint64_t journalId) {
  {
    platform::CLock lock(mutex_);
    const auto found = entries_.find(journalId);
    if (found == entries_.end() || !found->second.Taken) return;
    found->second.Taken = false;
  }
  added_.Set();
}

bool CReversalQueue::Finish(uint64_t journalId) {
  uint64_t version = 0;
  {
    platform::CLock lock(mutex_);
    if (entries_.erase(journalId) == 0) return true;
    version = ++version_;
  }
  return PersistThrough(version);
}

bool CReversalQueue::Settle(std::vector<CRequest>& next, const std::vector<uint64_t>& finished) {
  uint64_t version = 0;
  {
    platform::CLock lock(mutex_);
    bool changed = false;
    for (const uint64_t journalId : finished) changed = entries_.erase(journalId) > 0 || changed;
    for (CRequest& reversal : next) {
      reversal.SequenceId = NextSequenceIdLocked();
      entries_.emplace(++lastJournalId_, CEntry{reversal, false});
      changed = true;
    }
    if (!changed) return true;
    version = ++version_;
  }
  if (!next.empty()) added_.Set();
  return PersistThrough(version);
}

bool CReversalQueue::Flush() {
  uint64_t version = 0;
  {
    platform::CLock lock(mutex_);
    version = version_;
  }
  return PersistThrough(version);
}

bool CReversalQueue::PersistThrough(uint64_t version) {
  for (;;) {
    std::vector<CRequest> records;
    uint64_t writing = 0;
    {
      platform::CLock lock(mutex_);
      while (writing_ && durableVersion_ < version) turnEnded_.Wait(mutex_);
      if (durableVersion_ >= version) return true;
      if (failedVersion_ >= version) return false;
      writing_ = true;
      writing = version_;
      records.reserve(entries_.size());
      for (const auto& [journalId, entry] : entries_) records.push_back(entry.Record);
    }
    const platform::CFileResult stored = journal_.Store(records);
    {
      platform::CLock lock(mutex_);
      writing_ = false;
      if (stored.Ok()) {
        durableVersion_ = writing;
      } else {
        failedVersion_ = writing;
      }
    }
    turnEnded_.NotifyAll();
    if (!stored.Ok()) {
      LogLine(log_, "Reversal journal could not be written: %s", stored.Text().c_str());
      return false;
    }
  }
}
