#include "soak/LogScan.h"

#include <cctype>
#include <sstream>

namespace soak {

bool PassesCheckDigit(const std::string& digits) {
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

namespace {

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Why the line must not be in the log ("" when it may be), judged from its
// runs of digits: a card number (13 to 19 digits passing the check digit), or
// track data - track 1's "%B" and 12 or more digits, track 2's ";" and 12 to
// 19 digits and "=", or 13 or more digits, "=" and four digits (the expiry).
std::string CardDataIn(const std::string& line) {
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
    const bool equalsAfter = end < line.size() && line[end] == '=';
    size_t expiry = 0;
    while (equalsAfter && end + 1 + expiry < line.size() && expiry < 4 && IsDigit(line[end + 1 + expiry])) ++expiry;
    if ((i >= 2 && line.compare(i - 2, 2, "%B") == 0 && length >= 12) ||
        (i >= 1 && line[i - 1] == ';' && length >= 12 && length <= 19 && equalsAfter) ||
        (length >= 13 && expiry == 4)) {
      return "track data";
    }
    i = end;
  }
  return "";
}

}  // namespace

std::vector<std::string> ForbiddenInLog(const std::string& log, const std::vector<std::string>& secrets) {
  std::vector<std::string> findings;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    std::string why = CardDataIn(line);
    for (const std::string& secret : secrets) {
      if (why.empty() && !secret.empty() && line.find(secret) != std::string::npos) why = "secret " + secret;
    }
    if (why.empty() && line.find("PRIVATE KEY") != std::string::npos) why = "key text";
    if (!why.empty()) findings.push_back(why + ": " + line);
  }
  return findings;
}

}  // namespace soak
