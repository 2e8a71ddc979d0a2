#include "transaction/ReplyFields.h"

#include <algorithm>

#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"

namespace {

constexpr char kReplySeparators[] = {ControlChar::kFS, ControlChar::kETX};

}  // namespace

CReplyFields::CReplyFields(const std::string& reply)
    : fields_(SplitFields(reply, std::string_view(kReplySeparators, sizeof kReplySeparators))) {}

bool CReplyFields::Has(unsigned number) const { return number >= 1 && number <= fields_.size(); }

std::string CReplyFields::At(unsigned number) const { return Has(number) ? fields_[number - 1] : std::string(); }

std::string ReplaceControlChars(std::string text, char replacement) {
  std::ranges::replace_if(
      text, [](char c) { return static_cast<signed char>(c) < 32; }, replacement);
  return text;
}

std::string WithoutLeadingZeros(const std::string& text) {
  size_t first = text.find_first_not_of('0');
  return first == std::string::npos ? std::string() : text.substr(first);
}

bool SameCentsAmount(const std::string& a, const std::string& b) {
  if (!IsDigitText(a) || !IsDigitText(b)) return a == b;
  return WithoutLeadingZeros(a) == WithoutLeadingZeros(b);
}
