#include "lanes/records/KeptFields.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "core/HexText.h"
#include "core/TextLines.h"

namespace {

constexpr int kMaxKeepAsideTries = 100;
constexpr uint32_t kDamagedCopyMode = 0600;

// One kept field: its name in the file, and how it is read from and written
// into a record.
struct CField {
  const char* Name;
  std::string (*Get)(const CRequest&);
  bool (*Set)(CRequest&, std::string_view);
  bool Card = false;  // card data: sealed at rest
};

CField CardField(CField field) {
  field.Card = true;
  return field;
}

// The account number up to any '=': what the reversal needs of a number sent
// with its track, never the track's discretionary data.
CField AccountNumber() {
  return {"AcctNo", [](const CRequest& r) { return r.AcctNo.substr(0, r.AcctNo.find('=')); },
          [](CRequest& r, std::string_view v) {
            r.AcctNo = std::string(v);
            return true;
          },
          true};
}

template <std::string CRequest::*Member>
CField Text(const char* name) {
  return {name, [](const CRequest& r) { return r.*Member; },
          [](CRequest& r, std::string_view v) {
            r.*Member = std::string(v);
            return true;
          }};
}

template <std::string RequestAmounts::*Member>
CField Amount(const char* name) {
  return {name, [](const CRequest& r) { return r.Amounts.*Member; },
          [](CRequest& r, std::string_view v) {
            r.Amounts.*Member = std::string(v);
            return true;
          }};
}

template <bool RequestAmounts::*Member>
CField Flag(const char* name) {
  return {name, [](const CRequest& r) { return std::string(r.Amounts.*Member ? "1" : "0"); },
          [](CRequest& r, std::string_view v) {
            if (v != "0" && v != "1") return false;
            r.Amounts.*Member = v == "1";
            return true;
          }};
}

bool ParseInt(std::string_view text, int& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

template <typename Enum, Enum CRequest::*Member>
CField Number(const char* name) {
  return {name, [](const CRequest& r) { return std::to_string(static_cast<int>(r.*Member)); },
          [](CRequest& r, std::string_view v) {
            int n = 0;
            if (!ParseInt(v, n)) return false;
            r.*Member = static_cast<Enum>(n);
            return true;
          }};
}

// The reference to the transaction a void names; its five parts joined by '|'.
CField AcqRef() {
  return {"AcqRefData", [](const CRequest& r) { return r.AcqRefData.Format(); },
          [](CRequest& r, std::string_view v) {
            r.AcqRefData = CAcqRefData::Parse(v);
            return true;
          }};
}

// The account part of the track: what a debit or EBT reversal sends of it.
CField TrackAccount() {
  return {"Track2", [](const CRequest& r) { return r.Track2.substr(0, r.Track2.find('=')); },
          [](CRequest& r, std::string_view v) {
            r.Track2 = std::string(v);
            return true;
          }};
}

// Every field the journal keeps, in the order it writes them.
const std::vector<CField>& JournalFields() {
  static const std::vector<CField> fields = {
      Number<::TranCode, &CRequest::TranCode>("TranCode"),
      Number<::TranCode, &CRequest::OriginalTranCode>("OriginalTranCode"),
      Text<&CRequest::TranCodeText>("TranCodeText"),
      Number<int, &CRequest::ReversalAttempts>("ReversalAttempts"),
      Number<::ResultCode, &CRequest::ResultCode>("ResultCode"),
      Number<int, &CRequest::EnvelopeMode>("EnvelopeMode"),
      Number<int, &CRequest::DialRetry>("DialRetry"),
      // The lane's own trace text: it may hold anything, a card number too.
      CardField(Text<&CRequest::EnvelopeHeader>("EnvelopeHeader")),
      Text<&CRequest::TStream>("TStream"),
      Text<&CRequest::ClientName>("ClientName"),
      Text<&CRequest::ClientID>("ClientID"),
      Text<&CRequest::MerchantID>("MerchantID"),
      Text<&CRequest::OperatorID>("OperatorID"),
      Text<&CRequest::InvoiceNo>("InvoiceNo"),
      Text<&CRequest::RefNo>("RefNo"),
      Text<&CRequest::AuthCode>("AuthCode"),
      AcqRef(),
      Text<&CRequest::CardType>("CardType"),
      AccountNumber(),
      CardField(Text<&CRequest::ExpDate>("ExpDate")),
      CardField(TrackAccount()),
      Amount<&RequestAmounts::Authorize>("Authorize"),
      Amount<&RequestAmounts::Purchase>("Purchase"),
      Amount<&RequestAmounts::CashBack>("CashBack"),
      Amount<&RequestAmounts::Gratuity>("Gratuity"),
      Amount<&RequestAmounts::Tax>("Tax"),
      Amount<&RequestAmounts::AccountType>("AccountType"),
      Flag<&RequestAmounts::Swiped>("Swiped"),
      Flag<&RequestAmounts::Contactless>("Contactless"),
      Flag<&RequestAmounts::ZipPresent>("ZipPresent"),
      Flag<&RequestAmounts::Level2Present>("Level2Present"),
  };
  return fields;
}

const CField* FieldNamed(std::string_view name) {
  for (const CField& field : JournalFields()) {
    if (name == field.Name) return &field;
  }
  return nullptr;
}

std::string Escaped(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '%') {
      out += '%';
      out += BytesToHex(1, &byte);
    } else {
      out += c;
    }
  }
  return out;
}

