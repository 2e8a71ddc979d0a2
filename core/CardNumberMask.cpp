#include "core/CardNumberMask.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include "core/TextRoutines.h"

namespace {

constexpr size_t kKeptPanDigits = 4;
constexpr size_t kShortestCardNumber = 13;
constexpr size_t kShortestTrackNumber = 12;
constexpr size_t kLongestCardNumber = 19;
constexpr size_t kLongestTrack1Name = 26;
constexpr char kTrack1Separator = '^';
constexpr size_t npos = std::string_view::npos;

bool IsLetterOrDigit(char c) { return IsDigitByte(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsTrack2Separator(char c) { return c == '=' || c == 'D' || c == 'd'; }

size_t DigitsEnd(std::string_view line, size_t at) {
  while (at < line.size() && IsDigitByte(line[at])) ++at;
  return at;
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

void MaskSpan(std::string& line, size_t from, size_t to) {
  std::fill(line.begin() + static_cast<std::ptrdiff_t>(from), line.begin() + static_cast<std::ptrdiff_t>(to),
            kMaskCharacter);
}

// Masks the digits in [from, to) but the last four of them.
void MaskDigitsButLastFour(std::string& line, size_t from, size_t to, size_t digits) {
  size_t toMask = digits > kKeptPanDigits ? digits - kKeptPanDigits : 0;
  for (size_t i = from; i < to && toMask > 0; ++i) {
    if (IsDigitByte(line[i])) {
      line[i] = kMaskCharacter;
      --toMask;
    }
  }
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
  for (; end < line.size() && IsLetterOrDigit(line[end]); ++end) line[end] = kMaskCharacter;
  return end;
}

// What follows a masked account number that ends at `end`: a track 2's
// separator and the digits after it, or a track 1's name and data. Returns
// where the track ends (`end` when no track follows).
size_t MaskTrackTail(std::string& line, size_t end) {
  if (end + 1 < line.size() && IsTrack2Separator(line[end]) && IsDigitByte(line[end + 1])) {
    size_t at = end + 1;
    for (; at < line.size() && IsDigitByte(line[at]); ++at) line[at] = kMaskCharacter;
    return at;
  }
  if (end < line.size() && line[end] == kTrack1Separator) return MaskTrack1Rest(line, end);
  return end;
}

// ---------------------------------------------------------------------------
// The last defence

// Where the digit group after the one ending at `end` starts: past a single
// blank or dash with a digit after it; npos when the run ends at `end`.
size_t NextGroup(std::string_view line, size_t end) {
  const bool more = end + 1 < line.size() && (line[end] == ' ' || line[end] == '-') && IsDigitByte(line[end + 1]);
  return more ? end + 1 : npos;
}

// The card numbers among the digit groups from `first` on, up to `stop`
// (the start of a group that is not to be looked at, or npos): from each
// group, the longest number of whole groups that passes the check digit.
// True when it masked any.
bool MaskCardNumberGroups(std::string& line, size_t first, size_t stop) {
  bool masked = false;
  for (size_t group = first; group != npos && group != stop;) {
    char digits[kLongestCardNumber];
    size_t count = 0;
    size_t numberEnd = npos;  // the end of the longest number from `group`
    size_t numberDigits = 0;
    size_t afterNumber = npos;
    for (size_t at = group; at != npos && at != stop;) {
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
    if (numberEnd != npos) {
      MaskDigitsButLastFour(line, group, numberEnd, numberDigits);
      masked = true;
      group = afterNumber;
    } else {
      group = NextGroup(line, DigitsEnd(line, group));
    }
  }
  return masked;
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
    if (firstEnd - at < kShortestTrackNumber && NextGroup(line, firstEnd) == npos) {
      at = firstEnd;
      continue;
    }
    // The run: digit groups with a single blank or dash between them. Only
    // its last group can stand before a track's separator.
    size_t last = at;
    for (size_t next = NextGroup(line, DigitsEnd(line, at)); next != npos;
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
    if (track1 || track2) {
      MaskDigitsButLastFour(line, last, lastEnd, lastLength);
      runEnd = MaskTrackTail(line, lastEnd);
    }
    masked = MaskCardNumberGroups(line, at, track1 || track2 ? last : npos) || masked;
    masked = masked || track1 || track2;
    at = runEnd;
  }
  return masked;
}

// ---------------------------------------------------------------------------
// A peer's text

constexpr size_t kShortestSpreadGroup = 3;
constexpr std::string_view kSpreadSeparators = " -./_,:+";

struct CGroup {
  size_t start;
  size_t end;
};

// Where the digit group after the one in [start, end) starts when a separator
// joins them, or npos: a single blank or dash between any groups; one of
// kSpreadSeparators, two blanks or " - " between groups of at least three
// digits.
size_t NextSpreadGroup(std::string_view text, size_t start, size_t end) {
  // Most groups end the run: nothing to compare.
  if (end + 1 >= text.size() || kSpreadSeparators.find(text[end]) == npos) return npos;
  const auto digitAt = [&](size_t at) { return at < text.size() && IsDigitByte(text[at]); };
  size_t next = npos;
  if (text.compare(end, 3, " - ") == 0 && digitAt(end + 3)) {
    next = end + 3;
  } else if (text.compare(end, 2, "  ") == 0 && digitAt(end + 2)) {
    next = end + 2;
  } else if (digitAt(end + 1)) {
    if (text[end] == ' ' || text[end] == '-') return end + 1;
    next = end + 1;
  }
  if (next == npos) return npos;
  const bool longEnough = end - start >= kShortestSpreadGroup && DigitsEnd(text, next) - next >= kShortestSpreadGroup;
  return longEnough ? next : npos;
}

// From each group, the longest number of whole groups that passes the check
// digit, and the track's tail after it. True when it masked any.
bool MaskSpreadNumbers(std::string& text, const std::vector<CGroup>& groups) {
  bool masked = false;
  for (size_t first = 0; first < groups.size();) {
    char digits[kLongestCardNumber];
    size_t count = 0;
    size_t last = npos;
    size_t numberDigits = 0;
    for (size_t g = first; g < groups.size(); ++g) {
      const size_t length = groups[g].end - groups[g].start;
      if (count + length > kLongestCardNumber) break;
      std::copy_n(text.begin() + static_cast<std::ptrdiff_t>(groups[g].start), length, digits + count);
      count += length;
      if (count >= kShortestCardNumber && PassesLuhn(std::string_view(digits, count))) {
        last = g;
        numberDigits = count;
      }
    }
    if (last == npos) {
      ++first;
      continue;
    }
    MaskDigitsButLastFour(text, groups[first].start, groups[last].end, numberDigits);
    MaskTrackTail(text, groups[last].end);
    masked = true;
    first = last + 1;
  }
  return masked;
}

// In the group [start, end) of more digits than a card number has: every
// stretch of 13 to 19 digits that passes the check digit, but its last four,
// and the track's tail after the group when one ends it. True when it masked
// any.
bool MaskGluedNumbers(std::string& text, size_t start, size_t end) {
  const std::string digits = text.substr(start, end - start);
  bool masked = false;
  for (size_t stretchEnd = kShortestCardNumber; stretchEnd <= digits.size(); ++stretchEnd) {
    // The check sum of the stretch ending here, grown a digit at a time to
    // the left: the longest that passes is masked.
    int sum = 0;
    size_t longest = 0;
    for (size_t length = 1; length <= std::min(kLongestCardNumber, stretchEnd); ++length) {
      int d = digits[stretchEnd - length] - '0';
      if (length % 2 == 0) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
      sum += d;
      if (length >= kShortestCardNumber && sum % 10 == 0) longest = length;
    }
    if (longest == 0) continue;
    MaskSpan(text, start + stretchEnd - longest, start + stretchEnd - kKeptPanDigits);
    if (stretchEnd == digits.size()) MaskTrackTail(text, end);
    masked = true;
  }
  return masked;
}

bool IsHexLetter(char c) { return (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Whether the group stands inside a longer hex text (a key, a key blob, a
// cryptogram): a hex letter right before it and right after it.
bool InsideHexText(std::string_view text, const CGroup& group) {
  return group.start > 0 && IsHexLetter(text[group.start - 1]) && group.end < text.size() &&
         IsHexLetter(text[group.end]);
}

// One look at every run of digit groups a peer's text holds; true when it
// masked anything.
bool MaskSpreadCardNumbersOnce(std::string& text) {
  bool masked = false;
  std::vector<CGroup> groups;
  for (size_t at = 0; at < text.size();) {
    if (!IsDigitByte(text[at])) {
      ++at;
      continue;
    }
    const size_t firstEnd = DigitsEnd(text, at);
    if (firstEnd - at < kShortestCardNumber && NextSpreadGroup(text, at, firstEnd) == npos) {
      at = firstEnd;
      continue;
    }
    groups.clear();
    for (size_t group = at; group != npos;) {
      const size_t end = DigitsEnd(text, group);
      groups.push_back({group, end});
      group = NextSpreadGroup(text, group, end);
    }
    at = groups.back().end;
    for (const CGroup& group : groups) {
      if (group.end - group.start > kLongestCardNumber && !InsideHexText(text, group)) {
        masked = MaskGluedNumbers(text, group.start, group.end) || masked;
      }
    }
    masked = MaskSpreadNumbers(text, groups) || masked;
  }
  return masked;
}

constexpr size_t kTlvPanBytesMin = 6;
constexpr size_t kTlvPanBytesMax = 10;
constexpr size_t kTlvTrackBytesMin = 8;
constexpr size_t kTlvTrackBytesMax = 19;

size_t HexValue(char c) {
  if (IsDigitByte(c)) return static_cast<size_t>(c - '0');
  return static_cast<size_t>((c | 0x20) - 'a' + 10);
}

// The card number (5A) and track 2 equivalent data (57) in raw TLV text.
void MaskTlvCardData(std::string& text) {
  for (size_t at = text.find('5'); at != npos && at + 4 < text.size(); at = text.find('5', at + 1)) {
    const bool pan = text[at + 1] == 'A' || text[at + 1] == 'a';
    const bool track = text[at + 1] == '7';
    if ((!pan && !track) || !IsHexDigitByte(text[at + 2]) || !IsHexDigitByte(text[at + 3])) continue;
    const size_t bytes = HexValue(text[at + 2]) * 16 + HexValue(text[at + 3]);
    const bool lengthFits = pan ? bytes >= kTlvPanBytesMin && bytes <= kTlvPanBytesMax
                                : bytes >= kTlvTrackBytesMin && bytes <= kTlvTrackBytesMax;
    if (!lengthFits) continue;
    const size_t value = at + 4;
    size_t valueEnd = value;
    while (valueEnd < text.size() && valueEnd - value < 2 * bytes && IsHexDigitByte(text[valueEnd])) ++valueEnd;
    const size_t numberEnd = std::min(DigitsEnd(text, value), valueEnd);
    const size_t number = numberEnd - value;
    if (pan && number >= kShortestTrackNumber) {
      MaskDigitsButLastFour(text, value, numberEnd, number);
    } else if (track && number >= kShortestTrackNumber && number <= kLongestCardNumber && numberEnd < valueEnd &&
               (text[numberEnd] | 0x20) == 'd') {
      MaskDigitsButLastFour(text, value, numberEnd, number);
      MaskSpan(text, numberEnd + 1, valueEnd);
    }
  }
}

}  // namespace

void MaskCardNumbers(std::string& line) {
  // Masked digits end the groups they stood in, so what is left of a run is
  // looked at again until nothing more is masked.
  while (MaskCardNumbersOnce(line)) {
  }
}

void MaskCardDataInPeerText(std::string& text) {
  MaskTlvCardData(text);
  while (MaskSpreadCardNumbersOnce(text)) {
  }
}
