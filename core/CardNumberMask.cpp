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

// Where the last four digits before `end` start: the digits a number masked
// up to `end` kept. REQUIRES: at least four digits before `end`.
size_t KeptDigitsStart(std::string_view line, size_t end) {
  size_t at = end;
  for (size_t kept = 0; kept < kKeptPanDigits;) {
    --at;
    if (IsDigitByte(line[at])) ++kept;
  }
  return at;
}

bool IsGroupStart(std::string_view line, size_t at) {
  return IsDigitByte(line[at]) && (at == 0 || !IsDigitByte(line[at - 1]));
}

// The longest card number of whole digit groups from the group at `start`
// on, the groups following one another as `next(start, end)` says (the next
// group's start, or npos).
struct CNumber {
  size_t end = npos;  // the end of its last group; npos when no number starts there
  size_t digits = 0;
  size_t after = npos;  // where the group after it starts
};

template <typename Next>
CNumber LongestNumber(std::string_view line, size_t start, Next next) {
  char digits[kLongestCardNumber];
  size_t count = 0;
  CNumber number;
  for (size_t at = start; at != npos;) {
    const size_t end = DigitsEnd(line, at);
    if (count + (end - at) > kLongestCardNumber) break;
    std::copy(line.begin() + static_cast<std::ptrdiff_t>(at), line.begin() + static_cast<std::ptrdiff_t>(end),
              digits + count);
    count += end - at;
    at = next(at, end);
    if (count >= kShortestCardNumber && PassesLuhn(std::string_view(digits, count))) number = {end, count, at};
  }
  return number;
}

