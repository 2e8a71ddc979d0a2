#pragma once
// Small stateless text routines that every subsystem uses: byte classes,
// UTF-8 sequences, safe substrings and cuts, the one field splitter and the token and
// key=value maps built on it, the one decimal reader, trimming, the check and
// normal form of an amount text, the text of a system error code, the lane
// frame and the application's message box.
//
// Byte classes are explicit ranges of ASCII: no locale, no <cctype>, so any
// byte of lane, file or processor input is safe to pass.
//
// Threads: every routine may be called from any thread at any time. None keeps
// state; ShowMessageBox may block until the user answers. Texts come out as
// owned std::string values. Positions count bytes from 0; counts are numbers
// of bytes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// '0' to '9'.
inline bool IsDigitByte(char c) { return c >= '0' && c <= '9'; }

// '0' to '9', 'A' to 'Z' and 'a' to 'z'.
inline bool IsLetterOrDigitByte(char c) {
  const char small = static_cast<char>(c | 0x20);
  return IsDigitByte(c) || (small >= 'a' && small <= 'z');
}

// '0' to '9', 'A' to 'F' and 'a' to 'f'.
inline bool IsHexDigitByte(char c) {
  return IsDigitByte(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Blank, tab, LF, VT, FF or CR: the white space of the C locale.
inline bool IsWhiteSpaceByte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// True when `text` is not empty and holds only the digits '0' to '9'.
bool IsDigitText(std::string_view text);

// The length of the well-formed UTF-8 sequence that starts at `at` (1 for an
// ASCII byte; no overlong form, surrogate or code point above U+10FFFF), 0
// when none does. REQUIRES: at < text.size().
size_t Utf8SequenceLength(std::string_view text, size_t at);

// `text` with 'a' to 'z' turned into 'A' to 'Z'; every other byte stays.
std::string UpperCased(std::string text);

// `count` bytes of `text` from `start`, never running outside the text: "" when
// start is at or past the end, the rest of the text when start + count passes
// the end. A negative start counts as 0; a negative count gives "".
std::string SafeMid(std::string_view text, int start, int count);

// The rest of `text` from `start`, or "" when start is at or past the end. A
// negative start counts as 0.
std::string SafeMidToEnd(std::string_view text, int start);

// The first / last `count` bytes of `text` (the whole text when shorter).
std::string FirstChars(std::string_view text, size_t count);
std::string LastChars(std::string_view text, size_t count);

// The fields of `text`: each byte of `separators` closes the field before it,
// so two separators in a row close an empty field; the text after the last
// separator is one more field only when it is not empty. "" has no fields.
std::vector<std::string> SplitFields(std::string_view text, std::string_view separators);

// Tokens of a split text, numbered from 1.
using TokenMap = std::map<unsigned, std::string>;

// Empties `tokens`, then stores SplitFields(text, delimiter) under the numbers
// 1, 2, ... Returns false, with the map left empty, when `text` is empty.
bool SplitToMap(char delimiter, const std::string& text, TokenMap& tokens);

// The token stored under `number`, or "" when there is none.
std::string TokenAt(const TokenMap& tokens, unsigned number);

// Key to value, both case-sensitive; looked up with any text type.
using KeyValueMap = std::map<std::string, std::string, std::less<>>;

// The value stored under `key`, or "" when the key is absent.
std::string ValueOrEmpty(const KeyValueMap& map, std::string_view key);

// The "key=value" fields of `text`, split at `delimiter`: the first '=' of a
// field ends its key, a field without '=' is dropped, and a key that comes
// again keeps its last value.
KeyValueMap SplitKeyValues(char delimiter, std::string_view text);

// Decimal text of `value` ("%d").
std::string IntToText(int value);

// The values formatted into `format` as printf does (a literal format; text
// from outside travels only as a value), the whole text however long; "" when
// the format cannot be applied.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The leading decimal number of `text` as atoi reads it: leading white space
// (IsWhiteSpaceByte) skipped, an optional '+' or '-', then digits up to the
// first other byte; 0 when there are no digits. A value beyond the range of
// Int saturates at its lowest or highest value, so a 30-digit text is simply
// out of range. Int is int or int64_t.
template <typename Int>
Int LeadingDecimal(std::string_view text);

// `text` without white space (IsWhiteSpaceByte) at either end.
std::string TrimWhiteSpace(std::string_view text);

// `text` without trailing white space (IsWhiteSpaceByte); leading and inner
// white space stays.
std::string TrimTrailingWhiteSpace(std::string_view text);

// True when `amount` is an amount text as lanes send it: 3 to 9 bytes (at most
// 8 when it holds a '-'), '.' third from the end and nowhere else, and
// otherwise only '0'..'9' and '-' (a '-' may stand anywhere, more than once).
bool IsValidAmount(std::string_view amount);

// The amount with exactly two decimals: an optional '-', digits, '.', two
// digits. Blanks and '+' are removed; a 'C' or '-' anywhere makes the amount
// negative; a text without '.' counts cents ("1234" is "12.34"); decimals past
// the second are cut, never rounded; the empty text gives "0.00". Other bytes
// are not checked here: callers pass digits-only cents texts or amounts that
// passed IsValidAmount.
std::string NormalizeAmount(std::string_view amount);

// The system's message text for an error code (see platform/SystemError.h), or
// "" when it has none.
std::string SystemErrorText(uint32_t code);

// The frame around every message to a lane: FS, '2' for an encrypted body or
// '0' for a plain one, "00", STX, the body unchanged, ETX.
std::string BuildLaneFrame(std::string_view body, bool encrypted);

// Shows the application's modal message box and returns the id of the button
// pressed (platform::IDOK and friends). `style` holds platform::MB_* flags.
int ShowMessageBox(const std::string& text, unsigned style, unsigned helpId);
