#include "message/EmvTlv.h"

#include <algorithm>
#include <cstdio>

#include "core/TextRoutines.h"

const std::vector<std::string> kEmvTlvTagOrder = {
    "9F41", "9F27", "9F1A", "9A",   "9F26", "82",   "9F36", "9F37", "95", "9C", "5F2A",
    "9F02", "9F10", "9F33", "5F34", "9F5B", "9F35", "9F34", "9F09", "84",
};
const std::string kAmexAmountOtherItem = "9F0306000000000000";

namespace {

constexpr size_t kMaxValueBytes = 255;
const std::string kTagAfterWhichAmexItem = "9F02";

// The tag, the value's length in bytes as two upper-case hex digits, and the
// value; the value has passed TlvValueFault.
std::string TlvItemText(const std::string& tag, const std::string& value) {
  char length[3];
  snprintf(length, sizeof length, "%02X", static_cast<unsigned>(value.size() / 2));
  return tag + length + value;
}

}  // namespace

TlvItemMap SplitEmvData(const std::string& emvData) {
  TlvItemMap items;
  for (const std::string& item : SplitFields(emvData, "|")) {
    const size_t colon = item.find(':');
    if (colon != std::string::npos) items.insert_or_assign(item.substr(0, colon), item.substr(colon + 1));
  }
  return items;
}

std::string TlvValueFault(const std::string& value) {
  if (value.empty()) return "";
  if (value.size() % 2 != 0) return "odd number of hex digits";
  if (!std::ranges::all_of(value, IsHexDigitByte)) return "value is not hexadecimal";
  if (value.size() / 2 > kMaxValueBytes) return "value longer than 255 bytes";
  return "";
}

std::string FormatTlvItem(const TlvItemMap& items, const std::string& tag) {
  const std::string value = ValueOrEmpty(items, tag);
  if (value.empty() || !TlvValueFault(value).empty()) return "";
  return TlvItemText(tag, value);
}

std::string BuildTlvText(const std::string& emvData, bool amexCard, std::vector<DroppedTlvItem>* dropped) {
  if (emvData.empty()) return "";
  const TlvItemMap items = SplitEmvData(emvData);
  std::string text;
  for (const std::string& tag : kEmvTlvTagOrder) {
    const std::string value = ValueOrEmpty(items, tag);
    const std::string fault = TlvValueFault(value);
    if (fault.empty()) {
      if (!value.empty()) text += TlvItemText(tag, value);
    } else if (dropped) {
      dropped->push_back({tag, fault});
    }
    if (amexCard && tag == kTagAfterWhichAmexItem) text += kAmexAmountOtherItem;
  }
  return text;
}
