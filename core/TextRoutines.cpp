#include "core/TextRoutines.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <system_error>

#include "core/ProtocolConstants.h"
#include "platform/MessageBox.h"
#include "platform/SystemError.h"

bool IsDigitText(std::string_view text) { return !text.empty() && std::ranges::all_of(text, IsDigitByte); }

size_t Utf8SequenceLength(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = 0;
  uint32_t value = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  // No overlong forms, no surrogates, nothing above U+10FFFF.
  const uint32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (value < smallest || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0;
  return length;
}

std::string UpperCased(std::string text) {
  std::ranges::transform(text, text.begin(), [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
  return text;
}

std::string SafeMid(std::string_view text, int start, int count) {
  if (count <= 0) return "";
  const size_t from = start < 0 ? 0 : static_cast<size_t>(start);
  if (from >= text.size()) return "";
  // substr clamps a count that runs past the end to the rest of the text.
  return std::string(text.substr(from, static_cast<size_t>(count)));
}

std::string SafeMidToEnd(std::string_view text, int start) {
  const size_t from = start < 0 ? 0 : static_cast<size_t>(start);
  if (from >= text.size()) return "";
  return std::string(text.substr(from));
}

std::string FirstChars(std::string_view text, size_t count) { return std::string(text.substr(0, count)); }

std::string LastChars(std::string_view text, size_t count) {
  return std::string(text.size() <= count ? text : text.substr(text.size() - count));
}

std::vector<std::string> SplitFields(std::string_view text, std::string_view separators) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t end = text.find_first_of(separators); end != std::string_view::npos;
       end = text.find_first_of(separators, start)) {
    fields.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (start < text.size()) fields.emplace_back(text.substr(start));
  return fields;
}

bool SplitToMap(char delimiter, const std::string& text, TokenMap& tokens) {
  tokens.clear();
  if (text.empty()) return false;
  unsigned number = 0;
  for (std::string& token : SplitFields(text, std::string_view(&delimiter, 1))) tokens[++number] = std::move(token);
  return true;
}

std::string TokenAt(const TokenMap& tokens, unsigned number) {
  const auto found = tokens.find(number);
  return found == tokens.end() ? std::string() : found->second;
}

std::string ValueOrEmpty(const KeyValueMap& map, std::string_view key) {
  const auto found = map.find(key);
  return found == map.end() ? std::string() : found->second;
}

KeyValueMap SplitKeyValues(char delimiter, std::string_view text) {
  // The fields of SplitFields, looked at in place.
  KeyValueMap pairs;
  while (!text.empty()) {
    const size_t end = text.find(delimiter);
    const std::string_view field = text.substr(0, end);
    const size_t equals = field.find('=');
    if (equals != std::string_view::npos) {
      pairs.insert_or_assign(std::string(field.substr(0, equals)), std::string(field.substr(equals + 1)));
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return pairs;
}

std::string IntToText(int value) { return std::to_string(value); }

std::string FormatText(const char* format, ...) {
  va_list values;
  va_start(values, format);
  va_list again;
  va_copy(again, values);
  const int length = std::vsnprintf(nullptr, 0, format, values);
  va_end(values);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(length));
  }
  va_end(again);
  return text;
}

template <typename Int>
Int LeadingDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsWhiteSpaceByte(text[i])) ++i;
  const size_t sign = i;
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i >= text.size() || !IsDigitByte(text[i])) return 0;
  // from_chars reads a '-' itself (and saturation needs the sign), but no '+'.
  const char* first = text.data() + (negative ? sign : i);
  Int value = 0;
  const std::from_chars_result read = std::from_chars(first, text.data() + text.size(), value);
  if (read.ec == std::errc::result_out_of_range) {
    return negative ? std::numeric_limits<Int>::min() : std::numeric_limits<Int>::max();
  }
  return value;
}

template int LeadingDecimal<int>(std::string_view text);
template int64_t LeadingDecimal<int64_t>(std::string_view text);

std::string TrimWhiteSpace(std::string_view text) {
  const auto first = std::ranges::find_if_not(text, IsWhiteSpaceByte);
  const auto last = std::find_if_not(text.rbegin(), std::string_view::reverse_iterator(first), IsWhiteSpaceByte);
  return std::string(first, last.base());
}

std::string TrimTrailingWhiteSpace(std::string_view text) {
  const auto last = std::find_if_not(text.rbegin(), text.rend(), IsWhiteSpaceByte);
  return std::string(text.begin(), last.base());
}

bool IsValidAmount(std::string_view amount) {
  const size_t length = amount.size();
  if (length < 3 || length > 9) return false;
  if (amount.find('-') != std::string_view::npos && length > 8) return false;
  if (amount[length - 3] != '.') return false;
  if (std::ranges::count(amount, '.') != 1) return false;
  return std::ranges::all_of(amount, [](char c) { return c == '.' || c == '-' || IsDigitByte(c); });
}

std::string NormalizeAmount(std::string_view amount) {
  std::string text(amount);
  std::erase(text, ' ');
  const bool negative = text.find_first_of("C-") != std::string::npos;
  std::erase_if(text, [](char c) { return c == 'C' || c == '-' || c == '+'; });
  const size_t point = text.find('.');
  if (point != std::string::npos) {
    // Exactly two characters after the first '.': pad with zeros or cut.
    text.resize(point + 3, '0');
  }
  std::erase(text, '.');
  if (text.size() < 3) text.insert(0, 3 - text.size(), '0');
  text.insert(text.size() - 2, 1, '.');
  if (negative) text.insert(0, 1, '-');
  return text;
}

std::string SystemErrorText(uint32_t code) { return platform::SystemErrorText(code); }

std::string BuildLaneFrame(std::string_view body, bool encrypted) {
  std::string frame;
  frame.reserve(body.size() + 6);
  frame += ControlChar::kFS;
  frame += encrypted ? '2' : '0';
  frame += "00";
  frame += ControlChar::kSTX;
  frame += body;
  frame += ControlChar::kETX;
  return frame;
}

int ShowMessageBox(const std::string& text, unsigned style, unsigned helpId) {
  return platform::ShowPlatformMessageBox(text, style, helpId);
}
