#pragma once
// What must never be in the daily log, looked for in its text: a full card
// number (13 to 19 digits in a row that pass the check digit), track data,
// a PIN block, key text and passwords. Stateless; any thread.

#include <string>
#include <vector>

namespace soak {

// True when the digits pass the card number check digit (Luhn).
bool PassesCheckDigit(const std::string& digits);

// One finding per line that shows something it must not, with the line; the
// texts in `secrets` (keys, passwords, PIN blocks the run used) are looked
// for as they are.
std::vector<std::string> ForbiddenInLog(const std::string& log, const std::vector<std::string>& secrets);

}  // namespace soak
