#include "lanes/records/LedgerEntries.h"

#include <array>
#include <charconv>
#include <utility>
#include <vector>

#include "core/HexText.h"
#include "core/TextLines.h"
#include "lanes/records/KeptFields.h"

namespace ledger {
namespace {

constexpr std::string_view kHeaderWord = "ReversalLedger 1";
constexpr std::string_view kCheckPrefix = "Check=";
constexpr std::string_view kCardPrefix = "Card=";

struct CKindName {
  EntryKind Kind;
  std::string_view Word;
  bool HasAttempt;
  bool HasFields;
};

constexpr std::array<CKindName, 8> kKinds = {{
    {EntryKind::kOpen, "Open", false, true},
    {EntryKind::kApproved, "Approved", false, false},
    {EntryKind::kSettled, "Settled", false, false},
    {EntryKind::kOwed, "Owed", true, true},
    {EntryKind::kSending, "Sending", true, false},
    {EntryKind::kUnsent, "Unsent", true, false},
    {EntryKind::kDone, "Done", false, false},
    {EntryKind::kAbandoned, "Abandoned", true, false},
}};

const CKindName* NameOf(EntryKind kind) {
  for (const CKindName& name : kKinds) {
    if (name.Kind == kind) return &name;
  }
  return nullptr;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& value) {
  if (text.empty() || (text.front() == '0' && text.size() > 1)) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

std::string WithCheck(std::string entry) {
  const std::string check = EntryCheckText(entry);
  entry += kCheckPrefix;
  entry += check;
  entry += '\n';
  return entry;
}

std::string IdText(uint64_t id) { return std::to_string(id); }

// "<word> <id>[ <attempt>]" and its line end.
std::string FirstLineText(const CKindName& name, uint64_t id, int attempt) {
  std::string text(name.Word);
  text += ' ';
  text += IdText(id);
  if (name.HasAttempt) {
    text += ' ';
    text += std::to_string(attempt);
  }
  text += '\n';
  return text;
}

// An entry's first line.
struct CFirstLine {
  EntryKind Kind = EntryKind::kHeader;
  uint64_t Id = 0;
  int Attempt = 0;
  bool HasFields = false;
};

bool ReadFirstLine(std::string_view line, CFirstLine& first) {
  if (line.starts_with(kHeaderWord) && line.size() > kHeaderWord.size() && line[kHeaderWord.size()] == ' ') {
    first = CFirstLine{};
    return ParseNumber(line.substr(kHeaderWord.size() + 1), first.Id);
  }
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return false;
  const std::string_view word = line.substr(0, space);
  for (const CKindName& name : kKinds) {
    if (word != name.Word) continue;
    first = CFirstLine{name.Kind, 0, 0, name.HasFields};
    std::string_view rest = line.substr(space + 1);
    if (!name.HasAttempt) return ParseNumber(rest, first.Id) && first.Id != 0;
    const size_t second = rest.find(' ');
    if (second == std::string_view::npos) return false;
    return ParseNumber(rest.substr(0, second), first.Id) && first.Id != 0 &&
           ParseNumber(rest.substr(second + 1), first.Attempt) && first.Attempt > 0;
  }
  return false;
}

// The field lines of an Open or Owed entry into a fresh record: the plain
// kept fields, and the card fields opened from their sealed line.
enum class FieldsRead { kOk, kDamaged, kSealFailed };

FieldsRead ReadFields(std::string_view lines, uint64_t id, const platform::CDataKey& key, CRequest& record) {
  const size_t card = lines.rfind(std::string("\n") + std::string(kCardPrefix));
  size_t cardAt = std::string_view::npos;
  if (lines.starts_with(kCardPrefix)) cardAt = 0;
  if (card != std::string_view::npos) cardAt = card + 1;
  if (cardAt == std::string_view::npos) return FieldsRead::kDamaged;
  const size_t cardEnd = lines.find('\n', cardAt);
  if (cardEnd == std::string_view::npos || cardEnd + 1 != lines.size()) return FieldsRead::kDamaged;
  if (!DecodeKeptFields(lines.substr(0, cardAt), record)) return FieldsRead::kDamaged;

  const std::string_view hex = lines.substr(cardAt + kCardPrefix.size(), cardEnd - cardAt - kCardPrefix.size());
  if (hex.size() % 2 != 0) return FieldsRead::kDamaged;
  std::string sealed(hex.size() / 2, '\0');
  DecodeHexPairs(hex, reinterpret_cast<uint8_t*>(sealed.data()));
  std::string plain;
  if (key.Empty() || key.Open(sealed, IdText(id), plain) != 0) return FieldsRead::kSealFailed;
  const bool read = DecodeKeptFieldsInto(plain, record);
  platform::CSecretBytes::TakeFrom(plain);  // cleansed as it goes
  return read ? FieldsRead::kOk : FieldsRead::kDamaged;
}

// An Open entry holds a request, an Owed one the reversal record of the
// attempt its first line names.
bool FitsItsKind(const CFirstLine& first, const CRequest& record) {
  if (first.Kind == EntryKind::kOpen) {
    return record.TranCode != TranCode::kTimeoutReversal && record.ReversalAttempts == 0;
  }
  return record.TranCode == TranCode::kTimeoutReversal && record.ReversalAttempts == first.Attempt &&
         TranCodeRow(record.OriginalTranCode).reversal != ReversalMessage::kNone;
}

void Apply(const CFirstLine& first, CRequest record, CTransactionFacts& facts) {
  switch (first.Kind) {
    case EntryKind::kOpen:
      facts.Opened = true;
      facts.Open = std::move(record);
      break;
    case EntryKind::kApproved:
      facts.Approved = true;
      break;
    case EntryKind::kSettled:
      facts.Settled = true;
      break;
    case EntryKind::kOwed:
      if (first.Attempt > facts.OwedAttempt) {
        facts.OwedAttempt = first.Attempt;
        facts.Owed = std::move(record);
      }
      break;
    case EntryKind::kSending:
      ++facts.Marks[first.Attempt].first;
      break;
    case EntryKind::kUnsent:
      ++facts.Marks[first.Attempt].second;
      break;
    case EntryKind::kDone:
      facts.Done = true;
      break;
    case EntryKind::kAbandoned:
      facts.Abandoned = true;
      break;
    case EntryKind::kHeader:
      break;
  }
}

}  // namespace

bool AttemptMayBeOut(const CTransactionFacts& facts) {
  const auto marks = facts.Marks.find(facts.OwedAttempt);
  return marks != facts.Marks.end() && marks->second.first > marks->second.second;
}

Standing StandingOf(const CTransactionFacts& facts) {
  if (facts.Done || facts.Abandoned) return Standing::kClosed;
  if (facts.OwedAttempt > 0) return Standing::kOwed;
  if (facts.Settled) return Standing::kClosed;
  if (facts.Opened) return Standing::kOpen;
  return Standing::kOrphan;
}

std::string HeaderEntry(uint64_t lastId) { return WithCheck(std::string(kHeaderWord) + ' ' + IdText(lastId) + '\n'); }

bool RecordEntry(EntryKind kind, uint64_t id, int attempt, const CRequest& record, const platform::CDataKey& key,
                 std::string& entry) {
  entry.clear();
  const CKindName* name = NameOf(kind);
  if (name == nullptr || !name->HasFields || key.Empty()) return false;
  std::string card = EncodeKeptFields(record, KeptFieldSet::kCard);
  std::string sealed;
  const uint32_t code = key.Seal(card, IdText(id), sealed);
  platform::CSecretBytes::TakeFrom(card);
  if (code != 0) return false;
  std::string text = FirstLineText(*name, id, attempt);
  text += EncodeKeptFields(record, KeptFieldSet::kPlain);
  text += kCardPrefix;
  text += BytesToHex(sealed.size(), reinterpret_cast<const uint8_t*>(sealed.data()));
  text += '\n';
  entry = WithCheck(std::move(text));
  return true;
}

std::string MarkEntry(EntryKind kind, uint64_t id, int attempt) {
  const CKindName* name = NameOf(kind);
  if (name == nullptr || name->HasFields) return {};
  return WithCheck(FirstLineText(*name, id, attempt));
}

CReplay Replay(std::string_view text, const platform::CDataKey& key) {
  CReplay replay;
  // The zero bytes the writer keeps after its data are free space.
  const size_t end = text.find_last_not_of('\0');
  text = text.substr(0, end == std::string_view::npos ? 0 : end + 1);
  bool complete = true;
  const std::vector<std::string_view> lines = SplitTextLines(text, complete);
  bool inDamage = false;  // a run of unreadable lines counts once
  const auto damaged = [&] {
    if (!inDamage) ++replay.DamagedEntries;
    inDamage = true;
  };
  size_t n = 0;
  while (n < lines.size()) {
    CFirstLine first;
    if (!ReadFirstLine(lines[n], first)) {
      if (n + 1 == lines.size() && !complete) {
        replay.TornTail = true;  // a first line cut short
        break;
      }
      damaged();
      ++n;
      continue;
    }
    // The entry runs to its check line; another entry's first line before it
    // means this one was cut short.
    size_t check = n + 1;
    CFirstLine other;
    while (check < lines.size() && !lines[check].starts_with(kCheckPrefix) && !ReadFirstLine(lines[check], other)) {
      ++check;
    }
    const bool atEnd = check == lines.size() || (check + 1 == lines.size() && !complete);
    if (atEnd) {
      // Cut short by the end of the file: a write the host did not finish.
      replay.TornTail = true;
      break;
    }
    if (!lines[check].starts_with(kCheckPrefix)) {
      damaged();
      n = check;
      continue;
    }
    const std::string_view entry = LinesBetween(lines, n, check);
    if (lines[check].substr(kCheckPrefix.size()) != EntryCheckText(entry) ||
        (!first.HasFields && check != n + 1)) {
      damaged();
      n = check + 1;
      continue;
    }
    CRequest record;
    if (first.HasFields) {
      FieldsRead read = ReadFields(entry.substr(lines[n].size() + 1), first.Id, key, record);
      if (read == FieldsRead::kOk && !FitsItsKind(first, record)) read = FieldsRead::kDamaged;
      if (read != FieldsRead::kOk) {
        if (read == FieldsRead::kSealFailed) ++replay.SealFailures;
        ++replay.DamagedEntries;
        inDamage = false;
        n = check + 1;
        continue;
      }
    }
    inDamage = false;
    if (first.Id > replay.LastId) replay.LastId = first.Id;
    if (first.Kind == EntryKind::kHeader) {
      replay.HeaderFound = true;
    } else {
      Apply(first, std::move(record), replay.Transactions[first.Id]);
    }
    n = check + 1;
  }
  return replay;
}

}  // namespace ledger
