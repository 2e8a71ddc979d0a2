// The cutting rules the log writer applies to each line before it is written.

#include "core/LogWriter.h"

#include <string_view>

#include "core/ProtocolConstants.h"

namespace {

constexpr const char kEncryptedMarker[] = " Encrypted Msg ] ";
constexpr const char kAdminPair[] = "TranType=Administrative";

// Removes the first `open` and everything through the first `close` after it.
void RemoveFirstSpan(std::string& line, char open, char close) {
  size_t start = line.find(open);
  if (start == std::string::npos) return;
  size_t end = line.find(close, start + 1);
  if (end == std::string::npos) return;
  line.erase(start, end - start + 1);
}

}  // namespace

void ScrubLogLine(std::string& line) {
  size_t frame = line.find(std::string{ControlChar::kFS, '1'});
  if (frame == std::string::npos) frame = line.find(std::string{ControlChar::kFS, '2'});

  if (frame != std::string::npos) {
    // A lane frame runs up to the "sent to" or "received from" that names its
    // peer. The peer text is looked for from the frame on, so that a phrase
    // earlier in the line never carries the frame itself into the file.
    const char* phrase = nullptr;
    if (line.find("sent to") != std::string::npos) {
      phrase = "sent to";
    } else if (line.find("received from") != std::string::npos) {
      phrase = "received from";
    } else {
      return;
    }
    size_t tail = line.find(phrase, frame);
    std::string scrubbed = line.substr(0, frame);
    scrubbed += kEncryptedMarker;
    if (tail != std::string::npos) scrubbed.append(line, tail, std::string::npos);
    line = std::move(scrubbed);
    return;
  }

  RemoveFirstSpan(line, ControlChar::kDC1, ControlChar::kDC2);
  RemoveFirstSpan(line, ControlChar::kRS, ControlChar::kUS);
}

void StripAdminTranType(std::string& line) {
  constexpr size_t kPairLength = sizeof(kAdminPair) - 1;
  size_t at = line.find(kAdminPair);
  if (at == std::string::npos) return;
  // The pair and the one separator after it, when there is one.
  size_t count = kPairLength + 1;
  if (at + count > line.size()) count = line.size() - at;
  line.erase(at, count);
}

namespace {

constexpr size_t kShortestCardNumber = 13;
constexpr size_t kShortestTrackNumber = 12;
constexpr size_t kLongestCardNumber = 19;
constexpr size_t kCardDigitsShown = 4;
constexpr char kMask = 'X';

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsLetterOrDigit(char c) { return IsDigit(c) || (Lower(c) >= 'a' && Lower(c) <= 'z'); }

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

// Whether the text at `at` is `word` in any case.
bool StartsWithNoCase(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (Lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

// The end of a PIN block's name at `at` ("pin", at most one of ' ', '_' and
// '-', "block", in any case), or 0 when none stands there.
size_t PinBlockNameEnd(std::string_view line, size_t at) {
  if (!StartsWithNoCase(line, at, "pin")) return 0;
  size_t next = at + 3;
  if (next < line.size() && (line[next] == ' ' || line[next] == '_' || line[next] == '-')) ++next;
  return StartsWithNoCase(line, next, "block") ? next + 5 : 0;
}

}  // namespace

void MaskCardNumbers(std::string& line) {
  size_t at = 0;
  while (at < line.size()) {
    if (!IsDigit(line[at])) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < line.size() && IsDigit(line[end])) ++end;
    const size_t length = end - at;
    // Track data: the account number, '=' (or a chip track's 'D') and digits.
    const bool track = length >= kShortestTrackNumber && length <= kLongestCardNumber && end + 1 < line.size() &&
                       (line[end] == '=' || line[end] == 'D') && IsDigit(line[end + 1]);
    if (track || (length >= kShortestCardNumber && length <= kLongestCardNumber &&
                  PassesLuhn(std::string_view(line).substr(at, length)))) {
      line.replace(at, length - kCardDigitsShown, length - kCardDigitsShown, kMask);
    }
    if (track) {
      for (++end; end < line.size() && IsDigit(line[end]); ++end) line[end] = kMask;
    }
    at = end;
  }
}

void MaskPinBlocks(std::string& line) {
  for (size_t at = 0; at < line.size(); ++at) {
    if (Lower(line[at]) != 'p') continue;  // no name starts here
    const size_t nameEnd = PinBlockNameEnd(line, at);
    if (nameEnd == 0) continue;
    size_t value = nameEnd;
    while (value < line.size() && (line[value] == ' ' || line[value] == '=' || line[value] == ':')) ++value;
    size_t end = value;
    bool digit = false;
    for (; end < line.size() && IsLetterOrDigit(line[end]); ++end) digit = digit || IsDigit(line[end]);
    if (value > nameEnd && digit) line.replace(value, end - value, end - value, kMask);
    at = end > at ? end - 1 : at;
  }
}
