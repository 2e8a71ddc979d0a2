// The EMV (chip card) family of lane requests.

#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "request/RequestParser.h"
#include "transaction/Request.h"

using namespace requestrules;

namespace {

// Compared in this order.
const CodeText<TranCode> kEmvTranCodes[] = {
    {TranCode::kEmvSale, EmvTranCode::kEMVSale},
    {TranCode::kEmvReturn, EmvTranCode::kEMVReturn},
    {TranCode::kEmvVoidSale, EmvTranCode::kEMVVoidSale},
    {TranCode::kEmvVoidReturn, EmvTranCode::kEMVVoidReturn},
    {TranCode::kEmvVoiceAuth, EmvTranCode::kEMVVoiceAuth},
    {TranCode::kEmvZeroAuth, EmvTranCode::kEMVZeroAuth},
    {TranCode::kEmvOfflineDeclinedSale, EmvTranCode::kEMVOfflineDeclinedSale},
    {TranCode::kEmvChipOverrideSale, EmvTranCode::kEMVChipOverrideSale},
    {TranCode::kEmvTimeoutReversal, EmvTranCode::kEMVTimeoutReversal},
};

// What an EMVTimeoutReversal may reverse.
const CodeText<TranCode> kEmvOriginalTranCodes[] = {
    {TranCode::kEmvSale, EmvTranCode::kEMVSale},
    {TranCode::kEmvReturn, EmvTranCode::kEMVReturn},
    {TranCode::kEmvVoidSale, EmvTranCode::kEMVVoidSale},
    {TranCode::kEmvVoidReturn, EmvTranCode::kEMVVoidReturn},
    {TranCode::kEmvVoiceAuth, EmvTranCode::kEMVVoiceAuth},
    {TranCode::kEmvOfflineApprovedSale, EmvTranCode::kEMVOfflineApprovedSale},
    {TranCode::kEmvChipOverrideSale, EmvTranCode::kEMVChipOverrideSale},
};
constexpr size_t kCustomerCodeLength = 16;
constexpr size_t kRefInvoiceLength = 16;

}  // namespace

bool ParseEmvFields(CRequest& request, const RequestFieldMap& fields) {
  RequestAmounts& amounts = request.Amounts;
  if (!FindField(fields, FieldName::kEMVEntrySource, amounts.EMVEntrySource)) {
    request.ResultCode = ResultCode::kInvalidEmvEntrySource;
    return false;
  }
  FindField(fields, FieldName::kEMVData, amounts.EMVData);
  FindField(fields, EmvFieldName::kEMVAppID, request.EMVAppID);
  FindField(fields, EmvFieldName::kEMVTSCounter, amounts.EMVTSCounter);
  FindField(fields, EmvFieldName::kEMVPANSeqNo, request.EMVPANSeqNo);
  FindField(fields, FieldName::kPinPadSerialNo, request.PinPadSerialNo);
  return true;
}

bool ParseEmvRequest(CRequest& request, const RequestFieldMap& fields) {
  RequestAmounts& amounts = request.Amounts;
  const TranCode tranCode = CodeOfField(fields, FieldName::kTranCode, kEmvTranCodes);
  if (tranCode == TranCode::kNone) {
    request.ResultCode = ResultCode::kInvalidTranCode;
    return false;
  }
  if (tranCode == TranCode::kEmvTimeoutReversal) {
    const TranCode original = CodeOfField(fields, FieldName::kOriginalTranCode, kEmvOriginalTranCodes);
    if (original == TranCode::kNone) {
      request.ResultCode = ResultCode::kInvalidOriginalTranCode;
      return false;
    }
    request.OriginalTranCode = original;
  }

  CardInput card;
  if (const auto code = ReadCardAndFsaFields(request, fields, card)) {
    request.ResultCode = *code;
    return false;
  }

  std::string value;
  if (FindField(fields, FieldName::kTax, value)) {
    if (!IsAcceptedAmount(value)) {
      request.ResultCode = ResultCode::kInvalidTax;
      return false;
    }
    amounts.Tax = AmountToCentsText(value);
    if (FindField(fields, FieldName::kCustomerCode, value)) {
      request.CustomerCode = LastChars(value, kCustomerCodeLength);
      amounts.Level2Present = true;
    }
  }
  if (!ReadOptionalAmount(fields, FieldName::kCashBack, amounts.CashBack)) {
    request.ResultCode = ResultCode::kInvalidCashBack;
    return false;
  }
  if (const auto code = ReadLaneAuthorize(fields, amounts.RequestedAuthorize)) {
    request.ResultCode = *code;
    return false;
  }
  if (const auto code = ReadPurchaseAndGratuity(fields, tranCode != TranCode::kEmvZeroAuth, amounts)) {
    request.ResultCode = *code;
    return false;
  }
  amounts.Authorize = SumOfCents(amounts.CashBack, amounts.Purchase, amounts.Gratuity);
  if (tranCode == TranCode::kEmvZeroAuth) {
    amounts.Purchase = amounts.Gratuity = amounts.Authorize = "0";
    amounts.CashBack.clear();
  } else if (LeadingDecimal<int64_t>(amounts.Authorize) <= 0) {
    request.ResultCode = ResultCode::kInvalidAuthAmount;
    return false;
  }

  StoreCardData(request, card);
  std::string brand;
  if (tranCode != TranCode::kEmvOfflineDeclinedSale) {
    brand = CardTypeFromPan(request.AcctNo);
    if (brand == CardBrand::kOther) {
      request.ResultCode = ResultCode::kMajorCardsOnly;
      return false;
    }
    if (!IsLuhnValid(request.AcctNo)) {
      request.ResultCode = ResultCode::kCheckDigit;
      return false;
    }
  }

  if (HasField(fields, FieldName::kPINBlock)) {
    std::string pinBlock, derivedKey;
    if (const auto code = ReadPinData(fields, pinBlock, derivedKey)) {
      request.ResultCode = *code;
      return false;
    }
    request.PINBlock = pinBlock;
    request.DervdKey = derivedKey;
  }

  if (FindField(fields, FieldName::kRefNo, value)) request.RefNo = FirstChars(value, kRefInvoiceLength);
  if (FindField(fields, FieldName::kInvoiceNo, value)) request.InvoiceNo = FirstChars(value, kRefInvoiceLength);
  if (FindField(fields, FieldName::kCVVData, value)) {
    request.CVVData = value;
    amounts.CvvPresent = true;
  }

  request.TranCode = tranCode;
  request.TranCodeText = CRequest::TranCodeName(tranCode);
  request.CardType = brand;
  return true;
}
