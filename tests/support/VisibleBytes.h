#pragma once
// Shows control characters in test failure messages. Test-only, header-only.

#include <cstdio>
#include <string>

namespace testsupport {

// The text with every byte outside 0x20..0x7E written as <XX> (FS is <1C>).
inline std::string Visible(const std::string& text) {
  std::string shown;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", c);
      shown += hex;
    }
  }
  return shown;
}

}  // namespace testsupport
