#pragma once
// Small pieces of processor messages that need no request record: the
// merchant category, the UnionPay BIN ranges and the zero-padded numbers of
// the FSA amounts. The field builders that read a record (POS data code, CVV, brand,
// tip-or-tax, FSA amounts, category data) are CRequest members, declared in
// transaction/Request.h.
//
// Threads: stateless functions; any thread may call them.

#include <string>

class CParamSet;

// The merchant category (parameter 4) as a number; a missing or non-numeric
// value counts as 0.
int MerchantCategory(const CParamSet& params);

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
