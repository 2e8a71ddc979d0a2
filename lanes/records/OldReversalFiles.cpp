#include "lanes/records/OldReversalFiles.h"

#include <charconv>
#include <cstdint>
#include <map>
#include <string>

#include "lanes/records/KeptFields.h"

namespace {

constexpr std::string_view kCheckPrefix = "Check=";

bool ParseId(std::string_view text, uint64_t& id) {
  if (text.empty() || text.front() == '0') return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

void DecodeOldJournal(std::string_view text, std::vector<CRequest>& records, size_t& damagedEntries) {
  records.clear();
  damagedEntries = 0;
  const std::string_view header = "ReversalJournal 1\n";
  const std::string_view entryStart = "Reversal\n";
  if (!text.starts_with(header)) {
    // Not a journal: count what look like entries, at least one.
    size_t entries = 0;
    for (size_t at = text.find(entryStart); at != std::string_view::npos; at = text.find(entryStart, at + 1)) ++entries;
    damagedEntries = entries == 0 ? 1 : entries;
    return;
  }
  std::string_view rest = text.substr(header.size());
  const std::string checkLine = '\n' + std::string(kCheckPrefix);
  const std::string nextEntry = '\n' + std::string(entryStart);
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
      const size_t next = rest.find(nextEntry);
      const bool wholeEntry = next == std::string_view::npos || next >= check;
      if (wholeEntry && stated == EntryCheckText(entry) && DecodeKeptFields(entry.substr(entryStart.size()), record)) {
        records.push_back(record);
        rest.remove_prefix(checkEnd + 1);
        continue;
      }
    }
    ++damagedEntries;
    const size_t next = rest.find(nextEntry);
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
}

void DecodeOldInFlightRecord(std::string_view text, std::vector<CRequest>& open, size_t& damagedEntries) {
  open.clear();
  damagedEntries = 0;
  const std::string_view header = "InFlightRecord 1\n";
  if (!text.starts_with(header)) {
    damagedEntries = 1;
    return;
  }
  text.remove_prefix(header.size());
  const auto startLine = [](std::string_view line, bool& isOpen, uint64_t& id) {
    for (const auto& [prefix, opens] : {std::pair<std::string_view, bool>{"Open ", true}, {"Settled ", false}}) {
      if (line.starts_with(prefix)) {
        isOpen = opens;
        return ParseId(line.substr(prefix.size()), id);
      }
    }
    return false;
  };
  std::map<uint64_t, CRequest> byId;
  bool inDamage = false;  // a run of unreadable lines counts once
  const auto damaged = [&] {
    if (!inDamage) ++damagedEntries;
    inDamage = true;
  };
  size_t at = 0;
  while (at < text.size()) {
    const size_t lineEnd = text.find('\n', at);
    if (lineEnd == std::string_view::npos) {
      damaged();
      break;
    }
    bool isOpen = false;
    uint64_t id = 0;
    if (!startLine(text.substr(at, lineEnd - at), isOpen, id)) {
      damaged();
      at = lineEnd + 1;
      continue;
    }
    // The entry runs to its check line.
    size_t line = lineEnd + 1;
    size_t check = std::string_view::npos;
    while (line < text.size()) {
      const size_t end = text.find('\n', line);
      if (end == std::string_view::npos) break;
      const std::string_view body = text.substr(line, end - line);
      bool otherOpen = false;
      uint64_t otherId = 0;
      if (body.starts_with(kCheckPrefix)) {
        check = line;
        break;
      }
      if (startLine(body, otherOpen, otherId)) break;
      line = end + 1;
    }
    if (check == std::string_view::npos) {
      damaged();
      at = line;
      if (line >= text.size() || text.find('\n', line) == std::string_view::npos) break;
      continue;
    }
    const size_t checkEnd = text.find('\n', check);
    const std::string_view entry = text.substr(at, check - at);
    const std::string_view stated = text.substr(check + kCheckPrefix.size(), checkEnd - check - kCheckPrefix.size());
    CRequest record;
    if (stated != EntryCheckText(entry) ||
        (isOpen && !DecodeKeptFields(entry.substr(lineEnd + 1 - at), record))) {
      damaged();
      at = checkEnd + 1;
      continue;
    }
    inDamage = false;
    if (isOpen) {
      byId[id] = std::move(record);
    } else {
      byId.erase(id);
    }
    at = checkEnd + 1;
  }
  for (auto& [id, record] : byId) open.push_back(std::move(record));
}
