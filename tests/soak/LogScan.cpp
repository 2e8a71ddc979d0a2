#include "soak/LogScan.h"

#include <cctype>
#include <regex>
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

std::vector<std::string> ForbiddenInLog(const std::string& log, const std::vector<std::string>& secrets) {
  // Track 1 ("%B" and the account) and track 2 (";" or a run of digits, "="
  // and the expiry and service code).
  static const std::regex track(R"(%B\d{12}|;\d{12,19}=|\d{13,19}=\d{4})");
  std::vector<std::string> findings;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    std::string why;
    for (size_t i = 0; i < line.size() && why.empty();) {
      if (!std::isdigit(static_cast<unsigned char>(line[i]))) {
        ++i;
        continue;
      }
      size_t end = i;
      while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
      const std::string digits = line.substr(i, end - i);
      if (digits.size() >= 13 && digits.size() <= 19 && PassesCheckDigit(digits)) why = "card number " + digits;
      i = end;
    }
    if (why.empty() && std::regex_search(line, track)) why = "track data";
    for (const std::string& secret : secrets) {
      if (why.empty() && !secret.empty() && line.find(secret) != std::string::npos) why = "secret " + secret;
    }
    if (why.empty() && line.find("PRIVATE KEY") != std::string::npos) why = "key text";
    if (!why.empty()) findings.push_back(why + ": " + line);
  }
  return findings;
}

}  // namespace soak
