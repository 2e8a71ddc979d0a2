// libFuzzer target over the reversal ledger's file: the kept-field decoder,
// the replay of a ledger's text, and a whole start (CReversalLedger::Load)
// on it, round-tripped through the ledger's own writer.
//
// The first byte picks how the rest is read:
//   'K'  kept-field lines: what DecodeKeptFields takes must encode and decode
//        back to the same lines;
//   'R'  a ledger's raw bytes, check lines as they stand;
//   else a ledger made by the harness from entries separated by "--" lines:
//        each gets its check line, and a line "Card:<lines with | for line
//        ends>" is sealed under the fuzzing key for the entry's id, so the
//        inputs reach past the checks and the seals into the decoders.
// Checked for a ledger: the replay never counts more damaged entries than
// the text has lines; a start on it writes a file that replays without
// damage, owes what the start owes, and a second start leaves as it says;
// or, refused, leaves the file as it was.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/HexText.h"
#include "fuzz/FuzzSupport.h"
#include "lanes/records/KeptFields.h"
#include "lanes/records/LedgerEntries.h"
#include "lanes/records/ReversalLedger.h"
#include "platform/DataKey.h"
#include "support/NoSyncFileSystem.h"

namespace {

using fuzzsupport::Fail;

const std::string& KeyFolder() {
  static const std::string folder = [] {
    const std::string keys = fuzzsupport::ScratchFolder("ledgerfuzz") + "/keys";
    std::filesystem::create_directories(keys);
    // A fixed key, so seeds and findings replay alike.
    fuzzsupport::WriteWholeFile(keys + "/" + CReversalLedger::kKeyFileName,
                                "DataKey 1\n" + std::string(64, 'A') + "\n");
    return keys;
  }();
  return folder;
}

const platform::CDataKey& Key() {
  static const platform::CDataKey key = [] {
    platform::CDataKey read;
    bool created = false;
    if (platform::LoadOrCreateDataKey(platform::DefaultFileSystem(), KeyFolder(), CReversalLedger::kKeyFileName, read,
                                      created) != 0 ||
        created) {
      Fail("the fuzzing key did not load");
    }
    return read;
  }();
  return key;
}

void CheckKeptFields(std::string_view lines) {
  CRequest record;
  if (!DecodeKeptFields(lines, record)) return;
  const std::string encoded = EncodeKeptFields(record);
  CRequest again;
  if (!DecodeKeptFields(encoded, again)) Fail("encoded kept fields do not decode");
  if (EncodeKeptFields(again) != encoded) Fail("kept fields changed on a round trip");
}

// The harness's ledger text from entries separated by "--" lines.
std::string BuiltLedger(std::string_view input) {
  std::string text;
  size_t at = 0;
  while (at <= input.size()) {
    size_t end = input.find("\n--\n", at);
    if (end == std::string_view::npos) end = input.size();
    std::string entry;
    std::string_view rest = input.substr(at, end - at);
    const std::string firstLine(rest.substr(0, rest.find('\n')));
    const size_t space = firstLine.find(' ');
    const std::string id = space == std::string::npos ? "" : firstLine.substr(space + 1, firstLine.find(' ', space + 1) - space - 1);
    size_t lineAt = 0;
    while (lineAt < rest.size()) {
      size_t lineEnd = rest.find('\n', lineAt);
      if (lineEnd == std::string_view::npos) lineEnd = rest.size();
      const std::string_view line = rest.substr(lineAt, lineEnd - lineAt);
      if (line.starts_with("Card:")) {
        std::string plain(line.substr(5));
        for (char& c : plain) c = c == '|' ? '\n' : c;
        std::string sealed;
        Key().Seal(plain, id, sealed);
        entry += "Card=" + BytesToHex(static_cast<uint32_t>(sealed.size()), reinterpret_cast<const uint8_t*>(sealed.data())) + "\n";
      } else {
        entry += std::string(line) + "\n";
      }
      lineAt = lineEnd + 1;
    }
    if (!entry.empty()) text += entry + "Check=" + EntryCheckText(entry) + "\n";
    at = end + 4;
  }
  return text;
}

// What a replay says, as text: each transaction's standing, attempt and kept
// fields (the sealed bytes differ from one writing to the next: fresh nonces).
std::string Canonical(const ledger::CReplay& replay) {
  std::string text;
  for (const auto& [id, facts] : replay.Transactions) {
    const ledger::Standing standing = ledger::StandingOf(facts);
    text += std::to_string(id) + " " + std::to_string(static_cast<int>(standing)) + " " +
            std::to_string(facts.OwedAttempt) + " " + (ledger::AttemptMayBeOut(facts) ? "out" : "in") + "\n";
    if (standing == ledger::Standing::kOwed) text += EncodeKeptFields(facts.Owed);
    if (standing == ledger::Standing::kOpen) text += EncodeKeptFields(facts.Open);
  }
  return text;
}

size_t LineCount(std::string_view text) {
  size_t lines = 1;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  return lines;
}

std::string FileAt(const std::string& path) {
  std::string content;
  fuzzsupport::ReadWholeFile(path, content);
  return content;
}

void CheckLedger(const std::string& text) {
  const ledger::CReplay replay = ledger::Replay(text, Key());
  if (replay.DamagedEntries > LineCount(text)) Fail("more damaged entries than lines");

  // A start on it: the file it writes is what it owes, undamaged, and a
  // second start changes nothing.
  const std::string work = fuzzsupport::ScratchFolder("ledgerfuzz") + "/work";
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work);
  const std::string path = CReversalLedger::LedgerPath(work);
  fuzzsupport::WriteWholeFile(path, text);
  testsupport::CNoSyncFileSystem files;
  CReversalLedgerSettings settings;
  settings.writer.syncSoonMs = CLedgerWriterSettings::kNoSyncThread;  // one thread per input would only slow it
  int owed = 0;
  size_t open = 0;
  {
    CReversalLedger ledger(work, KeyFolder(), nullptr, files, settings);
    ledger.Load();
    // A start that cannot use it (card fields open transactions need do not
    // open) leaves it as it was, and says so again next time.
    if (!ledger.Usable()) {
      if (FileAt(path) != text) Fail("a refused ledger was written over");
      CReversalLedger again(work, KeyFolder(), nullptr, files, settings);
      again.Load();
      if (again.Usable() || FileAt(path) != text) Fail("a second start judged a refused ledger otherwise");
      return;
    }
    owed = ledger.GetOwedCount();
    open = ledger.OpenCount();
  }
  const std::string written = FileAt(path);
  const ledger::CReplay rewritten = ledger::Replay(written, Key());
  if (rewritten.DamagedEntries != 0 || rewritten.TornTail || !rewritten.HeaderFound) {
    Fail("the ledger's own file does not replay whole");
  }
  if (rewritten.LastId < replay.LastId) Fail("ids went back");
  int owedAgain = 0;
  for (const auto& [id, facts] : rewritten.Transactions) {
    if (ledger::StandingOf(facts) == ledger::Standing::kOwed) ++owedAgain;
    if (ledger::StandingOf(facts) == ledger::Standing::kOpen) Fail("a start left a transaction open");
  }
  if (owedAgain != owed || open != 0) Fail("the file does not hold what the start owes");
  {
    CReversalLedger again(work, KeyFolder(), nullptr, files, settings);
    again.Load();
    if (again.GetOwedCount() != owed) Fail("a second start owes otherwise");
  }
  if (Canonical(ledger::Replay(FileAt(path), Key())) != Canonical(rewritten)) Fail("a second start changed the file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    fuzzsupport::QuietLog();
    return true;
  }();
  (void)quiet;
  if (size == 0 || size > 64 * 1024) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0]) {
    case 'K':
      CheckKeptFields(input);
      break;
    case 'R':
      CheckLedger(std::string(input));
      break;
    default:
      CheckLedger(BuiltLedger(input));
      break;
  }
  return 0;
}
