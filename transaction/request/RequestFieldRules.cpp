#include "request/RequestFieldRules.h"

#include <algorithm>
#include <limits>

#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"

namespace requestrules {

namespace {

constexpr size_t kZipLength = 9;
constexpr size_t kAddressLength = 20;
constexpr size_t kPinBlockLength = 16;
constexpr size_t kMinDerivedKey = 16;
constexpr size_t kMaxDerivedKey = 20;

// The first n bytes of text as a decimal number, or -1 when one is not a digit.
int64_t Prefix(const std::string& text, size_t n) {
  const std::string_view digits = std::string_view(text).substr(0, n);
  return digits.size() == n && IsDigitText(digits) ? LeadingDecimal<int64_t>(digits) : -1;
}

bool InRange(int64_t value, int64_t low, int64_t high) { return value >= low && value <= high; }

std::string_view BrandOfPan(const std::string& acctNo) {
  if (acctNo.empty()) return CardBrand::kOther;
  const size_t length = acctNo.size();
  switch (acctNo[0]) {
    case '2':
      if (length == 16 && InRange(Prefix(acctNo, 6), 222100, 272099)) return CardBrand::kMasterCard;
      break;
    case '3': {
      const int64_t two = Prefix(acctNo, 2);
      const int64_t four = Prefix(acctNo, 4);
      if (length == 15 && (two == 34 || two == 37)) return CardBrand::kAmex;
      if (length == 14 && two == 36) return CardBrand::kDiscover;
      if (length == 16 && (InRange(four, 3000, 3099) || InRange(four, 3528, 3589) || InRange(four, 3800, 3999))) {
        return CardBrand::kDiscover;
      }
      break;
    }
    case '4':
      if (length == 13 || length == 16 || length == 19) return CardBrand::kVisa;
      break;
    case '5':
      if (length == 16) return CardBrand::kMasterCard;
      break;
    case '6': {
      const int64_t six = Prefix(acctNo, 6);
      if (length >= 16 && length <= 19 &&
          (InRange(six, 601100, 601199) || InRange(six, 622126, 622925) || InRange(six, 624000, 626999) ||
           InRange(six, 628200, 628899) || InRange(six, 640000, 659999))) {
        return CardBrand::kDiscover;
      }
      break;
    }
    default:
      break;
  }
  return CardBrand::kOther;
}

}  // namespace

std::string AmountToCentsText(const std::string& amount) {
  if (amount.empty()) return "00";
  std::string cents = amount;
  std::erase_if(cents, [](char c) { return c == '.' || c == '-' || c == '+'; });
  return cents;
}

std::string CardTypeFromPan(const std::string& acctNo) { return std::string(BrandOfPan(acctNo)); }

bool IsLuhnValid(const std::string& acctNo) {
  if (acctNo.empty()) return false;
  int sum = 0;
  size_t position = 0;
  for (auto it = acctNo.rbegin(); it != acctNo.rend(); ++it, ++position) {
    if (!IsDigitByte(*it)) return false;
    int value = *it - '0';
    if (position % 2 == 1) {
      value *= 2;
      if (value > 9) value -= 9;
    }
    sum += value;
  }
  return sum % 10 == 0;
}

bool FindField(const RequestFieldMap& fields, std::string_view key, std::string& value) {
  const auto found = fields.find(key);
  if (found == fields.end()) return false;
  value = found->second;
  return true;
}

bool HasField(const RequestFieldMap& fields, std::string_view key) { return fields.contains(key); }

bool HasMinusSign(const std::string& amount) { return amount.find('-') != std::string::npos; }

bool IsAcceptedAmount(const std::string& amount) { return IsValidAmount(amount) && !HasMinusSign(amount); }

bool ReadOptionalAmount(const RequestFieldMap& fields, std::string_view key, std::string& cents) {
  std::string value;
  if (!FindField(fields, key, value)) return true;
  if (!IsAcceptedAmount(value)) return false;
  cents = AmountToCentsText(value);
  return true;
}

std::optional<ResultCode> ReadPurchaseAndGratuity(const RequestFieldMap& fields, bool purchaseMustBeAmount,
                                                  RequestAmounts& amounts) {
  std::string value;
  if (!FindField(fields, FieldName::kPurchase, value) || HasMinusSign(value) ||
      (purchaseMustBeAmount && !IsAcceptedAmount(value))) {
    return ResultCode::kInvalidPurchase;
  }
  amounts.Purchase = AmountToCentsText(value);
  if (!ReadOptionalAmount(fields, FieldName::kGratuity, amounts.Gratuity)) return ResultCode::kInvalidGratuity;
  return std::nullopt;
}

std::optional<ResultCode> ReadLaneAuthorize(const RequestFieldMap& fields, std::string& cents) {
  std::string value;
  if (!FindField(fields, FieldName::kAuthorize, value)) return std::nullopt;
  if (HasMinusSign(value)) return ResultCode::kInvalidAuthAmount;
  if (IsAcceptedAmount(value)) cents = AmountToCentsText(value);
  return std::nullopt;
}

// Each amount saturates as it is read; so does their sum, at the same bounds,
// so an absurd amount from a lane never overflows.
std::string SumOfCents(const std::string& a, const std::string& b, const std::string& c) {
  int64_t sum = 0;
  for (const std::string* amount : {&a, &b, &c}) {
    const int64_t cents = LeadingDecimal<int64_t>(*amount);
    if (__builtin_add_overflow(sum, cents, &sum)) {
      sum = cents > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
  }
  return std::to_string(sum);
}

bool SplitTrack2(const std::string& track, std::string& account, std::string& expiry) {
  const size_t equals = track.find('=');
  if (equals == std::string::npos) return false;
  account = track.substr(0, equals);
  if (track.size() - equals - 1 >= kExpiryLength) expiry = track.substr(equals + 1, kExpiryLength);
  return true;
}

std::string SwapExpiryHalves(const std::string& expiry) {
  return SafeMid(expiry, static_cast<int>(expiry.size()) - 2, 2) + SafeMid(expiry, 0, 2);
}

bool HasControlByte(const std::string& text) {
  return std::ranges::any_of(text, [](unsigned char b) { return b < 0x20 || b == 0x7F; });
}

bool IsPrintableAscii(const std::string& text) {
  return std::ranges::all_of(text, [](unsigned char b) { return b >= 0x20 && b <= 0x7E; });
}

std::optional<ResultCode> ReadCardAndFsaFields(CRequest& request, const RequestFieldMap& fields, CardInput& card) {
  std::string value;
  std::string account;
  if (FindField(fields, FieldName::kTrack2, card.track)) {
    card.swiped = true;
    request.Amounts.Swiped = true;
    if (card.track.size() > kMaxTrack2) return ResultCode::kInvalidMagStripe;
    SplitTrack2(card.track, account, card.expiry);
  } else {
    if (!FindField(fields, FieldName::kAcctNo, value)) return ResultCode::kInvalidAccountNumber;
    account = FirstChars(value, kMaxAccountNumber);
  }
  card.accountNumber = TrimWhiteSpace(account);

  if (!card.swiped) {
    if (!FindField(fields, FieldName::kExpDate, value) || value.size() != kExpiryLength) {
      return ResultCode::kInvalidExpDate;
    }
    card.expiry = value;
  }

  if (FindField(fields, FieldName::kZip, value)) {
    request.Zip = FirstChars(value, kZipLength);
    if (!request.Zip.empty()) {
      request.Zip.resize(kZipLength, ' ');
      request.Amounts.ZipPresent = true;
    }
    request.Address = FindField(fields, FieldName::kAddress, value) ? FirstChars(value, kAddressLength) : "";
  }

  const struct {
    std::string_view key;
    std::string RequestAmounts::*field;
    ResultCode code;
  } fsaAmounts[] = {
      {FieldName::kFSAPrescription, &RequestAmounts::FSAPrescription, ResultCode::kInvalidPrescription},
      {FieldName::kFSAVision, &RequestAmounts::FSAVision, ResultCode::kInvalidVision},
      {FieldName::kFSADental, &RequestAmounts::FSADental, ResultCode::kInvalidDental},
      {FieldName::kFSAClinical, &RequestAmounts::FSAClinical, ResultCode::kInvalidClinical},
  };
  for (const auto& fsa : fsaAmounts) {
    if (!ReadOptionalAmount(fields, fsa.key, request.Amounts.*fsa.field)) return fsa.code;
  }

  if (card.accountNumber.size() < kMinAccountNumber) return ResultCode::kInvalidAccountNumber;
  return std::nullopt;
}

void StoreCardData(CRequest& request, const CardInput& card) {
  request.AcctNo = card.accountNumber;
  if (card.swiped) {
    request.Track2 = card.track;
    request.ExpDate = SwapExpiryHalves(card.expiry);
  } else {
    request.ExpDate = card.expiry;
    request.Track2 = request.AcctNo + ControlChar::kFS + SwapExpiryHalves(request.ExpDate);
  }
}

std::optional<ResultCode> ReadPinData(const RequestFieldMap& fields, std::string& pinBlock, std::string& derivedKey) {
  std::string value;
  if (!FindField(fields, FieldName::kPINBlock, value) || value.size() != kPinBlockLength) {
    return ResultCode::kInvalidPinBlock;
  }
  pinBlock = value;
  if (!FindField(fields, FieldName::kDervdKey, value) || value.size() < kMinDerivedKey ||
      value.size() > kMaxDerivedKey) {
    return ResultCode::kInvalidDervdKey;
  }
  derivedKey = LastChars(value, kMinDerivedKey);
  return std::nullopt;
}

}  // namespace requestrules