// The digits a masked number kept are a group of their own, which may begin
// a number with the groups after it: the next look at the text finds it. So
// after a look at every group, the kept digits of each number it masked are
// looked at, in the text's order, and those of each number found from them in
// turn, as the looks after it would take them (each going on after the last
// number it masked): a chain of numbers, each beginning with the last one's
// kept digits, costs one look at every group, not one a number. Masking
// only ends groups and the runs they join, so no other group begins a number
// the look did not find; the look at every group that follows (which must
// find nothing) makes sure. `maskFrom(start)` masks the longest number that
// begins at `start`, if any, and gives it.
template <typename MaskFrom>
void MaskFromKeptDigits(std::string_view line, std::vector<size_t> kept, MaskFrom maskFrom) {
  std::vector<size_t> next;
  while (!kept.empty()) {
    next.clear();
    size_t lookedTo = 0;
    for (const size_t start : kept) {
      if (start < lookedTo || !IsGroupStart(line, start)) continue;
      const CNumber number = maskFrom(start);
      if (number.end == npos) continue;
      next.push_back(KeptDigitsStart(line, number.end));
      lookedTo = number.end;
    }
    kept.swap(next);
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
  for (; end < line.size() && IsLetterOrDigitByte(line[end]); ++end) line[end] = kMaskCharacter;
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

// The longest number of whole groups from the group at `start` on (up to
// `stop`, the start of a group that is not to be looked at, or npos), masked
// when one passes the check digit.
CNumber MaskCardNumberFrom(std::string& line, size_t start, size_t stop) {
  const CNumber number = LongestNumber(line, start, [&](size_t, size_t end) {
    const size_t group = NextGroup(line, end);
    return group == stop ? npos : group;
  });
  if (number.end != npos) MaskDigitsButLastFour(line, start, number.end, number.digits);
  return number;
}

// The card numbers among the digit groups from `first` on, up to `stop`:
// from each group, the longest number of whole groups that passes the check
// digit. The kept digits of each go to `kept`.
void MaskCardNumberGroups(std::string& line, size_t first, size_t stop, std::vector<size_t>& kept) {
  for (size_t group = first; group != npos && group != stop;) {
    const CNumber number = MaskCardNumberFrom(line, group, stop);
    if (number.end == npos) {
      group = NextGroup(line, DigitsEnd(line, group));
      continue;
    }
    kept.push_back(KeptDigitsStart(line, number.end));
    group = number.after;
  }
}

// One look at every run of digit groups; true when it masked anything.
// The kept digits of each number masked go to `kept`.
bool MaskCardNumbersOnce(std::string& line, std::vector<size_t>& kept) {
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
    MaskCardNumberGroups(line, at, track1 || track2 ? last : npos, kept);
    masked = masked || track1 || track2;
    at = runEnd;
  }
  return masked || !kept.empty();
}

// ---------------------------------------------------------------------------
// A peer's text

constexpr size_t kShortestSpreadGroup = 3;
// The punctuation that may stand between the groups of a number, alone or
// with blanks around it.
constexpr std::string_view kSpreadPunctuation = "-./_,:+";

struct CGroup {
  size_t start;
  size_t end;
};

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// Where the digit group after the one in [start, end) starts when a separator
// joins them, or npos: a single blank or dash between any groups; between
// groups of at least three digits, blanks (spaces or tabs), one of
// kSpreadPunctuation, or one of them with blanks before or after it.
size_t NextSpreadGroup(std::string_view text, size_t start, size_t end) {
  size_t next = end;
  while (next < text.size() && IsBlankOrTab(text[next])) ++next;
  if (next < text.size() && kSpreadPunctuation.find(text[next]) != npos) {
    ++next;
    while (next < text.size() && IsBlankOrTab(text[next])) ++next;
  }
  // Most groups end the run: no separator, or none before a digit.
  if (next == end || next >= text.size() || !IsDigitByte(text[next])) return npos;
  if (next == end + 1 && (text[end] == ' ' || text[end] == '-')) return next;
  const bool longEnough = end - start >= kShortestSpreadGroup && DigitsEnd(text, next) - next >= kShortestSpreadGroup;
  return longEnough ? next : npos;
}

// The longest number of whole groups from the group at `start` on, masked
// with the track's tail after it when one passes the check digit.
CNumber MaskSpreadNumberFrom(std::string& text, size_t start) {
  const CNumber number =
      LongestNumber(text, start, [&](size_t at, size_t end) { return NextSpreadGroup(text, at, end); });
  if (number.end != npos) {
    MaskDigitsButLastFour(text, start, number.end, number.digits);
    MaskTrackTail(text, number.end);
  }
  return number;
}

// From each group of a run, the longest number of whole groups that passes
// the check digit, and the track's tail after it; `groups` are the run's as
// they were before its numbers glued to other digits were masked, and one of
// more digits than a card number has is in none. The kept digits of each
// number masked go to `kept`.
void MaskSpreadNumbers(std::string& text, const std::vector<CGroup>& groups, std::vector<size_t>& kept) {
  const auto fits = [&](size_t g) { return groups[g].end - groups[g].start <= kLongestCardNumber; };
  for (size_t first = 0; first < groups.size();) {
    CNumber number;
    if (fits(first)) {
      number = LongestNumber(text, groups[first].start, [&, g = first](size_t, size_t) mutable {
        return ++g < groups.size() && fits(g) ? groups[g].start : npos;
      });
    }
    if (number.end == npos) {
      ++first;
      continue;
    }
    MaskDigitsButLastFour(text, groups[first].start, number.end, number.digits);
    MaskTrackTail(text, number.end);
    kept.push_back(KeptDigitsStart(text, number.end));
    while (first < groups.size() && groups[first].start < number.end) ++first;
  }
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
// masked anything. The kept digits of each number masked whole go to `kept`.
bool MaskSpreadCardNumbersOnce(std::string& text, std::vector<size_t>& kept) {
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
    MaskSpreadNumbers(text, groups, kept);
  }
  return masked || !kept.empty();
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
  std::vector<size_t> kept;
  while (MaskCardNumbersOnce(line, kept)) {
    MaskFromKeptDigits(line, std::move(kept), [&](size_t start) { return MaskCardNumberFrom(line, start, npos); });
    kept.clear();
  }
}

void MaskCardDataInPeerText(std::string& text) {
  MaskTlvCardData(text);
  std::vector<size_t> kept;
  while (MaskSpreadCardNumbersOnce(text, kept)) {
    MaskFromKeptDigits(text, std::move(kept), [&](size_t start) { return MaskSpreadNumberFrom(text, start); });
    kept.clear();
  }
}
