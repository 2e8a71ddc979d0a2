#pragma once
// The computed fields that the credit, debit, EBT, reversal and EMV messages
// share, and the small pieces they are made of: the UnionPay BIN ranges and
// the zero-padded numbers of the FSA amounts. Each builder returns one field's
// text; none appends to a message or changes the record.
//
// Threads: functions of their arguments; any thread may call them.

#include "transaction/LibraryStep.h"

#include <string>

class CParamSet;
class CRequest;

// How the POS data code tells the card was read: as the lane read it, or as
// keyed whatever the lane read (voids and adjustments never repeat track
// data).
enum class CardEntry { kAsRead, kKeyed };

// The 12-character POS data code.
std::string BuildPosDataCode(const CRequest& request, const CParamSet& params, CardEntry entry = CardEntry::kAsRead);
std::string BuildCvvField(const CRequest& request);
std::string BuildBrandDataField(const CRequest& request);
std::string BuildTipOrTaxField(const CRequest& request, const CParamSet& params);
std::string BuildFsaAmountsField(const CRequest& request);
// InvoiceNo and CustomerCode go as the parser stored them (upper-case).
std::string BuildCategoryDataField(const CRequest& request, const CParamSet& params);

// True when the first six characters of `acctNo`, read as a decimal number,
// fall in 622126..622925, 624000..626999 or 628200..628899 (UnionPay cards keep
// their POS data code's first character when the merchant supports EMV).
bool IsUnionPayBin(const std::string& acctNo);

// `digits` right-aligned in `width` characters with leading zeros; a text that
// reads as the number 0 (empty and non-numeric texts too) becomes "0" first,
// and a longer text keeps its last `width` characters.
std::string ZeroPadDigits(const std::string& digits, int width);

// ZeroPadDigits of the decimal text of `value`.
std::string ZeroPadDecimal(int value, int width);
