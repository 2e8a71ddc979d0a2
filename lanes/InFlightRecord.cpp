#include "lanes/InFlightRecord.h"

#include <charconv>
#include <utility>

#include "lanes/KeptFields.h"
#include "lanes/TimeoutReversal.h"
#include "transaction/TranCodes.h"

namespace {

constexpr std::string_view kHeader = "InFlightRecord 1\n";
constexpr std::string_view kOpenPrefix = "Open ";
constexpr std::string_view kSettledPrefix = "Settled ";
constexpr std::string_view kCheckPrefix = "Check=";

std::string WithCheck(std::string entry) {
  const std::string check = EntryCheckText(entry);
  entry += kCheckPrefix;
  entry += check;
  entry += '\n';
  return entry;
}

bool ParseId(std::string_view text, uint64_t& id) {
  if (text.empty() || text.front() == '0') return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  return error == std::errc() && end == text.data() + text.size();
}

// An entry's first line: "Open <id>" or "Settled <id>".
bool StartLine(std::string_view line, bool& open, uint64_t& id) {
  if (line.starts_with(kOpenPrefix)) {
    open = true;
    return ParseId(line.substr(kOpenPrefix.size()), id);
  }
  if (line.starts_with(kSettledPrefix)) {
    open = false;
    return ParseId(line.substr(kSettledPrefix.size()), id);
  }
  return false;
}

// The lines of a text: each without its '\n'; `complete` false when the last
// one had none (the end of an interrupted write).
struct CLine {
  size_t At = 0;
  size_t Size = 0;
};

std::vector<CLine> SplitLines(std::string_view text, bool& complete) {
  std::vector<CLine> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
      lines.push_back({at, text.size() - at});
      complete = false;
      return lines;
    }
    lines.push_back({at, end - at});
    at = end + 1;
  }
  complete = true;
  return lines;
}

}  // namespace

CInFlightRecord::CInFlightRecord(std::string path, CLogWriter* log, platform::IFileSystem& files,
                                 CInFlightRecordSettings settings)
    : path_(std::move(path)), log_(log), files_(files), settings_(settings) {}

CInFlightRecord::~CInFlightRecord() = default;

std::string CInFlightRecord::RecordPath(const std::string& workingFolder) {
  return FileInFolder(workingFolder, kFileName);
}

bool CInFlightRecord::NeedsEntry(const CRequest& request) {
  return request.ReversalAttempts == 0 && request.TranCode != TranCode::kTimeoutReversal &&
         TranCodeRow(request.TranCode).reversal != ReversalMessage::kNone;
}

std::string CInFlightRecord::OpenEntryText(uint64_t id, const CRequest& request) {
  return WithCheck(std::string(kOpenPrefix) + std::to_string(id) + '\n' + EncodeKeptFields(request));
}

std::string CInFlightRecord::SettledEntryText(uint64_t id) {
  return WithCheck(std::string(kSettledPrefix) + std::to_string(id) + '\n');
}

bool CInFlightRecord::Decode(std::string_view text, CContent& content) {
  content = CContent();
  if (!text.starts_with(kHeader)) {
    content.DamagedEntries = 1;
    return false;
  }
  text.remove_prefix(kHeader.size());
  bool complete = true;
  const std::vector<CLine> lines = SplitLines(text, complete);
  const auto lineAt = [&](size_t n) { return text.substr(lines[n].At, lines[n].Size); };
  std::map<uint64_t, CRequest>& open = content.Open;
  bool inDamage = false;  // a run of unreadable lines counts once
  const auto damaged = [&] {
    if (!inDamage) ++content.DamagedEntries;
    inDamage = true;
  };
  size_t n = 0;
  while (n < lines.size()) {
    bool isOpen = false;
    uint64_t id = 0;
    if (!StartLine(lineAt(n), isOpen, id)) {
      damaged();
      ++n;
      continue;
    }
    // The entry runs to its check line; another entry's first line before
    // it means this one was cut short.
    size_t check = n + 1;
    bool otherOpen = false;
    uint64_t otherId = 0;
    while (check < lines.size() && !lineAt(check).starts_with(kCheckPrefix) &&
           !StartLine(lineAt(check), otherOpen, otherId)) {
      ++check;
    }
    if (check == lines.size() || !lineAt(check).starts_with(kCheckPrefix) ||
        (check + 1 == lines.size() && !complete)) {
      damaged();
      n = check;
      continue;
    }
    const std::string_view entry = text.substr(lines[n].At, lines[check].At - lines[n].At);
    const std::string_view stated = lineAt(check).substr(kCheckPrefix.size());
    const size_t fieldsAt = lines[n].Size + 1;
    CRequest record;
    if (stated != EntryCheckText(entry) || (isOpen && !DecodeKeptFields(entry.substr(fieldsAt), record))) {
      damaged();
      n = check + 1;
      continue;
    }
    inDamage = false;
    if (id > content.LastId) content.LastId = id;
    if (isOpen) {
      open[id] = std::move(record);
    } else {
      open.erase(id);
    }
    n = check + 1;
  }
  return true;
}

