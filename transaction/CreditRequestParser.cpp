// The credit family of lane requests, and the amount, brand and check-digit
// rules that the other families share.

#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "parameters/ParamSettings.h"
#include "transaction/Request.h"
#include "transaction/RequestFieldRules.h"

using namespace requestrules;

namespace {

// Compared in this order; the first equal text gives the tran code.
const CodeText<TranCode> kCreditTranCodes[] = {
    {TranCode::kSale, LaneTranCode::kSale},
    {TranCode::kReturn, LaneTranCode::kReturn},
    {TranCode::kVoidSale, LaneTranCode::kVoidSale},
    {TranCode::kVoidReturn, LaneTranCode::kVoidReturn},
    {TranCode::kPreAuth, LaneTranCode::kPreAuth},
    {TranCode::kAuthOnly, LaneTranCode::kAuthOnly},
    {TranCode::kVoiceAuth, LaneTranCode::kVoiceAuth},
    {TranCode::kPreAuthCapture, LaneTranCode::kPreAuthCapture},
    {TranCode::kAdjust, LaneTranCode::kAdjust},
    {TranCode::kFsaSale, LaneTranCode::kFSASale},
    {TranCode::kReverseFsaSale, LaneTranCode::kReverseFSASale},
    {TranCode::kZeroAuth, LaneTranCode::kZeroAuth},
    {TranCode::kBalance, LaneTranCode::kBalance},
};

constexpr size_t kAuthCodeLength = 6;
constexpr size_t kCustomerCodeLength = 16;
constexpr size_t kRefInvoiceLength = 16;

int64_t MerchantCategory() { return LeadingDecimal<int64_t>(MerchantParameter(paramnumbers::kMerchantCategory)); }

// The first n bytes of text as a decimal number, or -1 when one is not a digit.
int64_t Prefix(const std::string& text, size_t n) {
  const std::string_view digits = std::string_view(text).substr(0, n);
  return digits.size() == n && IsDigitText(digits) ? LeadingDecimal<int64_t>(digits) : -1;
}

bool InRange(int64_t value, int64_t low, int64_t high) { return value >= low && value <= high; }

}  // namespace

std::string CRequest::AmountToCentsText(const std::string& amount) {
  if (amount.empty()) return "00";
  std::string cents = amount;
  std::erase_if(cents, [](char c) { return c == '.' || c == '-' || c == '+'; });
  return cents;
}

