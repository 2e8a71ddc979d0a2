#pragma once
// Number reading of the parameter code. Stateless; any thread.

#include <string>

namespace paramtext {

// Reads a number the lenient way: leading blanks are skipped, an optional sign
// and the digits after it count, anything after them is ignored, a text
// without such digits reads as 0. A value beyond the int range saturates at
// INT_MIN / INT_MAX, so that a 30-digit number is simply out of range.
int ReadLenientInt(const std::string& text);

}  // namespace paramtext
