#include "transaction/ReplyFields.h"

#include "core/TextRoutines.h"

namespace {

constexpr char kFs = '\x1C';
constexpr char kEtx = '\x03';

}  // namespace

CReplyFields::CReplyFields(const std::string& reply) {
  std::string current;
  for (char c : reply) {
    if (c == kFs || c == kEtx) {
      fields_.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) fields_.push_back(current);
}

bool CReplyFields::Has(unsigned number) const { return number >= 1 && number <= fields_.size(); }

std::string CReplyFields::At(unsigned number) const { return Has(number) ? fields_[number - 1] : std::string(); }

std::string ReplaceControlChars(const std::string& text, char replacement) {
  std::string out = text;
  for (char& c : out) {
    if (static_cast<signed char>(c) < 32) c = replacement;
  }
  return out;
}

std::string WithoutLeadingZeros(const std::string& text) {
  size_t first = text.find_first_not_of('0');
  return first == std::string::npos ? std::string() : text.substr(first);
}

bool SameCentsAmount(const std::string& a, const std::string& b) {
  if (!IsDigitText(a) || !IsDigitText(b)) return a == b;
  return WithoutLeadingZeros(a) == WithoutLeadingZeros(b);
}
