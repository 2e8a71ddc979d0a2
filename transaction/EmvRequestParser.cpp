// The EMV (chip card) family of lane requests.

#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "transaction/Request.h"
#include "transaction/RequestFieldRules.h"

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

bool CRequest::ParseEmvFields(const RequestFieldMap& fields) {
  if (!FindField(fields, FieldName::kEMVEntrySource, Amounts.EMVEntrySource)) {
    ResultCode = ResultCode::kInvalidEmvEntrySource;
    return false;
  }
  FindField(fields, FieldName::kEMVData, Amounts.EMVData);
  FindField(fields, EmvFieldName::kEMVAppID, EMVAppID);
  FindField(fields, EmvFieldName::kEMVTSCounter, Amounts.EMVTSCounter);
  FindField(fields, EmvFieldName::kEMVPANSeqNo, EMVPANSeqNo);
  FindField(fields, FieldName::kPinPadSerialNo, PinPadSerialNo);
  return true;
}

bool CRequest::ParseEmvRequest(const RequestFieldMap& fields) {
  const ::TranCode tranCode = CodeOfField(fields, FieldName::kTranCode, kEmvTranCodes);
  if (tranCode == TranCode::kNone) {
    ResultCode = ResultCode::kInvalidTranCode;
    return false;
  }
  if (tranCode == TranCode::kEmvTimeoutReversal) {
    const ::TranCode original = CodeOfField(fields, FieldName::kOriginalTranCode, kEmvOriginalTranCodes);
    if (original == TranCode::kNone) {
      ResultCode = ResultCode::kInvalidOriginalTranCode;
      return false;
    }
    OriginalTranCode = original;
  }

  CardInput card;
  if (const auto code = ReadCardAndFsaFields(*this, fields, card)) {
    ResultCode = *code;
    return false;
  }

  std::string value;
  if (FindField(fields, FieldName::kTax, value)) {
    if (!IsAcceptedAmount(value)) {
      ResultCode = ResultCode::kInvalidTax;
      return false;
    }
    Amounts.Tax = AmountToCentsText(value);
    if (FindField(fields, FieldName::kCustomerCode, value)) {
      CustomerCode = LastChars(value, kCustomerCodeLength);
      Amounts.Level2Present = true;
    }
  }
  if (!ReadOptionalAmount(fields, FieldName::kCashBack, Amounts.CashBack)) {
    ResultCode = ResultCode::kInvalidCashBack;
    return false;
  }
  if (FindField(fields, FieldName::kAuthorize, value) && IsAcceptedAmount(value)) {
    Amounts.RequestedAuthorize = AmountToCentsText(value);
  }
  if (const auto code = ReadPurchaseAndGratuity(fields, tranCode != TranCode::kEmvZeroAuth, Amounts)) {
    ResultCode = *code;
    return false;
  }
  Amounts.Authorize = SumOfCents(Amounts.CashBack, Amounts.Purchase, Amounts.Gratuity);
  if (tranCode == TranCode::kEmvZeroAuth) {
    Amounts.Purchase = Amounts.Gratuity = Amounts.Authorize = "0";
    Amounts.CashBack.clear();
  } else if (LeadingDecimal<int64_t>(Amounts.Authorize) <= 0) {
    ResultCode = ResultCode::kInvalidAuthAmount;
    return false;
  }

  StoreCardData(*this, card);
  std::string brand;
  if (tranCode != TranCode::kEmvOfflineDeclinedSale) {
    brand = CardTypeFromPan(AcctNo);
    if (brand == CardBrand::kOther) {
      ResultCode = ResultCode::kMajorCardsOnly;
      return false;
    }
    if (!IsLuhnValid(AcctNo)) {
      ResultCode = ResultCode::kCheckDigit;
      return false;
    }
  }

  if (HasField(fields, FieldName::kPINBlock)) {
    std::string pinBlock, derivedKey;
    if (const auto code = ReadPinData(fields, pinBlock, derivedKey)) {
      ResultCode = *code;
      return false;
    }
    PINBlock = pinBlock;
    DervdKey = derivedKey;
  }

  if (FindField(fields, FieldName::kRefNo, value)) RefNo = FirstChars(value, kRefInvoiceLength);
  if (FindField(fields, FieldName::kInvoiceNo, value)) InvoiceNo = FirstChars(value, kRefInvoiceLength);
  if (FindField(fields, FieldName::kCVVData, value)) {
    CVVData = value;
    Amounts.CvvPresent = true;
  }

  TranCode = tranCode;
  TranCodeText = TranCodeName(tranCode);
  CardType = brand;
  return true;
}
