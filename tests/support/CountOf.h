#pragma once
// How often a piece of text stands in a text, overlapping matches counted.
// Test-only, header-only.

#include <cstddef>
#include <string>

namespace testsupport {

inline size_t CountOf(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

}  // namespace testsupport
