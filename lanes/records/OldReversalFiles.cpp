#include "lanes/records/OldReversalFiles.h"

#include <charconv>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/TextLines.h"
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
  bool lastEnded = true;
  const std::vector<std::string_view> lines = SplitTextLines(text.substr(header.size()), lastEnded);
  const auto ended = [&](size_t n) { return n + 1 < lines.size() || lastEnded; };
  const auto opensEntry = [&](size_t n) { return lines[n] == "Reversal" && ended(n); };
  size_t n = 0;
  while (n < lines.size()) {
    // An entry runs from its "Reversal" line to the end of its "Check=" line;
    // whatever cannot be read as one, up to the next "Reversal" line, is one
    // damaged entry.
    size_t check = n + 1;
    while (check < lines.size() && !lines[check].starts_with(kCheckPrefix)) ++check;
    size_t next = n + 1;
    while (next < lines.size() && !opensEntry(next)) ++next;
    CRequest record;
    if (opensEntry(n) && check < lines.size() && ended(check) && next > check) {
      const std::string_view entry = LinesBetween(lines, n, check);
      const std::string_view stated = lines[check].substr(kCheckPrefix.size());
      if (stated == EntryCheckText(entry) && DecodeKeptFields(entry.substr(lines[n].size() + 1), record)) {
        records.push_back(record);
        n = check + 1;
        continue;
      }
    }
    ++damagedEntries;
    if (next == lines.size()) break;
    n = next;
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
  const auto startLine = [](std::string_view line, bool& isOpen, uint64_t& id) {
    for (const auto& [prefix, opens] : {std::pair<std::string_view, bool>{"Open ", true}, {"Settled ", false}}) {
      if (line.starts_with(prefix)) {
        isOpen = opens;
        return ParseId(line.substr(prefix.size()), id);
      }
    }
    return false;
  };
  bool lastEnded = true;
  const std::vector<std::string_view> lines = SplitTextLines(text.substr(header.size()), lastEnded);
  const auto ended = [&](size_t n) { return n + 1 < lines.size() || lastEnded; };
  std::map<uint64_t, CRequest> byId;
  bool inDamage = false;  // a run of unreadable lines counts once
  const auto damaged = [&] {
    if (!inDamage) ++damagedEntries;
    inDamage = true;
  };
  size_t n = 0;
  while (n < lines.size()) {
    bool isOpen = false;
    uint64_t id = 0;
    if (!ended(n)) {
      damaged();
      break;
    }
    if (!startLine(lines[n], isOpen, id)) {
      damaged();
      ++n;
      continue;
    }
    // The entry runs to its check line.
    size_t check = n + 1;
    bool checked = false;
    while (check < lines.size() && ended(check)) {
      bool otherOpen = false;
      uint64_t otherId = 0;
      if (lines[check].starts_with(kCheckPrefix)) {
        checked = true;
        break;
      }
      if (startLine(lines[check], otherOpen, otherId)) break;
      ++check;
    }
    if (!checked) {
      damaged();
      if (check == lines.size() || !ended(check)) break;
      n = check;
      continue;
    }
    const std::string_view entry = LinesBetween(lines, n, check);
    const std::string_view stated = lines[check].substr(kCheckPrefix.size());
    CRequest record;
    if (stated != EntryCheckText(entry) || (isOpen && !DecodeKeptFields(entry.substr(lines[n].size() + 1), record))) {
      damaged();
      n = check + 1;
      continue;
    }
    inDamage = false;
    if (isOpen) {
      byId[id] = std::move(record);
    } else {
      byId.erase(id);
    }
    n = check + 1;
  }
  for (auto& [id, record] : byId) open.push_back(std::move(record));
}
