#include "core/TextRoutines.h"

#include <climits>
#include <cstddef>

#include "platform/MessageBox.h"
#include "platform/SystemError.h"

namespace {

constexpr char kFS = 0x1C;
constexpr char kSTX = 0x02;
constexpr char kETX = 0x03;

void RemoveAll(std::string& text, char c) {
  std::string kept;
  kept.reserve(text.size());
  for (char k : text) {
    if (k != c) kept += k;
  }
  text.swap(kept);
}

}  // namespace

std::string SafeMid(const std::string& text, int start, int count) {
  if (count <= 0) return "";
  const size_t from = start < 0 ? 0 : static_cast<size_t>(start);
  if (from >= text.size()) return "";
  // substr clamps a count that runs past the end to the rest of the text.
  return text.substr(from, static_cast<size_t>(count));
}

std::string SafeMidToEnd(const std::string& text, int start) {
  const size_t from = start < 0 ? 0 : static_cast<size_t>(start);
  if (from >= text.size()) return "";
  return text.substr(from);
}

std::string FirstChars(const std::string& text, size_t count) { return text.substr(0, count); }

std::string LastChars(const std::string& text, size_t count) {
  return text.size() <= count ? text : text.substr(text.size() - count);
}

bool SplitToMap(char delimiter, const std::string& text, TokenMap& tokens) {
  tokens.clear();
  if (text.empty()) return false;
  unsigned number = 1;
  std::string token;
  for (char c : text) {
    if (c == delimiter) {
      tokens[number] = token;
      token.clear();
      ++number;
    } else {
      token += c;
    }
  }
  if (!token.empty()) tokens[number] = token;
  return true;
}

std::map<std::string, std::string> SplitKeyValues(char delimiter, const std::string& text) {
  std::map<std::string, std::string> pairs;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(delimiter, start);
    if (end == std::string::npos) end = text.size();
    const size_t equals = text.find('=', start);
    if (equals != std::string::npos && equals < end) {
      pairs[text.substr(start, equals - start)] = text.substr(equals + 1, end - equals - 1);
    }
    start = end + 1;
  }
  return pairs;
}

std::string TokenAt(const TokenMap& tokens, unsigned number) {
  const auto found = tokens.find(number);
  return found == tokens.end() ? std::string() : found->second;
}

std::string IntToText(int value) { return std::to_string(value); }

bool IsDigitText(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsDigitByte(c)) return false;
  }
  return true;
}

int LeadingDecimalNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && IsWhiteSpaceByte(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate the magnitude in 64 bits and stop growing it once it is past
  // the int range; the result then saturates.
  constexpr long long kLimit = static_cast<long long>(INT_MAX) + 1;
  long long magnitude = 0;
  for (; i < text.size() && IsDigitByte(text[i]); ++i) {
    if (magnitude <= kLimit) magnitude = magnitude * 10 + (text[i] - '0');
  }
  if (negative) return magnitude >= kLimit ? INT_MIN : static_cast<int>(-magnitude);
  return magnitude > INT_MAX ? INT_MAX : static_cast<int>(magnitude);
}

std::string TrimWhiteSpace(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsWhiteSpaceByte(text[begin])) ++begin;
  while (end > begin && IsWhiteSpaceByte(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string TrimTrailingWhiteSpace(const std::string& text) {
  size_t end = text.size();
  while (end > 0 && IsWhiteSpaceByte(text[end - 1])) --end;
  return text.substr(0, end);
}

bool IsValidAmount(const std::string& amount) {
  const size_t length = amount.size();
  if (length < 3 || length > 9) return false;
  if (amount.find('-') != std::string::npos && length > 8) return false;
  if (amount[length - 3] != '.') return false;
  int points = 0;
  for (char c : amount) {
    if (c == '.') {
      ++points;
    } else if (!IsDigitByte(c) && c != '-') {
      return false;
    }
  }
  return points == 1;
}

std::string NormalizeAmount(const std::string& amount) {
  std::string text = amount;
  RemoveAll(text, ' ');
  bool negative = false;
  if (text.find('C') != std::string::npos) {
    RemoveAll(text, 'C');
    negative = true;
  }
  if (text.find('-') != std::string::npos) {
    RemoveAll(text, '-');
    negative = true;
  }
  RemoveAll(text, '+');
  const size_t point = text.find('.');
  if (point != std::string::npos) {
    // Exactly two characters after the first '.': pad with zeros or cut.
    text.resize(point + 3, '0');
  }
  RemoveAll(text, '.');
  if (text.size() < 3) text.insert(0, 3 - text.size(), '0');
  text.insert(text.size() - 2, 1, '.');
  if (negative) text.insert(0, 1, '-');
  return text;
}

std::string SystemErrorText(uint32_t code) { return platform::SystemErrorText(code); }

std::string BuildLaneFrame(const std::string& body, bool encrypted) {
  std::string frame;
  frame.reserve(body.size() + 6);
  frame += kFS;
  frame += encrypted ? '2' : '0';
  frame += "00";
  frame += kSTX;
  frame += body;
  frame += kETX;
  return frame;
}

int ShowMessageBox(const std::string& text, unsigned style, unsigned helpId) {
  return platform::ShowPlatformMessageBox(text, style, helpId);
}
