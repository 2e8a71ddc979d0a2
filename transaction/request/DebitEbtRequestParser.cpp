// The debit and EBT families of lane requests.

#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "request/RequestParser.h"
#include "transaction/Request.h"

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

bool ParseDebitRequest(CRequest& request, const RequestFieldMap& fields) {
  RequestAmounts& amounts = request.Amounts;
  std::string value;
  const TranCode tranCode = CodeOfField(fields, FieldName::kTranCode, kDebitTranCodes);
  if (tranCode == TranCode::kNone) {
    request.ResultCode = ResultCode::kInvalidTranCode;
    return false;
  }

  std::string track;
  if (!FindField(fields, FieldName::kTrack2, track)) {
    request.ResultCode = ResultCode::kInvalidMagStripe;
    return false;
  }
  amounts.Swiped = true;
  if (track.size() < kMinDebitTrack || track.size() > kMaxTrack2) {
    request.ResultCode = ResultCode::kInvalidMagStripe;
    return false;
  }

  if (const auto code = ReadPurchaseAndGratuity(fields, true, amounts)) {
    request.ResultCode = *code;
    return false;
  }
  if (!ReadOptionalAmount(fields, FieldName::kCashBack, amounts.CashBack)) {
    request.ResultCode = ResultCode::kInvalidCashBack;
    return false;
  }
  amounts.Authorize = SumOfCents(amounts.Purchase, amounts.Gratuity, amounts.CashBack);
  if (LeadingDecimal<int64_t>(amounts.Authorize) <= 0) {
    request.ResultCode = ResultCode::kInvalidAuthAmount;
    return false;
  }

  std::string pinBlock, derivedKey;
  if (const auto code = ReadPinData(fields, pinBlock, derivedKey)) {
    request.ResultCode = *code;
    return false;
  }

  amounts.AccountType = AccountType::kUnselected;
  if (FindField(fields, FieldName::kSelection, value)) {
    if (value == AccountSelection::kSavings) amounts.AccountType = AccountType::kSavings;
    if (value == AccountSelection::kChecking) amounts.AccountType = AccountType::kChecking;
  }

  std::string trackExpiry;
  SplitTrack2(track, request.AcctNo, trackExpiry);
  ReadRefAndInvoice(fields, request);

  request.Track2 = track;
  request.PINBlock = pinBlock;
  request.DervdKey = derivedKey;
  request.TranCode = tranCode;
  request.TranCodeText = CRequest::TranCodeName(tranCode);
  request.CardType = CardBrand::kDebit;
  return true;
}

bool ParseEbtRequest(CRequest& request, const RequestFieldMap& fields) {
  RequestAmounts& amounts = request.Amounts;
  std::string laneTranCode;
  if (!FindField(fields, FieldName::kTranCode, laneTranCode)) {
    request.ResultCode = ResultCode::kInvalidTranCode;
    return false;
  }
  std::string cardType;
  if (!FindField(fields, FieldName::kCardType, cardType) ||
      (cardType != PaymentKind::kFoodstamp && cardType != PaymentKind::kCash)) {
    request.ResultCode = ResultCode::kInvalidCardType;
    return false;
  }
  const auto code = cardType == PaymentKind::kFoodstamp ? CodeOfText(kFoodstampTranCodes, laneTranCode)
                                                        : CodeOfText(kCashTranCodes, laneTranCode);
  const TranCode tranCode = code.value_or(TranCode::kNone);
  if (tranCode == TranCode::kNone) {
    request.ResultCode = ResultCode::kInvalidTranCode;
    return false;
  }
  amounts.AccountType = cardType == PaymentKind::kFoodstamp ? AccountType::kEbtFoodstamp : AccountType::kEbtCash;

  std::string value;
  std::string track;
  std::string keyedAccount;
  std::string keyedExpiry;
  const bool swiped = FindField(fields, FieldName::kTrack2, track);
  if (swiped) {
    if (track.size() > kMaxTrack2) {
      request.ResultCode = ResultCode::kInvalidMagStripe;
      return false;
    }
    amounts.Swiped = true;
  } else {
    if (!FindField(fields, FieldName::kAcctNo, keyedAccount)) {
      request.ResultCode = ResultCode::kInvalidAccountNumber;
      return false;
    }
    if (FindField(fields, FieldName::kExpDate, keyedExpiry) && keyedExpiry.size() != kExpiryLength) {
      request.ResultCode = ResultCode::kInvalidExpDate;
      return false;
    }
  }
  const std::string& accountText = swiped ? track : keyedAccount;
  if (accountText.size() < kMinAccountNumber || accountText.size() > kMaxAccountNumber) {
    request.ResultCode = ResultCode::kInvalidAccountNumber;
    return false;
  }

  if (tranCode != TranCode::kEbtBalance) {
    if (!FindField(fields, FieldName::kPurchase, value) || !IsAcceptedAmount(value)) {
      request.ResultCode = ResultCode::kInvalidPurchase;
      return false;
    }
    amounts.Purchase = AmountToCentsText(value);
    if (FindField(fields, FieldName::kCashBack, value)) {
      if (tranCode != TranCode::kCashSale || !IsAcceptedAmount(value)) {
        request.ResultCode = ResultCode::kInvalidCashBack;
        return false;
      }
      amounts.CashBack = AmountToCentsText(value);
    }
    amounts.Authorize = SumOfCents(amounts.Purchase, amounts.CashBack);
    if (LeadingDecimal<int64_t>(amounts.Authorize) <= 0) {
      request.ResultCode = ResultCode::kInvalidAuthAmount;
      return false;
    }
  }

  std::string pinBlock, derivedKey;
  if (tranCode == TranCode::kVoucher || tranCode == TranCode::kVoucherReturn) {
    if (!FindField(fields, FieldName::kAuthCode, value)) {
      request.ResultCode = ResultCode::kInvalidAuthCode;
      return false;
    }
    request.AuthCode = FirstChars(value, kAuthCodeLength);
    if (!FindField(fields, FieldName::kVoucherNo, value)) {
      request.ResultCode = ResultCode::kInvalidVoucherNo;
      return false;
    }
    request.VoucherNo = value;
  } else if (const auto code = ReadPinData(fields, pinBlock, derivedKey)) {
    request.ResultCode = *code;
    return false;
  }

  ReadRefAndInvoice(fields, request);
  request.PINBlock = pinBlock;
  request.DervdKey = derivedKey;

  if (swiped) {
    std::string trackExpiry;
    if (!SplitTrack2(track, request.AcctNo, trackExpiry)) {
      request.AcctNo = track;
    } else if (!trackExpiry.empty()) {
      request.ExpDate = SwapExpiryHalves(trackExpiry);
    }
    request.Track2 = track;
  } else {
    request.AcctNo = keyedAccount;
    request.ExpDate = keyedExpiry;
    request.Track2 = request.AcctNo + ControlChar::kFS + SwapExpiryHalves(request.ExpDate);
  }

  request.TranCode = tranCode;
  request.TranCodeText = CRequest::TranCodeName(tranCode);
  request.CardType = cardType;
  return true;
}
