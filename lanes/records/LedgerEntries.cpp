#include "lanes/records/LedgerEntries.h"

#include <array>
#include <charconv>
#include <utility>
#include <vector>

#include "core/HexText.h"
#include "core/TextLines.h"
#include "core/TextRoutines.h"
#include "lanes/records/KeptFields.h"
#include "lanes/records/TimeoutReversal.h"

namespace ledger {
namespace {

constexpr std::string_view kHeaderWord = "ReversalLedger";
constexpr std::string_view kVersion = "2";
constexpr std::string_view kOldVersion = "1";
constexpr std::string_view kCarriedWord = "Carried";
constexpr std::string_view kCheckPrefix = "Check=";
constexpr std::string_view kCardPrefix = "Card=";
constexpr std::string_view kTimePrefix = "Time=";
constexpr std::string_view kLast4Prefix = "Last4=";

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

// An entry's first line. The header and Carried entries name no transaction.
struct CFirstLine {
  EntryKind Kind = EntryKind::kHeader;
  uint64_t Id = 0;
  int Attempt = 0;
  bool HasFields = false;
  std::string Amount;   // Approved: the amount approved
  std::string Carried;  // Carried: "<file> <hash>"
};

// "<a> <b>" split at its first space; false without one.
bool SplitAtSpace(std::string_view text, std::string_view& first, std::string_view& rest) {
  const size_t space = text.find(' ');
  if (space == std::string_view::npos) return false;
  first = text.substr(0, space);
  rest = text.substr(space + 1);
  return true;
}

bool ReadFirstLine(std::string_view line, CFirstLine& first) {
  std::string_view word;
  std::string_view rest;
  if (!SplitAtSpace(line, word, rest)) return false;
  first = CFirstLine{};
  if (word == kHeaderWord) {
    std::string_view version;
    std::string_view id;
    return SplitAtSpace(rest, version, id) && (version == kVersion || version == kOldVersion) &&
           ParseNumber(id, first.Id);
  }
  if (word == kCarriedWord) {
    std::string_view file;
    std::string_view hash;
    if (!SplitAtSpace(rest, file, hash) || file.empty() || hash.size() != 16) return false;
    first.Kind = EntryKind::kHeader;
    first.Carried = std::string(rest);
    return true;
  }
  for (const CKindName& name : kKinds) {
    if (word != name.Word) continue;
    first.Kind = name.Kind;
    first.HasFields = name.HasFields;
    std::string_view number = rest;
    std::string_view second;
    const bool hasSecond = SplitAtSpace(rest, number, second);
    if (!ParseNumber(number, first.Id) || first.Id == 0) return false;
    if (name.Kind == EntryKind::kApproved && hasSecond) {
      if (!IsDigitText(second)) return false;
      first.Amount = std::string(second);
      return true;
    }
    if (!name.HasAttempt) return !hasSecond;
    return hasSecond && ParseNumber(second, first.Attempt) && first.Attempt > 0;
  }
  return false;
}

// The Time and Last4 lines an Open or Owed entry starts its fields with
// (none in a version 1 file); `lines` is left at what follows them.
void ReadEntryStamps(std::string_view& lines, std::string& time, std::string& last4) {
  for (const auto& [prefix, value] : {std::pair<std::string_view, std::string*>{kTimePrefix, &time},
                                      std::pair<std::string_view, std::string*>{kLast4Prefix, &last4}}) {
    if (!lines.starts_with(prefix)) continue;
    const size_t end = lines.find('\n');
    if (end == std::string_view::npos) return;
    *value = std::string(lines.substr(prefix.size(), end - prefix.size()));
    lines.remove_prefix(end + 1);
  }
}

// What a line may show of the account number: its last four letters or
// digits, nothing else.
std::string Last4Of(const CRequest& record) {
  std::string last4 = AccountLastFour(record.AcctNo);
  if (last4.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") != std::string::npos) {
    return "";
  }
  return last4;
}

// An Open or Owed entry as read: its record, whether its card fields
// opened, and its stamps.
struct CRecordRead {
  CRequest Record;
  bool CardsMissing = false;
  std::string Time;
  std::string Last4;
};

// The field lines of an Open or Owed entry into a fresh record: the plain
// kept fields, and the card fields opened from their sealed line.
enum class FieldsRead { kOk, kDamaged, kSealFailed };

FieldsRead ReadFields(std::string_view lines, uint64_t id, const platform::CDataKey& key, CRecordRead& read) {
  ReadEntryStamps(lines, read.Time, read.Last4);
  CRequest& record = read.Record;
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
  const bool decoded = DecodeKeptFieldsInto(plain, record);
  platform::CSecretBytes::TakeFrom(plain);  // cleansed as it goes
  return decoded ? FieldsRead::kOk : FieldsRead::kDamaged;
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

void Apply(const CFirstLine& first, CRecordRead read, CTransactionFacts& facts) {
  // The stamps of the latest attempt owed, else of the Open.
  if (first.HasFields && (first.Kind == EntryKind::kOpen ? facts.OwedAttempt == 0 : first.Attempt >= facts.OwedAttempt)) {
    facts.Time = std::move(read.Time);
    facts.Last4 = std::move(read.Last4);
  }
  CRequest& record = read.Record;
  switch (first.Kind) {
    case EntryKind::kOpen:
      // An Open said twice (a rewrite and a late line) is the same one; a
      // copy whose card fields opened is kept over one whose did not.
      if (facts.Opened && !facts.OpenCardsMissing && read.CardsMissing) break;
      facts.Opened = true;
      facts.Open = std::move(record);
      facts.OpenCardsMissing = read.CardsMissing;
      break;
    case EntryKind::kApproved:
      facts.Approved = true;
      if (!first.Amount.empty()) facts.ApprovedAmount = first.Amount;
      break;
    case EntryKind::kSettled:
      facts.Settled = true;
      break;
    case EntryKind::kOwed:
      if (first.Attempt > facts.OwedAttempt ||
          (first.Attempt == facts.OwedAttempt && facts.OwedCardsMissing && !read.CardsMissing)) {
        facts.OwedAttempt = first.Attempt;
        facts.Owed = std::move(record);
        facts.OwedCardsMissing = read.CardsMissing;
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

std::string HeaderEntry(uint64_t lastId) {
  return WithCheck(std::string(kHeaderWord) + ' ' + std::string(kVersion) + ' ' + IdText(lastId) + '\n');
}

bool RecordEntry(EntryKind kind, uint64_t id, int attempt, const CRequest& record, std::string_view time,
                 const platform::CDataKey& key, std::string& entry) {
  entry.clear();
  const CKindName* name = NameOf(kind);
  if (name == nullptr || !name->HasFields || key.Empty()) return false;
  std::string card = EncodeKeptFields(record, KeptFieldSet::kCard);
  std::string sealed;
  const uint32_t code = key.Seal(card, IdText(id), sealed);
  platform::CSecretBytes::TakeFrom(card);
  if (code != 0) return false;
  std::string text = FirstLineText(*name, id, attempt);
  if (time.find('\n') == std::string_view::npos) {
    text += kTimePrefix;
    text += time;
    text += '\n';
  }
  text += kLast4Prefix;
  text += Last4Of(record);
  text += '\n';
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

std::string ApprovedEntry(uint64_t id, const std::string& amount) {
  if (!IsDigitText(amount)) return MarkEntry(EntryKind::kApproved, id);
  std::string text = FirstLineText(*NameOf(EntryKind::kApproved), id, 0);
  text.insert(text.size() - 1, " " + amount);
  return WithCheck(std::move(text));
}

std::string CarriedEntry(std::string_view name, std::string_view hash) {
  std::string text(kCarriedWord);
  text += ' ';
  text += name;
  text += ' ';
  text += hash;
  text += '\n';
  return WithCheck(std::move(text));
}

namespace {

// The entries of one run of text between zero bytes into `replay`; its end is
// where a write stopped short when `text` was cut there.
void ReplayPiece(std::string_view text, const platform::CDataKey& key, CReplay& replay) {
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
      // Cut short by the end of the text: a write the host did not finish.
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
    CRecordRead read;
    if (first.HasFields) {
      FieldsRead fields = ReadFields(entry.substr(lines[n].size() + 1), first.Id, key, read);
      if (fields != FieldsRead::kDamaged && !FitsItsKind(first, read.Record)) fields = FieldsRead::kDamaged;
      if (fields == FieldsRead::kDamaged) {
        ++replay.DamagedEntries;
        inDamage = false;
        n = check + 1;
        continue;
      }
      ++replay.SealedEntries;
      if (fields == FieldsRead::kSealFailed) {
        // Its plain fields count; its card fields are missing.
        ++replay.SealFailures;
        read.CardsMissing = true;
      }
    }
    inDamage = false;
    if (first.Id > replay.LastId) replay.LastId = first.Id;
    if (!first.Carried.empty()) {
      replay.Carried.insert(first.Carried);
    } else if (first.Kind == EntryKind::kHeader) {
      replay.HeaderFound = true;
    } else {
      Apply(first, std::move(read), replay.Transactions[first.Id]);
    }
    n = check + 1;
  }
}

}  // namespace

CReplay Replay(std::string_view text, const platform::CDataKey& key) {
  CReplay replay;
  // Each run of text between zero bytes on its own: the writer's free space
  // after the data, or a hole a power cut left where a write never landed.
  size_t at = text.find_first_not_of('\0');
  while (at != std::string_view::npos) {
    const size_t zero = text.find('\0', at);
    ReplayPiece(text.substr(at, zero == std::string_view::npos ? std::string_view::npos : zero - at), key, replay);
    at = zero == std::string_view::npos ? zero : text.find_first_not_of('\0', zero);
  }
  return replay;
}

}  // namespace ledger
