#pragma once
// Shows control characters in test failure messages. Test-only, header-only.

#include <cstdio>
#include <string>

namespace testsupport {

// How Visible shows line breaks: as any other control byte (<0D><0A>), or
// as <CR> and <LF> with the line broken after each LF, for texts of many
// lines (a log file) that a failure message should show line by line.
enum class LineBreaks { kAsBytes, kAsLines };

// The text with every byte outside 0x20..0x7E written as <XX> (FS is <1C>).
inline std::string Visible(const std::string& text, LineBreaks breaks = LineBreaks::kAsBytes) {
  std::string shown;
  for (unsigned char c : text) {
    if (breaks == LineBreaks::kAsLines && (c == '\r' || c == '\n')) {
      shown += c == '\r' ? "<CR>" : "<LF>\n";
    } else if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", c);
      shown += hex;
    }
  }
  return shown;
}

// A text as the log shows a peer's: on one line, its CR and LF as the two
// characters "\r" and "\n".
inline std::string OnOneLine(const std::string& text) {
  std::string shown;
  for (char c : text) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace testsupport
