#pragma once
// The chip data of an EMV processor message: the lane's EMVData text
// ("tag:value|tag:value", both hexadecimal text) turned into the tag-length-
// value text the processor expects, in a fixed order of tags.
//
// Threads: stateless functions; any thread may call them. Values are never
// logged by these functions (callers log only tags).

#include "transaction/LibraryStep.h"

#include <string>
#include <vector>

#include "core/TextRoutines.h"

// Tag to value, both as the lane sent them.
using TlvItemMap = KeyValueMap;

// The tags sent, in the order sent. For AMEX cards the fixed item
// kAmexAmountOtherItem follows 9F02.
extern const std::vector<std::string> kEmvTlvTagOrder;
extern const std::string kAmexAmountOtherItem;  // "9F0306000000000000"

// Splits `emvData` at '|' into items and each item at its first ':' into tag
// and value; an item without ':' is dropped, a later tag replaces an earlier
// one. Nothing is trimmed or case-folded.
TlvItemMap SplitEmvData(const std::string& emvData);

// Why `value` cannot be sent as a TLV value, or "" when it can. An empty value
// has no fault (it is simply not sent). Faults: an odd number of characters, a
// character that is not hexadecimal, more than 255 bytes.
std::string TlvValueFault(const std::string& value);

// The tag, the value's length in bytes as two upper-case hex digits, and the
// value as it came; "" when the tag is missing, its value empty or faulty.
std::string FormatTlvItem(const TlvItemMap& items, const std::string& tag);

struct DroppedTlvItem {
  std::string tag;
  std::string reason;
};

// The whole TLV text of `emvData` ("" when it is empty, also for AMEX).
// Tags outside the fixed order are not sent; items of the fixed order with a
// faulty value are left out and, when `dropped` is given, listed there.
std::string BuildTlvText(const std::string& emvData, bool amexCard, std::vector<DroppedTlvItem>* dropped);
