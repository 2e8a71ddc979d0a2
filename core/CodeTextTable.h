#pragma once
// A fixed table that pairs codes with texts (a result code with its message, a
// lane's TranCode text with its tran code), and its two look-ups.
//
// Tables are constexpr arrays of rows; a look-up walks them from the first row
// and stops at the first match, so a table that names one code twice answers
// with its first row. Texts compare exactly, byte for byte.
//
// Threads: stateless; any thread may call.

#include <cstddef>
#include <optional>
#include <string_view>

template <typename Code>
struct CodeText {
  Code code;
  std::string_view text;
};

// The text of the first row whose code equals `code`; nullopt when none does.
template <typename Code, size_t N>
constexpr std::optional<std::string_view> TextOfCode(const CodeText<Code> (&table)[N], Code code) {
  for (const CodeText<Code>& row : table) {
    if (row.code == code) return row.text;
  }
  return std::nullopt;
}

// The code of the first row whose text equals `text`; nullopt when none does.
template <typename Code, size_t N>
constexpr std::optional<Code> CodeOfText(const CodeText<Code> (&table)[N], std::string_view text) {
  for (const CodeText<Code>& row : table) {
    if (row.text == text) return row.code;
  }
  return std::nullopt;
}
