#pragma once
// Small rules that the lane request parsers share: field lookup, the amount
// checks, the 64-bit reading of cents texts, the card brand and check digit,
// and the card-data steps that the credit and EMV families have in common.
//
// Threads: stateless, any thread. Everything works on bytes: no locale, no
// <cctype>.

#include "transaction/LibraryStep.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/CodeTextTable.h"
#include "core/TextRoutines.h"
#include "transaction/Request.h"

// The fields of a decrypted lane request: key to value, both case-sensitive;
// a key that occurs twice keeps its last value.
using RequestFieldMap = KeyValueMap;

namespace requestrules {

// Lengths every family checks card data against.
constexpr size_t kMaxTrack2 = 37;
constexpr size_t kMinAccountNumber = 8;
constexpr size_t kMaxAccountNumber = 130;
constexpr size_t kExpiryLength = 4;

// True and the value when `key` is in the map (an empty value is present).
bool FindField(const RequestFieldMap& fields, std::string_view key, std::string& value);
bool HasField(const RequestFieldMap& fields, std::string_view key);

// "00" for an empty amount, else the amount without '.', '-' and '+'.
std::string AmountToCentsText(const std::string& amount);

// "VISA", "M/C", "AMEX", "DCVR" or "OTHER" by the account number's prefix and
// length.
std::string CardTypeFromPan(const std::string& acctNo);

// The mod-10 check digit; false for an empty text and for any byte that is
// not a digit.
bool IsLuhnValid(const std::string& acctNo);

// True when a lane amount holds a minus sign anywhere ("-1.00", "-0.00",
// " -1"). Amounts are kept as cents texts without a sign, so a negative one
// could only lose its sign and be charged as positive: every amount field a
// parser reads refuses it with that field's code, also where the field is
// otherwise taken as any text (a Balance's Purchase) or ignored when it is no
// amount (the lane's Authorize).
bool HasMinusSign(const std::string& amount);

// An amount the parsers accept: IsValidAmount and no minus sign.
bool IsAcceptedAmount(const std::string& amount);

// An optional amount field. Absent: true, `cents` untouched. Present: its
// cents text into `cents` and true when it is an accepted amount, else false.
bool ReadOptionalAmount(const RequestFieldMap& fields, std::string_view key, std::string& cents);

// "Purchase", then the optional "Gratuity", as cents texts into `amounts`.
// Purchase must be present without a minus sign, and also an accepted amount
// when `purchaseMustBeAmount`; else 100211. A Gratuity that is present must be
// an accepted amount; else 100210, with Purchase already stored. Returns
// nothing or the code.
std::optional<ResultCode> ReadPurchaseAndGratuity(const RequestFieldMap& fields, bool purchaseMustBeAmount,
                                                  RequestAmounts& amounts);

// The lane's own "Authorize": an accepted amount goes as its cents text into
// `cents`; absent, or present but no amount, it is ignored here (`cents`
// untouched; the codes that require it check for it). A minus sign in it:
// 100208. Returns nothing or the code.
std::optional<ResultCode> ReadLaneAuthorize(const RequestFieldMap& fields, std::string& cents);

// The tran code of the first row whose text equals the value of `key`,
// compared byte for byte; kNone when the field is absent or equals no row.
template <size_t N>
TranCode CodeOfField(const RequestFieldMap& fields, std::string_view key, const CodeText<TranCode> (&table)[N]) {
  const auto found = fields.find(key);
  if (found == fields.end()) return TranCode::kNone;
  return CodeOfText(table, found->second).value_or(TranCode::kNone);
}

// Decimal text of the integer sum of cents texts (an empty text counts 0),
// each read with LeadingDecimal in 64 bits. Not every amount a parser passes
// was checked with IsAcceptedAmount, so the sum saturates at the 64-bit
// bounds as each reading does.
std::string SumOfCents(const std::string& a, const std::string& b, const std::string& c = "");

// The account before the first '=' of a track into `account`, and the four
// bytes right after it (YYMM) into `expiry` when that many follow. False, both
// untouched, when the track has no '='.
bool SplitTrack2(const std::string& track, std::string& account, std::string& expiry);

// MMYY from YYMM and back: the last two bytes, then the first two.
std::string SwapExpiryHalves(const std::string& expiry);

// True when the text holds a byte below 0x20 or 0x7F.
bool HasControlByte(const std::string& text);

// True when every byte is printable ASCII (0x20..0x7E).
bool IsPrintableAscii(const std::string& text);

// Card data as the credit and EMV families read it.
struct CardInput {
  std::string accountNumber;  // trimmed
  std::string expiry;         // as read: YYMM from a track, MMYY keyed
  std::string track;          // the lane's Track2 when swiped
  bool swiped = false;
};

// The card-data steps shared by the credit and EMV parsers: Track2 (at most 37
// bytes; account before the first '=', expiry the four bytes after it) or
// AcctNo (first 130 bytes) with ExpDate (exactly 4); the account trimmed; Zip
// (its first 9 bytes, blank-padded to 9 when not empty) and, only with it,
// Address; the four FSA amounts; the account at least 8 bytes. Writes Swiped,
// Zip, ZipPresent, Address and the FSA amounts into the record as it goes.
// Returns nothing, or the result code of the first failure.
std::optional<ResultCode> ReadCardAndFsaFields(CRequest& request, const RequestFieldMap& fields, CardInput& card);

// Stores account, expiry and Track2 the way both families do: a swiped card
// keeps its track and turns the expiry round; a keyed card builds Track2 as
// account, FS, YYMM.
void StoreCardData(CRequest& request, const CardInput& card);

// "PINBlock" of exactly 16 bytes (100213) and "DervdKey" of 16 to 20 bytes,
// of which the last 16 are kept (100214). Returns nothing or the code.
std::optional<ResultCode> ReadPinData(const RequestFieldMap& fields, std::string& pinBlock, std::string& derivedKey);

}  // namespace requestrules
