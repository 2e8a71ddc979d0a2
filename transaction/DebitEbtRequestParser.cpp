// The debit and EBT families of lane requests.

#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "transaction/Request.h"
#include "transaction/RequestFieldRules.h"

using namespace requestrules;

namespace {

constexpr size_t kMinDebitTrack = 8;
constexpr size_t kAuthCodeLength = 6;
constexpr size_t kRefInvoiceLength = 16;

const CodeText<TranCode> kDebitTranCodes[] = {
    {TranCode::kDebitSale, LaneTranCode::kSale},
    {TranCode::kDebitReturn, LaneTranCode::kReturn},
};

const CodeText<TranCode> kFoodstampTranCodes[] = {
    {TranCode::kFoodstampSale, LaneTranCode::kSale}, {TranCode::kFoodstampReturn, LaneTranCode::kReturn},
    {TranCode::kVoucher, LaneTranCode::kVoucher},    {TranCode::kVoucherReturn, LaneTranCode::kVoucherReturn},
    {TranCode::kEbtBalance, LaneTranCode::kBalance},
};

const CodeText<TranCode> kCashTranCodes[] = {
    {TranCode::kCashSale, LaneTranCode::kSale},
    {TranCode::kCashReturn, LaneTranCode::kReturn},
    {TranCode::kEbtBalance, LaneTranCode::kBalance},
};

void ReadRefAndInvoice(const RequestFieldMap& fields, CRequest& request) {
  std::string value;
  if (FindField(fields, FieldName::kRefNo, value)) request.RefNo = FirstChars(value, kRefInvoiceLength);
  if (FindField(fields, FieldName::kInvoiceNo, value)) request.InvoiceNo = FirstChars(value, kRefInvoiceLength);
}

}  // namespace

bool CRequest::ParseDebitRequest(const RequestFieldMap& fields) {
  std::string value;
  const ::TranCode tranCode = CodeOfField(fields, FieldName::kTranCode, kDebitTranCodes);
  if (tranCode == TranCode::kNone) {
    ResultCode = ResultCode::kInvalidTranCode;
    return false;
  }

  std::string track;
  if (!FindField(fields, FieldName::kTrack2, track)) {
    ResultCode = ResultCode::kInvalidMagStripe;
    return false;
  }
  Amounts.Swiped = true;
  if (track.size() < kMinDebitTrack || track.size() > kMaxTrack2) {
    ResultCode = ResultCode::kInvalidMagStripe;
    return false;
  }

  if (const auto code = ReadPurchaseAndGratuity(fields, true, Amounts)) {
    ResultCode = *code;
    return false;
  }
  if (!ReadOptionalAmount(fields, FieldName::kCashBack, Amounts.CashBack)) {
    ResultCode = ResultCode::kInvalidCashBack;
    return false;
  }
  Amounts.Authorize = SumOfCents(Amounts.Purchase, Amounts.Gratuity, Amounts.CashBack);
  if (LeadingDecimal<int64_t>(Amounts.Authorize) <= 0) {
    ResultCode = ResultCode::kInvalidAuthAmount;
    return false;
  }

  std::string pinBlock, derivedKey;
  if (const auto code = ReadPinData(fields, pinBlock, derivedKey)) {
    ResultCode = *code;
    return false;
  }

  Amounts.AccountType = AccountType::kUnselected;
  if (FindField(fields, FieldName::kSelection, value)) {
    if (value == AccountSelection::kSavings) Amounts.AccountType = AccountType::kSavings;
    if (value == AccountSelection::kChecking) Amounts.AccountType = AccountType::kChecking;
  }

  std::string trackExpiry;
  SplitTrack2(track, AcctNo, trackExpiry);
  ReadRefAndInvoice(fields, *this);

  Track2 = track;
  PINBlock = pinBlock;
  DervdKey = derivedKey;
  TranCode = tranCode;
  TranCodeText = TranCodeName(tranCode);
  CardType = CardBrand::kDebit;
  return true;
}

