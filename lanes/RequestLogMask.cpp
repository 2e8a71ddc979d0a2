#include "lanes/RequestLogMask.h"

#include <algorithm>
#include <array>
#include <span>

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
  std::string_view key;  // with its '='
  void (*mask)(std::span<char>);
};

const CMaskRule kRules[] = {
    {"Track2=", MaskTrack2},
    {"Track1=", MaskTrack1},
    {"AcctNo=", [](std::span<char> v) { MaskRange(v, 0, LastFourStart(v.size())); }},
    {"ExpDate=", [](std::span<char> v) { MaskRange(v, 0, v.size()); }},
    {"CVVData=", [](std::span<char> v) { MaskRange(v, 0, v.size()); }},
    {"PINBlock=", [](std::span<char> v) { MaskRange(v, 0, v.size()); }},
    {"DervdKey=", [](std::span<char> v) { MaskRange(v, kDervdKeyKeptStart, v.size()); }},
    {"EMVData=", MaskEmvData},
};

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
  for (size_t start = 0; start <= masked.size();) {
    const size_t end = std::min(masked.find(ControlChar::kFS, start), masked.size());
    const std::string_view field = std::string_view(masked).substr(start, end - start);
    for (const CMaskRule& rule : kRules) {
      if (field.starts_with(rule.key)) {
        const size_t valueStart = start + rule.key.size();
        rule.mask(std::span<char>(masked.data() + valueStart, end - valueStart));
        break;
      }
    }
    start = end + 1;
  }
  return EscapeLineBreaks(masked);
}
