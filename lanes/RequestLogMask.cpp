#include "lanes/RequestLogMask.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"

namespace {

constexpr char kMask = 'X';
constexpr size_t kKeptPanDigits = 4;
constexpr size_t kTrack1KeptStart = 7;
constexpr size_t kDervdKeyKeptStart = 6;
constexpr char kTrack1Separator = '^';
constexpr char kEmvItemSeparator = '|';
constexpr char kEmvTagSeparator = ':';
constexpr char kClearTextMode = '0';

// The EMV items that hold card data: PAN, track 2 equivalent, track 1
// equivalent, expiry date, cardholder name, track 1 discretionary data and
// the contactless track 2 data.
constexpr std::array<std::string_view, 7> kSecretEmvTags = {"5A", "57", "56", "5F24", "5F20", "9F1F", "9F6B"};

void MaskRange(std::span<char> value, size_t from, size_t to) {
  to = std::min(to, value.size());
  for (size_t i = from; i < to; ++i) value[i] = kMask;
}

// Masks all but [keepFrom, keepTo) from `from` on.
void MaskAllBut(std::span<char> value, size_t from, size_t keepFrom, size_t keepTo) {
  MaskRange(value, from, std::max(from, keepFrom));
  MaskRange(value, std::max(from, keepTo), value.size());
}

size_t LastFourStart(size_t end) { return end > kKeptPanDigits ? end - kKeptPanDigits : 0; }

void MaskTrack2(std::span<char> value) {
  const std::string_view text(value.data(), value.size());
  const size_t e = std::min(text.find('='), value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const bool kept = value[i] == '=' || (i >= LastFourStart(e) && i < e);
    if (!kept) value[i] = kMask;
  }
}

void MaskTrack1(std::span<char> value) {
  if (value.size() <= kTrack1KeptStart) return;
  const std::string_view text(value.data(), value.size());
  const size_t caret = text.find(kTrack1Separator, kTrack1KeptStart);
  if (caret == std::string_view::npos) {
    MaskAllBut(value, kTrack1KeptStart, LastFourStart(value.size()), value.size());
  } else {
    MaskAllBut(value, kTrack1KeptStart, LastFourStart(caret), caret + 1);
  }
}

bool IsSecretEmvTag(std::string_view tag) {
  const std::string upper = UpperCased(std::string(tag));
  return std::ranges::find(kSecretEmvTags, upper) != kSecretEmvTags.end();
}

void MaskEmvData(std::span<char> value) {
  const std::string_view text(value.data(), value.size());
  // First pass: every item must be tag:value, or nothing is left visible.
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find(kEmvItemSeparator, start), text.size());
    if (end > start && text.substr(start, end - start).find(kEmvTagSeparator) == std::string_view::npos) {
      MaskRange(value, 0, value.size());
      return;
    }
    start = end + 1;
  }
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find(kEmvItemSeparator, start), text.size());
    const size_t colon = text.find(kEmvTagSeparator, start);
    if (colon < end && IsSecretEmvTag(text.substr(start, colon - start))) MaskRange(value, colon + 1, end);
    start = end + 1;
  }
}

struct CMaskRule {
  std::string_view name;  // as the lanes spell it; matched in any case
  void (*mask)(std::span<char>);
};

const CMaskRule kRules[] = {
    {"Track2", MaskTrack2},
    {"Track1", MaskTrack1},
    {"AcctNo", [](std::span<char> v) { MaskRange(v, 0, LastFourStart(v.size())); }},
    {"ExpDate", [](std::span<char> v) { MaskRange(v, 0, v.size()); }},
    {"CVVData", [](std::span<char> v) { MaskRange(v, 0, v.size()); }},
    {"PINBlock", [](std::span<char> v) { MaskRange(v, 0, v.size()); }},
    {"DervdKey", [](std::span<char> v) { MaskRange(v, kDervdKeyKeptStart, v.size()); }},
    {"EMVData", MaskEmvData},
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsLetterOrDigit(char c) { return IsDigitByte(c) || (Lower(c) >= 'a' && Lower(c) <= 'z'); }

bool EndsAField(char c) { return c == ControlChar::kFS || c == '\r' || c == '\n'; }

// A sensitive key found in the text: where its name starts and where its
// value starts (just after the '=').
struct CKeyAt {
  size_t nameStart;
  size_t valueStart;
  const CMaskRule* rule;
};

// The rule whose name, in any case, ends just before `end`. Null when none
// does (no name is the end of another, so at most one can).
const CMaskRule* RuleEndingAt(std::string_view text, size_t end) {
  for (const CMaskRule& rule : kRules) {
    if (end < rule.name.size()) continue;
    const size_t start = end - rule.name.size();
    bool same = true;
    for (size_t i = 0; i < rule.name.size() && same; ++i) same = Lower(text[start + i]) == Lower(rule.name[i]);
    if (same) return &rule;
  }
  return nullptr;
}

// Every key in the text, in order. A key is a rule's name, blanks and '=',
// so each '=' is looked at once: whether a name ends before its blanks.
std::vector<CKeyAt> FindKeys(std::string_view text) {
  std::vector<CKeyAt> keys;
  for (size_t equals = text.find('='); equals != std::string_view::npos; equals = text.find('=', equals + 1)) {
    size_t nameEnd = equals;
    while (nameEnd > 0 && IsBlank(text[nameEnd - 1])) --nameEnd;
    if (const CMaskRule* rule = RuleEndingAt(text, nameEnd)) {
      keys.push_back({nameEnd - rule->name.size(), equals + 1, rule});
    }
  }
  return keys;
}

void MaskFields(std::string& masked) {
  const std::vector<CKeyAt> keys = FindKeys(masked);
  for (size_t k = 0; k < keys.size(); ++k) {
    const size_t start = keys[k].valueStart;
    size_t end = start;
    while (end < masked.size() && !EndsAField(masked[end])) ++end;
    if (k + 1 < keys.size() && keys[k + 1].nameStart < end) {
      end = std::max(start, keys[k + 1].nameStart);
      while (end > start && !IsLetterOrDigit(masked[end - 1])) --end;
    }
    while (end > start && IsBlank(masked[end - 1])) --end;
    keys[k].rule->mask(std::span<char>(masked.data() + start, end - start));
  }
}

// Whether the text is a frame the host could not decrypt: after its first FS
// a mode other than clear text, and an STX.
bool IsUndecryptedFrame(std::string_view text) {
  const size_t fs = text.find(ControlChar::kFS);
  if (fs == std::string_view::npos || fs + 1 >= text.size() || text[fs + 1] == kClearTextMode) return false;
  return text.find(ControlChar::kSTX, fs + 1) != std::string_view::npos;
}

// Everything after the frame's mode character but the control characters.
void MaskUndecryptedFrame(std::string& masked) {
  for (size_t i = masked.find(ControlChar::kFS) + 2; i < masked.size(); ++i) {
    if (static_cast<unsigned char>(masked[i]) >= 0x20) masked[i] = kMask;
  }
}

std::string EscapeLineBreaks(std::string text) {
  if (text.find_first_of("\r\n") == std::string::npos) return text;
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::string MaskRequestForLog(std::string_view requestText) {
  std::string masked(requestText);
  MaskFields(masked);
  if (IsUndecryptedFrame(requestText)) MaskUndecryptedFrame(masked);
  return EscapeLineBreaks(std::move(masked));
}
