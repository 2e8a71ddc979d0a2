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

// The rule whose name, in any case, followed by blanks and '=', stands at
// `at`; sets *valueStart. Null when none does.
const CMaskRule* KeyAt(std::string_view text, size_t at, size_t* valueStart) {
  for (const CMaskRule& rule : kRules) {
    if (text.size() - at <= rule.name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < rule.name.size() && same; ++i) same = Lower(text[at + i]) == Lower(rule.name[i]);
    if (!same) continue;
    size_t after = at + rule.name.size();
    while (after < text.size() && IsBlank(text[after])) ++after;
    if (after < text.size() && text[after] == '=') {
      *valueStart = after + 1;
      return &rule;
    }
  }
  return nullptr;
}

std::vector<CKeyAt> FindKeys(std::string_view text) {
  std::vector<CKeyAt> keys;
  for (size_t at = 0; at < text.size();) {
    size_t valueStart = 0;
    if (const CMaskRule* rule = KeyAt(text, at, &valueStart)) {
      keys.push_back({at, valueStart, rule});
      at = valueStart;  // a key's name may stand inside the value
    } else {
      ++at;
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

std::string EscapeLineBreaks(const std::string& text) {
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
  return EscapeLineBreaks(masked);
}
