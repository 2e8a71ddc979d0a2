#include "transaction/RequestFieldRules.h"

#include <algorithm>
#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "parameters/ParameterStore.h"

namespace requestrules {

namespace {

constexpr size_t kZipLength = 9;
constexpr size_t kAddressLength = 20;
constexpr size_t kPinBlockLength = 16;
constexpr size_t kMinDerivedKey = 16;
constexpr size_t kMaxDerivedKey = 20;

}  // namespace

bool FindField(const RequestFieldMap& fields, std::string_view key, std::string& value) {
  const auto found = fields.find(key);
  if (found == fields.end()) return false;
  value = found->second;
  return true;
}

bool HasField(const RequestFieldMap& fields, std::string_view key) { return fields.contains(key); }

bool IsAcceptedAmount(const std::string& amount) {
  if (!IsValidAmount(amount)) return false;
  const size_t minus = amount.find('-');
  return minus == std::string::npos || (minus == 0 && amount.find('-', 1) == std::string::npos);
}

bool ReadOptionalAmount(const RequestFieldMap& fields, std::string_view key, std::string& cents) {
  std::string value;
  if (!FindField(fields, key, value)) return true;
  if (!IsAcceptedAmount(value)) return false;
  cents = CRequest::AmountToCentsText(value);
  return true;
}

std::optional<ResultCode> ReadPurchaseAndGratuity(const RequestFieldMap& fields, bool purchaseMustBeAmount,
                                                  RequestAmounts& amounts) {
  std::string value;
  if (!FindField(fields, FieldName::kPurchase, value) || (purchaseMustBeAmount && !IsAcceptedAmount(value))) {
    return ResultCode::kInvalidPurchase;
  }
  amounts.Purchase = CRequest::AmountToCentsText(value);
  if (!ReadOptionalAmount(fields, FieldName::kGratuity, amounts.Gratuity)) return ResultCode::kInvalidGratuity;
  return std::nullopt;
}

std::string SumOfCents(const std::string& a, const std::string& b, const std::string& c) {
  return std::to_string(LeadingDecimal<int64_t>(a) + LeadingDecimal<int64_t>(b) + LeadingDecimal<int64_t>(c));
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

std::string MerchantParameter(int number) { return TheParameterStore.GetParameters().GetParamSet().ValueOf(number); }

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
    if (!request.Zip.empty()) request.Amounts.ZipPresent = true;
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
