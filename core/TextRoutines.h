#pragma once
// Small stateless text routines that every subsystem uses: byte classes,
// safe substrings and cuts, tokenising, reading and writing decimal integers,
// trimming, the check and normal form of an amount text, the text of a system
// error code, the lane frame and the application's message box.
//
// Byte classes are explicit ranges of ASCII: no locale, no <cctype>, so any
// byte of lane, file or processor input is safe to pass.
//
// Threads: every routine may be called from any thread at any time. None keeps
// state; SplitToMap fills only the caller's map, ShowMessageBox may block until
// the user answers. Texts go in and come out as owned std::string values.
// Positions count bytes from 0; counts are numbers of bytes.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// '0' to '9'.
inline bool IsDigitByte(char c) { return c >= '0' && c <= '9'; }

// '0' to '9', 'A' to 'F' and 'a' to 'f'.
inline bool IsHexDigitByte(char c) {
  return IsDigitByte(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Blank, tab, LF, VT, FF or CR: the white space of the C locale.
inline bool IsWhiteSpaceByte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// True when `text` is not empty and holds only the digits '0' to '9'.
bool IsDigitText(const std::string& text);

// Tokens of a split text, numbered from 1.
using TokenMap = std::map<unsigned, std::string>;

// `count` bytes of `text` from `start`, never running outside the text: "" when
// start is at or past the end, the rest of the text when start + count passes
// the end. A negative start counts as 0; a negative count gives "".
std::string SafeMid(const std::string& text, int start, int count);

// The rest of `text` from `start`, or "" when start is at or past the end. A
// negative start counts as 0.
std::string SafeMidToEnd(const std::string& text, int start);

// The first / last `count` bytes of `text` (the whole text when shorter).
std::string FirstChars(const std::string& text, size_t count);
std::string LastChars(const std::string& text, size_t count);

// Empties `tokens`, then splits `text` at every `delimiter`: token n is the
// text before the n-th delimiter (an empty token is stored too); the text after
// the last delimiter is stored only when it is not empty. Returns false, with
// the map left empty, when `text` is empty.
bool SplitToMap(char delimiter, const std::string& text, TokenMap& tokens);

// The "key=value" pieces of `text`, split at every `delimiter`: the first '='
// of a piece ends its key, a piece without '=' is dropped, and a key that
// comes again keeps its last value.
std::map<std::string, std::string> SplitKeyValues(char delimiter, const std::string& text);

// The token stored under `number`, or "" when there is none.
std::string TokenAt(const TokenMap& tokens, unsigned number);

// Decimal text of `value` ("%d").
std::string IntToText(int value);

// The leading decimal number of `text` as atoi reads it: leading white space
// (IsWhiteSpaceByte) skipped, an optional '+' or '-', then digits up to the
// first other byte; 0 when there are no digits. A value beyond the int range
// saturates at INT_MIN / INT_MAX, so a 30-digit text is simply out of range.
int LeadingDecimalNumber(const std::string& text);

// `text` without white space (IsWhiteSpaceByte) at either end.
std::string TrimWhiteSpace(const std::string& text);

// `text` without trailing white space (IsWhiteSpaceByte); leading and inner
// white space stays.
std::string TrimTrailingWhiteSpace(const std::string& text);

// True when `amount` is an amount text as lanes send it: 3 to 9 bytes (at most
// 8 when it holds a '-'), '.' third from the end and nowhere else, and
// otherwise only '0'..'9' and '-' (a '-' may stand anywhere, more than once).
bool IsValidAmount(const std::string& amount);

// The amount with exactly two decimals: an optional '-', digits, '.', two
// digits. Blanks and '+' are removed; a 'C' or '-' anywhere makes the amount
// negative; a text without '.' counts cents ("1234" is "12.34"); decimals past
// the second are cut, never rounded; the empty text gives "0.00". Other bytes
// are not checked here: callers pass digits-only cents texts or amounts that
// passed IsValidAmount.
std::string NormalizeAmount(const std::string& amount);

// The system's message text for an error code (see platform/SystemError.h), or
// "" when it has none.
std::string SystemErrorText(uint32_t code);

// The frame around every message to a lane: FS, '2' for an encrypted body or
// '0' for a plain one, "00", STX, the body unchanged, ETX.
std::string BuildLaneFrame(const std::string& body, bool encrypted);

// Shows the application's modal message box and returns the id of the button
// pressed (platform::IDOK and friends). `style` holds platform::MB_* flags.
int ShowMessageBox(const std::string& text, unsigned style, unsigned helpId);