CReversalJournal::LoadOutcome CInFlightRecord::Load(CReversalQueue& reversals) {
  using Outcome = CReversalJournal::LoadOutcome;
  platform::RemoveLeftoverTemporaries(files_, path_);
  std::string text;
  const platform::CFileResult read = platform::ReadSmallFile(files_, path_, kMaxFileBytes, text);
  Outcome outcome = Outcome::kMissing;
  CContent content;
  std::string keptAs;
  std::string failureText;
  if (read.Ok()) {
    Decode(text, content);
    outcome = content.DamagedEntries == 0 ? Outcome::kLoaded : Outcome::kDamaged;
    if (outcome == Outcome::kDamaged) KeepDamagedFile(files_, path_, keptAs, failureText);
  } else if (!read.NotFound()) {
    outcome = Outcome::kUnreadable;
    failureText = read.Text();
    std::string keepFailure;
    if (!KeepDamagedFile(files_, path_, keptAs, keepFailure)) failureText += "; " + keepFailure;
  }

  const size_t count = content.Open.size();
  if (outcome == Outcome::kDamaged) {
    LogLine(log_, "In-flight record %s is damaged (%zu entries unreadable); kept as %s; %zu request(s) reloaded%s%s",
            path_.c_str(), content.DamagedEntries, keptAs.empty() ? "(not kept)" : keptAs.c_str(), count,
            failureText.empty() ? "" : " -- ", failureText.c_str());
  } else if (outcome == Outcome::kUnreadable) {
    LogLine(log_, "In-flight record %s could not be read: %s; kept as %s", path_.c_str(), failureText.c_str(),
            keptAs.empty() ? "(not kept)" : keptAs.c_str());
  }
  if (count > 0) {
    LogLine(log_, "%zu request(s) were with the processor when the host last ended (%s)", count, path_.c_str());
  }
  for (const auto& [id, record] : content.Open) {
    AddTimeoutReversal(reversals, record, std::string(ReversalReason::kNoValidReply));
  }
  // The entries leave the file only once the reversal journal holds their
  // reversals; otherwise they stay open in it for the next start.
  const bool owed = count == 0 || reversals.Flush();
  uint64_t ticket = 0;
  {
    platform::CLock lock(mutex_);
    lastId_ = content.LastId;
    if (!owed) {
      for (const auto& [id, record] : content.Open) open_[id] = OpenEntryText(id, record);
    }
    rewrite_ = true;
    ticket = ++queuedTicket_;
  }
  WaitFor(ticket, false, 0);
  return outcome;
}

bool CInFlightRecord::Open(CRequest& request, std::string& failureText) {
  failureText.clear();
  if (request.InFlightEntryId != 0 || !NeedsEntry(request)) return true;
  uint64_t id = 0;
  {
    platform::CLock lock(mutex_);
    id = ++lastId_;
  }
  const uint64_t ticket = QueueLines(OpenEntryText(id, request), id);
  WaitFor(ticket, settings_.syncBeforeSend, id);
  platform::CLock lock(mutex_);
  const auto failed = failed_.find(id);
  if (failed == failed_.end()) {
    request.InFlightEntryId = id;
    return true;
  }
  failureText = std::move(failed->second);
  failed_.erase(failed);
  return false;
}

void CInFlightRecord::Settle(CRequest& request) {
  const uint64_t id = request.InFlightEntryId;
  request.InFlightEntryId = 0;
  if (id == 0) return;
  const std::string line = SettledEntryText(id);
  bool direct = false;
  {
    platform::CLock lock(mutex_);
    if (open_.erase(id) == 0) return;
    // Written at once by this thread, beside any turn, unless the file is
    // about to be written afresh: the answer is with the lane already, and
    // until this line is written a kill would have it reversed.
    direct = !rewriting_ && !rewrite_;
    if (direct) ++directWriters_;
  }
  if (!direct) {
    WaitFor(QueueLines(line, 0), false, 0);
    return;
  }
  size_t written = 0;
  platform::CFileResult result = platform::WriteAll(files_, file_, line, written);
  uint64_t compaction = 0;
  {
    platform::CLock lock(mutex_);
    --directWriters_;
    fileBytes_ += written;
    if (!result.Ok()) rewrite_ = true;
    // The last open entry settled in a long file: a turn writes it afresh.
    if (result.Ok() && open_.empty() && fileBytes_ > settings_.compactIdleBytes) compaction = ++queuedTicket_;
  }
  turnEnded_.NotifyAll();
  if (!result.Ok()) {
    result.Path = path_;
    LogLine(log_, "In-flight record could not be written: %s", result.Text().c_str());
  }
  if (compaction != 0) WaitFor(compaction, false, 0);
}

