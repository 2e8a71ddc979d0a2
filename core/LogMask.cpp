#include "core/LogMask.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/HexText.h"
#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"

namespace {

constexpr char kMask = 'X';
constexpr size_t kKeptPanDigits = 4;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsLetterOrDigit(char c) { return IsDigitByte(c) || (Lower(c) >= 'a' && Lower(c) <= 'z'); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Printable ASCII that is neither a letter, a digit nor a blank.
bool IsPunctuation(char c) { return c > ' ' && c < '\x7F' && !IsLetterOrDigit(c); }

// Whether the character may stand inside a name, or between a name and its
// '=': blanks and punctuation, but never an '=' (a value starts after one).
bool IsSpelling(char c) { return IsBlank(c) || (IsPunctuation(c) && c != '='); }

// Where `name` (lower-case letters and digits) ends just before `end`,
// compared without case, blanks or punctuation: any of them but '=' may stand
// between its characters and after it. The position of its first character,
// or npos when it does not stand there.
size_t NameStartBefore(std::string_view text, size_t end, std::string_view name) {
  size_t at = end;
  for (size_t k = name.size(); k-- > 0;) {
    while (at > 0 && IsSpelling(text[at - 1])) --at;
    if (at == 0 || Lower(text[at - 1]) != name[k]) return std::string_view::npos;
    --at;
  }
  return at;
}

// ---------------------------------------------------------------------------
// The sensitive keys of a lane's text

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

bool IsTrack2Separator(char c) { return c == '=' || c == 'D' || c == 'd'; }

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
  const auto separator = std::ranges::find_if(value, IsTrack2Separator);
  const size_t e = static_cast<size_t>(separator - value.begin());
  for (size_t i = 0; i < value.size(); ++i) {
    const bool kept = value[i] == '=' || i == e || (i >= LastFourStart(e) && i < e);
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

void MaskWhole(std::span<char> value) { MaskRange(value, 0, value.size()); }

struct CMaskRule {
  std::string_view name;  // lower case, without blanks or punctuation
  void (*mask)(std::span<char>);
};

// No name is the end of another, so at most one ends at any place.
const CMaskRule kRules[] = {
    {"track2", MaskTrack2},
    {"track1", MaskTrack1},
    {"acctno", [](std::span<char> v) { MaskRange(v, 0, LastFourStart(v.size())); }},
    {"expdate", MaskWhole},
    {"cvvdata", MaskWhole},
    {"pinblock", MaskWhole},
    {"pinblk", MaskWhole},
    {"dervdkey", [](std::span<char> v) { MaskRange(v, kDervdKeyKeptStart, v.size()); }},
    {"emvdata", MaskEmvData},
};

bool EndsAField(char c) { return c == ControlChar::kFS || c == '\r' || c == '\n'; }

// A sensitive key found in the text: where its name starts and where its
// value starts (just after the '=').
struct CKeyAt {
  size_t nameStart;
  size_t valueStart;
  const CMaskRule* rule;
};

// Every key in the text, in order: each '=' is looked at once, for a rule's
// name ending before it.
std::vector<CKeyAt> FindKeys(std::string_view text) {
  std::vector<CKeyAt> keys;
  for (size_t equals = text.find('='); equals != std::string_view::npos; equals = text.find('=', equals + 1)) {
    for (const CMaskRule& rule : kRules) {
      const size_t start = NameStartBefore(text, equals, rule.name);
      if (start != std::string_view::npos) {
        keys.push_back({start, equals + 1, &rule});
        break;
      }
    }
  }
  return keys;
}

// Where the value that starts at `start` ends, at the latest: the first FS,
// CR or LF, or the "</" that closes the element holding it.
size_t FieldEnd(std::string_view text, size_t start) {
  size_t end = start;
  while (end < text.size() && !EndsAField(text[end]) && text.compare(end, 2, "</") != 0) ++end;
  return end;
}

void MaskFields(std::string& masked) {
  const std::vector<CKeyAt> keys = FindKeys(masked);
  for (size_t k = 0; k < keys.size(); ++k) {
    const size_t start = keys[k].valueStart;
    size_t end = FieldEnd(masked, start);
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

// Whether EscapeForLog writes the byte as a visible code.
constexpr bool IsEscapedByte(unsigned char byte) {
  if (byte == 0x7F) return true;
  if (byte >= 0x20) return false;
  switch (static_cast<char>(byte)) {
    case '\t':
    case ControlChar::kSTX:
    case ControlChar::kETX:
    case ControlChar::kDC1:
    case ControlChar::kDC2:
    case ControlChar::kFS:
    case ControlChar::kRS:
    case ControlChar::kUS:
      return false;
    default:
      return true;
  }
}

// Every line a lane sends passes here, most of them long and with nothing to
// escape: one look-up a byte.
constexpr std::array<bool, 256> kEscapedBytes = [] {
  std::array<bool, 256> table{};
  for (size_t byte = 0; byte < table.size(); ++byte) table[byte] = IsEscapedByte(static_cast<unsigned char>(byte));
  return table;
}();

bool IsEscaped(char c) { return kEscapedBytes[static_cast<unsigned char>(c)]; }

// ---------------------------------------------------------------------------
// The last defence: card numbers, tracks and PIN blocks by their shape

constexpr size_t kShortestCardNumber = 13;
constexpr size_t kShortestTrackNumber = 12;
constexpr size_t kLongestCardNumber = 19;
constexpr size_t kLongestTrack1Name = 26;

bool IsGroupSeparator(char c) { return c == ' ' || c == '-'; }

size_t DigitsEnd(std::string_view line, size_t at) {
  while (at < line.size() && IsDigitByte(line[at])) ++at;
  return at;
}

// Where the digit group after the one ending at `end` starts: past a single
// blank or dash with a digit after it; npos when the run ends at `end`.
size_t NextGroup(std::string_view line, size_t end) {
  const bool more = end + 1 < line.size() && IsGroupSeparator(line[end]) && IsDigitByte(line[end + 1]);
  return more ? end + 1 : std::string_view::npos;
}

// Whether the last digit of digits is the Luhn check digit of the others.
bool PassesLuhn(std::string_view digits) {
  int sum = 0;
  bool doubled = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int d = *it - '0';
    if (doubled) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
    doubled = !doubled;
  }
  return sum % 10 == 0;
}

void MaskSpan(std::string& line, size_t from, size_t to) { line.replace(from, to - from, to - from, kMask); }

// Masks the digits in [from, to) but the last four of them.
void MaskDigitsButLastFour(std::string& line, size_t from, size_t to, size_t digits) {
  size_t toMask = digits > kKeptPanDigits ? digits - kKeptPanDigits : 0;
  for (size_t i = from; i < to && toMask > 0; ++i) {
    if (IsDigitByte(line[i])) {
      line[i] = kMask;
      --toMask;
    }
  }
}

// The card numbers among the digit groups from `first` on, up to `stop`
// (the start of a group that is not to be looked at, or npos): from each
// group, the longest number of whole groups that passes the check digit.
// True when it masked any.
bool MaskCardNumberGroups(std::string& line, size_t first, size_t stop) {
  bool masked = false;
  for (size_t group = first; group != std::string_view::npos && group != stop;) {
    char digits[kLongestCardNumber];
    size_t count = 0;
    size_t numberEnd = std::string_view::npos;  // the end of the longest number from `group`
    size_t numberDigits = 0;
    size_t afterNumber = std::string_view::npos;
    for (size_t at = group; at != std::string_view::npos && at != stop;) {
      const size_t end = DigitsEnd(line, at);
      if (count + (end - at) > kLongestCardNumber) break;
      std::copy(line.begin() + static_cast<std::ptrdiff_t>(at), line.begin() + static_cast<std::ptrdiff_t>(end),
                digits + count);
      count += end - at;
      at = NextGroup(line, end);
      if (count >= kShortestCardNumber && PassesLuhn(std::string_view(digits, count))) {
        numberEnd = end;
        numberDigits = count;
        afterNumber = at;
      }
    }
    if (numberEnd != std::string_view::npos) {
      MaskDigitsButLastFour(line, group, numberEnd, numberDigits);
      masked = true;
      group = afterNumber;
    } else {
      group = NextGroup(line, DigitsEnd(line, group));
    }
  }
  return masked;
}

// Track 1 after its account number's '^' at `caret`: the name, the second
// '^', then the data up to the first character that is not a letter or digit.
// Returns where the track ends.
size_t MaskTrack1Rest(std::string& line, size_t caret) {
  const size_t nameStart = caret + 1;
  size_t nameEnd = nameStart;
  while (nameEnd < line.size() && nameEnd - nameStart < kLongestTrack1Name && line[nameEnd] != kTrack1Separator &&
         line[nameEnd] != '?' && static_cast<unsigned char>(line[nameEnd]) >= 0x20) {
    ++nameEnd;
  }
  MaskSpan(line, nameStart, nameEnd);
  if (nameEnd >= line.size() || line[nameEnd] != kTrack1Separator) return nameEnd;
  size_t end = nameEnd + 1;
  for (; end < line.size() && IsLetterOrDigit(line[end]); ++end) line[end] = kMask;
  return end;
}

// One look at every run of digit groups; true when it masked anything.
bool MaskCardNumbersOnce(std::string& line) {
  bool masked = false;
  size_t at = 0;
  while (at < line.size()) {
    if (!IsDigitByte(line[at])) {
      ++at;
      continue;
    }
    // Most runs are one short number: nothing to look at.
    const size_t firstEnd = DigitsEnd(line, at);
    if (firstEnd - at < kShortestTrackNumber && NextGroup(line, firstEnd) == std::string_view::npos) {
      at = firstEnd;
      continue;
    }
    // The run: digit groups with a single blank or dash between them. Only
    // its last group can stand before a track's separator.
    size_t last = at;
    for (size_t next = NextGroup(line, DigitsEnd(line, at)); next != std::string_view::npos;
         next = NextGroup(line, DigitsEnd(line, next))) {
      last = next;
    }
    const size_t lastEnd = DigitsEnd(line, last);
    const size_t lastLength = lastEnd - last;
    const bool trackLength = lastLength >= kShortestTrackNumber && lastLength <= kLongestCardNumber;
    const bool track2 = trackLength && lastEnd + 1 < line.size() && IsTrack2Separator(line[lastEnd]) &&
                        IsDigitByte(line[lastEnd + 1]);
    const bool track1 = trackLength && lastEnd < line.size() && line[lastEnd] == kTrack1Separator;
    size_t runEnd = lastEnd;
    if (track2) {
      MaskDigitsButLastFour(line, last, lastEnd, lastLength);
      for (runEnd = lastEnd + 1; runEnd < line.size() && IsDigitByte(line[runEnd]); ++runEnd) line[runEnd] = kMask;
    } else if (track1) {
      MaskDigitsButLastFour(line, last, lastEnd, lastLength);
      runEnd = MaskTrack1Rest(line, lastEnd);
    }
    masked = MaskCardNumberGroups(line, at, track1 || track2 ? last : std::string_view::npos) || masked;
    masked = masked || track1 || track2;
    at = runEnd;
  }
  return masked;
}

}  // namespace

std::string EscapeForLog(std::string_view text) {
  const auto first = std::ranges::find_if(text, IsEscaped);
  if (first == text.end()) return std::string(text);
  std::string escaped;
  escaped.reserve(text.size() + 16);
  size_t from = 0;  // the start of the run of bytes kept as they are
  for (size_t at = static_cast<size_t>(first - text.begin()); at < text.size(); ++at) {
    const char c = text[at];
    if (!IsEscaped(c)) continue;
    escaped.append(text, from, at - from);
    from = at + 1;
    if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      const auto byte = static_cast<uint8_t>(c);
      escaped += "\\x" + BytesToHex(1, &byte);
    }
  }
  escaped.append(text, from, std::string_view::npos);
  return escaped;
}

std::string MaskLaneTextForLog(std::string_view text) {
  std::string masked(text);
  MaskFields(masked);
  if (IsUndecryptedFrame(text)) MaskUndecryptedFrame(masked);
  if (std::ranges::none_of(masked, IsEscaped)) return masked;
  return EscapeForLog(masked);
}

void MaskCardNumbers(std::string& line) {
  // Masked digits end the groups they stood in, so what is left of a run is
  // looked at again until nothing more is masked.
  while (MaskCardNumbersOnce(line)) {
  }
}

void MaskPinBlocks(std::string& line) {
  // Both names end in 'k': each 'k' is looked at, most lines have few.
  for (size_t at = 0; at < line.size(); ++at) {
    if (Lower(line[at]) != 'k') continue;
    const size_t nameEnd = at + 1;
    if (NameStartBefore(line, nameEnd, "pinblock") == std::string_view::npos &&
        NameStartBefore(line, nameEnd, "pinblk") == std::string_view::npos) {
      continue;
    }
    // Blanks and punctuation after the name, at least one of them a blank,
    // '=' or ':', then the value.
    bool separated = false;
    size_t value = nameEnd;
    for (; value < line.size() && (IsBlank(line[value]) || IsPunctuation(line[value])); ++value) {
      separated = separated || line[value] == ' ' || line[value] == '=' || line[value] == ':';
    }
    size_t end = value;
    bool digit = false;
    for (; end < line.size() && IsLetterOrDigit(line[end]); ++end) digit = digit || IsDigitByte(line[end]);
    if (separated && digit) MaskSpan(line, value, end);
    at = value > at ? value - 1 : at;
  }
}