namespace {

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

std::string CRequest::CardTypeFromPan(const std::string& acctNo) { return std::string(BrandOfPan(acctNo)); }

bool CRequest::IsLuhnValid(const std::string& acctNo) {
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

bool CRequest::ParseCreditRequest(const RequestFieldMap& fields) {
  std::string value;

  // 1. Tran code, and the restaurant-only codes.
  const ::TranCode tranCode = CodeOfField(fields, FieldName::kTranCode, kCreditTranCodes);
  if (tranCode == TranCode::kNone) {
    ResultCode = ResultCode::kInvalidTranCode;
    return false;
  }
  const bool restaurantOnly =
      tranCode == TranCode::kPreAuth || tranCode == TranCode::kPreAuthCapture || tranCode == TranCode::kAdjust;
  if (restaurantOnly && MerchantCategory() == 0) {
    ResultCode = ResultCode::kRestaurantOnly;
    return false;
  }

  // 2. to 7. Card data, Zip and Address, FSA amounts, account length.
  CardInput card;
  if (const auto code = ReadCardAndFsaFields(*this, fields, card)) {
    ResultCode = *code;
    return false;
  }

  // 8. to 11. Level-2 data, cash back, the lane's own authorize amount.
  if (FindField(fields, FieldName::kTax, value)) {
    if (!IsAcceptedAmount(value)) {
      ResultCode = ResultCode::kInvalidTax;
      return false;
    }
    Amounts.Tax = AmountToCentsText(value);
    Amounts.Level2Present = true;
  }
  if (FindField(fields, FieldName::kCustomerCode, value)) {
    CustomerCode = LastChars(value, kCustomerCodeLength);
    Amounts.Level2Present = true;
  }
  if (!ReadOptionalAmount(fields, FieldName::kCashBack, Amounts.CashBack)) {
    ResultCode = ResultCode::kInvalidCashBack;
    return false;
  }
  std::string laneAuthorize;
  const bool laneAuthorizeValid = FindField(fields, FieldName::kAuthorize, laneAuthorize) && IsAcceptedAmount(laneAuthorize);
  if (laneAuthorizeValid) Amounts.RequestedAuthorize = AmountToCentsText(laneAuthorize);

  // 12. and 13. Amounts by tran code.
  bool checkAuthorize = true;
  if (tranCode == TranCode::kPreAuth || tranCode == TranCode::kAuthOnly) {
    if (!laneAuthorizeValid) {
      ResultCode = ResultCode::kInvalidAuthAmount;
      return false;
    }
    Amounts.Authorize = AmountToCentsText(laneAuthorize);
    if (const auto code = ReadPurchaseAndGratuity(fields, true, Amounts)) {
      ResultCode = *code;
      return false;
    }
  } else if (tranCode == TranCode::kZeroAuth) {
    Amounts.Authorize = Amounts.Purchase = Amounts.Gratuity = "0";
    Amounts.CashBack.clear();
    checkAuthorize = false;
  } else {
    if (const auto code = ReadPurchaseAndGratuity(fields, tranCode != TranCode::kBalance, Amounts)) {
      ResultCode = *code;
      return false;
    }
    Amounts.Authorize = SumOfCents(Amounts.CashBack, Amounts.Purchase, Amounts.Gratuity);
    if (tranCode == TranCode::kSale && MerchantCategory() == 0 && laneAuthorizeValid) {
      Amounts.Authorize = AmountToCentsText(laneAuthorize);
    } else if (tranCode == TranCode::kBalance) {
      Amounts.Authorize = Amounts.Purchase = Amounts.Gratuity = "0";
      Amounts.CashBack.clear();
      checkAuthorize = false;
    }
  }
  if (checkAuthorize && LeadingDecimal<int64_t>(Amounts.Authorize) <= 0) {
    ResultCode = ResultCode::kInvalidAuthAmount;
    return false;
  }

  // 14. and 15. Card data into the record; brand and check digit.
  StoreCardData(*this, card);
  const std::string brand = CardTypeFromPan(AcctNo);
  if (brand != CardBrand::kOther && !IsLuhnValid(AcctNo)) {
    ResultCode = ResultCode::kCheckDigit;
    return false;
  }

  // 16. to 19. Auth code, reference and invoice numbers, CVV.
  if (TranCodeRow(tranCode).needsAuthCode) {
    if (!FindField(fields, FieldName::kAuthCode, value)) {
      ResultCode = ResultCode::kInvalidAuthCode;
      return false;
    }
    AuthCode = FirstChars(value, kAuthCodeLength);
  }
  std::string refNo;
  if (FindField(fields, FieldName::kRefNo, refNo)) RefNo = FirstChars(refNo, kRefInvoiceLength);
  if ((tranCode == TranCode::kVoidSale || tranCode == TranCode::kVoidReturn) && LeadingDecimal<int64_t>(refNo) == 0) {
    ResultCode = ResultCode::kInvalidRefNo;
    return false;
  }
  if (FindField(fields, FieldName::kInvoiceNo, value)) InvoiceNo = FirstChars(value, kRefInvoiceLength);
  if (FindField(fields, FieldName::kCVVData, value)) {
    CVVData = value;
    Amounts.CvvPresent = true;
  }

  // 20. Success.
  TranCode = tranCode;
  TranCodeText = TranCodeName(tranCode);
  CardType = brand;
  return true;
}
