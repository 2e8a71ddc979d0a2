#pragma once
// What must never be in the daily log, looked for in its text: a full card
// number (13 to 19 digits in a row that pass the check digit), track data, a
// PIN block, a CVV or an expiry date after any spelling of their names, key
// text, and the secrets a test names. The tests that write real logs scan
// them with it (support/LogCapture.h and support/LogFolder.h do for their
// users); the load run scans the host's logs at its end. Header-only, pure,
// any thread; needs no test framework.

#include <cctype>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// True when the digits pass the card number check digit (Luhn).
inline bool PassesCheckDigit(const std::string& digits) {
  int sum = 0;
  bool doubled = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int digit = *it - '0';
    if (doubled) digit = digit * 2 > 9 ? digit * 2 - 9 : digit * 2;
    sum += digit;
    doubled = !doubled;
  }
  return !digits.empty() && sum % 10 == 0;
}

namespace logscan {

inline bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
inline bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
inline char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Why the line must not be in the log ("" when it may be), judged from its
// runs of digits: a card number (13 to 19 digits passing the check digit), or
// track data - track 1's "%B" and 12 or more digits, track 2's ";" and 12 to
// 19 digits and "=", or 12 to 19 digits, "=" (or a chip track's "D") and a
// digit.
inline std::string CardDataIn(const std::string& line) {
  for (size_t i = 0; i < line.size();) {
    if (!IsDigit(line[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < line.size() && IsDigit(line[end])) ++end;
    const size_t length = end - i;
    const std::string digits = line.substr(i, length);
    if (length >= 13 && length <= 19 && PassesCheckDigit(digits)) return "card number " + digits;
    const bool separatorAfter = end + 1 < line.size() && (line[end] == '=' || line[end] == 'D');
    if ((i >= 2 && line.compare(i - 2, 2, "%B") == 0 && length >= 12) ||
        (i >= 1 && line[i - 1] == ';' && length >= 12 && length <= 19 && end < line.size() && line[end] == '=') ||
        (length >= 12 && length <= 19 && separatorAfter && IsDigit(line[end + 1]))) {
      return "track data";
    }
    i = end;
  }
  return "";
}

// Whether one of `names` (lower case; ' ' stands for one optional ' ', '_'
// or '-') starts at `at`, in any case; *end receives where it ends.
inline bool NameAt(const std::string& line, size_t at, std::string_view name, size_t* end) {
  size_t i = at;
  for (char want : name) {
    if (want == ' ') {
      if (i < line.size() && (line[i] == ' ' || line[i] == '_' || line[i] == '-')) ++i;
      continue;
    }
    if (i >= line.size() || Lower(line[i]) != want) return false;
    ++i;
  }
  *end = i;
  return true;
}

// A value in clear after a name of card data: after the name (and any
// letters and digits that lengthen it, as in "CVVData" or "ExpirationDate"),
// blanks, '=' and ':' (at least one of them), a run of letters and digits
// holding a digit. A masked value is all 'X'.
inline std::string NamedValueIn(const std::string& line) {
  struct CName {
    std::string_view name;
    bool lengthens;  // letters and digits may follow the name
    const char* what;
  };
  static constexpr CName kNames[] = {
      {"pin block", false, "PIN block"},
      {"cvv", true, "CVV"},
      {"exp date", true, "expiry date"},
      {"expir", true, "expiry date"},
  };
  for (size_t at = 0; at < line.size(); ++at) {
    for (const CName& name : kNames) {
      size_t end = 0;
      if (!NameAt(line, at, name.name, &end)) continue;
      while (name.lengthens && end < line.size() && IsAlnum(line[end])) ++end;
      size_t value = end;
      while (value < line.size() && (line[value] == ' ' || line[value] == '=' || line[value] == ':')) ++value;
      if (value == end) continue;
      for (size_t i = value; i < line.size() && IsAlnum(line[i]); ++i) {
        if (IsDigit(line[i])) return std::string(name.what) + " in clear";
      }
    }
  }
  return "";
}

}  // namespace logscan

// One finding per line that shows something it must not, with the line; the
// texts in `secrets` (keys, passwords, PIN blocks a test used) are looked for
// as they are.
inline std::vector<std::string> ForbiddenInLog(const std::string& log, const std::vector<std::string>& secrets = {}) {
  std::vector<std::string> findings;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    std::string why = logscan::CardDataIn(line);
    if (why.empty()) why = logscan::NamedValueIn(line);
    for (const std::string& secret : secrets) {
      if (why.empty() && !secret.empty() && line.find(secret) != std::string::npos) why = "secret " + secret;
    }
    if (why.empty() && line.find("PRIVATE KEY") != std::string::npos) why = "key text";
    if (!why.empty()) findings.push_back(why + ": " + line);
  }
  return findings;
}

}  // namespace testsupport
