// The EMV (chip card) family of lane requests.

#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "transaction/Request.h"
#include "transaction/RequestFieldRules.h"

using namespace requestrules;

namespace {

// Compared in this order.
const NamedCode kEmvTranCodes[] = {
    {EmvTranCode::kEMVSale, 153},
    {EmvTranCode::kEMVReturn, 154},
    {EmvTranCode::kEMVVoidSale, 155},
    {EmvTranCode::kEMVVoidReturn, 156},
    {EmvTranCode::kEMVVoiceAuth, 157},
    {EmvTranCode::kEMVZeroAuth, 158},
    {EmvTranCode::kEMVOfflineDeclinedSale, 160},
    {EmvTranCode::kEMVChipOverrideSale, 161},
    {EmvTranCode::kEMVTimeoutReversal, 162},
};

// What an EMVTimeoutReversal may reverse.
const NamedCode kEmvOriginalTranCodes[] = {
    {EmvTranCode::kEMVSale, 153},
    {EmvTranCode::kEMVReturn, 154},
    {EmvTranCode::kEMVVoidSale, 155},
    {EmvTranCode::kEMVVoidReturn, 156},
    {EmvTranCode::kEMVVoiceAuth, 157},
    {EmvTranCode::kEMVOfflineApprovedSale, 159},
    {EmvTranCode::kEMVChipOverrideSale, 161},
};

constexpr int kZeroAuth = 158;
constexpr int kOfflineDeclinedSale = 160;
constexpr int kTimeoutReversal = 162;
constexpr size_t kCustomerCodeLength = 16;
constexpr size_t kRefInvoiceLength = 16;

}  // namespace

bool CRequest::ParseEmvFields(const RequestFieldMap& fields) {
  if (!FindField(fields, FieldName::kEMVEntrySource, Amounts.EMVEntrySource)) {
    ResultCode = 100245;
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
  const int tranCode = CodeOfField(fields, FieldName::kTranCode, kEmvTranCodes);
  if (tranCode == 0) {
    ResultCode = 100219;
    return false;
  }
  if (tranCode == kTimeoutReversal) {
    const int original = CodeOfField(fields, FieldName::kOriginalTranCode, kEmvOriginalTranCodes);
    if (original == 0) {
      ResultCode = 100246;
      return false;
    }
    OriginalTranCode = original;
  }

  CardInput card;
  if (const int code = ReadCardAndFsaFields(*this, fields, card); code != 0) {
    ResultCode = code;
    return false;
  }

  std::string value;
  if (FindField(fields, FieldName::kTax, value)) {
    if (!IsAcceptedAmount(value)) {
      ResultCode = 100230;
      return false;
    }
    Amounts.Tax = AmountToCentsText(value);
    if (FindField(fields, FieldName::kCustomerCode, value)) {
      CustomerCode = LastChars(value, kCustomerCodeLength);
      Amounts.Level2Present = true;
    }
  }
  if (!ReadOptionalAmount(fields, FieldName::kCashBack, Amounts.CashBack)) {
    ResultCode = 100209;
    return false;
  }
  if (FindField(fields, FieldName::kAuthorize, value) && IsAcceptedAmount(value)) {
    Amounts.RequestedAuthorize = AmountToCentsText(value);
  }
  if (const int code = ReadPurchaseAndGratuity(fields, tranCode != kZeroAuth, Amounts); code != 0) {
    ResultCode = code;
    return false;
  }
  Amounts.Authorize = SumOfCents(Amounts.CashBack, Amounts.Purchase, Amounts.Gratuity);
  if (tranCode == kZeroAuth) {
    Amounts.Purchase = Amounts.Gratuity = Amounts.Authorize = "0";
    Amounts.CashBack.clear();
  } else if (LeadingInteger(Amounts.Authorize) <= 0) {
    ResultCode = 100208;
    return false;
  }

  StoreCardData(*this, card);
  std::string brand;
  if (tranCode != kOfflineDeclinedSale) {
    brand = CardTypeFromPan(AcctNo);
    if (brand == CardBrand::kOTHER) {
      ResultCode = 4040;
      return false;
    }
    if (!IsLuhnValid(AcctNo)) {
      ResultCode = 4017;
      return false;
    }
  }

  if (HasField(fields, FieldName::kPINBlock)) {
    std::string pinBlock, derivedKey;
    if (const int code = ReadPinData(fields, pinBlock, derivedKey); code != 0) {
      ResultCode = code;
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
