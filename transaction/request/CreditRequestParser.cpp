// The credit family of lane requests.

#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "request/RequestParser.h"
#include "transaction/MerchantCategory.h"
#include "transaction/Request.h"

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

}  // namespace

bool ParseCreditRequest(CRequest& request, const RequestFieldMap& fields, const CParamSet& params) {
  RequestAmounts& amounts = request.Amounts;
  std::string value;

  // 1. Tran code, and the restaurant-only codes.
  const TranCode tranCode = CodeOfField(fields, FieldName::kTranCode, kCreditTranCodes);
  if (tranCode == TranCode::kNone) {
    request.ResultCode = ResultCode::kInvalidTranCode;
    return false;
  }
  const int category = MerchantCategory(params);
  const bool restaurantOnly =
      tranCode == TranCode::kPreAuth || tranCode == TranCode::kPreAuthCapture || tranCode == TranCode::kAdjust;
  if (restaurantOnly && category == 0) {
    request.ResultCode = ResultCode::kRestaurantOnly;
    return false;
  }

  // 2. to 7. Card data, Zip and Address, FSA amounts, account length.
  CardInput card;
  if (const auto code = ReadCardAndFsaFields(request, fields, card)) {
    request.ResultCode = *code;
    return false;
  }

  // 8. to 11. Level-2 data, cash back, the lane's own authorize amount.
  if (FindField(fields, FieldName::kTax, value)) {
    if (!IsAcceptedAmount(value)) {
      request.ResultCode = ResultCode::kInvalidTax;
      return false;
    }
    amounts.Tax = AmountToCentsText(value);
    amounts.Level2Present = true;
  }
  if (FindField(fields, FieldName::kCustomerCode, value)) {
    request.CustomerCode = LastChars(value, kCustomerCodeLength);
    amounts.Level2Present = true;
  }
  if (!ReadOptionalAmount(fields, FieldName::kCashBack, amounts.CashBack)) {
    request.ResultCode = ResultCode::kInvalidCashBack;
    return false;
  }
  std::string laneAuthorize;  // cents; empty when the lane sent no amount to use
  if (const auto code = ReadLaneAuthorize(fields, laneAuthorize)) {
    request.ResultCode = *code;
    return false;
  }
  const bool laneAuthorizeValid = !laneAuthorize.empty();
  if (laneAuthorizeValid) amounts.RequestedAuthorize = laneAuthorize;

  // 12. and 13. Amounts by tran code.
  bool checkAuthorize = true;
  if (tranCode == TranCode::kPreAuth || tranCode == TranCode::kAuthOnly) {
    if (!laneAuthorizeValid) {
      request.ResultCode = ResultCode::kInvalidAuthAmount;
      return false;
    }
    amounts.Authorize = laneAuthorize;
    if (const auto code = ReadPurchaseAndGratuity(fields, true, amounts)) {
      request.ResultCode = *code;
      return false;
    }
  } else if (tranCode == TranCode::kZeroAuth) {
    amounts.Authorize = amounts.Purchase = amounts.Gratuity = "0";
    amounts.CashBack.clear();
    checkAuthorize = false;
  } else {
    if (const auto code = ReadPurchaseAndGratuity(fields, tranCode != TranCode::kBalance, amounts)) {
      request.ResultCode = *code;
      return false;
    }
    amounts.Authorize = SumOfCents(amounts.CashBack, amounts.Purchase, amounts.Gratuity);
    if (tranCode == TranCode::kSale && category == 0 && laneAuthorizeValid) {
      amounts.Authorize = laneAuthorize;
    } else if (tranCode == TranCode::kBalance) {
      amounts.Authorize = amounts.Purchase = amounts.Gratuity = "0";
      amounts.CashBack.clear();
      checkAuthorize = false;
    }
  }
  if (checkAuthorize && LeadingDecimal<int64_t>(amounts.Authorize) <= 0) {
    request.ResultCode = ResultCode::kInvalidAuthAmount;
    return false;
  }

  // 14. and 15. Card data into the record; brand and check digit.
  StoreCardData(request, card);
  const std::string brand = CardTypeFromPan(request.AcctNo);
  if (brand != CardBrand::kOther && !IsLuhnValid(request.AcctNo)) {
    request.ResultCode = ResultCode::kCheckDigit;
    return false;
  }

  // 16. to 19. Auth code, reference and invoice numbers, CVV.
  if (TranCodeRow(tranCode).needsAuthCode) {
    if (!FindField(fields, FieldName::kAuthCode, value)) {
      request.ResultCode = ResultCode::kInvalidAuthCode;
      return false;
    }
    request.AuthCode = FirstChars(value, kAuthCodeLength);
  }
  std::string refNo;
  if (FindField(fields, FieldName::kRefNo, refNo)) request.RefNo = FirstChars(refNo, kRefInvoiceLength);
  if ((tranCode == TranCode::kVoidSale || tranCode == TranCode::kVoidReturn) && LeadingDecimal<int64_t>(refNo) == 0) {
    request.ResultCode = ResultCode::kInvalidRefNo;
    return false;
  }
  if (FindField(fields, FieldName::kInvoiceNo, value)) request.InvoiceNo = FirstChars(value, kRefInvoiceLength);
  if (FindField(fields, FieldName::kCVVData, value)) {
    request.CVVData = value;
    amounts.CvvPresent = true;
  }

  // 20. Success.
  request.TranCode = tranCode;
  request.TranCodeText = CRequest::TranCodeName(tranCode);
  request.CardType = brand;
  return true;
}
