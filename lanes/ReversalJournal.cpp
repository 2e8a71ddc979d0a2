#include "lanes/ReversalJournal.h"

#include <string_view>
#include <utility>

#include "lanes/KeptFields.h"

namespace {

constexpr std::string_view kHeader = "ReversalJournal 1";
constexpr std::string_view kEntryStart = "Reversal";
constexpr std::string_view kCheckPrefix = "Check=";

}  // namespace

CReversalJournal::CReversalJournal(std::string path, platform::IFileSystem& files)
    : path_(std::move(path)), files_(files) {}

std::string CReversalJournal::JournalPath(const std::string& workingFolder) {
  return FileInFolder(workingFolder, kFileName);
}

std::string CReversalJournal::Encode(const std::vector<CRequest>& records) {
  std::string text(kHeader);
  text += '\n';
  for (const CRequest& record : records) {
    std::string entry(kEntryStart);
    entry += '\n';
    entry += EncodeKeptFields(record);
    text += entry;
    text += kCheckPrefix;
    text += EntryCheckText(entry);
    text += '\n';
  }
  return text;
}

bool CReversalJournal::Decode(const std::string& text, std::vector<CRequest>& records, size_t& damagedEntries) {
  records.clear();
  damagedEntries = 0;
  std::string_view rest(text);
  const std::string header = std::string(kHeader) + '\n';
  if (!rest.starts_with(header)) {
    // Not a journal: count what look like entries, at least one.
    size_t entries = 0;
    for (size_t at = rest.find(kEntryStart); at != std::string_view::npos; at = rest.find(kEntryStart, at + 1))
      ++entries;
    damagedEntries = entries == 0 ? 1 : entries;
    return false;
  }
  rest.remove_prefix(header.size());
  const std::string entryStart = std::string(kEntryStart) + '\n';
  const std::string checkLine = '\n' + std::string(kCheckPrefix);
  while (!rest.empty()) {
    // An entry runs from its "Reversal" line to the end of its "Check=" line;
    // whatever cannot be read as one, up to the next "Reversal" line, is one
    // damaged entry.
    const size_t check = rest.find(checkLine);
    const size_t checkEnd = check == std::string_view::npos ? check : rest.find('\n', check + 1);
    CRequest record;
    if (rest.starts_with(entryStart) && checkEnd != std::string_view::npos) {
      const std::string_view entry = rest.substr(0, check + 1);
      const std::string_view stated = rest.substr(check + checkLine.size(), checkEnd - check - checkLine.size());
      const size_t nextEntry = rest.find('\n' + entryStart);
      const bool wholeEntry = nextEntry == std::string_view::npos || nextEntry >= check;
      if (wholeEntry && stated == EntryCheckText(entry) && DecodeKeptFields(entry.substr(entryStart.size()), record)) {
        records.push_back(record);
        rest.remove_prefix(checkEnd + 1);
        continue;
      }
    }
    ++damagedEntries;
    const size_t next = rest.find('\n' + entryStart);
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
  return true;
}

CReversalJournal::CLoadResult CReversalJournal::Load() {
  CLoadResult result;
  platform::RemoveLeftoverTemporaries(files_, path_);
  std::string text;
  const platform::CFileResult read = platform::ReadSmallFile(files_, path_, kMaxFileBytes, text);
  if (read.NotFound()) return result;
  if (!read.Ok()) {
    result.Outcome = LoadOutcome::kUnreadable;
    result.FailureText = read.Text();
    std::string keepFailure;
    if (!KeepAside(result.KeptAs, keepFailure)) result.FailureText += "; " + keepFailure;
    return result;
  }
  Decode(text, result.Records, result.DamagedEntries);
  if (result.DamagedEntries == 0) {
    result.Outcome = LoadOutcome::kLoaded;
    return result;
  }
  result.Outcome = LoadOutcome::kDamaged;
  KeepAside(result.KeptAs, result.FailureText);
  return result;
}

platform::CFileResult CReversalJournal::Store(const std::vector<CRequest>& records) {
  return platform::WriteAtomically(files_, path_, Encode(records), kFileMode);
}

bool CReversalJournal::KeepAside(std::string& keptAs, std::string& failureText) {
  return KeepDamagedFile(files_, path_, keptAs, failureText);
}