size_t CInFlightRecord::OpenCount() const {
  platform::CLock lock(mutex_);
  return open_.size();
}

uint64_t CInFlightRecord::QueueLines(std::string lines, uint64_t openId) {
  platform::CLock lock(mutex_);
  pending_ += lines;
  if (openId != 0) {
    open_.emplace(openId, std::move(lines));
    pendingOpens_.push_back(openId);
  }
  return ++queuedTicket_;
}

bool CInFlightRecord::RewriteDueLocked() const {
  const uint64_t grown = fileBytes_ + pending_.size();
  return rewrite_ || (open_.empty() && grown > settings_.compactIdleBytes) || grown > settings_.compactBytes;
}

void CInFlightRecord::WaitFor(uint64_t ticket, bool synced, uint64_t openId) {
  for (;;) {
    CTurn turn;
    bool sync = false;
    uint64_t syncThrough = 0;
    std::vector<uint64_t> covered;
    {
      platform::CLock lock(mutex_);
      for (;;) {
        if (openId != 0 && failed_.count(openId) != 0) return;
        if (writtenTicket_ >= ticket) {
          if (!synced || syncedTicket_ >= ticket) return;
          // Written, not yet synced: one sync covers it and everything
          // written before it.
          if (!syncing_ && !rewriting_) {
            syncing_ = true;
            sync = true;
            syncThrough = writtenTicket_;
            covered.swap(unsyncedOpens_);
            break;
          }
        } else if (!writing_ && !((syncing_ || directWriters_ > 0) && RewriteDueLocked())) {
          TakeTurn(turn);
          break;
        }
        turnEnded_.Wait(mutex_);
      }
    }
    if (sync) {
      RunSync(syncThrough, covered);
    } else {
      RunTurn(turn);
    }
  }
}

void CInFlightRecord::TakeTurn(CTurn& turn) {
  writing_ = true;
  turn.Through = queuedTicket_;
  turn.Opens.swap(pendingOpens_);
  turn.Rewrite = RewriteDueLocked();
  rewriting_ = turn.Rewrite;
  if (turn.Rewrite) {
    // The open entries hold everything the queued lines would add.
    turn.Text = kHeader;
    for (const auto& [id, entry] : open_) turn.Text += entry;
    pending_.clear();
  } else {
    turn.Text.swap(pending_);
  }
}

void CInFlightRecord::RunTurn(CTurn& turn) {
  platform::CFileResult result;
  if (turn.Rewrite) {
    // No sync or direct settle runs now (a rewrite waits for them), so the
    // descriptor is free.
    result = platform::WriteAtomically(files_, path_, turn.Text, kFileMode);
    if (result.Ok()) {
      file_.Reset();
      result = platform::OpenForAppend(files_, path_, kFileMode, file_);
    }
  } else {
    size_t written = 0;
    result = platform::WriteAll(files_, file_, turn.Text, written);
    if (!result.Ok()) result.Path = path_;
  }
  {
    platform::CLock lock(mutex_);
    writing_ = false;
    rewriting_ = false;
    writtenTicket_ = turn.Through;
    if (!result.Ok()) {
      FailOpensLocked(turn.Opens, result.Text());
    } else if (turn.Rewrite) {
      // The new file is synced, and it holds every open entry.
      fileBytes_ = turn.Text.size();
      rewrite_ = false;
      syncedTicket_ = turn.Through;
      unsyncedOpens_.clear();
    } else {
      fileBytes_ += turn.Text.size();
      if (settings_.syncBeforeSend) {
        unsyncedOpens_.insert(unsyncedOpens_.end(), turn.Opens.begin(), turn.Opens.end());
      } else {
        syncedTicket_ = turn.Through;
      }
    }
  }
  turnEnded_.NotifyAll();
  if (!result.Ok()) LogLine(log_, "In-flight record could not be written: %s", result.Text().c_str());
}

void CInFlightRecord::RunSync(uint64_t through, const std::vector<uint64_t>& covered) {
  // Write turns go on meanwhile; what they add waits for the next sync.
  platform::CFileResult result;
  result.Code = files_.SyncData(file_);
  if (!result.Ok()) {
    result.FailedStep = platform::CFileResult::Step::kSync;
    result.Path = path_;
  }
  {
    platform::CLock lock(mutex_);
    syncing_ = false;
    if (!result.Ok()) FailOpensLocked(covered, result.Text());
    if (through > syncedTicket_) syncedTicket_ = through;
  }
  turnEnded_.NotifyAll();
  if (!result.Ok()) LogLine(log_, "In-flight record could not be written: %s", result.Text().c_str());
}

void CInFlightRecord::FailOpensLocked(const std::vector<uint64_t>& opens, const std::string& text) {
  for (const uint64_t id : opens) {
    open_.erase(id);
    failed_[id] = text;
  }
  rewrite_ = true;
}