bool CRequest::ParseEbtRequest(const RequestFieldMap& fields) {
  std::string laneTranCode;
  if (!FindField(fields, FieldName::kTranCode, laneTranCode)) {
    ResultCode = ResultCode::kInvalidTranCode;
    return false;
  }
  std::string cardType;
  if (!FindField(fields, FieldName::kCardType, cardType) ||
      (cardType != PaymentKind::kFoodstamp && cardType != PaymentKind::kCash)) {
    ResultCode = ResultCode::kInvalidCardType;
    return false;
  }
  const auto code = cardType == PaymentKind::kFoodstamp ? CodeOfText(kFoodstampTranCodes, laneTranCode)
                                                        : CodeOfText(kCashTranCodes, laneTranCode);
  const ::TranCode tranCode = code.value_or(TranCode::kNone);
  if (tranCode == TranCode::kNone) {
    ResultCode = ResultCode::kInvalidTranCode;
    return false;
  }
  Amounts.AccountType = cardType == PaymentKind::kFoodstamp ? AccountType::kEbtFoodstamp : AccountType::kEbtCash;

  std::string value;
  std::string track;
  std::string keyedAccount;
  std::string keyedExpiry;
  const bool swiped = FindField(fields, FieldName::kTrack2, track);
  if (swiped) {
    if (track.size() > kMaxTrack2) {
      ResultCode = ResultCode::kInvalidMagStripe;
      return false;
    }
    Amounts.Swiped = true;
  } else {
    if (!FindField(fields, FieldName::kAcctNo, keyedAccount)) {
      ResultCode = ResultCode::kInvalidAccountNumber;
      return false;
    }
    if (FindField(fields, FieldName::kExpDate, keyedExpiry) && keyedExpiry.size() != kExpiryLength) {
      ResultCode = ResultCode::kInvalidExpDate;
      return false;
    }
  }
  const std::string& accountText = swiped ? track : keyedAccount;
  if (accountText.size() < kMinAccountNumber || accountText.size() > kMaxAccountNumber) {
    ResultCode = ResultCode::kInvalidAccountNumber;
    return false;
  }

  if (tranCode != TranCode::kEbtBalance) {
    if (!FindField(fields, FieldName::kPurchase, value) || !IsAcceptedAmount(value)) {
      ResultCode = ResultCode::kInvalidPurchase;
      return false;
    }
    Amounts.Purchase = AmountToCentsText(value);
    if (FindField(fields, FieldName::kCashBack, value)) {
      if (tranCode != TranCode::kCashSale || !IsAcceptedAmount(value)) {
        ResultCode = ResultCode::kInvalidCashBack;
        return false;
      }
      Amounts.CashBack = AmountToCentsText(value);
    }
    Amounts.Authorize = SumOfCents(Amounts.Purchase, Amounts.CashBack);
    if (LeadingDecimal<int64_t>(Amounts.Authorize) <= 0) {
      ResultCode = ResultCode::kInvalidAuthAmount;
      return false;
    }
  }

  std::string pinBlock, derivedKey;
  if (tranCode == TranCode::kVoucher || tranCode == TranCode::kVoucherReturn) {
    if (!FindField(fields, FieldName::kAuthCode, value)) {
      ResultCode = ResultCode::kInvalidAuthCode;
      return false;
    }
    AuthCode = FirstChars(value, kAuthCodeLength);
    if (!FindField(fields, FieldName::kVoucherNo, value)) {
      ResultCode = ResultCode::kInvalidVoucherNo;
      return false;
    }
    VoucherNo = value;
  } else if (const auto code = ReadPinData(fields, pinBlock, derivedKey)) {
    ResultCode = *code;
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
    Track2 = AcctNo + ControlChar::kFS + SwapExpiryHalves(ExpDate);
  }

  TranCode = tranCode;
  TranCodeText = TranCodeName(tranCode);
  CardType = cardType;
  return true;
}