bool Unescaped(std::string_view text, std::string& value) {
  value.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      value += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    uint8_t byte = 0;
    DecodeHexPairs(text.substr(i + 1, 2), &byte);
    value += static_cast<char>(byte);
    i += 2;
  }
  return true;
}

uint64_t Fnv1a(std::string_view text) {
  uint64_t hash = 14695981039346656037ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

std::string EntryCheckText(std::string_view entry) {
  const uint64_t hash = Fnv1a(entry);
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(hash >> (56 - 8 * i));
  return BytesToHex(sizeof bytes, bytes);
}

bool DecodeKeptFields(std::string_view lines, CRequest& record) {
  record = CRequest();
  if (!DecodeKeptFieldsInto(lines, record)) return false;
  record.State = RequestState::kQueued;
  return true;
}

bool DecodeKeptFieldsInto(std::string_view lines, CRequest& record) {
  CTextLines walker(lines);
  std::string_view line;
  while (walker.Next(line)) {
    if (!walker.Ended()) return false;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) return false;
    const CField* field = FieldNamed(line.substr(0, equals));
    std::string value;
    if (field == nullptr || !Unescaped(line.substr(equals + 1), value) || !field->Set(record, value)) return false;
  }
  return true;
}

std::string EncodeKeptFields(const CRequest& record, KeptFieldSet set) {
  std::string lines;
  for (const CField& field : JournalFields()) {
    if ((set == KeptFieldSet::kCard && !field.Card) || (set == KeptFieldSet::kPlain && field.Card)) continue;
    lines += field.Name;
    lines += '=';
    lines += Escaped(field.Get(record));
    lines += '\n';
  }
  return lines;
}

bool KeepDamagedCopy(platform::IFileSystem& files, const std::string& path, std::string_view content,
                     std::string& keptAs, std::string& failureText) {
  for (int n = 1; n <= kMaxKeepAsideTries; ++n) {
    const std::string name = path + ".damaged" + (n == 1 ? "" : std::to_string(n));
    // Never over a name taken: an earlier damaged file stays as it is.
    const platform::CFileResult written = platform::CreateExclusively(files, name, content, kDamagedCopyMode);
    if (written.Code == EEXIST) continue;
    if (!written.Ok()) {
      failureText = written.Text();
      return false;
    }
    keptAs = name;
    return true;
  }
  failureText = "No free name to keep " + path + " aside";
  return false;
}

std::string FileInFolder(const std::string& workingFolder, const char* name) {
  if (workingFolder.empty() || workingFolder == ".") return name;
  return workingFolder + (workingFolder.back() == '/' ? "" : "/") + name;
}
