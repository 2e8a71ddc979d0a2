// The debit and EBT families of lane requests.

#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "transaction/Request.h"
#include "transaction/RequestFieldRules.h"

using namespace requestrules;

namespace {

namespace LaneTranCode = ::TranCodeName;

constexpr size_t kMinDebitTrack = 8;
constexpr size_t kAuthCodeLength = 6;
constexpr size_t kRefInvoiceLength = 16;

struct EbtTranCode {
  const std::string& cardType;
  const std::string& text;
  int code;
};

const EbtTranCode kEbtTranCodes[] = {
    {PaymentKind::kFoodstamp, LaneTranCode::kSale, 16},
    {PaymentKind::kFoodstamp, LaneTranCode::kReturn, 17},
    {PaymentKind::kFoodstamp, LaneTranCode::kVoucher, 20},
    {PaymentKind::kFoodstamp, LaneTranCode::kVoucherReturn, 21},
    {PaymentKind::kFoodstamp, LaneTranCode::kBalance, 22},
    {PaymentKind::kCash, LaneTranCode::kSale, 18},
    {PaymentKind::kCash, LaneTranCode::kReturn, 19},
    {PaymentKind::kCash, LaneTranCode::kBalance, 22},
};

void ReadRefAndInvoice(const RequestFieldMap& fields, CRequest& request) {
  std::string value;
  if (FindField(fields, FieldName::kRefNo, value)) request.RefNo = FirstChars(value, kRefInvoiceLength);
  if (FindField(fields, FieldName::kInvoiceNo, value)) request.InvoiceNo = FirstChars(value, kRefInvoiceLength);
}

}  // namespace

bool CRequest::ParseDebitRequest(const RequestFieldMap& fields) {
  std::string value;
  int tranCode = 0;
  if (FindField(fields, FieldName::kTranCode, value)) {
    if (value == LaneTranCode::kSale) tranCode = 12;
    if (value == LaneTranCode::kReturn) tranCode = 13;
  }
  if (tranCode == 0) {
    ResultCode = 100219;
    return false;
  }

  std::string track;
  if (!FindField(fields, FieldName::kTrack2, track)) {
    ResultCode = 100212;
    return false;
  }
  Amounts.Swiped = true;
  if (track.size() < kMinDebitTrack || track.size() > kMaxTrack2) {
    ResultCode = 100212;
    return false;
  }

  if (const int code = ReadPurchaseAndGratuity(fields, true, Amounts); code != 0) {
    ResultCode = code;
    return false;
  }
  if (!ReadOptionalAmount(fields, FieldName::kCashBack, Amounts.CashBack)) {
    ResultCode = 100209;
    return false;
  }
  Amounts.Authorize = SumOfCents(Amounts.Purchase, Amounts.Gratuity, Amounts.CashBack);
  if (LeadingInteger(Amounts.Authorize) <= 0) {
    ResultCode = 100208;
    return false;
  }

  std::string pinBlock, derivedKey;
  if (const int code = ReadPinData(fields, pinBlock, derivedKey); code != 0) {
    ResultCode = code;
    return false;
  }

  Amounts.AccountType = AccountType::k00;
  if (FindField(fields, FieldName::kSelection, value)) {
    if (value == AccountSelection::kSavings) Amounts.AccountType = AccountType::k10;
    if (value == AccountSelection::kChecking) Amounts.AccountType = AccountType::k20;
  }

  std::string trackExpiry;
  SplitTrack2(track, AcctNo, trackExpiry);
  ReadRefAndInvoice(fields, *this);

  Track2 = track;
  PINBlock = pinBlock;
  DervdKey = derivedKey;
  TranCode = tranCode;
  TranCodeText = TranCodeName(tranCode);
  CardType = CardBrand::kDEBIT;
  return true;
}

bool CRequest::ParseEbtRequest(const RequestFieldMap& fields) {
  std::string laneTranCode;
  if (!FindField(fields, FieldName::kTranCode, laneTranCode)) {
    ResultCode = 100219;
    return false;
  }
  std::string cardType;
  if (!FindField(fields, FieldName::kCardType, cardType) ||
      (cardType != PaymentKind::kFoodstamp && cardType != PaymentKind::kCash)) {
    ResultCode = 100228;
    return false;
  }
  int tranCode = 0;
  for (const EbtTranCode& entry : kEbtTranCodes) {
    if (cardType == entry.cardType && laneTranCode == entry.text) {
      tranCode = entry.code;
      break;
    }
  }
  if (tranCode == 0) {
    ResultCode = 100219;
    return false;
  }
  Amounts.AccountType = cardType == PaymentKind::kFoodstamp ? AccountType::k98 : AccountType::k96;

  std::string value;
  std::string track;
  std::string keyedAccount;
  std::string keyedExpiry;
  const bool swiped = FindField(fields, FieldName::kTrack2, track);
  if (swiped) {
    if (track.size() > kMaxTrack2) {
      ResultCode = 100212;
      return false;
    }
    Amounts.Swiped = true;
  } else {
    if (!FindField(fields, FieldName::kAcctNo, keyedAccount)) {
      ResultCode = 100204;
      return false;
    }
    if (FindField(fields, FieldName::kExpDate, keyedExpiry) && keyedExpiry.size() != kExpiryLength) {
      ResultCode = 100205;
      return false;
    }
  }
  const std::string& accountText = swiped ? track : keyedAccount;
  if (accountText.size() < kMinAccountNumber || accountText.size() > kMaxAccountNumber) {
    ResultCode = 100204;
    return false;
  }

  if (tranCode != 22) {
    if (!FindField(fields, FieldName::kPurchase, value) || !IsAcceptedAmount(value)) {
      ResultCode = 100211;
      return false;
    }
    Amounts.Purchase = AmountToCentsText(value);
    if (FindField(fields, FieldName::kCashBack, value)) {
      if (tranCode != 18 || !IsAcceptedAmount(value)) {
        ResultCode = 100209;
        return false;
      }
      Amounts.CashBack = AmountToCentsText(value);
    }
    Amounts.Authorize = SumOfCents(Amounts.Purchase, Amounts.CashBack);
    if (LeadingInteger(Amounts.Authorize) <= 0) {
      ResultCode = 100208;
      return false;
    }
  }

  std::string pinBlock, derivedKey;
  if (tranCode == 20 || tranCode == 21) {
    if (!FindField(fields, FieldName::kAuthCode, value)) {
      ResultCode = 100206;
      return false;
    }
    AuthCode = FirstChars(value, kAuthCodeLength);
    if (!FindField(fields, FieldName::kVoucherNo, value)) {
      ResultCode = 100229;
      return false;
    }
    VoucherNo = value;
  } else if (const int code = ReadPinData(fields, pinBlock, derivedKey); code != 0) {
    ResultCode = code;
    return false;
  }

  ReadRefAndInvoice(fields, *this);
  PINBlock = pinBlock;
  DervdKey = derivedKey;

  if (swiped) {
    std::string trackExpiry;
    if (!SplitTrack2(track, AcctNo, trackExpiry)) {
      AcctNo = track;
    } else if (!trackExpiry.empty()) {
      ExpDate = SwapExpiryHalves(trackExpiry);
    }
    Track2 = track;
  } else {
    AcctNo = keyedAccount;
    ExpDate = keyedExpiry;
    Track2 = AcctNo + kFS + SwapExpiryHalves(ExpDate);
  }

  TranCode = tranCode;
  TranCodeText = TranCodeName(tranCode);
  CardType = cardType;
  return true;
}
