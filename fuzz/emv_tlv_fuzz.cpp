// libFuzzer target over the EMV chip data of a processor message: the lane's
// EMVData text turned into tag-length-value text (BuildTlvText).
//
// The first input byte says whether the card is an American Express card
// (bit 0); the rest is EMVData. The TLV text is read back independently:
// it must be a sequence of tags of the fixed order, each at most once and in
// that order, each with a two-digit upper-case hex length and that many bytes
// of hex value, and each value the one the lane sent for the tag (its last
// item); every tag of the order whose value is faulty is listed as dropped
// and absent; the American Express item follows 9F02 exactly for those cards.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "message/EmvTlv.h"

namespace {

using fuzzsupport::Fail;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsHexText(const std::string& text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    fuzzsupport::QuietLog();
    return true;
  }();
  (void)quiet;
  if (size < 1) return 0;
  const bool amex = data[0] & 1;
  const std::string emvData(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::vector<DroppedTlvItem> dropped;
  const std::string tlv = BuildTlvText(emvData, amex, &dropped);
  if (tlv != BuildTlvText(emvData, amex, nullptr)) Fail("the dropped list changes the text");
  if (emvData.empty()) {
    if (!tlv.empty() || !dropped.empty()) Fail("empty EMVData gave something");
    return 0;
  }

  const TlvItemMap items = SplitEmvData(emvData);
  size_t at = 0;
  size_t droppedAt = 0;
  for (const std::string& tag : kEmvTlvTagOrder) {
    const std::string sent = ValueOrEmpty(items, tag);
    const bool faulty = !sent.empty() && (sent.size() % 2 != 0 || !IsHexText(sent) || sent.size() > 510);
    if (faulty) {
      if (droppedAt >= dropped.size() || dropped[droppedAt].tag != tag || dropped[droppedAt].reason.empty()) {
        Fail("a faulty value not listed as dropped");
      }
      ++droppedAt;
    }
    if (!sent.empty() && !faulty) {
      if (tlv.compare(at, tag.size(), tag) != 0) Fail("a tag missing or out of order");
      at += tag.size();
      if (at + 2 > tlv.size() || HexValue(tlv[at]) < 0 || HexValue(tlv[at + 1]) < 0) Fail("length digits");
      const size_t length = static_cast<size_t>(HexValue(tlv[at]) * 16 + HexValue(tlv[at + 1]));
      at += 2;
      if (length * 2 != sent.size() || tlv.compare(at, sent.size(), sent) != 0) Fail("value differs from the lane's");
      at += sent.size();
    }
    if (amex && tag == "9F02") {
      if (tlv.compare(at, kAmexAmountOtherItem.size(), kAmexAmountOtherItem) != 0) Fail("American Express item");
      at += kAmexAmountOtherItem.size();
    }
  }
  if (at != tlv.size()) Fail("text beyond the items of the fixed order");
  if (droppedAt != dropped.size()) Fail("dropped items that were not faulty");
  return 0;
}
