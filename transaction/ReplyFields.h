#pragma once
// The numbered fields of one processor reply, and the small text routines the
// reply parser needs to read them.
//
// A processor reply is one text of fields separated by FS (0x1C) or ETX (0x03);
// each separator closes the field before it. Field 1 is the text before the
// first separator. Two separators in a row close an empty field, which keeps its
// number; text after the last separator is one more field only when it is not
// empty. A number the reply does not reach is absent.
//
// Threads: value type; any thread may use its own instance. All free functions
// are stateless.

#include <string>
#include <vector>

class CReplyFields {
 public:
  explicit CReplyFields(const std::string& reply);

  // True when the reply reaches field `number` (counted from 1).
  bool Has(unsigned number) const;
  // A copy of field `number`, or "" when it is absent.
  std::string At(unsigned number) const;
  unsigned Count() const { return static_cast<unsigned>(fields_.size()); }

 private:
  std::vector<std::string> fields_;
};

// A copy of `text` in which every byte below 0x20 or at 0x80 and above (a
// signed char below 32) is replaced by `replacement`.
std::string ReplaceControlChars(std::string text, char replacement);

// `text` from its first byte other than '0'; "" when it holds only zeros.
std::string WithoutLeadingZeros(const std::string& text);

// Compares two cents amounts that are digit texts (IsDigitText) by value: "0500" and "500"
// are the same amount. Texts of any length are compared without overflow.
// Texts that are not both digit texts compare equal only when identical.
bool SameCentsAmount(const std::string& a, const std::string& b);
